// The CX4's 1024-entry, 24-bit data ROM, computed from closed forms at every load (no chip dump
// ships) and cross-checked against an optional 3072-byte file, which wins on a mismatch.
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "coprocessors/cx4.h"
#include "host/base/dorvak_log.h"

namespace {

constexpr double kPi = 3.141592653589793;

// Newton's iteration on integers. The start value is not below the root for x of 2 or more, so r
// falls until a step no longer lowers it, and the two loops after it settle the exact floor.
// Returning 0 and 1 early also avoids dividing by r = 0. The largest input here is 255 << 40, so
// the squares fit in 64 bits.
uint64_t isqrt(uint64_t x) {
  if (x < 2) return x;
  uint64_t r = (x + 1) / 2;
  for (uint64_t next = (r + x / r) / 2; next < r; next = (r + x / r) / 2) r = next;
  while (r * r > x) --r;
  while ((r + 1) * (r + 1) <= x) ++r;
  return r;
}

// Rounds towards minus infinity and keeps 24 bits. From 2^52 upwards a double has no fraction
// bits, so the floor is skipped there.
uint32_t floored(double v) {
  if (std::fabs(v) < 4503599627370496.0) v = std::floor(v);
  return uint32_t(int64_t(v)) & 0xFFFFFF;
}

// Fills four quarters of 256 entries: reciprocals, square roots, then sine with arcsine and
// tangent with cosine in halves of 128. Angles step by pi/256, so they stop just short of pi/2 and
// the tangent stays finite.
void synthesize(uint32_t* table) {
  // Index 0 has no reciprocal, so it gets the largest 24-bit value instead of a division by zero.
  table[0] = 0xFFFFFF;
  for (uint32_t i = 1; i < 256; ++i) table[i] = 0x800000 / i;
  // Shifting by 40 before the root leaves 20 fraction bits in the result: i = 2 gives 1482910,
  // which is 1.41421 * 2^20.
  for (uint32_t i = 0; i < 256; ++i) table[256 + i] = uint32_t(isqrt(uint64_t(i) << 40)) & 0xFFFFFF;
  for (int j = 0; j < 128; ++j) {
    table[512 + j] = floored(std::sin(j * kPi / 256) * 16777216.0);
    // The factor is 2^24 / pi, so the angle is stored as a fraction of pi: j = 64 is asin(0.5) =
    // pi/6 and gives 2796202.
    table[640 + j] = floored(std::asin(j / 128.0) * 5340353.715440872);
    table[768 + j] = floored(std::tan(j * kPi / 256) * 65536.0);
    const double c = std::cos(j * kPi / 256) * 16777216.0;
    // cos(0) scales to exactly 2^24, which the 24-bit mask would turn into 0, so it is held at the
    // largest value.
    table[896 + j] = c > 16777215.0 ? 0xFFFFFF : floored(c);
  }
  // A library result slightly under 1 would floor to 0x00FFFF, so entry 832 is set directly.
  table[768 + 64] = 0x010000;  // tan(pi/4) is exactly 1
}

bool file_exists(const char* path) {
  FILE* f = DorvakLogOpen(path, "rb");
  if (!f) return false;
  DorvakLogClose(f);
  return true;
}

}  // namespace

void cx4_synthesize_data_rom(Cx4* cx4) {
  if (!cx4) return;
  synthesize(cx4->dataRom);
  cx4->dataRomLoaded = 1;
}

// Compares the file with whatever the table holds now, so synthesis has to run first for the
// verdict to mean anything.
int cx4_verify_against_file(Cx4* cx4, const char* path) {
  if (!cx4 || !path) return 0;
  FILE* f = DorvakLogOpen(path, "rb");
  if (!f) return 0;
  // One byte more than the table so a longer file is seen.
  uint8_t bytes[kCx4DataRomFileSize + 1];
  size_t count = std::fread(bytes, 1, sizeof bytes, f);
  // The seek only finds the real length for the message. If it fails, count stays at 3073 and the
  // file is still rejected.
  if (count > kCx4DataRomFileSize && std::fseek(f, 0, SEEK_END) == 0) {
    const long end = std::ftell(f);
    if (end > 0) count = size_t(end);
  }
  DorvakLogClose(f);
  if (count != kCx4DataRomFileSize) {
    DorvakLogPrint(stderr, "[cx4] %s is %u bytes, expected 3072 — ignoring\n", path, unsigned(count));
    return 0;
  }
  uint32_t fileTable[kCx4DataRomEntries];
  unsigned differences = 0, first = 0;
  for (size_t k = 0; k < kCx4DataRomEntries; ++k) {
    // Entries are stored low byte first: 56 34 12 in hex reads as 0x123456.
    fileTable[k] = uint32_t(bytes[3 * k]) | uint32_t(bytes[3 * k + 1]) << 8 | uint32_t(bytes[3 * k + 2]) << 16;
    if (fileTable[k] != (cx4->dataRom[k] & 0xFFFFFF)) {
      if (!differences) first = unsigned(k);
      ++differences;
    }
  }
  if (!differences) {
    DorvakLogPrint(stderr, "[cx4] data ROM synthesis VERIFIED bit-exact against %s (1024/1024)\n", path);
    return 1;
  }
  DorvakLogPrint(stderr,
                 "\n[cx4] ***  SYNTHESIS MISMATCH  ***\n[cx4] %u of 1024 synthesized entries differ from %s "
                 "(first at %u:\n[cx4] synth=%#08x file=%#08x). Trusting the FILE and continuing.\n[cx4] This "
                 "means the closed-form model is wrong on this platform's\n[cx4] libm — please report it; see "
                 "tests/test_cx4_datarom.py.\n\n",
                 differences, path, first, unsigned(cx4->dataRom[first]), unsigned(fileTable[first]));
  std::memcpy(cx4->dataRom, fileTable, sizeof fileTable);
  cx4->dataRomLoaded = 1;
  return 1;
}

bool cx4_load_firmware(Cx4* cx4, const char* romPath) {
  if (!cx4) return false;
  cx4_synthesize_data_rom(cx4);
  std::string candidates[5];
  int n = 0;
  const char* env = std::getenv("CORVANE_CX4_ROM");
  if (env && *env) candidates[n++] = env;
  candidates[n++] = "cx4.rom";
  candidates[n++] = "cx4.data.rom";
  candidates[n++] = "firmware/cx4.rom";
  // A longer ROM path just loses its sibling candidate. A path without a separator adds none
  // either, since plain "cx4.rom" is already in the list.
  if (romPath && std::strlen(romPath) <= 1007) {
    const std::string path = romPath;
    const size_t slash = path.find_last_of("/\\");
    if (slash != std::string::npos) candidates[n++] = path.substr(0, slash + 1) + "cx4.rom";
  }
  bool used = false;
  for (int k = 0; k < n && !used; ++k) {
    if (!file_exists(candidates[k].c_str())) continue;
    used = cx4_verify_against_file(cx4, candidates[k].c_str()) != 0;
    break;  // only the first file that exists is consulted
  }
  if (!used)
    DorvakLogPrint(stderr,
                   "[cx4] data ROM synthesized from closed forms (no cx4.rom present to cross-check against; "
                   "none is required)\n");
  return true;
}

uint32_t cx4_firmware_loaded(Cx4* cx4) { return cx4 ? cx4->dataRomLoaded : 0; }

uint32_t cx4_read_data_rom(Cx4* cx4, uint32_t index) {
  if (!cx4) return 0;
  index &= 0x3FF;
  if (!cx4->dataRomLoaded && !cx4->rdromWarned) {
    cx4->rdromWarned = 1;
    DorvakLogPrint(stderr,
                   "[cx4] RDROM executed before the HG51B S169 data ROM was initialized —\n[cx4] every result "
                   "derived from it will be wrong (reading zeros).\n[cx4] Call cx4_load_firmware() during "
                   "cartridge initialization.\n");
  }
  // A hit count of zero marks the first read, which sets both bounds whatever they held. The count
  // must therefore be raised after these two tests.
  if (!cx4->rdromHits || index < cx4->rdromLowest) cx4->rdromLowest = index;
  if (!cx4->rdromHits || index > cx4->rdromHighest) cx4->rdromHighest = index;
  ++cx4->rdromHits;
  // One bit per index, 64 to a word: index 341 sets bit 21 of word 5 and counts towards quarter 1.
  cx4->rdromMap[index >> 6] |= uint64_t(1) << (index & 63);
  ++cx4->rdromQuarter[index >> 8];
  return cx4->dataRom[index] & 0xFFFFFF;
}

uint64_t cx4_rdrom_hits(Cx4* cx4) { return cx4 ? cx4->rdromHits : 0; }

uint64_t cx4_rdrom_block_hits(Cx4* cx4, int quarter) {
  if (!cx4 || quarter < 0 || quarter > 3) return 0;
  return cx4->rdromQuarter[quarter];
}

// Counts the set bits of the map, so repeated reads of one index count once.
uint32_t cx4_rdrom_distinct(Cx4* cx4) {
  if (!cx4) return 0;
  uint32_t n = 0;
  for (uint64_t word : cx4->rdromMap) n += uint32_t(std::popcount(word));
  return n;
}

// Either pointer may be null. The bounds describe real reads only once rdromHits is above zero.
void cx4_rdrom_index_range(Cx4* cx4, uint32_t* lowest, uint32_t* highest) {
  if (lowest) *lowest = cx4 ? cx4->rdromLowest : 0;
  if (highest) *highest = cx4 ? cx4->rdromHighest : 0;
}
