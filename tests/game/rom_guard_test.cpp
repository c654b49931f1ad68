// The ROM identity guard against a digest the test computes: the copier-header rule, the size rule
// and the digest comparison.
#include "game/rom_guard.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/base/sha256.h"

namespace {

std::vector<uint8_t> image(size_t size, uint8_t seed) {
  std::vector<uint8_t> out(size);
  uint32_t x = seed * 2654435761u + 1;
  for (uint8_t& b : out) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return out;
}

std::string hex_digest(const uint8_t* data, size_t size) {
  uint8_t d[32];
  sha256_compute(data, size, d);
  std::string out;
  char two[3];
  for (uint8_t b : d) {
    std::snprintf(two, sizeof two, "%02x", b);
    out += two;
  }
  return out;
}

TEST(RomGuard, MatchesOnlyTheSupportedImage) {
  const std::vector<uint8_t> rom = image(kDorvakRomSize, 7);
  const std::string expected = hex_digest(rom.data(), rom.size());

  std::vector<uint8_t> headed(0x200, 0xA5);  // a copier header holding anything
  headed.insert(headed.end(), rom.begin(), rom.end());
  std::vector<uint8_t> headed_other = headed;
  for (size_t i = 0; i < 0x200; ++i) headed_other[i] = static_cast<uint8_t>(i);

  // A bare image whose first 512 bytes look like a header is hashed whole.
  std::vector<uint8_t> header_like = rom;
  std::fill(header_like.begin(), header_like.begin() + 0x200, 0);
  const std::string header_like_digest = hex_digest(header_like.data(), header_like.size());

  std::vector<uint8_t> one_byte = rom;
  one_byte[0x12345] ^= 1;
  std::vector<uint8_t> longer(0x8200, 0);
  longer.insert(longer.end(), rom.begin(), rom.end());
  std::string upper = expected;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  const struct {
    const char* name;
    const std::vector<uint8_t>* data;
    std::string expected;
    bool match;
  } cases[] = {
      {"bare image", &rom, expected, true},
      {"0x140200 with a header", &headed, expected, true},
      {"0x140200 with another header", &headed_other, expected, true},
      {"header-like first 512 bytes", &header_like, header_like_digest, true},
      {"header-like image is not skipped", &header_like, hex_digest(header_like.data() + 0x200, 0x140000 - 0x200),
       false},
      {"0x148200 fails on size", &longer, expected, false},
      {"one changed byte", &one_byte, expected, false},
      {"upper-case digest text", &rom, upper, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DorvakRomMatchesDigest(c.data->data(), c.data->size(), c.expected.c_str()), c.match);
  }
  // Size 0 is refused with or without a digest (and never hashed: there is nothing to hash).
  EXPECT_FALSE(DorvakRomMatchesDigest(rom.data(), 0, expected.c_str()));
  EXPECT_FALSE(DorvakRomMatchesDigest(nullptr, 0, ""));
}

// Without an expected digest the header and size rules still hold.
TEST(RomGuard, WithoutDigestOnlyHeaderAndSizeCount) {
  const std::vector<uint8_t> rom = image(kDorvakRomSize + 0x200, 3);
  const struct {
    size_t size;
    bool match;
  } cases[] = {{kDorvakRomSize, true}, {kDorvakRomSize + 0x200, true}, {kDorvakRomSize + 1, false},
               {kDorvakRomSize - 0x8000, false}, {0x200, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(DorvakRomMatchesDigest(rom.data(), c.size, nullptr), c.match) << std::hex << c.size;
    EXPECT_EQ(DorvakRomMatchesDigest(rom.data(), c.size, ""), c.match) << std::hex << c.size;
  }
}

}  // namespace
