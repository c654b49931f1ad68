// Bank $A2's set selection and work-table resets: pick one set of the set data (clamped to the
// count; the skip loop re-enters itself at $A2:8316 by tail transfer, one level per skipped set),
// split its record into three length-prefixed lists, and fill or clear the five 128-byte tables
// at $7F:F000.
#include "game/recompiled/sound_loader_callees.h"
#include "game/recompiled/sound_loader_ops.h"
#include "runtime/recomp_stack.h"

using namespace loader;

namespace {

// The skip loop and the split call, from $A2:8316 on.
int select_from_loop(CpuState* s, const RoutineEntry& e) {
  int r;
  BLOCK(0xA28316, 10);
  lda_dp(s, 0x48);
  cmp_dp(s, 0x1A);
  if (routine_branch(s, !s->flag_z)) goto skip;
  BLOCK(0xA2831C, 10);
  iny(s);
  iny(s);
  CALL(0xA2831E, 0xA28346, kSplitSet, 2);
  BLOCK(0xA28321, 3);
  goto done;

skip:
  BLOCK(0xA28323, 62);
  lda_ptr(s, 0x02, s->Y);
  sec(s);
  adc_dp(s, 0x02);
  sta_dp(s, 0x02);
  lda_dp(s, 0x04);
  adc(s, 0x0000);
  sta_dp(s, 0x04);
  tya(s);
  sec(s);
  adc_dp(s, 0x02);
  sta_dp(s, 0x02);
  lda_dp(s, 0x04);
  adc(s, 0x0000);
  sta_dp(s, 0x04);
  inc_dp(s, 0x48);
  // The long jump back re-enters the loop's own entry: one more level per skipped set.
  s->PB = 0xA2;
  return routine_tail(s, e, bank_A2_8316_M0X0);

done:
  BLOCK(0xA28344, 10);
  plp(s);
  return routine_return(s, e, 2, 0xA28345);
}

// One list: its length byte at the pointer + Y, its first byte after it; the pointer moves past.
void split_list(CpuState* s, uint8_t len, uint8_t lo, uint8_t hi) {
  lda_ptr(s, 0x02, s->Y);
  and_(s, 0x00FF);
  sta_dp(s, len);
  tya(s);
  sec(s);
  adc_dp(s, 0x02);
  sta_dp(s, lo);
  lda_dp(s, 0x04);
  adc(s, 0x0000);
  sta_dp(s, hi);
  lda_dp(s, lo);
  clc(s);
  adc_dp(s, len);
  sta_dp(s, 0x02);
  lda_dp(s, hi);
  adc(s, 0x0000);
  sta_dp(s, 0x04);
  ldy(s, 0x0000);
}

}  // namespace

int bank_A2_8305_M0X0(CpuState* s) {
  int r;
  if (routine_enter(s, "bank_A2_8305_M0X0", 0xA28305, false, &r)) return r;
  const RoutineEntry e = routine_prologue(s);
  BLOCK(0xA28305, 25);
  php(s);
  rep(s, 0x30);
  ldy(s, 0x0000);
  stz_dp(s, 0x48);
  lda_dp(s, 0x1A);
  cmp_dp(s, 0x00);
  if (!routine_branch(s, !s->flag_c)) {
    BLOCK(0xA28314, 4);
    stz_dp(s, 0x1A);
  }
  return select_from_loop(s, e);
}

int bank_A2_8316_M0X0(CpuState* s) {
  int r;
  if (routine_enter(s, "bank_A2_8316_M0X0", 0xA28316, false, &r)) return r;
  const RoutineEntry e = routine_prologue(s);
  return select_from_loop(s, e);
}

int bank_A2_8346_M0X0(CpuState* s) {
  int r;
  if (routine_enter(s, "bank_A2_8346_M0X0", 0xA28346, false, &r)) return r;
  const RoutineEntry e = routine_prologue(s);
  BLOCK(0xA28346, 221);
  php(s);
  rep(s, 0x30);
  split_list(s, 0x1E, 0x24, 0x26);
  split_list(s, 0x20, 0x28, 0x2A);
  split_list(s, 0x22, 0x2C, 0x2E);
  plp(s);
  return routine_return(s, e, 2, 0xA283BE);
}

int bank_A2_83BF_M0X0(CpuState* s) {
  int r;
  if (routine_enter(s, "bank_A2_83BF_M0X0", 0xA283BF, false, &r)) return r;
  const RoutineEntry e = routine_prologue(s);
  BLOCK(0xA283BF, 10);
  php(s);
  sep(s, 0x30);
  lda(s, 0xFF);
  ldx(s, 0x7F);
fill:
  BLOCK(0xA283C6, 29);
  for (uint32_t table = 0x7FF000; table <= 0x7FF200; table += 0x80) sta_long_x(s, table);
  dex(s);
  if (routine_branch(s, !s->flag_n)) goto fill;
  BLOCK(0xA283DD, 10);
  plp(s);
  return routine_return(s, e, 2, 0xA283DE);
}

int bank_A2_83DF_M0X0(CpuState* s) {
  int r;
  if (routine_enter(s, "bank_A2_83DF_M0X0", 0xA283DF, false, &r)) return r;
  const RoutineEntry e = routine_prologue(s);
  BLOCK(0xA283DF, 8);
  php(s);
  sep(s, 0x30);
  ldx(s, 0x7F);
clear_dp:
  BLOCK(0xA283E4, 8);
  stz_dp(s, 0x00, s->X);
  dex(s);
  if (routine_branch(s, !s->flag_n)) goto clear_dp;
  BLOCK(0xA283E9, 8);
  rep(s, 0x10);
  ldx(s, 0x027F);
  lda(s, 0x00);
clear_tables:
  BLOCK(0xA283F0, 9);
  sta_long_x(s, 0x7FF000);
  dex(s);
  if (routine_branch(s, !s->flag_n)) goto clear_tables;
  BLOCK(0xA283F7, 20);
  rep(s, 0x20);
  lda(s, 0xFFFF);
  sta_dp(s, 0x1A);
  plp(s);
  return routine_return(s, e, 2, 0xA283FF);
}
