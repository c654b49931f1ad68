// The notices of kept files on their way to the screen, to a relaunched instance and to the log,
// with the host clock driven by the test.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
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

// A log whose last line lacks its newline gets one before the time line; an empty or whole one none.
TEST_F(KeepNotices, TheLogsLastLineIsEndedBeforeTheBlock) {
  const struct {
    const char* before;
    const char* lead;  // what comes before the time line
  } cases[] = {{"", ""}, {"earlier\n", "earlier\n"}, {"earlier", "earlier\n"}, {"\n", "\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("log: \"") + c.before + "\"");
    kit::TempDir dir("dorvak-keep-notices");
    const std::string log = dir.file("kept.log");
    ASSERT_TRUE(kit::WriteFile(log, c.before));
    KeepNoticeSay("[saves] a kept as b.", "");
    ASSERT_TRUE(KeepNoticeLog(log.c_str()));
    const std::string text = kit::ReadFile(log);
    ASSERT_EQ(text.rfind(std::string(c.lead) + "# ", 0), 0u) << text;
    EXPECT_EQ(text.substr(text.find('\n', strlen(c.lead)) + 1), "[saves] a kept as b.\n") << text;
  }
}

// Only a regular file of the folder is appended to: a FIFO (read by no one, or by someone), a
// symlink (to a file elsewhere, or to nothing) or a folder at the log's name is passed over at once,
// said in one stderr line, and left as it was; the lines wait for a log that can take them.
TEST_F(KeepNotices, TheLogIsWrittenOnlyIntoARegularFileAndNeverWaits) {
  enum Kind { kFifo, kReadFifo, kSymlink, kDanglingSymlink, kFolder };
  const struct {
    const char* name;
    Kind kind;
  } cases[] = {{"a FIFO no one reads", kFifo},
               {"a FIFO someone reads", kReadFifo},
               {"a symlink to a file elsewhere", kSymlink},
               {"a symlink to nothing", kDanglingSymlink},
               {"a folder", kFolder}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kit::TempDir dir("dorvak-keep-notices");
    kit::TempDir elsewhere("dorvak-keep-notices-elsewhere");
    const std::string log = dir.file("kept.log");
    const std::string outside = elsewhere.file("outside.txt");
    int reader = -1;
    switch (c.kind) {
      case kFifo:
        ASSERT_EQ(mkfifo(log.c_str(), 0644), 0);
        break;
      case kReadFifo:
        ASSERT_EQ(mkfifo(log.c_str(), 0644), 0);
        reader = open(log.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        break;
      case kSymlink:
        ASSERT_TRUE(kit::WriteFile(outside, "someone else's\n"));
        ASSERT_EQ(symlink(outside.c_str(), log.c_str()), 0);
        break;
      case kDanglingSymlink:
        ASSERT_EQ(symlink(outside.c_str(), log.c_str()), 0);
        break;
      case kFolder:
        ASSERT_EQ(mkdir(log.c_str(), 0755), 0);
        break;
    }
    // In a child: a call that blocks shows as one that has not returned by the deadline. Passed
    // over, the lines wait for a log that takes them.
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
      KeepNoticeReset();
      KeepNoticeSay("[saves] a kept as b.", "");
      const int err = open(dir.file("said.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(err, 2);
      if (KeepNoticeLog(log.c_str())) _exit(1);
      _exit(KeepNoticeLog(dir.file("other.log").c_str()) ? 0 : 2);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 1200 && (ended = waitpid(child, &status, WNOHANG)) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (ended == 0) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      if (reader >= 0) close(reader);
      ADD_FAILURE() << "the log's write never returned";
      continue;
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 1) << "said as written";
    EXPECT_NE(WEXITSTATUS(status), 2) << "the lines were not kept for a later log";
    EXPECT_EQ(kit::ReadFile(dir.file("said.txt")),
              "[saves] " + log + " is not a regular file: the keeps said above are not logged there.\n");
    struct stat st {};
    switch (c.kind) {
      case kFifo:
      case kReadFifo:
        ASSERT_EQ(lstat(log.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        if (reader >= 0) {
          char byte;
          EXPECT_LE(read(reader, &byte, 1), 0) << "a line went into the FIFO";
          close(reader);
        }
        break;
      case kSymlink:
        EXPECT_EQ(kit::ReadFile(outside), "someone else's\n");
        break;
      case kDanglingSymlink:
        EXPECT_FALSE(kit::Exists(outside)) << "a file was made through the symlink";
        break;
      case kFolder:
        ASSERT_EQ(lstat(log.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        break;
    }
    const std::string text = kit::ReadFile(dir.file("other.log"));
    EXPECT_EQ(text.substr(text.find('\n') + 1), "[saves] a kept as b.\n");
  }
}

// Makes `path` with `bytes`, and its folders.
void put(const std::string& path, const std::string& bytes = "x") {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  ASSERT_TRUE(kit::WriteFile(path, bytes));
}

// A start names each kept file (of the saves, of the settings) that no line of the log names, nor a
// line said already in this run: on stderr each, on screen once for them all, and in the log at the
// run's end, so the next start names none of them again.
TEST_F(KeepNotices, KeptFilesNoLogNamesAreNamedOnce) {
  kit::TempDir dir("dorvak-keep-notices");
  const std::string saves = dir.file("saves");
  const std::string config = dir.file("game/config.ini");
  put(config);
  put(config + ".kept-1");
  put(config + ".kept-x");               // not a kept name
  put(dir.file("game/other.ini.kept-1"));  // not this run's settings
  put(saves + "/save.srm.kept-1");         // named
  put(saves + "/save.srm.kept-12");        // not named: "kept-1" is not it
  put(saves + "/old_save.srm.kept-3");     // not named: "save.srm.kept-3" is not it
  put(saves + "/save.srm.kept-3");
  put(saves + "/save.srm.bak.kept-2");
  put(saves + "/DVK1_autosave.kept-2.sav");
  put(saves + "/DVK1_autosave.kept-2.sav.order");  // a record, not a kept file
  put(saves + "/DVK1_autosave.kept-3.sav");        // said this run already
  put(saves + "/save.srm");
  ASSERT_EQ(mkdir((saves + "/x.kept-5").c_str(), 0755), 0);  // a folder
  put(saves + "/kept.log", "# 2024-01-01 10:00:00\n[saves] saves/save.srm changed while the game played: it is kept as "
                           "saves/save.srm.kept-1.\n[saves] saves/save.srm.kept-3.\n");
  KeepNoticeSay("[autosave] Not resumed; the autosave is kept as " + saves + "/DVK1_autosave.kept-3.sav.", "");
  KeepNoticeSetScreen(on_screen);

  ::testing::internal::CaptureStderr();
  KeepNoticeNameUnlogged(saves.c_str(), config.c_str());
  const std::string said = ::testing::internal::GetCapturedStderr();
  const std::string rest = "kept aside and not named before; it stays until you remove it.\n";
  const std::string want = "[saves] Found " + saves + "/DVK1_autosave.kept-2.sav, an earlier DVK1_autosave.sav " + rest +
                           "[saves] Found " + saves + "/old_save.srm.kept-3, an earlier old_save.srm " + rest +
                           "[saves] Found " + saves + "/save.srm.kept-12, an earlier save.srm " + rest +
                           "[saves] Found " + saves + "/save.srm.bak.kept-2, an earlier save.srm.bak " + rest +
                           "[config] Found " + config + ".kept-1, earlier settings kept aside and not named before: to "
                           "use them, close the game and copy it over " + config + ".\n";
  EXPECT_EQ(said, want);
  KeepNoticeShowNext();
  EXPECT_EQ(g_shown, std::vector<std::string>{"Found 5 kept files not named before: see kept.log"});

  ASSERT_TRUE(KeepNoticeLog((saves + "/kept.log").c_str()));
  KeepNoticeReset();
  g_shown.clear();
  KeepNoticeSetScreen(on_screen);
  ::testing::internal::CaptureStderr();
  KeepNoticeNameUnlogged(saves.c_str(), config.c_str());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "named again";
  KeepNoticeShowNext();
  EXPECT_EQ(g_shown, std::vector<std::string>{});
}

// One file named alone is named on screen; a folder with none, a log that is no file, and a saves
// folder that is not there are all fine.
TEST_F(KeepNotices, OneUnnamedKeptFileIsNamedOnScreen) {
  const struct {
    const char* name;
    const char* file;  // under the test's folder
    const char* screen;
  } cases[] = {
      {"settings", "config.ini.kept-1", "Earlier settings kept as config.ini.kept-1"},
      {"a battery save", "saves/save.srm.kept-7", "Earlier save.srm kept as save.srm.kept-7"},
      {"the autosave", "saves/DVK1_autosave.kept-999.sav",
       "Earlier DVK1_autosave.sav kept as DVK1_autosave.kept-999.sav"},
      {"none", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KeepNoticeReset();
    g_shown.clear();
    KeepNoticeSetScreen(on_screen);
    kit::TempDir dir("dorvak-keep-notices");
    ASSERT_EQ(mkdir(dir.file("saves").c_str(), 0755), 0);
    if (c.file) put(dir.file(c.file));
    ::testing::internal::CaptureStderr();
    KeepNoticeNameUnlogged(dir.file("saves").c_str(), dir.file("config.ini").c_str());
    const std::string said = ::testing::internal::GetCapturedStderr();
    KeepNoticeShowNext();
    if (!c.file) {
      EXPECT_EQ(said, "");
      EXPECT_EQ(g_shown, std::vector<std::string>{});
      continue;
    }
    EXPECT_NE(said.find(std::string("Found ") + dir.file(c.file) + ","), std::string::npos) << said;
    ASSERT_EQ(g_shown, std::vector<std::string>{c.screen});
    EXPECT_LE(g_shown[0].size(), 63u);
  }
  KeepNoticeReset();
  ::testing::internal::CaptureStderr();
  KeepNoticeNameUnlogged("/nonexistent-folder-of-saves", "/nonexistent-folder-of-saves/config.ini");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
