/*
 * Loads a ROM image into memory and compares a hash of it with the identity a build expects. A
 * check that has something to compare loads the file afresh through rom_image_load, hashes the
 * bytes after any copier header and frees the image, so nothing is kept between calls. A mismatch
 * in the single-hash checks goes to the log and a message box, while the table lookup only logs.
 */
#include "host/app/rom_check.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/base/crc32.h"
#include "host/base/dorvak_log.h"
#include "host/report/message_box.h"
#include "host/base/sha256.h"

namespace {

constexpr size_t kCopierHeader = 512;

void hex_digest(const uint8_t digest[32], char out[65]) {
  // Each call writes two digits and a terminator that the next call overwrites; the last
  // terminator lands at out[64].
  for (int i = 0; i < 32; ++i) snprintf(out + i * 2, 3, "%02x", digest[i]);
}

void wrong_rom(const char* text) {
  DorvakLogPrint(stderr, "[Launcher] %s\n", text);
  DorvakLogWriteNow();  // before the box waits on the player
  host_message_box(HostBoxKind::Warning, "Wrong ROM", text);
}

bool image_sha256(const char* path, uint8_t digest[32]) {
  RomImage image;
  if (!rom_image_load(path, &image)) return false;
  sha256_compute(image.data, image.size, digest);
  rom_image_free(&image);
  return true;
}

}  // namespace

int rom_image_load(const char* path, RomImage* image) {
  if (!image) return 0;
  *image = {};
  FILE* f = path ? DorvakLogOpen(path, "rb") : nullptr;
  if (!f) {
    DorvakLogPrint(stderr, "[Launcher] Cannot open '%s'\n", path ? path : "(null)");
    return 0;
  }
  // Starting at -1 lets a failed seek, a failed ftell and an empty file all leave through the same
  // size <= 0 test.
  long size = -1;
  if (fseek(f, 0, SEEK_END) == 0) size = ftell(f);
  if (size <= 0 || fseek(f, 0, SEEK_SET) != 0) {
    DorvakLogClose(f);
    return 0;
  }
  auto* buffer = static_cast<uint8_t*>(malloc(size_t(size)));
  if (!buffer || fread(buffer, 1, size_t(size), f) != size_t(size)) {
    free(buffer);
    DorvakLogClose(f);
    return 0;
  }
  DorvakLogClose(f);
  // The malloc address is kept apart because data may move past the header and could then no
  // longer be passed to free.
  image->buffer = buffer;
  image->data = buffer;
  image->size = size_t(size);
  // Example: 524800 bytes is 512 * 1024 + 512, so the first 512 bytes are skipped; 524288 bytes
  // leaves no remainder and is kept whole.
  if (image->size % 1024 == kCopierHeader) {
    image->data += kCopierHeader;
    image->size -= kCopierHeader;
  }
  return 1;
}

void rom_image_free(RomImage* image) {
  if (!image) return;
  free(image->buffer);
  *image = {};
}

int corvane_rom_is_readable(const char* path) {
  FILE* f = path ? DorvakLogOpen(path, "rb") : nullptr;
  if (!f) return 0;
  DorvakLogClose(f);
  return 1;
}

int corvane_rom_verify_crc32(const char* path, uint32_t expected_crc) {
  if (expected_crc == 0) return 1;
  RomImage image;
  if (!rom_image_load(path, &image)) return 0;
  const uint32_t got = crc32_compute(image.data, image.size);
  rom_image_free(&image);
  if (got == expected_crc) return 1;
  char text[256];
  snprintf(text, sizeof text,
           "ROM CRC32 mismatch.\n\nExpected: %08X\nGot:      %08X\n\nPlease select the correct ROM file.", expected_crc,
           got);
  wrong_rom(text);
  return 0;
}

int corvane_rom_verify_sha256(const char* path, const uint8_t* expected_digest) {
  if (!expected_digest) return 1;
  uint8_t got[32];
  if (!image_sha256(path, got)) return 0;
  if (memcmp(got, expected_digest, 32) == 0) return 1;
  char want_hex[65], got_hex[65], text[256];
  hex_digest(expected_digest, want_hex);
  hex_digest(got, got_hex);
  snprintf(text, sizeof text, "ROM SHA-256 mismatch.\n\nExpected:\n%s\n\nGot:\n%s\n\nPlease select the correct ROM file.",
           want_hex, got_hex);
  wrong_rom(text);
  return 0;
}

int corvane_rom_match_sha256(const char* path, const uint8_t (*digests)[32], size_t count) {
  uint8_t got[32];
  // A file that cannot be loaded gives the same -1 as an unknown hash.
  if (!image_sha256(path, got)) return -1;
  for (size_t i = 0; i < count; ++i)
    if (digests && memcmp(digests[i], got, 32) == 0) return int(i);
  char hex[65];
  hex_digest(got, hex);
  DorvakLogPrint(stderr, "[Launcher] ROM SHA-256 %s matches no known hash.\n", hex);
  return -1;
}
