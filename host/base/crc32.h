// CRC-32 of ISO-HDLC / zlib (reflected polynomial 0xEDB88320).
#pragma once

#include <cstddef>
#include <cstdint>

// Standard CRC-32 of a buffer (initial 0xFFFFFFFF, final inversion); 0 for an empty range.
uint32_t crc32_compute(const void* data, size_t length);
// Table update only: the caller starts the value (usually 0xFFFFFFFF) and inverts it at the end.
uint32_t crc32_update(uint32_t crc, const void* data, size_t length);
