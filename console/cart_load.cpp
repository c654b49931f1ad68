/*
 * Turns a raw ROM file image into a loaded cartridge. snes_loadRom decodes up to four places where
 * a header can sit, scores each for plausibility and takes the best. That header gives the board
 * type and the battery RAM size, and shows whether 512 leading bytes must be skipped. The image is
 * then padded to a power of two by mirroring and handed to cart_load. Rejections happen before
 * cart_load, so a refused image leaves the current cartridge as it was.
 */
#include "console/cart_load.h"

#include <cstring>
#include <vector>

#include "console/cart.h"
#include "console/snes.h"
#include "host/base/dorvak_log.h"
#include "mods/mod_runtime.h"

namespace {

// One decoded header candidate.
struct RomHeaderInfo {
  // 1 is the basic header, 2 has a valid byte just before it, and 3 has a further block of fields
  // from 16 bytes before it.
  uint8_t headerVersion;
  char name[22];
  uint8_t mapSpeed;
  uint8_t mapMode;
  uint8_t coprocessor;
  uint8_t chips;
  uint32_t romSize;
  uint32_t ramSize;
  uint8_t region;
  uint8_t developerId;
  uint8_t romVersion;
  uint16_t checksumComplement;
  uint16_t checksum;
  char makerCode[3];
  char gameCode[5];
  uint32_t flashSize;
  uint32_t exRamSize;
  uint8_t specialVersion;
  uint8_t exCoprocessor;
  int16_t score;
  bool pal;
  uint8_t cartType;
  uint8_t ramSizeCode;  // the raw header byte, for an exact message when the size is clamped
};

constexpr size_t kCopierHeaderSize = 512;
// Below the floor of 0 that selection starts from, so a candidate that was not decoded can never
// win.
constexpr int kUndecodedScore = -50;
// Largest image whose power-of-two padding still fits the cartridge's 32-bit ROM size.
constexpr size_t kRomMaxSize = size_t(1) << 31;

// Keeps control bytes out of the log and makes the title safe to compare as text.
char printable(uint8_t c) { return (c >= 0x20 && c <= 0x7E) ? char(c) : '.'; }

// Header size fields are 1 KiB << code; computed wide so that large codes cannot wrap.
uint64_t kib_shift(uint8_t code) { return uint64_t(1024) << (code & 0x1F); }

// Code 21 gives 2^31 and fits; code 22 gives 2^32 and becomes $FFFFFFFF instead of wrapping to 0.
uint32_t saturate32(uint64_t v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(v); }

// Battery RAM the header asks for, bounded so that a malformed header cannot demand gigabytes.
uint32_t clamp_sram_size(const RomHeaderInfo& info) {
  const uint64_t asked = kib_shift(info.ramSizeCode);
  if (asked > kRomMaxSramSize) {
    DorvakLogPrintf("[snes_load] header asks for %llu bytes of battery RAM; clamped to %u\n",
                    static_cast<unsigned long long>(asked), kRomMaxSramSize);
    return kRomMaxSramSize;
  }
  return info.ramSize;
}

bool is_low_map_nibble(uint8_t lo) { return lo <= 3 || lo == 5; }

// Adds up independent hints, so one bad field does not rule a header out. Map byte $20, no chips,
// region 1, matching checksums, a reset vector of $8000 and $78 as the first opcode score 10 + 7 +
// 8 + 28 - 12 + 6 = 47.
int16_t score_header(const uint8_t* image, size_t n, size_t h, const RomHeaderInfo& info) {
  int score = 0;
  const uint8_t map = image[h + 21];
  const uint8_t mapHi = map >> 4, mapLo = map & 0x0F;
  if (mapHi == 2 || mapHi == 3)
    score += is_low_map_nibble(mapLo) ? 10 : 3;
  else
    score += is_low_map_nibble(mapLo) ? 1 : -6;
  const uint8_t chip = image[h + 22];
  const uint8_t chipLo = chip & 0x0F, chipHi = chip >> 4;
  if (chipLo == 7 || chipLo == 8 || chipLo >= 11) score -= 7;
  if (chipHi >= 6 && chipHi <= 13) score -= 7;
  if (info.region <= 20) score += 7;
  // A checksum and its complement add up to $FFFF. The sum is made in 32 bits, so a carry cannot
  // pass for a match.
  score += (uint32_t(info.checksum) + info.checksumComplement == 0xFFFF) ? 8 : -6;
  const uint16_t resetVector = uint16_t(image[h + 60] | (image[h + 61] << 8));
  // The heaviest hint: the CPU starts in bank 0, where cartridge ROM lies at $8000 and above, so a
  // vector below that is implausible.
  if (resetVector & 0x8000) score += 28;
  score -= 12;
  // The header lies $7FC0 into its 32 KiB bank, so the subtraction finds the start of the bank.
  // For h = $81C0 that is $200, and a vector of $8000 points to image offset $200.
  const size_t opcodeAt = h - 0x7FC0 + (resetVector & 0x7FFF);
  if (opcodeAt < n) {
    const uint8_t op = image[opcodeAt];
    if (op == 0x78 || op == 0x18)
      score += 6;
    else if (op == 0x4C || op == 0x5C || op == 0x9C)
      score += 3;
    else if (op == 0x00 || op == 0xDB || op == 0xFF)
      score -= 6;
  } else {
    score -= 20;
  }
  return int16_t(score);
}

// Decodes the candidate at h; the caller guarantees h + 64 <= n and h >= $7FC0.
RomHeaderInfo read_header(const uint8_t* image, size_t n, size_t h) {
  RomHeaderInfo info{};
  info.developerId = image[h + 26];
  info.headerVersion = 1;
  if (image[h + 20] == 0) info.headerVersion = 2;
  // Comes after the zero-byte test because it overrides that result.
  if (info.developerId == 0x33) info.headerVersion = 3;
  for (int i = 0; i < 21; i++) info.name[i] = printable(image[h + i]);
  info.name[21] = 0;
  info.mapSpeed = image[h + 21] >> 4;
  info.mapMode = image[h + 21] & 0x0F;
  info.coprocessor = image[h + 22] >> 4;
  info.chips = image[h + 22] & 0x0F;
  info.romSize = saturate32(kib_shift(image[h + 23]));
  info.ramSize = saturate32(kib_shift(image[h + 24]));
  info.ramSizeCode = image[h + 24];
  info.region = image[h + 25];
  info.romVersion = image[h + 27];
  info.checksumComplement = uint16_t(image[h + 28] | (image[h + 29] << 8));
  info.checksum = uint16_t(image[h + 30] | (image[h + 31] << 8));
  if (info.headerVersion == 3) {
    // The extra fields lie before the header, so h must be at least 16.
    info.makerCode[0] = printable(image[h - 16]);
    info.makerCode[1] = printable(image[h - 15]);
    info.makerCode[2] = 0;
    for (int i = 0; i < 4; i++) info.gameCode[i] = printable(image[h - 14 + i]);
    info.gameCode[4] = 0;
    info.flashSize = saturate32(kib_shift(image[h - 4]));
    info.exRamSize = saturate32(kib_shift(image[h - 3]));
    info.specialVersion = image[h - 2];
  }
  if (info.headerVersion >= 2) info.exCoprocessor = image[h - 1];
  info.pal = (info.region >= 2 && info.region <= 12) || info.region == 17;
  // Candidates $7FC0 and $81C0 count as LoROM, $FFC0 and $101C0 as HiROM. The position decides
  // this, not the map mode field.
  info.cartType = h < 0x9000 ? uint8_t(CartType::LoRom) : uint8_t(CartType::HiRom);
  // Scored last because it uses the region and checksums decoded above.
  info.score = score_header(image, n, h, info);
  return info;
}

bool title_starts_with(const RomHeaderInfo& info, const char* prefix) {
  return std::strncmp(info.name, prefix, std::strlen(prefix)) == 0;
}

// Fills buffer[length, padded) by repeatedly mirroring the tail, the way the board decodes
// a ROM whose size is not a power of two.
void mirror_to_size(std::vector<uint8_t>& buffer, size_t length, size_t padded) {
  // Each pass copies the tail whose size is the lowest set bit of length, which carries length
  // towards a power of two. From 5 units: copy 1 to reach 6, then copy 2 to reach 8. A 3 MiB image
  // repeats its last 1 MiB to fill 4 MiB. length must not be zero.
  size_t chunk = 1;
  while (length < padded) {
    if (length & chunk) {
      std::memcpy(buffer.data() + length, buffer.data() + length - chunk, chunk);
      length += chunk;
    }
    chunk <<= 1;
  }
}

}  // namespace

bool snes_loadRom(Snes* snes, const uint8_t* image, size_t n) {
  // A null image counts as empty, so the size check below rejects it.
  if (!image) n = 0;
  if (n < kRomMinSize) {
    DorvakLogPrintf("Failed to load rom: rom to small (%d bytes)\n", int(n));
    return false;
  }
  if (n > kRomMaxSize) {
    DorvakLogPrintf("Failed to load rom: rom too large (%zu bytes)\n", n);
    return false;
  }
  if (!snes || !snes->cart) return false;

  // The second and fourth positions are the first and third moved up by 512 bytes, for files that
  // begin with a copier header.
  static constexpr size_t kCandidates[4] = {0x7FC0, 0x81C0, 0xFFC0, 0x101C0};
  RomHeaderInfo candidates[4];
  // Decoded without a length check of its own: it relies on kRomMinSize covering the image up to
  // $8000.
  candidates[0] = read_header(image, n, kCandidates[0]);
  for (int c = 1; c < 4; c++) {
    // Decoded only when the whole 64-byte header area and what follows it is inside the image.
    if (n > kCandidates[c] + 0x3F) {
      candidates[c] = read_header(image, n, kCandidates[c]);
    } else {
      candidates[c] = RomHeaderInfo{};
      candidates[c].score = kUndecodedScore;
    }
  }
  int best = 0;
  // The floor of 0 makes the first candidate the default when no other scores above zero. The
  // strict comparison below keeps the earlier one on a tie.
  int bestScore = candidates[0].score < 0 ? 0 : candidates[0].score;
  for (int c = 1; c < 4; c++) {
    if (candidates[c].score > bestScore) {
      best = c;
      bestScore = candidates[c].score;
    }
  }
  const RomHeaderInfo& info = candidates[best];
  if (best == 1 || best == 3) {
    // From here on, image and n describe the bare ROM, so padding and mirroring work on its true
    // size.
    image += kCopierHeaderSize;
    n -= kCopierHeaderSize;
  }

  int type = info.cartType;
  bool sdd1Board = false;
  // A recognised coprocessor code replaces the LoROM or HiROM type found from the header position.
  if (info.coprocessor == 1) {
    type = int(CartType::SuperFx);
  } else if (info.coprocessor == 3) {
    type = int(CartType::Sa1);
  } else if (info.coprocessor == 0xF) {
    // An unknown sub-type is only logged; the load goes on with the plain LoROM or HiROM type.
    if (info.exCoprocessor == 0x10)
      type = int(CartType::Cx4);
    else
      DorvakLogPrintf(
          "Warning! Unmodelled custom coprocessor ($FFBF sub-type %02x) — its register window is unbacked; "
          "expect off-rails reads.\n",
          info.exCoprocessor);
  } else if (info.coprocessor == 0 && (info.chips == 3 || info.chips == 5)) {
    bool ok;
    // Map speed 2 is accepted only with chips 3 and map mode 0. Any other speed must match one
    // exact 21-character title, trailing spaces included, along with its map and chip values.
    if (info.mapSpeed == 2) {
      ok = info.chips == 3 && info.mapMode == 0;
      if (ok) type = int(CartType::Dsp1LoRom);
    } else {
      ok = std::strcmp(info.name, "SUPER MARIO KART     ") == 0 && info.mapSpeed == 3 && info.mapMode == 1 &&
           info.chips == 5;
      if (ok) type = int(CartType::Dsp1HiRom);
    }
    // Fails the load instead of running the game with a mapping that does not suit its board.
    if (!ok) {
      DorvakLogPrintf("Failed to load rom: unsupported NEC DSP board (map=%x, cartridge type=%02x)\n",
                      info.mapSpeed * 16 + info.mapMode, info.chips);
      return false;
    }
  } else if (info.coprocessor == 4 && (info.chips == 3 || info.chips == 5) && info.developerId == 0x33) {
    sdd1Board = true;
  }
  // These title prefixes select the S-DD1 board even if the header's chip fields do not, and
  // override any type chosen above.
  if (sdd1Board || title_starts_with(info, "STAR OCEAN") || title_starts_with(info, "STREET FIGHTER ALPHA2") ||
      title_starts_with(info, "STREET FIGHTER ZERO2"))
    type = int(CartType::Sdd1);

  DorvakLogPrintf("[snes_load] name=%s coproc=%d chips=%d maker=%02x -> cartType=%d\n", info.name, info.coprocessor,
                  info.chips, info.developerId, type);

  // Doubles until the image fits, so a 3 MiB image gets a 4 MiB buffer.
  size_t padded = kRomMinSize;
  while (padded < n) padded <<= 1;
  std::vector<uint8_t> rom(padded);
  std::memcpy(rom.data(), image, n);
  mirror_to_size(rom, n, padded);

  // RAM size requested by the mod runtime, used where the header provides none; zero or less means
  // no request.
  const int synthetic = snes_mod_runtime_synthetic_sram_size_c();
  const uint32_t syntheticSize = synthetic > 0 ? uint32_t(synthetic) : 0;
  uint32_t sramSize;
  switch (CartType(type)) {
    case CartType::SuperFx: {
      const uint32_t headerSram = clamp_sram_size(info);
      // Size code 0 decodes to 1024 bytes, so anything not above 1024 is taken as no stated size,
      // and this board then gets 64 KiB.
      sramSize = headerSram > 1024 ? headerSram : 65536;
      break;
    }
    case CartType::Cx4:
      sramSize = syntheticSize;
      break;
    case CartType::LoRom:
    case CartType::HiRom:
      // Here the chips field decides: when it is non-zero the header size is used as it is, even
      // 1024 bytes.
      sramSize = info.chips != 0 ? clamp_sram_size(info) : syntheticSize;
      break;
    default: {
      const uint32_t headerSram = clamp_sram_size(info);
      sramSize = headerSram > 1024 ? headerSram : syntheticSize;
      break;
    }
  }
  // cart_load copies the image, so the local buffer can go when this function returns.
  cart_load(snes->cart, type, rom.data(), uint32_t(padded), sramSize);
  return true;
}
