// The menu's pages in real frames: Dear ImGui's SDL backends on SDL's offscreen window and software
// renderer, keys sent as SDL events and the pixels read back. Also the settings pages' value maps
// and the shader tree's rows.
#include "menu/menu_pages.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "host/config/dorvak_config.h"
#include "host/config/kyr_config.h"
#include "host/recomp_menu.h"
#include "host/recomp_menu_game.h"
#include "host_table.h"
#include "imgui_frame.h"
#include "kit/temp_dir.h"
#include "menu/menu_commands.h"
#include "menu/menu_controls.h"
#include "menu/menu_hotkeys.h"
#include "menu/menu_icons.h"
#include "menu/menu_lists.h"
#include "menu/menu_page_parts.h"
#include "menu/menu_page_values.h"
#include "menu/menu_paths.h"
#include "menu/menu_settings.h"
#include "menu/menu_shortcut.h"
#include "menu/menu_widgets.h"
#include "menu/menu_window_state.h"

namespace {

namespace fs = std::filesystem;

// ---- Value maps ----------------------------------------------------------------------------------

TEST(PageValues, StoredSettingsShowTheirOption) {
  struct Case {
    const char* what;
    MenuChoices choices;
    int index;
    const char* want;
  };
  // Several stored values match no option. Volume 47 goes to the nearest ten, 50, and 44 to 40;
  // negative volumes end at 0 and 250 at 100. Scale 12 stops at 10x, and 22050 Hz shows as 48 kHz.
  const Case cases[] = {
      {"volume 47", MenuVolumeChoices(), MenuVolumeIndex(47), "50"},
      {"volume 44", MenuVolumeChoices(), MenuVolumeIndex(44), "40"},
      {"volume -20", MenuVolumeChoices(), MenuVolumeIndex(-20), "0"},
      {"volume -14", MenuVolumeChoices(), MenuVolumeIndex(-14), "0"},
      {"volume 250", MenuVolumeChoices(), MenuVolumeIndex(250), "100"},
      {"output 0", MenuOutputChoices(), MenuOutputIndex(0), "SDL"},
      {"output 1", MenuOutputChoices(), MenuOutputIndex(1), "Software"},
      {"output 2", MenuOutputChoices(), MenuOutputIndex(2), "OpenGL"},
      {"internal 0", MenuInternalChoices(), MenuInternalIndex(0), "1x"},
      {"internal 3", MenuInternalChoices(), MenuInternalIndex(3), "3x (720p)"},
      {"internal 12", MenuInternalChoices(), MenuInternalIndex(12), "10x"},
      {"rate 22050", MenuRateChoices(), MenuRateIndex(22050), "48 kHz"},
      {"rate 32000", MenuRateChoices(), MenuRateIndex(32000), "32 kHz (original)"},
      {"rate 44100", MenuRateChoices(), MenuRateIndex(44100), "44,1 kHz"},
      {"aspect 1", MenuAspectChoices(), MenuAspectIndex(1), "8:7 Square Pixels"},
      {"aspect 2", MenuAspectChoices(), MenuAspectIndex(2), "4:3 CRT"},
  };
  for (const Case& c : cases) {
    // The range is asserted before the label is read: a failed ASSERT ends the test, so labels is
    // not indexed outside its count.
    ASSERT_GE(c.index, 0) << c.what;
    ASSERT_LT(c.index, c.choices.count) << c.what;
    EXPECT_STREQ(c.choices.labels[c.index], c.want) << c.what;
  }
}

TEST(PageValues, ChosenOptionsStoreTheirValue) {
  // Screen order SDL, OpenGL, Software against the stored 0 SDL, 1 SDL-Software, 2 OpenGL.
  EXPECT_EQ(MenuOutputMethod(0), 0);
  EXPECT_EQ(MenuOutputMethod(1), 2);
  EXPECT_EQ(MenuOutputMethod(2), 1);
  // There and back for each stored method: stored 1 is shown at index 2, and index 2 stores 1
  // again.
  for (int method = 0; method < 3; ++method) EXPECT_EQ(MenuOutputMethod(MenuOutputIndex(method)), method);
  EXPECT_EQ(MenuRateValue(0), 32000);
  EXPECT_EQ(MenuRateValue(1), 44100);
  EXPECT_EQ(MenuRateValue(2), 48000);
  EXPECT_EQ(MenuRunAheadChoices().count, 5);
  EXPECT_STREQ(MenuRunAheadChoices().labels[4], "4");
}

// ---- Shader tree ---------------------------------------------------------------------------------

struct Row {
  std::string name;
  bool folder;
  int depth;
  // Compares whole rows, so EXPECT_EQ on two vectors checks the order and the number of rows as
  // well as their content.
  bool operator==(const Row&) const = default;
};

// Flattens the shader tree to the rows on screen. `open` holds folder keys as full paths with a
// closing slash, such as "x/y/"; a folder not in it counts as closed.
std::vector<Row> tree(const std::vector<std::string>& shaders, const std::vector<std::string>& open) {
  std::vector<Row> rows;
  const auto is_open = [&](const std::string& key) {
    for (const std::string& o : open)
      if (o == key) return true;
    return false;
  };
  // A negative shader index marks a folder row.
  for (const MenuShaderRow& r : MenuShaderTree(shaders, is_open)) rows.push_back({r.name, r.shader < 0, r.depth});
  return rows;
}

// Two shaders share "crt/" yet give one folder row. Opened, its files follow it directly at depth
// 1 and lose the folder from their names.
TEST(ShaderTree, FoldersListOnceAndOpenBelowThemselves) {
  const std::vector<std::string> shaders = {"crt/a.glsl", "crt/b.glsl", "z.glsl"};
  EXPECT_EQ(tree(shaders, {}), (std::vector<Row>{{"crt", true, 0}, {"z.glsl", false, 0}}));
  EXPECT_EQ(tree(shaders, {"crt/"}),
            (std::vector<Row>{{"crt", true, 0}, {"a.glsl", false, 1}, {"b.glsl", false, 1}, {"z.glsl", false, 0}}));
}

// With only "x/" open, the inner y shows at depth 1 but c.glsl stays hidden. With only "x/y/" open
// nothing more shows, as the closed x hides all below it.
TEST(ShaderTree, NestedFoldersNeedTheirOwnOpenFlag) {
  const std::vector<std::string> shaders = {"x/y/c.glsl", "x/d.glsl", "y/c.glsl"};
  EXPECT_EQ(tree(shaders, {"x/"}),
            (std::vector<Row>{{"x", true, 0}, {"y", true, 1}, {"d.glsl", false, 1}, {"y", true, 0}}));
  // "y/" at the top is another folder than "x/y/".
  EXPECT_EQ(tree(shaders, {"x/y/"}), (std::vector<Row>{{"x", true, 0}, {"y", true, 0}}));
  EXPECT_EQ(tree(shaders, {"x/", "x/y/"}), (std::vector<Row>{{"x", true, 0},
                                                             {"y", true, 1},
                                                             {"c.glsl", false, 2},
                                                             {"d.glsl", false, 1},
                                                             {"y", true, 0}}));
}

// ---- Pages in real frames ------------------------------------------------------------------------

std::string g_base;
// The pointer goes into g_base, so it holds only until g_base is assigned again.
const char* test_base() { return g_base.c_str(); }
bool g_translation_busy = false;
bool translation_busy() { return g_translation_busy; }
const char* translation_error() { return ""; }

// Drives the pages the way the window does: a test queues SDL events, frame() feeds them to ImGui,
// draws the page of state_ and copies the picture to pixels_, and the test then looks at pixels,
// settings or commands. The pixels are always those of the last frame, so a change shows only
// after another frame().
class Pages : public menutest::ImGuiFrames {
 protected:
  void SetUp() override {
    ImGuiFrames::SetUp();
    // Set before the paths are reset, because test_base hands out this string.
    g_base = dir_.path() + "/";
    RecompMenuPathsReset(test_base);
    kit::WriteFile(dir_.file("config.ini"), "[General]\n");
    // The config file is written and selected before the hotkeys are set up, as RecompHotkeysInit
    // takes its bindings from it.
    ASSERT_TRUE(DorvakConfigSelect(dir_.file("config.ini").c_str()));
    RecompMenuServiceTable t = menu_test::host_table();
    t.osd_label = "Dorvak menu";
    t.mods_hint = "Mods hint";
    t.translation_busy = translation_busy;
    t.translation_error = translation_error;
    ASSERT_TRUE(RecompMenuBindHost(&t));
    RecompMenuCommandsStart();
    RecompControlsInit();
    RecompHotkeysInit();
    RecompMenuIconsInit(renderer_);
    MenuRegisterSelectorChoices();
    RecompMenuPagesReset();
    // g_config outlives a test. Left as the test before set them, these fields could change which
    // shader rows can be toggled.
    g_config.output_method = 0;
    g_config.enable_shaders = false;
    g_config.selected_shader[0] = '\0';
  }
  void TearDown() override {
    // The captures are global state too: one still waiting for a key would reach into the next
    // test.
    RecompControlsCancel();
    RecompHotkeysCancel();
    // The icons were set up on renderer_, so they go while the base fixture still stands.
    RecompMenuIconsShutdown();
    RecompMenuPathsReset(nullptr);
    ImGuiFrames::TearDown();
  }

  // Makes a one-byte file below the temporary folder, parent folders first. It is no valid shader
  // or mod; the lists need just its name.
  void file(const std::string& rel) {
    fs::create_directories(fs::path(dir_.file(rel)).parent_path());
    kit::WriteFile(dir_.file(rel), "x");
  }

  // The window's opening, then frames until the page `tab` shows with the focus on its first row.
  void open(int tab) {
    RecompMenuPagesOpened();
    state_ = MenuWindowState{};
    state_.shown = state_.focus_first = state_.reset_sections = true;
    // The second delta counts from page 0, so the first frames have to end there. For page 6 the
    // delta is then 6 and must be applied once, not in each of the three frames.
    state_.tab_delta = 8;
    for (int i = 0; i < 3; ++i) frame();
    state_.tab_delta = tab;
    for (int i = 0; i < 3; ++i) frame();
    // A failed ASSERT in a helper leaves only the helper; the calling test goes on.
    ASSERT_EQ(state_.active_tab, tab);
  }

  // One menu frame; returns the command the page chose. Commands the page posted are collected.
  int frame() {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      // Commands have two ways out of a page: as the draw's return value, kept in chosen_, or as
      // an SDL user event, kept in posted_. An event posted while drawing is seen here no earlier
      // than the next frame.
      if (e.type == RecompMenuCommandEvent())
        posted_.push_back(e.user.code);
      else
        ImGui_ImplSDL3_ProcessEvent(&e);
    }
    ImGui_ImplSDLRenderer3_NewFrame();
    ImGui_ImplSDL3_NewFrame();
    ImGui::NewFrame();
    frame_open_ = true;
    RecompMenuBeginFocusFrame(true, false);
    const int command = RecompMenuPagesDraw(state_);
    if (command) chosen_.push_back(command);
    // Runs after the page is drawn and before Render, while ImGui's frame is open, so a test can
    // ask here for text sizes, style colours and open popups.
    if (during) during();
    ImGui::Render();
    frame_open_ = false;
    // Black underneath makes anything drawn outside the menu window show up in the pixel counts.
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    ImGui_ImplSDLRenderer3_RenderDrawData(ImGui::GetDrawData(), renderer_);
    // Read before the present, since the back buffer's content is not to be relied on after it.
    SDL_Surface* shot = SDL_RenderReadPixels(renderer_, nullptr);
    EXPECT_NE(shot, nullptr);
    if (shot) {
      // One fixed layout, whatever the renderer returns: red in bits 16 to 23, green in 8 to 15,
      // blue in 0 to 7. The helpers shift by these.
      SDL_Surface* argb = SDL_ConvertSurface(shot, SDL_PIXELFORMAT_ARGB8888);
      SDL_DestroySurface(shot);
      pixels_.assign(static_cast<size_t>(argb->w) * argb->h, 0);
      // Copied row by row, as a surface's pitch may be larger than its width times 4.
      for (int y = 0; y < argb->h; ++y)
        std::memcpy(&pixels_[static_cast<size_t>(y) * argb->w], static_cast<uint8_t*>(argb->pixels) + y * argb->pitch,
                    static_cast<size_t>(argb->w) * 4);
      SDL_DestroySurface(argb);
    }
    SDL_RenderPresent(renderer_);
    return command;
  }
  // The event starts zeroed, so no modifier is held unless the test sets key.mod itself.
  SDL_Event key(SDL_Keycode k, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
    e.key.key = k;
    e.key.scancode = SDL_GetScancodeFromKey(k, nullptr);
    e.key.down = down;
    return e;
  }
  // Press and release each get a frame, so the page sees the key go down and then up; pressing 3
  // times draws six frames.
  void press(SDL_Keycode k, int times = 1) {
    for (int i = 0; i < times; ++i) {
      send(key(k, true));
      frame();
      send(key(k, false));
      frame();
    }
  }
  // A frame for each move, so the page is drawn with the pointer at every step of a sweep.
  void move_mouse(float x, float y) {
    SDL_Event e{};
    e.type = SDL_EVENT_MOUSE_MOTION;
    e.motion.x = x;
    e.motion.y = y;
    send(e);
    frame();
  }
  // Counts the pixels for which `test` holds; it gets red, green and blue from 0 to 255.
  template <typename Test>
  int count_pixels(Test test) const {
    int n = 0;
    for (uint32_t p : pixels_) n += test((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
    return n;
  }
  // The low blue bound keeps white text out: (255, 255, 0) counts, (255, 255, 255) does not.
  int yellow() const {
    return count_pixels([](int r, int g, int b) { return r > 180 && g > 180 && b < 80; });
  }

  kit::TempDir dir_{"dorvak-pages"};
  MenuWindowState state_;
  std::vector<int> posted_, chosen_;
  std::function<void()> during;
};

TEST_F(Pages, KeyboardFocusSelectsModsInTurnAndTheMouseDoesNot) {
  file("mods/a.snesmod");
  file("mods/b.snesmod");
  file("mods/c.snesmod");
  ASSERT_TRUE(RecompMenuModsInit());
  open(6);
  // The page opens with the focus above the mods, so nothing is selected and the first Down
  // reaches mod 0.
  EXPECT_EQ(RecompMenuModSelected(), -1);
  for (int want = 0; want < 3; ++want) {
    press(SDLK_DOWN);
    EXPECT_EQ(RecompMenuModSelected(), want);
  }
  // Sweep the mouse up over both lists, so the last row it passes is the first one: hovering
  // selects nothing.
  for (float y = kHeight - 20; y > 20; y -= 6) move_mouse(140, y);
  for (float y = kHeight - 20; y > 20; y -= 6) move_mouse(kWidth - 140, y);
  EXPECT_EQ(RecompMenuModSelected(), 2);
  EXPECT_TRUE(chosen_.empty());
}

TEST_F(Pages, LoadIpsPostsItsCommandAtOnceAndTheMenuStaysOpen) {
  open(6);
  press(SDLK_RETURN);
  // Collects a command posted during the last frame of the press, which is still in SDL's queue.
  frame();
  EXPECT_EQ(posted_, std::vector<int>{105});
  EXPECT_TRUE(chosen_.empty()) << "the window would close the menu for a chosen command";
  EXPECT_TRUE(state_.shown);
}

TEST_F(Pages, SlotRowsChooseTheirSlotsCommand) {
  struct Case {
    int downs_to_section;  // from "Select ROM..."
    int want;
  };
  // The second section is two rows down only while the first is closed. Were that still open from
  // the case before, the second Down would land on one of its slots.
  for (const Case c : {Case{1, 203}, Case{2, 303}}) {
    // The fixture gathers commands over all its frames, so each case starts with an empty list.
    chosen_.clear();
    open(0);
    press(SDLK_DOWN, c.downs_to_section);
    press(SDLK_RETURN);     // opens the section
    press(SDLK_DOWN, 4);    // Slot 1 .. Slot 4 (opening the menu closed the other section)
    press(SDLK_RETURN);
    EXPECT_EQ(chosen_, std::vector<int>{c.want}) << c.want;
    EXPECT_TRUE(posted_.empty());
  }
}

TEST_F(Pages, SelectorRowsStepFromTheShownOptionAndStoreTheirValue) {
  struct Case {
    const char* what;
    int tab;
    int downs;  // from the page's first row
    SDL_Keycode key;
    std::function<void()> setup;
    std::function<int()> stored;
    int want;
  };
  // A step starts from the option shown, not from the stored number: 47 shows 50 and left gives
  // 40, not 37. Output steps follow the screen order, so Software at index 2 goes left to OpenGL
  // at index 1, which is stored as 2. Run ahead goes from its first option round to its last.
  const Case cases[] = {
      {"volume 47 shows 50, left stores 40", 3, 1, SDLK_LEFT, [] { g_config.volume = 47; },
       [] { return g_config.volume; }, 40},
      {"volume -20 shows 0, right stores 10", 3, 1, SDLK_RIGHT, [] { g_config.volume = -20; },
       [] { return g_config.volume; }, 10},
      {"22050 Hz shows 48 kHz, left stores 44100", 3, 2, SDLK_LEFT, [] { g_config.audio_freq = 22050; },
       [] { return static_cast<int>(g_config.audio_freq); }, 44100},
      {"Software, left gives OpenGL", 2, 4, SDLK_LEFT, [] { g_config.output_method = 1; },
       [] { return static_cast<int>(g_config.output_method); }, 2},
      {"SDL, right gives OpenGL", 2, 4, SDLK_RIGHT, [] { g_config.output_method = 0; },
       [] { return static_cast<int>(g_config.output_method); }, 2},
      {"internal 12 shows 10x, left stores 9", 2, 8, SDLK_LEFT, [] { g_config.internal_scale = 12; },
       [] { return static_cast<int>(g_config.internal_scale); }, 9},
      {"run ahead 0, left wraps to 4", 1, 3, SDLK_LEFT, [] { g_config.run_ahead = 0; },
       [] { return g_config.run_ahead; }, 4},
  };
  for (const Case& c : cases) {
    // Written to g_config before the page is drawn, so the key acts on the option shown for this
    // value.
    c.setup();
    open(c.tab);
    press(SDLK_DOWN, c.downs);
    press(c.key);
    EXPECT_EQ(c.stored(), c.want) << c.what;
  }
}

// A close the menu refused leaves the menu open with the reason in red above the page, whichever
// page is shown; when the menu opens again it is gone. Neither page has red of its own.
TEST_F(Pages, ARefusedCloseShowsWhyAboveThePage) {
  RecompMenuAutosaveConfigure(dir_.file("saves/").c_str(), "DVK1_autosave.sav");
  // A folder with this name makes the close fail, so RecompMenuClosed returns false below.
  fs::create_directories(dir_.file("saves/DVK1_autosave.sav.tmp.tmp"));
  for (const int tab : {0, 2}) {
    SCOPED_TRACE(tab);
    RecompMenuSettingsStart();
    RecompMenuOpened();
    open(tab);
    EXPECT_EQ(red_pixels(0, 0, kWidth, kHeight), 0);
    // Changed after RecompMenuOpened, so the settings at the close differ from those at the
    // opening.
    RecompMenuSetShaders(!g_config.enable_shaders);
    // Keeps the expected message out of the test's output. The capture must be ended before
    // another starts, as gtest allows one at a time.
    testing::internal::CaptureStderr();
    ASSERT_FALSE(RecompMenuClosed());
    testing::internal::GetCapturedStderr();
    frame();
    EXPECT_GT(red_pixels(0, 0, kWidth, kHeight), 50);
    RecompMenuOpened();
    frame();
    EXPECT_EQ(red_pixels(0, 0, kWidth, kHeight), 0);
  }
}

// A capture on the Controls or Hotkeys page that cannot be saved keeps the old binding and says why
// in red above the page while the page stays in view. The next capture, another page or the menu
// opening again takes the line away.
TEST_F(Pages, ACaptureThatCannotBeSavedSaysWhyAboveThePage) {
  struct Case {
    int tab;
    std::function<void()> fail;  // a capture whose write fails
    std::function<void()> begin;
    const char* (*error)();
    std::string said;
  };
  const Case cases[] = {
      {4,
       [this] {
         RecompControlsBeginSingle(false, 4);  // SNES A, on the keyboard
         const SDL_Event down = key(SDLK_Q, true), up = key(SDLK_Q, false);
         // The events go straight to the capture, not through SDL's queue, so the write has failed
         // by the time the function returns.
         RecompControlsEvent(&down);
         RecompControlsEvent(&up);
       },
       [] { RecompControlsBeginSingle(false, 4); }, RecompControlsWriteError,
       "Mapping not applied: config.ini: Is a directory"},
      {5,
       [this] {
         RecompHotkeysBegin(0);  // Audio volume down
         const SDL_Event down = key(SDLK_F9, true), up = key(SDLK_F9, false);
         RecompHotkeysCaptureEvent(&down);
         RecompHotkeysCaptureEvent(&up);
       },
       [] { RecompHotkeysBegin(0); }, RecompHotkeysWriteError, "Hotkey not applied: config.ini: Is a directory"},
  };
  // Kept to compare with the file after the failure, which must leave every byte as it was.
  const std::string before = kit::ReadFile(dir_.file("config.ini"));
  // A folder at the writer's temporary name makes the write fail.
  fs::create_directory(dir_.file("config.ini.tmp"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tab);
    open(c.tab);
    ASSERT_EQ(red_pixels(0, 0, kWidth, kHeight), 0);
    testing::internal::CaptureStderr();
    c.fail();
    const std::string err = testing::internal::GetCapturedStderr();
    // The log names the file with its full path, while the line on the page has only the file
    // name.
    EXPECT_NE(err.find(dir_.file("config.ini") + ": Is a directory"), std::string::npos) << err;
    EXPECT_EQ(c.error(), c.said);
    frame();
    // A second frame shows that the line is not dropped after being drawn once.
    frame();
    EXPECT_GT(red_pixels(0, 0, kWidth, kHeight), 20) << "said while the page stays in view";
    EXPECT_EQ(kit::ReadFile(dir_.file("config.ini")), before);

    // Starting a capture is enough to clear the line; no key has to follow.
    c.begin();
    frame();
    EXPECT_EQ(red_pixels(0, 0, kWidth, kHeight), 0) << "the next capture";
    // Both are cancelled, whichever page the case is for, so no capture waits for a key when the
    // next failure is made.
    RecompControlsCancel();
    RecompHotkeysCancel();

    testing::internal::CaptureStderr();
    // Fails again, because the capture begun above took the line away.
    c.fail();
    testing::internal::GetCapturedStderr();
    // One page on and back, so the line is looked for on the page where it was shown. Pages 4 and
    // 5 both have a page after them.
    state_.tab_delta = 1;
    for (int i = 0; i < 3; ++i) frame();
    ASSERT_EQ(state_.active_tab, c.tab + 1);
    state_.tab_delta = -1;
    for (int i = 0; i < 3; ++i) frame();
    ASSERT_EQ(state_.active_tab, c.tab);
    EXPECT_EQ(red_pixels(0, 0, kWidth, kHeight), 0) << "another page";

    testing::internal::CaptureStderr();
    c.fail();
    testing::internal::GetCapturedStderr();
    open(c.tab);
    EXPECT_EQ(red_pixels(0, 0, kWidth, kHeight), 0) << "the menu opened again";
  }
}

TEST_F(Pages, OnlyATallPageShowsItsScrollbar) {
  uint32_t grab = 0;
  during = [&] { grab = ImGui::GetColorU32(ImGuiCol_ScrollbarGrab); };
  const auto grab_pixels = [&] {
    // ImGui packs a colour with red in the lowest byte, pixels_ has blue there, so the shifts
    // differ from those in count_pixels.
    const int r = grab & 0xFF, g = (grab >> 8) & 0xFF, b = (grab >> 16) & 0xFF;
    return count_pixels([&](int pr, int pg, int pb) { return pr == r && pg == g && pb == b; });
  };
  open(5);  // 34 hotkey rows
  EXPECT_GT(grab_pixels(), 200);
  open(3);  // three audio rows
  EXPECT_EQ(grab_pixels(), 0);
}

// The hotkey rows overflow the page: rows past its bottom edge must not show below the menu window,
// whose bottom edge lies at 95 % of the display height. Moving down the rows scrolls the page, so
// rows cross that edge at several offsets. With every hotkey on one key each row also carries a
// conflict read-out, which has a clip of its own.
TEST_F(Pages, HotkeyRowsBelowThePageAreNotDrawnPastTheMenuWindow) {
  // Gives each row a line such as "VolumeDown = K", so every hotkey shares its key with all the
  // others.
  std::string all_on_k = "[KeyMap]\n";
  for (int row = 0; row < kHotkeyRows; ++row) all_on_k += std::string(RecompHotkeysKey(row)) + " = K\n";
  const struct {
    const char* what;
    std::string config;
  } cases[] = {{"default keys", "[General]\n"}, {"every row in conflict", all_on_k}};
  // The first pixel row counted lies one past the window's edge: for a height of 720 the edge is
  // at 684 and counting starts at 685.
  const int below = static_cast<int>(std::ceil(0.95 * kHeight)) + 1;
  for (const auto& c : cases) {
    kit::WriteFile(dir_.file("config.ini"), c.config);
    // Takes the bindings from the file just written; without it the rows would keep the keys of
    // the case before.
    RecompHotkeysInit();
    int lit = 0;
    const auto count_below = [&] {
      for (int y = below; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
          const uint32_t p = pixels_[static_cast<size_t>(y) * kWidth + x];
          // The frame was cleared to black, so a channel above 24 means something was drawn here.
          // The sum runs over the opening and all 16 steps, and one such pixel fails the case.
          lit += std::max({(p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF}) > 24;
        }
    };
    open(5);
    count_below();
    for (int i = 0; i < 16; ++i) {
      press(SDLK_DOWN);
      count_below();
    }
    EXPECT_EQ(lit, 0) << c.what;
  }
}

TEST_F(Pages, ShaderFolderTurnsYellowOnlyWhenShadersCanBeChosen) {
  file("shaders/crt/a.glsl");
  file("shaders/crt/b.glsl");
  file("shaders/z.glsl");
  // The files must be there first, as the list is filled here and not when the page opens.
  RecompMenuShadersRefresh();
  ASSERT_EQ(RecompMenuShaderCount(), 3);
  // The selected shader lies in crt, which is what the folder's row tells by its yellow.
  std::snprintf(g_config.selected_shader, sizeof g_config.selected_shader, "%s", "crt/b.glsl");
  struct Case {
    int output;
    bool shaders;
    bool yellow;
  };
  // Shaders can be chosen only with OpenGL, stored as 2, and shaders enabled. Each other case
  // breaks one of the two conditions.
  const Case cases[] = {{2, true, true}, {2, false, false}, {0, true, false}, {1, true, false}};
  for (const Case& c : cases) {
    g_config.output_method = static_cast<uint8_t>(c.output);
    g_config.enable_shaders = c.shaders;
    open(7);
    frame();
    EXPECT_EQ(yellow() > 20, c.yellow) << "output " << c.output << " shaders " << c.shaders << ": " << yellow();
    // The disabled tree's text is exactly grey (0.4): not faded by the disabled alpha.
    const int grey = count_pixels([](int r, int g, int b) { return r == 102 && g == 102 && b == 102; });
    EXPECT_EQ(grey > 50, !c.yellow) << "output " << c.output << " shaders " << c.shaders << ": " << grey;
  }
}

TEST_F(Pages, ShaderFilesToggleOnlyWhileShadersCanBeChosen) {
  file("shaders/crt/a.glsl");
  file("shaders/crt/b.glsl");
  file("shaders/z.glsl");
  RecompMenuShadersRefresh();
  g_config.output_method = 2;
  g_config.enable_shaders = true;
  open(7);              // the focus is on "Enable shaders"
  press(SDLK_DOWN);     // the folder crt
  press(SDLK_RETURN);   // opens it
  press(SDLK_DOWN);     // crt/a.glsl below it
  press(SDLK_RETURN);
  EXPECT_STREQ(g_config.selected_shader, "crt/a.glsl");
  press(SDLK_RETURN);  // choosing the selected shader again clears the choice
  EXPECT_STREQ(g_config.selected_shader, "");
  press(SDLK_RETURN);
  ASSERT_STREQ(g_config.selected_shader, "crt/a.glsl");
  // Changed with the page open and the focus on crt/a.glsl. The frame that follows draws the row
  // grey before Return arrives.
  g_config.output_method = 0;
  frame();
  press(SDLK_RETURN);
  EXPECT_STREQ(g_config.selected_shader, "crt/a.glsl") << "a grey file cannot be toggled";
}

TEST_F(Pages, WithoutOpenGLTheShadersPageGivesUpTheFirstItemFocus) {
  open(7);
  // open() sets focus_first. The page must clear it even where shaders cannot be chosen, or the
  // request would still stand when another page is shown.
  EXPECT_FALSE(state_.focus_first);
  g_config.output_method = 2;
  open(7);
  EXPECT_FALSE(state_.focus_first);
}

TEST_F(Pages, TheWizardAsksForUpFirst) {
  float up_width = 0, down_width = 0;
  during = [&] {
    up_width = ImGui::CalcTextSize("Press button for UP").x;
    down_width = ImGui::CalcTextSize("Press button for DOWN").x;
  };
  open(4);
  press(SDLK_RETURN);  // opens "Gamepad Remapping"
  press(SDLK_DOWN);    // "Configure all buttons"
  press(SDLK_RETURN);
  frame();
  ASSERT_TRUE(RecompControlsWizard());
  // The width is checked to within 3 pixels, so the two prompts must differ by more than twice
  // that for the check to tell UP from DOWN.
  ASSERT_GT(down_width - up_width, 6);
  // The popup's first bright line is the prompt, centred.
  const int width = std::min(static_cast<int>(1.2f * kHeight), static_cast<int>(0.8f * kWidth));
  // The popup is centred and half as tall as wide; the 2 pixels keep the scan off its border. In
  // 1280x720 the width is 864, the smaller of 864 and 1024, and the scan starts at x 210, y 146.
  const int x0 = (kWidth - width) / 2 + 2, y0 = (kHeight - width / 2) / 2 + 2;
  int top = -1, left = kWidth, right = -1;
  for (int y = y0; y < y0 + width / 2 - 4; ++y) {
    bool bright = false;
    for (int x = x0; x < x0 + width - 4; ++x) {
      const uint32_t p = pixel(x, y);
      if (((p >> 16) & 0xFF) > 200 && ((p >> 8) & 0xFF) > 200 && (p & 0xFF) > 200) {
        bright = true;
        left = std::min(left, x);
        right = std::max(right, x);
      }
    }
    if (bright && top < 0) top = y;
    // The first row without bright pixels after the text ends the scan, so left and right span one
    // line of text only.
    if (!bright && top >= 0) break;
  }
  ASSERT_GE(top, 0);
  // Both ends are pixels of the text, hence the 1 added to the width.
  EXPECT_NEAR(right + 1 - left, up_width, 3.0f);
  EXPECT_NEAR((left + right + 1) / 2.0f, kWidth / 2.0f, 3.0f);
  bool popup = false;
  during = [&] { popup = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId); };
  frame();
  EXPECT_TRUE(popup);
  RecompControlsCancel();
  // The wizard has ended but its popup is still open. These frames give the page time to close it,
  // and the last one sets `popup` anew.
  frame();
  frame();
  EXPECT_FALSE(popup) << "the popup closes once the wizard has ended";
}

TEST_F(Pages, SlotShortcutsComeFromTheMenusHotkeyRows) {
  kit::WriteFile(dir_.file("config.ini"), "[KeyMap]\nSaveSlot3 = Ctrl+F3\nLoadSlot10 = Gamepad Back\n");
  RecompHotkeysInit();
  char text[64];
  // The slot index counts from 0 and the config names from 1: index 2 is SaveSlot3, and index 9
  // with `true` is LoadSlot10.
  RecompMenuShortcut(false, 2, text, sizeof text);
  EXPECT_STREQ(text, "Ctrl+F3");
  RecompMenuShortcut(true, 9, text, sizeof text);
  EXPECT_STRNE(text, "");
  RecompMenuShortcut(true, 2, text, sizeof text);
  EXPECT_STRNE(text, "Ctrl+F3") << "Load slot 3 is not Save slot 3";
}

// The binding as text, empty when the row has none.
std::string hotkey_raw(int row) {
  char text[128];
  RecompHotkeysRaw(row, text, sizeof text);
  return text;
}

// The same for a gamepad button; `true` picks the gamepad's bindings over the keyboard's.
std::string pad_raw(int button) {
  char text[128];
  RecompControlsRaw(true, button, text, sizeof text);
  return text;
}

TEST_F(Pages, DeleteClearsTheFocusedHotkeyRow) {
  struct Case {
    const char* what;
    SDL_Keycode key;
    SDL_Keymod mods;
    bool shown;
    bool consumed;
  };
  const Case cases[] = {
      {"Delete", SDLK_DELETE, SDL_KMOD_NONE, true, true},
      {"Alt+Delete", SDLK_DELETE, SDL_KMOD_LALT, true, false},
      {"Backspace", SDLK_BACKSPACE, SDL_KMOD_NONE, true, false},
      {"menu hidden", SDLK_DELETE, SDL_KMOD_NONE, false, false},
  };
  for (const Case& c : cases) {
    // Written again for each case, because a Delete that works removes the binding.
    kit::WriteFile(dir_.file("config.ini"), "[KeyMap]\nVolumeDown = F9\n");
    RecompHotkeysInit();
    open(5);  // the focus lands on the first row, "Audio volume down"
    ASSERT_EQ(hotkey_raw(0), "F9");
    // Only the flag changes. The row keeps the focus from the last frame, so the hidden menu alone
    // has to stop the key.
    state_.shown = c.shown;
    SDL_Event down = key(c.key, true);
    down.key.mod = c.mods;
    SDL_Event up = key(c.key, false);
    up.key.mod = c.mods;
    EXPECT_EQ(RecompMenuPagesClearBinding(state_, &down), c.consumed) << c.what;
    // The release is treated like its press, so a consumed Delete leaves no stray key-up for the
    // page.
    EXPECT_EQ(RecompMenuPagesClearBinding(state_, &up), c.consumed) << c.what;
    EXPECT_EQ(hotkey_raw(0), c.consumed ? "" : "F9") << c.what;
    state_.shown = true;
    frame();
  }
}

TEST_F(Pages, DeleteClearsOnlyTheControlsRowHoldingTheFocus) {
  open(4);
  press(SDLK_RETURN);   // opens "Gamepad Remapping"
  // Three rows down is the Down button, index 1; Up is index 0.
  press(SDLK_DOWN, 3);  // "Configure all buttons", Up, Down
  ASSERT_NE(pad_raw(0), "");
  ASSERT_NE(pad_raw(1), "");
  SDL_Event down = key(SDLK_DELETE, true);
  EXPECT_TRUE(RecompMenuPagesClearBinding(state_, &down));
  EXPECT_EQ(pad_raw(1), "");
  EXPECT_NE(pad_raw(0), "");
  // With the focus back on "Configure all buttons" no binding row holds it.
  frame();
  // Two rows up, past Up to "Configure all buttons". The same Delete is now refused and Up keeps
  // its binding.
  press(SDLK_UP, 2);
  EXPECT_FALSE(RecompMenuPagesClearBinding(state_, &down));
  EXPECT_NE(pad_raw(0), "");
}

}  // namespace
