// ROM launchers: the ROM named on the command line, else the remembered one, else the one the
// player picks in the file dialog, checked against the build's expected identity. Each returns 1
// with the path in out (and remembers it in config.ini), or 0 when the player cancelled.
#pragma once

#include <cstddef>
#include <cstdint>

// Expected CRC-32 0 checks nothing.
int corvane_launcher_resolve_rom(int argc, char** argv, char* out, size_t size, uint32_t expected_crc);
// A null digest checks nothing.
int corvane_launcher_resolve_rom_sha256(int argc, char** argv, char* out, size_t size, const uint8_t* expected_digest);
// Any of `count` digests is accepted; an image matching none is loaded anyway, with a warning.
int corvane_launcher_resolve_rom_sha256_multi(int argc, char** argv, char* out, size_t size,
                                              const uint8_t (*digests)[32], size_t count);
