// SA-1: memory maps of both processors, the register file, arithmetic, DMA and character
// conversion, the variable-length bit reader, the H/V timer, interrupts and the clock. The
// SA-1's instructions run on its own instance of the 65816 interpreter over sa1_bus_*.
#include "coprocessors/sa1.h"

#include <cstdlib>
#include <cstring>

#include "runtime/interp816/interp816.h"
#include "host/base/saveload_stream.h"

namespace {

// Byte offsets within the 128-byte register file (saved raw).
enum : uint8_t {
  // These offsets are also the layout of the saved register image, so moving one changes what an
  // existing save means. Flags are unpacked to one byte holding 0 or 1, which lets the status
  // reads rebuild a register by shifting them into place.
  kIrqReq = 0,        // $2200 bit 7
  kWait = 1,          // $2200 bit 6
  kHeld = 2,          // $2200 bit 5
  kNmiReq = 3,        // $2200 bit 4
  kMsgToSa1 = 4,      // $2200 bits 0-3
  kMainIrqEn = 5,     // $2201 bit 7
  kMainCdmaEn = 6,    // $2201 bit 5
  // The three vectors must stay adjacent and in this order: writes to $2203-$2208 index straight
  // from here, so $2207 lands on offset 12, the low byte of kIrqVec.
  kResetVec = 8,      // $2203/$2204
  kNmiVec = 10,       // $2205/$2206
  kIrqVec = 12,       // $2207/$2208
  kMainIrqReq = 14,   // $2209 bit 7
  kSubIrqVec = 15,    // $2209 bit 6
  kSubNmiVec = 16,    // $2209 bit 4
  kMsgToMain = 17,    // $2209 bits 0-3
  kEnIrq = 18,        // $220A bit 7
  kEnTimer = 19,      // $220A bit 6
  kEnDma = 20,        // $220A bit 5
  kEnNmi = 21,        // $220A bit 4
  // Indexed from $220C across both substitutes, so kIrqSub has to follow directly.
  kNmiSub = 22,       // $220C/$220D
  kIrqSub = 24,       // $220E/$220F
  kLinear = 26,       // $2210 bit 7
  kVMatch = 27,       // $2210 bit 1
  kHMatch = 28,       // $2210 bit 0
  // Indexed from $2212 across both targets, so kVTarget has to follow directly.
  kHTarget = 30,      // $2212/$2213
  kVTarget = 32,      // $2214/$2215
  kRegionUse = 34,    // 4 bytes: $2220-$2223 bit 7
  kRegionBank = 38,   // 4 bytes: $2220-$2223 bits 0-2
  kMainBwBank = 42,   // $2224 bits 0-4
  kBitmapView = 43,   // $2225 bit 7
  kSa1BwBank = 44,    // $2225 bits 0-6
  kMainBwWe = 45,     // $2226 bit 7
  kSa1BwWe = 46,      // $2227 bit 7
  kProtect = 47,      // $2228 bits 0-3
  kMainIramWe = 48,   // $2229
  kSa1IramWe = 49,    // $222A
  kDmaOn = 50,        // $2230 bit 7
  kDmaPrio = 51,      // $2230 bit 6
  kCharConv = 52,     // $2230 bit 5
  kConvType1 = 53,    // $2230 bit 4
  kDmaToBw = 54,      // $2230 bit 2
  kDmaSource = 55,    // $2230 bits 0-1
  kConvEnd = 56,      // $2231 bit 7
  kWidth = 57,        // $2231 bits 2-4
  kDepth = 58,        // $2231 bits 0-1
  kDmaSrc = 60,       // 4 bytes
  kDmaDst = 64,       // 4 bytes
  kDmaCount = 68,     // $2238/$2239
  kBpp2 = 70,         // $223F bit 7
  // One pixel per byte. The two halves of 8 bytes each hold one row of a type 2 conversion.
  kBrf = 71,          // 16 bytes: $2240-$224F
  kMac = 87,          // $2250 bit 1
  kDiv = 88,          // $2250 bit 0
  kOpA = 90,          // $2251/$2252
  kOpB = 92,          // $2253/$2254
  kResult = 96,       // 8 bytes
  kOverflow = 104,
  kAutoInc = 105,     // $2258 bit 7
  kBitLen = 106,      // 1-16
  kBitOff = 107,      // 0-7
  kVlPtr = 108,       // 4 bytes
  // The six kF bytes are pending flags. Each stays set until its processor acknowledges it, the
  // main CPU through $2202 and the SA-1 through $220B, so a request raised while disabled is still
  // seen once it is enabled.
  kFIrqMain = 112,    // IRQ to the main CPU
  kFCdma = 113,       // character-DMA IRQ to the main CPU
  kFIrq = 114,        // SA-1 IRQ from main
  kFTimer = 115,
  kFDma = 116,
  kFNmi = 117,
  kLatchH = 118,
  kLatchV = 120,
};

}  // namespace

// All state of one SA-1. It is allocated with calloc and released with free, so no constructor or
// destructor runs and the fields must stay plain data.
struct Sa1 {
  // The ROM and BW-RAM belong to the caller and must outlive this object; a null pointer is paired
  // with a size of 0.
  const uint8_t* rom;
  uint32_t romSize;
  uint8_t* bwram;
  uint32_t bwramSize;
  uint8_t iram[2048];
  Interp816Cpu* cpu;
  uint8_t reg[128];
  // In master cycles, two for each SA-1 cycle. It can stand slightly past the last sync time,
  // because an instruction is never split.
  uint64_t clock;
  uint64_t instructions;
  // Counts master cycles within the line, four for each unit of the H target and of the H value
  // read back at $2302.
  uint32_t hCounter;
  uint16_t vCounter;
  // Next row of a type 2 conversion, 0-15: rows 0-7 belong to the first character of a pair and
  // 8-15 to the second.
  uint8_t type2Row;
  // While set, main-CPU reads of BW-RAM return converted character data instead of the stored
  // bytes.
  uint8_t type1Active;
  // Last value moved on either processor's bus, returned where a read finds nothing to answer it.
  uint8_t openBus;
  // 0 for none, 1 for NMI, 2 for IRQ. It is set for the duration of one step and tells
  // sa1_bus_read which vector register to supply.
  uint8_t interruptKind;
  // Extra SA-1 cycles gathered by the bus accesses and DMA of the current instruction; sa1_sync
  // clears it before the instruction and charges it afterwards.
  uint32_t waitCycles;
  // Last address the main CPU put on its bus, used to decide whether an SA-1 access to ROM has to
  // wait.
  uint32_t busAddress;
  Sa1ObserverFn observer;
  void* observerUser;
  uint32_t observerPcs[4];
  uint64_t observerCount;
  bool rebase;  // the next sync anchors the clock at its master time (set by reset)
};

namespace {

// Multi-byte registers are kept low byte first whatever the host's byte order, so single-byte
// register writes can address their halves directly.
uint16_t get16(const Sa1* s, int off) { return uint16_t(s->reg[off] | s->reg[off + 1] << 8); }
void set16(Sa1* s, int off, uint16_t v) {
  s->reg[off] = uint8_t(v);
  s->reg[off + 1] = uint8_t(v >> 8);
}
uint32_t get32(const Sa1* s, int off) {
  return uint32_t(s->reg[off]) | uint32_t(s->reg[off + 1]) << 8 | uint32_t(s->reg[off + 2]) << 16 |
         uint32_t(s->reg[off + 3]) << 24;
}
void set32(Sa1* s, int off, uint32_t v) {
  for (int i = 0; i < 4; ++i) s->reg[off + i] = uint8_t(v >> (8 * i));
}
uint64_t get64(const Sa1* s, int off) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | s->reg[off + i];
  return v;
}
void set64(Sa1* s, int off, uint64_t v) {
  for (int i = 0; i < 8; ++i) s->reg[off + i] = uint8_t(v >> (8 * i));
}
void set_byte_of(Sa1* s, int off, int byte, uint8_t v) { s->reg[off + byte] = v; }

// True for banks $00-$3F and $80-$BF, the ones that carry the I/O, IRAM and BW-RAM windows below
// $8000.
bool low_bank(uint8_t bank) { return (bank & 0x40) == 0; }
bool has_bwram(const Sa1* s) { return s->bwram && s->bwramSize; }

// ---- ROM ----

// ROM offset of a ROM address (low banks $8000-$FFFF, banks $C0-$FF), or -1.
int64_t rom_offset(const Sa1* s, uint8_t bank, uint16_t address) {
  if (!s->rom || s->romSize == 0) return -1;
  uint32_t off;
  if (low_bank(bank) && address >= 0x8000) {
    // Low banks hold 32 KB each, and banks from $80 start 2 MB further on. Bank $81 address $8010
    // gives $200000 + $8000 + $10 = $208010, which is region 2.
    const uint32_t linear = ((bank & 0x80) ? 0x200000u : 0u) + uint32_t(bank & 0x7F) * 0x8000 + (address & 0x7FFF);
    const int region = (linear >> 20) & 3;
    // Low banks follow the region's bank number only when its bit 7 is set, otherwise they stay
    // linear; banks from $C0 always follow it. With region 2 switched to bank 5, $208010 becomes
    // $508010.
    off = s->reg[kRegionUse + region] ? uint32_t(s->reg[kRegionBank + region] & 7) * 0x100000 + (linear & 0xFFFFF)
                                      : linear;
  } else if (bank >= 0xC0) {
    const uint32_t linear = uint32_t(bank - 0xC0) << 16 | address;
    const int region = (linear >> 20) & 3;
    off = uint32_t(s->reg[kRegionBank + region] & 7) * 0x100000 + (linear & 0xFFFFF);
  } else {
    return -1;
  }
  // A ROM smaller than the mapped area repeats through it, and the modulo also keeps the index
  // inside the buffer for each possible bank number.
  return off % s->romSize;
}

// Main-CPU vector substitution of banks $00/$80: the substitute's byte, or -1.
int substituted_vector(const Sa1* s, uint8_t bank, uint16_t address) {
  if ((bank & 0x7F) != 0) return -1;
  if ((address == 0xFFEA || address == 0xFFEB) && s->reg[kSubNmiVec])
    return s->reg[kNmiSub + (address & 1)];
  if ((address == 0xFFEE || address == 0xFFEF) && s->reg[kSubIrqVec])
    return s->reg[kIrqSub + (address & 1)];
  return -1;
}

// The substituted vector takes precedence over the ROM byte. The fallback is returned for
// addresses that map to no ROM, or when there is no ROM at all.
uint8_t rom_read(const Sa1* s, uint8_t bank, uint16_t address, uint8_t fallback) {
  const int sub = substituted_vector(s, bank, address);
  if (sub >= 0) return uint8_t(sub);
  const int64_t off = rom_offset(s, bank, address);
  return off < 0 ? fallback : s->rom[off];
}

// ---- BW-RAM ----

bool write_protected(const Sa1* s, uint32_t offset) {
  // Either processor's enable bit lifts the protection for both. Otherwise the first 256 << n
  // bytes are locked: n = 2 locks 1 KB, and from n = 10 the area covers the whole 256 KB range
  // that the mask leaves.
  if (s->reg[kMainBwWe] || s->reg[kSa1BwWe]) return false;
  return (offset & 0x3FFFF) < (256u << (s->reg[kProtect] & 15));
}

void bwram_write(Sa1* s, uint32_t offset, uint8_t value) {
  if (!has_bwram(s)) return;
  // Wrapping comes before the protection test, so a mirror address is judged by the byte it really
  // reaches.
  offset %= s->bwramSize;
  if (write_protected(s, offset)) return;
  s->bwram[offset] = value;
}

// Bitmap view: pixel index -> byte offset and bit shift.
void bitmap_locate(const Sa1* s, uint32_t pixel, uint32_t& byte, unsigned& shift, uint8_t& mask) {
  // The lowest pixel index sits in the lowest bits of a byte. Pixel 5 is byte 1, shift 2 with
  // 2-bit pixels, and byte 2, shift 4 with 4-bit pixels.
  if (s->reg[kBpp2]) {
    byte = pixel >> 2;
    shift = (pixel & 3) * 2;
    mask = 3;
  } else {
    byte = pixel >> 1;
    shift = (pixel & 1) * 4;
    mask = 15;
  }
}

uint8_t bitmap_read(Sa1* s, uint32_t pixel) {
  uint32_t byte;
  unsigned shift;
  uint8_t mask;
  bitmap_locate(s, pixel, byte, shift, mask);
  const uint8_t src = has_bwram(s) ? s->bwram[byte % s->bwramSize] : s->openBus;
  return uint8_t((src >> shift) & mask);
}

void bitmap_write(Sa1* s, uint32_t pixel, uint8_t value) {
  if (!has_bwram(s)) return;
  uint32_t byte;
  unsigned shift;
  uint8_t mask;
  bitmap_locate(s, pixel, byte, shift, mask);
  byte %= s->bwramSize;
  if (write_protected(s, byte)) return;
  // Only the addressed pixel changes; its neighbours in the same byte are kept, and the bits of
  // value above the pixel size are dropped.
  s->bwram[byte] = uint8_t((s->bwram[byte] & ~(mask << shift)) | ((value & mask) << shift));
}

// ---- character conversion ----

// Type 1: a main-CPU read of BW-RAM offset c while the conversion is active.
uint8_t conversion_type1_read(Sa1* s, uint32_t c, uint8_t fallback) {
  // e is 0, 1 or 2 for 8, 4 or 2 bits per pixel, so a character takes 64, 32 or 16 bytes and the
  // sizes below are all shifts by e.
  const unsigned e = s->reg[kDepth] > 2 ? 2 : s->reg[kDepth];
  const unsigned wcode = s->reg[kWidth] > 5 ? 5 : s->reg[kWidth];
  const uint32_t charSize = 64u >> e;
  const uint32_t dst = get32(s, kDmaDst);
  const uint32_t f = c % charSize;
  // Reading the first byte of a character converts all of it into IRAM, and reads of the other
  // bytes only fetch from there. A character must therefore be read from its start, and the next
  // one overwrites it in the same buffer.
  if (f == 0) {
    const uint32_t src = get32(s, kDmaSrc) & 0xFFFFFF;
    const bool bw = has_bwram(s);
    // Adding the size before subtracting keeps the unsigned distance from going below zero when c
    // has wrapped past the end: size $20000, source $1FF00 and c = $100 give $200.
    const uint32_t o = bw ? (c + s->bwramSize - src % s->bwramSize) % s->bwramSize : (c - src) & 0xFFFFFF;
    const uint32_t k = o / charSize;
    const uint32_t y = k >> wcode, x = k & ((1u << wcode) - 1);
    const uint32_t bytesPerLine = 8u >> e;
    const uint32_t lineLen = (8u << wcode) >> e;
    const uint32_t bpp = 8u >> e;
    // Maps the character number to its place in the linear bitmap. At 4 bits per pixel and 32
    // characters per line, character 33 is x = 1, y = 1, lineLen is 128, and its first byte is at
    // src + 1 * 8 * 128 + 1 * 4 = src + 1028.
    const uint32_t first = src + y * 8 * lineLen + x * bytesPerLine;
    for (uint32_t l = 0; l < 8; ++l) {
      uint64_t value = 0;
      for (uint32_t b = 0; b < bytesPerLine; ++b) {
        const uint32_t at = first + l * lineLen + b;
        const uint8_t v = bw ? s->bwram[at % s->bwramSize] : fallback;
        value |= uint64_t(v) << (8 * b);
      }
      for (uint32_t p = 0; p < bpp; ++p) {
        uint8_t plane = 0;
        // Gathers bit p of the eight pixels into one plane byte, with the leftmost pixel, which is
        // lowest in value, ending up in bit 7.
        for (uint32_t i = 0; i < 8; ++i) plane |= uint8_t(((value >> (i * bpp + p)) & 1) << (7 - i));
        // Planes are stored in pairs: the two bytes of a pair alternate row by row, and each
        // further pair starts 16 bytes later. Plane 3 of row 2 goes to dst + 4 + 1 + 16 = dst +
        // 21.
        s->iram[(dst + 2 * l + (p & 1) + 16 * (p >> 1)) & 0x7FF] = plane;
      }
    }
  }
  return s->iram[(dst + f) & 0x7FF];
}

// Type 2: one bitmap row from the bitmap register file.
void conversion_type2_row(Sa1* s) {
  const unsigned e = s->reg[kDepth] > 2 ? 2 : s->reg[kDepth];
  const uint8_t d = s->type2Row & 15;
  // Even rows come from $2240-$2247 and odd rows from $2248-$224F, so the program can fill one
  // half after the other.
  const uint8_t* px = &s->reg[kBrf + ((d & 1) ? 8 : 0)];
  const uint32_t planes = 2u << (2 - e);
  // The destination is rounded down to a block of two characters: 128, 64 or 32 bytes for 8, 4 or
  // 2 bits per pixel.
  const uint32_t base = (get32(s, kDmaDst) & 0x7FF) & ~((1u << (7 - e)) - 1);
  // The term (d & 8) * planes is one character size for rows 8-15 and zero before. At 8 bits per
  // pixel row 9 starts at base + 2 + 64.
  const uint32_t g = base + (d & 7) * 2 + (d & 8) * planes;
  for (uint32_t p = 0; p < planes; ++p) {
    uint8_t plane = 0;
    for (int i = 0; i < 8; ++i) plane |= uint8_t(((px[i] >> p) & 1) << (7 - i));
    s->iram[(g + (p & 1) + 16 * (p >> 1)) & 0x7FF] = plane;
  }
  s->type2Row = uint8_t((d + 1) & 15);
}

// ---- DMA ----

void normal_dma(Sa1* s) {
  uint32_t count = get16(s, kDmaCount);
  // A count register of 0 stands for 65536 bytes.
  if (count == 0) count = 0x10000;
  uint32_t src = get32(s, kDmaSrc) & 0xFFFFFF;
  uint32_t dst = get32(s, kDmaDst) & 0xFFFFFF;
  const uint8_t source = s->reg[kDmaSource] & 3;
  const bool toBw = s->reg[kDmaToBw] != 0;
  // ROM to IRAM costs one SA-1 cycle per byte, and the other combinations cost two.
  const uint32_t waitPerByte = (source == 0 && !toBw) ? 1 : 2;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t v;
    switch (source) {
      case 0: v = rom_read(s, uint8_t(src >> 16), uint16_t(src), s->openBus); break;
      case 1: v = has_bwram(s) ? s->bwram[src % s->bwramSize] : s->openBus; break;
      case 2: v = s->iram[src & 0x7FF]; break;
      default: v = s->openBus; break;
    }
    if (toBw)
      bwram_write(s, dst, v);
    else
      s->iram[dst & 0x7FF] = v;
    s->waitCycles += waitPerByte;
    src = (src + 1) & 0xFFFFFF;
    dst = (dst + 1) & 0xFFFFFF;
  }
  // The flag is raised whether or not the interrupt is enabled, so a program can also poll it in
  // $2301 bit 5.
  s->reg[kFDma] = 1;
  set16(s, kDmaCount, 0);
}

// $2231-$2237, written by either processor.
void shared_write(Sa1* s, uint16_t address, uint8_t value) {
  switch (address) {
    case 0x2231: {
      s->reg[kConvEnd] = value >> 7;
      const uint8_t w = (value >> 2) & 7;
      // Width codes above 5 and depth code 3 are reduced here, which keeps the shifts of the
      // conversion code within their range.
      s->reg[kWidth] = w > 5 ? 5 : w;
      const uint8_t d = value & 3;
      s->reg[kDepth] = d == 3 ? 2 : d;
      if (value & 0x80) s->type1Active = 0;
      break;
    }
    case 0x2232: case 0x2233: case 0x2234:
      set_byte_of(s, kDmaSrc, address - 0x2232, value);
      break;
    case 0x2235: case 0x2236: case 0x2237:
      set_byte_of(s, kDmaDst, address - 0x2235, value);
      // The destination byte is stored before this test because the write that completes the
      // address also starts the transfer. The source and, for a normal transfer, the count must be
      // set up beforehand.
      if (!s->reg[kDmaOn]) break;
      // An IRAM destination needs only 11 bits, so its second byte starts the work; a BW-RAM
      // destination waits for the third byte at $2237. For type 1 nothing is copied yet: the main
      // CPU is told by interrupt and its reads then drive the conversion.
      if (address == 0x2236) {
        if (s->reg[kCharConv] && s->reg[kConvType1]) {
          s->type1Active = 1;
          s->reg[kFCdma] = 1;
        } else if (!s->reg[kCharConv] && !s->reg[kDmaToBw]) {
          normal_dma(s);
        }
      } else if (address == 0x2237 && !s->reg[kCharConv] && s->reg[kDmaToBw]) {
        normal_dma(s);
      }
      break;
    default:
      break;
  }
}

// ---- arithmetic ----

void arithmetic(Sa1* s) {
  const int16_t a = int16_t(get16(s, kOpA));
  const uint16_t b = get16(s, kOpB);
  if (s->reg[kMac]) {
    const int64_t product = int64_t(a) * int64_t(int16_t(b));
    const uint64_t sum = get64(s, kResult) + uint64_t(product);
    s->reg[kOverflow] = sum > 0xFFFFFFFFFFull ? 1 : 0;
    // The accumulator is kept to 40 bits, the five bytes readable at $2306-$230A.
    set64(s, kResult, sum & 0xFFFFFFFFFFull);
    set16(s, kOpB, 0);
  } else if (s->reg[kDiv]) {
    if (b == 0) {
      set64(s, kResult, 0);
    } else {
      // The dividend is signed and the divisor unsigned, and the remainder is made non-negative,
      // so the quotient rounds down. For -7 / 2, C++ gives remainder -1, corrected to 1, and the
      // quotient is (-7 - 1) / 2 = -4.
      int32_t r = int32_t(a) % int32_t(b);
      if (r < 0) r += b;
      const int32_t q = (int32_t(a) - r) / int32_t(b);
      // The quotient goes to the low 16 bits and the remainder to the next 16; the example is
      // stored as $0001FFFC.
      set64(s, kResult, uint64_t(uint32_t(r) << 16 | (uint32_t(q) & 0xFFFF)));
    }
    set16(s, kOpA, 0);
    set16(s, kOpB, 0);
  } else {
    const int32_t product = int32_t(a) * int32_t(int16_t(b));
    set64(s, kResult, uint64_t(uint32_t(product)));
    set16(s, kOpB, 0);
  }
}

// ---- variable-length bit reader ----

uint8_t vl_byte(const Sa1* s, uint32_t address) {
  const uint8_t bank = uint8_t(address >> 16);
  const uint16_t a = uint16_t(address);
  if (low_bank(bank)) {
    if (a < 0x0800 || (a >= 0x3000 && a < 0x3800)) return s->iram[a & 0x7FF];
    if (a >= 0x6000 && a < 0x8000) {
      if (!has_bwram(s)) return 0xFF;
      return s->bwram[(uint32_t(s->reg[kMainBwBank] & 0x1F) * 0x2000 + (a & 0x1FFF)) % s->bwramSize];
    }
    if (a >= 0x8000) {
      const int64_t off = rom_offset(s, bank, a);
      return off < 0 ? 0xFF : s->rom[off];
    }
    return 0xFF;
  }
  if (bank >= 0x40 && bank <= 0x4F) {
    if (!has_bwram(s)) return 0xFF;
    return s->bwram[(uint32_t(bank & 0x0F) << 16 | a) % s->bwramSize];
  }
  if (bank >= 0xC0) {
    const int64_t off = rom_offset(s, bank, a);
    return off < 0 ? 0xFF : s->rom[off];
  }
  return 0xFF;
}

uint32_t vl_value(const Sa1* s) {
  const uint32_t p = get32(s, kVlPtr) & 0xFFFFFF;
  // Three bytes are needed for a 16-bit result: after a shift of up to 7 bits, at least 17 of the
  // 24 remain.
  const uint32_t v = vl_byte(s, p) | vl_byte(s, (p + 1) & 0xFFFFFF) << 8 | vl_byte(s, (p + 2) & 0xFFFFFF) << 16;
  return v >> (s->reg[kBitOff] & 7);
}

// Moves the stream position by length bits, carrying whole bytes into the pointer. From bit offset
// 6, a length of 13 gives 19, so the pointer moves by 2 and the offset becomes 3.
void vl_advance(Sa1* s, unsigned length) {
  const unsigned off = (s->reg[kBitOff] & 7) + length;
  set32(s, kVlPtr, (get32(s, kVlPtr) + (off >> 3)) & 0xFFFFFF);
  s->reg[kBitOff] = uint8_t(off & 7);
}

// ---- timer ----

inline void timer_check_span(Sa1* s, uint32_t from, uint32_t to) {
  // H positions from..to (from >= 1) were reached on the current line.
  const bool h = s->reg[kHMatch], v = s->reg[kVMatch];
  if (!h) return;
  // The target is in units of four master cycles. Testing a range instead of one value catches a
  // target that an instruction's whole cost steps over.
  const uint32_t target = uint32_t(get16(s, kHTarget)) * 4;
  if (target < from || target > to) return;
  if (v && s->vCounter != get16(s, kVTarget)) return;
  s->reg[kFTimer] = 1;
}

// Handles position 0 of a line, which timer_check_span never covers. With V matching alone this is
// the one place it fires, once at the start of the target line.
void timer_check_line_start(Sa1* s) {
  const bool h = s->reg[kHMatch], v = s->reg[kVMatch];
  if (!h && !v) return;
  const bool hOk = uint32_t(get16(s, kHTarget)) * 4 == 0;
  const bool vOk = s->vCounter == get16(s, kVTarget);
  if ((h && v && hOk && vOk) || (h && !v && hOk) || (!h && v && vOk)) s->reg[kFTimer] = 1;
}

// Ticks the timer n master cycles, a whole line segment at a time.
inline void timer_advance(Sa1* s, uint64_t n) {
  const bool linear = s->reg[kLinear] != 0;
  const uint32_t hmax = linear ? 2047 : 1363;
  while (n) {
    // Cycles left before the last position of the line. It is also 0 when the counter stands above
    // hmax after a change from linear to normal mode, and the next cycle then wraps it.
    const uint32_t room = s->hCounter < hmax ? hmax - s->hCounter : 0;
    if (n <= room) {
      timer_check_span(s, s->hCounter + 1, s->hCounter + uint32_t(n));
      s->hCounter += uint32_t(n);
      return;
    }
    if (room) timer_check_span(s, s->hCounter + 1, hmax);
    // The extra cycle is the step from hmax back to 0. From position 1360 with hmax 1363, 10
    // cycles use 3 to reach the end and 1 to wrap, leaving 6 on the next line.
    n -= room + 1;
    s->hCounter = 0;
    if (linear)
      s->vCounter = uint16_t((s->vCounter + 1) & 511);
    else
      s->vCounter = s->vCounter + 1 > 261 ? 0 : uint16_t(s->vCounter + 1);
    timer_check_line_start(s);
  }
}

// ---- registers ----

// NMI enabled and flagged: one NMI request for the step loop to deliver.
void request_nmi_edge(Sa1* s, bool wasActive) {
  if (!wasActive && s->reg[kEnNmi] && s->reg[kFNmi]) s->cpu->nmi_wanted = 1;
}

// Starts the SA-1 at the address from $2203/$2204 instead of a vector in ROM. Its IRAM write mask
// is cleared, so its program has to set $222A before its IRAM writes take effect.
void release_reset(Sa1* s) {
  interp816_reset(s->cpu);
  interp816_set_brk_hook_enabled(s->cpu, 0);
  s->cpu->PC = get16(s, kResetVec);
  s->cpu->K = 0;
  s->cpu->DB = 0;
  s->cpu->waiting = 0;
  s->cpu->stopped = 0;
  s->reg[kSa1IramWe] = 0;
}

void main_register_write(Sa1* s, uint16_t address, uint8_t value) {
  switch (address) {
    case 0x2200: {
      const bool wasHeld = s->reg[kHeld] != 0;
      s->reg[kIrqReq] = value >> 7;
      s->reg[kWait] = (value >> 6) & 1;
      s->reg[kHeld] = (value >> 5) & 1;
      s->reg[kNmiReq] = (value >> 4) & 1;
      s->reg[kMsgToSa1] = value & 15;
      const bool nmiWasActive = s->reg[kEnNmi] && s->reg[kFNmi];
      if (value & 0x80) s->reg[kFIrq] = 1;
      if (value & 0x10) s->reg[kFNmi] = 1;
      request_nmi_edge(s, nmiWasActive);
      // Only the change from held to running restarts the processor. Writing $2200 again while it
      // runs, to send a message or an interrupt, leaves its program undisturbed.
      if (wasHeld && !(value & 0x20)) release_reset(s);
      break;
    }
    case 0x2201:
      s->reg[kMainIrqEn] = value >> 7;
      s->reg[kMainCdmaEn] = (value >> 5) & 1;
      break;
    case 0x2202:
      if (value & 0x80) s->reg[kFIrqMain] = 0;
      if (value & 0x20) s->reg[kFCdma] = 0;
      break;
    case 0x2203: case 0x2204: case 0x2205: case 0x2206: case 0x2207: case 0x2208:
      s->reg[kResetVec + (address - 0x2203)] = value;
      break;
    case 0x2220: case 0x2221: case 0x2222: case 0x2223:
      s->reg[kRegionUse + (address - 0x2220)] = value >> 7;
      s->reg[kRegionBank + (address - 0x2220)] = value & 7;
      break;
    case 0x2224: s->reg[kMainBwBank] = value & 0x1F; break;
    case 0x2226: s->reg[kMainBwWe] = value >> 7; break;
    case 0x2228: s->reg[kProtect] = value & 15; break;
    case 0x2229: s->reg[kMainIramWe] = value; break;
    default:
      if (address >= 0x2231 && address <= 0x2237) shared_write(s, address, value);
      break;
  }
}

void sa1_register_write(Sa1* s, uint16_t address, uint8_t value) {
  switch (address) {
    case 0x2209:
      s->reg[kMainIrqReq] = value >> 7;
      s->reg[kSubIrqVec] = (value >> 6) & 1;
      s->reg[kSubNmiVec] = (value >> 4) & 1;
      s->reg[kMsgToMain] = value & 15;
      if (value & 0x80) s->reg[kFIrqMain] = 1;
      break;
    case 0x220A: {
      const bool nmiWasActive = s->reg[kEnNmi] && s->reg[kFNmi];
      s->reg[kEnIrq] = value >> 7;
      s->reg[kEnTimer] = (value >> 6) & 1;
      s->reg[kEnDma] = (value >> 5) & 1;
      s->reg[kEnNmi] = (value >> 4) & 1;
      request_nmi_edge(s, nmiWasActive);
      break;
    }
    case 0x220B:
      if (value & 0x80) s->reg[kFIrq] = 0;
      if (value & 0x40) s->reg[kFTimer] = 0;
      if (value & 0x20) s->reg[kFDma] = 0;
      if (value & 0x10) s->reg[kFNmi] = 0;
      break;
    case 0x220C: case 0x220D: case 0x220E: case 0x220F:
      s->reg[kNmiSub + (address - 0x220C)] = value;
      break;
    case 0x2210:
      s->reg[kLinear] = value >> 7;
      s->reg[kVMatch] = (value >> 1) & 1;
      s->reg[kHMatch] = value & 1;
      break;
    case 0x2211:
      s->hCounter = 0;
      s->vCounter = 0;
      break;
    case 0x2212: case 0x2213: case 0x2214: case 0x2215:
      s->reg[kHTarget + (address - 0x2212)] = value;
      break;
    case 0x2225:
      s->reg[kBitmapView] = value >> 7;
      s->reg[kSa1BwBank] = value & 0x7F;
      break;
    case 0x2227: s->reg[kSa1BwWe] = value >> 7; break;
    case 0x222A: s->reg[kSa1IramWe] = value; break;
    case 0x2230:
      s->reg[kDmaOn] = value >> 7;
      s->reg[kDmaPrio] = (value >> 6) & 1;
      s->reg[kCharConv] = (value >> 5) & 1;
      s->reg[kConvType1] = (value >> 4) & 1;
      s->reg[kDmaToBw] = (value >> 2) & 1;
      s->reg[kDmaSource] = value & 3;
      // Switching DMA off rewinds the row counter, so the next type 2 conversion begins at the top
      // row of the first character.
      if (!(value & 0x80)) s->type2Row = 0;
      break;
    case 0x2238: s->reg[kDmaCount] = value; break;
    case 0x2239: s->reg[kDmaCount + 1] = value; break;
    case 0x223F: s->reg[kBpp2] = value >> 7; break;
    case 0x2250:
      s->reg[kMac] = (value >> 1) & 1;
      s->reg[kDiv] = value & 1;
      if (value & 2) set64(s, kResult, 0);
      break;
    case 0x2251: s->reg[kOpA] = value; break;
    case 0x2252: s->reg[kOpA + 1] = value; break;
    case 0x2253: s->reg[kOpB] = value; break;
    case 0x2254:
      s->reg[kOpB + 1] = value;
      arithmetic(s);
      break;
    case 0x2258:
      s->reg[kAutoInc] = value >> 7;
      // A length code of 0 means 16 bits.
      s->reg[kBitLen] = (value & 15) ? (value & 15) : 16;
      // Without auto-increment the write itself moves past the given number of bits; with it,
      // reading $230D does so.
      if (!(value & 0x80)) vl_advance(s, s->reg[kBitLen]);
      break;
    case 0x2259: case 0x225A: case 0x225B:
      set_byte_of(s, kVlPtr, address - 0x2259, value);
      // The last pointer byte starts the stream at bit 0, so the pointer should be written in
      // ascending order.
      if (address == 0x225B) s->reg[kBitOff] = 0;
      break;
    default:
      if (address >= 0x2231 && address <= 0x2237) {
        shared_write(s, address, value);
      } else if (address >= 0x2240 && address <= 0x224F) {
        s->reg[kBrf + (address - 0x2240)] = value;
        // Writing the last pixel of either half converts that half's row at once, so the other
        // seven pixels must already be in place.
        if ((address == 0x2247 || address == 0x224F) && s->reg[kDmaOn] && s->reg[kCharConv] &&
            !s->reg[kConvType1])
          conversion_type2_row(s);
      }
      break;
  }
}

uint8_t main_status(const Sa1* s) {
  return uint8_t(s->reg[kFIrqMain] << 7 | s->reg[kSubIrqVec] << 6 | s->reg[kFCdma] << 5 | s->reg[kSubNmiVec] << 4 |
                 (s->reg[kMsgToMain] & 15));
}

uint8_t sa1_status_read(Sa1* s, uint16_t address) {
  switch (address) {
    case 0x2301:
      return uint8_t(s->reg[kFIrq] << 7 | s->reg[kFTimer] << 6 | s->reg[kFDma] << 5 | s->reg[kFNmi] << 4 |
                     (s->reg[kMsgToSa1] & 15));
    // Reading the H low byte latches both counters, and the next three addresses return the
    // latched values. $2302 must be read first for the four bytes to belong to one moment.
    case 0x2302: {
      const uint16_t h = uint16_t(s->hCounter / 4);
      set16(s, kLatchH, h);
      set16(s, kLatchV, s->vCounter);
      return uint8_t(h);
    }
    case 0x2303: return s->reg[kLatchH + 1];
    case 0x2304: return s->reg[kLatchV];
    case 0x2305: return s->reg[kLatchV + 1];
    case 0x2306: case 0x2307: case 0x2308: case 0x2309: case 0x230A:
      return s->reg[kResult + (address - 0x2306)];
    case 0x230B: return uint8_t(s->reg[kOverflow] << 7);
    case 0x230C: return uint8_t(vl_value(s));
    case 0x230D: {
      const uint8_t v = uint8_t(vl_value(s) >> 8);
      // The high byte is taken before the stream advances, and $230C has to be read before it,
      // since afterwards both addresses show the next value.
      if (s->reg[kAutoInc]) vl_advance(s, s->reg[kBitLen]);
      return v;
    }
    default: return 0xFF;
  }
}

bool main_last_address_is_rom(const Sa1* s) {
  const uint8_t bank = uint8_t(s->busAddress >> 16);
  return (low_bank(bank) && (s->busAddress & 0x8000)) || bank >= 0xC0;
}

uint8_t bus_read_cb(void* user, uint32_t address) { return sa1_bus_read(static_cast<Sa1*>(user), address); }
void bus_write_cb(void* user, uint32_t address, uint8_t value) {
  sa1_bus_write(static_cast<Sa1*>(user), address, value);
}

// Common to creation and reset. BW-RAM and a registered observer are left as they are, and the
// SA-1 stays held until the main CPU clears $2200 bit 5.
void apply_reset_values(Sa1* s) {
  std::memset(s->reg, 0, sizeof s->reg);
  s->reg[kHeld] = 1;
  // Regions start mapped to their own megabyte, which makes the switched and the linear view of
  // the ROM agree.
  for (int i = 0; i < 4; ++i) s->reg[kRegionBank + i] = uint8_t(i);
  s->reg[kProtect] = 15;
  s->reg[kBitLen] = 16;
  s->openBus = 0xFF;
  std::memset(s->iram, 0, sizeof s->iram);
  s->clock = 0;
  s->instructions = 0;
  s->hCounter = 0;
  s->vCounter = 0;
  s->type2Row = 0;
  s->type1Active = 0;
  s->interruptKind = 0;
  s->waitCycles = 0;
  s->busAddress = 0;
  // The clock restarts at 0 while master time runs on, so the next sync must adopt that time
  // instead of executing the whole gap.
  s->rebase = true;
  interp816_reset(s->cpu);
  interp816_set_brk_hook_enabled(s->cpu, 0);
}

// Would this step execute the instruction at PC (rather than take an interrupt or idle)?
bool step_executes_pc(const Interp816Cpu* c) {
  if (c->stopped || c->nmi_wanted) return false;
  // With interrupts masked a pending IRQ is not taken, so the instruction at PC runs. A waiting
  // processor is likewise woken by a masked IRQ and continues at PC without entering a handler.
  if (!c->waiting) return c->i || !c->irq_wanted;
  return c->irq_wanted && c->i;
}

// Calls the observer before the instruction at a watched address runs, with pointers to the live
// memories. It returns after the first match, so an address listed twice still gives one call.
void observe(Sa1* s) {
  const Interp816Cpu* c = s->cpu;
  if (!step_executes_pc(c)) return;
  const uint32_t pc = uint32_t(c->K) << 16 | c->PC;
  for (uint64_t i = 0; i < s->observerCount; ++i) {
    if (s->observerPcs[i] != pc) continue;
    Sa1ObserverInfo info{pc, s->clock, s->iram, s->bwram, sizeof s->iram, s->bwramSize, c->X};
    s->observer(s->observerUser, &info);
    return;
  }
}

}  // namespace

// Returns null when either allocation fails, leaving nothing allocated. Forcing the sizes to 0 for
// null memories lets the bus code treat them as absent.
Sa1* sa1_create(const uint8_t* rom, uint32_t romSize, uint8_t* bwram, uint32_t bwramSize) {
  Sa1* s = static_cast<Sa1*>(std::calloc(1, sizeof(Sa1)));
  if (!s) return nullptr;
  s->rom = rom;
  s->romSize = rom ? romSize : 0;
  s->bwram = bwram;
  s->bwramSize = bwram ? bwramSize : 0;
  s->cpu = interp816_init(s, bus_read_cb, bus_write_cb);
  if (!s->cpu) {
    std::free(s);
    return nullptr;
  }
  interp816_set_brk_hook_enabled(s->cpu, 0);
  apply_reset_values(s);
  return s;
}

// Frees the interpreter and the object itself, but not the caller's ROM and BW-RAM.
void sa1_destroy(Sa1* s) {
  if (!s) return;
  interp816_free(s->cpu);
  std::free(s);
}

void sa1_reset(Sa1* s) {
  if (!s) return;
  apply_reset_values(s);
}

void sa1_set_cpu_bus_address(Sa1* s, uint32_t address) {
  if (s) s->busAddress = address & 0xFFFFFF;
}

// Runs the SA-1 until its clock reaches masterTime. It has to be called before the main CPU
// touches state that both share, or that access sees the SA-1 as it was at the previous sync.
void sa1_sync(Sa1* s, uint64_t masterTime) {
  if (!s) return;
  if (s->rebase) {
    s->rebase = false;
    if (masterTime > s->clock) s->clock = masterTime;
    return;
  }
  // The previous call may have overshot by part of an instruction; the surplus is made up by doing
  // nothing here.
  if (masterTime <= s->clock) return;
  if (s->reg[kWait] | s->reg[kHeld]) {
    // Halted: 2-cycle steps up to the master time, the timer ticking through them.
    const uint64_t ticks = (masterTime - s->clock + 1) & ~uint64_t(1);
    s->clock += ticks;
    timer_advance(s, ticks);
    return;
  }
  // The main CPU's instruction is mid-flight: keep its attribution PC across the SA-1's steps.
  const uint32_t mainPc = g_interp816_cur_pc;
  Interp816Cpu* c = s->cpu;
  while (s->clock < masterTime) {
    if (s->reg[kWait] | s->reg[kHeld]) {
      const uint64_t ticks = (masterTime - s->clock + 1) & ~uint64_t(1);
      s->clock += ticks;
      timer_advance(s, ticks);
      break;
    }
    s->interruptKind = 0;
    // The IRQ is a level, worked out anew before each step: it stays asserted until the program
    // clears the flag through $220B or disables the source.
    const bool irq = (s->reg[kEnTimer] && s->reg[kFTimer]) || (s->reg[kEnDma] && s->reg[kFDma]) ||
                     (s->reg[kEnIrq] && s->reg[kFIrq]);
    // The NMI is an edge (raised in request_nmi_edge): repeating it before every step while the
    // flag stays set would re-enter the handler forever, before its first instruction.
    if (c->nmi_wanted) {
      s->interruptKind = 1;
    } else if (irq) {
      s->interruptKind = 2;
    }
    c->irq_wanted = irq ? 1 : 0;
    s->waitCycles = 0;
    if (s->observer) observe(s);
    int n = interp816_runOpcode(c);
    // Counting at least one cycle per step guarantees that the loop ends.
    if (n < 1) n = 1;
    // Wait cycles are added in SA-1 cycles before doubling: an instruction of 3 cycles with 2
    // waits takes 10 master cycles.
    const uint64_t cost = (uint64_t(n) + s->waitCycles) * 2;
    s->clock += cost;
    timer_advance(s, cost);
    s->instructions++;
    s->interruptKind = 0;
  }
  g_interp816_cur_pc = mainPc;
}

// The main CPU's view of the cartridge. Addresses that nothing answers return the caller's openBus
// value, and the result is remembered as the SA-1's open-bus value too.
uint8_t sa1_cpu_read(Sa1* s, uint8_t bank, uint16_t address, uint8_t openBus) {
  if (!s) return openBus;
  uint8_t v = openBus;
  if (low_bank(bank)) {
    if (address >= 0x2200 && address < 0x2400) {
      v = address == 0x2300 ? main_status(s) : openBus;
    } else if (address >= 0x3000 && address < 0x3800) {
      v = s->iram[address & 0x7FF];
    } else if (address >= 0x6000 && address < 0x8000) {
      const uint32_t off = uint32_t(s->reg[kMainBwBank] & 0x1F) * 0x2000 + (address & 0x1FFF);
      // The offset is reduced to the BW-RAM size first, because the conversion locates the
      // character by its distance from the source address.
      if (s->type1Active)
        v = conversion_type1_read(s, has_bwram(s) ? off % s->bwramSize : off, openBus);
      else if (has_bwram(s))
        v = s->bwram[off % s->bwramSize];
    } else if (address >= 0x8000) {
      v = rom_read(s, bank, address, openBus);
    }
  } else if (bank <= 0x4F) {
    const uint32_t off = uint32_t(bank & 0x0F) << 16 | address;
    if (s->type1Active)
      v = conversion_type1_read(s, has_bwram(s) ? off % s->bwramSize : off, openBus);
    else if (has_bwram(s))
      v = s->bwram[off % s->bwramSize];
  } else if (bank >= 0xC0) {
    v = rom_read(s, bank, address, openBus);
  }
  s->openBus = v;
  return v;
}

void sa1_cpu_write(Sa1* s, uint8_t bank, uint16_t address, uint8_t value) {
  if (!s) return;
  s->openBus = value;
  if (low_bank(bank)) {
    if (address >= 0x2200 && address < 0x2400) {
      main_register_write(s, address, value);
    } else if (address >= 0x3000 && address < 0x3800) {
      // Each mask bit opens one 256-byte page of IRAM: a write to $3250 needs bit 2.
      if (s->reg[kMainIramWe] & (1u << ((address >> 8) & 7))) s->iram[address & 0x7FF] = value;
    } else if (address >= 0x6000 && address < 0x8000) {
      bwram_write(s, uint32_t(s->reg[kMainBwBank] & 0x1F) * 0x2000 + (address & 0x1FFF), value);
    }
  } else if (bank <= 0x4F) {
    bwram_write(s, uint32_t(bank & 0x0F) << 16 | address, value);
  }
}

// Gives a direct pointer for the byte at an address, or null where a read must go through
// sa1_cpu_read: registers, vectors being substituted and BW-RAM during a type 1 conversion. The
// pointer reflects the bank registers of this moment, and a write through it would skip the checks
// of sa1_cpu_write.
uint8_t* sa1_cpu_memory_ptr(Sa1* s, uint8_t bank, uint16_t address) {
  if (!s) return nullptr;
  if (low_bank(bank)) {
    if (address >= 0x3000 && address < 0x3800) return &s->iram[address & 0x7FF];
    if (address >= 0x6000 && address < 0x8000) {
      if (!has_bwram(s) || s->type1Active) return nullptr;
      return &s->bwram[(uint32_t(s->reg[kMainBwBank] & 0x1F) * 0x2000 + (address & 0x1FFF)) % s->bwramSize];
    }
    if (address < 0x8000) return nullptr;
  } else if (bank <= 0x4F) {
    if (!has_bwram(s) || s->type1Active) return nullptr;
    return &s->bwram[(uint32_t(bank & 0x0F) << 16 | address) % s->bwramSize];
  } else if (bank < 0xC0) {
    return nullptr;
  }
  if (substituted_vector(s, bank, address) >= 0) return nullptr;
  const int64_t off = rom_offset(s, bank, address);
  return off < 0 ? nullptr : const_cast<uint8_t*>(s->rom + off);
}

// A level with two separately enabled sources; it stays 1 until the flag is cleared through $2202
// or the enable is dropped.
uint8_t sa1_cpu_irq_pending(Sa1* s) {
  if (!s) return 0;
  return ((s->reg[kMainIrqEn] && s->reg[kFIrqMain]) || (s->reg[kMainCdmaEn] && s->reg[kFCdma])) ? 1 : 0;
}

// The SA-1's view of memory. The order of the tests matters: the vector test comes before the ROM
// branch, so that an interrupt fetches its address from the registers and not from the cartridge.
uint8_t sa1_bus_read(Sa1* s, uint32_t address24) {
  if (!s) return 0;
  const uint8_t bank = uint8_t(address24 >> 16);
  const uint16_t a = uint16_t(address24);
  uint8_t v;
  if (low_bank(bank) && (a < 0x0800 || (a >= 0x3000 && a < 0x3800))) {
    v = s->iram[a & 0x7FF];
  } else if (bank == 0 && s->interruptKind &&
             (a == 0xFFEA || a == 0xFFEB || a == 0xFFEE || a == 0xFFEF || a == 0xFFFA || a == 0xFFFB ||
              a == 0xFFFE || a == 0xFFFF)) {
    // The even address gives the low byte. Both the native and the emulation vector addresses lead
    // to the same register, and outside an interrupt step these addresses read as ordinary ROM.
    v = s->reg[(s->interruptKind == 1 ? kNmiVec : kIrqVec) + (a & 1)];
  } else if (low_bank(bank) && a >= 0x2200 && a < 0x2400) {
    v = sa1_status_read(s, a);
  } else if (low_bank(bank) && a >= 0x6000 && a < 0x8000) {
    s->waitCycles += 1;
    // In bitmap view this index counts pixels, not bytes, so the 8 KB window then shows 8192
    // pixels, or 2 KB of memory at 2 bits per pixel.
    const uint32_t index = uint32_t(s->reg[kSa1BwBank] & 0x7F) * 0x2000 + (a & 0x1FFF);
    if (s->reg[kBitmapView])
      v = bitmap_read(s, index);
    else
      v = has_bwram(s) ? s->bwram[index % s->bwramSize] : s->openBus;
  } else if (bank >= 0x40 && bank <= 0x5F) {
    s->waitCycles += 1;
    v = has_bwram(s) ? s->bwram[(uint32_t(bank - 0x40) << 16 | a) % s->bwramSize] : s->openBus;
  } else if (bank >= 0x60 && bank <= 0x6F) {
    s->waitCycles += 1;
    v = bitmap_read(s, uint32_t(bank - 0x60) << 16 | a);
  } else {
    // ROM is shared: the access waits one cycle if the main CPU's last address was in ROM as well.
    if (main_last_address_is_rom(s)) s->waitCycles += 1;
    v = rom_read(s, bank, a, s->openBus);
  }
  s->openBus = v;
  return v;
}

// Mirrors the address decoding of sa1_bus_read, including its wait cycles, so a change to one map
// usually needs the same change in the other.
void sa1_bus_write(Sa1* s, uint32_t address24, uint8_t value) {
  if (!s) return;
  const uint8_t bank = uint8_t(address24 >> 16);
  const uint16_t a = uint16_t(address24);
  s->openBus = value;
  if (low_bank(bank) && (a < 0x0800 || (a >= 0x3000 && a < 0x3800))) {
    if (s->reg[kSa1IramWe] & (1u << ((a >> 8) & 7))) s->iram[a & 0x7FF] = value;
  } else if (low_bank(bank) && a >= 0x2200 && a < 0x2400) {
    sa1_register_write(s, a, value);
  } else if (low_bank(bank) && a >= 0x6000 && a < 0x8000) {
    s->waitCycles += 1;
    const uint32_t index = uint32_t(s->reg[kSa1BwBank] & 0x7F) * 0x2000 + (a & 0x1FFF);
    if (s->reg[kBitmapView])
      bitmap_write(s, index, value);
    else
      bwram_write(s, index, value);
  } else if (bank >= 0x40 && bank <= 0x5F) {
    s->waitCycles += 1;
    bwram_write(s, uint32_t(bank - 0x40) << 16 | a, value);
  } else if (bank >= 0x60 && bank <= 0x6F) {
    s->waitCycles += 1;
    bitmap_write(s, uint32_t(bank - 0x60) << 16 | a, value);
  } else if (main_last_address_is_rom(s)) {
    s->waitCycles += 1;
  }
}

// One routine serves both saving and loading, so the order and sizes of these transfers are the
// save format. ROM, BW-RAM and the observer are not part of it.
void sa1_saveload(Sa1* s, SaveLoadStream* st) {
  if (!s || !st) return;
  interp816_saveload(s->cpu, st);
  saveload_transfer(st, s->reg, sizeof s->reg);
  saveload_transfer(st, s->iram, sizeof s->iram);
  saveload_value(st, s->clock);
  saveload_value(st, s->instructions);
  saveload_value(st, s->hCounter);
  saveload_value(st, s->vCounter);
  saveload_value(st, s->type2Row);
  saveload_value(st, s->type1Active);
  saveload_value(st, s->openBus);
  saveload_value(st, s->interruptKind);
  saveload_value(st, s->waitCycles);
  saveload_value(st, s->busAddress);
  // A loaded piece is outside input: every field that shifts or indexes is kept in range.
  if (s->reg[kWidth] > 5) s->reg[kWidth] = 5;
  if (s->reg[kDepth] > 2) s->reg[kDepth] = 2;
  s->reg[kProtect] &= 15;
  s->reg[kBitOff] &= 7;
  if (s->reg[kBitLen] == 0 || s->reg[kBitLen] > 16) s->reg[kBitLen] = 16;
  s->type2Row &= 15;
  if (s->interruptKind > 2) s->interruptKind = 0;
  s->busAddress &= 0xFFFFFF;
  interp816_set_brk_hook_enabled(s->cpu, 0);
  // A piece saved before the first sync after a reset still waits for its anchor.
  s->rebase = s->clock == 0;
}

// Watches up to four 24-bit addresses, which are copied. All arguments are checked before anything
// is stored, so a failed call returns 0 and keeps the previous observer; a null callback removes
// it and returns 1.
int sa1_set_observer(Sa1* s, const uint32_t* pcs, int count, Sa1ObserverFn callback, void* user) {
  if (!s) return 0;
  if (!callback) {
    s->observer = nullptr;
    s->observerUser = nullptr;
    s->observerCount = 0;
    return 1;
  }
  if (count > 4 || count <= 0 || !pcs) return 0;
  for (int i = 0; i < count; ++i)
    if (pcs[i] > 0xFFFFFF) return 0;
  for (int i = 0; i < count; ++i) s->observerPcs[i] = pcs[i];
  s->observerCount = uint64_t(count);
  s->observer = callback;
  s->observerUser = user;
  return 1;
}

uint64_t sa1_instructions_executed(Sa1* s) { return s ? s->instructions : 0; }
uint64_t sa1_master_clock(Sa1* s) { return s ? s->clock : 0; }
