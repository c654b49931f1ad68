// The menu window. It owns the UI context and its two SDL backends; the backends are set up on the
// renderer of the first draw and again after every renderer recreation. Commands a page chose run
// only after the menu has closed, on the next event poll.
#include "menu/menu_window.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/menu_services.h"
#include "host/recomp_menu.h"
#include "host/recomp_menu_game.h"
#include "imgui.h"
#include "imgui_impl_sdl3.h"
#include "imgui_impl_sdlrenderer3.h"
#include "menu/menu_commands.h"
#include "menu/menu_controls.h"
#include "menu/menu_devices.h"
#include "menu/menu_event.h"
#include "menu/menu_hotkeys.h"
#include "menu/menu_icons.h"
#include "menu/menu_lists.h"
#include "menu/menu_look.h"
#include "menu/menu_page_values.h"
#include "menu/menu_pages.h"
#include "menu/menu_settings.h"
#include "menu/menu_widgets.h"
#include "menu/menu_window_state.h"

namespace {

SDL_Window* menu_window = nullptr;
// Non-null exactly while both backends are initialised, so it doubles as the test for whether
// events may be fed and whether there is anything to shut down.
SDL_Renderer* menu_renderer = nullptr;
MenuWindowState state;
MenuBackdrop backdrop;

constexpr int kTabs = 8;

// In manual mode the backend reads only the handles it is given, up to 16 here, so the list must
// be handed over again whenever the set of opened gamepads changes.
void hand_gamepads() {
  SDL_Gamepad* pads[16];
  const int n = RecompDevicesGamepads(pads, 16);
  ImGui_ImplSDL3_SetGamepadMode(ImGui_ImplSDL3_GamepadMode_Manual, pads, n);
}

// Setting menu_renderer marks the backends as ready. The gamepads come last because the mode call
// needs the SDL3 backend's data to exist.
void setup_backends(SDL_Renderer* renderer) {
  ImGui_ImplSDL3_InitForSDLRenderer(menu_window, renderer);
  ImGui_ImplSDLRenderer3_Init(renderer);
  menu_renderer = renderer;
  hand_gamepads();
}

// The menu hides: captures end, the pages forget their focus bookkeeping, and input stays owned until
// whatever closed the menu is let go.
void close_path() {
  RecompControlsCancel();
  RecompHotkeysCancel();
  RecompMenuPagesClosed();
  state.shown = false;
  // Makes RecompMenuOwnsInput keep answering true after the menu is hidden, so the key or button
  // that closed it is not also read as player input.
  state.release_input = true;
  RecompMenuUiClosePopups(false);
  RecompMenuUiClearKeys();
}

void open() {
  RecompMenuUiSuppressInput();
  RecompMenuUiClosePopups(true);
  RecompMenuOpened();
  RecompMenuModsOpened();
  RecompMenuShadersRefresh();
  state.shown = true;
  state.reset_sections = true;
  state.focus_first = true;
  state.capture_pending = true;
  state.active_tab = 0;
  // A full turn: no page change, but the tab bar selects File explicitly on the first frame.
  state.tab_delta = kTabs;
  // Up to four built frames ask again for focus on the first row; build_pass counts this down and
  // stops early once the user navigates or uses the mouse.
  state.focus_settle = 4;
  RecompMenuPagesOpened();
}

// Compares desktop coordinates, so a window that moves under a resting pointer still counts as no
// mouse movement.
bool mouse_at_anchor() {
  float x = 0.0f, y = 0.0f;
  SDL_GetGlobalMouseState(&x, &y);
  return x == state.locked_mouse_x && y == state.locked_mouse_y;
}

void read_anchor() { SDL_GetGlobalMouseState(&state.locked_mouse_x, &state.locked_mouse_y); }

// The wheel is left out on purpose of this test: scrolling neither wakes a dormant mouse nor
// counts as mouse activity.
bool is_mouse(uint32_t type) {
  return type == SDL_EVENT_MOUSE_MOTION || type == SDL_EVENT_MOUSE_BUTTON_DOWN || type == SDL_EVENT_MOUSE_BUTTON_UP;
}

// The backend has no state before the first draw, so earlier events are dropped here.
void feed(const SDL_Event* event) {
  if (menu_renderer) ImGui_ImplSDL3_ProcessEvent(event);
}

void feed_normal(const SDL_Event* event) {
  if (is_mouse(event->type)) {
    state.mouse_dormant = false;
    state.mouse_activity = true;
    if (event->type != SDL_EVENT_MOUSE_MOTION && ImGui::GetCurrentContext()) {
      // The click lands where it happened, not where the last motion left the pointer.
      ImGui::GetIO().AddMouseSourceEvent(ImGuiMouseSource_Mouse);
      // Queued before the button event that feed() adds, so the library applies the position first
      // and then the press.
      ImGui::GetIO().AddMousePosEvent(event->button.x, event->button.y);
    }
  }
  feed(event);
}

// Passing false ignores key repeats: a key still held from opening the menu does not count as a
// fresh choice. Valid only after ImGui::NewFrame, which updates these states.
bool settling_input() {
  const ImGuiKey keys[] = {ImGuiKey_UpArrow,        ImGuiKey_DownArrow,         ImGuiKey_LeftArrow,
                           ImGuiKey_RightArrow,     ImGuiKey_Home,              ImGuiKey_Enter,
                           ImGuiKey_GamepadDpadUp,  ImGuiKey_GamepadDpadDown,   ImGuiKey_GamepadFaceDown};
  for (ImGuiKey key : keys)
    if (ImGui::IsKeyPressed(key, false)) return true;
  const ImVec2 delta = ImGui::GetIO().MouseDelta;
  return ImGui::IsMouseClicked(ImGuiMouseButton_Left) || delta.x != 0.0f || delta.y != 0.0f;
}

void run_command(int command) {
  // This command closes the menu without asking RecompMenuClosed, so a refused close cannot block
  // it.
  if (command == 103) {
    close_path();
    RecompMenuQueueCommand(command);
    return;
  }
  if (!RecompMenuClosed()) return;  // the menu stays open; the choice is dropped
  close_path();
  if (RecompMenuColdBootPending()) return;  // the restart takes precedence
  RecompMenuQueueCommand(command);
}

void build_pass() {
  RecompMenuUiSync();
  ImGui_ImplSDLRenderer3_NewFrame();
  ImGui_ImplSDL3_NewFrame();
  RecompMenuLookFrame();
  ImGuiIO& io = ImGui::GetIO();
  // Either capture can block input. Navigation is then switched off, so the key or button being
  // captured does not also move the focus.
  const bool blocked = RecompControlsInputBlocked() || RecompHotkeysInputBlocked();
  if (blocked) {
    io.ConfigFlags &= ~(ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad);
    RecompMenuUiSuppressInput();
  } else {
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
  }
  if (RecompMenuAltOwnsInput()) RecompMenuUiSuppressInput();
  // These flags must be settled before ImGui::NewFrame, which reads them for the whole frame.
  if (!SDL_CursorVisible() || state.mouse_dormant || blocked || state.mouse_focus_locked) {
    io.ConfigFlags |= ImGuiConfigFlags_NoMouse;
    if (state.mouse_focus_locked) RecompMenuUiWithdrawMouse();
  } else {
    io.ConfigFlags &= ~ImGuiConfigFlags_NoMouse;
  }
  ImGui::NewFrame();
  // Records an open library frame. It has to be ended exactly once, by the render in present_pass
  // or by EndFrame in renderer_shutdown.
  state.frame_started = true;
  RecompMenuBeginFocusFrame(state.shown, state.mouse_activity);
  state.mouse_activity = false;
  if (blocked && !RecompControlsActive() && !RecompHotkeysActive()) ImGui::SetNavCursorVisible(true);
  // A hidden menu still opens an empty frame; present_pass renders it, which keeps begin and end
  // paired.
  if (!state.shown) return;
  if (state.focus_settle > 0) {
    if (settling_input()) {
      state.focus_settle = 0;
    } else {
      --state.focus_settle;
      state.focus_first = true;
    }
  }
  const int command = RecompMenuPagesDraw(state);
  // This may hide the menu in the middle of a frame. The open frame is still rendered, but
  // present_pass then skips the backdrop.
  if (command) run_command(command);
}

void present_pass(SDL_Renderer* renderer) {
  if (!state.frame_started) return;
  int w = 0, h = 0;
  SDL_GetCurrentRenderOutputSize(renderer, &w, &h);
  // Captured before any UI is drawn, so the menu never appears in its own backdrop. A size change
  // forces a new capture, and a failed one leaves the flag set for the next present.
  if (state.shown && (state.capture_pending || w != backdrop.width || h != backdrop.height)) {
    if (RecompMenuCaptureBackdrop(renderer, w, h, &backdrop)) state.capture_pending = false;
  }
  if (state.shown && backdrop.texture) SDL_RenderTexture(renderer, backdrop.texture, nullptr, nullptr);
  ImGui::Render();
  float sx = 1.0f, sy = 1.0f;
  SDL_GetRenderScale(renderer, &sx, &sy);
  const ImVec2 scale = ImGui::GetIO().DisplayFramebufferScale;
  // UI coordinates are logical units: at a framebuffer scale of 2, a point at 100 lands on pixel
  // 200. A scale of zero falls back to 1, and the caller's scale is restored afterwards.
  SDL_SetRenderScale(renderer, scale.x > 0.0f ? scale.x : 1.0f, scale.y > 0.0f ? scale.y : 1.0f);
  ImGui_ImplSDLRenderer3_RenderDrawData(ImGui::GetDrawData(), renderer);
  SDL_SetRenderScale(renderer, sx, sy);
  RecompMenuIconsEndFrame();
  state.frame_started = false;
}

// Everything tied to the renderer goes, while the library context and the shown state survive. The
// next draw sets the backends up again, and a menu that is still open captures a fresh backdrop.
// Repeated calls are harmless to the backends because menu_renderer is cleared.
void renderer_shutdown() {
  if (state.frame_started && ImGui::GetCurrentContext()) ImGui::EndFrame();
  state.frame_started = false;
  RecompMenuDropBackdrop(&backdrop);
  if (menu_renderer) {
    ImGui_ImplSDLRenderer3_Shutdown();
    ImGui_ImplSDL3_Shutdown();
    menu_renderer = nullptr;
  }
  RecompMenuIconsShutdown();
  state.capture_pending = state.shown;
}

}  // namespace

void RecompMenuUiInit(SDL_Window* window) {
  menu_window = window;
  if (!ImGui::GetCurrentContext()) {
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
  }
  MenuRegisterSelectorChoices();
  ImGuiIO& io = ImGui::GetIO();
  // Null names keep the library from writing its settings and log files.
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad |
                    ImGuiConfigFlags_NoMouseCursorChange;
  io.ConfigNavCursorVisibleAlways = true;
  // A refused font file must not stop the program; the font code falls back instead.
  io.ConfigErrorRecoveryEnableAssert = false;
  state = MenuWindowState{};
  RecompMenuBeginFocusFrame(false, false);
  RecompMenuPagesReset();
  RecompMenuLookReset();
  RecompMenuUiSync();
}

void RecompMenuUiShutdown() {
  // The backends keep their data in the context, so they must be shut down before it is destroyed.
  renderer_shutdown();
  if (ImGui::GetCurrentContext()) ImGui::DestroyContext();
  RecompMenuLookReset();
  menu_window = nullptr;
  state.shown = false;
}

void RecompMenuRendererShutdown() { renderer_shutdown(); }

void RecompMenuUiSync() {
  if (menu_window && ImGui::GetCurrentContext()) RecompMenuLookSync(menu_window, menu_renderer != nullptr);
}

void RecompMenuUiToggle() {
  if (!menu_window) return;
  if (!state.shown) {
    open();
    return;
  }
  if (!RecompMenuClosed()) return;
  close_path();
}

bool RecompMenuUiEvent(const SDL_Event* event) {
  if (!menu_window || !event) return false;
  const uint32_t type = event->type;
  bool fed = false;
  if (state.mouse_focus_locked) {
    // The anchor follows the window while it moves or resizes, so motion reported as a result is
    // measured against the latest pointer position.
    if (type == SDL_EVENT_WINDOW_MOVED || type == SDL_EVENT_WINDOW_RESIZED || type == SDL_EVENT_WINDOW_PIXEL_SIZE_CHANGED)
      read_anchor();
    if (type == SDL_EVENT_MOUSE_MOTION) {
      // With the anchor at (500, 300), motion reported at that same point is swallowed, while a
      // real move to (504, 300) releases the lock and goes on to feed_normal. Returning the shown
      // state lets a hidden menu pass the event on.
      if ((event->motion.xrel == 0.0f && event->motion.yrel == 0.0f) || mouse_at_anchor()) return state.shown;
      state.mouse_focus_locked = false;
    } else if (type == SDL_EVENT_MOUSE_BUTTON_DOWN || type == SDL_EVENT_MOUSE_BUTTON_UP ||
               type == SDL_EVENT_MOUSE_WHEEL) {
      // Clicks and wheel turns are dropped without releasing the lock; only real motion does that.
      return state.shown;
    } else {
      feed(event);
      fed = true;
    }
  }
  if (!fed) feed_normal(event);
  // Even while hidden the backend has been fed, which keeps its key and button states current, but
  // nothing is consumed.
  if (!state.shown) return false;
  switch (type) {
    case SDL_EVENT_KEY_DOWN:
    case SDL_EVENT_KEY_UP:
      // Left unconsumed so the fullscreen switch can happen elsewhere; the backdrop is taken again
      // for the changed picture.
      if (RecompMenuFullscreenKey(event)) {
        state.capture_pending = true;
        return false;
      }
      if (type == SDL_EVENT_KEY_DOWN && !event->key.repeat &&
          !(event->key.mod & (SDL_KMOD_CTRL | SDL_KMOD_ALT | SDL_KMOD_GUI))) {
        // Presses add up in tab_delta until a page draw uses them, so two quick presses between
        // frames both count. The shoulder buttons share the counter.
        if (event->key.key == SDLK_Q) --state.tab_delta;
        if (event->key.key == SDLK_E) ++state.tab_delta;
      }
      return true;
    case SDL_EVENT_TEXT_INPUT:
    case SDL_EVENT_MOUSE_MOTION:
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
    case SDL_EVENT_MOUSE_BUTTON_UP:
    case SDL_EVENT_MOUSE_WHEEL:
    case SDL_EVENT_GAMEPAD_AXIS_MOTION:
    case SDL_EVENT_GAMEPAD_BUTTON_UP:
      return true;
    case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
      if (event->gbutton.button == SDL_GAMEPAD_BUTTON_LEFT_SHOULDER) --state.tab_delta;
      if (event->gbutton.button == SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER) ++state.tab_delta;
      return true;
    default:
      return false;
  }
}

bool RecompMenuUiClearBinding(const SDL_Event* event) {
  if (!menu_window || !state.shown || !event || !ImGui::GetCurrentContext()) return false;
  return RecompMenuPagesClearBinding(state, event);
}

void RecompMenuUiMouseWakeOnly() {
  state.mouse_dormant = true;
  // Discards activity already noted, so the click that revealed the cursor cannot move the focus
  // in the next frame.
  state.mouse_activity = false;
}

void RecompMenuUiLockMouseFocus() {
  if (!ImGui::GetCurrentContext()) return;
  state.mouse_focus_locked = true;
  state.mouse_activity = false;
  read_anchor();
  RecompMenuUiWithdrawMouse();
}

void RecompMenuUiGamepadsChanged() {
  // Before the first draw there is no backend to tell; setup_backends hands over the current list
  // itself.
  if (menu_renderer && ImGui::GetCurrentContext()) hand_gamepads();
}

const MenuWindowState& RecompMenuUiState() { return state; }

bool RecompMenuVisible() { return menu_window && state.shown; }

// Ownership outlasts the menu: after closing it holds until one call finds no key, button or stick
// held. That call clears release_input, and later presses belong to the player until the menu
// opens again.
bool RecompMenuOwnsInput() {
  if (RecompMenuAltOwnsInput() || RecompMenuVisible()) return true;
  if (!state.release_input) return false;
  int count = 0;
  const bool* keys = SDL_GetKeyboardState(&count);
  // Starts at 1 because scancode 0 is SDL's unknown key.
  for (int i = 1; keys && i < count && i < 512; ++i)
    if (keys[i]) return true;
  SDL_Gamepad* pads[32];
  const int n = RecompDevicesGamepads(pads, 32);
  bool held = false;
  for (int p = 0; p < n && !held; ++p) {
    for (int b = 0; b < 26 && !held; ++b) held = SDL_GetGamepadButton(pads[p], static_cast<SDL_GamepadButton>(b));
    for (SDL_GamepadAxis a : {SDL_GAMEPAD_AXIS_LEFTX, SDL_GAMEPAD_AXIS_LEFTY, SDL_GAMEPAD_AXIS_RIGHTX,
                              SDL_GAMEPAD_AXIS_RIGHTY}) {
      const int v = SDL_GetGamepadAxis(pads[p], a);
      // Stick drift must not hold input back: a reading of 7900 counts as released, -9000 as held.
      // Using int keeps the negation of -32768 in range.
      if ((v < 0 ? -v : v) > 8000) held = true;
    }
  }
  state.release_input = held;
  return held;
}

int RecompMenuHeight(int) { return 0; }

// Called twice per frame: with present at zero it builds the UI, otherwise it renders what was
// built. The backends are created here because this is where a renderer is first known.
void RecompMenuDraw(SDL_Renderer* renderer, int present) {
  if (!menu_window || !renderer || !ImGui::GetCurrentContext()) return;
  if (!menu_renderer) setup_backends(renderer);
  RecompMenuIconsInit(renderer);
  if (!present)
    build_pass();
  else
    present_pass(renderer);
}
