// The menu's start and shutdown with a recording service table: rumble and the translation job stop
// before the settings are written, the settings are written once, and a second shutdown does nothing.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "host/app/launcher_cache.h"
#include "host/recomp_menu.h"
#include "menu/menu_lists.h"
#include "menu_world.h"

namespace {

using menutest::g_calls;

class Lifecycle : public menutest::MenuWorld {};

TEST_F(Lifecycle, ShutdownStopsServicesThenPersistsOnce) {
  g_config.volume = 30;
  ASSERT_TRUE(g_calls.empty()) << g_calls.front();
  RecompMenuShutdown();
  EXPECT_EQ(g_calls, (std::vector<std::string>{"rumble_shutdown", "translation_shutdown", "commit_config"}));
  const std::string ini = kit::ReadFile(dir_.file("config.ini"));
  EXPECT_NE(ini.find("Volume = 30"), std::string::npos) << ini;
  RecompMenuShutdown();
  EXPECT_EQ(menutest::g_commits, 1) << "a second shutdown is harmless";
  EXPECT_FALSE(RecompMenuVisible());
  SDL_Event e{};
  e.type = SDL_EVENT_KEY_DOWN;
  e.key.key = SDLK_ESCAPE;
  EXPECT_FALSE(RecompMenuEvent(&e)) << "no menu after shutdown";
}

// Settings that cannot be written at shutdown are said with the file and the system's reason, for
// the host to tell the player; settings the file already holds cannot fail, written or not.
TEST_F(Lifecycle, ShutdownSaysWhySettingsCouldNotBeWritten) {
  RecompMenuShutdown();
  // A folder at the commit's temporary name makes every write fail.
  std::filesystem::create_directory(dir_.file("config.ini.pending"));
  const std::string ini = kit::ReadFile(dir_.file("config.ini"));
  for (const bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "a changed setting" : "nothing changed");
    RecompMenuInit(window_, "");
    if (changed) RecompMenuSetWindowSize(RecompMenuWindowMultiplier() + 1);
    std::string error;
    testing::internal::CaptureStderr();
    EXPECT_EQ(RecompMenuShutdown(&error), !changed);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string line = changed ? "Unable to write config.ini: Is a directory" : "";
    EXPECT_EQ(error, line);
    EXPECT_EQ(err, changed ? line + "\n" : "");
    EXPECT_EQ(kit::ReadFile(dir_.file("config.ini")), ini);
  }
  RecompMenuInit(window_, "");
}

// What a start reads from the file is what counts, not how the file spells it: when the commit at
// shutdown cannot be written (folders at the temporary names make every write fail), a file that a
// start reads as the settings and mods in play loses nothing, with values written by hand, keys left
// out whose default is in play, and the mods listed in another order, twice or beside a file that is
// not there. A real change in such a file still fails and is said.
TEST_F(Lifecycle, ShutdownLosesNothingWhenTheFileReadsAsTheSettingsInPlay) {
  RecompMenuShutdown();
  std::filesystem::create_directories(dir_.file("mods"));
  for (const char* name : {"a.msu", "b.msu", "c.msu"}) kit::WriteFile(dir_.file("mods/") + name, "");
  const std::string ini =
      "[General]\nAutosave = off\n\n[Graphics]\nFullscreen = false\nVSync = true\nOutputMethod = opengl\n"
      "\n[ActiveMods]\nb.msu\ngone.msu\na.msu\nb.msu\n";
  kit::WriteFile(dir_.file("config.ini"), ini);
  std::filesystem::create_directory(dir_.file("config.ini.pending"));
  std::filesystem::create_directory(dir_.file("config.ini.tmp"));
  const auto mod = [](const char* name) {
    for (int i = 0; i < RecompMenuModsCount(); ++i)
      if (std::string(RecompMenuModName(i)) == name) return i;
    return -1;
  };
  struct Case {
    const char* name;
    std::function<void()> change;
    bool lost;
  };
  const Case cases[] = {
      {"nothing changed", [] {}, false},
      {"a bigger window", [] { RecompMenuSetWindowSize(RecompMenuWindowMultiplier() + 1); }, true},
      {"a mod turned off", [&] { RecompMenuModSetActive(mod("a.msu"), false); }, true},
      {"another mod turned on", [&] { RecompMenuModSetActive(mod("c.msu"), true); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ParseConfigFile(dir_.file("config.ini").c_str());  // the settings in play are what a start reads
    RecompMenuInit(window_, "");
    ASSERT_EQ(RecompMenuModsCount(), 3);
    ASSERT_TRUE(RecompMenuModActive(mod("a.msu")) && RecompMenuModActive(mod("b.msu")));
    c.change();
    std::string error;
    testing::internal::CaptureStderr();
    EXPECT_EQ(RecompMenuShutdown(&error), !c.lost);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string line = c.lost ? "Unable to write config.ini: Is a directory" : "";
    EXPECT_EQ(error, line);
    EXPECT_EQ(err, c.lost ? line + "\n" : "");
    EXPECT_EQ(kit::ReadFile(dir_.file("config.ini")), ini);
  }
  RecompMenuInit(window_, "");
}

TEST_F(Lifecycle, StartRemembersTheRomAndMakesTheRomFolder) {
  RecompMenuShutdown();
  RecompMenuInit(window_, "/some/where/game.sfc");
  char cached[256] = {};
  ASSERT_TRUE(corvane_rom_cache_read(cached, sizeof cached));
  EXPECT_STREQ(cached, "/some/where/game.sfc");
  EXPECT_TRUE(kit::Exists(dir_.path() + "/rom"));
  EXPECT_FALSE(kit::Exists(dir_.path() + "/saves")) << "the save folder is made when first saved to";
}

TEST_F(Lifecycle, StartReportsTheDeviceWorkerAndShutdownEmptiesTheShaderList) {
  RecompMenuShutdown();
  std::filesystem::create_directories(dir_.file("shaders"));
  kit::WriteFile(dir_.file("shaders/crt.glslp"), "shaders = 0\n");
  EXPECT_TRUE(RecompMenuInit(window_, "")) << "the device worker started";
  ASSERT_EQ(RecompMenuShaderCount(), 1);
  RecompMenuShutdown();
  EXPECT_EQ(RecompMenuShaderCount(), 0);
  EXPECT_STREQ(RecompMenuShaderName(0), "");
}

}  // namespace
