// The menu's event hook with the menu started: Alt chords kept from the game, binding capture before
// the window, the fixed slot keys with the menu open, input held back while a file dialog is open,
// the menu's own dialog results (save names, a wrong ROM), focus, the save-state browser's Escape,
// and the lifecycle's order of calls. A running cartridge makes the snapshots real.
#include "menu/menu_event.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../runtime/state_fixture.h"
#include "console/snes.h"
#include "host/base/host_clock.h"
#include "host/play/snes_savestate_menu.h"
#include "runtime/battery_save.h"
#include "host/video/snes_osd.h"
#include "menu/menu_commands.h"
#include "menu/menu_hotkeys.h"
#include "menu/menu_state.h"
#include "menu/menu_window.h"
#include "menu/menu_window_state.h"
#include "menu_world.h"

extern const char* g_test_save_directory;

namespace {

namespace fs = std::filesystem;

using menutest::MenuWorld;

constexpr char kKeyMap[] =
    "[KeyMap]\n"
    "Fullscreen = Alt+Return\n"
    "ToggleFPS = F2\n"
    "LoadSlot3 = F3\n"
    "SaveSlot3 = Shift+F3\n"
    "LoadSlot10 = F10\n"
    "SaveSlot10 = Shift+F10\n"
    "Reset = Alt+R\n";

struct Box {
  std::string title, message;
  SDL_Window* parent;
};
std::vector<Box> g_boxes;
void record_box(const char* title, const char* message, SDL_Window* parent) { g_boxes.push_back({title, message, parent}); }

class Hook : public MenuWorld {
 protected:
  Hook() : MenuWorld(kKeyMap) {}
  void SetUp() override {
    RtlRegisterGame(&g_test_state_game_info);
    image_ = statekit::sound_cart();
    ASSERT_NE(SnesInit(image_.data(), image_.size()), nullptr);
    MenuWorld::SetUp();
    saves_ = dir_.path() + "/saves/";
    g_test_save_directory = saves_.c_str();
    g_boxes.clear();
    RecompMenuSetErrorBox(record_box);
  }
  void TearDown() override {
    RecompMenuSetErrorBox(nullptr);
    g_test_save_directory = nullptr;
    MenuWorld::TearDown();
  }
  void open() {
    if (!RecompMenuVisible()) tap(SDLK_ESCAPE);
    ASSERT_TRUE(RecompMenuVisible());
  }
  // A file dialog's result as the dialog callback posts it.
  bool dialog_result(int kind, const std::string& path) {
    SDL_Event e{};
    e.type = RecompMenuCommandEvent();
    e.user.code = kind;
    e.user.data1 = SDL_strdup(path.c_str());
    return send(e);
  }
  std::vector<uint8_t> image_;
  std::string saves_;
};

TEST_F(Hook, AltReleasedFirstStillSwallowsTheKeyWithItsPressModifiers) {
  EXPECT_TRUE(send(key(true, SDLK_LALT, SDL_KMOD_LALT)));
  EXPECT_TRUE(send(key(true, SDLK_X, SDL_KMOD_LALT)));
  EXPECT_TRUE(RecompMenuAltOwnsInput());
  EXPECT_TRUE(send(key(false, SDLK_LALT)));
  EXPECT_TRUE(RecompMenuAltOwnsInput()) << "X is still down";
  EXPECT_TRUE(send(key(false, SDLK_X)));
  EXPECT_TRUE(last_.key.mod & SDL_KMOD_LALT) << "the release carries the press's modifiers";
  EXPECT_FALSE(RecompMenuAltOwnsInput());
  EXPECT_FALSE(send(key(true, SDLK_X))) << "an ordinary key again";
}

TEST_F(Hook, AltChordsReachTheHostOnlyForHostCommands) {
  const struct {
    const char* what;
    SDL_Keycode key;
    bool consumed;
  } cases[] = {
      {"Alt+Return is Fullscreen", SDLK_RETURN, false},
      {"Alt+R is Reset", SDLK_R, false},
      {"Alt+X is bound to nothing", SDLK_X, true},
      {"Alt+F2 is not ToggleFPS (F2 alone is)", SDLK_F2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    send(key(true, SDLK_LALT, SDL_KMOD_LALT));
    // The event carries no modifiers of its own; the hook adds the Alt it saw.
    EXPECT_EQ(send(key(true, c.key)), c.consumed);
    if (!c.consumed) {
      EXPECT_TRUE(last_.key.mod & SDL_KMOD_LALT);
    }
    send(key(false, c.key));
    send(key(false, SDLK_LALT));
  }
  // The Fullscreen chord also keeps the mouse out of the UI through the mode switch.
  EXPECT_TRUE(RecompMenuUiState().mouse_focus_locked);
}

TEST_F(Hook, UnderAltMouseAndGamepadInputIsSwallowed) {
  send(key(true, SDLK_RALT, SDL_KMOD_RALT));
  SDL_Event motion = plain(SDL_EVENT_MOUSE_MOTION);
  motion.motion.xrel = 4;
  EXPECT_TRUE(send(motion));
  EXPECT_TRUE(send(plain(SDL_EVENT_GAMEPAD_BUTTON_DOWN)));
  // Losing focus forgets Alt: its release will never come.
  SDL_Event lost = plain(SDL_EVENT_WINDOW_FOCUS_LOST);
  send(lost);
  EXPECT_FALSE(RecompMenuAltOwnsInput());
  EXPECT_FALSE(send(motion));
}

TEST_F(Hook, EscapeDuringAHotkeyCaptureCancelsItAndKeepsTheMenuOpen) {
  open();
  RecompHotkeysBegin(0);
  ASSERT_TRUE(RecompHotkeysActive());
  EXPECT_TRUE(send(key(true, SDLK_ESCAPE)));
  EXPECT_TRUE(send(key(false, SDLK_ESCAPE)));
  EXPECT_FALSE(RecompHotkeysActive());
  EXPECT_TRUE(RecompMenuVisible());
}

// While the save-state browser is open its Escape ("ESC BACK") is handed on to it untouched; the
// menu opens on Escape again once the browser has closed.
TEST_F(Hook, EscapeBelongsToTheOpenSaveStateBrowser) {
  snes_savestate_menu_reset();
  snes_savestate_menu_poll_open(0);
  ASSERT_TRUE(snes_savestate_menu_poll_open((1u << 2) | (1u << 11)));  // Select+R
  EXPECT_FALSE(send(key(true, SDLK_ESCAPE)));
  EXPECT_FALSE(send(key(false, SDLK_ESCAPE)));
  EXPECT_FALSE(RecompMenuVisible());
  snes_savestate_menu_close();
  EXPECT_TRUE(send(key(true, SDLK_ESCAPE)));
  EXPECT_TRUE(send(key(false, SDLK_ESCAPE)));
  EXPECT_TRUE(RecompMenuVisible());
  snes_savestate_menu_reset();
}

TEST_F(Hook, SlotKeysWorkWithTheMenuOpen) {
  // Slot 10 is the last of each range (save command 54, load command 34).
  const struct {
    SDL_Keycode key;
    const char* file;
  } cases[] = {{SDLK_F3, "DVK1_save_03.sav"}, {SDLK_F10, "DVK1_save_10.sav"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    for (int i = 0; i < 2; ++i) RtlRunFrame(0);
    open();
    EXPECT_TRUE(send(key(true, c.key, SDL_KMOD_LSHIFT)));
    send(key(false, c.key, SDL_KMOD_LSHIFT));
    ASSERT_TRUE(kit::Exists(saves_ + c.file)) << "Shift+key saved the slot";
    const std::vector<uint8_t> saved = statekit::memory_snapshot();
    for (int i = 0; i < 3; ++i) RtlRunFrame(0);
    ASSERT_NE(statekit::memory_snapshot(), saved);
    EXPECT_TRUE(send(key(true, c.key)));
    EXPECT_TRUE(send(key(false, c.key)));
    EXPECT_EQ(statekit::memory_snapshot(), saved) << "the key loaded the slot";
    EXPECT_TRUE(RecompMenuVisible());
  }
}

TEST_F(Hook, TheFrameRateKeyTogglesTheCounterOncePerPress) {
  const int before = snes_osd_fps_visible();
  EXPECT_TRUE(send(key(true, SDLK_F2)));
  EXPECT_TRUE(send(key(true, SDLK_F2, SDL_KMOD_NONE, true)));
  EXPECT_TRUE(send(key(false, SDLK_F2)));
  EXPECT_NE(snes_osd_fps_visible(), before);
  snes_osd_set_fps_visible(before);
}

TEST_F(Hook, SaveDialogNamesGetTheStateExtension) {
  const struct {
    const char* name;
    const char* written;  // null: nothing written
  } cases[] = {
      {"plain", "plain.sav"},
      {"kept.sav", "kept.sav"},
      {"upper.SAV", "upper.SAV"},
      {"other.state", nullptr},
      {"dir.d/plain", "dir.d/plain.sav"},
  };
  SDL_CreateDirectory((dir_.path() + "/dir.d").c_str());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(dialog_result(3, dir_.file(c.name)));
    if (c.written)
      EXPECT_TRUE(kit::Exists(dir_.file(c.written)));
    else
      EXPECT_FALSE(kit::Exists(dir_.file(c.name)));
  }
}

uint64_t g_toast_ns = 0;
uint64_t toast_now() { return g_toast_ns; }

// The on-screen message as drawn now; empty when none is shown.
std::vector<uint32_t> toast() {
  const uint32_t* pixels = nullptr;
  int w = 0, h = 0;
  if (!snes_osd_image(&pixels, &w, &h)) return {};
  return std::vector<uint32_t>(pixels, pixels + static_cast<size_t>(w) * h);
}

// A name from the save dialog whose file cannot be written: the screen says which file and why (its
// folder is the one just picked), stderr too, and play goes on. Made to fail even as root.
TEST_F(Hook, ASaveDialogNameThatCannotBeWrittenIsShownOnScreen) {
  const struct {
    const char* name;
    const char* path;  // as written, in the test's folder
    const char* file;  // as shown
    const char* reason;
  } cases[] = {
      {"blocked", "blocked.sav", "blocked.sav", "Is a directory"},  // a folder where its temporary file goes
      {"gone/plain.sav", "gone/plain.sav", "plain.sav", "No such file or directory"},
  };
  SDL_CreateDirectory(dir_.file("blocked.sav.tmp").c_str());
  snes_host_set_time_source(toast_now);
  g_toast_ns = 1000000000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(dialog_result(3, dir_.file(c.name)));
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string reason = std::string(": ") + c.reason;
    EXPECT_NE(err.find("State not saved: " + dir_.file(c.path) + reason), std::string::npos) << err;
    EXPECT_FALSE(kit::Exists(dir_.file(c.path)));
    const std::string line = "State not saved: " + std::string(c.file) + reason;
    const std::vector<uint32_t> shown = toast();
    ASSERT_FALSE(shown.empty()) << "nothing on screen";
    snes_osd_push(line.c_str(), 0);
    EXPECT_EQ(shown, toast()) << "the screen reads: " << line;
    SDL_Event e;
    while (SDL_PollEvent(&e)) EXPECT_NE(e.type, SDL_EVENT_QUIT);
  }
  snes_host_set_time_source(nullptr);
}

TEST_F(Hook, AWrongRomShowsTheBoxAndTheGameRunsOn) {
  kit::WriteFile(dir_.file("wrong.sfc"), std::string(4096, 'x'));
  const std::vector<uint8_t> before = statekit::memory_snapshot();
  EXPECT_TRUE(dialog_result(1, dir_.file("wrong.sfc")));
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_EQ(g_boxes[0].title, "Select ROM");
  EXPECT_EQ(g_boxes[0].message, table_.unsupported_rom_message);
  EXPECT_EQ(g_boxes[0].parent, window_);
  EXPECT_STREQ(g_menu_relaunch, "");
  EXPECT_EQ(statekit::memory_snapshot(), before);
  SDL_Event e;
  while (SDL_PollEvent(&e)) EXPECT_NE(e.type, SDL_EVENT_QUIT);
  // A file that is not a ROM by its name is not looked at: no box.
  kit::WriteFile(dir_.file("notes.txt"), "x");
  EXPECT_TRUE(dialog_result(1, dir_.file("notes.txt")));
  EXPECT_EQ(g_boxes.size(), 1u);
}

// Another ROM picked in the dialog starts a new instance on what is on disk: when this game's
// battery save cannot be written there, the switch is off and play goes on, with the reason on
// screen; once it can be, the pick saves this play first and then ends the run.
TEST_F(Hook, ARomPickedWhileTheBatterySaveCannotBeWrittenKeepsThisGame) {
  image_ = statekit::sound_cart(1);
  Snes* previous = g_snes;
  ASSERT_NE(SnesInit(image_.data(), image_.size()), nullptr);
  if (previous) snes_free(previous);
  ASSERT_NE(g_sram, nullptr);
  const std::string root = dir_.file("battery");
  RtlSetSaveRoot(root.c_str());
  kit::WriteFile(root, "a file where the folder belongs");
  for (int i = 0; i < 2; ++i) RtlRunFrame(0);
  g_sram[0] = static_cast<uint8_t>(g_sram[0] + 1);
  const std::string ram(reinterpret_cast<const char*>(g_sram), g_sram_size);
  kit::WriteFile(dir_.file("other.sfc"), std::string(4096, 'x'));
  menutest::g_rom_ok = true;

  testing::internal::CaptureStderr();
  EXPECT_TRUE(dialog_result(1, dir_.file("other.sfc")));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("No restart: " + root + "/save.srm: Not a directory"), std::string::npos) << err;
  EXPECT_STREQ(g_menu_relaunch, "");
  const uint32_t* pixels = nullptr;
  int w = 0, h = 0;
  EXPECT_EQ(snes_osd_image(&pixels, &w, &h), 1) << "the reason is on screen";
  SDL_Event e;
  while (SDL_PollEvent(&e)) EXPECT_NE(e.type, SDL_EVENT_QUIT);

  fs::remove(root);
  EXPECT_TRUE(dialog_result(1, dir_.file("other.sfc")));
  EXPECT_EQ(g_menu_relaunch, dir_.file("other.sfc"));
  EXPECT_EQ(kit::ReadFile(root + "/save.srm"), ram) << "this play's battery RAM";
  bool quit = false;
  while (SDL_PollEvent(&e)) quit = quit || e.type == SDL_EVENT_QUIT || e.type == RecompMenuCommandEvent();
  EXPECT_TRUE(quit);
  RtlSetSaveRoot(nullptr);
  g_menu_relaunch[0] = '\0';
  menutest::g_rom_ok = false;
}

TEST_F(Hook, WithADialogPendingInputIsSwallowedAndQuitPasses) {
  for (int i = 0; i < 2; ++i) RtlRunFrame(0);
  SDL_Event text = plain(SDL_EVENT_TEXT_INPUT);
  text.text.text = "a";
  SDL_Event motion = plain(SDL_EVENT_MOUSE_MOTION);
  motion.motion.xrel = 4;
  SDL_Event wheel = plain(SDL_EVENT_MOUSE_WHEEL);
  wheel.wheel.y = 1;
  SDL_Event axis = plain(SDL_EVENT_GAMEPAD_AXIS_MOTION);
  axis.gaxis.value = 20000;
  const struct {
    const char* what;
    SDL_Event event;
  } inputs[] = {
      {"key down", key(true, SDLK_A)},    {"key up", key(false, SDLK_A)},          {"text", text},
      {"mouse motion", motion},           {"wheel", wheel},                        {"gamepad axis", axis},
      {"gamepad button", plain(SDL_EVENT_GAMEPAD_BUTTON_DOWN)},
  };
  // With the menu closed and no dialog these reach the game.
  for (const auto& c : inputs) EXPECT_FALSE(send(c.event)) << c.what;

  // No native dialog here: the result (cancelled) waits in SDL's queue until the poll hands it on.
  SDL_SetHint(SDL_HINT_FILE_DIALOG_DRIVER, "no-such-dialogs");
  RecompMenuCommand(104);
  ASSERT_TRUE(RecompMenuDialogActive());
  for (const auto& c : inputs) EXPECT_TRUE(send(c.event)) << c.what;
  tap(SDLK_ESCAPE);
  EXPECT_FALSE(RecompMenuVisible()) << "Escape does not open the menu over the dialog";
  tap(SDLK_F3, SDL_KMOD_LSHIFT);
  EXPECT_FALSE(kit::Exists(saves_ + "DVK1_save_03.sav")) << "the slot keys wait too";
  EXPECT_FALSE(send(plain(SDL_EVENT_QUIT))) << "closing the window still reaches the host";

  SDL_Event e;
  int results = 0;
  while (SDL_PollEvent(&e)) {
    if (e.type != RecompMenuCommandEvent()) continue;
    ++results;
    EXPECT_TRUE(send(e));
  }
  EXPECT_EQ(results, 1);
  EXPECT_FALSE(RecompMenuDialogActive());
  for (const auto& c : inputs) EXPECT_FALSE(send(c.event)) << c.what << " after the dialog";
}

TEST_F(Hook, FocusDecidesInactivityOnlyForTheGameWindow) {
  g_config.pause_when_inactive = true;
  const struct {
    SDL_EventType type;
    SDL_WindowID window;
    bool inactive;
  } steps[] = {
      {SDL_EVENT_WINDOW_FOCUS_LOST, 0, true},
      {SDL_EVENT_WINDOW_FOCUS_GAINED, 999, true},  // another window
      {SDL_EVENT_WINDOW_FOCUS_GAINED, 0, false},
      {SDL_EVENT_WINDOW_FOCUS_LOST, 999, false},
      {SDL_EVENT_WINDOW_FOCUS_LOST, 1, true},  // replaced by the game window's id below
  };
  for (const auto& s : steps) {
    SDL_Event e = plain(s.type);
    e.window.windowID = s.window == 1 ? SDL_GetWindowID(window_) : s.window;
    last_ = e;
    RecompMenuEvent(&last_);
    EXPECT_EQ(RecompMenuInactive(), s.inactive) << s.type << " " << s.window;
  }
  g_config.pause_when_inactive = false;
  EXPECT_FALSE(RecompMenuInactive());
}

}  // namespace
