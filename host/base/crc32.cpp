/*
 * Computes CRC-32 one byte at a time from a 256-entry table, keeping the running value free of the
 * final inversion so that data can be fed in several pieces.
 */
#include "host/base/crc32.h"

#include <array>

namespace {

std::array<uint32_t, 256> make_table() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[i] = c;
  }
  return t;
}

// Built on first use; the static initialiser is thread-safe.
const std::array<uint32_t, 256>& table() {
  static const std::array<uint32_t, 256> t = make_table();
  return t;
}

}  // namespace

uint32_t crc32_update(uint32_t crc, const void* data, size_t length) {
  const auto& t = table();
  const auto* p = static_cast<const uint8_t*>(data);
  // The table entry replaces eight single-bit shifts of the low byte.
  for (size_t i = 0; i < length; ++i) crc = (crc >> 8) ^ t[(crc ^ p[i]) & 0xFF];
  return crc;
}

uint32_t crc32_compute(const void* data, size_t length) {
  return crc32_update(0xFFFFFFFFu, data, length) ^ 0xFFFFFFFFu;
}
