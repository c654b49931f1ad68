// Bank $A2's sample pass: the sample directory on the next 256-byte boundary of audio RAM, one
// entry (start, loop address) per used slot, then each used slot's sample data. Both loops run
// all 128 slots and close by tail transfer into $A2:866B and $A2:86B8, so the whole pass nests
// 254 levels below its own.
#include "game/recompiled/sound_loader_callees.h"
#include "game/recompiled/sound_loader_ops.h"
#include "runtime/recomp_stack.h"

using namespace loader;

namespace {

enum class SampleFrom { kStart, kDirectory, kData };

// A slot's sample number, or z set when the slot is free; X moves to the next slot.
void next_slot(CpuState* s) {
  lda_long_x(s, 0x7FF200);
  inx(s);
  and_(s, 0x00FF);
  cmp(s, 0x00FF);
}

// $50/$52 back to the sample table, 128 passes from slot 0.
void loop_setup(CpuState* s) {
  lda_dp(s, 0x0A);
  sta_dp(s, 0x50);
  lda_dp(s, 0x0C);
  sta_dp(s, 0x52);
  lda(s, 0x0080);
  sta_dp(s, 0x4C);
  ldx(s, 0x0000);
}

int sample_body(CpuState* s, const RoutineEntry& e, SampleFrom from) {
  int r;
  switch (from) {
    case SampleFrom::kDirectory: goto directory_entry;
    case SampleFrom::kData: goto data_entry;
    case SampleFrom::kStart: break;
  }

  BLOCK(0xA28616, 44);
  php(s);
  rep(s, 0x30);
  lda(s, 0x0000);
  ldy(s, 0x0000);
  xba(s);
  lda_dp(s, 0x1C);
  clc(s);
  adc(s, 0x00FF);
  and_(s, 0xFF00);
  sta_dp(s, 0x1C);
  sep(s, 0x20);
  stz_dp(s, 0x30);
  ldx(s, 0x007F);
count:
  BLOCK(0xA28634, 9);
  lda_long_x(s, 0x7FF200);
  cmp(s, 0xFF);
  if (routine_branch(s, s->flag_z)) goto count_next;
  BLOCK(0xA2863C, 5);
  inc_dp(s, 0x30);
count_next:
  BLOCK(0xA2863E, 4);
  dex(s);
  if (routine_branch(s, !s->flag_n)) goto count;
  BLOCK(0xA28641, 45);
  rep(s, 0x30);
  lda_dp(s, 0x30);
  and_(s, 0x00FF);
  asl_a(s);
  asl_a(s);
  clc(s);
  adc_dp(s, 0x1C);
  sta_dp(s, 0x30);
  lda(s, 0x0802);
  sta_dp(s, 0x64);
  lda_dp(s, 0x1C);
  sta_dp(s, 0x68);
  CALL(0xA28658, 0xA281C6, kSetPointer, 2);
  // The set-up runs on into the directory loop's first pass: one block.
  BLOCK(0xA2865B, 42);
  loop_setup(s);
  goto directory_body;

directory_entry:
  BLOCK(0xA2866B, 16);
directory_body:
  next_slot(s);
  if (routine_branch(s, s->flag_z)) goto directory_next;
  BLOCK(0xA28678, 43);
  asl_a(s);
  asl_a(s);
  asl_a(s);
  clc(s);
  adc(s, 0x0006);
  tay(s);
  lda_ptr(s, 0x50, s->Y);
  xba(s);
  clc(s);
  adc_dp(s, 0x30);
  sta_dp(s, 0x3C);
  lda_dp(s, 0x30);
  CALL(0xA2868A, 0xA281B3, kSendWord, 2);
  BLOCK(0xA2868D, 10);
  lda_dp(s, 0x3C);
  CALL(0xA2868F, 0xA281B3, kSendWord, 2);
  BLOCK(0xA28692, 29);
  dey(s);
  dey(s);
  lda_ptr(s, 0x50, s->Y);
  xba(s);
  inc_a(s);
  clc(s);
  adc_dp(s, 0x30);
  and_(s, 0xFFFE);
  sta_dp(s, 0x30);
directory_next:
  BLOCK(0xA286A0, 9);
  dec_dp(s, 0x4C);
  if (routine_branch(s, s->flag_z)) goto data_setup;
  BLOCK(0xA286A4, 4);
  s->PB = 0xA2;
  return routine_tail(s, e, bank_A2_866B_M0X0);

  // Likewise the data loop's set-up runs on into its first pass (read as one block, like
  // $A2:865B with $A2:866B).
data_setup:
  BLOCK(0xA286A8, 42);
  loop_setup(s);
  goto data_body;
data_entry:
  BLOCK(0xA286B8, 16);
data_body:
  next_slot(s);
  if (routine_branch(s, s->flag_z)) goto data_next;
  BLOCK(0xA286C5, 110);
  asl_a(s);
  asl_a(s);
  asl_a(s);
  tay(s);
  lda_ptr(s, 0x50, s->Y);
  xba(s);
  sta_dp(s, 0x66);
  iny(s);
  iny(s);
  lda_ptr(s, 0x50, s->Y);
  xba(s);
  lorom_pointer(s, 0x50);
  iny(s);
  iny(s);
  lda_ptr(s, 0x50, s->Y);
  xba(s);
  sta_dp(s, 0x68);
  and_(s, 0xFFFF);
  phx(s);
  CALL(0xA286F5, 0xA281D5, kSendBlock, 2);
  BLOCK(0xA286F8, 5);
  plx(s);
data_next:
  BLOCK(0xA286F9, 9);
  dec_dp(s, 0x4C);
  if (routine_branch(s, s->flag_z)) goto done;
  BLOCK(0xA286FD, 4);
  s->PB = 0xA2;
  return routine_tail(s, e, bank_A2_86B8_M0X0);
done:
  BLOCK(0xA28701, 10);
  plp(s);
  return routine_return(s, e, 2, 0xA28702);
}

int sample_entry(CpuState* s, const char* name, uint32_t self, SampleFrom from) {
  int r;
  if (routine_enter(s, name, self, false, &r)) return r;
  const RoutineEntry e = routine_prologue(s);
  return sample_body(s, e, from);
}

}  // namespace

int bank_A2_8616_M0X0(CpuState* s) {
  return sample_entry(s, "bank_A2_8616_M0X0", 0xA28616, SampleFrom::kStart);
}
int bank_A2_8616_M1X1(CpuState* s) {
  return sample_entry(s, "bank_A2_8616_M1X1", 0xA28616, SampleFrom::kStart);
}
int bank_A2_866B_M0X0(CpuState* s) {
  return sample_entry(s, "bank_A2_866B_M0X0", 0xA2866B, SampleFrom::kDirectory);
}
int bank_A2_86B8_M0X0(CpuState* s) {
  return sample_entry(s, "bank_A2_86B8_M0X0", 0xA286B8, SampleFrom::kData);
}
