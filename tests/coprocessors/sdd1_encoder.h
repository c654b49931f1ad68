// A test encoder for the S-DD1 stream format. It replays the chip's context model and
// evolution table over the plain bits, which settles every run of every bit generator, and
// then writes the codewords in the order the decoder starts the runs.
#pragma once

#include <cstdint>
#include <vector>

namespace sdd1enc {

inline constexpr uint8_t kEvo[33][3] = {
    {0, 25, 25}, {0, 2, 1},   {0, 3, 1},   {0, 4, 2},   {0, 5, 3},   {1, 6, 4},   {1, 7, 5},
    {1, 8, 6},   {1, 9, 7},   {2, 10, 8},  {2, 11, 9},  {2, 12, 10}, {2, 13, 11}, {3, 14, 12},
    {3, 15, 13}, {3, 16, 14}, {3, 17, 15}, {4, 18, 16}, {4, 19, 17}, {5, 20, 18}, {5, 21, 19},
    {6, 22, 20}, {6, 23, 21}, {7, 24, 22}, {7, 24, 23}, {0, 26, 1},  {1, 27, 2},  {2, 28, 4},
    {3, 29, 8},  {4, 30, 12}, {5, 31, 16}, {6, 32, 18}, {7, 24, 22},
};

// Run length for the codeword 1 + b (k bits of b): complement of the bit-reversed b.
inline unsigned run_for(unsigned k, unsigned b) {
  unsigned rev = 0;
  for (unsigned i = 0; i < k; ++i)
    if (b & (1u << i)) rev |= 1u << (k - 1 - i);
  return ~rev & ((1u << k) - 1);
}

// The plain bits in the order the output logic asks for them.
inline std::vector<uint8_t> plain_bits(const std::vector<uint8_t>& data, uint8_t header) {
  std::vector<uint8_t> bits;
  const size_t n = data.size();
  if ((header & 0xC0) == 0xC0) {
    for (size_t i = 0; i < n; ++i)
      for (int b = 0; b < 8; ++b) bits.push_back((data[i] >> b) & 1);
  } else {
    for (size_t i = 0; i < n; i += 2) {
      const uint8_t a = data[i], c = i + 1 < n ? data[i + 1] : 0;
      for (int b = 7; b >= 0; --b) {
        bits.push_back((a >> b) & 1);
        bits.push_back((c >> b) & 1);
      }
    }
  }
  return bits;
}

// Compresses `data` (1-65536 bytes) with header bits 7-4 from `header`.
inline std::vector<uint8_t> encode(const std::vector<uint8_t>& data, uint8_t header) {
  const uint8_t type = header & 0xC0, ctxInfo = header & 0x30;
  const std::vector<uint8_t> bits = plain_bits(data, header);

  struct Codeword {
    unsigned k;
    bool lps;
    unsigned count;
  };
  std::vector<Codeword> words;
  int open[8];  // codeword slot of each generator's current run, -1 when none
  unsigned mpsSeen[8] = {};
  for (int& o : open) o = -1;
  uint8_t status[32] = {}, mps[32] = {};
  uint16_t prev[8] = {};
  static constexpr uint8_t kFirst[4] = {1, 7, 3, 0};
  uint8_t plane = kFirst[type >> 6];
  uint16_t bitNumber = 0;

  for (uint8_t bit : bits) {
    switch (type) {
      case 0x00: plane ^= 1; break;
      case 0x40:
        plane ^= 1;
        if ((bitNumber & 0x7F) == 0) plane = uint8_t((plane + 2) & 7);
        break;
      case 0x80:
        plane ^= 1;
        if ((bitNumber & 0x7F) == 0) plane ^= 2;
        break;
      default: plane = uint8_t(bitNumber & 7); break;
    }
    const uint16_t h = prev[plane];
    uint8_t x = uint8_t((plane & 1) << 4);
    if (ctxInfo == 0x00) x |= uint8_t(((h >> 5) & 0x0E) | (h & 1));
    if (ctxInfo == 0x10) x |= uint8_t(((h >> 5) & 0x0C) | (h & 1));
    if (ctxInfo == 0x20) x |= uint8_t(((h >> 5) & 0x06) | (h & 1));
    if (ctxInfo == 0x30) x |= uint8_t(((h >> 5) & 0x0C) | (h & 3));

    const uint8_t s = status[x], m = mps[x];
    const unsigned k = kEvo[s][0];
    if (open[k] < 0) {
      open[k] = int(words.size());
      words.push_back({k, false, 0});
      mpsSeen[k] = 0;
    }
    bool ended = false, lps = bit != m;
    if (lps) {
      words[open[k]] = {k, true, mpsSeen[k]};
      ended = true;
    } else if (++mpsSeen[k] == (1u << k)) {
      words[open[k]] = {k, false, 0};
      ended = true;
    }
    if (ended) {
      open[k] = -1;
      if (lps) {
        if (s < 2) mps[x] = m ^ 1;
        status[x] = kEvo[s][2];
      } else {
        status[x] = kEvo[s][1];
      }
    }
    prev[plane] = uint16_t((h << 1) | bit);
    ++bitNumber;
  }
  // Runs still open hold only MPS so far: a full MPS run codeword covers them.

  std::vector<uint8_t> out;
  unsigned used = 0;
  auto put = [&](unsigned b) {
    if (used % 8 == 0) out.push_back(0);
    if (b) out.back() |= uint8_t(0x80 >> (used % 8));
    ++used;
  };
  for (int i = 3; i >= 0; --i) put((header >> (4 + i)) & 1);
  for (const Codeword& w : words) {
    if (!w.lps) {
      put(0);
      continue;
    }
    put(1);
    unsigned b = 0;
    while (run_for(w.k, b) != w.count) ++b;
    for (int i = int(w.k) - 1; i >= 0; --i) put((b >> i) & 1);
  }
  out.push_back(0);  // the decoder looks one byte ahead
  return out;
}

}  // namespace sdd1enc
