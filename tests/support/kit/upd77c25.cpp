/*
 * Packs instruction fields into 24-bit words, with the instruction kind in bits 22-23, and lays
 * them out three bytes each ahead of the two-byte data words.
 */
#include "kit/upd77c25.h"

namespace kit::upd {

namespace {
// Each field is masked so that an oversized value cannot spill into its neighbour. kAdd with dst
// kDstA gives 5 << 16 | 1 = 0x050001.
uint32_t alu_fields(const Fields& f) {
  return (f.psel & 3) << 20 | (f.alu & 15) << 16 | (f.accB & 1) << 15 | (f.dpl & 3) << 13 | (f.dphm & 15) << 9 |
         (f.rpdcr & 1) << 8 | (f.src & 15) << 4 | (f.dst & 15);
}
}  // namespace

uint32_t op(const Fields& f) { return alu_fields(f); }
uint32_t rt(const Fields& f) { return 1u << 22 | alu_fields(f); }
// kJmp to 0x10 gives 0x800000 | 0x200000 | 0x40 = 0xA00040.
uint32_t jp(unsigned branch, unsigned target) { return 2u << 22 | (branch & 0x1FF) << 13 | (target & 0x7FF) << 2; }
uint32_t ld(uint16_t immediate, unsigned dst) { return 3u << 22 | uint32_t(immediate) << 6 | (dst & 15); }

std::vector<uint8_t> image(std::span<const uint32_t> program, std::span<const uint16_t> data, bool bigEndian) {
  std::vector<uint8_t> out(8192, 0);
  for (size_t i = 0; i < program.size() && i < 2048; ++i) {
    const uint32_t w = program[i];
    uint8_t* p = out.data() + i * 3;
    if (bigEndian) {
      p[0] = uint8_t(w >> 16); p[1] = uint8_t(w >> 8); p[2] = uint8_t(w);
    } else {
      p[0] = uint8_t(w); p[1] = uint8_t(w >> 8); p[2] = uint8_t(w >> 16);
    }
  }
  for (size_t i = 0; i < data.size() && i < 1024; ++i) {
    // Data starts after 2048 * 3 = 6144 program bytes; words beyond either limit are dropped.
    uint8_t* p = out.data() + 6144 + i * 2;
    if (bigEndian) {
      p[0] = uint8_t(data[i] >> 8); p[1] = uint8_t(data[i]);
    } else {
      p[0] = uint8_t(data[i]); p[1] = uint8_t(data[i] >> 8);
    }
  }
  return out;
}

}  // namespace kit::upd
