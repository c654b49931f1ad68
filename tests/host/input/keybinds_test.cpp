// Keyboard bindings of the SNES pads: reading, legacy migration, aliases, player and index rules,
// saving, and both bit orders from a keyboard-state array.
#include "host/input/keybinds.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "host/config/dorvak_config.h"
#include "kit/temp_dir.h"

namespace {

using kit::ReadFile;
using kit::WriteFile;

// Loads key bindings from INI text and checks the scancode of each button, the text written back,
// the messages on stderr and the button words built from a keyboard state. Init writes the text to
// a temporary file, selects it as the configuration and reloads the bindings, so a test can call
// it again to start over. The bindings are global to the program and not part of the fixture.
// These constants are the button indices the keybinds functions take, 0 to 11, and the order in
// which a section is saved; kDefaults follows the same order.
enum { kA, kB, kX, kY, kL, kR, kStart, kSelect, kUp, kDown, kLeft, kRight };

class KeybindsTest : public ::testing::Test {
 protected:
  // Returns what loading printed to stderr, so an empty result means that nothing was reported.
  // The checks are EXPECT because ASSERT cannot be used in a function that returns a value.
  std::string Init(const std::string& text) {
    EXPECT_TRUE(WriteFile(path_, text));
    EXPECT_TRUE(DorvakConfigSelect(path_.c_str()));
    ::testing::internal::CaptureStderr();
    keybinds_init(nullptr);
    return ::testing::internal::GetCapturedStderr();
  }
  kit::TempDir dir_{"dorvak_keybinds"};
  // Built from dir_, so it must stay declared after it: members are initialised in declaration
  // order.
  std::string path_ = dir_.file("config.ini");
};

// SDL scancodes indexed by the enum above. Both players start with the same row, so one key can
// press a button for both.
const uint32_t kDefaults[12] = {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79};

TEST_F(KeybindsTest, DefaultsAndTheDefaultTextAgree) {
  EXPECT_EQ(Init(""), "");
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(keybinds_get_button(1, i), kDefaults[i]) << keybinds_button_name(i);
    EXPECT_EQ(keybinds_get_button(2, i), kDefaults[i]);
  }
  EXPECT_EQ(Init(DorvakDefaultConfig), "");
  for (int i = 0; i < 12; ++i) EXPECT_EQ(keybinds_get_button(1, i), kDefaults[i]) << keybinds_button_name(i);
  EXPECT_EQ(ReadFile(path_), DorvakDefaultConfig);  // nothing to migrate, nothing written
}

TEST_F(KeybindsTest, LegacySectionMigratesWithAllTwelveButtons) {
  EXPECT_EQ(Init("[Keybinds.Player1]\na = Q\n"), "");
  EXPECT_EQ(keybinds_get_button(1, kA), uint32_t(SDL_SCANCODE_Q));
  // The old section is gone and the new one stands at the end after a blank line. Only a was set;
  // the other eleven lines are the defaults written out.
  EXPECT_EQ(ReadFile(path_),
            "\n[Keyboard.Keybinds.Player1]\na = Q\nb = Z\nx = S\ny = A\nl = C\nr = V\nstart = Return\n"
            "select = Right Shift\nup = Up\ndown = Down\nleft = Left\nright = Right\n");
  // Reading the migrated file gives the same bindings and writes nothing more.
  const std::string migrated = ReadFile(path_);
  EXPECT_EQ(Init(migrated), "");
  EXPECT_EQ(keybinds_get_button(1, kA), uint32_t(SDL_SCANCODE_Q));
  EXPECT_EQ(ReadFile(path_), migrated);
}

TEST_F(KeybindsTest, NewSectionWinsKeyByKeyAndUnboundKeysMigrateAsNone) {
  // a is in both sections and keeps the new one's E, b exists only in the old one and is carried
  // over, and the empty up stays unbound instead of getting its default. The unrelated section
  // must survive.
  Init("[Keyboard.Keybinds.Player1]\na = E\n[Keybinds.Player1]\na = Q\nb = W\nup =\n[Sound]\nVolume = 1\n");
  EXPECT_EQ(keybinds_get_button(1, kA), uint32_t(SDL_SCANCODE_E));
  EXPECT_EQ(keybinds_get_button(1, kB), uint32_t(SDL_SCANCODE_W));
  EXPECT_EQ(keybinds_get_button(1, kUp), 0u);
  EXPECT_EQ(ReadFile(path_),
            "[Keyboard.Keybinds.Player1]\na = E\nb = W\nx = S\ny = A\nl = C\nr = V\nstart = Return\n"
            "select = Right Shift\nup = None\ndown = Down\nleft = Left\nright = Right\n[Sound]\nVolume = 1\n");
}

TEST_F(KeybindsTest, NamesAliasesAndUnknownValues) {
  struct Case {
    const char* value;
    uint32_t scancode;
    // Says whether a message is expected. An unknown name leaves the button unbound with 0 rather
    // than at its default 229, but unlike None it is reported.
    bool reported;
  } cases[] = {
      {"Right Shift", 229, false}, {"rshift", 229, false},  {"RSHIFT", 229, false},  {"enter", 40, false},
      {"Return", 40, false},       {"tab", 43, false},      {"space", 44, false},    {"lshift", 225, false},
      {"lctrl", 224, false},       {"rctrl", 228, false},   {"backslash", 49, false}, {"esc", 41, false},
      {"Escape", 41, false},       {"backspace", 42, false}, {";", 51, false},       {"q", 20, false},
      {"", 0, false},              {"None", 0, false},      {"none", 0, false},      {"Nothing", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string err = Init(std::string("[Keyboard.Keybinds.Player1]\nselect = \"") + c.value + "\"\n");
    EXPECT_EQ(keybinds_get_button(1, kSelect), c.scancode);
    EXPECT_EQ(err, c.reported ? std::string("[config] Unknown gameplay key Keyboard.Keybinds.Player1.select = ") +
                                    c.value + "\n"
                              : "");
  }
  // Keys that are not button names are ignored silently; button names match without case.
  EXPECT_EQ(Init("[Keyboard.Keybinds.Player1]\nstart2 = Q\nSTART = W\nSource = 1\n"), "");
  EXPECT_EQ(keybinds_get_button(1, kStart), uint32_t(SDL_SCANCODE_W));
}

TEST_F(KeybindsTest, PlayerTwoSectionsAndThePlayerAndIndexRules) {
  Init("[Keyboard.Keybinds.Player2]\na = W\n[Keybinds.Player2]\na = Q\nb = E\n");
  EXPECT_EQ(keybinds_get_button(2, kA), uint32_t(SDL_SCANCODE_Q));  // the later section wins
  EXPECT_EQ(keybinds_get_button(2, kB), uint32_t(SDL_SCANCODE_E));
  EXPECT_EQ(keybinds_get_button(1, kA), kDefaults[kA]);
  // The same two sections in the opposite order. For player 2 the position in the file decides,
  // whereas for player 1 the Keyboard section won although the old one came later.
  Init("[Keybinds.Player2]\na = Q\n[Keyboard.Keybinds.Player2]\na = W\n");
  EXPECT_EQ(keybinds_get_button(2, kA), uint32_t(SDL_SCANCODE_W));

  // Setting, getting and resetting treat a player number other than 2 as player 1, shown here with
  // 0 and 3.
  keybinds_set_button(0, kA, 100);
  EXPECT_EQ(keybinds_get_button(1, kA), 100u);
  EXPECT_EQ(keybinds_get_button(0, kA), 100u);
  EXPECT_EQ(keybinds_get_button(3, kA), 100u);
  // Indices outside 0 to 11 are ignored when setting and give 0 when getting; the check of kA
  // below shows that the row is untouched.
  keybinds_set_button(2, 12, 7);
  keybinds_set_button(2, -1, 7);
  EXPECT_EQ(keybinds_get_button(2, 12), 0u);
  EXPECT_EQ(keybinds_get_button(1, -1), 0u);
  EXPECT_EQ(keybinds_get_button(2, kA), uint32_t(SDL_SCANCODE_W));
  keybinds_reset_player(3);
  EXPECT_EQ(keybinds_get_button(1, kA), kDefaults[kA]);
  // The returned table counts players from 0, so row 1 is player 2, which resetting player 3 must
  // leave alone.
  EXPECT_EQ(keybinds_get()[1][kA], uint32_t(SDL_SCANCODE_W));
  keybinds_reset_player(2);
  EXPECT_EQ(keybinds_get()[1][kA], kDefaults[kA]);
  EXPECT_EQ(keybinds_button_count(), 12);
  EXPECT_STREQ(keybinds_button_name(7), "select");
  EXPECT_STREQ(keybinds_button_name(12), "?");
}

TEST_F(KeybindsTest, BothBitOrdersFromAKeyboardState) {
  Init("[Keybinds.Player2]\na = Q\n");
  struct Case {
    int button;
    // The two words hold the same twelve buttons in reverse order: bit n of joypad is bit 11 - n
    // of pad_word. A, for example, is bit 3 (0x8) in one and bit 8 in the other.
    uint16_t joypad, pad_word;
  } cases[] = {
      {kR, 0x1, 1 << 11},     {kL, 0x2, 1 << 10},     {kX, 0x4, 1 << 9},     {kA, 0x8, 1 << 8},
      {kRight, 0x10, 1 << 7}, {kLeft, 0x20, 1 << 6},  {kDown, 0x40, 1 << 5}, {kUp, 0x80, 1 << 4},
      {kStart, 0x100, 1 << 3}, {kSelect, 0x200, 1 << 2}, {kY, 0x400, 1 << 1}, {kB, 0x800, 1 << 0},
  };
  // A vector of bytes, because std::vector<bool> packs its elements and cannot supply the bool
  // array the functions read.
  std::vector<uint8_t> storage(SDL_SCANCODE_COUNT, 0);
  bool* state = reinterpret_cast<bool*>(storage.data());
  uint16_t all_joypad = 0, all_pad = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(keybinds_button_name(c.button));
    std::fill(storage.begin(), storage.end(), 0);
    state[kDefaults[c.button]] = true;
    EXPECT_EQ(keybinds_read_player(state, 1), c.joypad);
    EXPECT_EQ(keybinds_read_player_runner(state, 1), c.pad_word);
    all_joypad |= c.joypad;
    all_pad |= c.pad_word;
  }
  for (uint32_t sc : kDefaults) state[sc] = true;
  EXPECT_EQ(keybinds_read_player(state, 1), all_joypad);
  EXPECT_EQ(keybinds_read_player_runner(state, 1), all_pad);
  // The other eleven buttons of player 2 are still on the default keys, so only bit 3 is missing:
  // 0xFFF without 0x8 is 0xFF7.
  EXPECT_EQ(keybinds_read_player(state, 2), all_joypad & ~0x8);  // player 2's A is on Q
  state[SDL_SCANCODE_Q] = true;
  EXPECT_EQ(keybinds_read_player(state, 2), 0xFFF);
  // Unlike the getter, reading does not fall back to player 1: numbers other than 1 and 2 give 0,
  // as does a null state.
  EXPECT_EQ(keybinds_read_player(state, 0), 0);
  EXPECT_EQ(keybinds_read_player(state, 3), 0);
  EXPECT_EQ(keybinds_read_player(nullptr, 1), 0);
  EXPECT_EQ(keybinds_read_player_runner(nullptr, 2), 0);

  // Unbound buttons are never pressed; numbers beyond the state array are never read.
  std::fill(storage.begin(), storage.end(), 0);
  // Scancode 0 marks an unbound button, so even a set entry 0 must not count as a press. 100000
  // lies far past the end of the array.
  state[0] = true;
  keybinds_set_button(1, kA, 0);
  keybinds_set_button(1, kB, 100000);
  EXPECT_EQ(keybinds_read_player(state, 1), 0);
}

TEST_F(KeybindsTest, SaveWritesBothRowsAndASemicolonKeyComesBack) {
  Init("[Keyboard.Keybinds.Player2]\nb = E\n");
  keybinds_set_button(1, kSelect, SDL_SCANCODE_SEMICOLON);
  keybinds_set_button(2, kStart, 0);
  keybinds_save();
  const std::string text = ReadFile(path_);
  // Player 1 had no section in the file, yet saving writes its whole row, defaults included.
  EXPECT_NE(text.find("[Keyboard.Keybinds.Player1]\na = X\n"), std::string::npos) << text;
  // A bare semicolon could be taken for the start of a comment, so the key is written in quotes;
  // the reload below must give the same scancode.
  EXPECT_NE(text.find("select = \";\"\n"), std::string::npos) << text;
  // Player 2 is saved under the shorter section name, although its binding was read from the
  // Keyboard one.
  EXPECT_NE(text.find("\n[Keybinds.Player2]\na = X\nb = E\nx = S\ny = A\nl = C\nr = V\nstart = None\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(Init(text), "");
  EXPECT_EQ(keybinds_get_button(1, kSelect), uint32_t(SDL_SCANCODE_SEMICOLON));
  EXPECT_EQ(keybinds_get_button(2, kStart), 0u);
  EXPECT_EQ(keybinds_get_button(2, kB), uint32_t(SDL_SCANCODE_E));

  // Without a player-2 section only player 1 is saved; a failed save prints one line. (A save of
  // the bindings the file already holds writes nothing, so the binding changes first.)
  Init("");
  keybinds_save();
  EXPECT_EQ(ReadFile(path_).find("Player2"), std::string::npos);
  // A directory with the temporary file's name makes the save fail before it can replace the
  // configuration, which must keep its old contents.
  ASSERT_EQ(mkdir((path_ + ".tmp").c_str(), 0700), 0);
  const std::string before = ReadFile(path_);
  keybinds_set_button(1, kA, SDL_SCANCODE_Q);
  ::testing::internal::CaptureStderr();
  keybinds_save();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("[config] Unable to save controller bindings: ", 0), 0u) << err;
  EXPECT_EQ(ReadFile(path_), before);
}

}  // namespace
