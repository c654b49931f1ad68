// Colour look-up table: the three screen profiles' black and white, kind handling, the
// CORVANE_SCREEN switch and frame mapping.
#include "console/ppu/color_lut.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

// The result depends on the table set up last, which is shared state, so a test must choose a kind
// before calling this.
uint32_t MapOne(uint32_t pixel) {
  uint32_t out = 0;
  snes_color_lut_map(&pixel, &out, 1);
  return out;
}

// Leaves the top byte zero, so callers OR in the one they expect: Grey(13) is 0x000D0D0D. v must
// fit in eight bits.
uint32_t Grey(uint32_t v) { return v << 16 | v << 8 | v; }

struct ProfileCase {
  int kind;
  uint32_t black, white;
};

TEST(ColorLut, ProfilesRaiseBlackAndKeepWhiteBelowFullScale) {
  for (const ProfileCase& c : {ProfileCase{1, 13, 246}, ProfileCase{2, 29, 244}, ProfileCase{3, 7, 249}}) {
    SCOPED_TRACE(c.kind);
    ASSERT_EQ(snes_color_lut_setup_kind(c.kind), 1);
    EXPECT_EQ(snes_color_lut_active(), 1);
    EXPECT_EQ(MapOne(0xFF000000u), 0xFF000000u | Grey(c.black));
    // The top byte passes through unmapped: it was 0xFF for black above and is 0 here.
    EXPECT_EQ(MapOne(0x00FFFFFFu), Grey(c.white));
    // Only the top five bits of each channel choose the entry.
    EXPECT_EQ(MapOne(0x12070707u), 0x12000000u | Grey(c.black));
    // A pure red stays red-dominated and keeps the raised black in the other channels' floor.
    const uint32_t red = MapOne(0x00F80000u);
    EXPECT_GT((red >> 16) & 0xFF, (red >> 8) & 0xFF);
    EXPECT_GE(red & 0xFF, c.black);
  }
}

// A rejected kind is not harmless: 4 returns -1 and also switches off the table that kind 1 had
// just built. Kind 0 switches it off too, but returns 0.
TEST(ColorLut, KindHandling) {
  ASSERT_EQ(snes_color_lut_setup_kind(1), 1);
  EXPECT_EQ(snes_color_lut_setup_kind(4), -1);
  EXPECT_EQ(snes_color_lut_active(), 0);
  ASSERT_EQ(snes_color_lut_setup_kind(2), 1);
  EXPECT_EQ(snes_color_lut_setup_kind(0), 0);
  EXPECT_EQ(snes_color_lut_active(), 0);
  EXPECT_EQ(snes_color_lut_setup_kind(-1), -1);

  const char* keys[] = {"raw", "crt", "composite", "trinitron"};
  const char* display[] = {"Raw", "CRT", "Composite", "Trinitron"};
  // The array index doubles as the kind number, so both lists must stay in kind order.
  for (int k = 0; k < 4; ++k) {
    int kind = -1;
    EXPECT_EQ(snes_color_lut_kind_from_name(keys[k], &kind), 1);
    EXPECT_EQ(kind, k);
    EXPECT_STREQ(snes_color_lut_kind_name(k), display[k]);
  }
  // 7 is a marker that failed lookups must leave untouched. Lookup is case-sensitive, so the
  // display name "CRT" is refused while the key "crt" is accepted.
  int kind = 7;
  EXPECT_EQ(snes_color_lut_kind_from_name("CRT", &kind), 0);
  EXPECT_EQ(snes_color_lut_kind_from_name("pvm", &kind), 0);
  EXPECT_EQ(snes_color_lut_kind_from_name(nullptr, &kind), 0);
  EXPECT_EQ(snes_color_lut_kind_from_name("crt", nullptr), 0);
  EXPECT_EQ(kind, 7);
  EXPECT_STREQ(snes_color_lut_kind_name(4), "Raw");
}

TEST(ColorLut, InactiveMappingCopiesPixels) {
  snes_color_lut_setup_kind(0);
  const std::vector<uint32_t> src = {0x80123456u, 0xFFFFFFFFu, 0x00000000u, 0x7F0A0B0Cu};
  // The filler matches no source pixel, so an entry that was not written would show.
  std::vector<uint32_t> dst(src.size(), 0xDEADBEEFu);
  snes_color_lut_map(src.data(), dst.data(), src.size());
  EXPECT_EQ(dst, src);
  std::vector<uint32_t> same = src;
  snes_color_lut_map(same.data(), same.data(), same.size());
  EXPECT_EQ(same, src);
}

// Source and destination are the same buffer. With kind 3 the two pixels become 0xAA070707 and
// 0x55F9F9F9.
TEST(ColorLut, ActiveMappingInPlace) {
  ASSERT_EQ(snes_color_lut_setup_kind(3), 1);
  std::vector<uint32_t> buf = {0xAA000000u, 0x55FFFFFFu};
  snes_color_lut_map(buf.data(), buf.data(), buf.size());
  EXPECT_EQ(buf[0], 0xAA000000u | Grey(7));
  EXPECT_EQ(buf[1], 0x55000000u | Grey(249));
}

// result is what snes_color_lut_setup() returns: 1 when the variable names a profile to build, 0
// when nothing is built.
struct ScreenCase {
  const char* value;  // null: unset
  int result;
  int active_after;  // with the flag set beforehand by a CRT build
};

TEST(ColorLut, ScreenSwitch) {
  const ScreenCase cases[] = {
      {nullptr, 0, 1}, {"", 0, 1}, {"raw", 0, 1}, {"tv", 0, 1}, {"CRT", 0, 1},
      {"crt", 1, 1},   {"composite", 1, 1},       {"trinitron", 1, 1},
  };
  for (const ScreenCase& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    // Rebuilt for every case, so a 0 result has a CRT table to preserve. That includes "raw",
    // which leaves the table active here, unlike snes_color_lut_setup_kind(0).
    ASSERT_EQ(snes_color_lut_setup_kind(1), 1);
    if (c.value)
      setenv("CORVANE_SCREEN", c.value, 1);
    else
      unsetenv("CORVANE_SCREEN");
    EXPECT_EQ(snes_color_lut_setup(), c.result);
    EXPECT_EQ(snes_color_lut_active(), c.active_after);
    // Nothing changed: the CRT table is still the one applied.
    if (!c.result) {
      EXPECT_EQ(MapOne(0), Grey(13));
    }
  }
  setenv("CORVANE_SCREEN", "composite", 1);
  // Starting with no table shows that the variable alone can build one: black becomes 29, the
  // composite value.
  snes_color_lut_setup_kind(0);
  EXPECT_EQ(snes_color_lut_setup(), 1);
  EXPECT_EQ(MapOne(0), Grey(29));
  // Also keeps the setting from leaking into tests that run later in the same process.
  unsetenv("CORVANE_SCREEN");
  snes_color_lut_setup_kind(0);
  EXPECT_EQ(snes_color_lut_setup(), 0);
  EXPECT_EQ(snes_color_lut_active(), 0);
}

}  // namespace
