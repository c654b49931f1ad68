// Every translated routine and game table is valid for exactly one cartridge revision, so any other
// image is refused before the console ever sees it.
#include "game/rom_guard.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/base/dorvak_log.h"
#include "host/base/sha256.h"

bool DorvakRomMatchesDigest(const uint8_t* data, size_t size, const char* expected) {
  if (size % 0x8000 == 0x200) {
    data += 0x200;
    size -= 0x200;
  }
  if (size != kDorvakRomSize || !data) return false;
  if (!expected || !*expected) return true;
  uint8_t digest[32];
  sha256_compute(data, size, digest);
  static constexpr char kHex[] = "0123456789abcdef";
  char text[65];
  for (int i = 0; i < 32; ++i) {
    text[2 * i] = kHex[digest[i] >> 4];
    text[2 * i + 1] = kHex[digest[i] & 15];
  }
  text[64] = '\0';
  return std::strcmp(text, expected) == 0;
}

bool DorvakRomMatches(const uint8_t* data, size_t size) { return DorvakRomMatchesDigest(data, size, kDorvakRomSha256); }

void DorvakVerifyLoadedRom(const uint8_t* data, size_t size) {
  if (!DorvakRomMatches(data, size)) {
    DorvakLogPrint(stderr, "Rejected ROM: size or SHA-256 differs from the analyzed revision.\n");
    std::exit(1);
  }
  if (!*kDorvakRomSha256)
    DorvakLogPrint(stderr, "ROM accepted unchecked: this build names no expected SHA-256 (DORVAK_ROM_SHA256).\n");
}
