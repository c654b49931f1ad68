// Bank $A2's instrument pass: a set-address word per listed instrument set and the index table
// $7F:F100 (first pass), every 16-byte record uploaded with its sample given a slot in order of
// first use (second pass; its loops close by tail transfer into $A2:85AD and $A2:8587, one level
// per further record and set), then the slot-to-sample table $7F:F200.
#include "game/recompiled/sound_loader_callees.h"
#include "game/recompiled/sound_loader_ops.h"
#include "runtime/recomp_stack.h"

using namespace loader;

namespace {

enum class PassFrom { kStart, kSet, kRecord };

int instrument_body(CpuState* s, const RoutineEntry& e, PassFrom from) {
  int r;
  switch (from) {
    case PassFrom::kSet: goto set_entry;
    case PassFrom::kRecord: goto record_entry;
    case PassFrom::kStart: break;
  }

  BLOCK(0xA28512, 27);
  php(s);
  rep(s, 0x30);
  lda(s, 0x0800);
  sta_dp(s, 0x64);
  lda_dp(s, 0x1C);
  sta_dp(s, 0x68);
  CALL(0xA2851E, 0xA281C6, kSetPointer, 2);

  BLOCK(0xA28521, 59);
  lda_dp(s, 0x1E);
  sta_dp(s, 0x4C);
  asl_a(s);
  clc(s);
  adc_dp(s, 0x1C);
  sta_dp(s, 0x30);
  lda_dp(s, 0x24);
  sta_dp(s, 0x50);
  lda_dp(s, 0x26);
  sta_dp(s, 0x52);
  lda_dp(s, 0x06);
  sta_dp(s, 0x54);
  lda_dp(s, 0x08);
  sta_dp(s, 0x56);
  ldy(s, 0x0002);
  stz_dp(s, 0x3C);

  // First pass: one set-address word per listed set.
first:
  BLOCK(0xA28540, 10);
  lda_dp(s, 0x30);
  CALL(0xA28542, 0xA281B3, kSendWord, 2);
  BLOCK(0xA28545, 39);
  lda(s, 0x0000);
  sep(s, 0x20);
  lda_ptr(s, 0x50);
  tax(s);
  lda_dp(s, 0x3C);
  sta_long_x(s, 0x7FF100);
  inc_dp(s, 0x3C);
  rep(s, 0x20);
  inc_dp(s, 0x50);
  if (routine_branch(s, !s->flag_z)) goto first_size;
  BLOCK(0xA2855B, 7);
  inc_dp(s, 0x52);
first_size:
  BLOCK(0xA2855D, 42);
  txa(s);
  asl_a(s);
  asl_a(s);
  clc(s);
  adc(s, 0x0004);
  tay(s);
  lda_ptr(s, 0x54, s->Y);
  xba(s);
  clc(s);
  adc_dp(s, 0x30);
  sta_dp(s, 0x30);
  dec_dp(s, 0x4C);
  if (routine_branch(s, !s->flag_z)) goto first;

  // Second pass set-up runs on into the first set without a block start.
  BLOCK(0xA28571, 79);
  lda_dp(s, 0x24);
  sta_dp(s, 0x50);
  lda_dp(s, 0x26);
  sta_dp(s, 0x52);
  lda_dp(s, 0x1E);
  sta_dp(s, 0x4C);
  lda_dp(s, 0x06);
  sta_dp(s, 0x54);
  lda_dp(s, 0x08);
  sta_dp(s, 0x56);
  stz_dp(s, 0x3C);
  goto set_body;
set_entry:
  BLOCK(0xA28587, 35);
set_body:
  lda(s, 0x0000);
  sep(s, 0x20);
  lda_ptr(s, 0x50);
  rep(s, 0x20);
  asl_a(s);
  asl_a(s);
  clc(s);
  adc(s, 0x0002);
  tay(s);
  inc_dp(s, 0x50);
  if (routine_branch(s, !s->flag_z)) goto set_records;
  BLOCK(0xA2859B, 7);
  inc_dp(s, 0x52);
set_records:
  // The set's record offset and count; runs on into its first record.
  BLOCK(0xA2859D, 74);
  lda_ptr(s, 0x54, s->Y);
  xba(s);
  sta_dp(s, 0x34);
  iny(s);
  iny(s);
  lda_ptr(s, 0x54, s->Y);
  xba(s);
  lsr_a(s);
  lsr_a(s);
  lsr_a(s);
  lsr_a(s);
  sta_dp(s, 0x38);
  goto record_body;
record_entry:
  BLOCK(0xA285AD, 34);
record_body:
  lda_dp(s, 0x34);
  clc(s);
  adc(s, 0x000C);
  tay(s);
  lda(s, 0x0000);
  sep(s, 0x20);
  lda_ptr(s, 0x54, s->Y);
  tax(s);
  lda_long_x(s, 0x7FF180);
  cmp(s, 0xFF);
  if (routine_branch(s, !s->flag_z)) goto upload;
  BLOCK(0xA285C4, 13);
  lda_dp(s, 0x3C);
  sta_long_x(s, 0x7FF180);
  inc_dp(s, 0x3C);
upload:
  BLOCK(0xA285CC, 41);
  rep(s, 0x20);
  lda_dp(s, 0x54);
  clc(s);
  adc_dp(s, 0x34);
  sta_dp(s, 0x64);
  lda_dp(s, 0x56);
  adc(s, 0x0000);
  sta_dp(s, 0x66);
  lda(s, 0x0010);
  sta_dp(s, 0x68);
  CALL(0xA285E1, 0xA281D5, kSendBlock, 2);
  BLOCK(0xA285E4, 22);
  lda_dp(s, 0x34);
  clc(s);
  adc(s, 0x0010);
  sta_dp(s, 0x34);
  dec_dp(s, 0x38);
  if (routine_branch(s, s->flag_z)) goto set_done;
  BLOCK(0xA285F0, 4);
  s->PB = 0xA2;
  return routine_tail(s, e, bank_A2_85AD_M0X0);
set_done:
  BLOCK(0xA285F4, 9);
  dec_dp(s, 0x4C);
  if (routine_branch(s, s->flag_z)) goto slots;
  BLOCK(0xA285F8, 4);
  s->PB = 0xA2;
  return routine_tail(s, e, bank_A2_8587_M0X0);

  // Slot-to-sample table from the sample-to-slot table, samples 0-$7F.
slots:
  BLOCK(0xA285FC, 5);
  sep(s, 0x30);
  ldy(s, 0x00);
slot:
  BLOCK(0xA28600, 11);
  tyx(s);
  lda_long_x(s, 0x7FF180);
  cmp(s, 0xFF);
  if (routine_branch(s, s->flag_z)) goto slot_next;
  BLOCK(0xA28609, 9);
  tax(s);
  tya(s);
  sta_long_x(s, 0x7FF200);
slot_next:
  BLOCK(0xA2860F, 6);
  iny(s);
  cpy(s, 0x80);
  if (routine_branch(s, !s->flag_z)) goto slot;
  BLOCK(0xA28614, 10);
  plp(s);
  return routine_return(s, e, 2, 0xA28615);
}

int instrument_entry(CpuState* s, const char* name, uint32_t self, PassFrom from) {
  int r;
  if (routine_enter(s, name, self, false, &r)) return r;
  const RoutineEntry e = routine_prologue(s);
  return instrument_body(s, e, from);
}

}  // namespace

int bank_A2_8512_M0X0(CpuState* s) {
  return instrument_entry(s, "bank_A2_8512_M0X0", 0xA28512, PassFrom::kStart);
}
int bank_A2_8587_M0X0(CpuState* s) {
  return instrument_entry(s, "bank_A2_8587_M0X0", 0xA28587, PassFrom::kSet);
}
int bank_A2_85AD_M0X0(CpuState* s) {
  return instrument_entry(s, "bank_A2_85AD_M0X0", 0xA285AD, PassFrom::kRecord);
}
