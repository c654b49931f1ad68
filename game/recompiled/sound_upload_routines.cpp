// Bank $A2's sound-program upload through the sound processor's boot ROM: the stream pointer from
// directory entry 3 ($A2:8400), the transfer loop ($A2:8413) with its four continuation entries,
// which the loop's long jumps reach by tail transfer after the stream crosses into the next ROM
// bank, and the bank step for word reads ($A2:849F).
#include "game/recompiled/sound_loader_callees.h"
#include "game/recompiled/sound_loader_ops.h"
#include "runtime/recomp_stack.h"

using namespace loader;

namespace {

enum class UploadFrom { kStart, kFirstSend, kNextSwap, kLength, kAddress };

uint8_t port0(CpuState* s) { return cpu_read8(s, s->DB, 0x2140); }

// The transfer loop from one of its entries to the RTS at $A2:8490.
int upload_body(CpuState* s, const RoutineEntry& e, UploadFrom from) {
  int r;
  switch (from) {
    case UploadFrom::kFirstSend: goto first_send;
    case UploadFrom::kNextSwap: goto next_swap;
    case UploadFrom::kLength: goto length;
    case UploadFrom::kAddress: goto address;
    case UploadFrom::kStart: break;
  }

  BLOCK(0xA28413, 17);
  php(s);
  rep(s, 0x30);
  ldy_dp(s, 0x50);
  stz_dp(s, 0x50);
  lda(s, 0xBBAA);
wait_ready:
  BLOCK(0xA2841D, 7);
  cmp(s, cpu_read16(s, s->DB, 0x2140));
  if (routine_branch(s, !s->flag_z)) goto wait_ready;
  BLOCK(0xA28422, 8);
  sep(s, 0x20);
  lda(s, 0xCC);
  goto header;

  // Y passed $FFFF on a data byte: on at $8000 of the next bank.
cross_first:
  BLOCK(0xA28428, 12);
  inc_dp(s, 0x52);
  ldy(s, 0x8000);
  s->PB = 0xA2;
  return routine_tail(s, e, bank_A2_843F_M1X0);
cross_next:
  BLOCK(0xA28431, 12);
  inc_dp(s, 0x52);
  ldy(s, 0x8000);
  s->PB = 0xA2;
  return routine_tail(s, e, bank_A2_844A_M1X0);

first_byte:
  BLOCK(0xA2843A, 10);
  lda_ptr(s, 0x50, s->Y);
  iny(s);
  if (routine_branch(s, s->flag_z)) goto cross_first;
first_send:
  BLOCK(0xA2843F, 8);
  xba(s);
  lda(s, 0x00);
  goto send;

next_byte:
  BLOCK(0xA28444, 13);
  xba(s);
  lda_ptr(s, 0x50, s->Y);
  iny(s);
  if (routine_branch(s, s->flag_z)) goto cross_next;
next_swap:
  BLOCK(0xA2844A, 3);
  xba(s);
wait_byte:
  BLOCK(0xA2844B, 6);
  cmp(s, port0(s));
  if (routine_branch(s, !s->flag_z)) goto wait_byte;
  BLOCK(0xA28450, 2);
  inc_a(s);
send:
  // Counter on port 0 and the byte on port 1 in one word write.
  BLOCK(0xA28451, 15);
  rep(s, 0x20);
  sta(s, s->DB, 0x2140);
  sep(s, 0x20);
  dex(s);
  if (routine_branch(s, !s->flag_z)) goto next_byte;
wait_last:
  BLOCK(0xA2845B, 6);
  cmp(s, port0(s));
  if (routine_branch(s, !s->flag_z)) goto wait_last;
next_counter:
  // The equal compare left the carry set: +4, and again when that gives 0.
  BLOCK(0xA28460, 4);
  adc(s, 0x03);
  if (routine_branch(s, s->flag_z)) goto next_counter;

header:
  BLOCK(0xA28464, 19);
  pha(s);
  rep(s, 0x20);
  lda_ptr(s, 0x50, s->Y);
  iny(s);
  iny(s);
  if (routine_branch(s, !s->flag_n)) goto cross_length;
length:
  BLOCK(0xA2846D, 15);
  tax(s);
  lda_ptr(s, 0x50, s->Y);
  iny(s);
  iny(s);
  if (routine_branch(s, !s->flag_n)) goto cross_address;
address:
  // Destination on ports 2-3, 1 (data follows) or 0 (start) on port 1 and in V, counter last.
  BLOCK(0xA28474, 29);
  sta(s, s->DB, 0x2142);
  sep(s, 0x20);
  cpx(s, 0x0001);
  lda(s, 0x00);
  rol_a(s);
  sta(s, s->DB, 0x2141);
  adc(s, 0x7F);
  pla(s);
  sta(s, s->DB, 0x2140);
wait_header:
  BLOCK(0xA28488, 6);
  cmp(s, port0(s));
  if (routine_branch(s, !s->flag_z)) goto wait_header;
  BLOCK(0xA2848D, 2);
  if (routine_branch(s, s->flag_v)) goto first_byte;
  BLOCK(0xA2848F, 10);
  plp(s);
  return routine_return(s, e, 2, 0xA28490);

  // A word read left Y below $8000: the stream goes on in the next bank.
cross_length:
  BLOCK(0xA28491, 6);
  CALL(0xA28491, 0xA2849F, kStreamBank, 2);
  BLOCK(0xA28494, 4);
  s->PB = 0xA2;
  return routine_tail(s, e, bank_A2_846D_M0X0);
cross_address:
  BLOCK(0xA28498, 6);
  CALL(0xA28498, 0xA2849F, kStreamBank, 2);
  BLOCK(0xA2849B, 4);
  s->PB = 0xA2;
  return routine_tail(s, e, bank_A2_8474_M0X0);
}

int upload_entry(CpuState* s, const char* name, uint32_t self, UploadFrom from) {
  int r;
  if (routine_enter(s, name, self, true, &r)) return r;
  const RoutineEntry e = routine_prologue(s);
  return upload_body(s, e, from);
}

}  // namespace

int bank_A2_8400_M0X0(CpuState* s) {
  int r;
  if (routine_enter(s, "bank_A2_8400_M0X0", 0xA28400, false, &r)) return r;
  const RoutineEntry e = routine_prologue(s);
  BLOCK(0xA28400, 28);
  php(s);
  rep(s, 0x20);
  lda_dp(s, 0x0E);
  sta_dp(s, 0x50);
  lda_dp(s, 0x10);
  sta_dp(s, 0x52);
  CALL(0xA2840B, 0xA28413, kUploadStream, 2);
  BLOCK(0xA2840E, 6);
  CALL(0xA2840E, 0xA284BB, kWaitReady, 2);
  BLOCK(0xA28411, 4);
  plp(s);
  BLOCK(0xA28412, 6);
  return routine_return(s, e, 2, 0xA28412);
}

int bank_A2_8413_M0X0(CpuState* s) {
  return upload_entry(s, "bank_A2_8413_M0X0", 0xA28413, UploadFrom::kStart);
}
int bank_A2_843F_M1X0(CpuState* s) {
  return upload_entry(s, "bank_A2_843F_M1X0", 0xA2843F, UploadFrom::kFirstSend);
}
int bank_A2_844A_M1X0(CpuState* s) {
  return upload_entry(s, "bank_A2_844A_M1X0", 0xA2844A, UploadFrom::kNextSwap);
}
int bank_A2_846D_M0X0(CpuState* s) {
  return upload_entry(s, "bank_A2_846D_M0X0", 0xA2846D, UploadFrom::kLength);
}
int bank_A2_8474_M0X0(CpuState* s) {
  return upload_entry(s, "bank_A2_8474_M0X0", 0xA28474, UploadFrom::kAddress);
}

int bank_A2_849F_M0X0(CpuState* s) {
  int r;
  if (routine_enter(s, "bank_A2_849F_M0X0", 0xA2849F, false, &r)) return r;
  const RoutineEntry e = routine_prologue(s);
  BLOCK(0xA2849F, 39);
  php(s);
  rep(s, 0x30);
  pha(s);
  tya(s);
  ora(s, 0x8000);
  tay(s);
  inc_dp(s, 0x52);
  pla(s);
  plp(s);
  return routine_return(s, e, 2, 0xA284AC);
}
