// Hotkey key map and gamepad chord map: keys and chords to host command numbers.
#include <SDL3/SDL.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/config/dorvak_config.h"
#include "host/base/dorvak_log.h"
#include "host/config/kyr_config.h"
#include "host/base/util.h"

// Turns key and gamepad-button names from config entries into command numbers, and answers which
// command an incoming key or button event stands for. Both maps are growable arrays whose entries
// are linked into chains by 1-based indices, so index 0 ends a chain and a zeroed head array means
// empty. Entry readers look up the command row by name, split the value at commas and add one
// binding per item; the Find functions then walk a single chain. Gamepad entries must be read
// before the defaults are installed, because reading records which players already have their own
// controls. A reload rebuilds only the key map.
const uint8_t kKbdRemap[12] = {4, 5, 6, 7, 2, 3, 8, 0, 9, 1, 10, 11};
// The index is the control number and the value is a button id from kGamepadKeys: entry 0 is 11,
// so DpadUp drives the first control.
const uint8_t kDefaultGamepadCmds[12] = {11, 12, 13, 14, 4, 6, 1, 0, 3, 2, 9, 10};

namespace {

// The comma-separated item at position i of an entry binds to first + i, and items past count are
// ignored. A first of 0 is special: its items all bind to command 0.
struct KeyNameRow {
  const char* name;
  uint16_t first;
  uint16_t count;
};

// Several names may share a command, as ScaleUp and WindowBigger do. The slot rows address single
// members of the Load and Save ranges, so SaveSlot3 equals the third item of Save.
constexpr KeyNameRow kKeyNameId[] = {
    {"Null", 0, 65535},
    {"Controls", kCmdControls, 12},
    {"ControlsP2", kCmdControlsP2, 12},
    {"Load", kCmdLoad, 20},
    {"Save", kCmdSave, 20},
    {"Fullscreen", kCmdFullscreen, 1},
    {"Reset", kCmdReset, 1},
    {"Pause", kCmdPause, 1},
    {"PauseDimmed", kCmdPauseDimmed, 1},
    {"Turbo", kCmdTurbo, 1},
    {"WindowBigger", kCmdWindowBigger, 1},
    {"WindowSmaller", kCmdWindowSmaller, 1},
    {"VolumeUp", kCmdVolumeUp, 1},
    {"VolumeDown", kCmdVolumeDown, 1},
    {"DisplayPerf", kCmdDisplayPerf, 1},
    {"ToggleRenderer", kCmdToggleRenderer, 1},
    {"ToggleWidescreen", kCmdToggleWidescreen, 1},
    {"Rewind", kCmdRewind, 1},
    {"Screenshot", kCmdScreenshot, 1},
    {"Mute", kCmdMute, 1},
    {"Menu", kCmdMenu, 1},
    {"SaveSlot1", kCmdSave + 0, 1},
    {"SaveSlot2", kCmdSave + 1, 1},
    {"SaveSlot3", kCmdSave + 2, 1},
    {"SaveSlot4", kCmdSave + 3, 1},
    {"SaveSlot5", kCmdSave + 4, 1},
    {"SaveSlot6", kCmdSave + 5, 1},
    {"SaveSlot7", kCmdSave + 6, 1},
    {"SaveSlot8", kCmdSave + 7, 1},
    {"SaveSlot9", kCmdSave + 8, 1},
    {"SaveSlot10", kCmdSave + 9, 1},
    {"LoadSlot1", kCmdLoad + 0, 1},
    {"LoadSlot2", kCmdLoad + 1, 1},
    {"LoadSlot3", kCmdLoad + 2, 1},
    {"LoadSlot4", kCmdLoad + 3, 1},
    {"LoadSlot5", kCmdLoad + 4, 1},
    {"LoadSlot6", kCmdLoad + 5, 1},
    {"LoadSlot7", kCmdLoad + 6, 1},
    {"LoadSlot8", kCmdLoad + 7, 1},
    {"LoadSlot9", kCmdLoad + 8, 1},
    {"LoadSlot10", kCmdLoad + 9, 1},
    {"ToggleFPS", kCmdDisplayPerf, 1},
    {"ScaleUp", kCmdWindowBigger, 1},
    {"ScaleDown", kCmdWindowSmaller, 1},
};
static_assert(std::size(kKeyNameId) == 44);

const KeyNameRow* find_key_name(const char* key) {
  for (const KeyNameRow& row : kKeyNameId)
    if (StringEqualsNoCase(key, row.name)) return &row;
  return nullptr;
}

// Relies on the Load range lying below the Save range; a command numbered between the two would
// count as a slot as well.
bool is_slot_command(uint16_t c) { return c >= kCmdLoad && c < kCmdSave + 20; }

// Key map: entries in insertion order, chained per (code mod 255) through 1-based indices.
struct KeyEntry {
  uint16_t code, command, next;
};
constexpr int kKeyChains = 255;
// The limit is tested only when the array grows. At 9984 entries (39 * 256) it still grows, and at
// 10240 it stops the program, so an index always fits in uint16_t.
constexpr size_t kKeyGrowth = 256, kKeyLimit = 10000;
KeyEntry* s_keys = nullptr;
size_t s_key_count = 0;
uint16_t s_key_heads[kKeyChains];

// Chord map: one chain per trigger button, ordered by falling number of held buttons.
struct ChordEntry {
  uint32_t mask;
  uint16_t command, next;
};
constexpr int kChordChains = 2 * kGamepadButtonsPerPlayer;
constexpr size_t kChordGrowth = 64, kChordLimit = 1000;
ChordEntry* s_chords = nullptr;
size_t s_chord_count = 0, s_chord_capacity = 0;
uint16_t s_chord_heads[kChordChains];
uint8_t s_assigned_controls = 0;  // bit 0: [GamepadMap] named Controls, bit 1: ControlsP2

struct GamepadName {
  const char* name;
  uint8_t id;
};
// The first matching prefix wins, so "Back" has to stand before "B"; otherwise "Back" would match
// as B and fail on the leftover "ack".
constexpr GamepadName kGamepadKeys[] = {
    {"Back", 4},     {"Guide", 5},     {"Start", 6},     {"L3", 7},         {"R3", 8},
    {"L1", 9},       {"R1", 10},       {"DpadUp", 11},   {"DpadDown", 12},  {"DpadLeft", 13},
    {"DpadRight", 14}, {"L2", 15},     {"R2", 16},       {"Lb", 9},         {"Rb", 10},
    {"A", 0},        {"B", 1},         {"X", 2},         {"Y", 3},
};

bool is_none_item(const char* item) {
  return !*item || StringEqualsNoCase(item, "None") || StringEqualsNoCase(item, "(unbound)");
}

// Strips "Shift+", "Ctrl+", "Alt+", "Gui+" in any order and number; returns the rest.
const char* strip_modifiers(const char* text, uint16_t* bits) {
  // Passes repeat until one strips nothing, which makes the order free: for "Alt+Shift+A" the
  // first pass removes Alt+, the second Shift+, and the third ends the loop.
  for (bool more = true; more;) {
    more = false;
    static constexpr struct {
      const char* prefix;
      uint16_t bit;
    } kPrefixes[] = {{"Shift+", kKeyShift}, {"Ctrl+", kKeyCtrl}, {"Alt+", kKeyAlt}, {"Gui+", kKeyGui}};
    for (const auto& p : kPrefixes) {
      if (const char* rest = StringStartsWithNoCase(text, p.prefix)) {
        text = rest;
        *bits |= p.bit;
        more = true;
      }
    }
  }
  return text;
}

// Packs a 32-bit SDL keycode into 16 bits. The scancode flag keeps keys with equal low bits apart:
// F1 is 0x4000003A and ':' is 0x3A. Binding and lookup must both use this function or codes will
// not match.
uint16_t key_code_of(SDL_Keycode key, uint16_t modifiers) {
  return uint16_t((key & 0x1FF) | ((key & SDLK_SCANCODE_MASK) ? kKeyScancodeBit : 0) | modifiers);
}

// Binds one [KeyMap] item; reports unknown names and duplicates.
void bind_key_item(const char* item, uint16_t command) {
  uint16_t mods = 0;
  const char* rest = strip_modifiers(item, &mods);
  SDL_Keycode key = SDL_GetKeyFromName(rest);
  if (key == SDLK_UNKNOWN) {
    DorvakLogPrint(stderr, "Unknown key: '%s'\n", rest);
    return;
  }
  uint16_t code = key_code_of(key, mods);
  if (code == 0 || !KeyMapHash_Add(code, command)) DorvakLogPrint(stderr, "Duplicate key: '%s'\n", rest);
}

// Reads a chord "Held+Held+Trigger"; false when a name is not a gamepad button.
bool parse_chord(const char* item, int* trigger, uint32_t* held) {
  // Each name is provisionally the trigger and becomes a held button only when a '+' follows.
  // "L1+R1+A" gives mask 0x600 (bits 9 and 10) and trigger 0. The outputs are written only on
  // success.
  const char* p = item;
  int last = -1;
  uint32_t mask = 0;
  while (true) {
    const GamepadName* found = nullptr;
    for (const GamepadName& g : kGamepadKeys) {
      if (const char* rest = StringStartsWithNoCase(p, g.name)) {
        found = &g;
        p = rest;
        break;
      }
    }
    if (!found) return false;
    last = found->id;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == 0) break;
    if (*p != '+') return false;
    ++p;
    mask |= 1u << last;
  }
  *trigger = last;
  *held = mask;
  return true;
}

}  // namespace

void KeyMapClear() {
  free(s_keys);
  s_keys = nullptr;
  // The count must drop to 0 together with the pointer, since a count divisible by kKeyGrowth is
  // what makes the next add allocate.
  s_key_count = 0;
  memset(s_key_heads, 0, sizeof s_key_heads);
}

void GamepadMapClear() {
  free(s_chords);
  s_chords = nullptr;
  s_chord_count = s_chord_capacity = 0;
  memset(s_chord_heads, 0, sizeof s_chord_heads);
  // Forgetting the named controls lets GamepadMapInstallDefaults supply both players again.
  s_assigned_controls = 0;
}

// The first binding of a key wins and a second one returns false, apart from the slot and Rewind
// pairings below. Command 0 is stored like the others, so a key listed under Null stays reserved
// against later entries.
bool KeyMapHash_Add(uint16_t key_code, uint16_t command) {
  if (s_key_count % kKeyGrowth == 0) {
    if (s_key_count > kKeyLimit) Die("Too many keys");
    auto* grown = static_cast<KeyEntry*>(realloc(s_keys, (s_key_count + kKeyGrowth) * sizeof(KeyEntry)));
    if (!grown) Die("realloc failure");
    s_keys = grown;
  }
  const uint16_t index = uint16_t(s_key_count + 1);
  // The entry is written first but linked only after the walk finds no duplicate, so dropping it
  // needs nothing more than the count. Growth comes before link is taken, as realloc may move the
  // entries link points into.
  s_keys[s_key_count++] = {key_code, command, 0};
  uint16_t* link = &s_key_heads[key_code % kKeyChains];
  while (*link) {
    KeyEntry& e = s_keys[*link - 1];
    if (e.code == key_code) {
      --s_key_count;  // the new entry goes again
      // A slot key rebound to Rewind becomes Rewind; a slot binding of a Rewind key is absorbed.
      if (is_slot_command(e.command) && command == kCmdRewind) {
        e.command = kCmdRewind;
        return true;
      }
      return e.command == kCmdRewind && is_slot_command(command);
    }
    link = &e.next;
  }
  *link = index;
  return true;
}

void GamepadMap_Add(int button, uint32_t modifiers, uint16_t command) {
  if (button < 0 || button >= kChordChains) return;
  if (s_chord_count == s_chord_capacity) {
    if (s_chord_count > kChordLimit) Die("Too many joypad keys");
    auto* grown =
        static_cast<ChordEntry*>(realloc(s_chords, (s_chord_capacity + kChordGrowth) * sizeof(ChordEntry)));
    if (!grown) Die("realloc failure");
    s_chords = grown;
    s_chord_capacity += kChordGrowth;
  }
  // The new chord goes in front of the first entry that needs as many or fewer held buttons. L1+A
  // therefore precedes plain A whichever was added first, and between equal counts the later
  // addition is found first.
  const int bits = std::popcount(modifiers);
  uint16_t* link = &s_chord_heads[button];
  while (*link) {
    const ChordEntry& e = s_chords[*link - 1];
    if (e.mask == 0 || std::popcount(e.mask) <= bits) break;
    link = &s_chords[*link - 1].next;
  }
  s_chords[s_chord_count] = {modifiers, command, *link};
  *link = uint16_t(++s_chord_count);
}

int FindCmdForSdlKey(uint32_t keycode, uint32_t modifiers) {
  // Lets through only bits 0 to 8 and the scancode bit 30. Keycodes with other bits would lose
  // them in key_code_of and could pass for a different key.
  if (keycode & 0xBFFFFE00u) return 0;
  const uint32_t folded = keycode & ~4u;  // right-hand modifier keys onto the left ones
  uint16_t mods = 0;
  // A modifier key's own press may already carry its modifier bit, so that bit is left out;
  // otherwise a binding of Ctrl alone would be looked up as Ctrl plus Ctrl. Only this test uses
  // the folded code, so left and right keys can still be bound separately.
  if ((modifiers & SDL_KMOD_CTRL) && folded != SDLK_LCTRL) mods |= kKeyCtrl;
  if ((modifiers & SDL_KMOD_ALT) && folded != SDLK_LALT) mods |= kKeyAlt;
  if ((modifiers & SDL_KMOD_SHIFT) && folded != SDLK_LSHIFT) mods |= kKeyShift;
  if ((modifiers & SDL_KMOD_GUI) && folded != SDLK_LGUI) mods |= kKeyGui;
  const uint16_t code = key_code_of(keycode, mods);
  for (uint16_t i = s_key_heads[code % kKeyChains]; i; i = s_keys[i - 1].next)
    if (s_keys[i - 1].code == code) return s_keys[i - 1].command;
  return 0;
}

int FindCmdForGamepadButton(int button, uint32_t held) {
  if (button < 0 || button >= kChordChains) return 0;
  // A chord matches when its required buttons are all held, and extra held buttons do not matter.
  // As the chain starts with the most demanding chords, L1+A beats A while L1 is down. A result of
  // 0 means unbound or bound to command 0.
  for (uint16_t i = s_chord_heads[button]; i; i = s_chords[i - 1].next)
    if ((s_chords[i - 1].mask & ~held) == 0) return s_chords[i - 1].command;
  return 0;
}

void ConfigFormatShortcut(int command, char* out, size_t size) {
  if (!out || size == 0) return;
  out[0] = 0;
  // Insertion order decides: with several keys on one command, the first one added is shown. With
  // none, out stays an empty string.
  for (size_t i = 0; i < s_key_count; ++i) {
    const KeyEntry& e = s_keys[i];
    if (e.command != command) continue;
    // Reverses key_code_of, which kept enough of the keycode for SDL to name the key.
    SDL_Keycode key = (e.code & 0x1FF) | ((e.code & kKeyScancodeBit) ? SDLK_SCANCODE_MASK : 0);
    snprintf(out, size, "%s%s%s%s%s", (e.code & kKeyCtrl) ? "Ctrl+" : "", (e.code & kKeyAlt) ? "Alt+" : "",
             (e.code & kKeyShift) ? "Shift+" : "", (e.code & kKeyGui) ? "Gui+" : "", SDL_GetKeyName(key));
    return;
  }
}

bool KeyMapReadEntry(const char* key, const char* value) {
  if (StringEqualsNoCase(key, "Controls") || StringEqualsNoCase(key, "ControlsP2") ||
      StringEqualsNoCase(key, "SaveStateMenu") || StringStartsWithNoCase(value, "Gamepad "))
    return true;
  const KeyNameRow* row = find_key_name(key);
  if (!row) return false;
  // Splitting "Ctrl+," at the comma would lose the key, so single-command rows with a comma skip
  // the splitting. A value that names no key is then ignored without a log line.
  if (row->count == 1 && strchr(value, ',')) {
    // The comma key itself: the whole value is one key.
    uint16_t mods = 0;
    SDL_Keycode k = SDL_GetKeyFromName(strip_modifiers(value, &mods));
    if (k != SDLK_UNKNOWN) KeyMapHash_Add(key_code_of(k, mods), row->first);
    return true;
  }
  std::string copy(value);
  char* cursor = copy.data();
  for (uint32_t i = 0; i < row->count; ++i) {
    char* item = NextDelim(&cursor, ',');
    if (!item) break;
    // A skipped item still uses up its position: "F1,None,F3" under Load binds F3 to kCmdLoad + 2.
    if (is_none_item(item)) continue;
    bind_key_item(item, row->first ? uint16_t(row->first + i) : 0);
  }
  return true;
}

bool GamepadMapReadEntry(const char* key, const char* value) {
  const KeyNameRow* row = find_key_name(key);
  if (!row) return false;
  // Set before the items are parsed, so naming the entry is enough to suppress that player's
  // defaults, even if no button in it is valid.
  if (row->first == kCmdControls) s_assigned_controls |= 1;
  if (row->first == kCmdControlsP2) s_assigned_controls |= 2;
  // Only the trigger is shifted to the second player's chains. Mask bits keep the plain button
  // ids, so lookups must pass held in that player's own numbering.
  const int chain_offset = row->first == kCmdControlsP2 ? kGamepadButtonsPerPlayer : 0;
  std::string copy(value);
  char* cursor = copy.data();
  for (uint32_t i = 0; i < row->count; ++i) {
    char* item = NextDelim(&cursor, ',');
    if (!item) break;
    if (!*item) continue;
    int trigger;
    uint32_t held;
    if (!parse_chord(item, &trigger, &held)) {
      DorvakLogPrint(stderr, "Unknown gamepad button: '%s'\n", item);
      continue;
    }
    GamepadMap_Add(trigger + chain_offset, held, row->first ? uint16_t(row->first + i) : 0);
  }
  return true;
}

// Defaults need no held buttons, so they go behind existing chords on the same button but ahead of
// plain bindings already there.
void GamepadMapInstallDefaults() {
  for (int player = 0; player < 2; ++player) {
    if (s_assigned_controls & (1 << player)) continue;
    for (int i = 0; i < 12; ++i)
      GamepadMap_Add(kDefaultGamepadCmds[i] + player * kGamepadButtonsPerPlayer, 0,
                     uint16_t((player ? kCmdControlsP2 : kCmdControls) + i));
  }
}

namespace {
void ReadKeyMapEntry(void* user, const char* section, const char* key, const char* value) {
  // Other sections are dropped, so a reload does not apply their settings again.
  if (StringEqualsNoCase(section, "KeyMap")) ReadConfigEntry(user, section, key, value);
}
}  // namespace

bool ConfigReloadKeyMap(const char* path) {
  // Must come before the read, because KeyMapHash_Add refuses keys that are still bound. If the
  // read fails, the old bindings are already gone.
  KeyMapClear();
  // Bit 0 stands for source[0] and bit 1 for source[1]; with both equal to 1 the value is 3.
  g_config.keyboard_players = uint8_t((g_config.source[0] == 1 ? 1 : 0) | (g_config.source[1] == 1 ? 2 : 0));
  return DorvakIniRead(path ? path : DorvakConfigPath(), ReadKeyMapEntry, nullptr);
}
