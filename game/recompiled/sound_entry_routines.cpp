// Bank $A2's sound command entry: the long-call entry at $A2:8000 with its 27-row command table,
// the common exit, the handlers, and the set selection and list search behind command 19. All
// run with D = $0300 (the sound work area) and DB = $A2.
#include "game/music_routing.h"
#include "game/recompiled/guest_ops.h"
#include "game/recompiled/routine_conventions.h"
#include "game/recompiled/translated_routines.h"
#include "runtime/cpu_bus.h"
#include "runtime/recomp_stack.h"
#include "runtime/tier_dispatch.h"

using namespace guest;

namespace {

const RecompFn kStartUp[4] = {bank_A2_828E_M0X0, nullptr, nullptr, nullptr};
const RecompFn kDirectory[4] = {bank_A2_82B6_M0X0, nullptr, nullptr, nullptr};
const RecompFn kSetData[4] = {bank_A2_8305_M0X0, nullptr, nullptr, nullptr};
const RecompFn kStop[4] = {bank_A2_83DF_M0X0, nullptr, nullptr, nullptr};
const RecompFn kUpload[4] = {bank_A2_8400_M0X0, nullptr, nullptr, nullptr};
constexpr RecompFn kMusicPort[4] = {bank_A2_84E3_M0X0, nullptr, nullptr, nullptr};
constexpr RecompFn kEffectPort[4] = {bank_A2_84FF_M0X0, nullptr, nullptr, nullptr};
constexpr RecompFn kSelectSet[4] = {bank_A2_815F_M0X0, nullptr, nullptr, nullptr};
constexpr RecompFn kListSearch[4] = {bank_A2_8198_M0X0, nullptr, nullptr, nullptr};

// Direct-page operands of the accumulator's or an index register's width.
uint16_t dp_a(CpuState* s, uint16_t offset) { return read(s, 0, routine_dp(s, offset), wide_a(s)); }
uint16_t dp_xy(CpuState* s, uint16_t offset) { return read(s, 0, routine_dp(s, offset), wide_xy(s)); }

// Every handler opens by taking back the caller's X, saving P and widening the registers, and
// closes by restoring that P and jumping into the common exit.
void handler_open(CpuState* s) {
  plx(s);
  php(s);
  rep(s, 0x30);
}
int handler_close(CpuState* s, const RoutineEntry& e) {
  plp(s);
  return routine_tail(s, e, bank_A2_802A_M0X0);
}

// A handler that sends one value in A through one port writer, called at `site`. Commands 3, 4,
// 20 (the parameter) and 21-24, 26 (a fixed byte) all have this shape.
int send_handler(CpuState* s, const char* name, uint32_t self, uint32_t site, uint32_t writer,
                 const RecompFn (&variants)[4], int fixed) {
  int r;
  if (routine_enter(s, name, self, false, &r)) return r;
  const RoutineEntry e = routine_prologue(s);
  BLOCK(self, fixed < 0 ? 19 : 20);
  handler_open(s);
  if (fixed < 0)
    tya(s);
  else
    lda(s, static_cast<uint16_t>(fixed));
  CALL(site, writer, variants, 2);
  BLOCK(site + 3, 8);
  return handler_close(s, e);
}

}  // namespace

int bank_A2_8000_M0X0(CpuState* s) {
  int r;
  if (routine_enter(s, "bank_A2_8000_M0X0", 0xA28000, false, &r)) return r;
  const RoutineEntry e = routine_prologue(s);
  DorvakAudioTrace(s, 0xA28000);
  BLOCK(0xA28000, 3);
  BLOCK(0xA28012, 61);
  php(s);
  phb(s);
  phd(s);
  rep(s, 0x30);
  pha(s);
  phx(s);
  phy(s);
  phx(s);
  ldx(s, 0x0300);
  phx(s);
  pld(s);
  phk(s);
  plb(s);
  and_(s, 0x00FF);
  {
    // ASL A
    const bool wide = wide_a(s);
    set_c(s, (s->A & (wide ? 0x8000 : 0x80)) != 0);
    lda(s, static_cast<uint16_t>(s->A << 1));
  }
  tax(s);

  // JMP ($8031,X): the table's 27 rows are known; a larger offset reads the word from the program
  // bank and the interpreter goes on there.
  static const RecompFn kTable[27][4] = {
      {bank_A2_8067_M0X0}, {bank_A2_8076_M0X0}, {bank_A2_8085_M0X0}, {bank_A2_8099_M0X0},
      {bank_A2_80A6_M0X0}, {bank_A2_80B3_M0X0}, {bank_A2_8067_M0X0}, {bank_A2_8067_M0X0},
      {bank_A2_8067_M0X0}, {bank_A2_8067_M0X0}, {bank_A2_8067_M0X0}, {bank_A2_8067_M0X0},
      {bank_A2_8067_M0X0}, {bank_A2_8067_M0X0}, {bank_A2_8067_M0X0}, {bank_A2_8067_M0X0},
      {bank_A2_80CC_M0X0}, {bank_A2_80CC_M0X0}, {bank_A2_80CC_M0X0}, {bank_A2_80DE_M0X0},
      {bank_A2_80F8_M0X0}, {bank_A2_8105_M0X0}, {bank_A2_8114_M0X0}, {bank_A2_8123_M0X0},
      {bank_A2_8132_M0X0}, {bank_A2_8141_M0X0}, {bank_A2_8150_M0X0},
  };
  static const uint16_t kTableAddress[27] = {
      0x8067, 0x8076, 0x8085, 0x8099, 0x80A6, 0x80B3, 0x8067, 0x8067, 0x8067,
      0x8067, 0x8067, 0x8067, 0x8067, 0x8067, 0x8067, 0x8067, 0x80CC, 0x80CC,
      0x80CC, 0x80DE, 0x80F8, 0x8105, 0x8114, 0x8123, 0x8132, 0x8141, 0x8150,
  };
  const uint16_t offset = s->X;
  if (offset / 2 < 27) {
    const uint16_t row = offset / 2;
    const RecompFn handler = kTable[row][cpu_width_index(s)];
    if (handler) return routine_tail(s, e, handler);
    RecompStackPop();
    return interp_tier_dispatch_tail(s, 0xA20000u | kTableAddress[row], 0xA28027, e.entry_s, e.kind);
  }
  const uint16_t target = cpu_read16(s, s->PB, static_cast<uint16_t>(0x8031 + offset));
  RecompStackPop();
  return interp_tier_dispatch_tail(s, (static_cast<uint32_t>(s->PB) << 16) | target, 0xA28027, e.entry_s,
                                   e.kind);
}

int bank_A2_802A_M0X0(CpuState* s) {
  int r;
  if (routine_enter(s, "bank_A2_802A_M0X0", 0xA2802A, false, &r)) return r;
  const RoutineEntry e = routine_prologue(s);
  BLOCK(0xA2802A, 34);
  ply(s);
  plx(s);
  pla(s);
  pld(s);
  plb(s);
  plp(s);
  return routine_return(s, e, 3, 0xA28030);
}

// Commands 0 and 6-15.
int bank_A2_8067_M0X0(CpuState* s) {
  int r;
  if (routine_enter(s, "bank_A2_8067_M0X0", 0xA28067, false, &r)) return r;
  const RoutineEntry e = routine_prologue(s);
  BLOCK(0xA28067, 17);
  handler_open(s);
  CALL(0xA2806B, 0xA283DF, kStop, 2);
  BLOCK(0xA2806E, 6);
  CALL(0xA2806E, 0xA282B6, kDirectory, 2);
  BLOCK(0xA28071, 8);
  return handler_close(s, e);
}

// Command 1.
int bank_A2_8076_M0X0(CpuState* s) {
  int r;
  if (routine_enter(s, "bank_A2_8076_M0X0", 0xA28076, false, &r)) return r;
  const RoutineEntry e = routine_prologue(s);
  BLOCK(0xA28076, 17);
  handler_open(s);
  CALL(0xA2807A, 0xA282B6, kDirectory, 2);
  BLOCK(0xA2807D, 6);
  CALL(0xA2807D, 0xA28400, kUpload, 2);
  BLOCK(0xA28080, 8);
  return handler_close(s, e);
}

// Command 2: the parameter becomes the selection before the start-up sequence.
int bank_A2_8085_M0X0(CpuState* s) {
  int r;
  if (routine_enter(s, "bank_A2_8085_M0X0", 0xA28085, false, &r)) return r;
  const RoutineEntry e = routine_prologue(s);
  BLOCK(0xA28085, 23);
  handler_open(s);
  tya(s);
  pha(s);
  CALL(0xA2808B, 0xA282B6, kDirectory, 2);
  BLOCK(0xA2808E, 15);
  pla(s);
  sta(s, 0, routine_dp(s, 0x1A));
  CALL(0xA28091, 0xA2828E, kStartUp, 2);
  BLOCK(0xA28094, 8);
  return handler_close(s, e);
}

int bank_A2_8099_M0X0(CpuState* s) {
  return send_handler(s, "bank_A2_8099_M0X0", 0xA28099, 0xA2809E, 0xA284E3, kMusicPort, -1);
}

int bank_A2_80A6_M0X0(CpuState* s) {
  return send_handler(s, "bank_A2_80A6_M0X0", 0xA280A6, 0xA280AB, 0xA284FF, kEffectPort, -1);
}

// Command 5: the set-data pointer from Y (low word) and X (bank word), selection 0.
int bank_A2_80B3_M0X0(CpuState* s) {
  int r;
  if (routine_enter(s, "bank_A2_80B3_M0X0", 0xA280B3, false, &r)) return r;
  const RoutineEntry e = routine_prologue(s);
  BLOCK(0xA280B3, 25);
  handler_open(s);
  phx(s);
  phy(s);
  CALL(0xA280B9, 0xA282B6, kDirectory, 2);
  BLOCK(0xA280BC, 28);
  stz(s, 0, routine_dp(s, 0x1A));
  ply(s);
  sty(s, 0, routine_dp(s, 0x02));
  plx(s);
  stx(s, 0, routine_dp(s, 0x04));
  CALL(0xA280C4, 0xA2828E, kStartUp, 2);
  BLOCK(0xA280C7, 8);
  return handler_close(s, e);
}

// Commands 16-18.
int bank_A2_80CC_M0X0(CpuState* s) {
  int r;
  if (routine_enter(s, "bank_A2_80CC_M0X0", 0xA280CC, false, &r)) return r;
  const RoutineEntry e = routine_prologue(s);
  BLOCK(0xA280CC, 17);
  handler_open(s);
  CALL(0xA280D0, 0xA283DF, kStop, 2);
  BLOCK(0xA280D3, 6);
  CALL(0xA280D3, 0xA282B6, kDirectory, 2);
  BLOCK(0xA280D6, 6);
  CALL(0xA280D6, 0xA28400, kUpload, 2);
  BLOCK(0xA280D9, 8);
  return handler_close(s, e);
}

// Command 19: select the set that holds the identifier, load it when the selection moved, then
// send the whole parameter on the music port.
int bank_A2_80DE_M0X0(CpuState* s) {
  int r;
  if (routine_enter(s, "bank_A2_80DE_M0X0", 0xA280DE, false, &r)) return r;
  const RoutineEntry e = routine_prologue(s);
  BLOCK(0xA280DE, 23);
  handler_open(s);
  phy(s);
  tya(s);
  CALL(0xA280E4, 0xA2815F, kSelectSet, 2);
  BLOCK(0xA280E7, 2);
  if (routine_branch(s, !s->flag_c)) goto send;
  BLOCK(0xA280E9, 6);
  CALL(0xA280E9, 0xA282B6, kDirectory, 2);
  BLOCK(0xA280EC, 6);
  CALL(0xA280EC, 0xA2828E, kStartUp, 2);
send:
  BLOCK(0xA280EF, 11);
  pla(s);
  CALL(0xA280F0, 0xA284E3, kMusicPort, 2);
  BLOCK(0xA280F3, 8);
  return handler_close(s, e);
}

int bank_A2_80F8_M0X0(CpuState* s) {
  return send_handler(s, "bank_A2_80F8_M0X0", 0xA280F8, 0xA280FD, 0xA284FF, kEffectPort, -1);
}
int bank_A2_8105_M0X0(CpuState* s) {
  return send_handler(s, "bank_A2_8105_M0X0", 0xA28105, 0xA2810C, 0xA284E3, kMusicPort, 0x3B);
}
int bank_A2_8114_M0X0(CpuState* s) {
  return send_handler(s, "bank_A2_8114_M0X0", 0xA28114, 0xA2811B, 0xA284E3, kMusicPort, 0x3A);
}
int bank_A2_8123_M0X0(CpuState* s) {
  return send_handler(s, "bank_A2_8123_M0X0", 0xA28123, 0xA2812A, 0xA284E3, kMusicPort, 0x39);
}
int bank_A2_8132_M0X0(CpuState* s) {
  return send_handler(s, "bank_A2_8132_M0X0", 0xA28132, 0xA28139, 0xA284E3, kMusicPort, 0x38);
}

// Command 25: the parameter's low byte as the word $0374.
int bank_A2_8141_M0X0(CpuState* s) {
  int r;
  if (routine_enter(s, "bank_A2_8141_M0X0", 0xA28141, false, &r)) return r;
  const RoutineEntry e = routine_prologue(s);
  BLOCK(0xA28141, 28);
  handler_open(s);
  tya(s);
  and_(s, 0x00FF);
  sta(s, 0, routine_dp(s, 0x74));
  return handler_close(s, e);
}

int bank_A2_8150_M0X0(CpuState* s) {
  return send_handler(s, "bank_A2_8150_M0X0", 0xA28150, 0xA28157, 0xA284E3, kMusicPort, 0x3F);
}

// Set selection: carry set when the selection moved to the set holding the identifier; carry
// clear when the selected set holds it or no set does (then the last set stays selected).
int bank_A2_815F_M0X0(CpuState* s) {
  int r;
  if (routine_enter(s, "bank_A2_815F_M0X0", 0xA2815F, false, &r)) return r;
  const RoutineEntry e = routine_prologue(s);
  BLOCK(0xA2815F, 21);
  php(s);
  rep(s, 0x30);
  and_(s, 0x003F);
  sta(s, 0, routine_dp(s, 0x30));
  ldx(s, dp_xy(s, 0x1A));
  inx(s);
  if (routine_branch(s, s->flag_z)) goto scan;
  BLOCK(0xA2816C, 6);
  CALL(0xA2816C, 0xA282B6, kDirectory, 2);
  BLOCK(0xA2816F, 6);
  CALL(0xA2816F, 0xA28305, kSetData, 2);
  BLOCK(0xA28172, 6);
  CALL(0xA28172, 0xA28198, kListSearch, 2);
  BLOCK(0xA28175, 2);
  if (routine_branch(s, !s->flag_c)) return routine_tail(s, e, bank_A2_8195_M0X0);
scan:
  BLOCK(0xA28177, 4);
  stz(s, 0, routine_dp(s, 0x1A));
next_set:
  BLOCK(0xA28179, 6);
  CALL(0xA28179, 0xA282B6, kDirectory, 2);
  BLOCK(0xA2817C, 6);
  CALL(0xA2817C, 0xA28305, kSetData, 2);
  BLOCK(0xA2817F, 6);
  CALL(0xA2817F, 0xA28198, kListSearch, 2);
  BLOCK(0xA28182, 2);
  if (routine_branch(s, !s->flag_c)) goto moved;
  BLOCK(0xA28184, 17);
  inc_mem(s, 0, routine_dp(s, 0x1A));
  lda(s, dp_a(s, 0x1A));
  cmp(s, dp_a(s, 0x00));
  if (routine_branch(s, !s->flag_z)) goto next_set;
  BLOCK(0xA2818C, 11);
  dec_mem(s, 0, routine_dp(s, 0x1A));
  return routine_tail(s, e, bank_A2_8195_M0X0);
moved:
  BLOCK(0xA28192, 12);
  plp(s);
  set_c(s, true);
  return routine_return(s, e, 2, 0xA28194);
}

// The carry-clear return of the set selection.
int bank_A2_8195_M0X0(CpuState* s) {
  int r;
  if (routine_enter(s, "bank_A2_8195_M0X0", 0xA28195, false, &r)) return r;
  const RoutineEntry e = routine_prologue(s);
  BLOCK(0xA28195, 12);
  plp(s);
  set_c(s, false);
  return routine_return(s, e, 2, 0xA28197);
}

// List search: the byte entries at the long pointer $032C, $0322 of them, against the low byte of
// $0330. Carry clear and Y = index when found.
int bank_A2_8198_M0X0(CpuState* s) {
  int r;
  if (routine_enter(s, "bank_A2_8198_M0X0", 0xA28198, false, &r)) return r;
  const RoutineEntry e = routine_prologue(s);
  BLOCK(0xA28198, 13);
  php(s);
  sep(s, 0x30);
  ldy(s, 0x00);
  ldx(s, dp_xy(s, 0x22));
  if (routine_branch(s, !s->flag_z)) goto compare;
  BLOCK(0xA281A1, 3);
  goto missing;
compare:
  BLOCK(0xA281A3, 11);
  {
    const uint16_t p = routine_dp(s, 0x2C);
    const uint32_t base = cpu_read8(s, 0, p) | (cpu_read8(s, 0, static_cast<uint16_t>(p + 1)) << 8) |
                          (static_cast<uint32_t>(cpu_read8(s, 0, static_cast<uint16_t>(p + 2))) << 16);
    const uint32_t at = (base + s->Y) & 0xFFFFFF;
    lda(s, cpu_read8(s, static_cast<uint8_t>(at >> 16), static_cast<uint16_t>(at)));
  }
  cmp(s, dp_a(s, 0x30));
  if (routine_branch(s, s->flag_z)) goto found;
  BLOCK(0xA281A9, 6);
  iny(s);
  dex(s);
  if (routine_branch(s, !s->flag_z)) goto compare;
missing:
  BLOCK(0xA281AD, 12);
  plp(s);
  set_c(s, true);
  return routine_return(s, e, 2, 0xA281AF);
found:
  BLOCK(0xA281B0, 12);
  plp(s);
  set_c(s, false);
  return routine_return(s, e, 2, 0xA281B2);
}
