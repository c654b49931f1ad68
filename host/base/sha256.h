// SHA-256 (FIPS 180-4) of a whole buffer.
#pragma once

#include <cstddef>
#include <cstdint>

// Writes the 32-byte digest to out and returns out.
uint8_t* sha256_compute(const void* data, size_t length, uint8_t out[32]);

// Writes the digest as 64 lowercase hex digits and a NUL to out and returns out.
char* sha256_hex(const void* data, size_t length, char out[65]);
