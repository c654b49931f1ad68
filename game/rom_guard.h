// The ROM identity guard: the one test of whether an image is the revision the game was made for.
#pragma once

#include <cstddef>
#include <cstdint>

// The supported image's SHA-256 as 64 lower-case hex digits; empty when the build names none
// (DORVAK_ROM_SHA256), and then no digest is compared. The CRC-32 for the host: 8 lower-case hex
// digits (DORVAK_ROM_CRC32), or empty, and then the host checks none. Each program links one
// definition (game/identity/, written by cmake/rom_identity.cmake).
extern const char kDorvakRomSha256[];
extern const char kDorvakRomCrc32[];

inline constexpr size_t kDorvakRomSize = 0x140000;

// A 512-byte copier header (size mod 0x8000 == 0x200) is skipped unseen; the rest must be
// 0x140000 bytes whose SHA-256 in lower-case hex equals `expected`. A null or empty `expected`
// compares no digest.
bool DorvakRomMatchesDigest(const uint8_t* data, size_t size, const char* expected);
// Against this build's digest. No side effects.
bool DorvakRomMatches(const uint8_t* data, size_t size);
// Returns only for a matching image; otherwise prints why and ends the process with code 1.
void DorvakVerifyLoadedRom(const uint8_t* data, size_t size);
