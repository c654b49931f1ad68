// The notices of kept files on their way to the screen, to a relaunched instance and to the log,
// with the host clock driven by the test.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "host/base/host_clock.h"
#include "host/base/keep_notices.h"
#include "kit/temp_dir.h"

namespace {

uint64_t g_now_ns = 0;
std::vector<std::string> g_shown;

uint64_t test_clock() { return g_now_ns; }
void on_screen(const char* text, int ms) {
  EXPECT_EQ(ms, kKeepNoticeMs);
  g_shown.emplace_back(text);
}

class KeepNotices : public ::testing::Test {
 protected:
  void SetUp() override {
    KeepNoticeReset();
    g_now_ns = 1000000000u;
    g_shown.clear();
    snes_host_set_time_source(test_clock);
  }
  void TearDown() override {
    KeepNoticeReset();
    snes_host_set_time_source(nullptr);
  }
  static void pass_ms(uint64_t ms) { g_now_ns += ms * 1000000u; }
};

// Notices wait for a screen and its first picture, then go up one after another, each for its time;
// what the window closes on (the one up, those waiting) is what a relaunch carries on.
TEST_F(KeepNotices, GoUpOneAfterAnotherAndTheUnreadOnesAreCarried) {
  KeepNoticeSay("[saves] a kept as b.", "A kept");
  KeepNoticeSay("[saves] c kept as d.", "");
  KeepNoticeSay("[saves] e kept as f.", "E kept");
  KeepNoticeShowNext();
  EXPECT_TRUE(g_shown.empty()) << "no screen yet";
  KeepNoticeSetScreen(on_screen);
  KeepNoticeShowNext();
  pass_ms(kKeepNoticeMs - 1);
  KeepNoticeShowNext();
  EXPECT_EQ(g_shown, std::vector<std::string>{"A kept"});
  EXPECT_EQ(KeepNoticeCarry(), "A kept\nE kept");
  pass_ms(1);
  EXPECT_EQ(KeepNoticeCarry(), "E kept") << "its time is over";
  KeepNoticeShowNext();
  EXPECT_EQ(g_shown, (std::vector<std::string>{"A kept", "E kept"}));
  pass_ms(kKeepNoticeMs);
  EXPECT_EQ(KeepNoticeCarry(), "");
}

// Carried notices come first, before what this run keeps, and are not logged again here.
TEST_F(KeepNotices, CarriedNoticesGoUpFirstAndAreNotLoggedAgain) {
  kit::TempDir dir("dorvak-keep-notices");
  KeepNoticeSay("[autosave] x kept as y.", "Here");
  KeepNoticeCarried("One\n\nTwo");
  KeepNoticeSetScreen(on_screen);
  for (int i = 0; i < 3; ++i) {
    KeepNoticeShowNext();
    pass_ms(kKeepNoticeMs);
  }
  EXPECT_EQ(g_shown, (std::vector<std::string>{"One", "Two", "Here"}));
  ASSERT_TRUE(KeepNoticeLog(dir.file("kept.log").c_str()));
  const std::string log = kit::ReadFile(dir.file("kept.log"));
  EXPECT_EQ(log.substr(log.find('\n') + 1), "[autosave] x kept as y.\n");
}

// The log gets each line once, a block per write under a line with the time; one that cannot be
// written says so and leaves the lines for a later write; a run that kept nothing writes none.
TEST_F(KeepNotices, TheLogIsAppendedOnceAndNeverHalfWritten) {
  kit::TempDir dir("dorvak-keep-notices");
  const std::string log = dir.file("kept.log");
  ASSERT_TRUE(KeepNoticeLog(log.c_str()));
  struct stat st;
  EXPECT_NE(stat(log.c_str(), &st), 0) << "a run that kept nothing made the log";
  kit::WriteFile(log, "earlier\n");
  KeepNoticeSay("first", "");
  EXPECT_FALSE(KeepNoticeLog(dir.file("no-such-folder/kept.log").c_str()));
  KeepNoticeSay("second", "");
  ASSERT_TRUE(KeepNoticeLog(log.c_str()));
  ASSERT_TRUE(KeepNoticeLog(log.c_str()));
  const std::string text = kit::ReadFile(log);
  ASSERT_EQ(text.rfind("earlier\n# ", 0), 0u) << text;
  EXPECT_EQ(text.substr(text.find('\n', 8) + 1), "first\nsecond\n");
}

}  // namespace
