// The descriptor's configure callback over parsed config.ini files, and the shader probe it
// installs: a switch goes ahead only when a forced autosave protects it.
#include "game/game_descriptor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "../host/desktop_support.h"
#include "../host/sdl_headless.h"
#include "game/entry.h"
#include "game/game_info.h"
#include "game/menu_register.h"
#include "host/config/kyr_config.h"
#include "host/recomp_menu_game.h"
#include "kit/temp_dir.h"
#include "menu/boot_watchdog.h"
#include "menu/menu_paths.h"
#include "runtime/common_rtl.h"

namespace {

class Configure : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(DorvakMenuRegister());
    // The menu's folders as when SDL cannot tell the executable's: beside the working folder.
    RecompMenuPathsReset([]() -> const char* { return nullptr; });
  }
  // Parses a config.ini made of the defaults with `edits`, then runs the callback.
  void configure(const std::vector<std::pair<std::string, std::string>>& edits, bool fullscreen_switch = false) {
    kit::WriteFile(dir_.file("config.ini"), desktop::default_config_with(edits));
    ParseConfigFile("config.ini");
    boot_fullscreen = fullscreen_switch ? 1 : 0;
    DorvakConfigureVideo();
  }
  kit::TempDir dir_{"dorvak-configure"};
  headless::ScopedCwd cwd_{dir_.path()};
};

TEST_F(Configure, RunAheadIsClampedToTheMenusRange) {
  const struct {
    const char* value;
    int run_ahead;
  } cases[] = {{"-3", 0}, {"0", 0}, {"2", 2}, {"4", 4}, {"9", 4}};
  for (const auto& c : cases) {
    configure({{"RunAhead = 0", std::string("RunAhead = ") + c.value}});
    EXPECT_EQ(g_config.run_ahead, c.run_ahead) << c.value;
  }
}

TEST_F(Configure, RendererIsEmptiedAndTheSwitchForcesFullscreen) {
  const struct {
    bool fullscreen_switch;
    const char* fullscreen;
    int want;
  } cases[] = {{false, "0", 0}, {true, "0", 1}, {true, "1", 1}, {false, "1", 1}};
  for (const auto& c : cases) {
    configure({{"Fullscreen = 0", std::string("Fullscreen = ") + c.fullscreen},
               {"OutputMethod = OpenGL", "OutputMethod = SDL\nRenderer = opengl"}},
              c.fullscreen_switch);
    EXPECT_EQ(g_config.fullscreen, c.want) << c.fullscreen_switch << c.fullscreen;
    EXPECT_STREQ(g_config.renderer, "");
  }
}

TEST_F(Configure, AutosaveGoesToTheSaveDirectoryAndTheRomDirectoryExists) {
  configure({});
  EXPECT_STREQ(RecompMenuAutosavePath(), "./saves/DVK1_autosave.sav");
  struct stat st;
  EXPECT_EQ(stat("rom", &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

class ShaderProbe : public Configure {
 protected:
  void SetUp() override {
    Configure::SetUp();
    configure({});
    RtlRegisterGame(&kGameInfo);
    image_ = desktop::backdrop_cart();
    ASSERT_NE(SnesInit(image_.data(), image_.size()), nullptr);
    g_config.enable_shaders = true;
  }
  std::vector<uint8_t> image_;
};

TEST_F(ShaderProbe, EndOfASwitchAlwaysSucceeds) {
  EXPECT_TRUE(DorvakShaderProbe(false));
  EXPECT_TRUE(RecompMenuActiveShaders());
}

TEST_F(ShaderProbe, SwitchGoesAheadWhenTheForcedAutosaveIsWritten) {
  ASSERT_EQ(mkdir("saves", 0777), 0);
  EXPECT_TRUE(DorvakShaderProbe(true));
  EXPECT_TRUE(kit::Exists(dir_.file("saves/DVK1_autosave.sav")));
  EXPECT_TRUE(RecompMenuActiveShaders());
}

TEST_F(ShaderProbe, SwitchWithoutAutosaveIsRefusedAsAShaderFailure) {
  // A file where the save directory should be: the autosave cannot be written.
  ASSERT_TRUE(kit::WriteFile(dir_.file("saves"), "x"));
  EXPECT_FALSE(DorvakShaderProbe(true));
  EXPECT_FALSE(RecompMenuActiveShaders());
}

}  // namespace
