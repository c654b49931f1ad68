/*
 * Replays a text script against the running game. LoadScriptFile parses the text into s_entries,
 * folding wait lines into the entry that follows, and TickScriptImpl steps through that list one
 * call at a time, either returning a pad mask or handing the entry to execute. Host input is faked
 * by pushing SDL events, with timers for the delayed half, so it arrives through the event queue
 * like real input. Force pokes collect in s_force as their entries run and are written again on
 * later ticks. The state is file-wide, so there is one script at a time.
 */
#include "host/app/script_mode.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/app/desktop_main.h"
#include "host/base/dorvak_log.h"
#include "host/game_loop_services.h"
#include "host/config/kyr_config.h"
#include "host/recomp_game_host.h"
#include "host/recomp_menu.h"
#include "runtime/cpu_state.h"

namespace {

// The 128 KiB of SNES work RAM; ParseHexBytes checks pokes against this size before they reach
// g_ram.
constexpr uint32_t kWorkRamBytes = 0x20000;
constexpr int kMaxLine = 255;

struct ForcePoke {
  uint32_t address;
  uint8_t* bytes;  // borrowed from the entry
  int32_t length;
};

std::vector<ScriptEntry> s_entries;
std::vector<ForcePoke> s_force;
// The entry being waited for or run; equal to the list's size once the script has ended.
int s_index = 0;
int s_phase = 1;  // 1 waiting, 0 active
// Ticks left in the current phase: of the entry's wait in phase 1, of its repeat count in phase 0.
int s_counter = 0;
// Static because the timer needs the release event after push_press has returned.
SDL_Event s_hold_release{};

bool is_sep(char c) { return c == '+' || c == ',' || c == '|'; }

Uint32 SDLCALL ScriptReleaseHold(void*, SDL_TimerID, Uint32) {
  SDL_PushEvent(&s_hold_release);
  // A timer callback that returns 0 is not run again, so the release is pushed once.
  return 0;
}

Uint32 SDLCALL ScriptRegainFocus(void* user, SDL_TimerID, Uint32) {
  SDL_Event ev{};
  ev.type = SDL_EVENT_WINDOW_FOCUS_GAINED;
  // The window ID travels in the pointer value itself, so nothing has to be allocated or outlive
  // the timer.
  ev.window.windowID = static_cast<SDL_WindowID>(reinterpret_cast<uintptr_t>(user));
  SDL_PushEvent(&ev);
  return 0;
}

Uint32 SDLCALL ScriptCloseMenu(void*, SDL_TimerID, Uint32) {
  SDL_Event ev{};
  ev.type = SDL_EVENT_KEY_DOWN;
  ev.key.key = SDLK_ESCAPE;
  ev.key.scancode = SDL_SCANCODE_ESCAPE;
  ev.key.down = true;
  SDL_PushEvent(&ev);
  ev.type = SDL_EVENT_KEY_UP;
  ev.key.down = false;
  SDL_PushEvent(&ev);
  return 0;
}

// Pushes the down event now and the up event after `hold_ms` (0: at once).
void push_press(SDL_Event down, SDL_Event up, int hold_ms) {
  SDL_PushEvent(&down);
  if (hold_ms <= 0) {
    SDL_PushEvent(&up);
    return;
  }
  s_hold_release = up;
  // Without a timer the release goes out at once, so the key or button is not left down.
  if (!SDL_AddTimer(static_cast<Uint32>(hold_ms), ScriptReleaseHold, nullptr)) SDL_PushEvent(&s_hold_release);
}

// Names are matched exactly, case included. Switches take any non-zero value as on, while the
// other setters get the number as it stands. An unknown name is logged and changes nothing; a
// known one is logged after it was applied, apart from MenuCloseAfter, which only starts a timer.
void apply_host_option(const char* name, int value) {
  const bool on = value != 0;
  if (std::strcmp(name, "MenuCloseAfter") == 0) {
    if (value > 0) {
      SDL_AddTimer(static_cast<Uint32>(value), ScriptCloseMenu, nullptr);
      return;
    }
    DorvakLogPrintf("script: unknown host option %s\n", name);
    return;
  }
  if (std::strcmp(name, "RunAhead") == 0) RecompMenuSetRunAhead(value);
  else if (std::strcmp(name, "RewindInterval") == 0) RecompMenuSetRewindInterval(value);
  else if (std::strcmp(name, "Fullscreen") == 0) RecompMenuSetFullscreen(on);
  else if (std::strcmp(name, "VSync") == 0) RecompMenuSetVSync(on);
  else if (std::strcmp(name, "OutputMethod") == 0) RecompMenuSetOutputMethod(value);
  else if (std::strcmp(name, "Widescreen") == 0) RecompMenuSetWidescreen(on);
  else if (std::strcmp(name, "WindowSize") == 0) RecompMenuSetWindowSize(value);
  else if (std::strcmp(name, "WindowScale") == 0 || std::strcmp(name, "InternalResolution") == 0)
    RecompMenuSetInternalScale(value);
  else if (std::strcmp(name, "EnableAudio") == 0) RecompMenuSetAudio(on);
  else if (std::strcmp(name, "Volume") == 0) RecompMenuSetVolume(value);
  else if (std::strcmp(name, "AudioFreq") == 0) RecompMenuSetSampleRate(value);
  else if (std::strcmp(name, "Autosave") == 0) g_config.autosave = on;
  else if (std::strcmp(name, "PauseWhenInactive") == 0) g_config.pause_when_inactive = on;
  else if (std::strcmp(name, "ControllerVibration") == 0) {
    g_config.controller_vibration = on;
    DorvakRumbleSetEnabled(on);
  } else if (std::strcmp(name, "NoSpriteLimits") == 0) g_config.no_sprite_limits = on;
  else if (std::strcmp(name, "IntegerScaling") == 0) g_config.integer_scaling = on;
  else if (std::strcmp(name, "EnableShaders") == 0) RecompMenuSetShaders(on);
  else if (std::strcmp(name, "ScreenshotResolution") == 0) g_config.screenshot_internal = on;
  else if (std::strcmp(name, "Shader") == 0) RecompMenuSelectShader(value);
  else if (std::strcmp(name, "Mod") == 0) {
    RecompMenuModSelect(value);
    RecompMenuModTransfer();
  } else if (std::strcmp(name, "Reboot") == 0) RecompMenuCommand(102);
  else {
    DorvakLogPrintf("script: unknown host option %s\n", name);
    return;
  }
  DorvakLogPrintf("[script-option] %s=%d\n", name, value);
}

// The first test that fits decides, so the flag bits come before the option, focus, key and pad
// fields. LoadScriptFile marks at most one of these kinds in an entry.
void execute(const ScriptEntry& e) {
  if (e.flags & kScriptSave) {
    RtlSaveLoad(1, e.flags & 15);
  } else if (e.flags & kScriptLoad) {
    RtlSaveLoad(2, e.flags & 15);
    if (g_game && g_game->after_state_change) g_game->after_state_change();
    g_reset_clock = true;
  } else if (e.flags & kScriptPoke) {
    // There is no range test here because ParseHexBytes refused anything ending past work RAM when
    // the script was loaded.
    std::memcpy(g_ram + e.address, e.bytes, static_cast<size_t>(e.length));
  } else if (e.flags & kScriptForcePoke) {
    // Only queued here: the bytes are written from the next ScriptApplyForcePokes on, until
    // ScriptFree empties the list.
    s_force.push_back({e.address, e.bytes, e.length});
  } else if (e.option[0]) {
    apply_host_option(e.option, e.value);
  } else if (e.focus_ms > 0) {
    const SDL_WindowID id = g_window ? SDL_GetWindowID(g_window) : 0;
    SDL_Event ev{};
    ev.type = SDL_EVENT_WINDOW_FOCUS_LOST;
    ev.window.windowID = id;
    SDL_PushEvent(&ev);
    SDL_AddTimer(static_cast<Uint32>(e.focus_ms), ScriptRegainFocus, reinterpret_cast<void*>(uintptr_t{id}));
  } else if (e.key) {
    SDL_Event down{}, up{};
    down.type = SDL_EVENT_KEY_DOWN;
    down.key.key = static_cast<SDL_Keycode>(e.key);
    down.key.scancode = SDL_GetScancodeFromKey(down.key.key, nullptr);
    down.key.down = true;
    down.key.windowID = g_window ? SDL_GetWindowID(g_window) : 0;
    up = down;
    up.type = SDL_EVENT_KEY_UP;
    up.key.down = false;
    // hostkey leaves hold_ms at 0, which gives press and release together; hosthold sets a time.
    push_press(down, up, e.hold_ms);
  } else if (e.pad_button) {
    SDL_Event down{}, up{};
    down.type = SDL_EVENT_GAMEPAD_BUTTON_DOWN;
    down.gbutton.which = 0;
    down.gbutton.button = static_cast<Uint8>(e.pad_button - 1);
    down.gbutton.down = true;
    up = down;
    up.type = SDL_EVENT_GAMEPAD_BUTTON_UP;
    up.gbutton.down = false;
    push_press(down, up, e.hold_ms);
  }
}

// Numbers past the range of int are held at its ends rather than wrapped.
int parse_int(const char* text, int fallback) {
  if (!text || !*text) return fallback;
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  // Digits count up to the first other character: "12ab" gives 12, while "ab" has no digits and
  // gives the fallback.
  return end == text ? fallback : static_cast<int>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

// A pending wait sums any number of `wait` lines; it stops at the ends of int instead of wrapping.
int add_wait(int pending, int more) {
  return static_cast<int>(std::clamp<int64_t>(int64_t{pending} + more, INT32_MIN, INT32_MAX));
}

ScriptEntry blank_entry() {
  ScriptEntry e{};
  // TickScriptImpl passes over an entry with count 0, so one run is the default for commands that
  // set no count.
  e.count = 1;
  return e;
}

}  // namespace

// A name's place in kNames is its bit, in the order the SNES pad reports its buttons. Names are
// lower case and matched whole. Example: "a+right" sets bits 8 and 7 and returns 0x180.
uint32_t ParseButtonMask(const char* text) {
  static const char* const kNames[12] = {"b", "y", "select", "start", "up", "down", "left", "right", "a", "x", "l", "r"};
  uint32_t mask = 0;
  const char* p = text ? text : "";
  for (;;) {
    const char* end = p;
    while (*end && !is_sep(*end)) ++end;
    const size_t n = static_cast<size_t>(end - p);
    if (n == 0) {
      // A trailing separator is allowed; an empty name anywhere else voids the list.
      if (*end == '\0' && p != text) return mask;
      // Examples: "a+" keeps the mask of a, while "+a", "a++b" and "" give 0.
      return 0;
    }
    // The limit leaves room for the terminator. A name this long voids the whole list, where a
    // shorter unknown one is logged and skipped.
    if (n >= 32) return 0;
    char name[32];
    std::memcpy(name, p, n);
    name[n] = '\0';
    int found = -1;
    for (int i = 0; i < 12; ++i)
      if (std::strcmp(name, kNames[i]) == 0) found = i;
    if (found < 0)
      DorvakLogPrintf("script: unknown button '%s'\n", name);
    else
      mask |= 1u << found;
    if (*end == '\0') return mask;
    p = end + 1;
  }
}

// On true the caller owns the malloc'd buffer; on false neither output is touched.
bool ParseHexBytes(const char* text, uint32_t address, uint8_t** bytes, int32_t* length) {
  const size_t n = text ? std::strlen(text) : 0;
  if (n < 2 || n % 2 != 0) return false;
  for (size_t i = 0; i < n; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  // Both terms are bounded before they are added, so the sum cannot wrap.
  const uint64_t count = n / 2;
  // Example: two bytes at 0x1FFFE end exactly at 0x20000 and pass, while three bytes there are
  // refused.
  if (address > kWorkRamBytes || count > kWorkRamBytes || uint64_t{address} + count > kWorkRamBytes) return false;
  auto* out = static_cast<uint8_t*>(std::malloc(count));
  if (!out) return false;
  for (size_t i = 0; i < count; ++i) {
    const char pair[3] = {text[2 * i], text[2 * i + 1], '\0'};
    out[i] = static_cast<uint8_t>(std::strtoul(pair, nullptr, 16));
  }
  *bytes = out;
  *length = static_cast<int32_t>(count);
  return true;
}

void ScriptFree() {
  for (ScriptEntry& e : s_entries) std::free(e.bytes);
  s_entries.clear();
  // These point into the buffers freed above; left in place, they would make the next tick read
  // freed memory.
  s_force.clear();
  s_index = 0;
  s_phase = 1;
  s_counter = 0;
}

// The old script is dropped only once the new file is open, so a path that cannot be opened leaves
// the loaded script alone. Rejected lines do not clear pending_wait, so their wait passes to the
// next entry that is kept; a wait after the last entry has nothing to attach to and is dropped.
void LoadScriptFile(const char* path) {
  FILE* f = path ? std::fopen(path, "rb") : nullptr;
  if (!f) {
    DorvakLogPrintf("script: cannot open '%s'\n", path ? path : "");
    return;
  }
  ScriptFree();
  int pending_wait = 0;
  char line[1024];
  bool overlong = false;
  while (std::fgets(line, sizeof line, f)) {
    size_t len = std::strlen(line);
    const bool complete = len > 0 && line[len - 1] == '\n';
    if (overlong) {
      // The rest of a line that was too long: skipped with it.
      overlong = !complete;
      continue;
    }
    while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r')) line[--len] = '\0';
    // Measured without the line end: 255 characters pass, 256 are dropped. If the piece read had
    // no newline, the rest is still in the file and the following reads skip it.
    if (len > kMaxLine) {
      overlong = !complete;
      continue;
    }
    // Cut before the line is split, so # cannot be part of an argument or key name.
    if (char* hash = std::strchr(line, '#')) *hash = '\0';
    char cmd[64] = "", arg[64] = "", num[64] = "";
    // Each width is one below its array size, for the terminator. hostkey and pokefor go back to
    // the line for what these three tokens do not hold.
    const int tokens = std::sscanf(line, "%63s %63s %63s", cmd, arg, num);
    if (tokens <= 0) continue;
    ScriptEntry e = blank_entry();
    bool make = true;
    if (std::strcmp(cmd, "wait") == 0) {
      pending_wait = add_wait(pending_wait, parse_int(arg, 0));
      make = false;
    } else if (std::strcmp(cmd, "press") == 0) {
      // A mask of 0 still makes an entry, so a list of unknown names acts as a pause of count
      // ticks.
      e.flags = static_cast<int32_t>(ParseButtonMask(arg));
      e.count = parse_int(num, 1);
    } else if (std::strcmp(cmd, "savestate") == 0) {
      // The mask keeps the slot in 0 to 15, clear of the command bits: 17 becomes slot 1.
      e.flags = kScriptSave | (parse_int(arg, 0) & 15);
    } else if (std::strcmp(cmd, "loadstate") == 0) {
      e.flags = kScriptLoad | (parse_int(arg, 0) & 15);
    } else if (std::strcmp(cmd, "hostoption") == 0) {
      std::snprintf(e.option, sizeof e.option, "%s", arg);
      e.value = parse_int(num, 0);
    } else if (std::strcmp(cmd, "hostfocus") == 0) {
      e.focus_ms = parse_int(arg, 1);
      // With 0 here, TickScriptImpl would take the entry for a pad press.
      if (e.focus_ms < 1) e.focus_ms = 1;
    } else if (std::strcmp(cmd, "hosthold") == 0 || std::strcmp(cmd, "hostpadhold") == 0) {
      // The two commands first differ at index 4: 'h' in hosthold, 'p' in hostpadhold.
      const bool pad = cmd[4] == 'p';
      e.hold_ms = parse_int(num, 100);
      if (e.hold_ms < 1) e.hold_ms = 100;
      if (pad) {
        const SDL_GamepadButton b = SDL_GetGamepadButtonFromString(arg);
        if (b == SDL_GAMEPAD_BUTTON_INVALID) {
          DorvakLogPrintf("script: unknown host key '%s'\n", arg);
          make = false;
        }
        // Shifted by one so that 0 can mean no button, as SDL's own numbering starts at 0; execute
        // takes the 1 off again.
        e.pad_button = b + 1;
      } else {
        e.key = static_cast<int32_t>(SDL_GetKeyFromName(arg));
        if (e.key == SDLK_UNKNOWN) {
          DorvakLogPrintf("script: unknown host key '%s'\n", arg);
          make = false;
        }
      }
    } else if (std::strcmp(cmd, "hostkey") == 0) {
      // The key name is the rest of the line (names such as "Keypad -" hold spaces).
      const char* rest = std::strstr(line, "hostkey") + 7;
      while (*rest == ' ' || *rest == '\t') ++rest;
      char name[128];
      std::snprintf(name, sizeof name, "%s", rest);
      // Blanks left in front of a cut-off # comment would otherwise become part of the name and
      // make the lookup fail.
      for (size_t n = std::strlen(name); n > 0 && (name[n - 1] == ' ' || name[n - 1] == '\t');) name[--n] = '\0';
      e.key = static_cast<int32_t>(SDL_GetKeyFromName(name));
      if (e.key == SDLK_UNKNOWN) {
        DorvakLogPrintf("script: unknown host key '%s'\n", name);
        make = false;
      }
    } else if (std::strcmp(cmd, "poke") == 0 || std::strcmp(cmd, "pokefor") == 0 ||
               std::strcmp(cmd, "forcepoke") == 0) {
      char* end = nullptr;
      const unsigned long address = std::strtoul(arg, &end, 16);
      // The whole token must be hex digits, with or without 0x. The upper bound matters where
      // unsigned long has 64 bits: it keeps the cast below from dropping high bits.
      const bool ok_address = end != arg && *end == '\0' && address <= 0xFFFFFFFFul;
      // num holds at most 63 characters, so one poke carries up to 31 bytes; longer data is cut to
      // an odd number of digits and refused.
      if (!ok_address || !ParseHexBytes(tokens >= 3 ? num : "", static_cast<uint32_t>(address), &e.bytes, &e.length)) {
        make = false;  // rejected silently
      } else {
        e.address = static_cast<uint32_t>(address);
        // Only forcepoke starts with f; poke and pokefor share a flag and differ in their count
        // alone.
        e.flags = cmd[0] == 'f' ? kScriptForcePoke : kScriptPoke;
        if (std::strcmp(cmd, "pokefor") == 0) {
          char frames[64] = "";
          std::sscanf(line, "%*63s %*63s %*63s %63s", frames);
          e.count = parse_int(frames, 1);
          if (e.count < 1) e.count = 1;
        }
      }
    } else {
      DorvakLogPrintf("script: unknown command '%s'\n", cmd);
      make = false;
    }
    if (!make) continue;
    e.wait = pending_wait;
    pending_wait = 0;
    s_entries.push_back(e);
  }
  std::fclose(f);
  if (!s_entries.empty()) {
    s_index = 0;
    s_phase = 1;
    s_counter = s_entries[0].wait;
    DorvakLogPrintf("script: loaded %d entries from '%s'\n", static_cast<int>(s_entries.size()), path);
  }
}

void ScriptApplyForcePokes() {
  // List order decides where pokes overlap: the one added later is written last and wins.
  for (const ForcePoke& p : s_force)
    if (uint64_t{p.address} + static_cast<uint64_t>(p.length) <= kWorkRamBytes)
      std::memcpy(g_ram + p.address, p.bytes, static_cast<size_t>(p.length));
}

// Phase 1 counts the wait down; the call that finds it at 0 switches to phase 0 and runs the entry
// at once. When the count is used up, one further call steps to the next entry and returns 0.
// Example: "wait 2" and "press a 3" return 0 twice, 0x100 three times, then 0 for the step.
uint32_t TickScriptImpl(bool in_menu) {
  // Placed before the end-of-script test, so force pokes go on after the last entry; they pause
  // while in_menu is set.
  if (!in_menu) ScriptApplyForcePokes();
  if (s_index >= static_cast<int>(s_entries.size())) return 0;
  if (s_phase == 1) {
    if (s_counter > 0) {
      --s_counter;
      return 0;
    }
    s_phase = 0;
    s_counter = s_entries[s_index].count;
  }
  if (s_counter <= 0) {
    ++s_index;
    s_phase = 1;
    s_counter = s_index < static_cast<int>(s_entries.size()) ? s_entries[s_index].wait : 0;
    return 0;
  }
  --s_counter;
  const ScriptEntry& e = s_entries[s_index];
  // A press is what remains when no other kind is marked. Its mask uses bits 0 to 11, clear of the
  // command bits 28 to 31.
  const bool press = !(e.flags & (kScriptSave | kScriptLoad | kScriptPoke | kScriptForcePoke)) && !e.option[0] &&
                     !e.focus_ms && !e.key && !e.pad_button;
  if (press) return static_cast<uint32_t>(e.flags);
  // Runs on each tick of the count, which is how pokefor repeats its write.
  execute(e);
  return 0;
}

// Due means the entry is active or its wait has run out; pad, focus, state and poke entries are
// left out. It also holds when the count is used up, and the next tick then only steps to the
// following entry.
bool ScriptMenuTickDue() {
  if (s_index >= static_cast<int>(s_entries.size())) return false;
  const ScriptEntry& e = s_entries[s_index];
  const bool host_entry = e.option[0] || (e.key && !(e.flags & (kScriptSave | kScriptLoad)));
  return host_entry && (s_phase == 0 || s_counter == 0);
}

int ScriptEntryCount() { return static_cast<int>(s_entries.size()); }
// The pointer lasts until the script is reloaded or freed.
const ScriptEntry* ScriptEntryAt(int index) {
  return index >= 0 && index < static_cast<int>(s_entries.size()) ? &s_entries[index] : nullptr;
}
