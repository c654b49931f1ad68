// Hotkey key map and gamepad chord map: how [KeyMap] and [GamepadMap] lines bind, duplicates and the
// Rewind exception, modifier handling, chord precedence, shortcut texts, reloading, and the limits.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host/config/dorvak_config.h"
#include "host/config/kyr_config.h"
#include "kit/temp_dir.h"

namespace {

using kit::WriteFile;

// Feeds small config texts through the parser and asks the lookup functions which command number a
// key or button press yields. Parse rewrites one file in a temporary folder and returns what the
// parser printed, so a case can pin both bindings and messages. The maps live outside the fixture
// and outlast a test, so a lookup reflects the latest parse, reload or direct add. Tests that add
// entries directly therefore clear the map first, and the limit tests run into the fatal overflow
// in a child process.
class KeyMapTest : public ::testing::Test {
 protected:
  std::string Parse(const std::string& text) {
    EXPECT_TRUE(WriteFile(path_, text));
    ::testing::internal::CaptureStderr();
    ParseConfigFile(path_.c_str());
    return ::testing::internal::GetCapturedStderr();
  }
  kit::TempDir dir_{"dorvak_keymap"};
  std::string path_ = dir_.file("config.ini");
};

// The buffer starts as junk so that an empty result for an unbound command proves the formatter
// wrote a terminator.
std::string Shortcut(int command) {
  char buf[64] = "junk";
  ConfigFormatShortcut(command, buf, sizeof buf);
  return buf;
}

constexpr uint32_t kCtrl = SDL_KMOD_LCTRL, kShift = SDL_KMOD_LSHIFT, kAlt = SDL_KMOD_LALT;

struct MapCase {
  const char* text;
  std::function<void()> check;
  const char* stderr_text;
};

TEST_F(KeyMapTest, KeyMapAndChordLinesBindAsDocumented) {
  const std::vector<MapCase> cases = {
      {"[KeyMap]\nLoad = F1, F2, , F4\n",
       [] {
         // A list hands out consecutive commands from 25, and the empty third item still uses up
         // its number: F4 gets 28, while 27 has no key.
         EXPECT_EQ(FindCmdForSdlKey(SDLK_F1, 0), 25);
         EXPECT_EQ(FindCmdForSdlKey(SDLK_F2, 0), 26);
         EXPECT_EQ(FindCmdForSdlKey(SDLK_F3, 0), 0);
         EXPECT_EQ(FindCmdForSdlKey(SDLK_F4, 0), 28);
         EXPECT_EQ(Shortcut(27), "");
       },
       ""},
      {"[KeyMap]\nLoad = F1, F2\nRewind = F1\nLoadSlot1 = F1\nReset = F1\n",
       [] {
         // Rewind holds F1 although Load bound it earlier and two later lines ask for it. The next
         // case shows LoadSlot1 losing to Rewind without a message.
         EXPECT_EQ(FindCmdForSdlKey(SDLK_F1, 0), 78);
         EXPECT_EQ(FindCmdForSdlKey(SDLK_F2, 0), 26);
       },
       "Duplicate key: 'F1'\n"},
      {"[KeyMap]\nRewind = F1\nLoadSlot1 = F1\n", [] { EXPECT_EQ(FindCmdForSdlKey(SDLK_F1, 0), 78); }, ""},
      {"[KeyMap]\nScreenshot = Ctrl+,\n",
       [] {
         EXPECT_EQ(FindCmdForSdlKey(SDLK_COMMA, kCtrl), 79);
         EXPECT_EQ(FindCmdForSdlKey(SDLK_COMMA, 0), 0);
       },
       ""},
      {"[KeyMap]\nPause = P\nPauseDimmed = Shift+P\n",
       [] {
         EXPECT_EQ(FindCmdForSdlKey(SDLK_P, 0), 67);
         EXPECT_EQ(FindCmdForSdlKey(SDLK_P, kShift), 68);
         EXPECT_EQ(FindCmdForSdlKey(SDLK_P, kShift | kCtrl), 0);
         EXPECT_EQ(FindCmdForSdlKey(SDLK_P, SDL_KMOD_NUM | SDL_KMOD_CAPS), 67);  // lock keys do not count
       },
       ""},
      {"[KeyMap]\nMenu = Left Ctrl\nMute = Right Shift\n",
       [] {
         // Pressing a modifier key sets its own modifier bit, which must not spoil the match; a
         // different modifier still does, as the last check shows.
         EXPECT_EQ(FindCmdForSdlKey(SDLK_LCTRL, kCtrl), 81);
         EXPECT_EQ(FindCmdForSdlKey(SDLK_RSHIFT, SDL_KMOD_RSHIFT), 80);
         EXPECT_EQ(FindCmdForSdlKey(SDLK_RSHIFT, SDL_KMOD_RSHIFT | kCtrl), 0);
       },
       ""},
      {"[KeyMap]\nReset = shift+ctrl+F5\nFullscreen = Alt+Return\nToggleFPS = f\nScaleUp = gui+o\n",
       [] {
         EXPECT_EQ(FindCmdForSdlKey(SDLK_F5, kCtrl | kShift), 66);
         EXPECT_EQ(Shortcut(66), "Ctrl+Shift+F5");
         EXPECT_EQ(FindCmdForSdlKey(SDLK_RETURN, SDL_KMOD_RALT), 65);
         EXPECT_EQ(Shortcut(72), "F");
         EXPECT_EQ(FindCmdForSdlKey(SDLK_O, SDL_KMOD_LGUI), 70);
         EXPECT_EQ(Shortcut(70), "Gui+O");
       },
       ""},
      {"[KeyMap]\nNull = F1, F2\nPause = F1\nMute = Bogus\nTurbo = none\nRewind = (Unbound)\n",
       [] {
         // Null takes F1 for command 0, so the later Pause line is a duplicate and gets no
         // shortcut. Unlike Bogus, none and (Unbound) pass without a message.
         EXPECT_EQ(FindCmdForSdlKey(SDLK_F1, 0), 0);
         EXPECT_EQ(Shortcut(67), "");
         EXPECT_EQ(Shortcut(0), "F1");
       },
       "Duplicate key: 'F1'\nUnknown key: 'Bogus'\n"},
      {"[KeyMap]\nControls = Up, Down\nSaveStateMenu = F9\nVolumeUp = Gamepad Lb\n",
       [] {
         EXPECT_EQ(FindCmdForSdlKey(SDLK_UP, 0), 0);
         EXPECT_EQ(Shortcut(75), "");
       },
       ""},
      {"[GamepadMap]\nRewind = L2+R2\nScreenshot = R2\n",
       [] {
         EXPECT_EQ(FindCmdForGamepadButton(16, 0), 79);
         // The second argument holds a bit for each button already down: bit 15 is L2, bit 16 is
         // R2. With L2 held the chord wins over plain R2, but pressing L2 while R2 is held finds
         // nothing.
         EXPECT_EQ(FindCmdForGamepadButton(16, 1u << 15), 78);
         EXPECT_EQ(FindCmdForGamepadButton(15, 1u << 16), 0);
       },
       ""},
      {"[GamepadMap]\nScreenshot = R2\nRewind = L2+R2\nMute = Back + Start\n",
       [] {
         EXPECT_EQ(FindCmdForGamepadButton(16, 1u << 15), 78);  // order in the file does not matter
         EXPECT_EQ(FindCmdForGamepadButton(6, 1u << 4), 6);  // only the default Start
       },
       "Unknown gamepad button: 'Back + Start'\n"},
      {"[GamepadMap]\nRewind = L2 + R2\nMenu = Start2\nReset = Guide+Back+Start\n",
       [] {
         EXPECT_EQ(FindCmdForGamepadButton(16, 1u << 15), 0);
         EXPECT_EQ(FindCmdForGamepadButton(6, (1u << 5) | (1u << 4)), 66);
         EXPECT_EQ(FindCmdForGamepadButton(6, 1u << 5), 6);  // the default Start
       },
       "Unknown gamepad button: 'L2 + R2'\nUnknown gamepad button: 'Start2'\n"},
      {"[GamepadMap]\nControls = DpadUp, DpadDown, , , Back, Start, b, a, y, x, lb, rb\n",
       [] {
         // Items map in order to commands 1 to 12, and empty ones keep their place: b is seventh
         // and lb eleventh.
         EXPECT_EQ(FindCmdForGamepadButton(11, 0), 1);
         EXPECT_EQ(FindCmdForGamepadButton(13, 0), 0);  // player 1's defaults are not installed
         EXPECT_EQ(FindCmdForGamepadButton(1, 0), 7);
         EXPECT_EQ(FindCmdForGamepadButton(9, 0), 11);
         EXPECT_EQ(FindCmdForGamepadButton(13 + 17, 0), 15);  // player 2's are
       },
       ""},
      {"[GamepadMap]\nControlsP2 = DpadUp\nBogus = A\n",
       [] {
         EXPECT_EQ(FindCmdForGamepadButton(11 + 17, 0), 13);
         // A one-item list drops player 2's other defaults but leaves player 1's alone.
         EXPECT_EQ(FindCmdForGamepadButton(12 + 17, 0), 0);
         EXPECT_EQ(FindCmdForGamepadButton(12, 0), 2);
       },
       "[config] Unknown/invalid GamepadMap.Bogus = A\n"},
  };
  for (const MapCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Parse(c.text), c.stderr_text);
    c.check();
  }
}

TEST_F(KeyMapTest, EveryBindingOfTheDefaultTextResolves) {
  EXPECT_EQ(Parse(DorvakDefaultConfig), "");
  struct Binding {
    const char* key;
    int command;
  };
  const Binding bindings[] = {
      {"Pause", 67},       {"Fullscreen", 65},     {"ToggleFPS", 72},  {"Turbo", 69},          {"Mute", 80},
      {"ScaleUp", 70},     {"ScaleDown", 71},      {"Reset", 66},      {"PauseDimmed", 68},    {"VolumeUp", 75},
      {"VolumeDown", 76},  {"ToggleRenderer", 73}, {"Rewind", 78},     {"ToggleWidescreen", 74},
  };
  struct Found {
    std::vector<std::pair<std::string, std::string>> keymap;
  } found;
  // Reads the same file again with the bare ini reader, so the expected bindings do not come from
  // the key map under test.
  ASSERT_TRUE(DorvakIniRead(
      path_.c_str(),
      [](void* u, const char* s, const char* k, const char* v) {
        if (std::string(s) == "KeyMap") static_cast<Found*>(u)->keymap.emplace_back(k, v);
      },
      &found));
  int checked = 0;
  for (const auto& [key, value] : found.keymap) {
    int command = -1;
    for (const Binding& b : bindings)
      if (key == b.key) command = b.command;
    // Slot names count from 1: SaveSlot10 gives 45 + 10 - 1 = 54, the command expected for
    // Shift+F10 below.
    if (key.rfind("SaveSlot", 0) == 0) command = 45 + std::stoi(key.substr(8)) - 1;
    if (key.rfind("LoadSlot", 0) == 0) command = 25 + std::stoi(key.substr(8)) - 1;
    if (value == "None") continue;
    SCOPED_TRACE(key + " = " + value);
    ASSERT_NE(command, -1);
    EXPECT_TRUE(SDL_strcasecmp(Shortcut(command).c_str(), value.c_str()) == 0) << Shortcut(command);
    ++checked;
  }
  // The exact count keeps the loop from passing on a shortened list; it must change with the
  // number of bound lines in the default text.
  EXPECT_EQ(checked, 34);
  EXPECT_EQ(FindCmdForSdlKey(SDLK_KP_PLUS, 0), 75);
  EXPECT_EQ(FindCmdForSdlKey(SDLK_F10, kShift), 54);
  EXPECT_EQ(FindCmdForSdlKey(SDLK_F10, 0), 34);
  EXPECT_EQ(FindCmdForSdlKey(SDLK_8, 0), 78);
  EXPECT_EQ(FindCmdForSdlKey(SDLK_R, kCtrl), 66);
  EXPECT_EQ(FindCmdForSdlKey(SDLK_RETURN, kAlt), 65);
}

TEST_F(KeyMapTest, ReloadRebuildsOnlyTheKeyMap) {
  Parse("[KeyMap]\nPause = p\n[GamepadMap]\nScreenshot = R2\n[Sound]\nVolume = 40\n");
  ASSERT_EQ(FindCmdForSdlKey(SDLK_P, 0), 67);
  ASSERT_TRUE(WriteFile(path_, "[KeyMap]\nPause = q\n[GamepadMap]\nMute = R2\n[Sound]\nVolume = 90\n"));
  g_config.source[1] = 1;
  // With a null path the reload reads the rewritten file: Q replaces P, while the R2 chord and the
  // volume stay as first parsed.
  EXPECT_TRUE(ConfigReloadKeyMap(nullptr));
  EXPECT_EQ(FindCmdForSdlKey(SDLK_P, 0), 0);
  EXPECT_EQ(FindCmdForSdlKey(SDLK_Q, 0), 67);
  EXPECT_EQ(FindCmdForGamepadButton(16, 0), 79);  // the chord map stays
  EXPECT_EQ(g_config.volume, 40);
  EXPECT_EQ(g_config.keyboard_players, 3);
  // A failed reload returns false but has already dropped the old bindings, so Q is gone too.
  EXPECT_FALSE(ConfigReloadKeyMap(dir_.file("missing.ini").c_str()));
  EXPECT_EQ(FindCmdForSdlKey(SDLK_Q, 0), 0);
}

TEST(KeyMapLookup, KeycodesOutsideTheMapAreNotFound) {
  KeyMapClear();
  ASSERT_TRUE(KeyMapHash_Add(SDLK_A & 0x1FF, 67));
  EXPECT_EQ(FindCmdForSdlKey(SDLK_A, 0), 67);
  // SDLK_A is 0x61, and bit 0x200 lies just above the nine bits of the 0x1FF mask. A lookup that
  // merely cut the keycode down would find A here.
  EXPECT_EQ(FindCmdForSdlKey(SDLK_A | 0x200, 0), 0);
  EXPECT_EQ(FindCmdForSdlKey(SDLK_A | SDLK_EXTENDED_MASK, 0), 0);
  EXPECT_EQ(FindCmdForGamepadButton(-1, 0), 0);
  EXPECT_EQ(FindCmdForGamepadButton(34, 0), 0);
  char buf[4] = "xyz";
  // Size 0 must leave the buffer untouched, and size 1 has room only for the terminator.
  ConfigFormatShortcut(67, buf, 0);
  EXPECT_STREQ(buf, "xyz");
  ConfigFormatShortcut(67, buf, 1);
  EXPECT_STREQ(buf, "");
}

// Adds the raw key values 1 to count. Exit code 5 for a refused key differs from the 1 expected at
// the limit, so the two outcomes cannot be confused.
void FillKeys(int count) {
  KeyMapClear();
  for (int i = 1; i <= count; ++i)
    if (!KeyMapHash_Add(uint16_t(i), 67)) _exit(5);
}

void FillChords(int count) {
  GamepadMapClear();
  for (int i = 0; i < count; ++i) GamepadMap_Add(i % 34, uint32_t(i), 67);
}

TEST(KeyMapLimits, TenThousandTwoHundredFortyKeysFitAndOneMoreStopsTheHost) {
  FillKeys(10240);
  EXPECT_EQ(FindCmdForSdlKey(0x12C, 0), 67);
  // The overflow ends its process, so it runs in a child; the parent's map keeps its 10240 keys
  // until the clear below.
  EXPECT_EXIT(FillKeys(10241), ::testing::ExitedWithCode(1), "Too many keys");
  KeyMapClear();
}

TEST(KeyMapLimits, ChordMapHoldsOneThousandTwentyFour) {
  FillChords(1024);
  EXPECT_EQ(FindCmdForGamepadButton(0, 0xFFFFFFFFu), 67);
  EXPECT_EXIT(FillChords(1025), ::testing::ExitedWithCode(1), "Too many joypad keys");
  GamepadMapClear();
}

}  // namespace
