// ROM images: loading with copier-header removal, and the identity checks by CRC-32 and SHA-256.
// A failed check prints its text and shows it in a "Wrong ROM" box (when a display is there).
#pragma once

#include <cstddef>
#include <cstdint>

struct RomImage {
  uint8_t* buffer;     // owned; release with rom_image_free
  const uint8_t* data; // the image after any 512-byte copier header
  size_t size;         // bytes at data
};

// 1 with the whole file in `image` (a size that is 512 more than a multiple of 1024 has a copier
// header, skipped); 0 for a file that cannot be opened ("[Launcher] Cannot open ..."), is empty or
// reads short. The image is cleared first.
int rom_image_load(const char* path, RomImage* image);
void rom_image_free(RomImage* image);
int corvane_rom_is_readable(const char* path);
// Expected 0 accepts without loading.
int corvane_rom_verify_crc32(const char* path, uint32_t expected_crc);
// A null digest accepts without loading.
int corvane_rom_verify_sha256(const char* path, const uint8_t* expected_digest);
// Index of the first table digest equal to the image's SHA-256, or -1.
int corvane_rom_match_sha256(const char* path, const uint8_t (*digests)[32], size_t count);
