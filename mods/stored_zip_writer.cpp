/*
 * Writes the headers and end record of an uncompressed ZIP archive one byte at a time through a
 * moving pointer, so the result does not depend on the host's byte order or struct padding. Each
 * put returns the next free position, which makes the order of the calls the layout itself: adding
 * or moving one shifts the fields after it. The caller must have room for the whole record at the
 * pointer.
 */
#include "mods/stored_zip_writer.h"

namespace Corvane {
namespace {

constexpr uint32_t kZipVersion = 20;

// Low byte first: 0x1234 becomes 34 12. Higher bits are dropped, so name_length and entries must
// fit in 16 bits.
uint8_t* put16(uint8_t* at, uint32_t value) {
  *at++ = static_cast<uint8_t>(value);
  *at++ = static_cast<uint8_t>(value >> 8);
  return at;
}

uint8_t* put32(uint8_t* at, uint32_t value) { return put16(put16(at, value & 0xFFFF), value >> 16); }

// From the CRC to the extra-field length: the same in both headers.
uint8_t* put_sizes(uint8_t* at, const StoredZipFields& entry) {
  at = put32(at, entry.crc32);
  // Stored data is not compressed, so the compressed and uncompressed sizes are equal.
  at = put32(at, entry.size);
  at = put32(at, entry.size);
  at = put16(at, entry.name_length);
  return put16(at, 0);
}

}  // namespace

uint8_t* stored_zip_local_header(uint8_t* at, const StoredZipFields& entry) {
  at = put32(at, 0x04034B50);
  at = put16(at, kZipVersion);
  at = put16(at, 0);  // flags
  at = put16(at, 0);  // stored
  at = put16(at, entry.stamp.time);
  at = put16(at, entry.stamp.date);
  return put_sizes(at, entry);
}

uint8_t* stored_zip_central_header(uint8_t* at, const StoredZipFields& entry) {
  at = put32(at, 0x02014B50);
  at = put16(at, kZipVersion);  // made by
  at = put16(at, kZipVersion);  // needed
  at = put16(at, 0);
  at = put16(at, 0);
  at = put16(at, entry.stamp.time);
  at = put16(at, entry.stamp.date);
  at = put_sizes(at, entry);
  at = put16(at, 0);  // comment
  at = put16(at, 0);  // disk
  at = put16(at, 0);  // internal attributes
  at = put32(at, entry.stamp.attributes);
  return put32(at, entry.local_header_offset);
}

uint8_t* stored_zip_end_record(uint8_t* at, uint32_t entries, uint32_t directory_size, uint32_t directory_at) {
  at = put32(at, 0x06054B50);
  at = put16(at, 0);
  at = put16(at, 0);
  at = put16(at, entries);
  at = put16(at, entries);
  at = put32(at, directory_size);
  at = put32(at, directory_at);
  return put16(at, 0);
}

}  // namespace Corvane
