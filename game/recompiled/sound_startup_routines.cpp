// Bank $A2's sound start-up: the sequence that prepares the work tables and passes the sound data
// to the sound processor ($A2:828E), and the decoder of the six-entry data directory at $A2:89A2
// into long pointers on the direct page ($A2:82B6).
#include "game/recompiled/sound_loader_callees.h"
#include "game/recompiled/sound_loader_ops.h"
#include "runtime/recomp_stack.h"

using namespace loader;

int bank_A2_828E_M0X0(CpuState* s) {
  int r;
  if (routine_enter(s, "bank_A2_828E_M0X0", 0xA2828E, false, &r)) return r;
  const RoutineEntry e = routine_prologue(s);
  BLOCK(0xA2828E, 19);
  php(s);
  rep(s, 0x20);
  lda(s, 0x2200);
  sta_dp(s, 0x1C);
  // Each callee's entry follows the widths at its call; an earlier callee may have changed them.
  CALL(0xA28296, 0xA28305, kSelectSet, 2);
  BLOCK(0xA28299, 6);
  CALL(0xA28299, 0xA283BF, kFillTables, 2);
  BLOCK(0xA2829C, 6);
  CALL(0xA2829C, 0xA284AD, kCommand3E, 2);
  BLOCK(0xA2829F, 6);
  CALL(0xA2829F, 0xA28512, kInstruments, 2);
  BLOCK(0xA282A2, 6);
  CALL(0xA282A2, 0xA28616, kSamples, 2);
  BLOCK(0xA282A5, 6);
  CALL(0xA282A5, 0xA28703, kBlockSetA, 2);
  BLOCK(0xA282A8, 6);
  CALL(0xA282A8, 0xA28806, kBlockSetB, 2);
  BLOCK(0xA282AB, 6);
  CALL(0xA282AB, 0xA28909, kIndexTables, 2);
  BLOCK(0xA282AE, 6);
  CALL(0xA282AE, 0xA28992, kPortToggle, 2);
  BLOCK(0xA282B1, 6);
  CALL(0xA282B1, 0xA284BB, kWaitReady, 2);
  BLOCK(0xA282B4, 4);
  plp(s);
  BLOCK(0xA282B5, 6);
  return routine_return(s, e, 2, 0xA282B5);
}

int bank_A2_82B6_M0X0(CpuState* s) {
  int r;
  if (routine_enter(s, "bank_A2_82B6_M0X0", 0xA282B6, false, &r)) return r;
  const RoutineEntry e = routine_prologue(s);
  BLOCK(0xA282B6, 11);
  php(s);
  rep(s, 0x30);
  ldx(s, 0x0000);

  // One entry: V = hi:lo big-endian; the LoROM address V bytes after $A2:89A2.
entry:
  BLOCK(0xA282BD, 80);
  lda(s, read_long(s, long_x(0xA289A2, s->X), true));
  xba(s);
  sta_dp(s, 0x66);
  {
    const uint32_t lo = routine_indexed(s, s->DB, 0x89A4, s->X, true);
    lda(s, read_long(s, lo, true));
  }
  xba(s);
  sta_dp(s, 0x64);
  asl_a(s);
  rol_dp(s, 0x66);
  lda_dp(s, 0x64);
  and_(s, 0x7FFF);
  clc(s);
  adc(s, 0x89A2);
  ora(s, 0x8000);
  write(s, 0, routine_dp(s, 0x02, s->X), s->A, true);
  lda_dp(s, 0x66);
  adc(s, 0x00A2);
  write(s, 0, routine_dp(s, 0x04, s->X), s->A, true);
  txa(s);
  clc(s);
  adc(s, 0x0004);
  tax(s);
  cpx(s, 0x0018);
  if (routine_branch(s, !s->flag_z)) goto entry;

  // The set count, and entry 0 moved past it (a plain add: no step to $8000).
  BLOCK(0xA282ED, 50);
  lda_ptr(s, 0x02);
  xba(s);
  sta_dp(s, 0x00);
  lda_dp(s, 0x02);
  clc(s);
  adc(s, 0x0002);
  sta_dp(s, 0x02);
  lda_dp(s, 0x04);
  adc(s, 0x0000);
  sta_dp(s, 0x04);
  plp(s);
  return routine_return(s, e, 2, 0xA28304);
}
