// Bank $80's main thread: the start-up routine that the reset routine continues into (console
// registers, work RAM, VRAM and CGRAM cleared, sound started, task 0 created, NMI on) with the
// cooperative task scheduler it then runs for ever; the task-slot fill; the sound-byte sender
// and the per-frame sound-effect pump.
#include <initializer_list>

#include "game/recompiled/guest_ops.h"
#include "game/recompiled/routine_conventions.h"
#include "game/recompiled/translated_routines.h"
#include "runtime/cpu_bus.h"
#include "runtime/recomp_stack.h"

using namespace guest;

namespace {

constexpr RecompFn kSoundEntry[4] = {bank_A2_8000_M0X0, nullptr, nullptr, nullptr};
constexpr RecompFn kSlotFill[4] = {nullptr, nullptr, bank_80_FF00_M1X0, nullptr};
constexpr RecompFn kSendByte[4] = {bank_80_87C9_M0X0, nullptr, nullptr, nullptr};
constexpr RecompFn kSfxPump[4] = {nullptr, nullptr, nullptr, bank_80_87D2_M1X1};

// Absolute operands go through DB.
uint8_t rd8(CpuState* s, uint16_t address) { return cpu_read8(s, s->DB, address); }
void st8(CpuState* s, uint16_t address, uint8_t value) { cpu_write8(s, s->DB, address, value); }
uint8_t reg_a(const CpuState* s) { return static_cast<uint8_t>(s->A); }
uint8_t reg_x(const CpuState* s) { return static_cast<uint8_t>(s->X); }

// The first block's 77 register writes, in order.
void init_registers(CpuState* s) {
  lda(s, 0x00);
  ldx(s, 0x8F);
  st8(s, 0x2100, reg_x(s));
  st8(s, 0x4200, 0);
  for (uint16_t a : {0x2101, 0x2102, 0x2103}) st8(s, a, reg_a(s));
  for (uint16_t a = 0x2105; a <= 0x210C; ++a) st8(s, a, reg_a(s));
  for (uint16_t a = 0x210D; a <= 0x2114; ++a) {
    st8(s, a, reg_a(s));
    st8(s, a, reg_a(s));
  }
  ldx(s, 0x80);
  st8(s, 0x2115, reg_x(s));
  st8(s, 0x2116, reg_a(s));
  st8(s, 0x2117, reg_a(s));
  st8(s, 0x211A, reg_a(s));
  ldx(s, 0x01);
  lda(s, 0x00);
  st8(s, 0x211B, reg_a(s));
  st8(s, 0x211B, reg_x(s));
  for (uint16_t a : {0x211C, 0x211C, 0x211D, 0x211D}) st8(s, a, reg_a(s));
  lda(s, 0x00);
  st8(s, 0x211E, reg_a(s));
  st8(s, 0x211E, reg_x(s));
  for (uint16_t a : {0x211F, 0x211F, 0x2120, 0x2120, 0x2121}) st8(s, a, reg_a(s));
  for (uint16_t a = 0x2123; a <= 0x212F; ++a) st8(s, a, reg_a(s));
  ldx(s, 0x30);
  st8(s, 0x2130, reg_x(s));
  lda(s, 0x00);
  st8(s, 0x2130, reg_a(s));
  ldx(s, 0xE0);
  st8(s, 0x2132, reg_x(s));
  st8(s, 0x2133, reg_a(s));
  ldx(s, 0xFF);
  st8(s, 0x4201, reg_x(s));
  for (uint16_t a = 0x4202; a <= 0x420D; ++a) st8(s, a, reg_a(s));
  st8(s, 0x4016, reg_a(s));
}

}  // namespace

int bank_80_800E_M0X0(CpuState* s) {
  int r;
  if (routine_enter(s, "bank_80_800E_M0X0", 0x80800E, true, &r)) return r;
  const RoutineEntry e = routine_prologue(s);

  BLOCK(0x80800E, 354);
  phk(s);
  plb(s);
  php(s);
  plp(s);
  sep(s, 0x30);
  init_registers(s);
  rep(s, 0x10);
  ldx(s, 0x0000);
  ldy(s, 0x0002);

  // Work RAM through WMDATA: 65,536 bytes per pass, two passes.
clear_wram:
  BLOCK(0x808117, 8);
  st8(s, 0x2180, reg_a(s));
  dex(s);
  if (routine_branch(s, !s->flag_z)) goto clear_wram;
  BLOCK(0x80811D, 4);
  dey(s);
  if (routine_branch(s, !s->flag_z)) goto clear_wram;

  BLOCK(0x808120, 11);
  rep(s, 0x20);
  ldx(s, 0x8000);
  lda(s, cpu_read16(s, s->DB, 0x0000));
clear_vram:
  BLOCK(0x808128, 9);
  sta(s, s->DB, 0x2118);
  dex(s);
  if (routine_branch(s, !s->flag_z)) goto clear_vram;

  BLOCK(0x80812E, 11);
  sep(s, 0x20);
  rep(s, 0x10);
  lda(s, 0x00);
  ldx(s, 0x0000);
clear_cgram:
  BLOCK(0x808137, 11);
  sta(s, s->DB, 0x2122);
  inx(s);
  cpx(s, 0x0200);
  if (routine_branch(s, !s->flag_z)) goto clear_cgram;

  // Sound commands 0 and 1, with X = $0200 and Y = 0 as the loops leave them.
  BLOCK(0x808140, 14);
  rep(s, 0x20);
  lda(s, 0x0000);
  CALL(0x808145, 0xA28000, kSoundEntry, 3);
  BLOCK(0x808149, 11);
  lda(s, 0x0001);
  CALL(0x80814C, 0xA28000, kSoundEntry, 3);

  // Task 0: context record at $1B7A with D = $0800, started at $80:A000.
  BLOCK(0x808150, 52);
  phd(s);
  pld(s);
  xba(s);
  lda(s, 0x1B7A);
  sta(s, s->DB, 0x0012);
  lda(s, 0x0800);
  sta(s, 0x00, 0x1B7B);
  ldx(s, 0x0000);
  ldy(s, 0x9FFF);
  sep(s, 0x20);
  lda(s, 0x80);
  CALL(0x80816C, 0x80FF00, kSlotFill, 3);

  // Chip versions, then NMI and automatic joypad reading on.
  BLOCK(0x808170, 63);
  sep(s, 0x20);
  lda(s, rd8(s, 0x4210));
  and_(s, 0x0F);
  sta(s, s->DB, 0x02E7);
  lda(s, rd8(s, 0x213E));
  and_(s, 0x0F);
  sta(s, s->DB, 0x02E8);
  lda(s, rd8(s, 0x213F));
  and_(s, 0x0F);
  sta(s, s->DB, 0x02E9);
  phd(s);
  pld(s);
  lda(s, 0x81);
  sta(s, s->DB, 0x02A9);
  sta(s, s->DB, 0x4200);

  // The scheduler ($80:859F): D = 0 on the way in, then runs on through $85A5.
  BLOCK(0x80859F, 19);
  rep(s, 0x20);
  lda(s, 0x0000);
  tcd(s);
  goto pass_body;

pass:
  BLOCK(0x8085A5, 11);
pass_body:
  rep(s, 0x30);
  ldx(s, 0x1FFF);
  txs(s);
  sep(s, 0x30);

wait:
  BLOCK(0x8085AD, 6);
  lda(s, rd8(s, 0x0270));
  if (routine_branch(s, s->flag_z)) goto wait;

  BLOCK(0x8085B2, 2);
  ldx(s, 0x00);

slot:
  BLOCK(0x8085B4, 6);
  lda(s, cpu_read8(s, 0, routine_dp(s, 0x10, s->X)));
  if (routine_branch(s, s->flag_z)) goto next;
  BLOCK(0x8085B8, 4);
  cmp(s, 0x02);
  if (routine_branch(s, s->flag_z)) goto switch_runnable;
  BLOCK(0x8085BC, 4);
  cmp(s, 0x01);
  if (routine_branch(s, !s->flag_z)) goto next;
  BLOCK(0x8085C0, 8);
  dec_mem(s, 0, routine_dp(s, 0x11, s->X));
  if (routine_branch(s, s->flag_z)) goto switch_sleeping;

  // The next slot; a task that suspends itself comes back here with X = its slot offset.
next:
  BLOCK(0x8085C4, 12);
  txa(s);
  set_c(s, false);
  adc(s, 0x04);
  tax(s);
  cmp(s, 0x2C);
  if (routine_branch(s, !s->flag_c)) goto slot;
  BLOCK(0x8085CD, 4);
  cmp(s, 0x2C);
  if (routine_branch(s, s->flag_z)) goto slot11;
  // Past slot 11 (X = $30): clear the frame flag and pump.
  BLOCK(0x8085D1, 7);
  st8(s, 0x0270, 0);
  goto pump;

slot11:
  BLOCK(0x8085D6, 12);
  st8(s, 0x0270, 0);
  lda(s, cpu_read8(s, 0, routine_dp(s, 0x10, s->X)));
  cmp(s, 0x02);
  if (routine_branch(s, s->flag_z)) goto switch_runnable;
  BLOCK(0x8085DF, 4);
  cmp(s, 0x01);
  if (routine_branch(s, !s->flag_z)) goto pump;
  BLOCK(0x8085E3, 8);
  dec_mem(s, 0, routine_dp(s, 0x11, s->X));
  if (routine_branch(s, s->flag_z)) goto switch_sleeping;

pump:
  BLOCK(0x8085E7, 8);
  CALL(0x8085E7, 0x8087D2, kSfxPump, 3);
  BLOCK(0x8085EB, 3);
  goto pass;

  // Runnable task: {D, resume - 1, bank} above the saved S; DB through a push and a pull.
switch_runnable:
  BLOCK(0x8085ED, 38);
  cpu_write8(s, 0, routine_dp(s, 0x01), reg_x(s));
  rep(s, 0x20);
  lda(s, cpu_read16(s, 0, routine_dp(s, 0x12, s->X)));
  tcs(s);
  sep(s, 0x20);
  lda(s, cpu_read8(s, 0, static_cast<uint16_t>(s->S + 5)));
  pha(s);
  plb(s);
  pld(s);
  return routine_return(s, e, 3, 0x8085FB);

  // Sleeping task: {DB, D, Y, X, P, resume - 1, bank}.
switch_sleeping:
  BLOCK(0x8085FC, 42);
  cpu_write8(s, 0, routine_dp(s, 0x01), reg_x(s));
  rep(s, 0x30);
  lda(s, cpu_read16(s, 0, routine_dp(s, 0x12, s->X)));
  tcs(s);
  plb(s);
  pld(s);
  ply(s);
  plx(s);
  plp(s);
  return routine_return(s, e, 3, 0x808608);
}

int bank_80_FF00_M1X0(CpuState* s) {
  int r;
  if (routine_enter(s, "bank_80_FF00_M1X0", 0x80FF00, false, &r)) return r;
  const RoutineEntry e = routine_prologue(s);
  BLOCK(0x80FF00, 3);
  // JMP $8609.
  BLOCK(0x808609, 43);
  phy(s);
  {
    const uint32_t slot = routine_indexed(s, s->DB, 0x0012, s->X, true);
    ldy(s, cpu_read16(s, static_cast<uint8_t>(slot >> 16), static_cast<uint16_t>(slot)));
    const uint32_t bank = routine_indexed(s, s->DB, 0x0005, s->Y, false);
    sta(s, static_cast<uint8_t>(bank >> 16), static_cast<uint16_t>(bank));
  }
  rep(s, 0x20);
  pla(s);
  {
    const uint32_t start = routine_indexed(s, s->DB, 0x0003, s->Y, false);
    sta(s, static_cast<uint8_t>(start >> 16), static_cast<uint16_t>(start));
    lda(s, 0x0102);
    const uint32_t state = routine_indexed(s, s->DB, 0x0010, s->X, false);
    sta(s, static_cast<uint8_t>(state >> 16), static_cast<uint16_t>(state));
  }
  return routine_return(s, e, 3, 0x80861C);
}

int bank_80_87C9_M0X0(CpuState* s) {
  int r;
  if (routine_enter(s, "bank_80_87C9_M0X0", 0x8087C9, false, &r)) return r;
  const RoutineEntry e = routine_prologue(s);
  BLOCK(0x8087C9, 13);
  tay(s);
  lda(s, 0x0014);
  CALL(0x8087CD, 0xA28000, kSoundEntry, 3);
  BLOCK(0x8087D1, 6);
  return routine_return(s, e, 3, 0x8087D1);
}

int bank_80_87D2_M1X1(CpuState* s) {
  int r;
  if (routine_enter(s, "bank_80_87D2_M1X1", 0x8087D2, false, &r)) return r;
  const RoutineEntry e = routine_prologue(s);
  BLOCK(0x8087D2, 29);
  phx(s);
  phy(s);
  php(s);
  rep(s, 0x30);
  pha(s);
  sep(s, 0x30);
  ldx(s, rd8(s, 0x0041));
  cpx(s, rd8(s, 0x0040));
  if (routine_branch(s, s->flag_z)) goto restore;

  BLOCK(0x8087E2, 10);
  {
    const uint32_t entry = routine_indexed(s, s->DB, 0x0042, s->X, true);
    lda(s, cpu_read8(s, static_cast<uint8_t>(entry >> 16), static_cast<uint16_t>(entry)));
  }
  inx(s);
  cpx(s, 0x0E);
  if (routine_branch(s, !s->flag_z)) goto send;
  BLOCK(0x8087EA, 2);
  ldx(s, 0x00);
send:
  BLOCK(0x8087EC, 18);
  st8(s, 0x0041, reg_x(s));
  rep(s, 0x30);
  and_(s, 0x00FF);
  CALL(0x8087F4, 0x8087C9, kSendByte, 3);

restore:
  BLOCK(0x8087F8, 12);
  rep(s, 0x30);
  pla(s);
  plp(s);
  BLOCK(0x8087FC, 14);
  ply(s);
  plx(s);
  return routine_return(s, e, 3, 0x8087FE);
}
