// The hotkey table: bindings read from [KeyMap], captures written back, gamepad bindings executed,
// and Turbo/Rewind held state that every path (focus loss, the menu opening, a device leaving, a
// modifier let go first) brings back to off.
#include "menu/menu_hotkeys.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/base/util.h"
#include "host/config/kyr_config.h"
#include "host/menu_services.h"
#include "host/recomp_menu.h"
#include "host/recomp_menu_service_table.h"
#include "menu/menu_commands.h"
#include "menu/menu_controls.h"
#include "menu/menu_window.h"

namespace {

// Maps keyboard and gamepad input to host commands and lets the player rebind them.
// RecompHotkeysInit fills the bindings from the config; a capture started by RecompHotkeysBegin
// takes input through RecompHotkeysCaptureEvent, writes it with end_row and reloads the table.
// Outside a capture, fixed keys go through RecompHotkeysFixedEvent and configured bindings through
// RecompHotkeysHostEvent. Turbo and Rewind can be held by several sources at once, so these meet
// in a Held record and settle tells the host of a change. RecompHotkeysReleaseRewindEvent must see
// events before a stage that may swallow them.
constexpr int kRowMenu = 5, kRowFullscreen = 3, kRowRewind = 9, kRowTurbo = 12;
constexpr int kCmdTurboHost = 69, kCmdRewindHost = 78, kCmdScreenshotHost = 79;
// Two thresholds keep a trembling stick from flickering: a press needs more than 16000, and it
// lasts until the value falls to 8000 or less.
constexpr int kAxisPress = 16000, kAxisRelease = 8000;

// Keys the event hook acts on before any [KeyMap] binding, whatever the file says.
struct FixedKey {
  SDL_Keycode key;
  int command;
  const char* name;  // as a conflict list shows it
};
constexpr FixedKey kFixedKeys[] = {
    {SDLK_TAB, kCmdTurboHost, "Turbo (fixed key)"},
    {SDLK_R, kCmdRewindHost, "Rewind (fixed key)"},
    {SDLK_F12, kCmdScreenshotHost, "Screenshot (fixed key)"},
};

// Looks at the key alone; callers must check the modifiers themselves, since Ctrl+R is not the
// fixed Rewind key.
const FixedKey* fixed_key(SDL_Keycode key) {
  for (const FixedKey& f : kFixedKeys)
    if (f.key == key) return &f;
  return nullptr;
}

// The position is the row number used by the kRow constants, kLegacyKeys and the bindings, so
// moving an entry means changing those too. The second text is the name in [KeyMap], the number
// the host command.
constexpr RecompHotkeyItem kItems[kHotkeyRows] = {
    {"Audio volume down", "VolumeDown", 76},
    {"Audio volume up", "VolumeUp", 75},
    {"Decrease screen size", "ScaleDown", 71},
    {"Fullscreen", "Fullscreen", 65},
    {"Increase screen size", "ScaleUp", 70},
    {"Menu", "Menu", 81},
    {"Mute", "Mute", 80},
    {"Pause", "Pause", 67},
    {"Reset", "Reset", 66},
    {"Rewind", "Rewind", 78},
    {"Screenshot", "Screenshot", 79},
    {"Show FPS", "ToggleFPS", 72},
    {"Turbo", "Turbo", 69},
    {"Widescreen", "ToggleWidescreen", 74},
    {"Save slot 1", "SaveSlot1", 45},
    {"Save slot 2", "SaveSlot2", 46},
    {"Save slot 3", "SaveSlot3", 47},
    {"Save slot 4", "SaveSlot4", 48},
    {"Save slot 5", "SaveSlot5", 49},
    {"Save slot 6", "SaveSlot6", 50},
    {"Save slot 7", "SaveSlot7", 51},
    {"Save slot 8", "SaveSlot8", 52},
    {"Save slot 9", "SaveSlot9", 53},
    {"Save slot 10", "SaveSlot10", 54},
    {"Load slot 1", "LoadSlot1", 25},
    {"Load slot 2", "LoadSlot2", 26},
    {"Load slot 3", "LoadSlot3", 27},
    {"Load slot 4", "LoadSlot4", 28},
    {"Load slot 5", "LoadSlot5", 29},
    {"Load slot 6", "LoadSlot6", 30},
    {"Load slot 7", "LoadSlot7", 31},
    {"Load slot 8", "LoadSlot8", 32},
    {"Load slot 9", "LoadSlot9", 33},
    {"Load slot 10", "LoadSlot10", 34},
    {"Pause dimmed", "PauseDimmed", 68},
    {"Toggle renderer", "ToggleRenderer", 73},
};

struct LegacyKey {
  const char* key;
  int row;
};
// Other names accepted in [KeyMap], with the row they fill: "Save" is row 14, save slot 1, and
// "Load" is row 24, load slot 1.
constexpr LegacyKey kLegacyKeys[] = {
    {"Save", 14}, {"Load", 24}, {"DisplayPerf", 11}, {"WindowBigger", 4}, {"WindowSmaller", 2},
};

RecompHotkeyBinding bindings[kHotkeyRows];
// Set while a gamepad control holds the row. Keyboard holds are kept in turbo_key and rewind_key
// instead.
bool pressed[kHotkeyRows];

// fixed is the hold by the fixed key, secondary the hold by a configured key or gamepad control,
// effective what the host was last told.
struct Held {
  bool fixed = false, secondary = false, effective = false;
};
Held turbo_state, rewind_state;
// Scancode of the configured key that switched the function on, UNKNOWN when none did. The release
// is matched by it, not by the binding.
SDL_Scancode turbo_key = SDL_SCANCODE_UNKNOWN, rewind_key = SDL_SCANCODE_UNKNOWN;
uint16_t rewind_mods = 0;
// Scancode of the press that toggled the menu, kept so that its release is consumed too.
SDL_Scancode menu_key = SDL_SCANCODE_UNKNOWN;

// Capture state.
bool active = false;
int selected = 0;
uint16_t held_mods = 0;
bool first_modifier = false;
SDL_Keycode last_modifier = 0;
// Keys pressed during a capture and not yet let go. They outlive the capture, so that the key just
// bound does not also act.
bool release_keys[SDL_SCANCODE_COUNT];
// Set after a gamepad control is captured, until it is let go; held_device, held_kind (2 button, 3
// axis) and held_index say which control that is.
bool drain_pad = false;
SDL_JoystickID held_device = 0;
int held_kind = 0, held_index = 0;

void send(int command, bool on) {
  if (const RecompMenuServiceTable* services = RecompMenuServices()) services->host_hotkey(command, on);
}

// Sends the effective state (fixed OR secondary) when it changed.
void settle(Held& h, int command) {
  // With Tab and a bound gamepad button both down, letting Tab go keeps this true, so the host
  // hears nothing until the button is released as well.
  const bool effective = h.fixed || h.secondary;
  if (effective == h.effective) return;
  h.effective = effective;
  send(command, effective);
}

void settle_both() {
  settle(turbo_state, kCmdTurboHost);
  settle(rewind_state, kCmdRewindHost);
}

// Releasing a held row: Turbo and Rewind drop their configured part, anything else is let go.
void release_row(int row) {
  if (row == kRowTurbo) {
    turbo_state.secondary = false;
    settle(turbo_state, kCmdTurboHost);
  } else if (row == kRowRewind) {
    rewind_state.secondary = false;
    settle(rewind_state, kCmdRewindHost);
  } else {
    send(kItems[row].command, false);
  }
}

void release_keyboard_rewind() {
  rewind_key = SDL_SCANCODE_UNKNOWN;
  rewind_mods = 0;
  // A gamepad control that still holds the row keeps Rewind on; just the keyboard's claim is
  // dropped.
  if (!pressed[kRowRewind]) {
    rewind_state.secondary = false;
    settle(rewind_state, kCmdRewindHost);
  }
}

void release_keyboard_turbo() {
  turbo_key = SDL_SCANCODE_UNKNOWN;
  if (!pressed[kRowTurbo]) {
    turbo_state.secondary = false;
    settle(turbo_state, kCmdTurboHost);
  }
}

void release_pressed_rows() {
  for (int row = 0; row < kHotkeyRows; ++row) {
    if (!pressed[row]) continue;
    pressed[row] = false;
    // The Menu row acts on the press alone, so it has no release to send.
    if (row != kRowMenu) release_row(row);
  }
}

// The Gui keys are not counted here, so pressing one during a capture binds it at once like an
// ordinary key.
bool is_modifier_key(SDL_Keycode key) {
  return key == SDLK_LCTRL || key == SDLK_RCTRL || key == SDLK_LSHIFT || key == SDLK_RSHIFT || key == SDLK_LALT ||
         key == SDLK_RALT;
}

uint16_t modifier_mask(SDL_Keycode key) {
  if (key == SDLK_LCTRL || key == SDLK_RCTRL) return kHotkeyCtrl;
  if (key == SDLK_LSHIFT || key == SDLK_RSHIFT) return kHotkeyShift;
  if (key == SDLK_LALT || key == SDLK_RALT) return kHotkeyAlt;
  return 0;
}

bool is_key_event(const SDL_Event* e) { return e->type == SDL_EVENT_KEY_DOWN || e->type == SDL_EVENT_KEY_UP; }
bool is_focus_lost(const SDL_Event* e) { return e->type == SDL_EVENT_WINDOW_FOCUS_LOST; }
bool is_gamepad_removed(const SDL_Event* e) { return e->type == SDL_EVENT_GAMEPAD_REMOVED; }

bool end_row(const char* text, int row);

void read_entry(void*, const char* section, const char* key, const char* value) {
  if (!section || !key || !StringEqualsNoCase(section, "KeyMap")) return;
  int row = -1;
  // Current names are tried before the legacy ones. When several lines name the same row, the one
  // read last wins, even if its value cannot be parsed and leaves the row unbound.
  for (int i = 0; i < kHotkeyRows && row < 0; ++i)
    if (StringEqualsNoCase(key, kItems[i].key)) row = i;
  for (const LegacyKey& legacy : kLegacyKeys)
    if (row < 0 && StringEqualsNoCase(key, legacy.key)) row = legacy.row;
  if (row >= 0) bindings[row] = RecompHotkeysParse(value ? value : "");
}

// Why the last capture or clear was not applied; the page shows it until the next one.
std::string write_error;

// Writes one row's text; on success reloads the host's key map and this table, else the binding
// stays and the player is told why. The capture ends either way.
bool end_row(const char* text, int row) {
  // Ended before the write, so a failure cannot leave the page stuck in capture.
  active = false;
  write_error.clear();
  const RecompMenuServiceTable* services = RecompMenuServices();
  if (!services) return false;
  const ConfigUpdateEntry entry{"KeyMap", kItems[row].key, text};
  // Clears SDL's last error, so an old message does not linger into this write.
  SDL_ClearError();
  if (!services->update_config(&entry, 1)) {
    const std::string reason = RecompMenuConfigWriteReason();
    SDL_Log("[hotkeys] Hotkey not applied: %s: %s", services->config_path(), reason.c_str());
    write_error = "Hotkey not applied: " + RecompMenuShownPath(services->config_path()) + ": " + reason;
    return false;
  }
  // The host's key map and this table are both built from the file and must be reloaded together,
  // or a key would be looked up under two different maps.
  ConfigReloadKeyMap(services->config_path());
  RecompHotkeysInit();
  return true;
}

void commit(const RecompHotkeyBinding& binding) {
  char text[160];
  RecompHotkeysFormat(binding, text, sizeof text);
  end_row(text, selected);
}

bool same_binding(const RecompHotkeyBinding& a, const RecompHotkeyBinding& b) {
  // Unbound rows never match, not even each other; otherwise they would all be listed as
  // conflicts.
  if (a.kind == 0 || a.kind != b.kind) return false;
  if (a.kind == 1) return a.keycode == b.keycode && a.modifiers == b.modifiers;
  // For buttons the direction is 0 on both sides. For axes it tells the two halves of a stick
  // apart.
  return a.index == b.index && a.direction == b.direction;
}

// A SNES button's binding read as a hotkey value, so both compare alike.
RecompHotkeyBinding snes_binding(bool gamepad, int button) {
  char raw[64];
  RecompControlsRaw(gamepad, button, raw, sizeof raw);
  if (!raw[0]) return {};
  // The gamepad text comes without the prefix the parser expects: "south" becomes "Gamepad south"
  // and parses to button 0.
  return RecompHotkeysParse(gamepad ? (std::string("Gamepad ") + raw).c_str() : raw);
}

void join_names(const RecompConflict* list, size_t count, char* out, size_t size) {
  if (!out || size == 0) return;
  std::string joined;
  for (size_t i = 0; i < count; ++i) {
    if (!list[i].name || !*list[i].name) continue;
    if (!joined.empty()) joined += ", ";
    joined += list[i].name;
  }
  std::snprintf(out, size, "%s", joined.c_str());
}

// True while the drained gamepad control is still held on its device.
bool drained_control_held() {
  SDL_Gamepad* pad = SDL_GetGamepadFromID(held_device);
  // A device that is gone holds nothing, so unplugging it ends the drain.
  if (!pad) return false;
  if (held_kind == 2) return SDL_GetGamepadButton(pad, static_cast<SDL_GamepadButton>(held_index));
  const int value = SDL_GetGamepadAxis(pad, static_cast<SDL_GamepadAxis>(held_index));
  return value > kAxisRelease || value < -kAxisRelease;
}

}  // namespace

// Folds left and right keys into one bit and drops the locks: left Ctrl with Num Lock on gives
// just kHotkeyCtrl. Without this a lock key would keep bindings from matching.
uint16_t RecompHotkeysNormalizeMods(uint32_t sdl_mods) {
  uint16_t mods = 0;
  if (sdl_mods & SDL_KMOD_SHIFT) mods |= kHotkeyShift;
  if (sdl_mods & SDL_KMOD_CTRL) mods |= kHotkeyCtrl;
  if (sdl_mods & SDL_KMOD_ALT) mods |= kHotkeyAlt;
  if (sdl_mods & SDL_KMOD_GUI) mods |= kHotkeyGui;
  return mods;
}

// Reads a config value into a binding of kind 1 (key), 2 (gamepad button) or 3 (gamepad axis).
// Null, "None" and unknown names give kind 0, unbound.
RecompHotkeyBinding RecompHotkeysParse(const char* text) {
  RecompHotkeyBinding none{};
  if (!text || !*text || StringEqualsNoCase(text, "None")) return none;
  if (const char* rest = StringStartsWithNoCase(text, "Gamepad ")) {
    char name[32];
    char sign = 0;
    // Both the name and the sign are required: "Axis leftx -" gives kind 3 with direction -1,
    // while "Axis leftx" falls through to the button names. The width 31 leaves room for the
    // terminator.
    if (std::sscanf(rest, "Axis %31s %c", name, &sign) == 2 && (sign == '+' || sign == '-')) {
      const SDL_GamepadAxis axis = SDL_GetGamepadAxisFromString(name);
      if (axis == SDL_GAMEPAD_AXIS_INVALID) return none;
      return {3, axis, sign == '+' ? 1 : -1, 0, 0};
    }
    static constexpr const char* kFaces[] = {"south", "east", "west", "north"};
    // The array position equals SDL's button number, south 0 to north 3. Other names go to SDL's
    // own lookup.
    for (int i = 0; i < 4; ++i)
      if (StringEqualsNoCase(rest, kFaces[i])) return {2, i, 0, 0, 0};
    const SDL_GamepadButton button = SDL_GetGamepadButtonFromString(rest);
    if (button == SDL_GAMEPAD_BUTTON_INVALID) return none;
    return {2, button, 0, 0, 0};
  }
  static constexpr struct {
    const char* prefix;
    uint16_t mask;
  } kPrefixes[] = {{"Ctrl+", kHotkeyCtrl}, {"Alt+", kHotkeyAlt}, {"Shift+", kHotkeyShift}, {"Gui+", kHotkeyGui}};
  uint16_t mods = 0;
  const char* p = text;
  // Loops until a pass finds no prefix, so their order is free: "Shift+Ctrl+S" and "Ctrl+Shift+S"
  // give the same binding.
  for (bool more = true; more;) {
    more = false;
    for (const auto& prefix : kPrefixes) {
      if (const char* rest = StringStartsWithNoCase(p, prefix.prefix)) {
        p = rest;
        mods |= prefix.mask;
        more = true;
      }
    }
  }
  const SDL_Keycode key = SDL_GetKeyFromName(p);
  // An unknown key name drops the modifiers as well, leaving the row unbound.
  if (key == SDLK_UNKNOWN) return none;
  return {1, 0, 0, static_cast<int32_t>(key), mods};
}

// The inverse of RecompHotkeysParse, with modifiers in a fixed order: S with Shift and Ctrl
// becomes "Ctrl+Shift+S". An unbound value gives empty text, and a long one is cut to size.
void RecompHotkeysFormat(const RecompHotkeyBinding& b, char* out, size_t size) {
  if (!out || size == 0) return;
  std::string text;
  if (b.kind == 1) {
    if (b.modifiers & kHotkeyCtrl) text += "Ctrl+";
    if (b.modifiers & kHotkeyAlt) text += "Alt+";
    if (b.modifiers & kHotkeyShift) text += "Shift+";
    if (b.modifiers & kHotkeyGui) text += "Gui+";
    text += SDL_GetKeyName(static_cast<SDL_Keycode>(b.keycode));
  } else if (b.kind == 2) {
    const char* name = SDL_GetGamepadStringForButton(static_cast<SDL_GamepadButton>(b.index));
    text = std::string("Gamepad ") + (name ? name : "");
  } else if (b.kind == 3) {
    const char* name = SDL_GetGamepadStringForAxis(static_cast<SDL_GamepadAxis>(b.index));
    text = std::string("Gamepad Axis ") + (name ? name : "") + (b.direction > 0 ? " +" : " -");
  }
  // The file's comment characters: the whole value goes in quotes.
  if (text.find_first_of(";#") != std::string::npos) text = "\"" + text + "\"";
  std::snprintf(out, size, "%s", text.c_str());
}

const RecompHotkeyItem* RecompHotkeysItems() { return kItems; }

void RecompHotkeysInit() {
  // What is held must be let go before the bindings are wiped, since its release would no longer
  // match a row. The keyboard claims go first; a function also held by the gamepad then ends with
  // the pressed rows.
  release_keyboard_rewind();
  release_keyboard_turbo();
  release_pressed_rows();
  for (RecompHotkeyBinding& b : bindings) b = {};
  for (bool& p : pressed) p = false;
  bindings[kRowMenu] = RecompHotkeysParse("None");
  const RecompMenuServiceTable* services = RecompMenuServices();
  // Without services the rows stay unbound.
  if (services) services->ini_read(services->config_path(), read_entry, nullptr);
}

const char* RecompHotkeysName(int row) { return row >= 0 && row < kHotkeyRows ? kItems[row].label : ""; }
const char* RecompHotkeysKey(int row) { return row >= 0 && row < kHotkeyRows ? kItems[row].key : ""; }

RecompHotkeyBinding RecompHotkeysBinding(int row) {
  return row >= 0 && row < kHotkeyRows ? bindings[row] : RecompHotkeyBinding{};
}

void RecompHotkeysRaw(int row, char* out, size_t size) {
  if (!out || size == 0) return;
  // A row out of range leaves an empty string, not old buffer contents.
  out[0] = 0;
  if (row < 0 || row >= kHotkeyRows) return;
  RecompHotkeysFormat(bindings[row], out, size);
}

void RecompHotkeysLabel(int row, char* out, size_t size) {
  RecompHotkeysRaw(row, out, size);
  if (out && size && row >= 0 && row < kHotkeyRows && bindings[row].kind >= 2) {
    // Copied because out is both the source of the text and the place the label is written to.
    const std::string raw = out;
    RecompGamepadLabel(raw.c_str(), out, size);
  }
}

// Lists what else the row's binding triggers and returns the count, at most max. The number in an
// entry is 0 for a hotkey, 1 for a SNES button on the keyboard, 2 for one on the gamepad.
size_t RecompHotkeysConflicts(int row, RecompConflict* out, size_t max) {
  if (row < 0 || row >= kHotkeyRows || bindings[row].kind == 0 || !out) return 0;
  size_t n = 0;
  // A plain fixed key runs its own function before any row bound to it; the row of that same
  // function is not in its way, and on another row's list it would only repeat the name.
  const RecompHotkeyBinding& b = bindings[row];
  const FixedKey* fixed = b.kind == 1 && b.modifiers == 0 ? fixed_key(b.keycode) : nullptr;
  // Pause bound to plain R lists "Rewind (fixed key)"; a Rewind row also bound to R is then left
  // out below.
  if (fixed && kItems[row].command != fixed->command && n < max) out[n++] = {fixed->name, 0};
  for (int other = 0; other < kHotkeyRows && n < max; ++other)
    if (other != row && same_binding(b, bindings[other]) && !(fixed && kItems[other].command == fixed->command))
      out[n++] = {kItems[other].label, 0};
  const bool keyboard = bindings[row].kind == 1;
  for (int button = 0; button < kSnesButtons && n < max; ++button)
    if (same_binding(bindings[row], snes_binding(!keyboard, button)))
      out[n++] = {RecompControlsName(button), keyboard ? 1 : 2};
  return n;
}

void RecompHotkeysConflict(int row, char* out, size_t size) {
  RecompConflict list[64]{};
  join_names(list, RecompHotkeysConflicts(row, list, 64), out, size);
}

// The same check seen from a SNES button: the fixed key first, then the hotkey rows that share its
// binding.
size_t RecompHotkeysGameplayConflicts(bool gamepad, int button, RecompConflict* out, size_t max) {
  if (button < 0 || button >= kSnesButtons || !out) return 0;
  const RecompHotkeyBinding snes = snes_binding(gamepad, button);
  size_t n = 0;
  // A pad key on a fixed key reaches the game, but the fixed key's function runs too (and Rewind
  // holds the game back); the row of that same function would only repeat the name.
  const FixedKey* fixed = snes.kind == 1 && snes.modifiers == 0 ? fixed_key(snes.keycode) : nullptr;
  if (fixed && n < max) out[n++] = {fixed->name, 0};
  for (int row = 0; row < kHotkeyRows && n < max; ++row)
    if (same_binding(snes, bindings[row]) && !(fixed && kItems[row].command == fixed->command))
      out[n++] = {kItems[row].label, 0};
  return n;
}

void RecompHotkeysGameplayConflict(bool gamepad, int button, char* out, size_t size) {
  RecompConflict list[64]{};
  join_names(list, RecompHotkeysGameplayConflicts(gamepad, button, list, 64), out, size);
}

void RecompHotkeysBegin(int row) {
  // Rows from kHotkeyShownRows on exist in the table but cannot be captured or cleared here.
  if (row < 0 || row >= kHotkeyShownRows) return;
  write_error.clear();
  selected = row;
  held_mods = 0;
  std::memset(release_keys, 0, sizeof release_keys);
  first_modifier = false;
  last_modifier = 0;
  drain_pad = false;
  active = true;
}

// release_keys stays as it is, so keys still down are swallowed until they are let go.
void RecompHotkeysCancel() { active = false; }
const char* RecompHotkeysWriteError() { return write_error.c_str(); }
void RecompHotkeysForgetWriteError() { write_error.clear(); }
bool RecompHotkeysActive() { return active; }
bool RecompHotkeysCapturing(int row) { return active && row == selected; }

bool RecompHotkeysClear(int row) {
  if (row < 0 || row >= kHotkeyShownRows) return false;
  return end_row("", row);
}

bool RecompHotkeysCaptureEvent(const SDL_Event* e) {
  if (!e) return false;
  if (is_focus_lost(e)) {
    // The releases may never arrive after focus is lost, so the capture and both drains end. The
    // event is passed on, since others must see it too.
    active = false;
    std::memset(release_keys, 0, sizeof release_keys);
    drain_pad = false;
    return false;
  }
  if (is_key_event(e)) {
    const bool down = e->type == SDL_EVENT_KEY_DOWN;
    const SDL_Scancode code = e->key.scancode;
    const bool known = code > SDL_SCANCODE_UNKNOWN && code < SDL_SCANCODE_COUNT;
    if (!active) {
      // The capture is over, but a key pressed during it is swallowed, repeats included, up to its
      // release.
      if (!known || !release_keys[code]) return false;
      if (!down) release_keys[code] = false;
      return true;
    }
    if (known) release_keys[code] = down;
    const SDL_Keycode key = e->key.key;
    if (is_modifier_key(key)) {
      if (down) {
        held_mods |= modifier_mask(key);
        first_modifier = true;
        last_modifier = key;
        return true;
      }
      // Rebuilt from the keys still down, not by removing one bit: with both Ctrl keys held,
      // letting one go must keep Ctrl.
      held_mods = 0;
      static constexpr SDL_Scancode kModifierCodes[] = {SDL_SCANCODE_LCTRL, SDL_SCANCODE_RCTRL,  SDL_SCANCODE_LSHIFT,
                                                        SDL_SCANCODE_RSHIFT, SDL_SCANCODE_LALT, SDL_SCANCODE_RALT};
      for (SDL_Scancode m : kModifierCodes)
        if (release_keys[m]) held_mods |= modifier_mask(SDL_GetKeyFromScancode(m, SDL_KMOD_NONE, false));
      // A modifier is bound by itself when the last one goes up with no other key pressed. Ctrl
      // down, Shift down, then both up binds Shift, the last one pressed.
      if (held_mods == 0 && first_modifier) commit({1, 0, 0, static_cast<int32_t>(last_modifier), 0});
      return true;
    }
    if (!down || e->key.repeat) return true;
    if (key == SDLK_ESCAPE) {
      // Escape leaves the binding as it was. The event hook asks the capture first, so this Escape
      // does not toggle the menu.
      active = false;
    } else if (key == SDLK_DELETE) {
      end_row("", selected);
    } else {
      commit({1, 0, 0, static_cast<int32_t>(key), held_mods});
    }
    return true;
  }
  if (active) {
    switch (e->type) {
      case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
        // Recorded before commit ends the capture, so the still held button does not fire the
        // hotkey it was just bound to.
        drain_pad = true;
        held_device = e->gbutton.which;
        held_kind = 2;
        held_index = e->gbutton.button;
        commit({2, e->gbutton.button, 0, 0, 0});
        return true;
      case SDL_EVENT_GAMEPAD_AXIS_MOTION:
        // Smaller movements are swallowed without being captured, so a resting stick's drift is
        // not bound.
        if (e->gaxis.value > kAxisPress || e->gaxis.value < -kAxisPress) {
          drain_pad = true;
          held_device = e->gaxis.which;
          held_kind = 3;
          held_index = e->gaxis.axis;
          commit({3, e->gaxis.axis, e->gaxis.value > 0 ? 1 : -1, 0, 0});
        }
        return true;
      case SDL_EVENT_MOUSE_MOTION:
      case SDL_EVENT_MOUSE_BUTTON_DOWN:
      case SDL_EVENT_MOUSE_BUTTON_UP:
      case SDL_EVENT_MOUSE_WHEEL:
      case SDL_EVENT_TEXT_INPUT:
      case SDL_EVENT_GAMEPAD_BUTTON_UP:
      case SDL_EVENT_JOYSTICK_AXIS_MOTION:
      case SDL_EVENT_JOYSTICK_BALL_MOTION:
      case SDL_EVENT_JOYSTICK_HAT_MOTION:
      case SDL_EVENT_JOYSTICK_BUTTON_DOWN:
      case SDL_EVENT_JOYSTICK_BUTTON_UP:
        return true;
      default:
        return false;
    }
  }
  const bool pad_input = e->type == SDL_EVENT_GAMEPAD_AXIS_MOTION || e->type == SDL_EVENT_GAMEPAD_BUTTON_DOWN ||
                         e->type == SDL_EVENT_GAMEPAD_BUTTON_UP;
  // Gamepad input is swallowed until the captured control is let go; the call also ends the drain
  // when it finds the control released.
  return drain_pad && pad_input && RecompHotkeysInputBlocked();
}

bool RecompHotkeysInputBlocked() {
  if (active) return true;
  for (bool k : release_keys)
    if (k) return true;
  // The drain is checked against the device's live state, so it ends even if the release event
  // never came through here.
  if (drain_pad && !drained_control_held()) drain_pad = false;
  return drain_pad;
}

// Lets held functions go and never switches one on. Nothing is returned, so the event goes on to
// the other stages afterwards.
void RecompHotkeysReleaseRewindEvent(const SDL_Event* e) {
  if (!e) return;
  if (is_focus_lost(e) || RecompMenuVisible() || RecompMenuDialogActive()) {
    turbo_state.fixed = rewind_state.fixed = false;
    settle_both();
  }
  // With presses barred, this call can just end a hold by a fixed key; the event hook makes a
  // second call later that may start one.
  RecompHotkeysFixedEvent(e, false);
  if (is_focus_lost(e) || is_gamepad_removed(e)) {
    release_keyboard_rewind();
    if (pressed[kRowRewind]) {
      pressed[kRowRewind] = false;
      release_row(kRowRewind);
    }
  }
  // With Ctrl+R bound, letting Ctrl go first changes the modifiers and ends Rewind, though R is
  // still down.
  if (e->type == SDL_EVENT_KEY_UP && rewind_key != SDL_SCANCODE_UNKNOWN &&
      (e->key.scancode == rewind_key || RecompHotkeysNormalizeMods(e->key.mod) != rewind_mods))
    release_keyboard_rewind();
  if (!pressed[kRowRewind]) return;
  const RecompHotkeyBinding& b = bindings[kRowRewind];
  const bool button_up = b.kind == 2 && e->type == SDL_EVENT_GAMEPAD_BUTTON_UP && e->gbutton.button == b.index;
  // Multiplying by the direction makes both halves alike: with direction -1, a value of -9000
  // counts as 9000 and holds, -8000 counts as 8000 and releases.
  const bool axis_back = b.kind == 3 && e->type == SDL_EVENT_GAMEPAD_AXIS_MOTION && e->gaxis.axis == b.index &&
                         e->gaxis.value * b.direction <= kAxisRelease;
  if (button_up || axis_back) {
    pressed[kRowRewind] = false;
    release_row(kRowRewind);
  }
}

// Runs the fixed keys and returns true when the event is used up. With allowed false, new presses
// are refused, but a running hold can still be ended.
bool RecompHotkeysFixedEvent(const SDL_Event* e, bool allowed) {
  if (!e) return false;
  if (is_focus_lost(e)) {
    turbo_state.fixed = rewind_state.fixed = false;
    settle_both();
    return false;
  }
  if (!is_key_event(e)) return false;
  const FixedKey* fixed = fixed_key(e->key.key);
  if (!fixed) return false;
  const bool down = e->type == SDL_EVENT_KEY_DOWN;
  const int command = fixed->command;
  Held* held = command == kCmdTurboHost ? &turbo_state : command == kCmdRewindHost ? &rewind_state : nullptr;
  // Checked before allowed and the modifiers: if Ctrl goes down while Tab is held, the Tab release
  // must still switch Turbo off.
  if (held && held->fixed) {
    if (down) return true;  // already on; a repeat or a press while presses are barred changes nothing
    held->fixed = false;
    settle(*held, command);
    return true;
  }
  // A press that went to the shown menu has its release go there too: the menu would take the key
  // for held (Tab would move its cursor on and on).
  if (!allowed) return false;
  // With a modifier the key is no longer fixed and is left to its [KeyMap] binding.
  if (e->key.mod & (SDL_KMOD_SHIFT | SDL_KMOD_CTRL | SDL_KMOD_ALT | SDL_KMOD_GUI)) return false;
  if (down && e->key.repeat) return true;
  if (!held) {
    // A screenshot is a single action, so it is sent on the press and has no off message.
    if (down) send(kCmdScreenshotHost, true);
    return true;
  }
  held->fixed = down;
  settle(*held, command);
  return true;
}

// Runs the configured bindings for Menu, Turbo and Rewind on the keyboard and for all rows on the
// gamepad. True means the event is used up.
bool RecompHotkeysHostEvent(const SDL_Event* e) {
  if (!e) return false;
  if (is_focus_lost(e) || is_gamepad_removed(e)) {
    // The releases can no longer be relied on, so the holds by configured bindings are dropped.
    // False lets the event go on.
    release_keyboard_rewind();
    release_keyboard_turbo();
    release_pressed_rows();
    return false;
  }
  if (is_key_event(e)) {
    const bool down = e->type == SDL_EVENT_KEY_DOWN;
    const SDL_Scancode code = e->key.scancode;
    const uint16_t mods = RecompHotkeysNormalizeMods(e->key.mod);
    // Matched by scancode alone, so the release is consumed even when a modifier of the binding
    // went up first.
    if (!down && menu_key != SDL_SCANCODE_UNKNOWN && code == menu_key) {
      menu_key = SDL_SCANCODE_UNKNOWN;
      return true;
    }
    const RecompHotkeyBinding& menu = bindings[kRowMenu];
    if (menu.kind == 1 && menu.keycode == static_cast<int32_t>(e->key.key) && menu.modifiers == mods) {
      if (down && !e->key.repeat) {
        menu_key = code;
        RecompMenuUiToggle();
      }
      return true;
    }
    if (down) {
      // While the menu is shown, key presses belong to it; the Menu key itself was handled above
      // so that it can close the menu.
      if (RecompMenuVisible()) return false;
      const int command = FindCmdForSdlKey(e->key.key, e->key.mod);
      if (command == kCmdRewindHost) {
        if (!e->key.repeat) {
          rewind_mods = mods;
          rewind_key = code;
          rewind_state.secondary = true;
          settle(rewind_state, kCmdRewindHost);
        }
        return true;
      }
      if (command == kCmdTurboHost && !e->key.repeat) {
        turbo_key = code;
        turbo_state.secondary = true;
        settle(turbo_state, kCmdTurboHost);
        return true;
      }
      // Other commands, such as Show FPS and the save slots, are left to the caller.
      return false;
    }
    bool released = false;
    // Rewind ends on its own key or on a release with changed modifiers, Turbo on its own key
    // alone. Both are checked, as one release may end both.
    if (rewind_key != SDL_SCANCODE_UNKNOWN && (code == rewind_key || mods != rewind_mods)) {
      release_keyboard_rewind();
      released = true;
    }
    if (turbo_key != SDL_SCANCODE_UNKNOWN && code == turbo_key) {
      release_keyboard_turbo();
      released = true;
    }
    return released;
  }
  const bool button = e->type == SDL_EVENT_GAMEPAD_BUTTON_DOWN || e->type == SDL_EVENT_GAMEPAD_BUTTON_UP;
  const bool axis = e->type == SDL_EVENT_GAMEPAD_AXIS_MOTION;
  if (!button && !axis) return false;
  const bool shown = RecompMenuVisible();
  bool matched = false;
  // Does not stop at the first match: a control bound to several rows works all of them.
  for (int row = 0; row < kHotkeyRows; ++row) {
    const RecompHotkeyBinding& b = bindings[row];
    bool held;
    if (button && b.kind == 2 && b.index == e->gbutton.button) {
      held = e->type == SDL_EVENT_GAMEPAD_BUTTON_DOWN;
    } else if (axis && b.kind == 3 && b.index == e->gaxis.axis) {
      // With direction 1 and a value of 12000, a row that is off stays off and one that is on
      // stays on.
      held = e->gaxis.value * b.direction > (pressed[row] ? kAxisRelease : kAxisPress);
    } else {
      continue;
    }
    matched = true;
    // Axis events repeat with small changes; without this the command would be sent again for each
    // one.
    if (held == pressed[row]) continue;
    if (shown) {
      // Only the Menu row acts on a press; what was held is still let go.
      if (held && row != kRowMenu) continue;
      pressed[row] = held;
      if (row == kRowMenu) {
        if (held) RecompMenuUiToggle();
      } else {
        // Reached just for releases, as presses of other rows were skipped above; a control held
        // when the menu opened still gets its off.
        release_row(row);
      }
      continue;
    }
    pressed[row] = held;
    if (row == kRowMenu) {
      if (held) RecompMenuUiToggle();
    } else if (row == kRowTurbo || row == kRowRewind) {
      Held& h = row == kRowTurbo ? turbo_state : rewind_state;
      // A configured key that is still down keeps the function on after the gamepad control is let
      // go.
      h.secondary = held || (row == kRowTurbo ? turbo_key : rewind_key) != SDL_SCANCODE_UNKNOWN;
      settle(h, kItems[row].command);
    } else {
      // The mouse focus is locked before the host is told to switch the screen mode.
      if (row == kRowFullscreen && held) RecompMenuUiLockMouseFocus();
      send(kItems[row].command, held);
    }
  }
  // True even when no state changed, so small movements of a bound axis are consumed as well.
  return matched;
}
