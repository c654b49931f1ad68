// The translated code at the game's reset, IRQ and NMI vectors (bank $00). Bank $00 is not
// FastROM memory: every cycle here costs 8 master clocks.
#include "game/recompiled/guest_ops.h"
#include "game/recompiled/routine_conventions.h"
#include "game/recompiled/translated_routines.h"
#include "runtime/cpu_bus.h"
#include "runtime/recomp_stack.h"
#include "runtime/tier_dispatch.h"

using namespace guest;

// CLC XCE, SEP #$04, REP #$38, LDX #$1FFF, TXS, JML $80:800E.
int I_RESET_M1X1(CpuState* s) {
  int r;
  if (routine_enter(s, "I_RESET_M1X1", 0x008000, false, &r)) return r;
  const RoutineEntry e = routine_prologue(s);
  if (routine_block(s, 0x008000, 19, &r, true)) return r;
  set_c(s, false);
  const uint8_t was_emulation = s->flag_e;
  s->flag_e = 0;
  set_c(s, was_emulation != 0);
  sep(s, 0x04);
  rep(s, 0x38);
  ldx(s, 0x1FFF);
  txs(s);
  s->PB = 0x80;
  return routine_tail(s, e, bank_80_800E_M0X0);
}

namespace {

// Saves A, X, Y, D and DB, acknowledges the timer through $4211, pushes PB and $81B2 (an RTL
// frame back to $81B3) and leaves the computed jump at $81B0 to the interpreter.
int irq_body(CpuState* s, const char* name) {
  int r;
  if (routine_enter(s, name, 0x0081A0, false, &r)) return r;
  const RoutineEntry e = routine_prologue(s);
  if (routine_block(s, 0x0081A0, 43, &r, true)) return r;
  rep(s, 0x30);
  pha(s);
  phx(s);
  phy(s);
  phd(s);
  phb(s);
  sep(s, 0x20);
  lda(s, cpu_read8(s, s->DB, 0x4211));
  phk(s);
  push16(s, 0x81B2);
  RecompStackPop();
  return interp_tier_dispatch_balanced(s, 0x0081B0, 0x0081B0, e.entry_s, e.kind);
}

// JML $80:81C0 in the handler variant of the same widths.
int nmi_body(CpuState* s, const char* name, RecompFn handler) {
  int r;
  if (routine_enter(s, name, 0x0081BC, false, &r)) return r;
  const RoutineEntry e = routine_prologue(s);
  if (routine_block(s, 0x0081BC, 4, &r, true)) return r;
  s->PB = 0x80;
  return routine_tail(s, e, handler);
}

}  // namespace

int I_IRQ_M0X0(CpuState* s) { return irq_body(s, "I_IRQ_M0X0"); }
int I_IRQ_M0X1(CpuState* s) { return irq_body(s, "I_IRQ_M0X1"); }
int I_IRQ_M1X0(CpuState* s) { return irq_body(s, "I_IRQ_M1X0"); }
int I_IRQ_M1X1(CpuState* s) { return irq_body(s, "I_IRQ_M1X1"); }

int I_NMI_M0X0(CpuState* s) { return nmi_body(s, "I_NMI_M0X0", bank_80_81C0_M0X0); }
int I_NMI_M0X1(CpuState* s) { return nmi_body(s, "I_NMI_M0X1", bank_80_81C0_M0X1); }
int I_NMI_M1X0(CpuState* s) { return nmi_body(s, "I_NMI_M1X0", bank_80_81C0_M1X0); }
int I_NMI_M1X1(CpuState* s) { return nmi_body(s, "I_NMI_M1X1", bank_80_81C0_M1X1); }
