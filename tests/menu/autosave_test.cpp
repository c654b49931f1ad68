// The autosave: written through a temporary and a rename with a real running cartridge, a failed
// snapshot that keeps the old file, a path too long to keep, and the Autosave setting.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../runtime/state_fixture.h"
#include "host/config/kyr_config.h"
#include "host/recomp_menu.h"
#include "host/recomp_menu_game.h"
#include "kit/temp_dir.h"
#include "menu/boot_watchdog.h"

namespace {

class Autosave : public ::testing::Test {
 protected:
  void SetUp() override {
    saves_ = dir_.file("saves") + "/";
    RecompMenuAutosaveConfigure(saves_.c_str(), "DVK1_autosave.sav");
    path_ = saves_ + "DVK1_autosave.sav";
    g_config.autosave = true;
  }
  kit::TempDir dir_{"dorvak-autosave"};
  std::string saves_, path_;
};

TEST_F(Autosave, FailedSnapshotKeepsTheOldFile) {
  // No machine: the snapshot cannot be written.
  std::filesystem::create_directory(saves_);
  kit::WriteFile(path_, "old autosave bytes");
  EXPECT_EQ(RecompMenuAutosaveForced(1), 0);
  EXPECT_EQ(RecompMenuAutosave(1), 0);
  EXPECT_EQ(kit::ReadFile(path_), "old autosave bytes");
  EXPECT_FALSE(kit::Exists(path_ + ".tmp"));
  // A file that is no snapshot does not load.
  EXPECT_EQ(RecompMenuAutosaveForced(0), 0);
}

TEST_F(Autosave, PathTooLongIsEmptyAndNothingIsSaved) {
  const std::string folder = dir_.path() + "/" + std::string(4094 - dir_.path().size() - 2, 'd') + "/";
  ASSERT_EQ(folder.size(), 4094u);
  RecompMenuAutosaveConfigure(folder.c_str(), "DVK1_autosave.sav");
  EXPECT_STREQ(RecompMenuAutosavePath(), "");
  EXPECT_EQ(RecompMenuAutosaveForced(1), 0);
  EXPECT_EQ(RecompMenuAutosave(1), 0);
}

class AutosaveRunning : public statekit::RunningCart {
 protected:
  void SetUp() override {
    RunningCart::SetUp();
    saves_ = dir_.file("saves") + "/";
    RecompMenuAutosaveConfigure(saves_.c_str(), "DVK1_autosave.sav");
    path_ = saves_ + "DVK1_autosave.sav";
  }
  kit::TempDir dir_{"dorvak-autosave"};
  std::string saves_, path_;
};

TEST_F(AutosaveRunning, SettingStopsTheNormalAutosaveOnly) {
  run(3);
  g_config.autosave = false;
  EXPECT_EQ(RecompMenuAutosave(1), 0);
  EXPECT_FALSE(kit::Exists(path_));
  EXPECT_EQ(RecompMenuAutosave(0), 0);
  // The forced one makes the folder and writes through the temporary.
  EXPECT_EQ(RecompMenuAutosaveForced(1), 1);
  EXPECT_TRUE(kit::Exists(path_));
  EXPECT_FALSE(kit::Exists(path_ + ".tmp"));
  EXPECT_EQ(RecompMenuAutosaveForced(0), 1);

  g_config.autosave = true;
  std::filesystem::remove(path_);
  EXPECT_EQ(RecompMenuAutosave(1), 1);
  EXPECT_EQ(RecompMenuAutosave(0), 1);
}

}  // namespace
