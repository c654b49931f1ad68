// The SNES controls unit. A capture writes nothing until it is complete (the wizard after the
// twelfth button), and memory changes only after the file did, so the two never disagree. A gamepad
// capture keeps input blocked until the control it took last is let go, so that press neither
// activates a menu row nor reaches the game.
#include "menu/menu_controls.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/base/util.h"
#include "host/config/kyr_config.h"
#include "host/input/keybinds.h"
#include "host/recomp_menu.h"
#include "host/recomp_menu_service_table.h"
#include "menu/menu_commands.h"
#include "menu/menu_hotkeys.h"

// Captures, stores, labels and polls the bindings of twelve buttons. RecompControlsInit fills the
// pad table from the config file; RecompControlsBegin or RecompControlsBeginSingle opens a
// capture, RecompControlsEvent collects presses in the pending arrays, and advance() writes them
// out and puts them into use. RecompControlsReadGamepad reads the pad table on each call, so a
// saved binding works at once. A button number is an index 0..11 into the parallel tables below,
// whose order must stay the same in all of them. The capture state is plain file-level variables
// without a lock.
const char* const RecompSnesButtonKeys[kSnesButtons] = {"up", "down", "left", "right", "a",      "b",
                                                        "x",  "y",    "l",    "r",     "select", "start"};
const char* const RecompSnesButtonNames[kSnesButtons] = {"UP", "DOWN", "LEFT", "RIGHT", "A",      "B",
                                                         "X",  "Y",    "L",    "R",     "SELECT", "START"};
// Index the keybinds_ calls take for each button. It differs from the table order, so a loop index
// has to go through here: "up" (entry 0) is 8, "a" (entry 4) is 0.
const int RecompSnesKeyboardIndices[kSnesButtons] = {8, 9, 10, 11, 0, 1, 2, 3, 4, 5, 7, 6};
// Bit position of each button in the word RecompControlsReadGamepad returns. Entry 4, "a", sets
// bit 8 (0x100) and entry 5, "b", sets bit 0. The values are distinct and within 0..11, so the top
// four bits stay clear.
const int RecompSnesRunnerBits[kSnesButtons] = {4, 5, 6, 7, 8, 0, 9, 1, 10, 11, 2, 3};

namespace {

constexpr const char* kPadSection = "Controller.Keybinds.Player1";
constexpr const char* kKeySection = "Keyboard.Keybinds.Player1";
// An axis is pressed beyond 16000 but let go only inside 8000. A value between them, such as
// 12000, is neither, so a stick trembling around one threshold does not count as several presses.
constexpr int kPress = 16000, kRelease = 8000;
constexpr int kNone = 5;

constexpr const char* kLabels[kSnesButtons] = {"Up", "Down", "Left", "Right", "A",      "B",
                                               "X",  "Y",    "L",    "R",     "Select", "Start"};
// The middle numbers are SDL_GamepadButton values. A is 1 (east) and B is 0 (south), so the face
// buttons match the SNES pad by position.
constexpr RecompPadBinding kDefaults[kSnesButtons] = {
    {0, 11, 0}, {0, 12, 0}, {0, 13, 0}, {0, 14, 0}, {0, 1, 0}, {0, 0, 0},
    {0, 3, 0},  {0, 2, 0},  {0, 9, 0},  {0, 10, 0}, {0, 4, 0}, {0, 6, 0},
};

// Unbound until the first read.
RecompPadBinding bindings[kSnesButtons] = {{kNone, 0, 0}, {kNone, 0, 0}, {kNone, 0, 0}, {kNone, 0, 0},
                                           {kNone, 0, 0}, {kNone, 0, 0}, {kNone, 0, 0}, {kNone, 0, 0},
                                           {kNone, 0, 0}, {kNone, 0, 0}, {kNone, 0, 0}, {kNone, 0, 0}};
// These keep their last values after a capture ends, so single and pad_mode mean something only
// while active is true.
bool active = false, single = false, pad_mode = false;
// The button waiting for a press: it runs 0..11 in the wizard and stays on the chosen button in a
// single capture.
int step = 0;
RecompPadBinding pending_pad[kSnesButtons];
SDL_Scancode pending_keys[kSnesButtons];
// Set by each accepted press and cleared when that control is let go. Without it one long press or
// a moving stick could fill several wizard steps.
bool waiting_release = false;
SDL_Scancode held_key = SDL_SCANCODE_UNKNOWN;
// The control taken last. It outlives the capture because held_still() still needs it, together
// with capture_device, while draining.
RecompPadBinding held{kNone, 0, 0};
// 0 until the first press of a gamepad capture; from then on presses from other devices are
// swallowed without being recorded.
SDL_JoystickID capture_device = 0;
// A gamepad capture has ended but its last control may still be down. held_still() decides when
// this drops; a new capture drops it at once.
bool draining = false;
// Why the last capture or clear was not applied; the page shows it until the next one.
std::string write_error;

const RecompMenuServiceTable* services() { return RecompMenuServices(); }

// A missing service table counts as a failed write, so callers have one failure path. The SDL
// error is cleared first so that an older message cannot pass for the outcome of this write.
bool update(const ConfigUpdateEntry* entries, size_t count) {
  const RecompMenuServiceTable* s = services();
  SDL_ClearError();
  return s && s->update_config(entries, count);
}

// The mapping stays as it was: said on stderr (the fixed line, then the file and the system's
// reason on one of their own) and on the page.
void not_applied() {
  const RecompMenuServiceTable* s = services();
  const char* path = s ? s->config_path() : "config.ini";
  const std::string reason = RecompMenuConfigWriteReason();
  SDL_Log("[controls] Mapping not applied: unable to persist config.ini");
  SDL_Log("[controls] %s: %s", path, reason.c_str());
  write_error = "Mapping not applied: " + RecompMenuShownPath(path) + ": " + reason;
}

std::string pad_text(const RecompPadBinding& b) {
  char text[64];
  RecompControlsFormatPad(b, text, sizeof text);
  return text;
}

const char* scancode_text(SDL_Scancode code) { return code ? SDL_GetScancodeName(code) : ""; }

// Writes one entry, then sets the live binding: the table here for a pad, the host's key bindings
// for a key. Only the argument that fits the chosen kind is read; callers pass a dummy for the
// other. An unbound pad binding and scancode 0 are both written as an empty value.
bool save_single(bool pad, int button, const RecompPadBinding& binding, SDL_Scancode code) {
  if (pad) {
    const std::string text = pad_text(binding);
    const ConfigUpdateEntry entry{kPadSection, RecompSnesButtonKeys[button], text.c_str()};
    if (!update(&entry, 1)) return false;
    bindings[button] = binding;
    return true;
  }
  const ConfigUpdateEntry entry{kKeySection, RecompSnesButtonKeys[button], scancode_text(code)};
  if (!update(&entry, 1)) return false;
  keybinds_set_button(1, RecompSnesKeyboardIndices[button], code);
  return true;
}

bool save_pad(const RecompPadBinding* list) {
  // The entries hold bare pointers into these strings, so the array has to live until update()
  // returns.
  std::string texts[kSnesButtons];
  ConfigUpdateEntry entries[kSnesButtons];
  for (int i = 0; i < kSnesButtons; ++i) {
    texts[i] = pad_text(list[i]);
    entries[i] = {kPadSection, RecompSnesButtonKeys[i], texts[i].c_str()};
  }
  return update(entries, kSnesButtons);
}

// Shared end of finished, cancelled and cleared captures; it saves nothing itself. The draining
// test has to come before active and waiting_release are reset. With no capture running it leaves
// draining alone, so a stray cancel cannot unblock a control that is still held.
void end_capture() {
  if (active && pad_mode && waiting_release) draining = true;
  active = false;
  step = 0;
  waiting_release = false;
}

// Runs after a press has been stored in the pending array at step. Earlier wizard steps only move
// on; a single capture or the twelfth step saves and then ends the capture, whether or not the
// write succeeded.
void advance() {
  if (pad_mode && single) {
    draining = true;
    if (!save_single(true, step, pending_pad[step], SDL_SCANCODE_UNKNOWN)) not_applied();
    end_capture();
  } else if (pad_mode) {
    if (step < kSnesButtons - 1) {
      ++step;
      return;
    }
    draining = true;
    if (save_pad(pending_pad))
      std::memcpy(bindings, pending_pad, sizeof bindings);
    else
      not_applied();
    end_capture();
  } else if (single) {
    if (!save_single(false, step, {}, pending_keys[step])) not_applied();
    end_capture();
  } else {
    // Steps 0..10 return here with step raised by one. At 11 the test fails and the save follows;
    // step is then 12 until end_capture() resets it.
    if (step++ < kSnesButtons - 1) return;
    ConfigUpdateEntry entries[kSnesButtons];
    for (int i = 0; i < kSnesButtons; ++i) entries[i] = {kKeySection, RecompSnesButtonKeys[i], scancode_text(pending_keys[i])};
    if (update(entries, kSnesButtons)) {
      for (int i = 0; i < kSnesButtons; ++i) keybinds_set_button(1, RecompSnesKeyboardIndices[i], pending_keys[i]);
    } else {
      not_applied();
    }
    end_capture();
  }
}

// Tests the lower threshold, so a captured stick that has only come back to 12000 still counts as
// held.
bool axis_held(int value) { return value > kRelease || value < -kRelease; }

// Whether the control captured last is still held on its device; a missing device counts as let go.
bool held_still() {
  switch (held.kind) {
    case 0:
    case 1: {
      SDL_Gamepad* pad = SDL_GetGamepadFromID(capture_device);
      if (!pad) return false;
      if (held.kind == 0) return SDL_GetGamepadButton(pad, static_cast<SDL_GamepadButton>(held.index));
      return axis_held(SDL_GetGamepadAxis(pad, static_cast<SDL_GamepadAxis>(held.index)));
    }
    case 2:
    case 3:
    case 4: {
      SDL_Joystick* stick = SDL_GetJoystickFromID(capture_device);
      if (!stick) return false;
      if (held.kind == 2) return SDL_GetJoystickButton(stick, held.index);
      if (held.kind == 3) return axis_held(SDL_GetJoystickAxis(stick, held.index));
      // Any direction counts, not just the captured one: rolling the hat from up to right does not
      // let it go.
      return SDL_GetJoystickHat(stick, held.index) != SDL_HAT_CENTERED;
    }
    default:
      return false;
  }
}

// The events a capture or a draining control may swallow. Others, such as quit and window events,
// have to pass through to the rest of the program.
bool is_input_event(const SDL_Event* e) {
  switch (e->type) {
    case SDL_EVENT_KEY_DOWN:
    case SDL_EVENT_KEY_UP:
    case SDL_EVENT_TEXT_INPUT:
    case SDL_EVENT_MOUSE_MOTION:
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
    case SDL_EVENT_MOUSE_BUTTON_UP:
    case SDL_EVENT_MOUSE_WHEEL:
    case SDL_EVENT_JOYSTICK_AXIS_MOTION:
    case SDL_EVENT_JOYSTICK_HAT_MOTION:
    case SDL_EVENT_JOYSTICK_BUTTON_DOWN:
    case SDL_EVENT_JOYSTICK_BUTTON_UP:
    case SDL_EVENT_GAMEPAD_AXIS_MOTION:
    case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
    case SDL_EVENT_GAMEPAD_BUTTON_UP:
      return true;
    default:
      return false;
  }
}

// One movement of a control. pressed and released can both be false, as for an axis at 12000; such
// an event neither completes a step nor ends the wait for release.
struct Control {
  RecompPadBinding binding;
  SDL_JoystickID device;
  bool pressed, released;
};

// The control a gamepad or joystick event moves; false for any other event.
bool control_of(const SDL_Event* e, Control* c) {
  // Direction comes from the sign alone, the flags from the thresholds: -20000 gives direction -1
  // and pressed, 5000 gives direction 1 and released.
  auto axis = [&](int kind, SDL_JoystickID which, int index, int value) {
    *c = {{kind, index, value < 0 ? -1 : 1}, which, value > kPress || value < -kPress, value < kRelease && value > -kRelease};
  };
  switch (e->type) {
    case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
    case SDL_EVENT_GAMEPAD_BUTTON_UP: {
      const bool down = e->type == SDL_EVENT_GAMEPAD_BUTTON_DOWN;
      *c = {{0, e->gbutton.button, 0}, e->gbutton.which, down, !down};
      return true;
    }
    case SDL_EVENT_GAMEPAD_AXIS_MOTION:
      axis(1, e->gaxis.which, e->gaxis.axis, e->gaxis.value);
      return true;
    case SDL_EVENT_JOYSTICK_BUTTON_DOWN:
    case SDL_EVENT_JOYSTICK_BUTTON_UP: {
      const bool down = e->type == SDL_EVENT_JOYSTICK_BUTTON_DOWN;
      *c = {{2, e->jbutton.button, 0}, e->jbutton.which, down, !down};
      return true;
    }
    case SDL_EVENT_JOYSTICK_AXIS_MOTION:
      axis(3, e->jaxis.which, e->jaxis.axis, e->jaxis.value);
      return true;
    case SDL_EVENT_JOYSTICK_HAT_MOTION: {
      // Only the four straight directions are a press. A diagonal such as 3 (up 1 + right 2) is
      // neither press nor release, and the centre, 0, is the release.
      const int v = e->jhat.value;
      *c = {{4, e->jhat.hat, v}, e->jhat.which, v == 1 || v == 2 || v == 4 || v == 8, v == 0};
      return true;
    }
    default:
      return false;
  }
}

bool is_joystick_event(const SDL_Event* e) {
  return e->type == SDL_EVENT_JOYSTICK_AXIS_MOTION || e->type == SDL_EVENT_JOYSTICK_HAT_MOTION ||
         e->type == SDL_EVENT_JOYSTICK_BUTTON_DOWN || e->type == SDL_EVENT_JOYSTICK_BUTTON_UP;
}

// Joystick kinds, read through the joystick interface; the number must be one the device has.
bool joystick_held(SDL_Joystick* stick, const RecompPadBinding& b) {
  if (!stick || b.index < 0) return false;
  switch (b.kind) {
    case 2:
      return b.index < SDL_GetNumJoystickButtons(stick) && SDL_GetJoystickButton(stick, b.index);
    case 3:
      // Multiplying by the +1/-1 direction lets one comparison serve both ways: -20000 with
      // direction -1 gives 20000 and is on, with direction +1 it stays negative and is off.
      return b.index < SDL_GetNumJoystickAxes(stick) && SDL_GetJoystickAxis(stick, b.index) * b.value > kPress;
    case 4:
      // A bit test rather than equality, so the diagonal 3 holds both the up (1) and the right (2)
      // binding.
      return b.index < SDL_GetNumJoystickHats(stick) && (SDL_GetJoystickHat(stick, b.index) & b.value) != 0;
    default:
      return false;
  }
}

// Migration state: per section, whether l, r, q and w are present, and q's and w's values.
struct Legacy {
  bool has[2][4];
  char value[2][2][128];
  // Set by any key in the pad section, even an unknown or unreadable one, so RecompControlsInit
  // writes the defaults only when the section has no keys at all.
  bool any_pad_key;
  RecompPadBinding read[kSnesButtons];
  bool seen[kSnesButtons];
};

// The result doubles as the first index into the Legacy arrays; -1 is any other section.
int section_of(const char* section) {
  if (StringEqualsNoCase(section, kPadSection)) return 0;
  if (StringEqualsNoCase(section, kKeySection)) return 1;
  return -1;
}

// Called by ini_read for the entries of the file. For l and r only their presence matters; the
// values of q and w go to slots 0 and 1 (i - 2), cut to 127 characters.
void scan_legacy(void* user, const char* section, const char* key, const char* value) {
  Legacy& l = *static_cast<Legacy*>(user);
  const int s = section ? section_of(section) : -1;
  if (s < 0 || !key) return;
  static constexpr const char* kKeys[] = {"l", "r", "q", "w"};
  for (int i = 0; i < 4; ++i) {
    if (!StringEqualsNoCase(key, kKeys[i])) continue;
    l.has[s][i] = true;
    if (i >= 2) std::snprintf(l.value[s][i - 2], sizeof l.value[s][i - 2], "%s", value ? value : "");
  }
}

// Overlays the file on the defaults already in bindings. Text that does not parse leaves the
// button as it was, an empty value unbinds it, and of duplicate keys the last one that parses
// wins.
void read_pad(void* user, const char* section, const char* key, const char* value) {
  Legacy& l = *static_cast<Legacy*>(user);
  if (!section || !key || section_of(section) != 0) return;
  l.any_pad_key = true;
  for (int i = 0; i < kSnesButtons; ++i) {
    RecompPadBinding b;
    if (StringEqualsNoCase(key, RecompSnesButtonKeys[i]) && RecompControlsParsePad(value ? value : "", &b))
      bindings[i] = b;
  }
}

// Carries the value of q over to l and of w to r, in both sections. An l or r already present wins
// and the old value is dropped. The old key is passed with a null value, not with the empty string
// that means unbound. Two sections with two keys and two edits each give at most 8, the size of
// edits.
void migrate_shoulders() {
  const RecompMenuServiceTable* s = services();
  if (!s) return;
  Legacy l{};
  s->ini_read(s->config_path(), scan_legacy, &l);
  ConfigUpdateEntry edits[8];
  size_t n = 0;
  for (int sec = 0; sec < 2; ++sec) {
    const char* section = sec == 0 ? kPadSection : kKeySection;
    for (int i = 0; i < 2; ++i) {  // q -> l, w -> r
      if (!l.has[sec][i + 2]) continue;
      if (!l.has[sec][i]) edits[n++] = {section, i == 0 ? "l" : "r", l.value[sec][i]};
      edits[n++] = {section, i == 0 ? "q" : "w", nullptr};
    }
  }
  if (n) s->update_config(edits, n);
}

// Nameless entries are skipped without leaving a stray comma, an empty list gives "", and text too
// long for the buffer is cut.
void join_names(const RecompConflict* list, size_t count, char* out, size_t size) {
  if (!out || size == 0) return;
  std::string joined;
  for (size_t i = 0; i < count && i < 64; ++i) {
    if (!list[i].name || !*list[i].name) continue;
    if (!joined.empty()) joined += ", ";
    joined += list[i].name;
  }
  std::snprintf(out, size, "%s", joined.c_str());
}

// d-pad up/down are the left stick's Y axis -1/+1, left/right its X axis -1/+1.
bool dpad_matches_stick(const RecompPadBinding& dpad, const RecompPadBinding& stick) {
  if (dpad.kind != 0 || stick.kind != 1) return false;
  switch (dpad.index) {
    case SDL_GAMEPAD_BUTTON_DPAD_UP: return stick.index == SDL_GAMEPAD_AXIS_LEFTY && stick.value == -1;
    case SDL_GAMEPAD_BUTTON_DPAD_DOWN: return stick.index == SDL_GAMEPAD_AXIS_LEFTY && stick.value == 1;
    case SDL_GAMEPAD_BUTTON_DPAD_LEFT: return stick.index == SDL_GAMEPAD_AXIS_LEFTX && stick.value == -1;
    case SDL_GAMEPAD_BUTTON_DPAD_RIGHT: return stick.index == SDL_GAMEPAD_AXIS_LEFTX && stick.value == 1;
    default: return false;
  }
}

// Two unbound buttons do not clash. Different kinds clash only for a d-pad button and the matching
// left stick direction, because RecompControlsReadGamepad lets d-pad bindings follow that stick.
// The helper wants the d-pad first, hence both orders.
bool same_pad_control(const RecompPadBinding& a, const RecompPadBinding& b) {
  if (a.kind == kNone || b.kind == kNone) return false;
  if (a.kind == b.kind) return a.index == b.index && a.value == b.value;
  return dpad_matches_stick(a, b) || dpad_matches_stick(b, a);
}

}  // namespace

// Tries the named forms before the numbered ones and writes out only on success. Text made by
// RecompControlsFormatPad reads back to the same binding: {3, 2, -1} becomes "Joystick Axis 2 -"
// and returns as {3, 2, -1}. Empty text and "None" are valid and mean unbound.
bool RecompControlsParsePad(const char* text, RecompPadBinding* out) {
  if (!text || !out) return false;
  if (!*text || StringEqualsNoCase(text, "None")) {
    *out = {kNone, 0, 0};
    return true;
  }
  // The position in this list is stored as the button index, so it has to follow
  // SDL_GamepadButton: south 0, east 1, west 2, north 3.
  static constexpr const char* kFaces[] = {"south", "east", "west", "north"};
  for (int i = 0; i < 4; ++i) {
    if (StringEqualsNoCase(text, kFaces[i])) {
      *out = {0, i, 0};
      return true;
    }
  }
  const SDL_GamepadButton button = SDL_GetGamepadButtonFromString(text);
  if (button != SDL_GAMEPAD_BUTTON_INVALID) {
    *out = {0, button, 0};
    return true;
  }
  char name[32];
  char sign = 0;
  // The width 31 leaves room for the terminator in name. "Axis leftx -" gives {1, 0, -1}; without
  // a sign only one field is read and the text ends up rejected below.
  if (std::sscanf(text, "Axis %31s %c", name, &sign) == 2 && (sign == '+' || sign == '-')) {
    const SDL_GamepadAxis axis = SDL_GetGamepadAxisFromString(name);
    if (axis == SDL_GAMEPAD_AXIS_INVALID) return false;
    *out = {1, axis, sign == '+' ? 1 : -1};
    return true;
  }
  // Joystick numbers index SDL's per-device arrays: only 0..255 are numbers a device can have.
  int number = -1, direction = 0;
  if (std::sscanf(text, "Joystick Button %d", &number) == 1) {
    if (number < 0 || number > 255) return false;
    *out = {2, number, 0};
    return true;
  }
  if (std::sscanf(text, "Joystick Axis %d %c", &number, &sign) == 2) {
    if (number < 0 || number > 255 || (sign != '+' && sign != '-')) return false;
    *out = {3, number, sign == '+' ? 1 : -1};
    return true;
  }
  if (std::sscanf(text, "Joystick Hat %d %d", &number, &direction) == 2) {
    if (number < 0 || number > 255) return false;
    if (direction != 1 && direction != 2 && direction != 4 && direction != 8) return false;
    *out = {4, number, direction};
    return true;
  }
  return false;
}

// An unbound or unknown kind gives "", which is also the stored form of an unbound button. The
// sign is used by the two axis kinds only.
void RecompControlsFormatPad(const RecompPadBinding& b, char* out, size_t size) {
  if (!out || size == 0) return;
  out[0] = 0;
  const char sign = b.value > 0 ? '+' : '-';
  switch (b.kind) {
    case 0: {
      const char* name = SDL_GetGamepadStringForButton(static_cast<SDL_GamepadButton>(b.index));
      std::snprintf(out, size, "%s", name ? name : "");
      break;
    }
    case 1: {
      const char* name = SDL_GetGamepadStringForAxis(static_cast<SDL_GamepadAxis>(b.index));
      std::snprintf(out, size, "Axis %s %c", name ? name : "", sign);
      break;
    }
    case 2: std::snprintf(out, size, "Joystick Button %d", b.index); break;
    case 3: std::snprintf(out, size, "Joystick Axis %d %c", b.index, sign); break;
    case 4: std::snprintf(out, size, "Joystick Hat %d %d", b.index, b.value); break;
    default: break;
  }
}

RecompPadBinding RecompControlsBinding(int button) {
  return button >= 0 && button < kSnesButtons ? bindings[button] : RecompPadBinding{kNone, 0, 0};
}

// The order matters. Migration runs first because read_pad looks for l and r, not q and w; the
// defaults go in before the read so that missing or unreadable keys keep them.
void RecompControlsInit() {
  active = draining = false;
  write_error.clear();
  step = 0;
  migrate_shoulders();
  keybinds_init(nullptr);
  std::memcpy(bindings, kDefaults, sizeof bindings);
  const RecompMenuServiceTable* s = services();
  if (!s) return;
  Legacy l{};
  s->ini_read(s->config_path(), read_pad, &l);
  if (!l.any_pad_key) save_pad(kDefaults);
}

bool RecompControlsActive() { return active; }
const char* RecompControlsWriteError() { return write_error.c_str(); }
void RecompControlsForgetWriteError() { write_error.clear(); }
bool RecompControlsWizard() { return active && !single; }
bool RecompControlsCapturing(bool pad, int button) { return active && single && pad == pad_mode && button == step; }
const char* RecompControlsPrompt() { return RecompSnesButtonNames[step >= 0 && step < kSnesButtons ? step : 0]; }

// Starts over from the first button and drops what a running capture had collected. The bindings
// in use are not touched, so cancelling needs no undo.
void RecompControlsBegin(bool pad) {
  write_error.clear();
  active = true;
  step = 0;
  draining = single = waiting_release = false;
  for (RecompPadBinding& b : pending_pad) b = {kNone, 0, 0};
  for (SDL_Scancode& k : pending_keys) k = SDL_SCANCODE_UNKNOWN;
  capture_device = 0;
  pad_mode = pad;
}

// A bad button number returns before any state changes. single and step are set after
// RecompControlsBegin because it resets both.
void RecompControlsBeginSingle(bool pad, int button) {
  if (button < 0 || button >= kSnesButtons) return;
  RecompControlsBegin(pad);
  single = true;
  step = button;
}

void RecompControlsCancel() { end_capture(); }

// Stores an empty value rather than dropping the key: at the next start a missing pad key would
// fall back to its default, while an empty one parses as unbound.
bool RecompControlsClear(bool pad, int button) {
  if (button < 0 || button >= kSnesButtons) return false;
  write_error.clear();
  const ConfigUpdateEntry entry{pad ? kPadSection : kKeySection, RecompSnesButtonKeys[button], ""};
  if (!update(&entry, 1)) {
    not_applied();
    return false;
  }
  if (pad)
    bindings[button] = {kNone, 0, 0};
  else
    keybinds_set_button(1, RecompSnesKeyboardIndices[button], 0);
  return true;
}

// Returns true when the event is used up and must go no further. During a capture that holds for
// every type in is_input_event(), including presses that are ignored.
bool RecompControlsEvent(const SDL_Event* e) {
  if (!e) return false;
  if (!active) {
    if (!draining) return false;
    // Asks the device instead of waiting for a release event, so unplugging it also ends the
    // block. The event that finds the control let go is passed on.
    draining = held_still();
    return draining && is_input_event(e);
  }
  if (!is_input_event(e)) return false;
  const bool key_down = e->type == SDL_EVENT_KEY_DOWN;
  const bool key_event = key_down || e->type == SDL_EVENT_KEY_UP;
  // Ends keyboard and gamepad captures alike, so Escape itself cannot be captured. Repeats are
  // left out so that a key held from before does not cancel.
  if (key_down && !e->key.repeat && e->key.key == SDLK_ESCAPE) {
    RecompControlsCancel();
    return true;
  }
  // Unbinds the button in a single capture. In the keyboard wizard Delete is an ordinary key and
  // can be captured.
  if (key_down && !e->key.repeat && e->key.key == SDLK_DELETE && single) {
    if (!save_single(pad_mode, step, {kNone, 0, 0}, SDL_SCANCODE_UNKNOWN)) not_applied();
    RecompControlsCancel();
    return true;
  }
  if (!pad_mode) {
    if (!key_event) return true;
    SDL_Scancode code = e->key.scancode;
    // A key event may carry no scancode; it is then looked up from the key code, for presses and
    // releases alike, so that both compare equal to held_key.
    if (code == SDL_SCANCODE_UNKNOWN) code = SDL_GetScancodeFromKey(e->key.key, nullptr);
    if (!key_down) {
      if (waiting_release && code == held_key) waiting_release = false;
      return true;
    }
    if (waiting_release || e->key.repeat || code < 1 || code > 511) return true;
    held_key = code;
    waiting_release = true;
    pending_keys[step] = code;
    advance();
    return true;
  }
  if (key_event) return true;
  // SDL reports a gamepad's press as a joystick event too. Taking that one would store a raw
  // number instead of the gamepad control. The device id sits at the same place in the four
  // joystick events, so jbutton serves for all.
  if (is_joystick_event(e) && SDL_IsGamepad(e->jbutton.which)) return true;
  Control c;
  if (!control_of(e, &c)) return true;
  if (capture_device != 0 && c.device != capture_device) return true;
  if (waiting_release) {
    // The direction is not compared, since letting go changes it: an axis captured at -20000 may
    // come to rest at 100, which reads as direction 1.
    if (c.released && c.binding.kind == held.kind && c.binding.index == held.index) waiting_release = false;
    return true;
  }
  if (!c.pressed) return true;
  held = c.binding;
  capture_device = c.device;
  pending_pad[step] = c.binding;
  waiting_release = true;
  advance();
  return true;
}

// Polls the held control itself, so the block ends even if no further event arrives.
bool RecompControlsInputBlocked() {
  if (active) return true;
  if (draining) draining = held_still();
  return draining;
}

// A device open as a gamepad can satisfy the five bound kinds, the joystick ones through its
// underlying joystick. A plain joystick matches only kinds 2 to 4, as joystick_held() refuses the
// others.
uint16_t RecompControlsReadGamepad(int32_t id) {
  if (!g_config.enable_gamepad[0] || id == -1) return 0;
  const SDL_JoystickID which = static_cast<SDL_JoystickID>(id);
  uint16_t bits = 0;
  if (SDL_Gamepad* pad = SDL_GetGamepadFromID(which)) {
    SDL_Joystick* stick = SDL_GetGamepadJoystick(pad);
    // Wide enough that a deadzone past INT_MAX ("-1" as read) stays a huge one, not a negative one.
    const int64_t deadzone = g_config.gamepad_deadzone;
    for (int i = 0; i < kSnesButtons; ++i) {
      const RecompPadBinding& b = bindings[i];
      bool on = false;
      if (b.kind == 0) {
        on = SDL_GetGamepadButton(pad, static_cast<SDL_GamepadButton>(b.index));
        // The d-pad buttons also follow the left stick past the deadzone.
        const int lx = SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_LEFTX);
        const int ly = SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_LEFTY);
        // Up is negative on SDL's Y axis, hence the minus: with a deadzone of 10000, ly at -12000
        // gives 12000 and up is on.
        if (b.index == SDL_GAMEPAD_BUTTON_DPAD_UP) on = on || -ly > deadzone;
        if (b.index == SDL_GAMEPAD_BUTTON_DPAD_DOWN) on = on || ly > deadzone;
        if (b.index == SDL_GAMEPAD_BUTTON_DPAD_LEFT) on = on || -lx > deadzone;
        if (b.index == SDL_GAMEPAD_BUTTON_DPAD_RIGHT) on = on || lx > deadzone;
      } else if (b.kind == 1) {
        on = SDL_GetGamepadAxis(pad, static_cast<SDL_GamepadAxis>(b.index)) * b.value > kPress;
      } else {
        on = joystick_held(stick, b);
      }
      if (on) bits |= static_cast<uint16_t>(1u << RecompSnesRunnerBits[i]);
    }
    return bits;
  }
  SDL_Joystick* stick = SDL_GetJoystickFromID(which);
  if (!stick) return 0;
  for (int i = 0; i < kSnesButtons; ++i)
    if (joystick_held(stick, bindings[i])) bits |= static_cast<uint16_t>(1u << RecompSnesRunnerBits[i]);
  return bits;
}

// Combines the devices with OR, so several pads act as one controller and a button counts as down
// while any of them holds it.
uint16_t RecompControlsReadDevices() {
  if (!g_config.enable_gamepad[0]) return 0;
  int32_t ids[32];
  const int count = RecompDevicesJoysticks(ids, 32);
  uint16_t bits = 0;
  for (int i = 0; i < count; ++i)
    if (ids[i] != -1) bits |= RecompControlsReadGamepad(ids[i]);
  return bits;
}

const char* RecompControlsName(int button) { return button >= 0 && button < kSnesButtons ? kLabels[button] : ""; }

void RecompControlsRaw(bool pad, int button, char* out, size_t size) {
  if (!out || size == 0) return;
  out[0] = 0;
  if (button < 0 || button >= kSnesButtons) return;
  if (pad) {
    RecompControlsFormatPad(bindings[button], out, size);
    return;
  }
  const uint32_t code = keybinds_get_button(1, RecompSnesKeyboardIndices[button]);
  std::snprintf(out, size, "%s", scancode_text(static_cast<SDL_Scancode>(code)));
}

void RecompControlsLabel(bool pad, int button, char* out, size_t size) {
  char raw[64];
  RecompControlsRaw(pad, button, raw, sizeof raw);
  if (pad)
    RecompGamepadLabel(raw, out, size);
  else if (out && size)
    std::snprintf(out, size, "%s", raw);
}

// Works on text rather than on a binding and accepts a leading "Gamepad ". Unbound gives "", and
// text it cannot interpret comes back unchanged so that the page still shows something.
void RecompGamepadLabel(const char* text, char* out, size_t size) {
  if (!out || size == 0) return;
  out[0] = 0;
  if (!text) return;
  if (const char* rest = StringStartsWithNoCase(text, "Gamepad ")) text = rest;
  if (!*text || StringEqualsNoCase(text, "None")) return;
  static constexpr const char* kFaces[][2] = {{"south", "A"}, {"east", "B"}, {"west", "X"}, {"north", "Y"}};
  for (const auto& face : kFaces) {
    if (StringEqualsNoCase(text, face[0])) {
      std::snprintf(out, size, "%s", face[1]);
      return;
    }
  }
  const SDL_GamepadButton button = SDL_GetGamepadButtonFromString(text);
  if (button != SDL_GAMEPAD_BUTTON_INVALID) {
    static constexpr const char* kButtonLabels[] = {
        "A",      "B",      "X",      "Y",      "Back / Select", nullptr,    "Start",     "LS / L3",
        "RS / R3", "LB / L", "RB / R", "Dpad UP", "Dpad DOWN",    "Dpad LEFT", "Dpad RIGHT"};
    // The table is indexed by SDL_GamepadButton and covers 0..14. The null at 5 and the buttons
    // from 15 on fall back to SDL's own name.
    const char* label = button < 15 ? kButtonLabels[button] : nullptr;
    if (!label) label = SDL_GetGamepadStringForButton(button);
    std::snprintf(out, size, "%s", label ? label : "");
    return;
  }
  char name[32];
  char sign = 0;
  if (std::sscanf(text, "Axis %31s %c", name, &sign) == 2 && (sign == '+' || sign == '-')) {
    const SDL_GamepadAxis axis = SDL_GetGamepadAxisFromString(name);
    if (axis == SDL_GAMEPAD_AXIS_INVALID) {
      std::snprintf(out, size, "%s", text);
      return;
    }
    static constexpr const char* kPlus[] = {"Left analog RIGHT", "Left analog DOWN", "Right analog RIGHT",
                                            "Right analog DOWN", "LT / L2", "RT / R2"};
    // Four entries against six in kPlus: axes 4 and 5 are the triggers, which rest at 0 and move
    // only up. A trigger with "-" gets the generic "Axis" text.
    static constexpr const char* kMinus[] = {"Left analog LEFT", "Left analog UP", "Right analog LEFT",
                                             "Right analog UP"};
    if (sign == '+' && axis < 6) {
      std::snprintf(out, size, "%s", kPlus[axis]);
    } else if (sign == '-' && axis < 4) {
      std::snprintf(out, size, "%s", kMinus[axis]);
    } else {
      std::snprintf(out, size, "Axis %s %c", SDL_GetGamepadStringForAxis(axis), sign);
    }
    return;
  }
  // Parsing and formatting again evens out the spelling: "Joystick Button 03" is shown as
  // "Joystick Button 3".
  RecompPadBinding b;
  if (RecompControlsParsePad(text, &b) && b.kind >= 2 && b.kind <= 4) {
    RecompControlsFormatPad(b, out, size);
    return;
  }
  std::snprintf(out, size, "%s", text);
}

// Lists other gameplay buttons first, then hotkeys, and stops at max, so a short buffer loses
// hotkeys first. An unbound button returns 0 before the hotkeys are asked.
size_t RecompControlsConflicts(bool pad, int button, RecompConflict* out, size_t max) {
  if (button < 0 || button >= kSnesButtons || !out) return 0;
  size_t n = 0;
  if (pad) {
    if (bindings[button].kind == kNone) return 0;
    for (int other = 0; other < kSnesButtons && n < max; ++other)
      if (other != button && same_pad_control(bindings[button], bindings[other])) out[n++] = {kLabels[other], 2};
  } else {
    const uint32_t code = keybinds_get_button(1, RecompSnesKeyboardIndices[button]);
    if (code == 0) return 0;
    for (int other = 0; other < kSnesButtons && n < max; ++other)
      if (other != button && keybinds_get_button(1, RecompSnesKeyboardIndices[other]) == code)
        out[n++] = {kLabels[other], 1};
  }
  RecompConflict hotkeys[64];
  const size_t found = RecompHotkeysGameplayConflicts(pad, button, hotkeys, 64);
  for (size_t i = 0; i < found && n < max; ++i) out[n++] = hotkeys[i];
  return n;
}

void RecompControlsConflict(bool pad, int button, char* out, size_t size) {
  RecompConflict list[64]{};
  join_names(list, RecompControlsConflicts(pad, button, list, 64), out, size);
}
