// The reference cartridge's guest code against the known cycle charge of every block of the
// translated routines: each block is stepped in the interpreter alone, on a flat bus (ROM, zeroed
// work RAM, registers reading 0), and its cycles are counted the way the translated code charges
// them: a conditional branch as not taken, no page crossing, and without the interpreter's extra
// cycle for an indexed store with 16-bit index registers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kit/asm_program.h"
#include "runtime/interp816/interp816.h"

namespace {

// 0x140000 bytes are 40 banks of 32 KiB, so banks $00-$27 and their $80 mirrors have data; bank
// $A2, the highest one in the block table, folds to $22 and fits.
constexpr size_t kImageSize = 0x140000;

// The memory behind both bus callbacks. The 128 KiB of work RAM fill banks $7E and $7F exactly.
struct FlatBus {
  std::vector<uint8_t> rom;
  std::vector<uint8_t> wram = std::vector<uint8_t>(0x20000, 0);
};

// Decodes one 24-bit address. The work RAM banks must be tested first: an address such as $7E:9000
// also satisfies the ROM test further down and would otherwise read from the image.
uint8_t flat_read(void* user, uint32_t addr) {
  auto* bus = static_cast<FlatBus*>(user);
  const uint8_t bank = static_cast<uint8_t>(addr >> 16);
  const uint16_t a = static_cast<uint16_t>(addr);
  // Masking with 0x1FFFF joins the two banks into one array: $7E0000 becomes index 0 and $7F0000
  // becomes index 0x10000.
  if (bank == 0x7E || bank == 0x7F) return bus->wram[addr & 0x1FFFF];
  // Banks with bit 6 clear ($00-$3F and $80-$BF) see the first 8 KiB of work RAM at $0000-$1FFF,
  // so direct page and stack accesses land in the same bytes as $7E:0000-$7E:1FFF.
  if ((bank & 0x40) == 0 && a < 0x2000) return bus->wram[a];
  if (a >= 0x8000) {
    // Each bank supplies its upper 32 KiB and bit 7 of the bank is dropped. For $A2:8703 this
    // gives 0x22 << 15 = 0x110000, plus 0x0703, so offset 0x110703.
    const size_t off = (static_cast<size_t>(bank & 0x7F) << 15) | (a & 0x7FFF);
    return off < bus->rom.size() ? bus->rom[off] : 0;
  }
  // What remains is register space and unmapped addresses. A constant 0 makes each run repeatable,
  // and a loop that polls a register still ends its block at the first conditional branch.
  return 0;
}

// Uses the same work RAM decoding as flat_read; writes anywhere else are dropped. The ROM image
// therefore stays the same from block to block, and register writes have no effect on later reads.
void flat_write(void* user, uint32_t addr, uint8_t value) {
  auto* bus = static_cast<FlatBus*>(user);
  const uint8_t bank = static_cast<uint8_t>(addr >> 16);
  const uint16_t a = static_cast<uint16_t>(addr);
  if (bank == 0x7E || bank == 0x7F) bus->wram[addr & 0x1FFFF] = value;
  else if ((bank & 0x40) == 0 && a < 0x2000) bus->wram[a] = value;
}

// One row of the charge table: a 24-bit start address, the expected cycles, and the processor
// flags to enter with. For m and x, 1 means 8-bit and 0 means 16-bit registers, which changes both
// instruction lengths and cycle counts.
struct Block {
  uint32_t start;
  int charge;
  uint8_t m, x;
  // Without this, step_block stops at the first listed start it reaches. The row for $80:859F
  // names $80:85A5, so its 19 cycles also cover the instructions from $80:85A5 up to the later end
  // of the block.
  uint32_t runs_on = 0;  // a block start this block runs on through, 0 for none
  // Emulation mode on entry. Only the reset block at $00:8000 sets it, since the 65816 leaves
  // reset in that mode.
  uint8_t e = 0;
};

// Every block of the translated routines with its widths on entry.
const std::vector<Block>& blocks() {
  // Each start is also a stopping point for the other blocks, so adding or removing a row can
  // change where a neighbour ends and thus its measured cycles. The order of the rows does not
  // matter, because the starts are gathered into a set before any block runs.
  static const std::vector<Block> table = {
      // Vector routines.
      {0x008000, 19, 1, 1, 0, 1},
      {0x0081A0, 43, 1, 1},
      {0x0081BC, 4, 1, 1},
      // Start-up.
      {0x80800E, 354, 0, 0},
      {0x808117, 8, 1, 0},
      {0x80811D, 4, 1, 0},
      {0x808120, 11, 1, 0},
      {0x808128, 9, 0, 0},
      {0x80812E, 11, 0, 0},
      {0x808137, 11, 1, 0},
      {0x808140, 14, 1, 0},
      {0x808149, 11, 0, 0},
      {0x808150, 52, 0, 0},
      {0x808170, 63, 0, 0},
      // Scheduler.
      {0x80859F, 19, 1, 0, 0x8085A5},
      {0x8085A5, 11, 1, 1},
      {0x8085AD, 6, 1, 1},
      {0x8085B2, 2, 1, 1},
      {0x8085B4, 6, 1, 1},
      {0x8085B8, 4, 1, 1},
      {0x8085BC, 4, 1, 1},
      {0x8085C0, 8, 1, 1},
      {0x8085C4, 12, 1, 1},
      {0x8085CD, 4, 1, 1},
      {0x8085D1, 7, 1, 1},
      {0x8085D6, 12, 1, 1},
      {0x8085DF, 4, 1, 1},
      {0x8085E3, 8, 1, 1},
      {0x8085E7, 8, 1, 1},
      {0x8085EB, 3, 1, 1},
      {0x8085ED, 38, 1, 1},
      {0x8085FC, 42, 1, 1},
      // Slot fill.
      {0x80FF00, 3, 1, 0},
      {0x808609, 43, 1, 0},
      // Sound byte and the sound-effect pump.
      {0x8087C9, 13, 0, 0},
      {0x8087D1, 6, 0, 0},
      {0x8087D2, 29, 1, 1},
      {0x8087E2, 10, 1, 1},
      {0x8087EA, 2, 1, 1},
      {0x8087EC, 18, 1, 1},
      {0x8087F8, 12, 0, 0},
      {0x8087FC, 14, 1, 1},
      // NMI handler.
      {0x8081C0, 48, 0, 0},
      {0x8081D8, 6, 1, 1},
      {0x8081DB, 6, 1, 1},
      {0x8081DE, 3, 0, 1},
      {0x8081E0, 11, 1, 1, 0x8081E6},
      {0x8081E6, 3, 0, 1},
      {0x8081E8, 6, 1, 1},
      {0x8081ED, 28, 1, 1, 0x8081FE},
      {0x8081FE, 3, 0, 1},
      {0x808200, 40, 1, 1},
      // Video update.
      {0x80820D, 14, 1, 1},
      {0x808218, 18, 1, 1, 0x808222},
      {0x808222, 3, 1, 1},
      {0x808224, 11, 0, 1},
      {0x80822D, 24, 0, 1},
      {0x80823D, 6, 0, 1},
      {0x808240, 6, 1, 1},
      {0x808243, 6, 1, 1},
      {0x808246, 3, 0, 0},
      {0x808248, 8, 1, 1},
      {0x80824F, 4, 1, 1},
      {0x808252, 8, 1, 1},
      {0x808259, 4, 1, 1},
      {0x80825C, 6, 1, 1},
      // VRAM upload list.
      {0x80825D, 9, 1, 1},
      {0x808264, 6, 1, 1},
      {0x808265, 10, 1, 1},
      {0x80826C, 6, 1, 0, 0x80826F},
      {0x80826F, 3, 0, 0},
      {0x808271, 9, 1, 0},
      {0x808278, 2, 1, 0},
      {0x80827A, 2, 1, 0},
      {0x80827B, 24, 1, 0},
      {0x80828B, 18, 0, 0},
      {0x808296, 11, 0, 0},
      {0x80829C, 14, 1, 0},
      // DMA channel 7 queue.
      {0x8082A2, 29, 0, 1},
      {0x8082B4, 6, 1, 1},
      {0x8082B9, 6, 1, 1},
      {0x8082BE, 68, 1, 1},
      {0x8082F0, 44, 1, 1},
      {0x808307, 29, 1, 1},
      {0x808317, 5, 1, 1},
      {0x80831A, 9, 1, 1},
      {0x80831E, 10, 1, 1},
      {0x808324, 17, 1, 1},
      {0x80832E, 10, 1, 1},
      // DMA request slots.
      {0x808355, 13, 1, 1},
      {0x80835E, 6, 1, 1},
      {0x808363, 3, 1, 1},
      {0x808366, 8, 1, 1},
      {0x80836C, 3, 1, 1},
      {0x80836F, 6, 1, 1},
      {0x808374, 27, 1, 1},
      {0x808388, 4, 1, 1},
      {0x80838B, 11, 1, 1},
      {0x808393, 16, 1, 1},
      {0x80839F, 11, 1, 1},
      {0x8083A7, 12, 1, 1},
      {0x8083B0, 7, 1, 1},
      {0x8083B5, 16, 1, 1},
      {0x8083BF, 3, 1, 1},
      {0x8083C2, 14, 1, 1},
      // Input and registers, byte copies and fixed colour, joypads.
      {0x8083C9, 6, 1, 1},
      {0x8083CC, 6, 1, 0},
      {0x8083CF, 6, 0, 1},
      {0x8083D0, 18, 1, 1},
      {0x8083DB, 10, 1, 0},
      {0x8083E3, 25, 1, 0},
      {0x8083F2, 39, 1, 0},
      {0x8084E7, 3, 1, 0},
      {0x8084E9, 8, 1, 0},
      {0x8084F0, 10, 1, 0},
      {0x8084F8, 24, 0, 1},
      {0x808506, 6, 0, 1},
      // Bank $A2 loader: start-up sequence and directory decoder.
      {0xA2828E, 19, 0, 0},
      {0xA28299, 6, 0, 0},
      {0xA2829C, 6, 0, 0},
      {0xA2829F, 6, 0, 0},
      {0xA282A2, 6, 0, 0},
      {0xA282A5, 6, 0, 0},
      {0xA282A8, 6, 0, 0},
      {0xA282AB, 6, 0, 0},
      {0xA282AE, 6, 0, 0},
      {0xA282B1, 6, 0, 0},
      {0xA282B4, 4, 0, 0},
      {0xA282B5, 6, 0, 0},
      {0xA282B6, 11, 0, 0},
      {0xA282BD, 80, 0, 0},
      {0xA282ED, 50, 0, 0},
      // Set selection, split, table resets.
      {0xA28305, 25, 0, 0},
      {0xA28314, 4, 0, 0},
      {0xA28316, 10, 0, 0},
      {0xA2831C, 10, 0, 0},
      {0xA28321, 3, 0, 0},
      {0xA28323, 62, 0, 0},
      {0xA28344, 10, 0, 0},
      {0xA28346, 221, 0, 0},
      {0xA283BF, 10, 0, 0},
      {0xA283C6, 29, 1, 1},
      {0xA283DD, 10, 1, 1},
      {0xA283DF, 8, 0, 0},
      {0xA283E4, 8, 1, 1},
      {0xA283E9, 8, 1, 1},
      {0xA283F0, 9, 1, 0},
      {0xA283F7, 20, 1, 0},
      // Upload.
      {0xA28400, 28, 0, 0},
      {0xA2840E, 6, 0, 0},
      {0xA28411, 4, 0, 0},
      {0xA28412, 6, 0, 0},
      {0xA28413, 17, 0, 0},
      {0xA2841D, 7, 0, 0},
      {0xA28422, 8, 0, 0},
      {0xA28428, 12, 1, 0},
      {0xA28431, 12, 1, 0},
      {0xA2843A, 10, 1, 0},
      {0xA2843F, 8, 1, 0},
      {0xA28444, 13, 1, 0},
      {0xA2844A, 3, 1, 0},
      {0xA2844B, 6, 1, 0},
      {0xA28450, 2, 1, 0},
      {0xA28451, 15, 1, 0},
      {0xA2845B, 6, 1, 0},
      {0xA28460, 4, 1, 0},
      {0xA28464, 19, 1, 0},
      {0xA2846D, 15, 0, 0},
      {0xA28474, 29, 0, 0},
      {0xA28488, 6, 1, 0},
      {0xA2848D, 2, 1, 0},
      {0xA2848F, 10, 1, 0},
      {0xA28491, 6, 0, 0},
      {0xA28494, 4, 0, 0},
      {0xA28498, 6, 0, 0},
      {0xA2849B, 4, 0, 0},
      {0xA2849F, 39, 0, 0},
      // Instrument pass.
      {0xA28512, 27, 0, 0},
      {0xA28521, 59, 0, 0},
      {0xA28540, 10, 0, 0},
      {0xA28545, 39, 0, 0},
      {0xA2855B, 7, 0, 0},
      {0xA2855D, 42, 0, 0},
      {0xA28571, 79, 0, 0, 0xA28587},
      {0xA28587, 35, 0, 0},
      {0xA2859B, 7, 0, 0},
      {0xA2859D, 74, 0, 0, 0xA285AD},
      {0xA285AD, 34, 0, 0},
      {0xA285C4, 13, 1, 0},
      {0xA285CC, 41, 1, 0},
      {0xA285E4, 22, 0, 0},
      {0xA285F0, 4, 0, 0},
      {0xA285F4, 9, 0, 0},
      {0xA285F8, 4, 0, 0},
      {0xA285FC, 5, 0, 0},
      {0xA28600, 11, 1, 1},
      {0xA28609, 9, 1, 1},
      {0xA2860F, 6, 1, 1},
      {0xA28614, 10, 1, 1},
      // Sample pass.
      {0xA28616, 44, 0, 0},
      {0xA28634, 9, 1, 0},
      {0xA2863C, 5, 1, 0},
      {0xA2863E, 4, 1, 0},
      {0xA28641, 45, 1, 0},
      {0xA2865B, 26, 0, 0},
      {0xA2866B, 16, 0, 0},
      {0xA28678, 43, 0, 0},
      {0xA2868D, 10, 0, 0},
      {0xA28692, 29, 0, 0},
      {0xA286A0, 9, 0, 0},
      {0xA286A4, 4, 0, 0},
      {0xA286A8, 26, 0, 0},
      {0xA286B8, 16, 0, 0},
      {0xA286C5, 110, 0, 0},
      {0xA286F8, 5, 0, 0},
      {0xA286F9, 9, 0, 0},
      {0xA286FD, 4, 0, 0},
      {0xA28701, 10, 0, 0},
      // Index tables and the port toggle.
      {0xA28909, 27, 0, 0},
      {0xA28918, 27, 0, 0},
      {0xA2892A, 21, 0, 0},
      {0xA28936, 27, 0, 0},
      {0xA28948, 21, 0, 0},
      {0xA28954, 27, 0, 0},
      {0xA28966, 21, 0, 0},
      {0xA28972, 27, 0, 0},
      {0xA28984, 21, 0, 0},
      {0xA28990, 10, 0, 0},
      {0xA28992, 28, 0, 0},
      // Bank $A2: the sound command entry, the port transfers and the command ports.
      {0xA28000, 3, 0, 0}, {0xA28012, 61, 0, 0}, {0xA2802A, 34, 0, 0}, {0xA28067, 17, 0, 0},
      {0xA2806E, 6, 0, 0}, {0xA28071, 8, 0, 0}, {0xA28076, 17, 0, 0}, {0xA2807D, 6, 0, 0},
      {0xA28080, 8, 0, 0}, {0xA28085, 23, 0, 0}, {0xA2808E, 15, 0, 0}, {0xA28094, 8, 0, 0},
      {0xA28099, 19, 0, 0}, {0xA280A1, 8, 0, 0}, {0xA280A6, 19, 0, 0}, {0xA280AE, 8, 0, 0},
      {0xA280B3, 25, 0, 0}, {0xA280BC, 28, 0, 0}, {0xA280C7, 8, 0, 0}, {0xA280CC, 17, 0, 0},
      {0xA280D3, 6, 0, 0}, {0xA280D6, 6, 0, 0}, {0xA280D9, 8, 0, 0}, {0xA280DE, 23, 0, 0},
      {0xA280E7, 2, 0, 0}, {0xA280E9, 6, 0, 0}, {0xA280EC, 6, 0, 0}, {0xA280EF, 11, 0, 0},
      {0xA280F3, 8, 0, 0}, {0xA280F8, 19, 0, 0}, {0xA28100, 8, 0, 0}, {0xA28105, 20, 0, 0},
      {0xA2810F, 8, 0, 0}, {0xA28114, 20, 0, 0}, {0xA2811E, 8, 0, 0}, {0xA28123, 20, 0, 0},
      {0xA2812D, 8, 0, 0}, {0xA28132, 20, 0, 0}, {0xA2813C, 8, 0, 0}, {0xA28141, 28, 0, 0},
      {0xA28150, 20, 0, 0}, {0xA2815A, 8, 0, 0}, {0xA2815F, 21, 0, 0}, {0xA2816C, 6, 0, 0},
      {0xA2816F, 6, 0, 0}, {0xA28172, 6, 0, 0}, {0xA28175, 2, 0, 0}, {0xA28177, 4, 0, 0},
      {0xA28179, 6, 0, 0}, {0xA2817C, 6, 0, 0}, {0xA2817F, 6, 0, 0}, {0xA28182, 2, 0, 0},
      {0xA28184, 17, 0, 0}, {0xA2818C, 11, 0, 0}, {0xA28192, 12, 0, 0}, {0xA28195, 12, 0, 0},
      {0xA28198, 13, 0, 0}, {0xA281A1, 3, 1, 1}, {0xA281A3, 11, 1, 1}, {0xA281A9, 6, 1, 1},
      {0xA281AD, 12, 1, 1}, {0xA281B0, 12, 1, 1}, {0xA281B3, 20, 0, 0}, {0xA281BC, 11, 0, 0},
      {0xA281C0, 24, 0, 0}, {0xA281C6, 16, 0, 0}, {0xA281CE, 10, 0, 0}, {0xA281D3, 10, 0, 0},
      {0xA281D5, 16, 0, 0}, {0xA281DD, 21, 0, 0}, {0xA281E9, 27, 0, 0}, {0xA281FA, 6, 1, 0},
      {0xA281FF, 9, 1, 0}, {0xA28205, 4, 0, 0}, {0xA28208, 29, 0, 0}, {0xA28215, 14, 0, 0},
      {0xA2821E, 16, 0, 0}, {0xA28226, 21, 0, 0}, {0xA28232, 27, 0, 0}, {0xA28243, 6, 1, 0},
      {0xA28248, 11, 1, 0}, {0xA2824F, 29, 0, 0}, {0xA2825C, 26, 0, 0}, {0xA2826E, 6, 1, 0},
      {0xA28273, 10, 1, 0}, {0xA28275, 26, 0, 0}, {0xA28287, 6, 1, 0}, {0xA2828C, 10, 1, 0},
      {0xA284AD, 15, 0, 0}, {0xA284B6, 6, 0, 0}, {0xA284B9, 10, 0, 0}, {0xA284BB, 9, 0, 0},
      {0xA284C1, 7, 0, 0}, {0xA284C6, 14, 0, 0}, {0xA284CA, 17, 0, 0}, {0xA284D6, 7, 0, 0},
      {0xA284DB, 20, 0, 0}, {0xA284E3, 12, 0, 0}, {0xA284EA, 6, 1, 0}, {0xA284EF, 28, 1, 0},
      {0xA284FF, 34, 0, 0},
  };
  return table;
}

// The two block-set routines share one layout: offsets from $A2:8703 and $A2:8806.
std::vector<Block> block_set_blocks() {
  // Pairs of offset within the routine and expected charge. An entry is used once for each base:
  // offset 0x0F with charge 6 yields blocks at $A2:8712 and $A2:8815.
  static const std::pair<uint16_t, int> kLayout[] = {
      {0x00, 27}, {0x0F, 6},  {0x13, 4},  {0x17, 31}, {0x26, 36}, {0x38, 10}, {0x3D, 16}, {0x43, 7},
      {0x45, 95}, {0x7C, 40}, {0x90, 16}, {0x96, 7},  {0x98, 181}, {0xFD, 9}, {0x101, 10}};
  std::vector<Block> out;
  // The bases lie 0x103 bytes apart, so the last offset, 0x101, of the first routine ($A2:8804)
  // stays below the start of the second. All these blocks enter with 16-bit registers and take the
  // defaults for runs_on and e.
  for (uint32_t base : {0xA28703u, 0xA28806u})
    for (const auto& [offset, charge] : kLayout) out.push_back({base + offset, charge, 0, 0});
  return out;
}

bool is_conditional_branch(uint8_t op) {
  // These eight opcodes share the low five bits 0x10: BNE is 0xD0, and 0xD0 & 0x1F is 0x10. BRA is
  // 0x80 and gives 0, so it keeps the cost the interpreter reports and does not end a block by
  // itself.
  return (op & 0x1F) == 0x10;  // BPL BMI BVC BVS BCC BCS BNE BEQ
}

// Tells whether control leaves the block after this opcode whatever address follows. Unconditional
// jumps within the bank (JMP absolute 0x4C, BRA 0x80) are left out on purpose of the list:
// stepping follows them to their target and stops there only if the target is a listed start.
bool ends_block(uint8_t op) {
  switch (op) {
    case 0x20: case 0x22: case 0xFC:  // calls
    case 0x60: case 0x6B: case 0x40:  // returns
    case 0x5C: case 0xDC: case 0x6C: case 0x7C:  // long and computed jumps
      return true;
    default:
      return is_conditional_branch(op);
  }
}

// Indexed stores the interpreter charges one more cycle for with 16-bit index registers.
bool is_indexed_store(uint8_t op) { return op == 0x9D || op == 0x99 || op == 0x9E || op == 0x91; }

// Loads the image and creates an interpreter for each test. step_block resets the processor state
// and work RAM itself, so one interpreter can serve every block of a test.
class ReferenceCart : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_.rom = kit::load_asm("reference");
    ASSERT_EQ(bus_.rom.size(), kImageSize);
    // The interpreter hands &bus_ back to the two callbacks as their user pointer, so the bus must
    // stay in place until TearDown has freed the interpreter.
    cpu_ = interp816_init(&bus_, flat_read, flat_write);
    ASSERT_NE(cpu_, nullptr);
  }
  void TearDown() override { interp816_free(cpu_); }

  // Cycles of one block as the translated code charges it.
  int step_block(const Block& b, const std::set<uint32_t>& starts, std::string* trace) {
    // Pointers and flags that a block reads from work RAM are thus 0 whatever earlier blocks
    // stored there, which keeps each measurement independent of the table's order.
    std::fill(bus_.wram.begin(), bus_.wram.end(), 0);
    cpu_->A = cpu_->X = cpu_->Y = 0;
    // A direct page register with a nonzero low byte costs the 65816 an extra cycle on direct page
    // accesses; 0 avoids that.
    cpu_->DP = 0;
    // The stack sits in the mirrored low 8 KiB, so pushes and pulls reach work RAM.
    cpu_->SP = 0x1F00;
    // Absolute data accesses go through bank $80, where low work RAM, the registers and ROM are
    // all visible, even while code runs in bank $A2.
    cpu_->DB = 0x80;
    cpu_->K = static_cast<uint8_t>(b.start >> 16);
    cpu_->PC = static_cast<uint16_t>(b.start);
    cpu_->e = b.e;
    cpu_->m = b.m;
    cpu_->x = b.x;
    cpu_->i = 1;
    cpu_->d = 0;
    // The starting flags may steer a conditional branch either way without changing the result,
    // because the branch is charged a fixed cost and ends the block.
    cpu_->c = cpu_->z = cpu_->n = cpu_->v = 0;
    int total = 0;
    // Bounds a run that meets no end. The largest listed charge is 354 cycles, and at two cycles
    // or more per instruction that is at most 177 instructions, so the limit of 200 leaves room
    // for every row.
    for (int guard = 0; guard < 200; ++guard) {
      // The address, opcode and index width must be taken before the step: running the opcode
      // moves PC, and a REP or SEP may change x.
      const uint32_t pc = (static_cast<uint32_t>(cpu_->K) << 16) | cpu_->PC;
      const uint8_t op = flat_read(&bus_, pc);
      const bool wide_index = cpu_->x == 0;
      int cycles = interp816_runOpcode(cpu_);
      // Replaces the reported cost, which depends on whether the branch was taken, with the two
      // cycles of one not taken.
      if (is_conditional_branch(op)) cycles = 2;
      if (is_indexed_store(op) && wide_index) cycles -= 1;
      total += cycles;
      char line[48];
      // The text needs at most 22 characters even for the longest int, so the 48-byte buffer holds
      // it with its terminator.
      std::snprintf(line, sizeof line, " %06X:%02X=%d", pc, op, cycles);
      *trace += line;
      // Tested after the cycles are added, so the closing call, return, jump or branch counts
      // towards its own block.
      if (ends_block(op)) break;
      const uint32_t next = (static_cast<uint32_t>(cpu_->K) << 16) | cpu_->PC;
      // Falling or jumping into another listed block ends this one before that block's first
      // instruction is charged. The set also holds the block's own start, so an unconditional jump
      // back to it stops after one pass.
      if (starts.count(next & 0xFFFFFF) && next != b.runs_on) break;
    }
    return total;
  }

  FlatBus bus_;
  Interp816Cpu* cpu_ = nullptr;
};

TEST_F(ReferenceCart, EveryBlockCostsItsListedCharge) {
  std::vector<Block> all = blocks();
  const std::vector<Block> sets = block_set_blocks();
  all.insert(all.end(), sets.begin(), sets.end());
  std::set<uint32_t> starts;
  // All starts, including those of the block-set routines, must be known before the first block is
  // stepped; otherwise a block would run on into one that is added later and its sum would be too
  // high.
  for (const Block& b : all) starts.insert(b.start);
  for (const Block& b : all) {
    std::string trace;
    // step_block fills the trace while the arguments are evaluated, before the failure message is
    // built, so a mismatch shows each address, opcode and charged cycle count.
    EXPECT_EQ(step_block(b, starts, &trace), b.charge)
        << "block $" << std::hex << b.start << ":" << trace;
  }
}

TEST_F(ReferenceCart, VectorsPointAtTheGameEntryPoints) {
  // Joins two bytes in little-endian order: 0x00 at the offset and 0x80 after it give 0x8000. The
  // offsets are those of bank $00, whose address $FFFC lies at 0x7FFC in the image.
  auto word = [&](uint32_t offset) { return bus_.rom[offset] | (bus_.rom[offset + 1] << 8); };
  // The reset vector is the one used in emulation mode, matching the e flag of the block at
  // $00:8000. The IRQ and NMI vectors checked next are the native mode ones at $FFEE and $FFEA.
  EXPECT_EQ(word(0x7FFC), 0x8000);  // reset
  EXPECT_EQ(word(0x7FEE), 0x81A0);  // IRQ
  EXPECT_EQ(word(0x7FEA), 0x81BC);  // NMI
  // Bank $A2 sits at file offset $110000 and begins with the sound command entry's jump.
  EXPECT_EQ(bus_.rom[0x110000], 0x4C);
}

}  // namespace
