// Bank $80's NMI-time updates, run while the NMI handler serves a frame the task scheduler has
// finished: the video update ($80:820D: DMA source words, the channel 7 queue, the request slots,
// the VRAM upload list) and the input-and-registers routine ($80:83C9: byte copies, fixed colour,
// joypads). None of them touches D; work RAM is reached through DB or with long operands.
#include "game/recompiled/guest_ops.h"
#include "game/recompiled/routine_conventions.h"
#include "game/recompiled/translated_routines.h"
#include "runtime/cpu_bus.h"
#include "runtime/recomp_stack.h"

using namespace guest;

namespace {

constexpr RecompFn kDma7Queue[4] = {nullptr, bank_80_82A2_M0X1, nullptr, nullptr};
constexpr RecompFn kDmaSlots[4] = {nullptr, nullptr, nullptr, bank_80_8355_M1X1};
constexpr RecompFn kVramList[4] = {nullptr, nullptr, nullptr, bank_80_825D_M1X1};
constexpr RecompFn kByteCopies[4] = {nullptr, nullptr, nullptr, bank_80_83D0_M1X1};
constexpr RecompFn kJoypads[4] = {nullptr, nullptr, bank_80_84E7_M1X0, nullptr};

// Absolute operands through DB, in the accumulator's width.
uint16_t rda(CpuState* s, uint16_t address) { return read(s, s->DB, address, wide_a(s)); }
void sta_db(CpuState* s, uint16_t address) { sta(s, s->DB, address); }

// Indexed absolute operands through DB (a read that crosses a page costs its extra cycle).
uint16_t read_indexed(CpuState* s, uint16_t base, uint16_t index, bool wide) {
  const uint32_t at = routine_indexed(s, s->DB, base, index, true);
  return read(s, static_cast<uint8_t>(at >> 16), static_cast<uint16_t>(at), wide);
}
uint16_t rda_x(CpuState* s, uint16_t base) { return read_indexed(s, base, s->X, wide_a(s)); }
uint16_t rda_y(CpuState* s, uint16_t base) { return read_indexed(s, base, s->Y, wide_a(s)); }
void write_indexed(CpuState* s, uint16_t base, uint16_t index, uint16_t value) {
  const uint32_t at = routine_indexed(s, s->DB, base, index, false);
  write(s, static_cast<uint8_t>(at >> 16), static_cast<uint16_t>(at), value, wide_a(s));
}

// BIT with a memory operand: n and v from the operand's top bits, z from A AND the operand.
void bit_mem(CpuState* s, uint16_t v) {
  const bool wide = wide_a(s);
  set_n(s, (v & (wide ? 0x8000 : 0x80)) != 0);
  set_v(s, (v & (wide ? 0x4000 : 0x40)) != 0);
  set_z(s, ((s->A & v) & (wide ? 0xFFFF : 0xFF)) == 0);
}

// TRB: z from A AND the operand, then A's bits cleared in memory.
void trb(CpuState* s, uint8_t bank, uint16_t address) {
  const bool wide = wide_a(s);
  const uint16_t v = read(s, bank, address, wide);
  set_z(s, ((s->A & v) & (wide ? 0xFFFF : 0xFF)) == 0);
  write(s, bank, address, static_cast<uint16_t>(v & ~s->A), wide);
}

void asl_mem(CpuState* s, uint8_t bank, uint16_t address) {
  const bool wide = wide_a(s);
  const uint16_t v = read(s, bank, address, wide);
  set_c(s, (v & (wide ? 0x8000 : 0x80)) != 0);
  const uint16_t shifted = static_cast<uint16_t>(v << 1);
  write(s, bank, address, shifted, wide);
  set_nz(s, shifted, wide);
}

}  // namespace

int bank_80_820D_M1X1(CpuState* s) {
  int r;
  if (routine_enter(s, "bank_80_820D_M1X1", 0x80820D, false, &r)) return r;
  const RoutineEntry e = routine_prologue(s);

  // Channel 5's source when $040A is 1 to 4.
  BLOCK(0x80820D, 14);
  sep(s, 0x30);
  lda(s, read(s, 0x00, 0x040A, wide_a(s)));
  lda(s, static_cast<uint16_t>(s->A - 1));
  cmp(s, 0x04);
  if (routine_branch(s, s->flag_c)) goto no_channel5;
  // Runs on through $8222.
  BLOCK(0x808218, 18);
  rep(s, 0x20);
  lda(s, read(s, 0x7E, 0x3584, wide_a(s)));
  sta(s, 0x00, 0x4352);
  goto channel5_done;
no_channel5:
  BLOCK(0x808222, 3);
channel5_done:
  rep(s, 0x20);

  // Channels 3 and 4 when the low byte of $050C is set.
  BLOCK(0x808224, 11);
  lda(s, read(s, 0x00, 0x050C, wide_a(s)));
  and_(s, 0x00FF);
  if (routine_branch(s, s->flag_z)) goto queues;
  BLOCK(0x80822D, 24);
  lda(s, read(s, 0x7E, 0x3580, wide_a(s)));
  sta(s, 0x00, 0x4332);
  lda(s, read(s, 0x7E, 0x3582, wide_a(s)));
  sta(s, 0x00, 0x4342);

queues:
  BLOCK(0x80823D, 6);
  CALL(0x80823D, 0x8082A2, kDma7Queue, 2);
  BLOCK(0x808240, 6);
  CALL(0x808240, 0x808355, kDmaSlots, 2);
  BLOCK(0x808243, 6);
  CALL(0x808243, 0x80825D, kVramList, 2);
  // The list leaves either width.
  BLOCK(0x808246, 3);
  sep(s, 0x30);

  BLOCK(0x808248, 8);
  lda(s, rda(s, 0x04AB));
  cmp(s, 0x03);
  if (routine_branch(s, !s->flag_z)) goto second;
  BLOCK(0x80824F, 4);
  stz(s, s->DB, 0x04AB);
second:
  BLOCK(0x808252, 8);
  lda(s, rda(s, 0x053C));
  cmp(s, 0x03);
  if (routine_branch(s, !s->flag_z)) goto done;
  BLOCK(0x808259, 4);
  stz(s, s->DB, 0x053C);
done:
  BLOCK(0x80825C, 6);
  return routine_return(s, e, 2, 0x80825C);
}

int bank_80_825D_M1X1(CpuState* s) {
  int r;
  if (routine_enter(s, "bank_80_825D_M1X1", 0x80825D, false, &r)) return r;
  const RoutineEntry e = routine_prologue(s);

  BLOCK(0x80825D, 9);
  sep(s, 0x30);
  bit_mem(s, rda(s, 0x0260));
  if (routine_branch(s, !s->flag_n)) goto pending;
early_return:
  BLOCK(0x808264, 6);
  return routine_return(s, e, 2, 0x808264);

pending:
  BLOCK(0x808265, 10);
  rep(s, 0x10);
  ldx(s, read(s, s->DB, 0x026E, wide_xy(s)));
  if (routine_branch(s, s->flag_z)) goto early_return;
  // Runs on through $826F.
  BLOCK(0x80826C, 6);
  ldx(s, 0x0000);
  goto entry_body;

  // One entry: header word, VRAM word address, N data words. The flags of the 16-bit header
  // load give both the end test and bit 15.
entry:
  BLOCK(0x80826F, 3);
entry_body:
  sep(s, 0x20);
  BLOCK(0x808271, 9);
  lda(s, 0x80);
  ldy(s, read_indexed(s, 0x00C0, s->X, wide_xy(s)));
  if (routine_branch(s, s->flag_z)) goto list_done;
  BLOCK(0x808278, 2);
  if (routine_branch(s, !s->flag_n)) goto address;
  BLOCK(0x80827A, 2);
  lda(s, static_cast<uint16_t>(s->A + 1));
address:
  BLOCK(0x80827B, 24);
  sta_db(s, 0x2115);
  rep(s, 0x20);
  lda(s, rda_x(s, 0x00C2));
  sta_db(s, 0x2116);
  tya(s);
  and_(s, 0x00FF);
  tay(s);
word:
  BLOCK(0x80828B, 18);
  lda(s, rda_x(s, 0x00C4));
  sta_db(s, 0x2118);
  inx(s);
  inx(s);
  dey(s);
  if (routine_branch(s, !s->flag_z)) goto word;
  BLOCK(0x808296, 11);
  for (int i = 0; i < 4; ++i) inx(s);
  goto entry;

list_done:
  BLOCK(0x80829C, 14);
  rep(s, 0x30);
  stz(s, s->DB, 0x026E);
  return routine_return(s, e, 2, 0x8082A1);
}

int bank_80_82A2_M0X1(CpuState* s) {
  int r;
  if (routine_enter(s, "bank_80_82A2_M0X1", 0x8082A2, false, &r)) return r;
  const RoutineEntry e = routine_prologue(s);

  // The table is read through DB = $80; the caller's DB comes back at the end. Three loads of
  // $04A7 only fill the block.
  BLOCK(0x8082A2, 29);
  phb(s);
  phk(s);
  plb(s);
  sep(s, 0x30);
  ldx(s, 0x00);
  ldy(s, 0x00);
  for (int i = 0; i < 3; ++i) lda(s, rda(s, 0x04A7));

row:
  BLOCK(0x8082B4, 6);
  lda(s, rda_x(s, 0x8330));
  if (routine_branch(s, s->flag_z)) goto done;
  BLOCK(0x8082B9, 6);
  and_(s, rda(s, 0x04A7));
  if (routine_branch(s, s->flag_z)) goto next;

  BLOCK(0x8082BE, 68);
  trb(s, s->DB, 0x04A7);
  lda(s, rda_x(s, 0x8331));
  sta_db(s, 0x4370);
  lda(s, rda_x(s, 0x8332));
  sta_db(s, 0x4371);
  lda(s, rda_y(s, 0x1A50));
  sta_db(s, 0x4372);
  lda(s, rda_y(s, 0x1A51));
  sta_db(s, 0x4373);
  lda(s, rda_y(s, 0x1A52));
  sta_db(s, 0x4374);
  lda(s, rda_x(s, 0x8333));
  sta_db(s, 0x4375);
  lda(s, rda_x(s, 0x8334));
  sta_db(s, 0x4376);
  lda(s, rda_x(s, 0x8336));
  if (routine_branch(s, s->flag_z)) goto second_first;

  // The pair in order: $2100 + r, then $2101 + r; X = r, the row offset on the stack.
  BLOCK(0x8082F0, 44);
  phx(s);
  lda(s, rda_x(s, 0x8338));
  pha(s);
  lda(s, rda_x(s, 0x8337));
  pha(s);
  lda(s, rda_x(s, 0x8335));
  tax(s);
  pla(s);
  write_indexed(s, 0x2100, s->X, s->A);
  pla(s);
  write_indexed(s, 0x2101, s->X, s->A);
  goto start;

  // $2101 + r cleared first when its value is 0 (a nonzero value is not written).
second_first:
  BLOCK(0x808307, 29);
  phx(s);
  lda(s, rda_x(s, 0x8337));
  pha(s);
  lda(s, rda_x(s, 0x8338));
  pha(s);
  lda(s, rda_x(s, 0x8335));
  tax(s);
  pla(s);
  if (routine_branch(s, !s->flag_z)) goto first;
  BLOCK(0x808317, 5);
  write_indexed(s, 0x2101, s->X, 0);
first:
  BLOCK(0x80831A, 9);
  pla(s);
  write_indexed(s, 0x2100, s->X, s->A);

start:
  BLOCK(0x80831E, 10);
  plx(s);
  lda(s, 0x80);
  sta_db(s, 0x420B);

next:
  BLOCK(0x808324, 17);
  txa(s);
  set_c(s, false);
  adc(s, 0x09);
  tax(s);
  iny(s);
  iny(s);
  iny(s);
  goto row;

done:
  BLOCK(0x80832E, 10);
  plb(s);
  return routine_return(s, e, 2, 0x80832F);
}

int bank_80_8355_M1X1(CpuState* s) {
  int r;
  if (routine_enter(s, "bank_80_8355_M1X1", 0x808355, false, &r)) return r;
  const RoutineEntry e = routine_prologue(s);

  // The guest's NOP and XBA only fill the block.
  BLOCK(0x808355, 13);
  xba(s);
  lda(s, 0x01);
  sta_db(s, 0x026B);
  ldx(s, 0x00);

slot:
  BLOCK(0x80835E, 6);
  bit_mem(s, rda_x(s, 0x0080));
  if (routine_branch(s, s->flag_v)) goto pending;
  BLOCK(0x808363, 3);
  goto next;

pending:
  BLOCK(0x808366, 8);
  lda(s, rda_x(s, 0x0080));
  lsr_a(s);
  if (routine_branch(s, !s->flag_c)) goto general;
  BLOCK(0x80836C, 3);
  goto hdma;

general:
  BLOCK(0x80836F, 6);
  lda(s, rda_x(s, 0x0081));
  if (routine_branch(s, !s->flag_z)) goto not_vram;
  BLOCK(0x808374, 27);
  lda(s, rda_x(s, 0x0084));
  sta_db(s, 0x2115);
  lda(s, rda_x(s, 0x0082));
  sta_db(s, 0x2116);
  lda(s, rda_x(s, 0x0083));
  sta_db(s, 0x2117);
  goto start;
not_vram:
  BLOCK(0x808388, 4);
  lsr_a(s);
  if (routine_branch(s, !s->flag_c)) goto oam;
  BLOCK(0x80838B, 11);
  lda(s, rda_x(s, 0x0082));
  sta_db(s, 0x2121);
  goto start;
oam:
  BLOCK(0x808393, 16);
  lda(s, rda_x(s, 0x0082));
  sta_db(s, 0x2102);
  lda(s, rda_x(s, 0x0083));
  sta_db(s, 0x2103);
start:
  BLOCK(0x80839F, 11);
  lda(s, rda(s, 0x026B));
  sta_db(s, 0x420B);
  goto served;

hdma:
  BLOCK(0x8083A7, 12);
  lda(s, rda(s, 0x026B));
  ora(s, rda(s, 0x026A));
  sta_db(s, 0x026A);
served:
  BLOCK(0x8083B0, 7);
  lda(s, 0x00);
  write_indexed(s, 0x0080, s->X, s->A);

next:
  BLOCK(0x8083B5, 16);
  txa(s);
  set_c(s, false);
  adc(s, 0x08);
  tax(s);
  asl_mem(s, s->DB, 0x026B);
  if (routine_branch(s, s->flag_c)) goto done;
  BLOCK(0x8083BF, 3);
  goto slot;

done:
  BLOCK(0x8083C2, 14);
  lda(s, rda(s, 0x026A));
  sta_db(s, 0x420C);
  return routine_return(s, e, 2, 0x8083C8);
}

int bank_80_83C9_M1X1(CpuState* s) {
  int r;
  if (routine_enter(s, "bank_80_83C9_M1X1", 0x8083C9, false, &r)) return r;
  const RoutineEntry e = routine_prologue(s);
  BLOCK(0x8083C9, 6);
  CALL(0x8083C9, 0x8083D0, kByteCopies, 2);
  BLOCK(0x8083CC, 6);
  CALL(0x8083CC, 0x8084E7, kJoypads, 2);
  BLOCK(0x8083CF, 6);
  return routine_return(s, e, 2, 0x8083CF);
}

int bank_80_83D0_M1X1(CpuState* s) {
  int r;
  if (routine_enter(s, "bank_80_83D0_M1X1", 0x8083D0, false, &r)) return r;
  const RoutineEntry e = routine_prologue(s);

  // DB = $00 from here on, also for the caller.
  BLOCK(0x8083D0, 18);
  sep(s, 0x20);
  rep(s, 0x10);
  lda(s, 0x00);
  pha(s);
  plb(s);
  ldx(s, 0x0000);

row:
  BLOCK(0x8083DB, 10);
  ldy(s, read_indexed(s, 0x840D, s->X, wide_xy(s)));
  compare(s, s->Y, 0xFFFF, wide_xy(s));
  if (routine_branch(s, s->flag_z)) goto colour;
  BLOCK(0x8083E3, 25);
  lda(s, rda_y(s, 0x0000));
  ldy(s, read_indexed(s, 0x840F, s->X, wide_xy(s)));
  write_indexed(s, 0x0000, s->Y, s->A);
  for (int i = 0; i < 4; ++i) inx(s);
  goto row;

colour:
  BLOCK(0x8083F2, 39);
  sep(s, 0x20);
  lda(s, rda(s, 0x02E4));
  ora(s, 0x20);
  sta_db(s, 0x2132);
  lda(s, rda(s, 0x02E5));
  ora(s, 0x40);
  sta_db(s, 0x2132);
  lda(s, rda(s, 0x02E6));
  ora(s, 0x80);
  sta_db(s, 0x2132);
  return routine_return(s, e, 2, 0x80840C);
}

int bank_80_84E7_M1X0(CpuState* s) {
  int r;
  if (routine_enter(s, "bank_80_84E7_M1X0", 0x8084E7, false, &r)) return r;
  const RoutineEntry e = routine_prologue(s);

  BLOCK(0x8084E7, 3);
  sep(s, 0x20);
  // Automatic joypad reading busy: every test is a block start, so the deadline can stop it.
wait:
  BLOCK(0x8084E9, 8);
  lda(s, rda(s, 0x4212));
  and_(s, 0x01);
  if (routine_branch(s, !s->flag_z)) goto wait;

  BLOCK(0x8084F0, 10);
  sep(s, 0x10);
  rep(s, 0x20);
  ldx(s, 0x00);
  ldy(s, 0x02);
pad:
  BLOCK(0x8084F8, 24);
  lda(s, rda_x(s, 0x4218));
  ora(s, rda_x(s, 0x02D2));
  write_indexed(s, 0x02D2, s->X, s->A);
  inx(s);
  inx(s);
  dey(s);
  if (routine_branch(s, !s->flag_z)) goto pad;
  BLOCK(0x808506, 6);
  return routine_return(s, e, 2, 0x808506);
}
