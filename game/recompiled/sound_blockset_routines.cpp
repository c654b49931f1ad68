// Bank $A2's last loader steps: the two block sets (pointer word, byte-swapped count, one start
// address per listed block with its list position in an index table, then the blocks' data), their
// shared exits, the four index tables with the parameter word, and the port-0 toggle.
#include "game/recompiled/sound_loader_callees.h"
#include "game/recompiled/sound_loader_ops.h"
#include "runtime/recomp_stack.h"

using namespace loader;

namespace {

// What differs between the two block sets.
struct BlockSet {
  uint32_t base;       // guest address; every block lies at the same offset from it
  uint16_t pointer;    // audio-RAM pointer word
  uint8_t count, list_lo, list_hi, table_lo, table_hi;
  uint32_t index;      // work-RAM index table
  RecompFn exit;       // the empty set's long jump
};

const BlockSet kSetA = {0xA28703, 0x0804, 0x20, 0x28, 0x2A, 0x12, 0x14, 0x7FF080, bank_A2_8804_M0X0};
const BlockSet kSetB = {0xA28806, 0x0806, 0x22, 0x2C, 0x2E, 0x16, 0x18, 0x7FF000, bank_A2_8907_M0X0};

// $58/$5A += amount, LoROM fashion: bit 15 forced on, the carry into the bank word.
void entry_step(CpuState* s, uint16_t amount) {
  lda_dp(s, 0x58);
  clc(s);
  adc(s, amount);
  ora(s, 0x8000);
  sta_dp(s, 0x58);
  lda_dp(s, 0x5A);
  adc(s, 0x0000);
  sta_dp(s, 0x5A);
}

// $58/$5A = table start + 8 * block + field, from A's low byte.
void entry_address(CpuState* s, uint16_t field) {
  asl_a(s);
  asl_a(s);
  asl_a(s);
  clc(s);
  adc(s, field);
  adc_dp(s, 0x54);
  ora(s, 0x8000);
  sta_dp(s, 0x58);
  lda_dp(s, 0x56);
  adc(s, 0x0000);
  sta_dp(s, 0x5A);
}

int block_set_body(CpuState* s, const char* name, const BlockSet& b) {
  int r;
  if (routine_enter(s, name, b.base, false, &r)) return r;
  const RoutineEntry e = routine_prologue(s);
  const uint32_t at = b.base;
  BLOCK(at, 27);
  php(s);
  rep(s, 0x30);
  lda(s, b.pointer);
  sta_dp(s, 0x64);
  lda_dp(s, 0x1C);
  sta_dp(s, 0x68);
  CALL(at + 0x0C, 0xA281C6, kSetPointer, 2);
  BLOCK(at + 0x0F, 6);
  lda_dp(s, b.count);
  if (!routine_branch(s, !s->flag_z)) {
    BLOCK(at + 0x13, 4);
    s->PB = 0xA2;
    return routine_tail(s, e, b.exit);
  }

  // Start of the block-address table: the count, bytes swapped.
  BLOCK(at + 0x17, 31);
  sta_dp(s, 0x4C);
  inc_a(s);
  asl_a(s);
  clc(s);
  adc_dp(s, 0x1C);
  sta_dp(s, 0x30);
  lda_dp(s, b.count);
  xba(s);
  CALL(at + 0x23, 0xA281B3, kSendWord, 2);
  BLOCK(at + 0x26, 36);
  lda_dp(s, b.list_lo);
  sta_dp(s, 0x50);
  lda_dp(s, b.list_hi);
  sta_dp(s, 0x52);
  lda_dp(s, b.table_lo);
  sta_dp(s, 0x54);
  lda_dp(s, b.table_hi);
  sta_dp(s, 0x56);
  stz_dp(s, 0x3C);

  // First pass: each block's start address and index; $30 past its even-rounded length.
first:
  BLOCK(at + 0x38, 10);
  lda_dp(s, 0x30);
  CALL(at + 0x3A, 0xA281B3, kSendWord, 2);
  BLOCK(at + 0x3D, 16);
  lda_ptr(s, 0x50);
  inc_dp(s, 0x50);
  if (routine_branch(s, !s->flag_z)) goto first_entry;
  BLOCK(at + 0x43, 7);
  inc_dp(s, 0x52);
first_entry:
  BLOCK(at + 0x45, 95);
  and_(s, 0x00FF);
  tax(s);
  sep(s, 0x20);
  lda_dp(s, 0x3C);
  sta_long_x(s, b.index);
  inc_dp(s, 0x3C);
  rep(s, 0x20);
  txa(s);
  entry_address(s, 0x0008);
  lda_ptr(s, 0x58);
  xba(s);
  sec(s);
  adc_dp(s, 0x30);
  and_(s, 0xFFFE);
  sta_dp(s, 0x30);
  dec_dp(s, 0x4C);
  if (routine_branch(s, !s->flag_z)) goto first;

  BLOCK(at + 0x7C, 40);
  lda_dp(s, b.list_lo);
  sta_dp(s, 0x50);
  lda_dp(s, b.list_hi);
  sta_dp(s, 0x52);
  lda_dp(s, b.count);
  sta_dp(s, 0x4C);
  lda_dp(s, b.table_lo);
  sta_dp(s, 0x54);
  lda_dp(s, b.table_hi);
  sta_dp(s, 0x56);

  // Second pass: each block's data, from its 32-bit offset in LoROM space.
second:
  BLOCK(at + 0x90, 16);
  lda_ptr(s, 0x50);
  inc_dp(s, 0x50);
  if (routine_branch(s, !s->flag_z)) goto second_entry;
  BLOCK(at + 0x96, 7);
  inc_dp(s, 0x52);
second_entry:
  BLOCK(at + 0x98, 181);
  and_(s, 0x00FF);
  entry_address(s, 0x0002);
  lda_ptr(s, 0x58);
  xba(s);
  sta_dp(s, 0x66);
  entry_step(s, 2);
  lda_ptr(s, 0x58);
  xba(s);
  lorom_pointer(s, 0x54);
  entry_step(s, 4);
  lda_ptr(s, 0x58);
  xba(s);
  sta_dp(s, 0x68);
  CALL(at + 0xFA, 0xA281D5, kSendBlock, 2);
  BLOCK(at + 0xFD, 9);
  dec_dp(s, 0x4C);
  if (routine_branch(s, !s->flag_z)) goto second;
  BLOCK(at + 0x101, 10);
  plp(s);
  return routine_return(s, e, 2, at + 0x102);
}

int block_set_exit(CpuState* s, const char* name, uint32_t self) {
  int r;
  if (routine_enter(s, name, self, false, &r)) return r;
  const RoutineEntry e = routine_prologue(s);
  BLOCK(self, 10);
  plp(s);
  return routine_return(s, e, 2, self + 1);
}

int index_tables(CpuState* s, const char* name) {
  int r;
  if (routine_enter(s, name, 0xA28909, false, &r)) return r;
  const RoutineEntry e = routine_prologue(s);
  // Per table: its pointer word, then its 128 bytes.
  struct Table {
    uint32_t pointer_block, pointer_site, send_block, send_site;
    uint16_t pointer, source;
  };
  static constexpr Table kTables[] = {
      {0xA28909, 0xA28915, 0xA28918, 0xA28927, 0x0808, 0xF000},
      {0xA2892A, 0xA28933, 0xA28936, 0xA28945, 0x080A, 0xF080},
      {0xA28948, 0xA28951, 0xA28954, 0xA28963, 0x080C, 0xF100},
      {0xA28966, 0xA2896F, 0xA28972, 0xA28981, 0x080E, 0xF180},
  };
  for (const Table& t : kTables) {
    if (t.pointer_block == 0xA28909) {
      BLOCK(0xA28909, 27);
      php(s);
      rep(s, 0x30);
    } else {
      BLOCK(t.pointer_block, 21);
    }
    lda(s, t.pointer);
    sta_dp(s, 0x64);
    lda_dp(s, 0x1C);
    sta_dp(s, 0x68);
    CALL(t.pointer_site, 0xA281C6, kSetPointer, 2);
    BLOCK(t.send_block, 27);
    lda(s, t.source);
    sta_dp(s, 0x64);
    lda(s, 0x007F);
    sta_dp(s, 0x66);
    lda(s, 0x0080);
    sta_dp(s, 0x68);
    CALL(t.send_site, 0xA2821E, kSendTable, 2);
  }
  BLOCK(0xA28984, 21);
  lda(s, 0x0810);
  sta_dp(s, 0x64);
  lda_dp(s, 0x74);
  sta_dp(s, 0x68);
  CALL(0xA2898D, 0xA281C6, kSetPointer, 2);
  BLOCK(0xA28990, 10);
  plp(s);
  return routine_return(s, e, 2, 0xA28991);
}

int port_toggle(CpuState* s, const char* name) {
  int r;
  if (routine_enter(s, name, 0xA28992, false, &r)) return r;
  const RoutineEntry e = routine_prologue(s);
  BLOCK(0xA28992, 28);
  php(s);
  sep(s, 0x20);
  lda(s, cpu_read8(s, s->DB, 0x2140));
  eor(s, 0x80);
  ora(s, 0x01);
  sta(s, s->DB, 0x2140);
  plp(s);
  return routine_return(s, e, 2, 0xA289A0);
}

}  // namespace

int bank_A2_8703_M0X0(CpuState* s) { return block_set_body(s, "bank_A2_8703_M0X0", kSetA); }
int bank_A2_8703_M1X1(CpuState* s) { return block_set_body(s, "bank_A2_8703_M1X1", kSetA); }
int bank_A2_8806_M0X0(CpuState* s) { return block_set_body(s, "bank_A2_8806_M0X0", kSetB); }
int bank_A2_8806_M1X1(CpuState* s) { return block_set_body(s, "bank_A2_8806_M1X1", kSetB); }
int bank_A2_8804_M0X0(CpuState* s) { return block_set_exit(s, "bank_A2_8804_M0X0", 0xA28804); }
int bank_A2_8907_M0X0(CpuState* s) { return block_set_exit(s, "bank_A2_8907_M0X0", 0xA28907); }
int bank_A2_8909_M0X0(CpuState* s) { return index_tables(s, "bank_A2_8909_M0X0"); }
int bank_A2_8909_M1X1(CpuState* s) { return index_tables(s, "bank_A2_8909_M1X1"); }
int bank_A2_8992_M0X0(CpuState* s) { return port_toggle(s, "bank_A2_8992_M0X0"); }
int bank_A2_8992_M1X1(CpuState* s) { return port_toggle(s, "bank_A2_8992_M1X1"); }
