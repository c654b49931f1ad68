// On-screen display images with the host clock's time source driven by the test.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/base/host_clock.h"
#include "host/video/font8x8.h"
#include "host/video/snes_osd.h"

namespace {

uint64_t g_now_ns = 0;
uint64_t fake_now() { return g_now_ns; }
void set_ms(uint64_t ms) { g_now_ns = ms * 1000000u; }

constexpr uint32_t kWhite = 0xFFFFFFFF, kGrey = 0xFF202020, kTrack = 0xFF505050, kTick = 0xFFC0C0C0;

class Osd : public ::testing::Test {
 protected:
  void SetUp() override {
    set_ms(100000);
    snes_host_set_time_source(fake_now);
  }
  void TearDown() override { snes_host_set_time_source(nullptr); }

  struct Img {
    const uint32_t* px = nullptr;
    int w = 0, h = 0, shown = 0;
    uint32_t at(int x, int y) const { return px[y * w + x]; }
  };
  static Img text() {
    Img i;
    i.shown = snes_osd_image(&i.px, &i.w, &i.h);
    return i;
  }
  static Img volume() {
    Img i;
    i.shown = snes_osd_volume_image(&i.px, &i.w, &i.h);
    return i;
  }
};

TEST_F(Osd, NothingShownGivesNoImage) {
  const Img i = text();
  EXPECT_EQ(i.shown, 0);
  EXPECT_EQ(i.px, nullptr);
  EXPECT_EQ(i.w, 0);
  EXPECT_EQ(snes_osd_image(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(volume().shown, 0);
}

TEST_F(Osd, RateShowsZeroUntilTheSecondNotedFrame) {
  snes_osd_set_fps_visible(1);
  Img i = text();
  ASSERT_EQ(i.shown, 1);
  EXPECT_EQ(i.w, 16 * 5 + 8);  // "0 FPS"
  snes_osd_note_frame();
  EXPECT_EQ(text().w, 16 * 5 + 8);  // one frame: still no interval
  set_ms(100000 + 20);              // 50 frames per second
  snes_osd_note_frame();
  EXPECT_NEAR(snes_osd_fps(), 50.0f, 0.01f);
  i = text();
  EXPECT_EQ(i.w, 16 * 6 + 8);  // "50 FPS"
  EXPECT_EQ(i.h, 24);
}

TEST_F(Osd, RateAveragesOverTheRing) {
  snes_osd_set_fps_visible(1);
  snes_osd_note_frame();
  uint64_t t = 100000;
  for (int i = 0; i < 64; ++i) {
    t += 10;  // 100 per second
    set_ms(t);
    snes_osd_note_frame();
  }
  EXPECT_NEAR(snes_osd_fps(), 100.0f, 0.01f);
  for (int i = 0; i < 32; ++i) {
    t += 20;  // half the ring at 50
    set_ms(t);
    snes_osd_note_frame();
  }
  EXPECT_NEAR(snes_osd_fps(), 75.0f, 0.01f);
  EXPECT_EQ(text().w, 16 * 6 + 8);  // "75 FPS"
}

TEST_F(Osd, StatusAndToastSizes) {
  snes_osd_set_fps_visible(1);
  snes_osd_set_turbo(1);
  Img i = text();
  EXPECT_EQ(i.w, 16 * 12 + 8);  // "0 FPS  TURBO" is 12 characters
  EXPECT_EQ(i.h, 24);
  EXPECT_EQ(i.at(0, 0), kGrey);
  snes_osd_push("Twelve chars", 0);  // not longer: width stays
  i = text();
  EXPECT_EQ(i.w, 16 * 12 + 8);
  EXPECT_EQ(i.h, 42);
  snes_osd_push("Fourteen chars", 0);
  i = text();
  EXPECT_EQ(i.w, 16 * 14 + 8);
  EXPECT_EQ(i.h, 42);
  // Status "0 ..." at (4, 4) at double size: row 0 of '0' is 3E, so x 6..15 of rows 4-5 are white.
  EXPECT_EQ(i.at(4, 4), kGrey);
  EXPECT_EQ(i.at(6, 4), kWhite);
  EXPECT_EQ(i.at(15, 5), kWhite);
  EXPECT_EQ(i.at(16, 4), kGrey);
  // The toast at (4, 22): row 0 of 'F' is 7F, x 4..17.
  EXPECT_EQ(i.at(4, 22), kWhite);
  EXPECT_EQ(i.at(17, 23), kWhite);
  EXPECT_EQ(i.at(18, 22), kGrey);
}

// Whether the image holds `line` at (4, y): the 8x8 glyphs at double size, white on grey, and
// nothing after them.
bool line_reads(const uint32_t* px, int w, int y, const std::string& line) {
  for (int x = 4; x < w; ++x)
    for (int r = 0; r < 16; ++r) {
      const size_t i = size_t(x - 4) / 16;
      bool on = false;
      if (i < line.size()) on = FONT8X8[8 * (uint8_t(line[i]) - 32) + r / 2] >> ((x - 4) % 16 / 2) & 1;
      if (px[(y + r) * w + x] != (on ? 0xFFFFFFFFu : 0xFF202020u)) return false;
    }
  return true;
}

// A sentence with a file and the system's reason is cut at its spaces into lines a 256-pixel picture
// shows whole, under the status line.
TEST_F(Osd, ALongToastIsCutIntoLinesAtItsSpaces) {
  snes_osd_set_fps_visible(1);
  snes_osd_push("No restart: saves/save.srm: No space left on device", 0);
  const Img i = text();
  EXPECT_EQ(i.w, 16 * 30 + 8);
  ASSERT_EQ(i.h, 6 + 18 * 3);
  EXPECT_TRUE(line_reads(i.px, i.w, 22, "No restart: saves/save.srm: No"));
  EXPECT_TRUE(line_reads(i.px, i.w, 40, "space left on device"));
  // A word longer than a line is cut where the line ends.
  snes_osd_set_fps_visible(0);
  snes_osd_push("Unable to write saves/a_very_long_file_name_of_a_save.srm", 0);
  const Img j = text();
  ASSERT_EQ(j.h, 6 + 18 * 3);
  EXPECT_TRUE(line_reads(j.px, j.w, 4, "Unable to write"));
  EXPECT_TRUE(line_reads(j.px, j.w, 22, "saves/a_very_long_file_name_of"));
  EXPECT_TRUE(line_reads(j.px, j.w, 40, "_a_save.srm"));
}

TEST_F(Osd, ToastLivesTwoSecondsAndNeedsOneMorePresent) {
  snes_osd_push("Slot", 0);
  EXPECT_EQ(snes_osd_needs_present(), 1);
  set_ms(100000 + 1999);
  EXPECT_EQ(text().shown, 1);
  set_ms(100000 + 2000);
  EXPECT_EQ(text().shown, 0);  // retired by the first call at the deadline
  EXPECT_EQ(snes_osd_needs_present(), 1);
  EXPECT_EQ(snes_osd_needs_present(), 1);
  snes_osd_present_done();
  EXPECT_EQ(snes_osd_needs_present(), 0);
}

TEST_F(Osd, ToastTextRulesAndSlotMessages) {
  snes_osd_push(nullptr, 0);
  snes_osd_push("", 0);
  EXPECT_EQ(text().shown, 0);
  // At most 63 characters, in lines of 30 that fit the narrowest picture.
  snes_osd_push(std::string(70, 'X').c_str(), 0);
  EXPECT_EQ(text().w, 16 * 30 + 8);
  EXPECT_EQ(text().h, 6 + 18 * 3);
  snes_osd_push("~{", 500);  // outside the overlay font but drawn from the full font
  Img i = text();
  EXPECT_EQ(i.w, 16 * 2 + 8);
  set_ms(100000 + 500);
  EXPECT_EQ(text().shown, 0);
  snes_osd_push_slot_saved(3);
  EXPECT_EQ(text().w, 16 * int(std::strlen("Slot 3 saved")) + 8);
  snes_osd_push_slot_loaded(10);
  EXPECT_EQ(text().w, 16 * int(std::strlen("Slot 10 loaded")) + 8);
  snes_osd_push_slot_empty(1);
  EXPECT_EQ(text().w, 16 * int(std::strlen("Slot 1 empty")) + 8);
  snes_osd_push_slot_save_failed(4);
  EXPECT_EQ(text().w, 16 * int(std::strlen("Slot 4 save failed")) + 8);
}

TEST_F(Osd, DisablingTheStatusAsksForAClear) {
  snes_osd_set_turbo(1);
  snes_osd_present_done();
  snes_osd_set_turbo(0);
  EXPECT_EQ(text().shown, 0);
  EXPECT_EQ(snes_osd_needs_present(), 1);
  snes_osd_present_done();
  EXPECT_EQ(snes_osd_needs_present(), 0);
  EXPECT_EQ(snes_osd_toggle_fps(), 1);
  EXPECT_EQ(snes_osd_fps_visible(), 1);
  EXPECT_EQ(snes_osd_toggle_fps(), 0);
}

TEST_F(Osd, VolumeBarLevels) {
  struct Case {
    int percent, first_white_row;  // -1: no level
  } cases[] = {{100, 4}, {1, 130}, {0, -1}, {50, 68}, {150, 4}, {-5, -1}};
  for (const Case& c : cases) {
    snes_osd_note_volume(c.percent);
    const Img v = volume();
    ASSERT_EQ(v.shown, 1);
    ASSERT_EQ(v.w, 60);
    ASSERT_EQ(v.h, 160);
    for (int y = 4; y <= 131; ++y) {
      const uint32_t want = (c.first_white_row >= 0 && y >= c.first_white_row) ? kWhite : kTrack;
      ASSERT_EQ(v.at(22, y), want) << c.percent << "% row " << y;
      ASSERT_EQ(v.at(37, y), want) << c.percent << "% row " << y;
    }
    EXPECT_EQ(v.at(21, 100), kTick);
    EXPECT_EQ(v.at(38, 37), kTick);
    EXPECT_EQ(v.at(0, 0), 0xC0202020u);
    EXPECT_EQ(v.at(22, 3), 0xC0202020u);
  }
}

TEST_F(Osd, VolumeLabelIsCentredAndClipped) {
  snes_osd_note_volume(100);  // "100%": starts at x -2, loses the first glyph column
  Img v = volume();
  // '1' row 1 is 0E: bits 1..3 -> x = -2 + 2..7, i.e. 0..5 on rows 140, 141.
  EXPECT_EQ(v.at(0, 140), kWhite);
  EXPECT_EQ(v.at(5, 141), kWhite);
  snes_osd_note_volume(5);  // "5%": x = 2 * ((30 - 16) >> 1) = 14
  v = volume();
  EXPECT_EQ(v.at(14, 138), kWhite);  // '5' row 0 is 3F: bit 0 set
  EXPECT_EQ(v.at(13, 138), 0xC0202020u);
}

TEST_F(Osd, RepeatedVolumeRestartsTheWindowWithoutRedraw) {
  snes_osd_note_volume(40);
  Img v = volume();
  ASSERT_EQ(v.shown, 1);
  uint32_t* px = const_cast<uint32_t*>(v.px);
  px[0] = 0x12345678;  // a mark the bar would erase if it were redrawn
  set_ms(100000 + 1400);
  snes_osd_note_volume(40);
  set_ms(100000 + 2800);
  v = volume();
  ASSERT_EQ(v.shown, 1);  // window restarted at 1400
  EXPECT_EQ(v.at(0, 0), 0x12345678u);
  set_ms(100000 + 2900);
  EXPECT_EQ(volume().shown, 0);
  EXPECT_EQ(snes_osd_needs_present(), 1);
  snes_osd_present_done();
  EXPECT_EQ(snes_osd_needs_present(), 0);
  snes_osd_note_volume(41);  // a new value redraws
  EXPECT_NE(volume().at(0, 0), 0x12345678u);
}

TEST_F(Osd, DeadlinesSurviveTheMillisecondWrap) {
  set_ms(0xFFFFFFFFull - 500);  // 32-bit milliseconds about to wrap
  snes_osd_push("Wrap", 0);
  set_ms(0xFFFFFFFFull + 1000);
  EXPECT_EQ(text().shown, 1);
  set_ms(0xFFFFFFFFull + 1501);
  EXPECT_EQ(text().shown, 0);
}

}  // namespace
