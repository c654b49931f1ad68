// Battery saves in a temp working directory: first, second and third shutdowns, the legacy
// migration, damaged files set aside for the backup, cartridges without battery RAM, and that
// save.srm, its backup and slot files keep their bytes when a write fails (read-only folder,
// file-size limit); slot paths.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kit/temp_dir.h"
#include "runtime/battery_save.h"
#include "state_fixture.h"
#include "stubs/test_game_info.h"

namespace {

namespace fs = std::filesystem;

// Runs each test inside its own temp directory, since the save root is relative.
class InTempDir {
 public:
  InTempDir() : old_(fs::current_path()) { fs::current_path(dir_.path()); }
  ~InTempDir() { fs::current_path(old_); }
  const kit::TempDir& dir() const { return dir_; }

 private:
  kit::TempDir dir_;
  fs::path old_;
};

std::string pattern(size_t n, uint8_t seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 7);
  return s;
}

class BatterySave : public ::testing::Test {
 protected:
  void SetUp() override {
    RtlRegisterGame(&g_test_game_info);
    RtlSetSaveRoot(nullptr);
    sram_.assign(2048, 0);
    g_sram = sram_.data();
    g_sram_size = static_cast<uint32_t>(sram_.size());
  }
  void fill(uint8_t seed) {
    const std::string p = pattern(sram_.size(), seed);
    std::copy(p.begin(), p.end(), sram_.begin());
  }
  std::string sram() const { return std::string(sram_.begin(), sram_.end()); }

  InTempDir cwd_;
  std::vector<uint8_t> sram_;
};

TEST_F(BatterySave, ShutdownsRotateTheBackup) {
  RtlReadSram();  // first run: nothing there, nothing happens
  EXPECT_FALSE(kit::Exists("saves"));
  fill(1);
  RtlWriteSram();
  EXPECT_EQ(kit::ReadFile("saves/save.srm"), pattern(2048, 1));
  EXPECT_FALSE(kit::Exists("saves/save.srm.bak"));
  fill(2);
  RtlWriteSram();
  EXPECT_EQ(kit::ReadFile("saves/save.srm"), pattern(2048, 2));
  EXPECT_EQ(kit::ReadFile("saves/save.srm.bak"), pattern(2048, 1));
  fill(3);
  RtlWriteSram();
  EXPECT_EQ(kit::ReadFile("saves/save.srm"), pattern(2048, 3));
  EXPECT_EQ(kit::ReadFile("saves/save.srm.bak"), pattern(2048, 2));
  EXPECT_FALSE(kit::Exists("saves/save.srm.tmp"));

  fill(9);
  RtlReadSram();
  EXPECT_EQ(sram(), pattern(2048, 3));
}

TEST_F(BatterySave, LegacyFileMigratesOnce) {
  fs::create_directory("saves");
  ASSERT_TRUE(kit::WriteFile("saves/dorvak-test.srm", pattern(2048, 5)));
  testing::internal::CaptureStderr();
  RtlReadSram();
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "[saves] migrated legacy saves/dorvak-test.srm -> saves/save.srm"),
            std::string::npos);
  EXPECT_EQ(sram(), pattern(2048, 5));
  EXPECT_EQ(kit::ReadFile("saves/save.srm"), pattern(2048, 5));
  EXPECT_TRUE(kit::Exists("saves/dorvak-test.srm"));

  ASSERT_TRUE(kit::WriteFile("saves/dorvak-test.srm", pattern(2048, 6)));
  testing::internal::CaptureStderr();
  RtlReadSram();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(sram(), pattern(2048, 5));
}

TEST_F(BatterySave, FailedMigrationLeavesNoPartialFileAndRetries) {
  fs::create_directory("saves");
  ASSERT_TRUE(kit::WriteFile("saves/dorvak-test.srm", pattern(2048, 5)));
  fs::create_directory("saves/save.srm.tmp");  // the temporary cannot be created
  testing::internal::CaptureStderr();
  RtlReadSram();
  EXPECT_EQ(testing::internal::GetCapturedStderr().find("migrated"), std::string::npos);
  EXPECT_FALSE(kit::Exists("saves/save.srm"));
  fs::remove("saves/save.srm.tmp");
  RtlReadSram();
  EXPECT_EQ(kit::ReadFile("saves/save.srm"), pattern(2048, 5));
}

// A save.srm that cannot be read whole is set aside as save.srm.bad; a whole backup is played
// instead and becomes save.srm, else the battery RAM starts empty. The next shutdown writes save.srm
// and keeps the backup.
TEST_F(BatterySave, DamagedFileIsSetAsideAndTheBackupPlayed) {
  struct Case {
    const char* name;
    std::string backup;  // empty: none
    std::string loaded;
    const char* message;
  } const cases[] = {
      {"whole backup", pattern(2048, 6), pattern(2048, 6), "[saves] loaded the backup saves/save.srm.bak instead"},
      {"short backup", pattern(2047, 6), std::string(2048, '\0'),
       "[saves] no whole backup in saves/save.srm.bak: starting with empty battery RAM"},
      {"no backup", "", std::string(2048, '\0'), "starting with empty battery RAM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all("saves");
    fs::create_directory("saves");
    ASSERT_TRUE(kit::WriteFile("saves/save.srm", pattern(7, 4)));
    if (!c.backup.empty()) ASSERT_TRUE(kit::WriteFile("saves/save.srm.bak", c.backup));
    std::fill(sram_.begin(), sram_.end(), 0xAA);
    testing::internal::CaptureStderr();
    RtlReadSram();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Error reading saves/save.srm\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[saves] set the damaged saves/save.srm aside as saves/save.srm.bad"), std::string::npos) << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_TRUE(sram() == c.loaded) << "the battery RAM holds other bytes";
    EXPECT_EQ(kit::ReadFile("saves/save.srm.bad"), pattern(7, 4));
    // The backup played is the save from now on, so a run that ends before it writes loses nothing.
    if (c.loaded == c.backup) {
      EXPECT_TRUE(kit::ReadFile("saves/save.srm") == c.backup) << "the backup played is not the save";
      EXPECT_FALSE(kit::Exists("saves/save.srm.bak"));
    } else {
      EXPECT_FALSE(kit::Exists("saves/save.srm"));
    }

    fill(8);
    RtlWriteSram();
    EXPECT_TRUE(kit::ReadFile("saves/save.srm") == pattern(2048, 8)) << "save.srm is not the battery RAM";
    EXPECT_EQ(kit::Exists("saves/save.srm.bak"), !c.backup.empty());
    if (!c.backup.empty()) EXPECT_TRUE(kit::ReadFile("saves/save.srm.bak") == c.backup) << "the backup was replaced";
  }
}

// When the damaged file cannot be moved aside it stays where it is, but the next write replaces it
// instead of making it the backup.
TEST_F(BatterySave, DamagedFileThatCannotMoveIsNeverTheBackup) {
  fs::create_directory("saves");
  ASSERT_TRUE(kit::WriteFile("saves/save.srm", pattern(7, 4)));
  ASSERT_TRUE(kit::WriteFile("saves/save.srm.bak", pattern(2048, 6)));
  fs::create_directory("saves/save.srm.bad");
  ASSERT_TRUE(kit::WriteFile("saves/save.srm.bad/keep", "x"));  // a full folder: no rename over it
  testing::internal::CaptureStderr();
  RtlReadSram();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[saves] unable to set the damaged saves/save.srm aside"), std::string::npos) << err;
  EXPECT_TRUE(sram() == pattern(2048, 6)) << "the backup was not played";
  fill(8);
  RtlWriteSram();
  EXPECT_TRUE(kit::ReadFile("saves/save.srm") == pattern(2048, 8)) << "save.srm is not the battery RAM";
  EXPECT_TRUE(kit::ReadFile("saves/save.srm.bak") == pattern(2048, 6)) << "the backup was replaced";
  // A later, whole save rotates as usual.
  RtlReadSram();
  fill(9);
  RtlWriteSram();
  EXPECT_TRUE(kit::ReadFile("saves/save.srm.bak") == pattern(2048, 8)) << "no rotation after a whole save";
}

// A whole save copied over the damaged one that stayed in place, while the game played, is the
// player's: the quit keeps it under a name of its own and says so.
TEST_F(BatterySave, ASaveCopiedOverADamagedOneInPlayIsKept) {
  fs::create_directory("saves");
  ASSERT_TRUE(kit::WriteFile("saves/save.srm", pattern(7, 4)));
  fs::create_directory("saves/save.srm.bad");
  ASSERT_TRUE(kit::WriteFile("saves/save.srm.bad/keep", "x"));
  RtlReadSram();
  ASSERT_TRUE(kit::WriteFile("saves/save.srm", pattern(2048, 5)));
  fill(8);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(RtlWriteSram());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(kit::ReadFile("saves/save.srm") == pattern(2048, 8));
  EXPECT_TRUE(kit::ReadFile("saves/save.srm.kept-1") == pattern(2048, 5)) << "the save copied in is gone";
  EXPECT_NE(err.find("saves/save.srm changed while the game played: it is kept as saves/save.srm.kept-1."),
            std::string::npos)
      << err;
  EXPECT_FALSE(kit::Exists("saves/save.srm.bak"));
}

TEST_F(BatterySave, NoBatteryRamMeansNoFileActivity) {
  fs::create_directory("saves");
  ASSERT_TRUE(kit::WriteFile("saves/dorvak-test.srm", pattern(64, 1)));
  g_sram_size = 0;
  RtlReadSram();
  RtlWriteSram();
  g_sram = nullptr;
  g_sram_size = 2048;
  RtlReadSram();
  RtlWriteSram();
  EXPECT_FALSE(kit::Exists("saves/save.srm"));
  EXPECT_FALSE(kit::Exists("saves/save.srm.bak"));
}

TEST_F(BatterySave, UnwritableTemporaryKeepsBothFiles) {
  fill(1);
  RtlWriteSram();
  fill(2);
  RtlWriteSram();
  fs::create_directory("saves/save.srm.tmp");
  fill(3);
  testing::internal::CaptureStderr();
  std::string error;
  EXPECT_FALSE(RtlWriteSram(&error));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Unable to write saves/save.srm: Is a directory\n"),
            std::string::npos);
  EXPECT_EQ(error, "Unable to write saves/save.srm: Is a directory");
  EXPECT_EQ(kit::ReadFile("saves/save.srm"), pattern(2048, 2));
  EXPECT_EQ(kit::ReadFile("saves/save.srm.bak"), pattern(2048, 1));
}

// The final rename refused after the old file has become the backup: the backup goes back to
// save.srm. In a sticky, world-writable folder an unprivileged writer may move its own files but
// not one another user owns: here save.srm is the writer's and the temporary is root's (the writer
// may still fill it through its mode). The writer runs in a child process as nobody.
TEST_F(BatterySave, RefusedFinalRenamePutsTheOldFileBack) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to give the files two owners";
  fs::create_directory("saves");
  ASSERT_TRUE(kit::WriteFile("saves/save.srm", pattern(2048, 1)));
  ASSERT_TRUE(kit::WriteFile("saves/save.srm.tmp", ""));
  ASSERT_EQ(chown("saves/save.srm", 65534, 65534), 0);
  fs::permissions("saves/save.srm.tmp", fs::perms(0666));
  fs::permissions(cwd_.dir().path(), fs::perms(0755));
  fs::permissions("saves", fs::perms(01777));
  fill(2);
  fflush(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(90);
    RtlWriteSram();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // The new bytes were written in full; only the last step failed.
  EXPECT_EQ(kit::ReadFile("saves/save.srm.tmp"), pattern(2048, 2));
  EXPECT_EQ(kit::ReadFile("saves/save.srm"), pattern(2048, 1));
  EXPECT_FALSE(kit::Exists("saves/save.srm.bak"));
}

// Failed writes in a child process: a read-only folder (as an unprivileged user when running as
// root) or a file-size limit far below the files' sizes.
enum class Limit { ReadOnlyFolder, FileSize };

class FailedWrites : public statekit::RunningCart, public ::testing::WithParamInterface<Limit> {
 protected:
  void SetUp() override {
    ram_size_code_ = 1;  // 2 KiB battery RAM
    statekit::RunningCart::SetUp();
    ASSERT_EQ(g_sram_size, 2048u);
    run(3);
  }
  InTempDir cwd_;
};

TEST_P(FailedWrites, SaveFilesKeepTheirBytes) {
  fs::create_directory("saves");
  ASSERT_TRUE(kit::WriteFile("saves/save.srm", pattern(2048, 1)));
  ASSERT_TRUE(kit::WriteFile("saves/save.srm.bak", pattern(2048, 2)));
  char slot[128];
  RtlSaveSlotPath(0, slot, sizeof slot);
  ASSERT_TRUE(kit::WriteFile(slot, pattern(3000, 3)));
  std::fill(g_sram, g_sram + g_sram_size, 0x5A);

  const bool root = getuid() == 0;
  if (GetParam() == Limit::ReadOnlyFolder) {
    fs::permissions(cwd_.dir().path(), fs::perms(0755));
    fs::permissions("saves", fs::perms(0555));
  }
  fflush(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (GetParam() == Limit::ReadOnlyFolder) {
      if (root && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(90);
    } else {
      signal(SIGXFSZ, SIG_IGN);
      rlimit lim{1000, 1000};
      if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(91);
    }
    const bool sram_saved = RtlWriteSram();
    const int saved = RtlSaveSnapshot(slot);
    _exit(saved == 0 && !sram_saved ? 0 : 92);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  fs::permissions("saves", fs::perms(0755));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(kit::ReadFile("saves/save.srm"), pattern(2048, 1));
  EXPECT_EQ(kit::ReadFile("saves/save.srm.bak"), pattern(2048, 2));
  EXPECT_EQ(kit::ReadFile(slot), pattern(3000, 3));
  EXPECT_FALSE(kit::Exists("saves/save.srm.tmp"));
  EXPECT_FALSE(kit::Exists(std::string(slot) + ".tmp"));
}

INSTANTIATE_TEST_SUITE_P(Limits, FailedWrites,
                         ::testing::Values(Limit::ReadOnlyFolder, Limit::FileSize),
                         [](const auto& info) {
                           return info.param == Limit::ReadOnlyFolder ? "ReadOnlyFolder" : "FileSize";
                         });

class SlotSaves : public statekit::RunningCart {
 protected:
  InTempDir cwd_;
};

TEST_F(SlotSaves, SlotPathsAndTheDefaultSlotSaveAndLoad) {
  char buf[128] = "x";
  RtlSaveSlotPath(-1, buf, sizeof buf);
  EXPECT_STREQ(buf, "");
  std::strcpy(buf, "x");
  RtlSaveSlotPath(10, buf, sizeof buf);
  EXPECT_STREQ(buf, "");
  RtlSaveSlotPath(0, buf, sizeof buf);
  EXPECT_STREQ(buf, "saves/DVK1_save_01.sav");
  RtlSaveSlotPath(9, buf, sizeof buf);
  EXPECT_STREQ(buf, "saves/DVK1_save_10.sav");

  run(3);
  testing::internal::CaptureStdout();
  EXPECT_EQ(DorvakCoreSaveLoad(1, 2), 1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("*** Saving slot 2: saves/DVK1_save_03.sav"),
            std::string::npos);
  const std::string saved = kit::ReadFile("saves/DVK1_save_03.sav");
  run(2);
  testing::internal::CaptureStdout();
  EXPECT_EQ(DorvakCoreSaveLoad(0, 2), 1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("*** Loading slot 2"), std::string::npos);
  EXPECT_EQ(RtlSaveSnapshotToMemory(nullptr, 0), saved.size());
}

TEST(SavePaths, CoreSlotPathFormsAndSaveRoot) {
  RtlGameInfo info{};
  RtlRegisterGame(&info);
  char buf[128];
  DorvakCoreSaveSlotPath(3, buf, sizeof buf);
  EXPECT_STREQ(buf, "saves/save3.sav");
  info.title = "dorvak";
  DorvakCoreSaveSlotPath(3, buf, sizeof buf);
  EXPECT_STREQ(buf, "saves/dorvak_save3.sav");
  info.save_prefix = "dorvak-beam-v2";
  DorvakCoreSaveSlotPath(3, buf, sizeof buf);
  EXPECT_STREQ(buf, "saves/dorvak-beam-v23.sav");

  RtlSetSaveRoot("elsewhere//\\");
  EXPECT_STREQ(RtlSaveRoot(), "elsewhere");
  RtlSramFilePath(buf, sizeof buf);
  EXPECT_STREQ(buf, "elsewhere/save.srm");
  RtlSetSaveRoot("/");
  EXPECT_STREQ(RtlSaveRoot(), "/");
  RtlSetSaveRoot("");
  EXPECT_STREQ(RtlSaveRoot(), "saves");
}

}  // namespace
