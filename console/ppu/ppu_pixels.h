// Eight-pixel helpers shared by the background and sprite drawers: a character row's colours
// decoded into one byte per pixel, and the priority-compare store of eight line entries.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Byte j of an entry holds bit 7 - j of the plane byte: pixel j of an unflipped row.
struct PpuByteSpread {
  uint64_t t[256];
  constexpr PpuByteSpread() : t() {
    for (int b = 0; b < 256; ++b)
      for (int j = 0; j < 8; ++j)
        if ((b >> (7 - j)) & 1) t[b] |= uint64_t{1} << (8 * j);
  }
};
inline constexpr PpuByteSpread kPpuByteSpread{};

// The 8 colours of a character row, byte j = pixel j as drawn (left to right). planes holds
// plane 0 in bits 0-7, plane 1 in 8-15, and for 4 bits per pixel planes 2 and 3 in 16-31.
template <int kBpp>
inline uint64_t PpuRowColours(uint32_t planes, bool hflip) {
  const uint64_t* t = kPpuByteSpread.t;
  uint64_t c = t[planes & 0xFF] | t[(planes >> 8) & 0xFF] << 1;
  if constexpr (kBpp == 4) c |= t[(planes >> 16) & 0xFF] << 2 | t[planes >> 24] << 3;
  // A flipped row reads the plane bits the other way round: the bytes reversed.
  return hflip ? __builtin_bswap64(c) : c;
}

#if defined(__SSE2__)
// Lane k of an entry holds bit 7 - k of the plane byte (bit k in the flipped table).
struct PpuLaneSpread {
  alignas(16) uint16_t plain[256][8];
  alignas(16) uint16_t flipped[256][8];
  constexpr PpuLaneSpread() : plain(), flipped() {
    for (int b = 0; b < 256; ++b)
      for (int k = 0; k < 8; ++k) {
        plain[b][k] = static_cast<uint16_t>((b >> (7 - k)) & 1);
        flipped[b][k] = static_cast<uint16_t>((b >> k) & 1);
      }
  }
};
inline constexpr PpuLaneSpread kPpuLaneSpread{};

// PpuRowColours with one 16-bit lane per pixel.
template <int kBpp>
inline __m128i PpuRowColoursV(uint32_t planes, bool hflip) {
  const uint16_t(*t)[8] = hflip ? kPpuLaneSpread.flipped : kPpuLaneSpread.plain;
  auto lanes = [&](int plane) { return _mm_load_si128(reinterpret_cast<const __m128i*>(t[(planes >> (8 * plane)) & 0xFF])); };
  __m128i c = _mm_or_si128(lanes(0), _mm_slli_epi16(lanes(1), 1));
  if constexpr (kBpp == 4) c = _mm_or_si128(c, _mm_or_si128(_mm_slli_epi16(lanes(2), 2), _mm_slli_epi16(lanes(3), 3)));
  return c;
}

// PpuStoreRow8 with the colours in 16-bit lanes.
inline void PpuStoreRow8V(uint16_t* out, __m128i c, uint16_t key) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i o = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out));
  const __m128i k = _mm_set1_epi16(static_cast<short>(key));
  // An entry stays where it is not below the key (key - entry saturates to 0) or the pixel is clear.
  const __m128i stay = _mm_or_si128(_mm_cmpeq_epi16(_mm_subs_epu16(k, o), zero), _mm_cmpeq_epi16(c, zero));
  const __m128i v = _mm_add_epi16(k, c);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(_mm_and_si128(stay, o), _mm_andnot_si128(stay, v)));
}
#endif

// out[k] := key + colour k where colour k is opaque and out[k] is below key, for k 0..7.
inline void PpuStoreRow8(uint16_t* out, uint64_t colours, uint16_t key) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i c = _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<long long>(colours)), zero);
  const __m128i o = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out));
  const __m128i k = _mm_set1_epi16(static_cast<short>(key));
  // Unsigned compare through the sign bit.
  const __m128i bias = _mm_set1_epi16(static_cast<short>(0x8000));
  const __m128i below = _mm_cmplt_epi16(_mm_xor_si128(o, bias), _mm_xor_si128(k, bias));
  const __m128i take = _mm_andnot_si128(_mm_cmpeq_epi16(c, zero), below);
  const __m128i v = _mm_add_epi16(k, c);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(_mm_and_si128(take, v), _mm_andnot_si128(take, o)));
#else
  for (int k = 0; k < 8; ++k) {
    const uint32_t c = (colours >> (8 * k)) & 0xFF;
    if (c && out[k] < key) out[k] = static_cast<uint16_t>(key + c);
  }
#endif
}

// The same for n pixels taken from byte first on (a partial tile).
inline void PpuStoreRowPart(uint16_t* out, uint64_t colours, int first, int n, uint16_t key) {
  colours >>= 8 * first;
  for (int k = 0; k < n; ++k) {
    const uint32_t c = (colours >> (8 * k)) & 0xFF;
    if (c && out[k] < key) out[k] = static_cast<uint16_t>(key + c);
  }
}

// out[k] := base + colour k where colour k is opaque, for k 0..7 (sprites: later ones cover).
inline void PpuStoreOpaque8(uint16_t* out, uint64_t colours, uint16_t base) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i c = _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<long long>(colours)), zero);
  const __m128i o = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out));
  const __m128i clear = _mm_cmpeq_epi16(c, zero);
  const __m128i v = _mm_add_epi16(_mm_set1_epi16(static_cast<short>(base)), c);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(_mm_and_si128(clear, o), _mm_andnot_si128(clear, v)));
#else
  for (int k = 0; k < 8; ++k) {
    const uint32_t c = (colours >> (8 * k)) & 0xFF;
    if (c) out[k] = static_cast<uint16_t>(base + c);
  }
#endif
}
