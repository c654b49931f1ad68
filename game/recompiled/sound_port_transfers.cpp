// Bank $A2's word transfers to the sound program through the port handshake: a word on ports 2-3,
// a token on port 0, then a wait until the sound processor echoes the token. The marked token
// (bit 6 set) carries an address in sound RAM, the plain token (bits 0-6 clear) the data written
// from there on; bit 7 alternates from one token to the next.
#include "game/recompiled/guest_ops.h"
#include "game/recompiled/routine_conventions.h"
#include "game/recompiled/translated_routines.h"
#include "runtime/cpu_bus.h"
#include "runtime/recomp_stack.h"

using namespace guest;

namespace {

constexpr RecompFn kMarkedWord[4] = {bank_A2_825C_M0X0, nullptr, nullptr, nullptr};
constexpr RecompFn kPlainWord[4] = {bank_A2_8275_M0X0, nullptr, nullptr, nullptr};

uint16_t dp_a(CpuState* s, uint16_t offset) { return read(s, 0, routine_dp(s, offset), wide_a(s)); }
uint16_t dp_xy(CpuState* s, uint16_t offset) { return read(s, 0, routine_dp(s, offset), wide_xy(s)); }

// LDA [dp],Y: the long pointer at the direct page plus Y, carrying into the bank; a word at
// offset $FFFF takes its high byte from the next bank, as the chip reads it.
void lda_long_y(CpuState* s, uint16_t offset) {
  const uint16_t p = routine_dp(s, offset);
  const uint32_t base = cpu_read8(s, 0, p) | (cpu_read8(s, 0, static_cast<uint16_t>(p + 1)) << 8) |
                        (static_cast<uint32_t>(cpu_read8(s, 0, static_cast<uint16_t>(p + 2))) << 16);
  const uint32_t at = (base + s->Y) & 0xFFFFFF;
  if (!wide_a(s)) {
    lda(s, cpu_read8(s, static_cast<uint8_t>(at >> 16), static_cast<uint16_t>(at)));
  } else if ((at & 0xFFFF) != 0xFFFF) {
    lda(s, cpu_read16(s, static_cast<uint8_t>(at >> 16), static_cast<uint16_t>(at)));
  } else {
    const uint32_t next = (at + 1) & 0xFFFFFF;
    const uint8_t lo = cpu_read8(s, static_cast<uint8_t>(at >> 16), static_cast<uint16_t>(at));
    const uint8_t hi = cpu_read8(s, static_cast<uint8_t>(next >> 16), static_cast<uint16_t>(next));
    lda(s, static_cast<uint16_t>(lo | (hi << 8)));
  }
}

// The word in A to ports 2-3, then the token formed from port 0 to port 0 (8-bit A afterwards,
// holding the token).
void send_word(CpuState* s, bool marked) {
  sta(s, s->DB, 0x2142);
  sep(s, 0x20);
  lda(s, cpu_read8(s, s->DB, 0x2140));
  lda(s, static_cast<uint16_t>(s->A ^ 0x80));
  if (marked)
    ora(s, 0x40);
  else
    and_(s, 0x80);
  sta(s, s->DB, 0x2140);
}

// X = ($0368 + 1) / 2 in 16-bit arithmetic, after Y took the source offset and the offset was
// cleared.
void upload_setup(CpuState* s) {
  ldy(s, dp_xy(s, 0x64));
  stz(s, 0, routine_dp(s, 0x64));
  lda(s, dp_a(s, 0x68));
  set_c(s, false);
  adc(s, 0x0001);
  {
    // LSR A
    set_c(s, (s->A & 1) != 0);
    lda(s, static_cast<uint16_t>(wide_a(s) ? (s->A >> 1) : ((s->A & 0xFF) >> 1)));
  }
  tax(s);
}

// $031C = ($031C + $0368 + 1) AND $FFFE.
void advance_destination(CpuState* s) {
  lda(s, dp_a(s, 0x1C));
  set_c(s, false);
  adc(s, dp_a(s, 0x68));
  lda(s, static_cast<uint16_t>(s->A + 1));
  and_(s, 0xFFFE);
  sta(s, 0, routine_dp(s, 0x1C));
}

// One-word transfer with the token's kind; its wait loop and restore blocks.
int word_transfer(CpuState* s, const char* name, uint32_t self, bool marked) {
  int r;
  if (routine_enter(s, name, self, true, &r)) return r;
  const RoutineEntry e = routine_prologue(s);
  const uint32_t wait_at = self + 0x12;
  BLOCK(self, 26);
  php(s);
  rep(s, 0x20);
  send_word(s, marked);
wait:
  BLOCK(wait_at, 6);
  cmp(s, cpu_read8(s, s->DB, 0x2140));
  if (routine_branch(s, !s->flag_z)) goto wait;
  BLOCK(wait_at + 5, 10);
  plp(s);
  return routine_return(s, e, 2, wait_at + 6);
}

// The loop of the block upload across banks, from its head or from its word-count step: shared
// by $A2:81D5 and the routine at $A2:8205 that it (and that routine itself) tail-transfers to at
// a bank change.
int bank_upload_loop(CpuState* s, const RoutineEntry& e, bool from_count) {
  int r;
  if (from_count) goto count;
loop:
  BLOCK(0xA281E9, 27);
  lda_long_y(s, 0x64);
  send_word(s, false);
wait:
  BLOCK(0xA281FA, 6);
  cmp(s, cpu_read8(s, s->DB, 0x2140));
  if (routine_branch(s, !s->flag_z)) goto wait;
  BLOCK(0xA281FF, 9);
  rep(s, 0x20);
  iny(s);
  iny(s);
  // An offset that wrapped below $8000 moves to the next bank.
  if (routine_branch(s, !s->flag_n)) {
    BLOCK(0xA28215, 14);
    inc_mem(s, 0, routine_dp(s, 0x66));
    ldy(s, 0x8000);
    return routine_tail(s, e, bank_A2_8205_M0X0);
  }
count:
  BLOCK(0xA28205, 4);
  dex(s);
  if (routine_branch(s, !s->flag_z)) goto loop;
  BLOCK(0xA28208, 29);
  advance_destination(s);
  plp(s);
  return routine_return(s, e, 2, 0xA28214);
}

}  // namespace

// Word send: the address $031C with the marked token, the word in A with the plain one; then the
// address moves on by 2.
int bank_A2_81B3_M0X0(CpuState* s) {
  int r;
  if (routine_enter(s, "bank_A2_81B3_M0X0", 0xA281B3, false, &r)) return r;
  const RoutineEntry e = routine_prologue(s);
  BLOCK(0xA281B3, 20);
  php(s);
  rep(s, 0x30);
  pha(s);
  lda(s, dp_a(s, 0x1C));
  CALL(0xA281B9, 0xA2825C, kMarkedWord, 2);
  BLOCK(0xA281BC, 11);
  pla(s);
  CALL(0xA281BD, 0xA28275, kPlainWord, 2);
  BLOCK(0xA281C0, 24);
  inc_mem(s, 0, routine_dp(s, 0x1C));
  inc_mem(s, 0, routine_dp(s, 0x1C));
  plp(s);
  return routine_return(s, e, 2, 0xA281C5);
}

// Pair send: $0364 with the marked token, $0368 with the plain one.
int bank_A2_81C6_M0X0(CpuState* s) {
  int r;
  if (routine_enter(s, "bank_A2_81C6_M0X0", 0xA281C6, false, &r)) return r;
  const RoutineEntry e = routine_prologue(s);
  BLOCK(0xA281C6, 16);
  php(s);
  rep(s, 0x30);
  lda(s, dp_a(s, 0x64));
  CALL(0xA281CB, 0xA2825C, kMarkedWord, 2);
  BLOCK(0xA281CE, 10);
  lda(s, dp_a(s, 0x68));
  CALL(0xA281D0, 0xA28275, kPlainWord, 2);
  BLOCK(0xA281D3, 10);
  plp(s);
  return routine_return(s, e, 2, 0xA281D4);
}

// Block upload from the upper halves of consecutive cartridge banks: the destination with the
// marked token, then ($0368 + 1) / 2 words with plain tokens (a count of 0 sends 65,536).
int bank_A2_81D5_M0X0(CpuState* s) {
  int r;
  if (routine_enter(s, "bank_A2_81D5_M0X0", 0xA281D5, true, &r)) return r;
  const RoutineEntry e = routine_prologue(s);
  BLOCK(0xA281D5, 16);
  php(s);
  rep(s, 0x30);
  lda(s, dp_a(s, 0x1C));
  CALL(0xA281DA, 0xA2825C, kMarkedWord, 2);
  BLOCK(0xA281DD, 21);
  upload_setup(s);
  // Runs on into the loop head, which the count step's branch enters.
  return bank_upload_loop(s, e, false);
}

// The word-count step of the upload across banks, entered after a bank change.
int bank_A2_8205_M0X0(CpuState* s) {
  int r;
  if (routine_enter(s, "bank_A2_8205_M0X0", 0xA28205, true, &r)) return r;
  const RoutineEntry e = routine_prologue(s);
  return bank_upload_loop(s, e, true);
}

// Block upload within one bank: the source offset wraps to $0000 of the same bank.
int bank_A2_821E_M0X0(CpuState* s) {
  int r;
  if (routine_enter(s, "bank_A2_821E_M0X0", 0xA2821E, true, &r)) return r;
  const RoutineEntry e = routine_prologue(s);
  BLOCK(0xA2821E, 16);
  php(s);
  rep(s, 0x30);
  lda(s, dp_a(s, 0x1C));
  CALL(0xA28223, 0xA2825C, kMarkedWord, 2);
  BLOCK(0xA28226, 21);
  upload_setup(s);
loop:
  BLOCK(0xA28232, 27);
  lda_long_y(s, 0x64);
  send_word(s, false);
wait:
  BLOCK(0xA28243, 6);
  cmp(s, cpu_read8(s, s->DB, 0x2140));
  if (routine_branch(s, !s->flag_z)) goto wait;
  BLOCK(0xA28248, 11);
  rep(s, 0x20);
  iny(s);
  iny(s);
  dex(s);
  if (routine_branch(s, !s->flag_z)) goto loop;
  BLOCK(0xA2824F, 29);
  advance_destination(s);
  plp(s);
  return routine_return(s, e, 2, 0xA2825B);
}

int bank_A2_825C_M0X0(CpuState* s) { return word_transfer(s, "bank_A2_825C_M0X0", 0xA2825C, true); }

int bank_A2_8275_M0X0(CpuState* s) { return word_transfer(s, "bank_A2_8275_M0X0", 0xA28275, false); }
