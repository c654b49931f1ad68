// DSP-1 firmware-free results: the documented examples, and the fixed-point functions against
// double-precision maths.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <numbers>
#include <random>
#include <vector>

#include "coprocessors/dsp1_hle.h"

namespace {

// Runs one command without a camera state and returns as many words as the command produced. The
// buffers fit the largest command, 7 words in and 4 out, so callers must not pass more than 7
// inputs.
std::vector<int16_t> run(uint8_t command, std::initializer_list<int> inputs) {
  int16_t in[7] = {};
  int n = 0;
  for (int v : inputs) in[n++] = int16_t(v);
  int16_t out[4] = {};
  // A value no command returns, so a count that is never written cannot pass for an empty result.
  int count = -1;
  EXPECT_EQ(dsp1_hle_execute(command, in, n, out, 4, &count), 1);
  return std::vector<int16_t>(out, out + count);
}

struct Example {
  const char* name;
  uint8_t command;
  std::initializer_list<int> in;
  std::vector<int16_t> out;
};

// Values are Q15, where 0x4000 is 1/2. Radius is twice the sum of squares, low word first: 1, 2, 3
// gives 2 * 14 = 28. Three times 0x7FFF gives 0x17FFA0006, cut to 32 bits as 0x0006, 0x7FFA. Range
// subtracts the last square and floors: -(0x100 * 0x100) / 32768 is -2.
TEST(Dsp1Hle, DocumentedExamplesHold) {
  const Example cases[] = {
      {"multiply", 0x00, {0x4000, 0x4000}, {0x2000}},
      {"multiply, odd", 0x20, {0x4000, 0x4000}, {0x2001}},
      {"multiply, odd, already odd", 0x20, {0x4000, 3}, {1}},
      {"inverse of 0", 0x10, {0, 5}, {0x7FFF, 0x002F}},
      {"inverse of -1", 0x10, {-0x8000, 0}, {-0x4000, 1}},
      {"inverse of 1/2", 0x10, {0x4000, 0}, {0x7FFF, 1}},
      {"inverse of -1/2", 0x10, {-0x4000, 0}, {-0x4000, 2}},
      {"inverse of 3/4", 0x10, {0x6000, 0}, {0x5556, 1}},
      {"inverse of almost 1", 0x10, {0x7FFF, 0}, {0x4000, 1}},
      {"distance along X", 0x28, {0x4000, 0, 0}, {16383}},
      {"distance with an odd table index", 0x28, {0, 0, 141}, {137}},
      {"distance of nothing", 0x28, {0, 0, 0}, {0}},
      {"sine and cosine at a quarter turn", 0x04, {0x4000, 0x7FFF}, {32766, 0}},
      {"rotate a quarter turn", 0x0C, {0x4000, 1000, 0}, {0, -999}},
      {"radius", 0x08, {1, 2, 3}, {28, 0}},
      {"radius wraps to 32 bits", 0x08, {0x7FFF, 0x7FFF, 0x7FFF}, {0x0006, 0x7FFA}},
      {"range", 0x18, {0x4000, 0, 0, 0}, {8192}},
      {"range below zero", 0x18, {0, 0, 0, 0x100}, {-2}},
      {"no operation", 0x80, {}, {}},
  };
  for (const Example& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c.command, c.in), c.out);
  }
}

// A full turn is 65536, so 0x4000 is a quarter. 1.0 would be 32768, which does not fit in 16 bits,
// so the positive peak is 32767; the cosine at 0x8000 does reach -32768.
TEST(Dsp1Hle, SineAndCosineExamples) {
  struct Case {
    uint16_t angle;
    int16_t sine, cosine;
  } cases[] = {{0x4000, 32767, 0}, {0x2000, 23170, 23170}, {0x7FFF, 3, -32767}, {0x0000, 0, 32767}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.angle);
    EXPECT_EQ(dsp1_sin(c.angle), c.sine);
    EXPECT_EQ(dsp1_cos(c.angle), c.cosine);
  }
  EXPECT_EQ(dsp1_cos(0x8000), -32768);
  EXPECT_EQ(dsp1_sin(0x8000), 0);
  EXPECT_EQ(dsp1_sin(0xC000), -32767);
}

TEST(Dsp1Hle, SineAndCosineFollowTheCircle) {
  for (uint32_t a = 0; a < 65536; ++a) {
    // Angles from 0x8000 up become negative here, which is the same point on the circle.
    const double rad = double(int16_t(uint16_t(a))) * std::numbers::pi / 32768.0;
    const double s = std::sin(rad) * 32768.0, c = std::cos(rad) * 32768.0;
    // Multiples of 256 must be right within one unit, which also allows for 32767 in place of
    // 32768. The angles between them may be off by 12.
    const double tolerance = (a & 0xFF) == 0 ? 1.0 : 12.0;
    ASSERT_LE(std::abs(dsp1_sin(uint16_t(a)) - s), tolerance) << "sine of " << a;
    ASSERT_LE(std::abs(dsp1_cos(uint16_t(a)) - c), tolerance) << "cosine of " << a;
  }
}

TEST(Dsp1Hle, InverseIsWithinTwoToTheMinusThirteen) {
  for (int e : {0, 3, -5}) {
    for (int c = -32768; c <= 32767; ++c) {
      // Zero has no inverse; its fixed answer is covered by the examples above.
      if (c == 0) continue;
      int16_t rc = 0, re = 0;
      dsp1_inverse(int16_t(c), int16_t(e), &rc, &re);
      const double x = c / 32768.0 * std::ldexp(1.0, e);
      const double got = rc / 32768.0 * std::ldexp(1.0, re);
      // The value times its inverse should be 1, so this is a relative error, and one bound serves
      // for large and small coefficients and for each exponent.
      ASSERT_LE(std::abs(got * x - 1.0), std::ldexp(1.0, -13)) << "coefficient " << c << " exponent " << e;
    }
  }
}

// Rounding is towards minus infinity, not zero: -1 * 1 gives -1, and -3 * 0x4000 is -1.5 and gives
// -2. The products stay within 2^30, so the doubles are exact, and the fixed seed makes failures
// repeatable.
TEST(Dsp1Hle, MultiplyIsTheFlooredQ15Product) {
  std::mt19937 rng(26);
  std::uniform_int_distribution<int> any(-32768, 32767);
  std::vector<std::pair<int, int>> pairs = {{-32768, 32767}, {-1, 1}, {-1, -1}, {32767, 32767}, {-3, 0x4000}};
  for (int i = 0; i < 20000; ++i) pairs.emplace_back(any(rng), any(rng));
  for (auto [a, b] : pairs) {
    const int64_t expected = int64_t(std::floor(double(a) * double(b) / 32768.0));
    // The cast wraps the one product that does not fit, -32768 * -32768, from 32768 to -32768.
    ASSERT_EQ(run(0x00, {a, b})[0], int16_t(expected)) << a << " * " << b;
  }
}

// Table index of the distance command's square-root step for a sum of squares below 2^30.
int table_index(uint32_t sum) {
  // Finds the highest set bit. The sum must not be 0, or the loop would run past bit 0.
  int top = 31;
  while (!(sum >> top)) --top;
  // The shift moves the highest bit to bit 29, so the coefficient starts as 0x4000 to 0x7FFF. An
  // odd shift halves it, since a square root can take out only even powers of two. For 2^28 the
  // shift is 1, the coefficient 0x2000 and the index 16.
  const int shift = 29 - top;
  uint32_t c = ((sum << shift) >> 15) & 0xFFFF;
  if (shift & 1) c >>= 1;
  return int(c >> 9);
}

TEST(Dsp1Hle, DistanceFollowsTheLengthForEvenTableIndices) {
  std::mt19937 rng(28);
  std::uniform_int_distribution<int> coord(-18000, 18000);
  int checked = 0;
  while (checked < 20000) {
    // Dividing z by 1 to 4 in turn varies the shape of the vectors from near cubes to flatter
    // ones.
    const int x = coord(rng), y = coord(rng), z = coord(rng) / (1 + checked % 4);
    const int64_t sum = int64_t(x) * x + int64_t(y) * y + int64_t(z) * z;
    const double length = std::sqrt(double(sum));
    // The upper limit keeps the sum in the range of table_index() and the length within 16 bits.
    // The lower one keeps the sum above 0 and makes a tolerance of 0.1% at least 4 units.
    if (sum >= (int64_t(1) << 30) || length <= 4096) continue;
    // Odd indices are less exact and have their own example: a length of 141 has the sum 19881 and
    // index 19, and the command answers 137, nearly 3% short.
    if (table_index(uint32_t(sum)) & 1) continue;
    ++checked;
    const int16_t got = run(0x28, {x, y, z})[0];
    ASSERT_LE(std::abs(got - length), length * 0.001) << x << "," << y << "," << z;
  }
}

// A refused call returns 0 and also sets the count to 0. The commands that need a camera are
// refused without a state, and also with one that has been reset but not yet filled by command
// $02.
TEST(Dsp1Hle, ExecuteRefusesBadCalls) {
  Dsp1HleState state;
  dsp1_hle_state_reset(&state);
  int16_t in[7] = {0x4000, 0x4000};
  int16_t out[4] = {};
  int count = 99;
  struct Case {
    const char* name;
    Dsp1HleState* state;
    uint8_t command;
    const int16_t* in;
    int inCount;
    int16_t* out;
    int capacity;
  } cases[] = {
      {"unknown command", &state, 0x01, in, 2, out, 4},
      {"too few inputs", &state, 0x00, in, 1, out, 4},
      {"too many inputs", &state, 0x00, in, 3, out, 4},
      {"no room for the output", &state, 0x04, in, 2, out, 1},
      {"null inputs", &state, 0x00, nullptr, 2, out, 4},
      {"null outputs", &state, 0x00, in, 2, nullptr, 4},
      {"parameters without a state", nullptr, 0x02, in, 7, out, 4},
      {"project without a state", nullptr, 0x06, in, 3, out, 4},
      {"project with an invalid state", &state, 0x06, in, 3, out, 4},
      {"raster without a state", nullptr, 0x0A, in, 1, out, 4},
      {"raster with an invalid state", &state, 0x0A, in, 1, out, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set again for each row, so a count of 0 must come from the call itself.
    count = 99;
    EXPECT_EQ(dsp1_hle_execute_state(c.state, c.command, c.in, c.inCount, c.out, c.capacity, &count), 0);
    EXPECT_EQ(count, 0);
  }
  // The count pointer is optional, and a capacity exactly equal to the output size is enough.
  EXPECT_EQ(dsp1_hle_execute_state(&state, 0x00, in, 2, out, 1, nullptr), 1);
  EXPECT_EQ(out[0], 0x2000);
  int ins = -1, outs = -1;
  EXPECT_EQ(dsp1_hle_command_shape(0x02, &ins, &outs), 1);
  EXPECT_EQ(ins, 7);
  EXPECT_EQ(outs, 4);
  // An unknown command is refused, here with both result pointers null.
  EXPECT_EQ(dsp1_hle_command_shape(0x03, nullptr, nullptr), 0);
  dsp1_hle_state_reset(nullptr);
}

}  // namespace
