// The SuperFX enhancement modes: widescreen capture, re-render, latch and frame read (mode 1), and
// the presentation replay with its callbacks and snapshot (mode 2).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "coprocessors/superfx.h"
#include "gsu_fixture.h"
#include "kit/gsu_asm.h"

namespace {

using gsu::Fixture;
using kit::GsuAsm;

constexpr uint16_t kVarA = 0x0100, kVarB = 0x0102;

// Plots colour 5 from x = (variable A) to x = (variable B) on rows 0 and 1.
GsuAsm window_program() {
  GsuAsm a;
  a.lm(3, kVarA).lm(4, kVarB).ibt(2, 0).ibt(5, 2).ibt(0, 5).op("color");
  a.label("row").move(1, 3);
  a.label("col").op("plot").op("from", 4).op("cmp", 1).branch("bge", "col").op("nop");
  a.op("inc", 2).op("from", 2).op("cmp", 5).branch("blt", "row").op("nop");
  a.op("stop").op("nop");
  return a;
}

class Enhance : public Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    superfx_cpu_write_io(fx_, 0x303A, 0x01);  // 4 bpp
    ram_[kVarA] = 16;
    ram_[kVarB] = 31;
    load(window_program());
  }
  void TearDown() override { Fixture::TearDown(); }
};

TEST_F(Enhance, TheLiveProgramDrawsItsWindow) {
  go(gsu::kCodeAt);
  ASSERT_TRUE(run_to_stop());
  EXPECT_EQ(reg(2), 2);
  EXPECT_EQ(reg(1), 32);
  // Pixels 16-23 of row 0 live in character (16 >> 3) x 16 = 32, 32 bytes each at 4 bpp: planes 0
  // and 2 hold colour 5; pixels 24-31 in character 48.
  EXPECT_EQ(ram_[32 * 32 + 0], 0xFF);
  EXPECT_EQ(ram_[32 * 32 + 1], 0x00);
  EXPECT_EQ(ram_[32 * 32 + 16], 0xFF);
  EXPECT_EQ(ram_[32 * 32 + 2], 0xFF);  // row 1
  EXPECT_EQ(ram_[48 * 32 + 0], 0xFF);
  EXPECT_EQ(ram_[0], 0x00);
}

TEST_F(Enhance, ReRenderFillsTheWidenedColumnsOverTheSeededPicture) {
  ram_[0] = 0xFF;  // seed: pixels 0-7 of row 0 have colour 1
  superfx_set_enhancement_mode(fx_, 1);
  EXPECT_EQ(superfx_set_widescreen(fx_, 8, 0x00, gsu::kCodeAt, kVarA, kVarB, 2), 0);  // allocates
  EXPECT_EQ(superfx_set_widescreen(fx_, 8, 0x00, gsu::kCodeAt, kVarA, kVarB, 2), 2);
  go(gsu::kCodeAt);
  EXPECT_EQ(fx_->captureArmed, 1);
  EXPECT_EQ(fx_->wideWidth, 8 * 2 + 31 + 1);
  ASSERT_TRUE(run_to_stop());
  // The sync that saw the STOP re-rendered the program into the back buffers.
  EXPECT_EQ(fx_->frameRendered, 1);
  EXPECT_EQ(superfx_get_widescreen_frame(fx_, nullptr, nullptr, nullptr, nullptr), 0);
  superfx_latch_widescreen_frame(fx_);
  const uint8_t *colour = nullptr, *mask = nullptr;
  uint16_t width = 0;
  uint8_t height = 0;
  ASSERT_EQ(superfx_get_widescreen_frame(fx_, &colour, &mask, &width, &height), 1);
  ASSERT_EQ(width, 48);
  ASSERT_EQ(height, 2);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 48; ++x) {
      uint8_t want = 0;
      if (x >= 24) want = 5;                      // left + extra .. right + 2 x extra
      else if (y == 0 && x >= 8 && x < 16) want = 1;  // the seed, shifted by the extra columns
      EXPECT_EQ(colour[y * 48 + x], want) << x << "," << y;
      EXPECT_EQ(mask[y * 48 + x], x >= 24 ? 1 : 0) << x << "," << y;
    }
  }
  // The live RAM keeps its own variables.
  EXPECT_EQ(ram_[kVarA], 16);
  EXPECT_EQ(ram_[kVarB], 31);
  // A second latch without a new render changes nothing.
  superfx_latch_widescreen_frame(fx_);
  const uint8_t* again = nullptr;
  ASSERT_EQ(superfx_get_widescreen_frame(fx_, &again, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(again, colour);
}

TEST_F(Enhance, ZeroWordsAreClearedInTheCopyOnly) {
  // Pixels 0-7 and 8-15 of row 0 have colour 3 on screen; the zero word clears the first pair of
  // bitplane bytes in the copy before it seeds the wide frame.
  ram_[0] = ram_[1] = 0xFF;
  ram_[512] = ram_[513] = 0xFF;  // character (8 >> 3) x 16 = 16
  superfx_set_enhancement_mode(fx_, 1);
  superfx_set_widescreen(fx_, 4, 0x00, gsu::kCodeAt, kVarA, kVarB, 1);
  const uint16_t zero[] = {0x0000};
  superfx_set_widescreen_replay_zero_words(fx_, zero, 1);
  EXPECT_EQ(fx_->zeroWordCount, 1);
  go(gsu::kCodeAt);
  ASSERT_TRUE(run_to_stop());
  superfx_latch_widescreen_frame(fx_);
  const uint8_t* colour = nullptr;
  uint16_t width = 0;
  ASSERT_EQ(superfx_get_widescreen_frame(fx_, &colour, nullptr, &width, nullptr), 1);
  ASSERT_EQ(width, 4 * 2 + 31 + 1);
  for (int x = 0; x < 8; ++x) EXPECT_EQ(colour[4 + x], 0) << x;        // cleared in the copy
  for (int x = 8; x < 16; ++x) EXPECT_EQ(colour[4 + x], 3) << x;       // kept
  for (int x = 20; x < 40; ++x) EXPECT_EQ(colour[x], 5) << x;          // 16 + 4 .. 31 + 8
  EXPECT_EQ(ram_[0], 0xFF);  // the live RAM is untouched
  // Without offsets the list empties; more than eight are cut to eight.
  superfx_set_widescreen_replay_zero_words(fx_, nullptr, 3);
  EXPECT_EQ(fx_->zeroWordCount, 0);
  const uint16_t many[10] = {};
  superfx_set_widescreen_replay_zero_words(fx_, many, 10);
  EXPECT_EQ(fx_->zeroWordCount, 8);
}

TEST_F(Enhance, EdgeCasesOfTheCapture) {
  // Outside mode 1 the setter refuses; a null block echoes the height.
  EXPECT_EQ(superfx_set_widescreen(fx_, 8, 0, gsu::kCodeAt, kVarA, kVarB, 2), 0);
  EXPECT_EQ(fx_->extra, 0);
  EXPECT_EQ(superfx_set_widescreen(nullptr, 8, 0, 0, 0, 0, 77), 77);
  superfx_set_enhancement_mode(fx_, 7);
  EXPECT_EQ(superfx_get_enhancement_mode(fx_), 0u);
  superfx_set_enhancement_mode(fx_, 1);
  // Caps.
  superfx_set_widescreen(fx_, 1000, 0, gsu::kCodeAt, kVarA, kVarB, 250);
  EXPECT_EQ(fx_->extra, 288);
  EXPECT_EQ(superfx_set_widescreen(fx_, 1000, 0, gsu::kCodeAt, kVarA, kVarB, 250), 192);

  struct Case {
    const char* name;
    uint16_t left, right, extra, varB;
    bool captured;
  };
  const Case cases[] = {
      {"right below left", 40, 39, 8, kVarB, false},
      {"wide width above 800", 0, 255, 273, kVarB, false},
      {"wide width exactly 800", 0, 255, 272, kVarB, true},
      {"variable word past the end of RAM", 0, 10, 8, 0xFFFF, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make(0x20000, 0x10000);
    superfx_set_enhancement_mode(fx_, 1);
    superfx_set_widescreen(fx_, c.extra, 0, gsu::kCodeAt, kVarA, c.varB, 2);
    ram_[kVarA] = uint8_t(c.left);
    ram_[kVarA + 1] = uint8_t(c.left >> 8);
    ram_[kVarB] = uint8_t(c.right);
    ram_[kVarB + 1] = uint8_t(c.right >> 8);
    go(gsu::kCodeAt);
    EXPECT_EQ(fx_->captureArmed, c.captured ? 1 : 0);
  }
  // A GO at another R15 or bank is not captured.
  make();
  superfx_set_enhancement_mode(fx_, 1);
  superfx_set_widescreen(fx_, 8, 0, gsu::kCodeAt, kVarA, kVarB, 2);
  ram_[kVarB] = 20;
  go(0x8001);
  EXPECT_EQ(fx_->captureArmed, 0);
  EXPECT_EQ(fx_->lastGoR15, 0x8001);
  // Reading the frame before the first latch yields 0; latching without a render changes nothing.
  EXPECT_EQ(superfx_get_widescreen_frame(fx_, nullptr, nullptr, nullptr, nullptr), 0);
  superfx_latch_widescreen_frame(fx_);
  EXPECT_EQ(fx_->frameReady, 0);
  // Extra 0 switches the capture off but keeps the parameters.
  EXPECT_EQ(superfx_set_widescreen(fx_, 0, 1, 2, 3, 4, 5), 5);
  EXPECT_EQ(fx_->capturePbr, 1);
}

struct ReplayLog {
  int starts = 0;
  int finishes = 0;
  bool finishedNull = false;
  uint16_t r0 = 0, r1 = 0;
  uint8_t* liveRam = nullptr;
  const uint8_t* startRamCopy = nullptr;
  const uint8_t* finishedRam = nullptr;
};

uint8_t on_start(void* user, const SuperFx* live, const uint8_t* ramCopy) {
  auto* log = static_cast<ReplayLog*>(user);
  ++log->starts;
  log->startRamCopy = ramCopy;
  EXPECT_TRUE(live->sfr & kFxG);
  return 1;
}

void on_finish(void* user, const SuperFx* finished) {
  auto* log = static_cast<ReplayLog*>(user);
  ++log->finishes;
  log->finishedNull = finished == nullptr;
  if (!finished) return;
  EXPECT_FALSE(finished->sfr & kFxG);
  log->r0 = finished->r[0].value;
  log->r1 = finished->r[1].value;
  log->finishedRam = finished->ram;
}

TEST_F(Fixture, PresentationReplayHandsTheStoppedImageToTheFinishCallback) {
  GsuAsm a;
  a.ibt(12, 10).iwt(13, 0x8007).ibt(0, 0);
  a.label("top").op("add", 12).op("loop").op("nop").iwt(1, 0x0040).op("stw", 1).op("stop").op("nop");
  load(a);
  ReplayLog log;
  EXPECT_EQ(superfx_set_presentation_replay(fx_, 0, gsu::kCodeAt, on_start, on_finish, &log), 0);  // mode 0
  superfx_set_enhancement_mode(fx_, 2);
  ASSERT_EQ(superfx_set_presentation_replay(fx_, 0, gsu::kCodeAt, on_start, on_finish, &log), 1);
  go(gsu::kCodeAt);
  EXPECT_EQ(log.starts, 1);
  ASSERT_NE(fx_->replay, nullptr);
  EXPECT_EQ(fx_->replay->valid, 1);
  ASSERT_TRUE(run_to_stop());
  clock_ += 100;
  superfx_sync(fx_, clock_);
  EXPECT_EQ(log.finishes, 1);
  EXPECT_FALSE(log.finishedNull);
  EXPECT_EQ(log.r0, 55);
  EXPECT_EQ(log.r1, 0x0040);
  EXPECT_EQ(log.finishedRam, log.startRamCopy);
  EXPECT_NE(log.finishedRam, ram_.data());
  EXPECT_EQ(log.startRamCopy[0x40], 55);  // the replay wrote its own copy
  EXPECT_EQ(ram_[0x40], 55);              // and the live chip its RAM
  // A GO elsewhere asks nothing; a later matching GO replays again.
  go(0x8001);
  EXPECT_EQ(log.starts, 1);
  superfx_cpu_write_io(fx_, 0x3030, 0);
  go(gsu::kCodeAt);
  EXPECT_EQ(log.starts, 2);
  // Changing a parameter invalidates the armed replay.
  superfx_set_presentation_replay(fx_, 0, 0x9000, on_start, on_finish, &log);
  EXPECT_EQ(fx_->replay->valid, 0);
  // Reset keeps the context but drops its valid flag.
  superfx_reset(fx_);
  EXPECT_NE(fx_->replay, nullptr);
  EXPECT_EQ(superfx_get_enhancement_mode(fx_), 2u);
}

TEST_F(Fixture, ReplaySnapshotRunsAPrivateCopyToItsStop) {
  GsuAsm a;
  a.ibt(12, 10).iwt(13, 0x8007).ibt(0, 0);
  a.label("top").op("add", 12).op("loop").op("nop").iwt(1, 0x0040).op("stw", 1).op("stop").op("nop");
  load(a);
  go(gsu::kCodeAt);
  std::vector<uint8_t> buffer = ram_;
  SuperFx* out = static_cast<SuperFx*>(std::calloc(1, sizeof(SuperFx)));
  EXPECT_EQ(superfx_replay_snapshot(fx_, buffer.data(), out), 0);  // mode 0
  superfx_set_enhancement_mode(fx_, 2);
  EXPECT_EQ(superfx_replay_snapshot(fx_, ram_.data(), out), 0);    // the live RAM
  EXPECT_EQ(superfx_replay_snapshot(fx_, buffer.data(), fx_), 0);  // the live block
  ASSERT_EQ(superfx_replay_snapshot(fx_, buffer.data(), out), 1);
  EXPECT_EQ(out->r[0].value, 55);
  EXPECT_EQ(buffer[0x40], 55);
  EXPECT_EQ(out->mode, 0u);
  EXPECT_EQ(out->replay, nullptr);
  // The live chip has not moved.
  EXPECT_TRUE(fx_->sfr & kFxG);
  EXPECT_EQ(ram_[0x40], 0);
  std::free(out);
}

}  // namespace
