// The menu's event hook. To swallow an event is to drop what the UI queued from it this frame and
// report it consumed. Alt chords never reach the game: a key pressed under Alt stays an Alt chord
// until it is released, even when Alt goes up first.
#include "menu/menu_event.h"

#include <SDL3/SDL.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/app/launcher_cache.h"
#include "host/config/kyr_config.h"
#include "host/menu_services.h"
#include "host/play/snes_savestate_menu.h"
#include "host/recomp_menu.h"
#include "host/recomp_menu_game.h"
#include "host/recomp_menu_service_table.h"
#include "host/video/snes_osd.h"
#include "menu/menu_commands.h"
#include "menu/menu_controls.h"
#include "menu/menu_devices.h"
#include "menu/menu_hotkeys.h"
#include "menu/menu_lists.h"
#include "menu/menu_state.h"
#include "menu/menu_window.h"
#include "menu/menu_window_state.h"
#include "runtime/snapshot.h"

namespace {

// Sorts SDL events between the services, binding capture, the menu and the hotkeys; a true result
// means the event is used up. RecompMenuEvent is the path: services, mouse wake-up, capture,
// focus, an open dialog, the Alt filter in key_event, the menu's queued commands, and last the
// hotkeys and the UI. An earlier stage that claims an event hides it from later ones, so their
// order is the priority. Alt tracking, woken buttons and lost focus are shared without a lock.
constexpr int kKeys = 512;
constexpr uint16_t kAltBits = SDL_KMOD_LALT | SDL_KMOD_RALT;
constexpr int kHostFullscreen = 65, kHostShowFps = 72;

uint16_t alt_held = 0;
// Indexed by scancode: set while a key pressed under Alt is still down. alt_key_mods keeps the
// modifiers of that first press, so its repeats and release resolve to the same command.
bool alt_keys[kKeys];
uint16_t alt_key_mods[kKeys];
// One bit per mouse button whose press was swallowed to wake the cursor; its release must be
// swallowed too.
uint32_t wake_mouse_buttons = 0;
bool focus_lost = false;

void default_box(const char* title, const char* message, SDL_Window* parent) {
  SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title, message, parent);
}
void (*error_box)(const char*, const char*, SDL_Window*) = default_box;

bool swallow() {
  RecompMenuUiSuppressInput();
  return true;
}

void clear_alt() {
  alt_held = 0;
  std::memset(alt_keys, 0, sizeof alt_keys);
  std::memset(alt_key_mods, 0, sizeof alt_key_mods);
}

bool any_alt_key() {
  for (bool k : alt_keys)
    if (k) return true;
  return false;
}

bool is_key(uint32_t type) { return type == SDL_EVENT_KEY_DOWN || type == SDL_EVENT_KEY_UP; }

bool is_input(uint32_t type) {
  switch (type) {
    case SDL_EVENT_KEY_DOWN:
    case SDL_EVENT_KEY_UP:
    case SDL_EVENT_TEXT_INPUT:
    case SDL_EVENT_MOUSE_MOTION:
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
    case SDL_EVENT_MOUSE_BUTTON_UP:
    case SDL_EVENT_MOUSE_WHEEL:
    case SDL_EVENT_GAMEPAD_AXIS_MOTION:
    case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
    case SDL_EVENT_GAMEPAD_BUTTON_UP:
      return true;
    default:
      return false;
  }
}

bool for_game_window(const SDL_Event* event) {
  SDL_Window* window = RecompMenuGameWindow();
  // Window id 0 counts as the game window; otherwise the ids must match.
  return event->window.windowID == 0 || (window && event->window.windowID == SDL_GetWindowID(window));
}

bool regular_file(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// The text from the last '.' of the last path component ("" when it has none).
std::string extension(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  const size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a folder: "/a.b/rom" gives "", "/a.b/rom.sfc" gives
  // ".sfc".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return path.substr(dot);
}

bool same_text(const std::string& a, const char* b) { return SDL_strcasecmp(a.c_str(), b) == 0; }

void open_rom(const char* path) {
  const std::string ext = extension(path);
  if (!(same_text(ext, ".sfc") || same_text(ext, ".smc")) || !regular_file(path)) return;
  size_t length = 0;
  void* data = SDL_LoadFile(path, &length);
  // An unreadable file leaves data null and ends in the same message box as a ROM that does not
  // match.
  const bool accepted = data && RecompMenuServices()->rom_matches(static_cast<const uint8_t*>(data), length);
  SDL_free(data);
  if (!accepted) {
    error_box("Select ROM", RecompMenuServices()->unsupported_rom_message, RecompMenuGameWindow());
    return;
  }
  // The new instance reads the saves from disk: without them this game would be lost.
  if (!RecompMenuSaveForRelaunch()) return;
  // Set only after the ROM is accepted and the saves are written, so a refusal leaves the earlier
  // relaunch path alone.
  std::snprintf(g_menu_relaunch, sizeof g_menu_relaunch, "%s", path);
  corvane_rom_cache_write(path);
  RecompMenuCommand(103);
}

// Long enough to read a file name and a reason.
constexpr int kStateNotSavedMs = 10000;

// A state saved under a name from the dialog; one that cannot be written is said on screen (by its
// file name: the folder is the one just picked) and on stderr, and play goes on.
void save_state_as(const std::string& path) {
  // Cleared first, so that a reason found after a failure belongs to this save.
  RtlSnapshotWriteErrorClear();
  if (RtlSaveSnapshot(path.c_str())) return;
  const char* why = *RtlSnapshotWriteError() ? RtlSnapshotWriteError() : "the file could not be written";
  std::fprintf(stderr, "[menu] State not saved: %s: %s\n", path.c_str(), why);
  const size_t slash = path.find_last_of("/\\");
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  snes_osd_push(("State not saved: " + name + ": " + why).c_str(), kStateNotSavedMs);
}

bool menu_event(SDL_Event* event) {
  const int code = event->user.code;
  // Codes 1 to 4 carry a dialog's result, with the path in data1; other codes are plain menu
  // commands.
  if (code < 1 || code > 4) {
    RecompMenuCommand(code);
    return true;
  }
  char* path = static_cast<char*>(event->user.data1);
  // A null path runs no action but still reaches RecompMenuDialogFinished below, or the dialog
  // would go on counting as open.
  if (path) {
    const std::string ext = extension(path);
    switch (code) {
      case 4:
        if (RecompMenuServices()->translation_start(path, g_menu_translation_rom, RecompMenuModsDirectory()))
          RecompMenuSetIpsPath(path);
        break;
      case 3:
        if (ext.empty())
          save_state_as(std::string(path) + ".sav");
        else if (same_text(ext, ".sav"))
          save_state_as(path);
        break;
      case 2:
        if (same_text(ext, ".sav") && regular_file(path)) RtlLoadSnapshot(path);
        break;
      case 1:
        open_rom(path);
        break;
    }
    // The path is owned here once the event arrives; the pointer is nulled so the event does not
    // keep a freed address.
    SDL_free(path);
    event->user.data1 = nullptr;
  }
  RecompMenuDialogFinished();
  return true;
}

// Keys: Escape, the Alt keys themselves, and chords under Alt. Returns 1 consumed, 0 ordinary key,
// 2 Alt chord handed on with its recorded modifiers, 3 not the menu's at all.
int key_event(SDL_Event* event) {
  const bool down = event->type == SDL_EVENT_KEY_DOWN;
  if (event->key.key == SDLK_ESCAPE) {
    // The open save-state browser owns Escape ("ESC BACK"): it closes the browser, not open the menu.
    if (!RecompMenuVisible() && snes_savestate_menu_is_open()) return 3;
    // A held Escape toggles once; its repeats and release are consumed without effect.
    if (down && !event->key.repeat) RecompMenuUiToggle();
    return 1;
  }
  if (event->key.key == SDLK_LALT || event->key.key == SDLK_RALT) {
    const uint16_t bit = event->key.key == SDLK_LALT ? SDL_KMOD_LALT : SDL_KMOD_RALT;
    // Left and right Alt have separate bits, so letting one go while the other is held keeps
    // alt_held nonzero.
    alt_held = down ? static_cast<uint16_t>(alt_held | bit) : static_cast<uint16_t>(alt_held & ~bit);
    return 1;
  }
  int code = event->key.scancode;
  if (code == SDL_SCANCODE_UNKNOWN) code = SDL_GetScancodeFromKey(event->key.key, nullptr);
  // Alt may show up in the event, in our own tracking or in SDL's live state; one of them is
  // enough to make a chord.
  uint16_t mods = static_cast<uint16_t>(event->key.mod | alt_held | SDL_GetModState());
  const bool alt = (mods & kAltBits) != 0;
  if (code >= 1 && code < kKeys) {
    if (alt) {
      RecompMenuUiSuppressInput();
      if (down) {
        // A repeat takes the modifiers of the first press, so letting Shift go midway does not
        // turn the chord into another command.
        if (alt_keys[code])
          mods = alt_key_mods[code];
        else
          alt_key_mods[code] = mods;
        alt_keys[code] = true;
      } else {
        if (alt_keys[code]) mods = alt_key_mods[code];
        alt_keys[code] = false;
      }
    } else if (alt_keys[code]) {
      // Alt went up before the key. With Alt+Enter, the late Enter release arrives without Alt and
      // gets the recorded bits back, so it is not taken for a plain Enter.
      RecompMenuUiSuppressInput();
      mods = alt_key_mods[code];
      if (!down) alt_keys[code] = false;
    } else {
      return 0;
    }
  } else if (alt) {
    // Without a usable scancode the key cannot be tracked, so it is a chord just while Alt is
    // down.
    RecompMenuUiSuppressInput();
  } else {
    return 0;
  }
  // Later lookups read the event itself, so the restored modifiers must be written back.
  event->key.mod = mods;
  // Chords with a command below 25 stop here; Fullscreen (65) or a save slot (45) goes on as
  // result 2.
  if (FindCmdForSdlKey(event->key.key, mods) < 25) return 1;
  return 2;
}

}  // namespace

void RecompMenuEventReset() {
  clear_alt();
  wake_mouse_buttons = 0;
  focus_lost = false;
}

void RecompMenuSetErrorBox(void (*box)(const char*, const char*, SDL_Window*)) { error_box = box ? box : default_box; }

bool RecompMenuInactive() { return focus_lost && g_config.pause_when_inactive; }

bool RecompMenuAltOwnsInput() { return alt_held != 0 || (SDL_GetModState() & kAltBits) != 0 || any_alt_key(); }

bool RecompMenuFullscreenKey(const SDL_Event* event) {
  return event && is_key(event->type) && FindCmdForSdlKey(event->key.key, event->key.mod) == kHostFullscreen;
}

void RecompMenuSync() {
  const RecompMenuServiceTable* services = RecompMenuServices();
  // The mod list is refreshed when the translation poll reports true; the UI sync below runs with
  // or without services.
  if (services && services->translation_poll()) RecompMenuModsRefresh();
  RecompMenuUiSync();
}

bool RecompMenuEvent(SDL_Event* event) {
  if (!event) return false;
  const RecompMenuServiceTable* services = RecompMenuServices();
  if (services) services->rumble_event(event);
  RecompDevicesEvent(event);
  RecompDeviceInfo info{};
  // A device is opened on the worker thread, so rumble hears of it through an added event built
  // here once the device is ready.
  if (RecompDevicesReady(event, &info) && info.joystick_id != 0 && services) {
    SDL_Event added{};
    added.type = info.gamepad ? SDL_EVENT_GAMEPAD_ADDED : SDL_EVENT_JOYSTICK_ADDED;
    added.jdevice.which = info.joystick_id;
    services->rumble_event(&added);
  }
  // Runs before the stages that can swallow an event; otherwise a swallowed release would leave
  // Rewind on.
  RecompHotkeysReleaseRewindEvent(event);
  // Read before the cursor update, which may change it; the test below needs the state the player
  // saw when clicking.
  const bool cursor_was_visible = SDL_CursorVisible();
  RecompMenuCursorUpdate(event);
  const uint32_t type = event->type;
  if (!RecompMenuGameWindow()) {
    // Started without a service table (a host run without the game's entry): focus still pauses.
    if (RecompMenuInputsOnly()) {
      if (type == SDL_EVENT_WINDOW_FOCUS_GAINED) focus_lost = false;
      if (type == SDL_EVENT_WINDOW_FOCUS_LOST) focus_lost = true;
    }
    return false;
  }

  if (type == SDL_EVENT_MOUSE_BUTTON_DOWN || type == SDL_EVENT_MOUSE_BUTTON_UP) {
    const int button = event->button.button;
    // Button 1 gives bit 0, button 3 gives 4. Numbers outside 1 to 32 give 0, which never counts
    // as woken.
    const uint32_t mask = button >= 1 && button <= 32 ? 1u << (button - 1) : 0;
    const bool woke = (wake_mouse_buttons & mask) != 0;
    // Over a hidden cursor, a click in the shown menu just wakes it. The release is caught by its
    // bit even though the cursor is visible by then.
    if ((cursor_was_visible && woke) || (!cursor_was_visible && (RecompMenuVisible() || woke))) {
      if (type == SDL_EVENT_MOUSE_BUTTON_DOWN)
        wake_mouse_buttons |= mask;
      else
        wake_mouse_buttons &= ~mask;
      RecompMenuUiMouseWakeOnly();
      return swallow();
    }
  }
  if (RecompHotkeysCaptureEvent(event) || RecompControlsEvent(event) || RecompMenuUiClearBinding(event))
    return swallow();
  if (type == SDL_EVENT_WINDOW_FOCUS_GAINED && for_game_window(event)) focus_lost = false;
  if (type == SDL_EVENT_WINDOW_FOCUS_LOST && for_game_window(event)) focus_lost = true;

  bool alt_chord = false;
  const bool dialog = RecompMenuDialogActive();
  // Keys stop here too, before key_event, so Escape cannot toggle the menu behind a dialog.
  if (dialog && is_input(type)) return swallow();
  if (!dialog && is_key(type)) {
    const int result = key_event(event);
    if (result == 1) return swallow();
    if (result == 3) return false;
    alt_chord = result == 2;
  } else {
    if (type == SDL_EVENT_WINDOW_ENTER_FULLSCREEN || type == SDL_EVENT_WINDOW_LEAVE_FULLSCREEN)
      RecompMenuUiLockMouseFocus();
    if (type == SDL_EVENT_WINDOW_FOCUS_LOST) {
      // Key releases may go to another window after focus is lost; stale Alt marks would keep
      // blocking input.
      clear_alt();
      RecompMenuUiSuppressInput();
    }
    if (RecompMenuAltOwnsInput() && is_input(type) && !is_key(type)) return swallow();
  }

  // The zero test keeps a command event type of 0 from matching an event of type 0.
  if (type == RecompMenuCommandEvent() && type != 0) return menu_event(event);
  const bool shown = RecompMenuVisible();
  // F12 is allowed while the menu is shown, so screenshots of it work; new Tab and R presses are
  // left to the menu.
  if (RecompHotkeysFixedEvent(event, !shown || (is_key(type) && event->key.key == SDLK_F12))) return true;
  const bool key_down = type == SDL_EVENT_KEY_DOWN && !event->key.repeat;
  // Must come before the hotkey stages and the host act on the Fullscreen key.
  if (key_down && FindCmdForSdlKey(event->key.key, event->key.mod) == kHostFullscreen) RecompMenuUiLockMouseFocus();
  if (RecompHotkeysHostEvent(event)) return true;
  if (is_key(type)) {
    const int command = FindCmdForSdlKey(event->key.key, event->key.mod);
    if (command == kHostShowFps) {
      if (key_down) snes_osd_toggle_fps();
      return true;
    }
    // Saves are 45 to 54 and loads 25 to 34, for slots 0 to 9: 47 saves slot 2, 27 loads it. The
    // rest of 25 to 64 is consumed without action.
    if (command >= 25 && command <= 64) {
      if (key_down && command >= 45 && command <= 54) RtlSaveLoad(1, command - 45);
      if (key_down && command >= 25 && command <= 34) RtlSaveLoad(0, command - 25);
      return true;
    }
  }
  // The chord goes back unconsumed with its recorded modifiers, and the menu UI does not see it.
  if (alt_chord) return false;
  return RecompMenuUiEvent(event);
}
