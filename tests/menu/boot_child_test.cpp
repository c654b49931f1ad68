// The watched child's side of the boot watchdog with an injected clock: the switches it takes, when
// it becomes stable, the restore of the live configuration, and the exits of a failing child.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/config/dorvak_config.h"
#include "host/menu_services.h"
#include "host/recomp_menu.h"
#include "host/recomp_menu_game.h"
#include "host/recomp_menu_service_table.h"
#include "kit/temp_dir.h"
#include "menu/boot_watchdog.h"
#include "service_table_slots.h"

namespace {

namespace fs = std::filesystem;

void unused(int, bool) {}

RecompMenuServiceTable services() {
  RecompMenuServiceTable t{};
  set_slots(&t, 2, 18, reinterpret_cast<uintptr_t>(""));
  set_slots(&t, 18, 38, reinterpret_cast<uintptr_t>(unused));
  t.version = 2;
  t.size = 304;
  t.default_config_ini = DorvakDefaultConfig;
  t.flag_boot_status = "--dorvak-boot-status";
  t.flag_restore_config = "--dorvak-restore-config";
  t.flag_resume_autosave = "--dorvak-resume-autosave";
  t.flag_graphics_restart = "--dorvak-graphics-restart";
  t.env_boot_trace = "DORVAK_BOOT_TRACE";
  t.env_boot_timeout_ms = "DORVAK_BOOT_TIMEOUT_MS";
  t.config_path = DorvakConfigPath;
  t.config_select = DorvakConfigSelect;
  return t;
}

uint64_t g_now = 0;
uint64_t fake_clock() { return g_now; }

class BootChild : public ::testing::Test {
 protected:
  void SetUp() override {
    const RecompMenuServiceTable t = services();
    ASSERT_TRUE(RecompMenuBindHost(&t));
    old_ = fs::current_path();
    fs::current_path(dir_.path());
    RecompMenuBootReset();
    RecompMenuBootSetClock(fake_clock);
    g_now = 1000;
    kit::WriteFile("live.ini", "; live\n");
    kit::WriteFile("attempt.ini", "; attempt\n");
    ASSERT_TRUE(DorvakConfigSelect("attempt.ini"));
  }
  void TearDown() override {
    RecompMenuBootSetClock(nullptr);
    fs::current_path(old_);
  }
  // Enters as a child with the status file "status" and the given extra arguments.
  std::vector<std::string> enter(std::vector<std::string> extra) {
    std::vector<std::string> args = {"dorvak", "--dorvak-boot-status", "status"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(args.size());
    char** list = argv.data();
    EXPECT_EQ(RecompMenuBootEnter(&argc, &list), -1);
    return std::vector<std::string>(list, list + argc);
  }
  // `frames` presented frames: all but the last at the first frame's time, the last `elapsed` later.
  void present(int frames, uint64_t elapsed) {
    const uint64_t start = g_now;
    for (int i = 0; i < frames; ++i) {
      if (i == frames - 1) g_now = start + elapsed;
      RecompMenuBootPresent(false);
    }
  }
  // The word the file holds: what stands before its padding, when only padding follows.
  std::string status() {
    const std::string text = kit::ReadFile("status");
    const size_t end = text.find('\0');
    if (end == std::string::npos) return text;
    return text.find_first_not_of('\0', end) == std::string::npos ? text.substr(0, end) : text;
  }
  kit::TempDir dir_{"dorvak-boot-child"};
  fs::path old_;
};

TEST_F(BootChild, SwitchesAreTakenAndTheRestKeptInOrder) {
  const std::vector<std::string> kept =
      enter({"cart.sfc", "--dorvak-restore-config", "live.ini", "--paused", "--dorvak-graphics-restart", "--x"});
  EXPECT_EQ(kept, (std::vector<std::string>{"dorvak", "cart.sfc", "--paused", "--x"}));
  EXPECT_TRUE(RecompMenuBootResume());
  RecompMenuBootReset();
  // A switch without its value stays an ordinary argument.
  EXPECT_EQ(enter({"--dorvak-restore-config"}), (std::vector<std::string>{"dorvak", "--dorvak-restore-config"}));
  EXPECT_FALSE(RecompMenuBootResume());
}

TEST_F(BootChild, StableAfter120FramesAnd3000Ms) {
  const struct {
    int frames;
    uint64_t elapsed;
    bool stable;
  } cases[] = {{119, 3000, false}, {120, 2999, false}, {120, 3000, true}, {200, 5000, true}};
  for (const auto& c : cases) {
    RecompMenuBootReset();
    enter({});
    present(c.frames, c.elapsed);
    EXPECT_EQ(RecompMenuBootStable(), c.stable) << c.frames << " " << c.elapsed;
    EXPECT_EQ(status(), c.stable ? "stable" : "running") << c.frames << " " << c.elapsed;
  }
}

TEST_F(BootChild, WaitStartsTheCountAgain) {
  enter({});
  present(100, 5000);
  RecompMenuBootPresent(true);
  EXPECT_EQ(status(), "wait");
  present(119, 4000);
  EXPECT_FALSE(RecompMenuBootStable());
  RecompMenuBootPresent(false);
  EXPECT_TRUE(RecompMenuBootStable());
}

TEST_F(BootChild, StabilityRestoresTheLiveConfigurationThroughATemporary) {
  enter({"--dorvak-restore-config", "live.ini"});
  RecompMenuBootApplying(true);  // armed before stability: no status of its own yet
  EXPECT_EQ(status(), "");
  present(120, 3000);
  ASSERT_TRUE(RecompMenuBootStable());
  EXPECT_EQ(status(), "shader-ready");
  EXPECT_EQ(kit::ReadFile("live.ini"), "; attempt\n");
  EXPECT_FALSE(kit::Exists("live.ini.boot-tmp"));
  EXPECT_STREQ(DorvakConfigPath(), "live.ini");
  RecompMenuBootApplying(true);
  EXPECT_EQ(status(), "applying");
  RecompMenuBootApplying(false);
  EXPECT_EQ(status(), "shader-ready");
  // After stability a shader failure is the menu's business, not the watchdog's.
  RecompMenuBootShaderFailure();
}

// Older settings that played replace the player's file, which is kept first under a name of its own
// beside it, never over one an earlier start kept; the name is said. A file equal to them is not kept.
TEST_F(BootChild, OlderSettingsThatPlayKeepThePlayersFileUnderANameItSays) {
  kit::WriteFile("live.ini.kept-1", "; kept earlier\n");
  enter({"--dorvak-restore-config", "live.ini"});
  testing::internal::CaptureStderr();
  present(120, 3000);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(RecompMenuBootStable());
  EXPECT_EQ(kit::ReadFile("live.ini"), "; attempt\n");
  EXPECT_EQ(kit::ReadFile("live.ini.kept-2"), "; live\n");
  EXPECT_EQ(kit::ReadFile("live.ini.kept-1"), "; kept earlier\n");
  // Named as the player finds it: within the program's folder, which the game works in.
  EXPECT_NE(err.find("yours are kept as /"), std::string::npos) << err;
  EXPECT_NE(err.find("/live.ini.kept-2\n"), std::string::npos) << err;

  RecompMenuBootReset();
  ASSERT_TRUE(DorvakConfigSelect("attempt.ini"));
  enter({"--dorvak-restore-config", "live.ini"});
  testing::internal::CaptureStderr();
  present(120, 3000);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(kit::Exists("live.ini.kept-3"));
}

// The player quit and the battery save failed: whatever the run had reached, the word says just
// that, so the parent neither restarts the game nor keeps a configuration because of it; a child on
// an older configuration leaves the live file alone.
TEST_F(BootChild, AFailedSaveAtQuitIsAWordOfItsOwn) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    int frames;
    uint64_t elapsed;
    bool applying;
  } cases[] = {
      {"live configuration, before stability", {}, 10, 100, false},
      {"older configuration, before stability", {"--dorvak-restore-config", "live.ini"}, 10, 100, false},
      {"after stability", {}, 120, 3000, false},
      {"applying a shader chain", {}, 120, 3000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecompMenuBootReset();
    ASSERT_TRUE(DorvakConfigSelect("attempt.ini"));
    enter(c.args);
    present(c.frames, c.elapsed);
    if (c.applying) RecompMenuBootApplying(true);
    RecompMenuBootQuitFailed();
    EXPECT_EQ(status(), "save-failed");
    EXPECT_EQ(kit::ReadFile("live.ini"), "; live\n");
  }
}

TEST_F(BootChild, UnsupervisedProcessWritesNothing) {
  // No status switch was given: frames and shader failures are not the watchdog's.
  present(200, 5000);
  RecompMenuBootShaderFailure();
  RecompMenuBootQuitFailed();
  EXPECT_FALSE(RecompMenuBootStable());
  EXPECT_FALSE(kit::Exists("status"));
}

using BootChildDeath = BootChild;

TEST_F(BootChildDeath, FailedRestoreExits73) {
  EXPECT_EXIT(
      {
        enter({"--dorvak-restore-config", "live.ini"});
        fs::create_directory("live.ini.boot-tmp");  // the temporary cannot be written
        present(120, 3000);
      },
      ::testing::ExitedWithCode(73), "");
  EXPECT_EQ(status(), "fail");
  EXPECT_EQ(kit::ReadFile("live.ini"), "; live\n");
  EXPECT_FALSE(kit::Exists("live.ini.kept-1")) << "nothing was replaced, so nothing is kept";
}

// The player's file cannot be kept (every name is taken): it is not replaced, the start fails as a
// failed restore does, and says why.
TEST_F(BootChildDeath, APlayersFileThatCannotBeKeptIsNotReplaced) {
  for (int n = 1; n < 1000; ++n) kit::WriteFile("live.ini.kept-" + std::to_string(n), "");
  EXPECT_EXIT(
      {
        enter({"--dorvak-restore-config", "live.ini"});
        present(120, 3000);
      },
      ::testing::ExitedWithCode(73), "cannot take its place: your file cannot be kept beside it");
  EXPECT_EQ(status(), "fail");
  EXPECT_EQ(kit::ReadFile("live.ini"), "; live\n");
}

// Where the folder allows no link to the player's file, the file kept is a copy of it, byte for byte.
// The kernel's hard-link protection refuses one here: the file is another user's (root's) and
// read-only to the game, which runs as a user of its own in a folder it owns.
TEST_F(BootChildDeath, WhereNoLinkIsAllowedThePlayersFileIsKeptAsACopy) {
  if (geteuid() != 0) GTEST_SKIP() << "a file of another user's can be made only as root";
  if (kit::ReadFile("/proc/sys/fs/protected_hardlinks") != "1\n")
    GTEST_SKIP() << "links to other users' files are allowed here (fs.protected_hardlinks is not 1)";
  const uid_t game_user = 65534;
  std::string players = std::string(DorvakDefaultConfig) + "; the player's own\n";
  for (int i = 0; i < 4096; ++i) players += "[Extra" + std::to_string(i) + "]\nKey = " + std::to_string(i * 7) + "\n";
  ASSERT_TRUE(kit::WriteFile("live.ini", players));
  ASSERT_EQ(chmod("live.ini", 0444), 0);
  struct stat before {};
  ASSERT_EQ(stat("live.ini", &before), 0);
  ASSERT_EQ(chown(dir_.path().c_str(), game_user, game_user), 0);
  EXPECT_EXIT(
      {
        if (setgroups(0, nullptr) != 0 || setgid(game_user) != 0 || setuid(game_user) != 0) std::_Exit(90);
        prctl(PR_SET_DUMPABLE, 1);  // the leak check's tracer must still reach this process
        enter({"--dorvak-restore-config", "live.ini"});
        present(120, 3000);
        std::exit(RecompMenuBootStable() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "yours are kept as /.*/live\\.ini\\.kept-1\n");
  EXPECT_EQ(kit::ReadFile("live.ini"), "; attempt\n");
  struct stat kept {};
  ASSERT_EQ(stat("live.ini.kept-1", &kept), 0);
  EXPECT_NE(kept.st_ino, before.st_ino) << "kept as a link, which the folder was to refuse";
  EXPECT_TRUE(kit::ReadFile("live.ini.kept-1") == players) << "the kept file is not the player's";
  EXPECT_EQ(kept.st_size, static_cast<off_t>(players.size()));
}

TEST_F(BootChildDeath, EarlyShaderFailureExits72) {
  EXPECT_EXIT(
      {
        enter({});
        present(10, 100);
        RecompMenuBootShaderFailure();
      },
      ::testing::ExitedWithCode(72), "");
  EXPECT_EQ(status(), "fail");
}

TEST_F(BootChild, ResumedWritesItsTraceLine) {
  const std::string trace = dir_.file("trace.txt");
  setenv("DORVAK_BOOT_TRACE", trace.c_str(), 1);
  RecompMenuBootResumed(1);
  RecompMenuBootResumed(0);
  unsetenv("DORVAK_BOOT_TRACE");
  RecompMenuBootResumed(1);
  EXPECT_EQ(kit::ReadFile(trace), "resume-ok candidate=-1 code=0\nresume-unavailable candidate=-1 code=0\n");
}

}  // namespace
