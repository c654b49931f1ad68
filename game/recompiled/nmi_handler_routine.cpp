// The NMI handler at $80:81C0: forced blank, the per-frame updates when the task scheduler has
// finished its frame, the IRQ set-up, the frame flag, RTI. Its four width variants run one body.
#include "game/recompiled/guest_ops.h"
#include "game/recompiled/routine_conventions.h"
#include "game/recompiled/translated_routines.h"
#include "runtime/cpu_bus.h"
#include "runtime/recomp_stack.h"

using namespace guest;

namespace {

// The update routines ($80:820D video, $80:83C9 input and registers): 8-bit registers only.
constexpr RecompFn kVideoUpdate[4] = {nullptr, nullptr, nullptr, bank_80_820D_M1X1};
constexpr RecompFn kInputUpdate[4] = {nullptr, nullptr, nullptr, bank_80_83C9_M1X1};

uint8_t rd8(CpuState* s, uint16_t address) { return cpu_read8(s, s->DB, address); }

int nmi_handler(CpuState* s, const char* name) {
  int r;
  if (routine_enter(s, name, 0x8081C0, false, &r)) return r;
  const RoutineEntry e = routine_prologue(s);
  (void)e;
  BLOCK(0x8081C0, 48);
  rep(s, 0x30);
  pha(s);
  phx(s);
  phy(s);
  phd(s);
  phb(s);
  phk(s);
  plb(s);
  sep(s, 0x30);
  lda(s, rd8(s, 0x4210));
  lda(s, 0x80);
  sta(s, s->DB, 0x2100);
  lda(s, rd8(s, 0x0270));
  if (routine_branch(s, !s->flag_z)) goto unfinished;

  BLOCK(0x8081D8, 6);
  CALL(0x8081D8, 0x80820D, kVideoUpdate, 2);
  BLOCK(0x8081DB, 6);
  CALL(0x8081DB, 0x8083C9, kInputUpdate, 2);
  BLOCK(0x8081DE, 3);
  goto irq_setup;

unfinished:
  // Runs on through $81E6.
  BLOCK(0x8081E0, 11);
  lda(s, rd8(s, 0x0272));
  sta(s, s->DB, 0x2100);
  sep(s, 0x20);
  goto irq_test;

irq_setup:
  BLOCK(0x8081E6, 3);
  sep(s, 0x20);

irq_test:
  BLOCK(0x8081E8, 6);
  lda(s, rd8(s, 0x0267));
  if (routine_branch(s, s->flag_z)) goto frame_flag;

  // Runs on through $81FE.
  BLOCK(0x8081ED, 28);
  ora(s, rd8(s, 0x02A9));
  sta(s, s->DB, 0x02A9);
  sta(s, s->DB, 0x4200);
  rep(s, 0x20);
  lda(s, cpu_read16(s, s->DB, 0x0268));
  sta(s, s->DB, 0x4209);
  sep(s, 0x20);
  goto restore;

frame_flag:
  BLOCK(0x8081FE, 3);
  sep(s, 0x20);

restore:
  BLOCK(0x808200, 40);
  lda(s, 0xFF);
  sta(s, s->DB, 0x0270);
  rep(s, 0x30);
  plb(s);
  pld(s);
  ply(s);
  plx(s);
  pla(s);
  return routine_rti(s);
}

}  // namespace

int bank_80_81C0_M0X0(CpuState* s) { return nmi_handler(s, "bank_80_81C0_M0X0"); }
int bank_80_81C0_M0X1(CpuState* s) { return nmi_handler(s, "bank_80_81C0_M0X1"); }
int bank_80_81C0_M1X0(CpuState* s) { return nmi_handler(s, "bank_80_81C0_M1X0"); }
int bank_80_81C0_M1X1(CpuState* s) { return nmi_handler(s, "bank_80_81C0_M1X1"); }
