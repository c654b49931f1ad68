// Settings record and config.ini parser: the defaults, every range and legacy rule, the reported
// invalid entries, re-parsing, and the writer of chosen fields.
#include <gtest/gtest.h>
#include <SDL3/SDL.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../small_disk.h"
#include "host/config/dorvak_config.h"
#include "host/config/kyr_config.h"
#include "kit/temp_dir.h"

namespace {

using kit::ReadFile;
using kit::WriteFile;

Config Defaults() {
  Config c;
  memset(&c, 0, sizeof c);
  c.window_width = 1344;
  c.window_height = 672;
  c.new_renderer = true;
  c.widescreen = true;
  c.internal_scale = 1;
  c.enable_audio = true;
  c.output_method = 2;
  c.audio_freq = 48000;
  c.audio_channels = 2;
  c.audio_samples = 512;
  c.pause_when_inactive = true;
  c.controller_vibration = true;
  c.vsync = true;
  c.rewind_depth = 240;
  c.rewind_interval = 4;
  c.volume = 100;
  c.enable_snes9x_oracle = true;
  c.enable_gamepad[0] = c.enable_gamepad[1] = true;
  c.source[0] = 1;
  c.gamepad_deadzone = 3277;
  c.keyboard_players = 1;
  return c;
}

// Field by field (padding bytes carry no meaning); names the first field that differs.
::testing::AssertionResult SameRecord(const Config& a, const Config& b) {
#define SAME(f) \
  if (!(a.f == b.f)) return ::testing::AssertionFailure() << #f << ": " << +a.f << " vs " << +b.f;
#define SAME_TEXT(f) \
  if (strcmp(a.f, b.f) != 0) return ::testing::AssertionFailure() << #f << ": " << a.f << " vs " << b.f;
  SAME(window_width) SAME(window_height) SAME(new_renderer) SAME(widescreen) SAME(display_aspect)
  SAME(fullscreen) SAME(internal_scale) SAME(enable_audio) SAME(linear_filtering) SAME(output_method)
  SAME(audio_freq) SAME(audio_channels) SAME(audio_samples) SAME(autosave) SAME(pause_when_inactive)
  SAME(controller_vibration) SAME(no_sprite_limits) SAME(display_perf_in_title) SAME(disable_frame_delay)
  SAME(skip_launcher) SAME_TEXT(player_name) SAME_TEXT(rewind_gesture) SAME(frame_blend) SAME(vsync)
  SAME(run_ahead) SAME(rewind_depth) SAME(rewind_interval) SAME_TEXT(renderer) SAME(volume)
  SAME(enable_snes9x_oracle) SAME(enable_shaders) SAME(integer_scaling) SAME(screenshot_internal)
  SAME_TEXT(selected_shader) SAME(enable_gamepad[0]) SAME(enable_gamepad[1]) SAME(source[0]) SAME(source[1])
  SAME(gamepad_deadzone) SAME(keyboard_players)
#undef SAME
#undef SAME_TEXT
  if ((a.shader_text == nullptr) != (b.shader_text == nullptr) || (a.shader_path == nullptr) != (b.shader_path == nullptr))
    return ::testing::AssertionFailure() << "shader text";
  return ::testing::AssertionSuccess();
}

ino_t Inode(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_ino;
}

class ParseTest : public ::testing::Test {
 protected:
  // Parses `text` and returns what the parser printed on standard error.
  std::string Parse(const std::string& text) {
    EXPECT_TRUE(WriteFile(path_, text));
    ::testing::internal::CaptureStderr();
    ParseConfigFile(path_.c_str());
    return ::testing::internal::GetCapturedStderr();
  }
  kit::TempDir dir_{"dorvak_kyr"};
  std::string path_ = dir_.file("config.ini");
};

TEST_F(ParseTest, EmptyFileGivesExactlyTheDefaults) {
  EXPECT_EQ(Parse(""), "");
  EXPECT_TRUE(SameRecord(g_config, Defaults()));
  EXPECT_FALSE(ConfigDeadzoneMigrated());
  EXPECT_FALSE(ConfigKeyMapMigrated());
  // Default gamepad controls for both players; no hotkeys.
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(FindCmdForGamepadButton(kDefaultGamepadCmds[i], 0), 1 + i);
    EXPECT_EQ(FindCmdForGamepadButton(kDefaultGamepadCmds[i] + 17, 0), 13 + i);
  }
  EXPECT_EQ(FindCmdForGamepadButton(15, 0), 0);
  EXPECT_EQ(FindCmdForSdlKey(SDLK_P, 0), 0);
}

TEST_F(ParseTest, TheDefaultTextReadsCleanlyIntoTheDefaults) {
  EXPECT_EQ(Parse(DorvakDefaultConfig), "");
  EXPECT_TRUE(SameRecord(g_config, Defaults()));
}

TEST_F(ParseTest, MissingFileIsCreatedAndUnreadableOneWarns) {
  ASSERT_EQ(unlink(path_.c_str()), -1);  // not there yet
  ::testing::internal::CaptureStderr();
  ParseConfigFile(path_.c_str());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(ReadFile(path_), DorvakDefaultConfig);

  const std::string sub = dir_.file("sub");
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  ::testing::internal::CaptureStderr();
  ParseConfigFile(sub.c_str());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[config] Unable to open/create " + sub + "\nWarning: Unable to read config file " + sub + "\n");
  EXPECT_TRUE(SameRecord(g_config, Defaults()));
}

struct EdgeCase {
  const char* text;
  std::function<void(Config&)> expect;  // turns the defaults into the expected record
  const char* stderr_text;
};

TEST_F(ParseTest, RangesLegacyKeysAndInvalidEntries) {
  const std::vector<EdgeCase> cases = {
      {"[General]\nRewindDepth = 3\n", [](Config& c) { c.rewind_depth = 4; }, ""},
      {"[General]\nRewindDepth = 999\n", [](Config& c) { c.rewind_depth = 240; }, ""},
      {"[General]\nRewindDepth = 100\nRewindInterval = 6\n",
       [](Config& c) { c.rewind_depth = 100, c.rewind_interval = 6; }, ""},
      {"[General]\nRewindInterval = 5\n", [](Config&) {}, ""},
      {"[General]\nRunAhead = -2\n", [](Config&) {}, ""},
      {"[General]\nRunAhead = 9\n", [](Config& c) { c.run_ahead = 4; }, ""},
      {"[Emulation]\nRunAhead = 3\nUnknown = 1\n", [](Config& c) { c.run_ahead = 3; }, ""},
      {"[Sound]\nVolume = 250\n", [](Config& c) { c.volume = 100; }, ""},
      {"[Sound]\nVolume = -5\nAudioFreq = 70000\nAudioChannels = 258\n",
       [](Config& c) { c.volume = 0, c.audio_freq = uint16_t(70000), c.audio_channels = 2; }, ""},
      {"[Graphics]\nInternalResolution = 0\n", [](Config& c) { c.internal_scale = 1; }, ""},
      {"[Graphics]\nInternalResolution = 12\n", [](Config& c) { c.internal_scale = 10; }, ""},
      {"[Graphics]\nWindowSize = 640x480\n", [](Config& c) { c.window_width = 640, c.window_height = 480; }, ""},
      {"[Graphics]\nWindowSize = auto\n", [](Config& c) { c.window_width = 0, c.window_height = 0; }, ""},
      {"[Graphics]\nWindowSize = 640x480x2\nWindowSize = 0x480\nWindowSize = big\n", [](Config&) {},
       "[config] Unknown/invalid Graphics.WindowSize = 640x480x2\n"
       "[config] Unknown/invalid Graphics.WindowSize = 0x480\n"
       "[config] Unknown/invalid Graphics.WindowSize = big\n"},
      {"[Graphics]\nIgnoreAspectRatio = 1\nWidescreen = 0\n", [](Config& c) { c.widescreen = false; }, ""},
      {"[Graphics]\nWidescreen = 0\nIgnoreAspectRatio = 1\n", [](Config& c) { c.widescreen = false; }, ""},
      {"[Graphics]\nIgnoreAspectRatio = 0\n", [](Config& c) { c.widescreen = false; }, ""},
      {"[Graphics]\nInternalResolution = 2\nWindowScale = 5\n", [](Config& c) { c.internal_scale = 2; }, ""},
      {"[Graphics]\nWindowScale = 5\nInternalResolution = 2\n", [](Config& c) { c.internal_scale = 2; }, ""},
      {"[Graphics]\nWindowScale = 5\n", [](Config& c) { c.internal_scale = 5; }, ""},
      {"[Graphics]\nOutputMethod = Vulkan\n", [](Config& c) { c.output_method = 0; }, ""},
      {"[Graphics]\nOutputMethod = software\n", [](Config& c) { c.output_method = 1; }, ""},
      {"[Graphics]\nDisplayAspect = SquarePixels\n", [](Config& c) { c.display_aspect = 1; }, ""},
      {"[Graphics]\nDisplayAspect = 2\nDisplayAspect = 16:9\n", [](Config& c) { c.display_aspect = 2; },
       "[config] Unknown/invalid Graphics.DisplayAspect = 16:9\n"},
      {"[Graphics]\nScreenshotResolution = InternalResolution\nScreenshotResolution = Huge\n",
       [](Config& c) { c.screenshot_internal = 1; },
       "[config] Unknown/invalid Graphics.ScreenshotResolution = Huge\n"},
      {"[Graphics]\nFullscreen = 258\nVSync = off\nFrameBlend = yes\nRenderer = direct3d11\n",
       [](Config& c) { c.fullscreen = 2, c.vsync = false, c.frame_blend = true, strcpy(c.renderer, "direct3d11"); },
       ""},
      {"[Graphics]\nVSync = maybe\nBogus = 1\n", [](Config&) {},
       "[config] Unknown/invalid Graphics.VSync = maybe\n[config] Unknown/invalid Graphics.Bogus = 1\n"},
      {"[General]\nAutosave = true\n", [](Config&) {}, ""},
      {"[General]\nAutosave = 7\nRom = \"x.sfc\"\nSkipLauncher = on\n",
       [](Config& c) { c.autosave = true, c.skip_launcher = true; }, ""},
      {"[General]\nNope = 1\n[Features]\nAnything = 1\n[Sound]\nMute = 1\n", [](Config&) {},
       "[config] Unknown/invalid General.Nope = 1\n[config] Unknown/invalid Features.Anything = 1\n"
       "[config] Unknown/invalid Sound.Mute = 1\n"},
      {"[GamepadMap]\nGamepadDeadzone = 40000\nEnableGamepad2 = false\n",
       [](Config& c) { c.gamepad_deadzone = 40000, c.enable_gamepad[1] = false; }, ""},
      {"[Keybinds.Player1]\nGamepadDeadzone = 40000\nup = Up\n", [](Config&) {},
       "[config] Unknown/invalid Keybinds.Player1.GamepadDeadzone = 40000\n"},
      {"[Controller.Keybinds.Player1]\nGamepadDeadzone = 500\nEnableGamepad = 0\n",
       [](Config& c) { c.gamepad_deadzone = 500, c.enable_gamepad[0] = false; }, ""},
      {"[Keybinds.Player2]\nSource = 1\n[Keyboard.Keybinds.Player1]\nSource = 3\n",
       [](Config& c) { c.source[1] = 1, c.keyboard_players = 3; },
       "[config] Unknown/invalid Keyboard.Keybinds.Player1.Source = 3\n"},
      {"[Keyboard.Keybinds.Player2]\na = X\n", [](Config&) {},
       "[config] Unknown/invalid Keyboard.Keybinds.Player2.a = X\n"},
      {"[Controller]\nSourceP1 = 0\nSourceP2 = 7\nRewindGesture = L2+R2\nOther = 1\n[Controller.Anything]\nx = 1\n",
       [](Config& c) { c.source[0] = 0, c.source[1] = 7, c.keyboard_players = 0, strcpy(c.rewind_gesture, "L2+R2"); },
       ""},
      {"[Netplay]\nPlayerName = Ann\nPort = 1\n", [](Config& c) { strcpy(c.player_name, "Ann"); },
       "[config] Unknown/invalid Netplay.Port = 1\n"},
      {"[Video]\nVsync = 0\nLinearFilter = 1\nOther = x\n",
       [](Config& c) { c.vsync = false, c.linear_filtering = true; }, ""},
      {"[KeyMap]\nBogus = F1\nSaveStateMenu = F2\nControls = a\nPause = Gamepad Start\n", [](Config&) {},
       "[config] Unknown/invalid KeyMap.Bogus = F1\n"},
      {"[Mystery]\nx = 1\n[ActiveMods]\nmods/a.msu\n", [](Config&) {}, "[config] Unknown/invalid Mystery.x = 1\n"},
      {"[graphics]\nselectedshader = \"crt;royale.glslp\"\n",
       [](Config& c) { strcpy(c.selected_shader, "crt;royale.glslp"); }, ""},
  };
  for (const EdgeCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Parse(c.text), c.stderr_text);
    Config want = Defaults();
    c.expect(want);
    EXPECT_TRUE(SameRecord(g_config, want));
    EXPECT_FALSE(ConfigDeadzoneMigrated());
  }
}

// The start rewrites the file after the migration: the current value is stored where the writer
// keeps it, although a start reads the same from the file either way.
TEST_F(ParseTest, FormerDefaultDeadzoneMigrates) {
  EXPECT_EQ(Parse("[GamepadMap]\nGamepadDeadzone = 10000\n"), "");
  EXPECT_EQ(g_config.gamepad_deadzone, 3277u);
  EXPECT_TRUE(ConfigDeadzoneMigrated());
  const ino_t before = Inode(path_);
  ASSERT_TRUE(WriteConfigFile(path_.c_str()));
  EXPECT_NE(Inode(path_), before) << "written";
  const std::string text = ReadFile(path_);
  EXPECT_NE(text.find("[Controller.Keybinds.Player1]\nEnableGamepad = 1\nGamepadDeadzone = 3277\n"), std::string::npos)
      << text;
  Parse("");
  EXPECT_FALSE(ConfigDeadzoneMigrated());
}

TEST_F(ParseTest, LongTextsAreCut) {
  const std::string name(100, 'n');
  Parse("[Netplay]\nPlayerName = " + name + "\n[Graphics]\nRenderer = " + name + "\n");
  EXPECT_EQ(std::string(g_config.player_name), name.substr(0, 63));
  EXPECT_EQ(std::string(g_config.renderer), name.substr(0, 31));
}

TEST_F(ParseTest, ASecondParseStartsFromZero) {
  Parse("[Graphics]\nShader = a.glslp\nWidescreen = 1\nInternalResolution = 3\n");
  ASSERT_NE(g_config.shader_text, nullptr);
  EXPECT_STREQ(g_config.shader_path, "a.glslp");
  Parse("[Graphics]\nShader = b.glslp\nShader =\n");  // the first text is freed when replaced
  EXPECT_STREQ(g_config.shader_text, "");
  EXPECT_EQ(g_config.shader_path, nullptr);
  // The "seen" flags are cleared too: the legacy keys count again.
  Parse("[Graphics]\nIgnoreAspectRatio = 0\nWindowScale = 4\n");
  EXPECT_EQ(g_config.shader_text, nullptr);
  EXPECT_FALSE(g_config.widescreen);
  EXPECT_EQ(g_config.internal_scale, 4);
}

// The writer stores the chosen settings; a parse of what it wrote gives the same record.
TEST_F(ParseTest, WriterStoresItsEntriesAndReadsBack) {
  struct Entry {
    std::string section, key, value;
  };
  auto entries = [&] {
    std::vector<Entry> out;
    DorvakIniRead(
        path_.c_str(),
        [](void* u, const char* s, const char* k, const char* v) {
          static_cast<std::vector<Entry>*>(u)->push_back({s, k, v});
        },
        &out);
    return out;
  };
  Parse("");
  g_config.volume = 55;
  strcpy(g_config.selected_shader, "crt;x.glslp");
  g_config.window_width = g_config.window_height = 0;
  Config written = g_config;
  WriteConfigFile(path_.c_str());
  std::vector<Entry> got = entries();
  ASSERT_EQ(got.size(), 32u);
  const char* order[] = {"General", "Graphics", "Sound", "Keyboard.Keybinds.Player1", "Controller.Keybinds.Player1"};
  std::vector<std::string> sections;
  for (const Entry& e : got)
    if (sections.empty() || sections.back() != e.section) sections.push_back(e.section);
  EXPECT_EQ(sections, std::vector<std::string>(std::begin(order), std::end(order)));
  EXPECT_EQ(Parse(ReadFile(path_)), "");
  strcpy(written.renderer, "auto");  // an empty renderer is stored as "auto"
  EXPECT_TRUE(SameRecord(g_config, written));

  // A player-2 source adds three [Keybinds.Player2] entries.
  Parse("");
  g_config.source[1] = 2;
  WriteConfigFile(path_.c_str());
  got = entries();
  ASSERT_EQ(got.size(), 35u);
  std::vector<std::string> p2_keys;
  for (const Entry& e : got)
    if (e.section == "Keybinds.Player2") p2_keys.push_back(e.key + "=" + e.value);
  EXPECT_EQ(p2_keys, (std::vector<std::string>{"Source=2", "EnableGamepad=1", "GamepadDeadzone=3277"}));
}

// Written although a start reads the same from the file before and after (every setting it lacks
// has its default in play).
TEST_F(ParseTest, WriterKeepsKeysInPlaceAndAddsMissingSections) {
  Parse("[General]\nAutosave = 0\n\n[Graphics]\nWidescreen = 1\n");
  const ino_t before = Inode(path_);
  ASSERT_TRUE(WriteConfigFile(path_.c_str()));
  EXPECT_NE(Inode(path_), before) << "written";
  const std::string text = ReadFile(path_);
  EXPECT_EQ(text.rfind("[General]\nAutosave = 0\n", 0), 0u) << text;
  size_t first = text.find("Widescreen = 1\n");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(text.find("Widescreen", first + 1), std::string::npos);
  ASSERT_NE(text.find("\n[Sound]"), std::string::npos) << text;
  EXPECT_EQ(text.find("\n[Sound]\nEnableAudio = 1\nVolume = 100\nAudioFreq = 48000\nAudioChannels = 2\n"
                      "AudioSamples = 512\n"),
            text.find("\n[Sound]"));
  // [Sound] comes after the two existing sections.
  EXPECT_GT(text.find("[Sound]"), first);
}

// Saving the record that was read must not change what the next parse reads, however the file
// spreads a setting over repeated sections and legacy spellings.
TEST_F(ParseTest, SavingKeepsWhatTheReaderReads) {
  const char* const files[] = {
      "[General]\nRunAhead=1\n[Video]\nRunAhead=2\n[General]\nRunAhead=3\n",
      "[General]\nAutosave = 1\n[Emulation]\nRunAhead = 2\n[General]\nRunAhead = 1\n",
      "[Graphics]\nVSync = 0\nFrameBlend = 1\n[Video]\nVsync = 0\nFrameBlend = 0\n[Graphics]\nVSync = 1\n"
      "FrameBlend = 1\n",
      "[Graphics]\nRenderer = a\n[Emulation]\nRenderer = b\n[Graphics]\nRenderer = c\n",
      "[Keyboard.Keybinds.Player1]\nSource = 0\n[Controller]\nSourceP1 = 2\n[Keyboard.Keybinds.Player1]\n"
      "Source = 1\n",
      "[Controller.Keybinds.Player1]\nGamepadDeadzone = 100\nEnableGamepad = 1\n[GamepadMap]\n"
      "GamepadDeadzone = 200\nEnableGamepad1 = 1\n[Controller.Keybinds.Player1]\nGamepadDeadzone = 300\n"
      "EnableGamepad = 0\n",
  };
  for (const char* text : files) {
    SCOPED_TRACE(text);
    for (const bool other_volume : {false, true}) {
      SCOPED_TRACE(other_volume ? "the file differs in one setting" : "the file reads as the record");
      EXPECT_EQ(Parse(text), "");
      Config read = g_config;
      if (!read.renderer[0]) strcpy(read.renderer, "auto");  // an empty renderer is stored as "auto"
      if (other_volume) {
        // A file the run read so at its start (one changed under the playing game is kept aside
        // first: dorvak_config_test).
        ASSERT_TRUE(WriteFile(path_, std::string(text) + "\n[Sound]\nVolume = 7\n"));
        ASSERT_TRUE(DorvakConfigSelect(path_.c_str()));
      }
      const ino_t before = Inode(path_);
      ::testing::internal::CaptureStderr();
      EXPECT_TRUE(WriteConfigFile(path_.c_str()));
      EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
      EXPECT_NE(Inode(path_), before) << "written";
      EXPECT_EQ(Parse(ReadFile(path_)), "");
      EXPECT_TRUE(SameRecord(g_config, read)) << ReadFile(path_);
    }
  }
}

// A value the file cannot hold whole is not saved at all rather than saved cut, and it fails, also
// when the file already holds what the cut value would read back as.
TEST_F(ParseTest, AValueThatWouldReadBackCutIsNotSaved) {
  for (const char* before : {"[Graphics]\nRenderer = x\n", "[Graphics]\nRenderer = a\n"}) {
    SCOPED_TRACE(before);
    Parse(before);
    std::snprintf(g_config.renderer, sizeof g_config.renderer, "%s", "a\"#\"b");
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(WriteConfigFile(path_.c_str()));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("[config] Unable to save " + path_ + ": ", 0), 0u) << err;
    EXPECT_EQ(ReadFile(path_), before);
  }
}

TEST_F(ParseTest, FailedWriteReportsAndLeavesTheFile) {
  const std::string before = "[Sound]\nVolume = 100\n";
  Parse(before);
  g_config.volume = 10;
  ASSERT_EQ(mkdir((path_ + ".tmp").c_str(), 0700), 0);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(WriteConfigFile(path_.c_str()));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("[config] Unable to save " + path_ + ": ", 0), 0u) << err;
  EXPECT_EQ(ReadFile(path_), before);
  EXPECT_EQ(g_config.volume, 10);
}

// Once the file holds every written key, saving the same record cannot fail, also where no write
// can be made (a directory at the temporary name); a changed setting fails there, and is written
// once it can be.
TEST_F(ParseTest, SavingWhatTheFileHoldsNeverFails) {
  Parse(DorvakDefaultConfig);
  ASSERT_TRUE(WriteConfigFile(path_.c_str()));
  const std::string saved = ReadFile(path_);
  ASSERT_EQ(Parse(saved), "");
  ASSERT_EQ(mkdir((path_ + ".tmp").c_str(), 0700), 0);
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(WriteConfigFile(path_.c_str()));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(ReadFile(path_), saved);
  g_config.volume = 40;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(WriteConfigFile(path_.c_str()));
  ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(rmdir((path_ + ".tmp").c_str()), 0);
  EXPECT_TRUE(WriteConfigFile(path_.c_str()));
  EXPECT_NE(ReadFile(path_).find("Volume = 40\n"), std::string::npos);
}

// What the file says is what a start reads from it, not how it spells it: a hand-written "false",
// "no" or "Auto", or a key left out whose default is in use. Such a file is written as any other;
// where no write can be made (a directory at the temporary name), that is no failure, as the file
// already reads as the settings, so a quit that changed nothing needs no room.
TEST_F(ParseTest, SettingsAStartWouldReadFromTheFileAsTheyAreAreNoFailureToLeaveUnwritten) {
  std::string text = DorvakDefaultConfig;
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"Fullscreen = 0\n", "Fullscreen = false\n"},
           {"NoSpriteLimits = 0\n", "nospritelimits=no\n"},
           {"Volume = 100\n", ""},
           {"RunAhead = 0\n", "RunAhead = -3\n"}}) {
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
  }
  // With room: written as the writer spells the settings.
  ASSERT_EQ(Parse(text), "");
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(WriteConfigFile(path_.c_str()));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  const std::string written = ReadFile(path_);
  for (const char* line : {"Fullscreen = 0\n", "NoSpriteLimits = 0\n", "Volume = 100\n", "RunAhead = 0\n"})
    EXPECT_NE(written.find(line), std::string::npos) << line << written;

  // Without: no failure, no line, the file as it was.
  ASSERT_EQ(Parse(text), "");
  ASSERT_EQ(mkdir((path_ + ".tmp").c_str(), 0700), 0);
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(WriteConfigFile(path_.c_str()));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(ReadFile(path_), text);
  // The live record is untouched by the look at the file.
  EXPECT_TRUE(SameRecord(g_config, Defaults()));
  // A setting that differs from what the file gives fails, and is written once it can be.
  g_config.fullscreen = 1;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(WriteConfigFile(path_.c_str()));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("[config] Unable to save " + path_ + ": ", 0), 0u) << err;
  EXPECT_EQ(ReadFile(path_), text);
  ASSERT_EQ(rmdir((path_ + ".tmp").c_str()), 0);
  EXPECT_TRUE(WriteConfigFile(path_.c_str()));
  EXPECT_NE(ReadFile(path_).find("Fullscreen = 1\n"), std::string::npos);
}

// A key the file leaves out reads as its default, whatever the settings in play say. So on a full
// disk a menu change to such a key is a change: it fails with the system's reason and leaves the file
// as it was, and the file is not taken to hold it.
TEST_F(ParseTest, OnAFullDiskAChangeToAKeyTheFileLeavesOutIsNotTakenAsHeld) {
  smalldisk::Tmpfs disk(dir_.path(), 256 << 10);
  if (!disk.why_not().empty()) GTEST_SKIP() << "no small file system of its own: " << disk.why_not();
  std::string text = DorvakDefaultConfig;
  for (const char* line : {"Autosave = 0\n", "RunAhead = 0\n", "Fullscreen = 0\n", "DisplayAspect = 4:3\n"}) {
    const size_t at = text.find(line);
    ASSERT_NE(at, std::string::npos) << line;
    text.erase(at, std::strlen(line));
  }
  ASSERT_EQ(Parse(text), "");
  ASSERT_TRUE(smalldisk::fill(dir_.file("filler")));
  const struct {
    ConfigUpdateEntry entry;
    std::function<void(Config&)> change;
  } cases[] = {
      {{"General", "Autosave", "1"}, [](Config& c) { c.autosave = 1; }},
      {{"General", "RunAhead", "2"}, [](Config& c) { c.run_ahead = 2; }},
      {{"Graphics", "Fullscreen", "1"}, [](Config& c) { c.fullscreen = 1; }},
      {{"Graphics", "DisplayAspect", "8:7"}, [](Config& c) { c.display_aspect = 1; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry.key);
    ::testing::internal::CaptureStderr();
    ParseConfigFile(path_.c_str());
    ASSERT_EQ(::testing::internal::GetCapturedStderr(), "");
    // As read, the settings are what the file holds: no room is needed to keep them.
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(WriteConfigFile(path_.c_str()));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    c.change(g_config);
    EXPECT_FALSE(ConfigFileHoldsSettings(&c.entry, 1));
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(WriteConfigFile(path_.c_str()));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("[config] Unable to save " + path_ + ": ", 0), 0u) << err;
    EXPECT_NE(err.find("No space left on device"), std::string::npos) << err;
    EXPECT_EQ(ReadFile(path_), text);
  }
}

// On a full disk, after the player edited config.ini in play, a write of settings the run did not
// change (only spelled anew: the file it read says "false" and "true") loses nothing: the edit stays
// as it is, and the write is no failure. A setting the run did change is lost, and fails.
TEST_F(ParseTest, OnAFullDiskAWriteThatChangesNoSettingOfTheRunLeavesAnEditInPlay) {
  smalldisk::Tmpfs disk(dir_.path(), 256 << 10);
  if (!disk.why_not().empty()) GTEST_SKIP() << "no small file system of its own: " << disk.why_not();
  std::string text = DorvakDefaultConfig;
  text.replace(text.find("Fullscreen = 0\n"), 15, "Fullscreen = false\n");
  text.replace(text.find("VSync = 1\n"), 10, "VSync = true\n");
  ASSERT_EQ(Parse(text), "");
  std::string edit = text;
  edit.replace(edit.find("Volume = 100\n"), 13, "Volume = 35\n");
  ASSERT_TRUE(WriteFile(path_, edit));
  ASSERT_TRUE(smalldisk::fill(dir_.file("filler")));
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(WriteConfigFile(path_.c_str())) << SDL_GetError();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(ReadFile(path_), edit);
  g_config.fullscreen = 1;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(WriteConfigFile(path_.c_str()));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("No space left on device"), std::string::npos) << err;
  EXPECT_EQ(ReadFile(path_), edit);
  EXPECT_FALSE(kit::Exists(path_ + ".kept-1"));
}

// The menu asks whether a start would read its settings from the file as they are in play, setting
// by setting, however the file spells them.
TEST_F(ParseTest, TheFileHoldsTheSettingsAStartWouldReadFromIt) {
  ASSERT_EQ(Parse("[Graphics]\nFullscreen = false\nVSync = yes\nDisplayAspect = SquarePixels\n"
                  "[Sound]\nVolume = 250\n"),
            "");
  const ConfigUpdateEntry menu_keys[] = {{"Graphics", "Fullscreen", "0"},   {"graphics", "vsync", "1"},
                                         {"Graphics", "DisplayAspect", "8:7"}, {"Sound", "Volume", "100"},
                                         {"General", "RewindDepth", "240"},  {"Graphics", "Renderer", "auto"}};
  EXPECT_TRUE(ConfigFileHoldsSettings(menu_keys, std::size(menu_keys)));
  EXPECT_TRUE(ConfigFileHoldsSettings(nullptr, 0));
  g_config.rewind_depth = 120;
  EXPECT_FALSE(ConfigFileHoldsSettings(menu_keys, std::size(menu_keys))) << "a changed setting";
  EXPECT_TRUE(ConfigFileHoldsSettings(menu_keys, 4)) << "one that is not asked about";
  g_config.rewind_depth = 240;
  const ConfigUpdateEntry unknown[] = {{"Sound", "Mute", "0"}};
  EXPECT_FALSE(ConfigFileHoldsSettings(unknown, 1)) << "a setting the record does not keep";
  ASSERT_EQ(unlink(path_.c_str()), 0);
  EXPECT_FALSE(ConfigFileHoldsSettings(menu_keys, 1)) << "a file that cannot be read";
}

}  // namespace
