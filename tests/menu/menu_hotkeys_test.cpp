// The hotkey table: what [KeyMap] values read as, what a capture writes, gamepad bindings executed
// with their hysteresis, the menu's effect on presses and releases, Turbo and Rewind never left on,
// and conflict lists. Events are real SDL events handed to the handlers; the `hotkey` service records.
#include "menu/menu_hotkeys.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "host/config/kyr_config.h"
#include "host/recomp_menu.h"
#include "menu/menu_window.h"
#include "menu/menu_window_state.h"
#include "menu_input_services.h"

namespace {

using menutest::g_sent;
using Sent = std::vector<std::pair<int, bool>>;

// Zero-based row numbers in the hotkey table. They are separate from the command numbers that
// reach `g_sent`: the Pause row is 7 while its command is 67, Turbo is row 12 and command 69,
// Rewind row 9 and command 78.
constexpr int kRowFullscreen = 3, kRowMenu = 5, kRowPause = 7, kRowRewind = 9, kRowTurbo = 12;

// Builds the event alone and leaves SDL's own keyboard state untouched, so a chord must pass its
// modifiers in `mod`; an earlier Ctrl press does not carry over to the next event.
SDL_Event key(bool down, SDL_Keycode k, SDL_Keymod mod = SDL_KMOD_NONE, bool repeat = false) {
  SDL_Event e{};
  e.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
  e.key.key = k;
  e.key.scancode = SDL_GetScancodeFromKey(k, nullptr);
  e.key.mod = mod;
  e.key.down = down;
  e.key.repeat = repeat;
  return e;
}

// No gamepad is opened. The id 7 is made up, and `axis` uses the same default so that buttons and
// sticks seem to come from one device.
SDL_Event button(bool down, SDL_GamepadButton b, SDL_JoystickID which = 7) {
  SDL_Event e{};
  e.type = down ? SDL_EVENT_GAMEPAD_BUTTON_DOWN : SDL_EVENT_GAMEPAD_BUTTON_UP;
  e.gbutton.which = which;
  e.gbutton.button = static_cast<Uint8>(b);
  e.gbutton.down = down;
  return e;
}

// `value` is narrowed to 16 bits, so steps must stay within -32768 to 32767.
SDL_Event axis(SDL_GamepadAxis a, int value, SDL_JoystickID which = 7) {
  SDL_Event e{};
  e.type = SDL_EVENT_GAMEPAD_AXIS_MOTION;
  e.gaxis.which = which;
  e.gaxis.axis = static_cast<Uint8>(a);
  e.gaxis.value = static_cast<Sint16>(value);
  return e;
}

SDL_Event plain(SDL_EventType type) {
  SDL_Event e{};
  e.type = type;
  return e;
}

// The event hook's order for the hotkey handlers.
void hook(const SDL_Event& e) {
  // Runs first, and its result is not used to stop here: letting go of Rewind must not hide the
  // event from the handlers below. A capture comes next, so that a key being bound does not also
  // run its function. The fixed keys are told whether they may press, which is the case while the
  // menu is hidden.
  RecompHotkeysReleaseRewindEvent(&e);
  if (RecompHotkeysCaptureEvent(&e)) return;
  if (RecompHotkeysFixedEvent(&e, !RecompMenuVisible())) return;
  RecompHotkeysHostEvent(&e);
}

// Gives the row's value as text, including quotes where the binding has them, so expectations can
// be compared with what stands after the equals sign in the file.
std::string raw(int row) {
  char text[128];
  RecompHotkeysRaw(row, text, sizeof text);
  return text;
}

// The base class gets its bindings as lines below a [KeyMap] header, and an empty argument leaves
// the rows unbound. Hotkey state is global, so SetUp reads the table afresh and TearDown ends a
// capture that a failed test may have left running.
class Hotkeys : public ::testing::Test {
 protected:
  explicit Hotkeys(const std::string& keymap = "") : services_("[KeyMap]\n" + keymap) {}
  void SetUp() override {
    // Has to come before the window is made; it tells SDL not to use 3D acceleration for window
    // surfaces, so the tests need no graphics hardware.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) << SDL_GetError();
    // The real menu window, never drawn: the hotkeys ask it whether it is shown and toggle it.
    window_ = SDL_CreateWindow("hotkeys", 320, 240, 0);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    RecompMenuUiInit(window_);
    // The host's key map and the menu's hotkey table are read separately from the same file. A
    // test that rewrites the file and depends on both has to repeat both calls.
    ConfigReloadKeyMap(services_.path().c_str());
    RecompHotkeysInit();
    // The record is global. Clearing it last lets the tests compare the whole list with just the
    // presses and releases they cause.
    g_sent.clear();
    menutest::g_turbo_on = menutest::g_rewind_on = false;
  }
  // Goes in the reverse order of SetUp: the menu was started on this window, so it shuts down
  // before the window is destroyed, and SDL quits last.
  void TearDown() override {
    RecompHotkeysCancel();
    RecompMenuUiShutdown();
    if (window_) SDL_DestroyWindow(window_);
    SDL_Quit();
  }
  // The window offers a toggle here, not a setter, so the present state is compared first;
  // toggling blindly would hide a menu that is already shown.
  static void show(bool on) {
    if (RecompMenuVisible() != on) RecompMenuUiToggle();
    ASSERT_EQ(RecompMenuVisible(), on);
  }
  menutest::InputServices services_;
  SDL_Window* window_ = nullptr;
};

// One binding of each form the handlers must tell apart: a stick direction, gamepad buttons, a key
// chord, a bare key and a quoted value. PauseDimmed and ToggleRenderer fill the two hidden rows,
// 34 and 35.
class HotkeysBound : public Hotkeys {
 protected:
  HotkeysBound()
      : Hotkeys(
            "Turbo = Gamepad Axis lefty +\n"
            "Pause = Gamepad start\n"
            "Rewind = Ctrl+Backspace\n"
            "Menu = F1\n"
            "PauseDimmed = Gamepad back\n"
            "ToggleRenderer = shift+ctrl+F5\n"
            "Fullscreen = Gamepad guide\n"
            "Screenshot = \"Shift+;\"\n") {}
};

// Expected values are kind, index, direction, key code and modifiers. Kind 1 is a key, 2 a gamepad
// button and 3 an axis, whose direction is -1 or 1. Text that cannot be read, such as an unknown
// key after a good modifier, gives an all-zero binding and not a partial one.
TEST(HotkeyValues, ReadForms) {
  struct Case {
    const char* text;
    RecompHotkeyBinding want;
  };
  const Case cases[] = {
      {"", {}},
      {"nOnE", {}},
      {"Ctrl+Shift+F5", {1, 0, 0, SDLK_F5, kHotkeyCtrl | kHotkeyShift}},
      {"shift+ctrl+F5", {1, 0, 0, SDLK_F5, kHotkeyCtrl | kHotkeyShift}},
      {"Gui+Alt+a", {1, 0, 0, SDLK_A, kHotkeyAlt | kHotkeyGui}},
      {"Shift+;", {1, 0, 0, SDLK_SEMICOLON, kHotkeyShift}},
      {"Ctrl+NoSuchKey", {}},
      {"gamepad SOUTH", {2, 0, 0, 0, 0}},
      {"Gamepad north", {2, 3, 0, 0, 0}},
      {"Gamepad dpup", {2, SDL_GAMEPAD_BUTTON_DPAD_UP, 0, 0, 0}},
      {"Gamepad nobutton", {}},
      {"Gamepad Axis lefty -", {3, SDL_GAMEPAD_AXIS_LEFTY, -1, 0, 0}},
      {"Gamepad Axis righttrigger +", {3, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 1, 0, 0}},
      {"Gamepad Axis leftx ?", {}},
      {"Gamepad Axis sideways +", {}},
  };
  for (const Case& c : cases) {
    const RecompHotkeyBinding b = RecompHotkeysParse(c.text);
    EXPECT_EQ(b.kind, c.want.kind) << c.text;
    EXPECT_EQ(b.index, c.want.index) << c.text;
    EXPECT_EQ(b.direction, c.want.direction) << c.text;
    EXPECT_EQ(b.keycode, c.want.keycode) << c.text;
    EXPECT_EQ(b.modifiers, c.want.modifiers) << c.text;
  }
  // Left and right variants fold into one flag, and Num Lock is dropped; otherwise a chord would
  // stop matching whenever Num Lock is on.
  EXPECT_EQ(RecompHotkeysNormalizeMods(SDL_KMOD_RCTRL | SDL_KMOD_LSHIFT | SDL_KMOD_NUM), kHotkeyCtrl | kHotkeyShift);
}

// Rows 0 to 33 are the shown ones. Row 36 lies past the end and must give an empty string, since
// the name is used as text.
TEST_F(HotkeysBound, TableReadsEveryRowButShowsThirtyFour) {
  EXPECT_STREQ(RecompHotkeysName(34), "Pause dimmed");
  EXPECT_STREQ(RecompHotkeysKey(35), "ToggleRenderer");
  EXPECT_STREQ(RecompHotkeysName(36), "");
  EXPECT_EQ(raw(34), "Gamepad back");
  // The file says "shift+ctrl+F5"; the table gives it back in its own fixed order, with Ctrl
  // before Shift.
  EXPECT_EQ(raw(35), "Ctrl+Shift+F5");
  EXPECT_EQ(raw(10), "\"Shift+;\"");
  // Hidden rows are neither captured nor cleared...
  RecompHotkeysBegin(34);
  EXPECT_FALSE(RecompHotkeysActive());
  EXPECT_FALSE(RecompHotkeysClear(35));
  // ...but run.
  hook(button(true, SDL_GAMEPAD_BUTTON_BACK));
  hook(button(false, SDL_GAMEPAD_BUTTON_BACK));
  EXPECT_EQ(g_sent, (Sent{{68, true}, {68, false}}));
}

// Save and saveslot1 name the same row, 14, so the later F3 replaces F2. The section header is in
// lower case on purpose, as section and key names match in either case.
TEST_F(Hotkeys, LegacyKeysFillTheirRowsAndALaterLineWins) {
  kit::WriteFile(services_.path(), "[keymap]\nSave = F2\nsaveslot1 = F3\nDisplayPerf = F4\nWindowBigger = O\n");
  RecompHotkeysInit();
  EXPECT_EQ(raw(14), "F3");
  EXPECT_EQ(raw(11), "F4");
  EXPECT_EQ(raw(4), "O");
  // The file has no Menu line, and the row reads as empty: a missing line gives no built-in
  // default.
  EXPECT_EQ(raw(kRowMenu), "");
}

// The events are fed in order, and the capture must swallow each of them and be finished after the
// last.
struct CaptureCase {
  const char* what;
  std::vector<SDL_Event> events;
  const char* written;  // the [KeyMap] Pause line after the capture
};

// A modifier press waits, because it may be the start of a chord; it becomes the binding itself
// when released alone. Right GUI is the exception and is taken at once. On an axis, 15000 is too
// small to count, while -17000 is taken and its sign becomes the direction.
TEST_F(Hotkeys, CaptureWritesTheChord) {
  const CaptureCase cases[] = {
      {"chord in either order",
       {key(true, SDLK_LSHIFT), key(true, SDLK_RCTRL), key(true, SDLK_F5, SDL_KMOD_SHIFT | SDL_KMOD_CTRL)},
       "Pause = Ctrl+Shift+F5"},
      {"Right Gui is a key", {key(true, SDLK_RGUI, SDL_KMOD_RGUI)}, "Pause = Right GUI"},
      {"Ctrl alone", {key(true, SDLK_LCTRL), key(false, SDLK_LCTRL)}, "Pause = Left Ctrl"},
      {"semicolon quoted", {key(true, SDLK_LSHIFT), key(true, SDLK_SEMICOLON, SDL_KMOD_LSHIFT)},
       "Pause = \"Shift+;\""},
      {"gamepad button", {button(true, SDL_GAMEPAD_BUTTON_SOUTH)}, "Pause = Gamepad a"},
      {"small axis motion then a large one",
       {axis(SDL_GAMEPAD_AXIS_RIGHTX, 15000), axis(SDL_GAMEPAD_AXIS_RIGHTX, -17000)},
       "Pause = Gamepad Axis rightx -"},
      {"Delete clears", {key(true, SDLK_DELETE)}, "Pause = \n"},
  };
  // Starting from P each time means a capture that wrote nothing cannot pass. Several cases end on
  // a press whose release is never sent, and the next capture must begin all the same.
  for (const CaptureCase& c : cases) {
    kit::WriteFile(services_.path(), "[KeyMap]\nPause = P\n");
    RecompHotkeysInit();
    RecompHotkeysBegin(kRowPause);
    ASSERT_TRUE(RecompHotkeysCapturing(kRowPause));
    for (const SDL_Event& e : c.events) EXPECT_TRUE(RecompHotkeysCaptureEvent(&e)) << c.what;
    EXPECT_FALSE(RecompHotkeysActive()) << c.what;
    EXPECT_NE(services_.text().find(c.written), std::string::npos) << c.what << "\n" << services_.text();
    // The table was read again from the file.
    std::string line = c.written;
    // Cuts the line down to its value: "Pause = Right GUI" leaves "Right GUI". The Delete case
    // keeps its line break for the file search, where "Pause = " alone would match any value, so
    // the break is removed here.
    line = line.substr(std::string("Pause = ").size());
    if (line == "\n") line = "";
    EXPECT_EQ(raw(kRowPause), line) << c.what;
  }
}

TEST_F(Hotkeys, EscapeAndAFailedWriteKeepTheBinding) {
  kit::WriteFile(services_.path(), "[KeyMap]\nPause = P\n");
  RecompHotkeysInit();
  RecompHotkeysBegin(kRowPause);
  SDL_Event esc = key(true, SDLK_ESCAPE);
  EXPECT_TRUE(RecompHotkeysCaptureEvent(&esc));
  EXPECT_FALSE(RecompHotkeysActive());
  // Escape must end the capture without touching the file at all, not by writing the old value
  // back.
  EXPECT_EQ(menutest::g_update_calls, 0);

  // When the write fails the capture still ends, and the table keeps P, so what runs and what is
  // on disk stay the same.
  menutest::g_fail_updates = true;
  RecompHotkeysBegin(kRowPause);
  SDL_Event k = key(true, SDLK_K);
  EXPECT_TRUE(RecompHotkeysCaptureEvent(&k));
  EXPECT_FALSE(RecompHotkeysActive());
  EXPECT_EQ(raw(kRowPause), "P");
  EXPECT_EQ(services_.text(), "[KeyMap]\nPause = P\n");

  // The captured key's release is swallowed after the capture, and blocks input until then.
  EXPECT_TRUE(RecompHotkeysInputBlocked());
  SDL_Event up = key(false, SDLK_K);
  EXPECT_TRUE(RecompHotkeysCaptureEvent(&up));
  EXPECT_FALSE(RecompHotkeysInputBlocked());
  // One release is owed for the captured press. A second one belongs to nobody and must pass
  // through.
  EXPECT_FALSE(RecompHotkeysCaptureEvent(&up));
}

// The press was sent while the menu was hidden, so its release is owed even though the menu now
// covers the game. The repeat in between must not add a second press to the record.
TEST_F(Hotkeys, ReleasingTabWithTheMenuOpenStopsTurbo) {
  hook(key(true, SDLK_TAB));
  EXPECT_TRUE(menutest::g_turbo_on);
  hook(key(true, SDLK_TAB, SDL_KMOD_NONE, true));
  show(true);
  hook(key(false, SDLK_TAB));
  EXPECT_FALSE(menutest::g_turbo_on);
  EXPECT_EQ(g_sent, (Sent{{69, true}, {69, false}}));
  // With the menu shown a fixed key does not press.
  hook(key(true, SDLK_R));
  EXPECT_FALSE(menutest::g_rewind_on);
}

// With the menu shown, Tab and R are the menu's keys: their releases reach it as their presses do,
// or the menu would take them for held. One still held on from before it opened is let go here.
TEST_F(Hotkeys, FixedKeysPressedInTheShownMenuAreReleasedThere) {
  // The handler is called directly with false, which is what `hook` passes while the menu is
  // shown. A false result means the event goes on to the menu.
  show(true);
  for (SDL_Keycode k : {SDLK_TAB, SDLK_R}) {
    SDL_Event e = key(true, k);
    EXPECT_FALSE(RecompHotkeysFixedEvent(&e, false)) << k;
    e = key(false, k);
    EXPECT_FALSE(RecompHotkeysFixedEvent(&e, false)) << k;
  }
  EXPECT_EQ(g_sent, Sent{});
}

TEST_F(Hotkeys, PlainRHoldsRewindOnly) {
  // No [KeyMap] line: R rewinds whatever the file binds.
  hook(key(true, SDLK_R));
  EXPECT_TRUE(menutest::g_rewind_on);
  hook(key(true, SDLK_R, SDL_KMOD_NONE, true));
  EXPECT_TRUE(menutest::g_rewind_on);
  hook(key(false, SDLK_R));
  EXPECT_FALSE(menutest::g_rewind_on);
  EXPECT_FALSE(menutest::g_turbo_on);
  EXPECT_EQ(g_sent, (Sent{{78, true}, {78, false}}));
}

// F12 is a one-shot: its release is consumed but sends nothing, unlike Tab and R, which send both
// edges.
TEST_F(Hotkeys, FixedKeysWithModifiersAreNotFixedKeys) {
  SDL_Event e = key(true, SDLK_TAB, SDL_KMOD_LSHIFT);
  EXPECT_FALSE(RecompHotkeysFixedEvent(&e, true));
  e = key(true, SDLK_F12);
  EXPECT_TRUE(RecompHotkeysFixedEvent(&e, true));
  e = key(false, SDLK_F12);
  EXPECT_TRUE(RecompHotkeysFixedEvent(&e, true));
  EXPECT_EQ(g_sent, (Sent{{79, true}}));
}

// The release seen is that of Ctrl, not Backspace, so a check for the bound key alone would miss
// it and leave Rewind running while Backspace is still down.
TEST_F(HotkeysBound, ReleasingCtrlOfTheRewindChordStopsRewind) {
  hook(key(true, SDLK_LCTRL, SDL_KMOD_LCTRL));
  hook(key(true, SDLK_BACKSPACE, SDL_KMOD_LCTRL));
  EXPECT_TRUE(menutest::g_rewind_on);
  hook(key(true, SDLK_BACKSPACE, SDL_KMOD_LCTRL, true));
  EXPECT_TRUE(menutest::g_rewind_on);
  hook(key(false, SDLK_LCTRL, SDL_KMOD_NONE));
  EXPECT_FALSE(menutest::g_rewind_on);
  EXPECT_EQ(g_sent, (Sent{{78, true}, {78, false}}));
}

// Turbo is held twice here, by Tab and by the stick, yet it is let go with a single 69. The record
// is cleared before the focus event so that the list holds the releases alone.
TEST_F(HotkeysBound, LosingFocusStopsEveryHeldFunction) {
  hook(key(true, SDLK_BACKSPACE, SDL_KMOD_LCTRL));
  hook(key(true, SDLK_TAB));
  hook(axis(SDL_GAMEPAD_AXIS_LEFTY, 20000));
  hook(button(true, SDL_GAMEPAD_BUTTON_START));
  EXPECT_TRUE(menutest::g_rewind_on);
  EXPECT_TRUE(menutest::g_turbo_on);
  g_sent.clear();
  hook(plain(SDL_EVENT_WINDOW_FOCUS_LOST));
  EXPECT_FALSE(menutest::g_rewind_on);
  EXPECT_FALSE(menutest::g_turbo_on);
  EXPECT_EQ(g_sent, (Sent{{78, false}, {67, false}, {69, false}}));
}

TEST_F(Hotkeys, LosingFocusStopsAKeyboardTurbo) {
  // The key's release never comes once focus has gone elsewhere.
  kit::WriteFile(services_.path(), "[KeyMap]\nTurbo = T\n");
  ConfigReloadKeyMap(services_.path().c_str());
  RecompHotkeysInit();
  hook(key(true, SDLK_T));
  EXPECT_TRUE(menutest::g_turbo_on);
  hook(plain(SDL_EVENT_WINDOW_FOCUS_LOST));
  EXPECT_FALSE(menutest::g_turbo_on);
  // The late release finds nothing held and adds no second entry.
  hook(key(false, SDLK_T));
  EXPECT_EQ(g_sent, (Sent{{69, true}, {69, false}}));
}

// The steps run in sequence and each depends on the state before it. 16001 presses, 9000 and 8001
// hold, 8000 lets go, and 12000 lies between the limits, so it does not press again. -30000 is far
// enough but the wrong way for a "+" binding.
TEST_F(HotkeysBound, AxisPressesAbove16000AndReleasesAt8000) {
  struct Step {
    int value;
    bool turbo;
  };
  const Step steps[] = {{16000, false}, {16001, true}, {9000, true}, {8001, true}, {8000, false},
                        {12000, false}, {-30000, false}, {30000, true}, {-1, false}};
  for (const Step& s : steps) {
    hook(axis(SDL_GAMEPAD_AXIS_LEFTY, s.value));
    EXPECT_EQ(menutest::g_turbo_on, s.turbo) << s.value;
  }
}

// The second press comes while the menu is shown, so neither it nor its release is sent. The last
// press shows that the ignored one left nothing stuck.
TEST_F(HotkeysBound, ShownMenuLetsGoButDoesNotPress) {
  hook(button(true, SDL_GAMEPAD_BUTTON_START));
  show(true);
  hook(button(false, SDL_GAMEPAD_BUTTON_START));
  hook(button(true, SDL_GAMEPAD_BUTTON_START));
  hook(button(false, SDL_GAMEPAD_BUTTON_START));
  EXPECT_EQ(g_sent, (Sent{{67, true}, {67, false}}));
  show(false);
  hook(button(true, SDL_GAMEPAD_BUTTON_START));
  EXPECT_EQ(g_sent.back(), std::make_pair(67, true));
}

// The toggle happens on the press. Repeats do nothing, and the release is consumed without
// toggling, or holding F1 would make the menu flicker.
TEST_F(HotkeysBound, MenuKeyTogglesOncePerPress) {
  hook(key(true, SDLK_F1));
  EXPECT_TRUE(RecompMenuVisible());
  hook(key(true, SDLK_F1, SDL_KMOD_NONE, true));
  SDL_Event up = key(false, SDLK_F1);
  EXPECT_TRUE(RecompHotkeysHostEvent(&up));
  EXPECT_TRUE(RecompMenuVisible());
  hook(key(true, SDLK_F1));
  EXPECT_FALSE(RecompMenuVisible());
  // Another chord of the same key is not the Menu binding.
  SDL_Event shifted = key(true, SDLK_F1, SDL_KMOD_LSHIFT);
  EXPECT_FALSE(RecompHotkeysHostEvent(&shifted));
  EXPECT_FALSE(RecompMenuVisible());
}

// The lock outlasts the button's release, since the change of window mode it guards against may
// still be under way.
TEST_F(HotkeysBound, FullscreenPressHoldsTheMouse) {
  ASSERT_FALSE(RecompMenuUiState().mouse_focus_locked);
  hook(button(true, SDL_GAMEPAD_BUTTON_GUIDE));
  hook(button(false, SDL_GAMEPAD_BUTTON_GUIDE));
  EXPECT_TRUE(RecompMenuUiState().mouse_focus_locked);
  EXPECT_EQ(g_sent, (Sent{{65, true}, {65, false}}));
}

// Pause, Reset and Mute spell the same button in three ways, so bindings are compared after
// reading and not as text. Ctrl+K and Ctrl+Shift+K do not clash, and unbound rows do not clash
// with each other.
TEST_F(Hotkeys, ConflictsListOtherRowsWithTheSameBinding) {
  kit::WriteFile(services_.path(),
                 "[KeyMap]\nPause = Gamepad x\nReset = gamepad WEST\nMute = Gamepad west\nTurbo = Gamepad y\n"
                 "Screenshot = Ctrl+K\nVolumeUp = Ctrl+Shift+K\n");
  RecompHotkeysInit();
  char text[256];
  RecompHotkeysConflict(kRowPause, text, sizeof text);
  EXPECT_STREQ(text, "Mute, Reset");
  RecompConflict list[4];
  // Two rows clash, but the list has room for one: the count returned is what was stored, so a
  // caller can loop up to it.
  ASSERT_EQ(RecompHotkeysConflicts(kRowPause, list, 1), 1u);
  EXPECT_EQ(list[0].kind, 0);
  RecompHotkeysConflict(kRowTurbo, text, sizeof text);
  EXPECT_STREQ(text, "");
  RecompHotkeysConflict(10, text, sizeof text);
  EXPECT_STREQ(text, "");
  RecompHotkeysConflict(kRowFullscreen, text, sizeof text);  // unbound
  EXPECT_STREQ(text, "");
}

}  // namespace
