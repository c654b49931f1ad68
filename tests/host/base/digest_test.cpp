// CRC-32 and SHA-256 against published check values.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/base/crc32.h"
#include "host/base/sha256.h"

namespace {

// Checks the CRC-32 and SHA-256 functions against fixed answers, in one call, in pieces and as
// text. The two helpers turn a raw digest into lowercase hex, so a mismatch prints as readable
// strings.
std::string hex(const uint8_t* d, size_t n) {
  static const char* k = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += k[d[i] >> 4];
    s += k[d[i] & 15];
  }
  return s;
}

std::string sha(const std::string& in) {
  uint8_t out[32];
  EXPECT_EQ(sha256_compute(in.data(), in.size(), out), out);
  return hex(out, 32);
}

TEST(Crc32, CheckValueAndEmptyRange) {
  EXPECT_EQ(crc32_compute("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(crc32_compute(nullptr, 0), 0u);
  EXPECT_EQ(crc32_compute("a", 1), 0xE8B7BE43u);
}

TEST(Crc32, UpdateInPiecesMatchesWhole) {
  // crc32_update carries the raw register: the caller starts it at all ones and inverts it at the
  // end. Fed "1234" and then "56789", it must end at the value of one pass over all nine digits.
  uint32_t c = 0xFFFFFFFFu;
  c = crc32_update(c, "1234", 4);
  c = crc32_update(c, "56789", 5);
  EXPECT_EQ(c ^ 0xFFFFFFFFu, 0xCBF43926u);
}

TEST(Sha256, KnownAnswers) {
  struct Case {
    std::string input;
    const char* digest;
  };
  // Padding adds a marker byte and an eight-byte length, so 55 + 1 + 8 = 64 fills one block
  // exactly and 56 spills over.
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      // Padding boundaries: 55 bytes fit one block, 56..64 need a second one.
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {std::string(1000, 'a'), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sha(c.input), c.digest) << "length " << c.input.size();
    char text[65];
    // Filled with x first, so the terminator must come from sha256_hex: 64 digits and a zero byte
    // take all 65 places.
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(sha256_hex(c.input.data(), c.input.size(), text), text);
    EXPECT_STREQ(text, c.digest) << "length " << c.input.size();
  }
}

}  // namespace
