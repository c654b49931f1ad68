// The translation converter's pieces that need no thread: the IPS applier, the scan that applies
// the built-in English table, the run scan that writes a translation.toml, the generic manifest and
// audit texts, and the fixed three-entry archive. Blocks are from the C allocator.
#pragma once

#include <cstddef>
#include <cstdint>

// The image every conversion starts from: no copier header.
inline constexpr size_t kDorvakTranslationRomSize = 0x140000;

// MD5 of the data as 32 lowercase hex digits and a terminating zero; returns `out`.
char* DorvakTranslationMd5(const void* data, size_t size, char out[33]);

// Applies an IPS patch to the image in place. Never grows the image; nothing may follow "EOF".
// On false the image may be partly patched.
bool DorvakIpsApply(const uint8_t* ips, size_t ips_size, uint8_t* rom, size_t rom_size);

// Applies a translation.toml in the built-in table's fixed layout: every source byte must match.
bool DorvakTranslationApplyEnglish(uint8_t* rom, size_t rom_size, const char* table);

// One rom_patch section per run of differing bytes; null when memory runs out.
char* DorvakTranslationBuildTable(const uint8_t* stock, const uint8_t* patched, size_t size);

// The manifest of a patch that is not registered, named after its MD5; null when memory runs out.
char* DorvakTranslationGenericManifest(const char* ips_md5, const char* rom_sha256);
// The one-line conversion.json of a converted patch; `english_base_md5` empty for a generic one.
char* DorvakTranslationAudit(const char* ips_md5, size_t ips_size, const char* english_base_md5, bool registered);

struct DorvakArchiveFile {
  const char* name;
  const char* data;
  size_t size;
};
// The stored archive of exactly three files, in the order given; null when memory runs out.
uint8_t* DorvakTranslationArchive(const DorvakArchiveFile files[3], size_t* out_size);
