// The menu's settings model: setters and the pending mask, the latched output, and the close
// transaction and shutdown commit against a recording service table, with a running cartridge for
// the autosave a restart needs.
#include "menu/menu_settings.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../runtime/state_fixture.h"
#include "host/config/dorvak_config.h"
#include "host/config/kyr_config.h"
#include "host/recomp_menu.h"
#include "host/recomp_menu_game.h"
#include "host_table.h"
#include "kit/temp_dir.h"
#include "menu/boot_watchdog.h"
#include "menu/menu_commands.h"
#include "menu/menu_paths.h"

namespace {

// What the service table saw.
struct Record {
  // Counts across the whole test, while entries and mods hold just the latest commit.
  int commits = 0;
  // The answer the stub gives the menu; a test sets it to false to play a failed write.
  bool commit_result = true;
  std::vector<std::pair<std::string, std::string>> entries;  // "Section.Key", value
  std::vector<std::string> mods;
  std::vector<bool> rumble;
  int feedback = 0;
  std::vector<int> widescreen;
} g_record;

// Stands in for the configuration writer. Sections, keys, values and mod names are copied into
// strings, so a test can read them after the caller's arrays are gone. The entries are recorded
// before the result is decided, so a refused commit can be inspected too.
bool record_commit(const ConfigUpdateEntry* entries, size_t count, const char* const* mods, size_t mod_count) {
  ++g_record.commits;
  g_record.entries.clear();
  for (size_t i = 0; i < count; ++i)
    g_record.entries.emplace_back(std::string(entries[i].section) + "." + entries[i].key, entries[i].value);
  g_record.mods.assign(mods, mods + mod_count);
  // As the configuration writer words a full disk.
  if (!g_record.commit_result) SDL_SetError("write to %s.pending failed: No space left on device", DorvakConfigPath());
  return g_record.commit_result;
}
void record_rumble(bool on) { g_record.rumble.push_back(on); }
void record_feedback() { ++g_record.feedback; }
void record_widescreen(int on) { g_record.widescreen.push_back(on); }

// Starts from the shared test table and replaces just the slots these tests watch. Passing false
// leaves the feedback slot null, which stands for a host that does not offer it.
RecompMenuServiceTable recording_table(bool feedback = true) {
  RecompMenuServiceTable t = menu_test::host_table();
  t.commit_config = record_commit;
  t.rumble_set_enabled = record_rumble;
  t.rumble_activation_feedback = feedback ? record_feedback : nullptr;
  t.set_widescreen = record_widescreen;
  return t;
}

// The menu commands waiting in SDL's queue.
std::vector<int> queued_commands() {
  // Reading drains the queue: events of other types are dropped, and a second call returns just
  // what was pushed since the first. A test that compares with an exact list therefore also proves
  // that no command came twice.
  std::vector<int> codes;
  SDL_Event e;
  while (SDL_PollEvent(&e))
    if (e.type == RecompMenuCommandEvent()) codes.push_back(e.user.code);
  return codes;
}

class Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    // The record is a global shared by the tests, so counts from the previous one have to go.
    // g_config is not reset here, which is why the tests write the fields they depend on.
    g_record = Record{};
    const RecompMenuServiceTable t = recording_table();
    ASSERT_TRUE(RecompMenuBindHost(&t));
  }
};

TEST_F(Settings, SettersStoreClampedValuesAndRaiseTheirBits) {
  // Each row sets a start value, calls one setter, then checks the stored value and the bits
  // raised. Out-of-range input is either clamped (volume 150 becomes 100) or ignored (rate 22050
  // leaves 44100). An unchanged value mostly raises nothing, as with vsync, but volume raises 0x40
  // even when 100 stays 100. Window sizes clamp to 1 to 9, so 12 gives a height of 9 * 224 = 2016.
  const struct {
    const char* name;
    std::function<void()> prepare, set;
    // Reads the field back as an int, so flags and narrower fields share one column with the plain
    // numbers.
    std::function<int()> value;
    int want;
    // The exact mask expected, so a setter that raises an additional bit fails as well; 0 means
    // nothing is pending.
    uint32_t mask;
  } cases[] = {
      {"volume 150", [] { g_config.volume = 50; }, [] { RecompMenuSetVolume(150); }, [] { return g_config.volume; }, 100, 0x40},
      {"volume again", [] { g_config.volume = 100; }, [] { RecompMenuSetVolume(150); }, [] { return g_config.volume; }, 100, 0x40},
      {"rewind 3", [] { g_config.rewind_interval = 2; }, [] { RecompMenuSetRewindInterval(3); }, [] { return g_config.rewind_interval; }, 4, 0x80},
      {"rewind 6", [] { g_config.rewind_interval = 2; }, [] { RecompMenuSetRewindInterval(6); }, [] { return g_config.rewind_interval; }, 6, 0x80},
      {"rewind unchanged", [] { g_config.rewind_interval = 4; }, [] { RecompMenuSetRewindInterval(9); }, [] { return g_config.rewind_interval; }, 4, 0},
      {"run-ahead -2", [] { g_config.run_ahead = 3; }, [] { RecompMenuSetRunAhead(-2); }, [] { return g_config.run_ahead; }, 0, 0x08},
      {"run-ahead 9", [] { g_config.run_ahead = 0; }, [] { RecompMenuSetRunAhead(9); }, [] { return g_config.run_ahead; }, 4, 0x08},
      {"rate 22050", [] { g_config.audio_freq = 44100; }, [] { RecompMenuSetSampleRate(22050); }, [] { return int{g_config.audio_freq}; }, 44100, 0},
      {"rate 48000", [] { g_config.audio_freq = 44100; }, [] { RecompMenuSetSampleRate(48000); }, [] { return int{g_config.audio_freq}; }, 48000, 0x20},
      {"audio off", [] { g_config.enable_audio = true; }, [] { RecompMenuSetAudio(0); }, [] { return int{g_config.enable_audio}; }, 0, 0x20},
      {"vsync same", [] { g_config.vsync = true; }, [] { RecompMenuSetVSync(1); }, [] { return int{g_config.vsync}; }, 1, 0},
      {"fullscreen on", [] { g_config.fullscreen = 0; }, [] { RecompMenuSetFullscreen(1); }, [] { return int{g_config.fullscreen}; }, 1, 0x01},
      {"window 12", [] {}, [] { RecompMenuSetWindowSize(12); }, [] { return g_config.window_height; }, 9 * 224, 0x10},
      {"window 0", [] {}, [] { RecompMenuSetWindowSize(0); }, [] { return g_config.window_width; }, 448, 0x10},
      {"scale 0", [] {}, [] { RecompMenuSetInternalScale(0); }, [] { return int{g_config.internal_scale}; }, 1, 0},
      {"aspect 1", [] { g_config.display_aspect = 0; }, [] { RecompMenuSetDisplayAspect(1); }, [] { return int{g_config.display_aspect}; }, 1, 0},
      {"aspect 2", [] { g_config.display_aspect = 0; }, [] { RecompMenuSetDisplayAspect(2); }, [] { return int{g_config.display_aspect}; }, 0, 0},
      {"output 3", [] { g_config.output_method = 2; }, [] { RecompMenuSetOutputMethod(3); }, [] { return int{g_config.output_method}; }, 2, 0},
  };
  for (const auto& c : cases) {
    c.prepare();
    // Throws away bits left by earlier setters, so the mask read below comes from this row's call
    // alone.
    RecompMenuTakeSettings();
    c.set();
    EXPECT_EQ(c.value(), c.want) << c.name;
    EXPECT_EQ(RecompMenuTakeSettings(), c.mask) << c.name;
    EXPECT_EQ(RecompMenuTakeSettings(), 0u) << c.name << ": taking clears the mask";
  }
}

TEST_F(Settings, WindowMultiplierFromTheHeight) {
  const struct {
    int height, multiplier;
  } cases[] = {{336, 2}, {111, 1}, {4000, 9}, {112, 1}, {0, 1}, {-5, 1}, {448, 2}, {560, 3}};
  // The results match height / 224 rounded to the nearest whole number, halves upward, then held
  // to 1 to 9. 336 is 1.5 and gives 2, 560 is 2.5 and gives 3, 111 falls just short of a half and
  // is lifted from 0 to 1, and 4000 would be 18 but stops at 9.
  for (const auto& c : cases) {
    g_config.window_height = c.height;
    EXPECT_EQ(RecompMenuWindowMultiplier(), c.multiplier) << c.height;
  }
}

TEST_F(Settings, WidescreenAndVibrationReachTheGame) {
  RecompMenuSetWidescreen(1);
  EXPECT_TRUE(g_config.widescreen);
  EXPECT_EQ(g_record.widescreen, std::vector<int>{1});
  // The confirmation rumble plays only when vibration is switched on.
  g_config.controller_vibration = false;
  RecompMenuSetControllerVibration(1);
  RecompMenuSetControllerVibration(1);
  RecompMenuSetControllerVibration(0);
  // The rumble slot hears each call, even the repeated 1, whereas the feedback below answers just
  // the change from off to on.
  EXPECT_EQ(g_record.rumble, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(g_record.feedback, 1);
  // Without the optional slot nothing calls it.
  const RecompMenuServiceTable t = recording_table(false);
  ASSERT_TRUE(RecompMenuBindHost(&t));
  // Vibration was left off above, so this is a real switch to on, the case that would play the
  // feedback if the slot were filled.
  RecompMenuSetControllerVibration(1);
  EXPECT_EQ(g_record.feedback, 1);
}

TEST_F(Settings, OutputAndShadersAreLatchedAtTheMenusStart) {
  g_config.output_method = 1;
  g_config.enable_shaders = true;
  std::snprintf(g_config.selected_shader, sizeof g_config.selected_shader, "a.glslp");
  // Drops a latch an earlier test may have left, so the reads that follow see the configured
  // value.
  RecompMenuSettingsStop();
  EXPECT_EQ(RecompMenuActiveOutput(), 1);
  g_config.output_method = 2;
  EXPECT_EQ(RecompMenuActiveOutput(), 2) << "before the start the configured value";
  RecompMenuSettingsStart();
  // Shaders are latched by a separate call from the output, so both are needed before the edits
  // below.
  RecompMenuSettingsLatchShaders();
  RecompMenuSetOutputMethod(0);
  RecompMenuSetShaders(0);
  // Emptying the configured name in place shows that the latched name does not point into
  // g_config.
  g_config.selected_shader[0] = '\0';
  EXPECT_EQ(RecompMenuActiveOutput(), 2);
  EXPECT_TRUE(RecompMenuActiveShaders());
  EXPECT_STREQ(RecompMenuActiveShader(), "a.glslp");
  RecompMenuSettingsStop();
  EXPECT_EQ(RecompMenuActiveOutput(), 0) << "after the shutdown the configured value again";
}

TEST_F(Settings, ShutdownCommitsEveryMenuKey) {
  for (const bool renderer_set : {false, true}) {
    std::snprintf(g_config.renderer, sizeof g_config.renderer, "%s", renderer_set ? "opengl" : "");
    g_config.output_method = 2;
    // Moving from 2 to 0 with a renderer named adds one entry, Graphics.Renderer set to auto, at
    // the end of the list. With an empty renderer name that entry is left out, hence 22 against
    // 21.
    RecompMenuSetOutputMethod(0);
    // A zero size is written as Auto; a real one is written as width x height, as the end of this
    // test checks.
    g_config.window_width = 0;
    g_config.window_height = 0;
    g_config.display_aspect = 1;
    g_config.volume = 35;
    g_config.audio_freq = 32000;
    g_config.screenshot_internal = 1;
    RecompMenuSettingsPersist();
    // Counted on the vector, because the map below would merge a key that was written twice.
    EXPECT_EQ(g_record.entries.size(), renderer_set ? 22u : 21u);
    std::map<std::string, std::string> keys(g_record.entries.begin(), g_record.entries.end());
    EXPECT_EQ(g_record.entries.front().first, "General.PauseWhenInactive");
    EXPECT_EQ(keys["Graphics.OutputMethod"], "SDL");
    EXPECT_EQ(keys["Graphics.WindowSize"], "Auto");
    EXPECT_EQ(keys["Graphics.DisplayAspect"], "8:7");
    EXPECT_EQ(keys["Sound.Volume"], "35");
    EXPECT_EQ(keys["Sound.AudioFreq"], "32000");
    EXPECT_EQ(keys["Graphics.ScreenshotResolution"], "InternalResolution");
    if (renderer_set) {
      EXPECT_EQ(g_record.entries.back(), (std::pair<std::string, std::string>{"Graphics.Renderer", "auto"}));
    }
  }
  g_config.window_width = 896;
  g_config.window_height = 448;
  EXPECT_TRUE(RecompMenuSettingsPersist());
  // A failed commit gives the file and the system's reason to the caller, which tells the player.
  g_record.commit_result = false;
  MenuWriteFailure failure;
  // The persist call itself must stay silent, since the caller is the one that reports the
  // failure; printing here would say it twice.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(RecompMenuSettingsPersist(&failure));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // The failure names the configuration file, not the .pending file in the SDL error, and the
  // reason keeps just the text after "failed: ".
  EXPECT_EQ(failure.file, DorvakConfigPath());
  EXPECT_EQ(failure.reason, "No space left on device");
  std::map<std::string, std::string> keys(g_record.entries.begin(), g_record.entries.end());
  EXPECT_EQ(keys["Graphics.WindowSize"], "896x448");
}

// ---- The close transaction ---------------------------------------------------------------------

class CloseTransaction : public statekit::RunningCart {
 protected:
  void SetUp() override {
    RunningCart::SetUp();
    // The event subsystem has to be up before the commands start, because they travel through
    // SDL's queue.
    ASSERT_TRUE(SDL_Init(SDL_INIT_EVENTS));
    g_record = Record{};
    const RecompMenuServiceTable t = recording_table();
    ASSERT_TRUE(RecompMenuBindHost(&t));
    RecompMenuCommandsStart();
    // Only the path is built here; one test puts a plain file in its place. The trailing slash
    // matters, as file names are appended directly.
    saves_ = dir_.file("saves") + "/";
    RecompMenuAutosaveConfigure(saves_.c_str(), "DVK1_autosave.sav");
    // The common starting point is output 2 with shaders on and no shader chosen. It is latched
    // below, so each test's edits are measured against a known running state.
    g_config.output_method = 2;
    g_config.enable_shaders = true;
    g_config.selected_shader[0] = '\0';
    RecompMenuSettingsStart();
    RecompMenuSettingsLatchShaders();
    run(2);
  }
  // Shutting SDL down also empties its queue, so a leftover command cannot show up in the next
  // test.
  void TearDown() override { SDL_Quit(); }
  bool autosaved() { return kit::Exists(saves_ + "DVK1_autosave.sav"); }
  kit::TempDir dir_{"dorvak-close"};
  std::string saves_;
};

TEST_F(CloseTransaction, LeavingOpenGlWithShadersOnRestartsWithShadersOff) {
  RecompMenuOpened();
  RecompMenuSetOutputMethod(0);
  EXPECT_TRUE(RecompMenuClosed());
  // The test changed just the output; the close itself turned the shaders off and must commit that
  // as well.
  EXPECT_FALSE(g_config.enable_shaders);
  EXPECT_TRUE(autosaved());
  ASSERT_EQ(g_record.commits, 1);
  // Unlike the shutdown commit, which writes the full set of menu keys, this one carries three,
  // and the comparison fixes their order too.
  EXPECT_EQ(g_record.entries, (std::vector<std::pair<std::string, std::string>>{
                                  {"Graphics.OutputMethod", "SDL"},
                                  {"Graphics.EnableShaders", "0"},
                                  {"Graphics.SelectedShader", ""}}));
  EXPECT_EQ(queued_commands(), std::vector<int>{102});
  EXPECT_TRUE(RecompMenuColdBootPending());
  // Asked once: a second close changes nothing.
  EXPECT_TRUE(RecompMenuClosed());
  EXPECT_EQ(g_record.commits, 1);
}

TEST_F(CloseTransaction, ChangesThatNeedNoRestartCloseAtOnce) {
  const struct {
    const char* name;
    std::function<void()> edit;
  } cases[] = {
      {"nothing", [] {}},
      {"another shader while shaders are off",
       [] {
         g_config.enable_shaders = false;
         // Opens the menu again once shaders are off, so that the shader name is the one thing
         // that differs between opening and closing.
         RecompMenuOpened();
         std::snprintf(g_config.selected_shader, sizeof g_config.selected_shader, "b.glsl");
       }},
  };
  for (const auto& c : cases) {
    RecompMenuOpened();
    c.edit();
    EXPECT_TRUE(RecompMenuClosed()) << c.name;
    EXPECT_EQ(g_record.commits, 0) << c.name;
    EXPECT_FALSE(autosaved()) << c.name;
    EXPECT_EQ(queued_commands(), std::vector<int>{}) << c.name;
    EXPECT_FALSE(RecompMenuColdBootPending()) << c.name;
  }
}

TEST_F(CloseTransaction, FailedAutosaveOrCommitKeepsTheMenuOpen) {
  RecompMenuOpened();
  RecompMenuSetShaders(0);
  // A file where the save folder should be: the autosave fails, nothing is committed.
  kit::WriteFile(dir_.file("saves"), "x");
  EXPECT_FALSE(RecompMenuClosed());
  // Zero commits here shows that the autosave comes first: settings for a restart are not written
  // unless the game has been saved.
  EXPECT_EQ(g_record.commits, 0);
  std::filesystem::remove(dir_.file("saves"));
  g_record.commit_result = false;
  // With the blocking file gone the autosave passes, and this try gets as far as the commit, which
  // is counted and then refused. No restart may be pending after that.
  EXPECT_FALSE(RecompMenuClosed());
  EXPECT_EQ(g_record.commits, 1);
  EXPECT_FALSE(RecompMenuColdBootPending());
  EXPECT_EQ(queued_commands(), std::vector<int>{});
  // The user tries again.
  g_record.commit_result = true;
  // The menu was not opened again between tries, so the edit must survive the refused closes and
  // still lead to the restart.
  EXPECT_TRUE(RecompMenuClosed());
  EXPECT_TRUE(RecompMenuColdBootPending());
  EXPECT_EQ(queued_commands(), std::vector<int>{102});
}

// A global, because test_base is passed as a plain function pointer and cannot capture the
// fixture's folder.
std::string g_base;
const char* test_base() { return g_base.c_str(); }

// Kept open, the menu says why, on itself and on stderr, naming the file as the player knows it
// (within the program's folder) and the system's reason; opening it again, or a close that goes
// through, clears what it said.
TEST_F(CloseTransaction, ARefusedCloseSaysWhyUntilTheMenuOpensOrClosesAgain) {
  g_base = dir_.path() + "/";
  RecompMenuPathsReset(test_base);
  ASSERT_TRUE(DorvakConfigSelect(dir_.file("config.ini").c_str()));
  // A folder at the autosave's temporary name makes the write fail with "Is a directory", while
  // the message still has to name the final file.
  const std::string in_tmp = saves_ + "DVK1_autosave.sav.tmp.tmp";
  const struct {
    const char* name;
    std::function<void()> block, unblock;
    // The stderr line carries the full path and the [menu] prefix; the text shown in the menu has
    // the base folder cut off, so the save appears as saves/DVK1_autosave.sav.
    std::string line, shown;
  } cases[] = {
      {"the autosave", [&] { std::filesystem::create_directories(in_tmp); },
       [&] { std::filesystem::remove_all(in_tmp); },
       "[menu] Game could not be saved for the restart: " + saves_ + "DVK1_autosave.sav: Is a directory\n",
       "Game could not be saved for the restart: saves/DVK1_autosave.sav: Is a directory"},
      {"the settings", [] { g_record.commit_result = false; }, [] { g_record.commit_result = true; },
       "[menu] Settings could not be saved: " + dir_.file("config.ini") + ": No space left on device\n",
       "Settings could not be saved: config.ini: No space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous row ended with an accepted restart, and a restart is asked for just once, so
    // the settings are started afresh for this row.
    RecompMenuSettingsStart();
    RecompMenuOpened();
    RecompMenuSetShaders(0);
    c.block();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(RecompMenuClosed());
    EXPECT_FALSE(RecompMenuClosed()) << "every try is refused while the cause stays";
    const std::string err = testing::internal::GetCapturedStderr();
    // Two refused closes print the line twice, but the menu's own text holds it once: it is
    // replaced, not appended to.
    EXPECT_EQ(err, c.line + c.line);
    EXPECT_EQ(std::string(RecompMenuCloseError()), c.shown);
    RecompMenuOpened();
    EXPECT_STREQ(RecompMenuCloseError(), "");
    // Shaders were off when the menu was opened again, so turning them on gives this close a
    // change to act on.
    RecompMenuSetShaders(1);
    EXPECT_FALSE(RecompMenuClosed());
    c.unblock();
    EXPECT_TRUE(RecompMenuClosed());
    EXPECT_STREQ(RecompMenuCloseError(), "");
    EXPECT_EQ(queued_commands(), std::vector<int>{102});
  }
  // g_base still names this test's temporary folder, so later tests must not go on using
  // test_base.
  RecompMenuPathsReset(nullptr);
}

TEST_F(CloseTransaction, ShaderFailureWithTheMenuHiddenRestartsAtOnce) {
  RecompMenuShaderFailure();
  // An ordinary edit leaves the latched value alone until the next start, but a shader failure
  // switches it off at once. The save, commit and command then follow without a call to
  // RecompMenuClosed.
  EXPECT_FALSE(RecompMenuActiveShaders());
  EXPECT_TRUE(autosaved());
  EXPECT_EQ(g_record.commits, 1);
  EXPECT_EQ(queued_commands(), std::vector<int>{102});
  // Reported once per run.
  RecompMenuShaderFailure();
  EXPECT_EQ(g_record.commits, 1);
}

}  // namespace
