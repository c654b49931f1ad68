// The menu window on real frames: opening, page keys, the blurred still behind the menu and when it
// is captured again, input ownership after closing with a virtual gamepad, the mouse kept out across
// a window-mode switch, the idle cursor on an injected clock, and a close that the autosave refuses.
#include "menu/menu_window.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "host/recomp_menu.h"
#include "host/recomp_menu_game.h"
#include "imgui.h"
#include "menu/menu_devices.h"
#include "menu/menu_settings.h"
#include "menu/menu_window_state.h"
#include "menu_world.h"

namespace {

using menutest::MenuWorld;

int page_after(const MenuWindowState& s) { return (s.active_tab + (s.tab_delta % 8) + 8) % 8; }

void solid(SDL_Renderer* r, uint8_t red, uint8_t green, uint8_t blue) {
  SDL_SetRenderDrawColor(r, red, green, blue, 255);
  SDL_RenderFillRect(r, nullptr);
}

bool near(uint32_t argb, int r, int g, int b, int tolerance) {
  const int pr = (argb >> 16) & 0xFF, pg = (argb >> 8) & 0xFF, pb = argb & 0xFF;
  return std::abs(pr - r) <= tolerance && std::abs(pg - g) <= tolerance && std::abs(pb - b) <= tolerance;
}

class Window : public MenuWorld {
 protected:
  Window() : MenuWorld("[KeyMap]\nFullscreen = F11\n") {}
  void open() {
    if (!RecompMenuVisible()) tap(SDLK_ESCAPE);
    ASSERT_TRUE(RecompMenuVisible());
  }
};

TEST_F(Window, EscapeOpensTheFilePageWithItsSectionsCollapsed) {
  open();
  tap(SDLK_E);
  tap(SDLK_E);
  tap(SDLK_ESCAPE);
  ASSERT_FALSE(RecompMenuVisible());
  tap(SDLK_ESCAPE);
  ASSERT_TRUE(RecompMenuVisible());
  const MenuWindowState& s = RecompMenuUiState();
  EXPECT_EQ(s.active_tab, 0);
  EXPECT_EQ(s.tab_delta, 8) << "a full turn: the tab bar selects File explicitly";
  EXPECT_TRUE(s.reset_sections);
  EXPECT_TRUE(s.focus_first);
  EXPECT_TRUE(s.capture_pending);
  EXPECT_EQ(s.focus_settle, 4);
}

TEST_F(Window, PageKeysMoveTheTabsAndAreAlwaysConsumed) {
  const struct {
    const char* what;
    std::function<SDL_Event()> event;
    int page;
  } cases[] = {
      {"q on File gives Shaders", [] { return key(true, SDLK_Q); }, 7},
      {"e gives Game", [] { return key(true, SDLK_E); }, 1},
      {"Ctrl+q does nothing", [] { return key(true, SDLK_Q, SDL_KMOD_LCTRL); }, 0},
      {"Alt+e does nothing", [] { return key(true, SDLK_E, SDL_KMOD_RALT); }, 0},
      {"a repeated q does nothing", [] { return key(true, SDLK_Q, SDL_KMOD_NONE, true); }, 0},
      {"q released does nothing", [] { return key(false, SDLK_Q); }, 0},
      {"shift+q still moves", [] { return key(true, SDLK_Q, SDL_KMOD_LSHIFT); }, 7},
      {"left shoulder", [] {
         SDL_Event e = plain(SDL_EVENT_GAMEPAD_BUTTON_DOWN);
         e.gbutton.button = SDL_GAMEPAD_BUTTON_LEFT_SHOULDER;
         return e;
       }, 7},
      {"right shoulder", [] {
         SDL_Event e = plain(SDL_EVENT_GAMEPAD_BUTTON_DOWN);
         e.gbutton.button = SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER;
         return e;
       }, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (RecompMenuVisible()) tap(SDLK_ESCAPE);
    open();
    SDL_Event e = c.event();
    // The Alt case goes through the hook's Alt tracking; the window still sees no tab key.
    EXPECT_TRUE(send(e));
    EXPECT_EQ(page_after(RecompMenuUiState()), c.page);
    if (e.type == SDL_EVENT_KEY_DOWN && (e.key.mod & SDL_KMOD_ALT)) send(key(false, e.key.key, e.key.mod));
  }
}

TEST_F(Window, TheBlurredStillShowsBehindTheMenuUntilTheOutputChanges) {
  frame();
  EXPECT_TRUE(near(pixel(1, 100), 255, 255, 255, 0)) << "closed: the picture itself";
  EXPECT_TRUE(near(pixel(5, 100), 0, 0, 0, 0));
  open();
  frame();
  // The stripes blur into grey outside the menu window (x 104-535 at this size; away from the
  // clamped edges), and the window's 90 % black darkens them inside.
  for (int x : {20, 60, 101, 560, 600})
    EXPECT_TRUE(near(pixel(x, 180), 128, 128, 128, 24)) << std::hex << pixel(x, 180) << " at " << std::dec << x;
  EXPECT_TRUE(near(pixel(320, 180), 13, 13, 13, 3)) << std::hex << pixel(320, 180);
  // A still: a new game picture does not replace it...
  frame([](SDL_Renderer* r) { solid(r, 255, 0, 0); });
  EXPECT_TRUE(near(pixel(60, 180), 128, 128, 128, 24)) << std::hex << pixel(60, 180);
  // ...until the output size changes (a window-mode switch): then it is captured again at the new size.
  SDL_SetWindowSize(window_, 800, 450);
  SDL_SyncWindow(window_);
  frame([](SDL_Renderer* r) { solid(r, 255, 0, 0); });
  ASSERT_EQ(width_, 800);
  EXPECT_TRUE(near(pixel(60, 225), 255, 0, 0, 2)) << std::hex << pixel(60, 225);
  EXPECT_TRUE(near(pixel(799, 449), 255, 0, 0, 2)) << std::hex << pixel(799, 449);
}

TEST_F(Window, TheFullscreenKeyPassesThroughAndRecapturesTheStill) {
  open();
  frame();
  ASSERT_FALSE(RecompMenuUiState().capture_pending);
  EXPECT_FALSE(send(key(true, SDLK_F11))) << "the host switches the window mode";
  EXPECT_TRUE(RecompMenuUiState().capture_pending);
  EXPECT_TRUE(RecompMenuUiState().mouse_focus_locked);
  frame([](SDL_Renderer* r) { solid(r, 0, 0, 255); });
  EXPECT_TRUE(near(pixel(60, 180), 0, 0, 255, 2)) << std::hex << pixel(60, 180);
}

// The setter holds the mouse before the mode switch it asks for, and also when nothing changes.
TEST_F(Window, TheFullscreenSetterHoldsTheMouseFirst) {
  open();
  frame();
  ASSERT_FALSE(RecompMenuUiState().mouse_focus_locked);
  RecompMenuSetFullscreen(g_config.fullscreen);
  EXPECT_TRUE(RecompMenuUiState().mouse_focus_locked);
  EXPECT_EQ(RecompMenuTakeSettings() & kMenuSettingFullscreen, 0u) << "the value did not change";
}

TEST_F(Window, AfterAModeSwitchTheMouseStaysOutUntilItReallyMoves) {
  open();
  frame();
  EXPECT_FALSE(send(plain(SDL_EVENT_WINDOW_ENTER_FULLSCREEN)));
  ASSERT_TRUE(RecompMenuUiState().mouse_focus_locked);
  frame();
  EXPECT_TRUE(ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_NoMouse);
  // A motion of nothing, and clicks, do not reach the UI (but the shown menu consumes them).
  SDL_Event still = plain(SDL_EVENT_MOUSE_MOTION);
  still.motion.x = still.motion.y = 10;
  EXPECT_TRUE(send(still));
  SDL_Event click = plain(SDL_EVENT_MOUSE_BUTTON_DOWN);
  click.button.button = SDL_BUTTON_LEFT;
  click.button.down = true;
  EXPECT_TRUE(send(click));
  EXPECT_TRUE(RecompMenuUiState().mouse_focus_locked);
  // A real move elsewhere unlocks it.
  SDL_WarpMouseInWindow(window_, 300, 200);
  SDL_PumpEvents();
  SDL_Event moved = plain(SDL_EVENT_MOUSE_MOTION);
  moved.motion.x = 300;
  moved.motion.y = 200;
  moved.motion.xrel = 5;
  EXPECT_TRUE(send(moved));
  EXPECT_FALSE(RecompMenuUiState().mouse_focus_locked);
  frame();
  EXPECT_FALSE(ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_NoMouse);
}

TEST_F(Window, ARecreatedRendererGetsAFreshStill) {
  open();
  frame();
  ASSERT_TRUE(near(pixel(60, 180), 128, 128, 128, 24));
  RecompMenuRendererShutdown();
  SDL_DestroyRenderer(renderer_);
  renderer_ = SDL_CreateRenderer(window_, "software");
  ASSERT_NE(renderer_, nullptr) << SDL_GetError();
  // A present pass without its build pass draws nothing and breaks nothing.
  RecompMenuDraw(renderer_, 1);
  frame([](SDL_Renderer* r) { solid(r, 0, 255, 0); });
  EXPECT_TRUE(near(pixel(60, 180), 0, 255, 0, 2)) << std::hex << pixel(60, 180);
}

TEST_F(Window, AFailedCloseTransactionKeepsTheMenuOpen) {
  open();
  // An output change needs a restart, whose autosave cannot be written here (no autosave path).
  RecompMenuSetOutputMethod(g_config.output_method == 0 ? 1 : 0);
  tap(SDLK_ESCAPE);
  EXPECT_TRUE(RecompMenuVisible());
  EXPECT_FALSE(RecompMenuColdBootPending());
  EXPECT_TRUE(RecompMenuOwnsInput());
}

// Virtual gamepads, opened by the menu's device worker once announced.
class Ownership : public Window {
 protected:
  SDL_Joystick* attach_pad() {
    SDL_VirtualJoystickDesc desc;
    SDL_INIT_INTERFACE(&desc);
    desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
    desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
    desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
    desc.name = "menu window pad";
    const SDL_JoystickID id = SDL_AttachVirtualJoystick(&desc);
    EXPECT_NE(id, 0u) << SDL_GetError();
    id_ = id;
    for (int i = 0; i < 20000; ++i) {
      SDL_Event e;
      while (SDL_PollEvent(&e)) RecompMenuEvent(&e);
      SDL_Gamepad* pads[4];
      if (RecompDevicesGamepads(pads, 4) == 1) return SDL_OpenJoystick(id);
      SDL_Delay(1);
    }
    ADD_FAILURE() << "the device worker never announced the pad";
    return nullptr;
  }
  void TearDown() override {
    if (joystick_) SDL_CloseJoystick(joystick_);
    if (id_) SDL_DetachVirtualJoystick(id_);
    Window::TearDown();
  }
  SDL_Joystick* joystick_ = nullptr;
  SDL_JoystickID id_ = 0;
};

TEST_F(Ownership, HeldButtonsAndSticksKeepTheInputUntilReleasedButTriggersDoNot) {
  joystick_ = attach_pad();
  ASSERT_NE(joystick_, nullptr);
  const struct {
    const char* what;
    bool button;
    int index, value;
    bool owned;
  } cases[] = {
      {"south button held", true, SDL_GAMEPAD_BUTTON_SOUTH, 1, true},
      {"guide button held", true, SDL_GAMEPAD_BUTTON_GUIDE, 1, true},
      {"left stick fully left", false, SDL_GAMEPAD_AXIS_LEFTX, -32768, true},
      {"right stick down past 8000", false, SDL_GAMEPAD_AXIS_RIGHTY, 8001, true},
      {"left stick at 8000", false, SDL_GAMEPAD_AXIS_LEFTY, 8000, false},
      {"left trigger fully down", false, SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 32767, false},
      {"right trigger fully down", false, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 32767, false},
  };
  const auto set = [&](bool button, int index, int value) {
    if (button)
      SDL_SetJoystickVirtualButton(joystick_, index, value != 0);
    else
      SDL_SetJoystickVirtualAxis(joystick_, index, static_cast<Sint16>(value));
    SDL_UpdateJoysticks();
    SDL_Event e;
    while (SDL_PollEvent(&e)) RecompMenuEvent(&e);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    open();
    set(c.button, c.index, c.value);
    tap(SDLK_ESCAPE);
    ASSERT_FALSE(RecompMenuVisible());
    EXPECT_EQ(RecompMenuOwnsInput(), c.owned);
    set(c.button, c.index, 0);
    EXPECT_FALSE(RecompMenuOwnsInput()) << "released";
    // Once everything was let go, ownership has ended until the menu opens again.
    set(c.button, c.index, c.value);
    EXPECT_FALSE(RecompMenuOwnsInput());
    set(c.button, c.index, 0);
  }
}

uint64_t g_now = 0;

class Cursor : public Window {
 protected:
  void SetUp() override {
    RecompMenuCursorSetClock([] { return g_now; });
    g_now = 10000;
    Window::SetUp();
  }
  void TearDown() override {
    Window::TearDown();
    RecompMenuCursorSetClock(nullptr);
  }
};

TEST_F(Cursor, HidesAfterTwoSecondsAndAClickOnlyRevealsIt) {
  RecompMenuCursorUpdate(nullptr);
  ASSERT_TRUE(SDL_CursorVisible());
  g_now += 1999;
  RecompMenuCursorUpdate(nullptr);
  EXPECT_TRUE(SDL_CursorVisible());
  g_now += 1;
  RecompMenuCursorUpdate(nullptr);
  EXPECT_FALSE(SDL_CursorVisible());
  // The wheel is no activity.
  SDL_Event wheel = plain(SDL_EVENT_MOUSE_WHEEL);
  send(wheel);
  EXPECT_FALSE(SDL_CursorVisible());

  open();
  SDL_Event press = plain(SDL_EVENT_MOUSE_BUTTON_DOWN);
  press.button.button = SDL_BUTTON_LEFT;
  press.button.down = true;
  SDL_Event release = press;
  release.type = SDL_EVENT_MOUSE_BUTTON_UP;
  release.button.down = false;
  EXPECT_TRUE(send(press));
  EXPECT_TRUE(SDL_CursorVisible());
  EXPECT_TRUE(RecompMenuUiState().mouse_dormant) << "the click only woke the cursor";
  frame();
  EXPECT_TRUE(ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_NoMouse);
  EXPECT_TRUE(send(release)) << "its release is swallowed too";
  EXPECT_TRUE(RecompMenuUiState().mouse_dormant);
  SDL_Event motion = plain(SDL_EVENT_MOUSE_MOTION);
  motion.motion.x = motion.motion.y = 50;
  motion.motion.xrel = 3;
  send(motion);
  EXPECT_FALSE(RecompMenuUiState().mouse_dormant);
  // The menu hidden, a click on a hidden cursor reaches the game as usual.
  tap(SDLK_ESCAPE);
  g_now += 5000;
  RecompMenuCursorUpdate(nullptr);
  ASSERT_FALSE(SDL_CursorVisible());
  EXPECT_FALSE(send(press));
  EXPECT_TRUE(SDL_CursorVisible());
}

TEST(WindowWithoutInit, EveryOperationIsHarmless) {
  EXPECT_FALSE(RecompMenuVisible());
  EXPECT_FALSE(RecompMenuOwnsInput());
  RecompMenuUiToggle();
  EXPECT_FALSE(RecompMenuVisible());
  SDL_Event e{};
  e.type = SDL_EVENT_KEY_DOWN;
  e.key.key = SDLK_ESCAPE;
  EXPECT_FALSE(RecompMenuEvent(&e));
  EXPECT_FALSE(RecompMenuUiEvent(&e));
  RecompMenuDraw(nullptr, 0);
  RecompMenuRendererShutdown();
  RecompMenuShutdown();
  for (int h : {0, 480, -5}) EXPECT_EQ(RecompMenuHeight(h), 0);
}

}  // namespace
