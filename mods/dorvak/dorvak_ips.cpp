// IPS patches, the built-in English table and the converted package's texts and archive. All sizes
// and bounds are 64-bit so no record or table address can wrap a check.
#include "mods/dorvak/dorvak_ips.h"

#include <nettle/md5.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/base/crc32.h"
#include "mods/stored_zip_writer.h"

namespace {

// Supplies the steps that turn an IPS patch into an installable package. A patch is applied to a
// copy of the ROM image, the copy is compared with the stock image to give a text table of hex
// runs, and that table is stored with a manifest and an audit text in one archive. The table
// writer and the table reader share one layout, address then source_hex then en_hex, so a change
// to one needs the same change in the other. No state is kept between calls, and the caller frees
// each block returned.
constexpr char kHex[] = "0123456789abcdef";

// Accepts either letter case. The -1 for any other character lets the table scan refuse bad text
// instead of writing it to the ROM.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// snprintf into a new block of the exact size.
template <typename... Args>
char* format_block(const char* format, Args... args) {
  // The first pass only measures, so the arguments are formatted twice and must not change in
  // between.
  const int n = std::snprintf(nullptr, 0, format, args...);
  if (n < 0) return nullptr;
  char* text = static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1));
  if (!text) return nullptr;
  std::snprintf(text, static_cast<size_t>(n) + 1, format, args...);
  return text;
}

}  // namespace

char* DorvakTranslationMd5(const void* data, size_t size, char out[33]) {
  md5_ctx ctx;
  md5_init(&ctx);
  // Empty input skips the update, so `data` may then be null; the result is the digest of no
  // bytes.
  if (size) md5_update(&ctx, size, static_cast<const uint8_t*>(data));
  uint8_t digest[MD5_DIGEST_SIZE];
  md5_digest(&ctx, MD5_DIGEST_SIZE, digest);
  for (int i = 0; i < MD5_DIGEST_SIZE; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 15];
  }
  out[32] = '\0';
  return out;
}

bool DorvakIpsApply(const uint8_t* ips, size_t ips_size, uint8_t* rom, size_t rom_size) {
  // Eight bytes is the shortest whole patch: the five of "PATCH" and the three of "EOF".
  if (!ips || !rom || ips_size < 8 || std::memcmp(ips, "PATCH", 5) != 0) return false;
  size_t at = 5;
  // Each advance of `at` is checked against the bytes left first, so this subtraction cannot wrap.
  while (ips_size - at >= 3) {
    // The marker is tested before the bytes are read as an offset, so a record at 0x454F46 ("EOF"
    // in ASCII) cannot be expressed.
    if (ips[at] == 'E' && ips[at + 1] == 'O' && ips[at + 2] == 'F') return at + 3 == ips_size;
    const uint64_t offset = static_cast<uint64_t>(ips[at]) << 16 | ips[at + 1] << 8 | ips[at + 2];
    at += 3;
    if (ips_size - at < 2) return false;
    const uint64_t size = static_cast<uint64_t>(ips[at]) << 8 | ips[at + 1];
    at += 2;
    if (size != 0) {
      // A 24-bit offset plus a 16-bit size cannot overflow 64 bits, so the plain sum is enough
      // here.
      if (offset + size > rom_size || ips_size - at < size) return false;
      std::memcpy(rom + offset, ips + at, size);
      at += size;
    } else {
      // Size zero marks a run: a two-byte count and one fill byte. For example 00 10 00, 00 00, 00
      // 04, FF sets four bytes from 0x1000 to 0xFF.
      if (ips_size - at < 3) return false;
      const uint64_t run = static_cast<uint64_t>(ips[at]) << 8 | ips[at + 1];
      const uint8_t fill = ips[at + 2];
      at += 3;
      if (run == 0 || offset + run > rom_size) return false;
      std::memset(rom + offset, fill, run);
    }
  }
  // The data ended without an "EOF" marker, so a cut-off patch fails even if its records were all
  // applied.
  return false;
}

bool DorvakTranslationApplyEnglish(uint8_t* rom, size_t rom_size, const char* table) {
  if (!rom || !table) return false;
  static const char kAddress[] = "address = ";
  static const char kSource[] = "source_hex = \"";
  static const char kEnglish[] = "en_hex = \"";
  const char* at = table;
  for (;;) {
    const char* section = std::strstr(at, "[[rom_patch]]");
    // Running out of sections is the normal end, so a table with none succeeds and changes
    // nothing.
    if (!section) return true;
    const char* address = std::strstr(section, kAddress);
    const char* source = std::strstr(section, kSource);
    const char* english = std::strstr(section, kEnglish);
    if (!address || !source || !english) return false;
    // Base 0 reads the "0x" prefix the table writer puts there; the -1 leaves out the key's
    // terminating zero.
    const uint64_t offset = std::strtoull(address + sizeof kAddress - 1, nullptr, 0);
    source += sizeof kSource - 1;
    english += sizeof kEnglish - 1;
    const char* source_end = std::strchr(source, '"');
    const char* english_end = std::strchr(english, '"');
    if (!source_end || !english_end) return false;
    const uint64_t length = static_cast<uint64_t>(source_end - source);
    if (length != static_cast<uint64_t>(english_end - english) || length % 2 != 0) return false;
    const uint64_t count = length / 2;
    // The address can be any 64-bit number, so the count is compared with the room left; `offset +
    // count` could wrap.
    if (offset > rom_size || count > rom_size - offset) return false;
    for (uint64_t i = 0; i < count; ++i) {
      const int s_hi = hex_digit(source[2 * i]), s_lo = hex_digit(source[2 * i + 1]);
      const int e_hi = hex_digit(english[2 * i]), e_lo = hex_digit(english[2 * i + 1]);
      if (s_hi < 0 || s_lo < 0 || e_hi < 0 || e_lo < 0) return false;
      // Checking and writing go byte by byte, so a mismatch leaves earlier bytes already replaced.
      // With source "0A" and English "1F", the ROM must hold 10 and then holds 31.
      if (rom[offset + i] != (s_hi << 4 | s_lo)) return false;
      rom[offset + i] = static_cast<uint8_t>(e_hi << 4 | e_lo);
    }
    at = english_end + 1;
  }
}

// Works in two passes, one to size the block and one to fill it. Both must split the runs in the
// same way, or the writes would pass the end of the block. Equal images give the header alone.
char* DorvakTranslationBuildTable(const uint8_t* stock, const uint8_t* patched, size_t size) {
  static const char kHeader[] = "schema = 1\ndefault_lang = \"en\"\n\n";
  size_t capacity = 64;
  for (size_t i = 0; i < size;) {
    if (stock[i] == patched[i]) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < size && stock[end] != patched[end]) ++end;
    // Each differing byte takes two hex digits in both strings, hence 4 per byte. The fixed text
    // of a section is at most 72 characters, even with a 16-digit address, so 128 covers it.
    capacity += 128 + 4 * (end - i);
    i = end;
  }
  char* text = static_cast<char*>(std::malloc(capacity));
  if (!text) return nullptr;
  char* out = text;
  std::memcpy(out, kHeader, sizeof kHeader - 1);
  out += sizeof kHeader - 1;
  auto put_hex = [&out](const uint8_t* bytes, size_t n) {
    for (size_t k = 0; k < n; ++k) {
      *out++ = kHex[bytes[k] >> 4];
      *out++ = kHex[bytes[k] & 15];
    }
  };
  auto put_text = [&out](const char* s) {
    const size_t n = std::strlen(s);
    std::memcpy(out, s, n);
    out += n;
  };
  for (size_t i = 0; i < size;) {
    if (stock[i] == patched[i]) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < size && stock[end] != patched[end]) ++end;
    put_text("[[rom_patch]]\n");
    // The line is at most 29 characters, so it is never cut and the returned length is what was
    // written.
    out += std::snprintf(out, 40, "address = 0x%zx\n", i);
    put_text("source_hex = \"");
    put_hex(stock + i, end - i);
    put_text("\"\nen_hex = \"");
    put_hex(patched + i, end - i);
    put_text("\"\n\n");
    i = end;
  }
  *out = '\0';
  return text;
}

// The id is the same for every custom patch; the MD5 in the version, name and description tells
// them apart.
char* DorvakTranslationGenericManifest(const char* ips_md5, const char* rom_sha256) {
  return format_block(
      "format_version = 1\n"
      "id = \"dorvak.translation.generic\"\n"
      "version = \"1.0-%s\"\n"
      "name = \"Dorvak custom IPS %s\"\n"
      "author = \"Unknown\"\n"
      "description = \"Unverified generic IPS conversion. Source MD5: %s. Gameplay compatibility is not guaranteed.\"\n"
      "resolver = \"declarative\"\n"
      "save_compatibility = \"shared\"\n"
      "\n"
      "[[target]]\n"
      "game_id = \"dorvak-jp\"\n"
      "rom_sha256 = \"%s\"\n"
      "\n"
      "[[feature]]\n"
      "id = \"generic\"\n"
      "name = \"Custom IPS\"\n"
      "default_enabled = false\n"
      "\n"
      "[[plugin]]\n"
      "feature = \"generic\"\n"
      "id = \"dorvak.translation.generic\"\n",
      ips_md5, ips_md5, ips_md5, rom_sha256);
}

// Nothing is escaped, so the digests must hold no quote or backslash.
char* DorvakTranslationAudit(const char* ips_md5, size_t ips_size, const char* english_base_md5, bool registered) {
  return format_block("{\"ips_md5\":\"%s\",\"ips_size\":%zu,\"english_base_md5\":\"%s\",\"converter\":\"native-c\","
                      "\"registered\":%s}",
                      ips_md5, ips_size, english_base_md5, registered ? "true" : "false");
}

uint8_t* DorvakTranslationArchive(const DorvakArchiveFile files[3], size_t* out_size) {
  // Counts the exact size up front; each name counts twice because it follows both its local
  // header and its directory entry.
  uint64_t total = Corvane::kStoredZipEndRecordSize;
  for (int i = 0; i < 3; ++i)
    total += Corvane::kStoredZipLocalHeaderSize + Corvane::kStoredZipCentralHeaderSize +
             2 * static_cast<uint64_t>(std::strlen(files[i].name)) + files[i].size;
  // The archive's sizes and offsets are 32-bit fields. This limit on the total keeps every later
  // cast from losing bits.
  if (total > UINT32_MAX) return nullptr;
  uint8_t* block = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(total)));
  if (!block) return nullptr;
  uint8_t* at = block;
  Corvane::StoredZipFields entries[3];
  for (int i = 0; i < 3; ++i) {
    Corvane::StoredZipFields& entry = entries[i];
    entry.crc32 = crc32_compute(files[i].data, files[i].size);
    entry.size = static_cast<uint32_t>(files[i].size);
    entry.name_length = static_cast<uint32_t>(std::strlen(files[i].name));
    // Taken before the local header is written, since the directory entry must point at that
    // header's first byte.
    entry.local_header_offset = static_cast<uint32_t>(at - block);
    // Dated 1980-01-01 and, in the directory, a regular file with mode 0644.
    entry.stamp = {0, 0x0021, 0x81A40000};
    at = Corvane::stored_zip_local_header(at, entry);
    std::memcpy(at, files[i].name, entry.name_length);
    at += entry.name_length;
    if (files[i].size) std::memcpy(at, files[i].data, files[i].size);
    at += files[i].size;
  }
  const uint32_t directory_at = static_cast<uint32_t>(at - block);
  for (int i = 0; i < 3; ++i) {
    at = Corvane::stored_zip_central_header(at, entries[i]);
    std::memcpy(at, files[i].name, entries[i].name_length);
    at += entries[i].name_length;
  }
  const uint32_t directory_size = static_cast<uint32_t>(at - block) - directory_at;
  at = Corvane::stored_zip_end_record(at, 3, directory_size, directory_at);
  *out_size = static_cast<size_t>(at - block);
  return block;
}
