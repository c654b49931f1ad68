// The records of a stored (uncompressed) ZIP archive, field by field, for the archives whose exact
// bytes matter: peers compare their SHA-256, so every field is fixed here and only what an entry
// really has (its CRC, size, name length and where it starts) and its stamp vary.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Corvane {

constexpr size_t kStoredZipLocalHeaderSize = 30;
constexpr size_t kStoredZipCentralHeaderSize = 46;
constexpr size_t kStoredZipEndRecordSize = 22;

// The DOS time and date of both headers and the central record's external attributes; the
// canonical package archive leaves all three zero.
struct StoredZipStamp {
  uint16_t time = 0;
  uint16_t date = 0;
  uint32_t attributes = 0;
};

struct StoredZipFields {
  uint32_t crc32 = 0;
  uint32_t size = 0;
  uint32_t name_length = 0;
  uint32_t local_header_offset = 0;  // central record only
  StoredZipStamp stamp;
};

// Each writes its record's fixed-size bytes (the name and data follow, written by the caller) at
// `at` and returns the byte after them.
uint8_t* stored_zip_local_header(uint8_t* at, const StoredZipFields& entry);
uint8_t* stored_zip_central_header(uint8_t* at, const StoredZipFields& entry);
uint8_t* stored_zip_end_record(uint8_t* at, uint32_t entries, uint32_t directory_size, uint32_t directory_at);

}  // namespace Corvane
