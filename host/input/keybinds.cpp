/*
 * Holds a table of scancodes, one row per player, that configuration text fills and keyboard
 * polling turns into button bits. Loading starts from defaults and overlays the configuration
 * file, and the same table is later turned back into text for saving. Getters, setters and the
 * pointer from keybinds_get all work on that one live table, so a change shows in the next poll.
 * Two flags remember which sections the file contained; they decide whether an old section is
 * migrated and whether player 2 is written on save. keybinds_init must run first, since the table
 * starts all zero, meaning unbound.
 */
#include "host/input/keybinds.h"

#include <SDL3/SDL.h>

#include <cctype>
#include <cstring>

#include "host/config/dorvak_config.h"
#include "host/base/dorvak_log.h"
#include "host/base/util.h"

namespace {

uint32_t s_binds[2][kKeybindButtons];
bool s_legacy_p1 = false;
bool s_explicit_p2 = false;

constexpr const char* kButtonNames[kKeybindButtons] = {"a",     "b",      "x",  "y",    "l",    "r",
                                                       "start", "select", "up", "down", "left", "right"};
constexpr uint32_t kDefaultBinds[kKeybindButtons] = {
    SDL_SCANCODE_X,      SDL_SCANCODE_Z,      SDL_SCANCODE_S,  SDL_SCANCODE_A,    SDL_SCANCODE_C,    SDL_SCANCODE_V,
    SDL_SCANCODE_RETURN, SDL_SCANCODE_RSHIFT, SDL_SCANCODE_UP, SDL_SCANCODE_DOWN, SDL_SCANCODE_LEFT, SDL_SCANCODE_RIGHT};
// Bit of each button in keybinds_read_player (SNES joypad word >> 4) and in pad-word order.
constexpr uint16_t kJoypadBits[kKeybindButtons] = {0x8,   0x800, 0x4,  0x400, 0x2,  0x1,
                                                   0x100, 0x200, 0x80, 0x40,  0x20, 0x10};
constexpr uint16_t kPadWordBits[kKeybindButtons] = {1 << 8, 1 << 0, 1 << 9, 1 << 1, 1 << 10, 1 << 11,
                                                    1 << 3, 1 << 2, 1 << 4, 1 << 5, 1 << 6,  1 << 7};

struct Alias {
  const char* name;
  uint32_t scancode;
};
constexpr Alias kAliases[] = {
    {"enter", SDL_SCANCODE_RETURN}, {"return", SDL_SCANCODE_RETURN},       {"tab", SDL_SCANCODE_TAB},
    {"space", SDL_SCANCODE_SPACE},  {"lshift", SDL_SCANCODE_LSHIFT},       {"rshift", SDL_SCANCODE_RSHIFT},
    {"lctrl", SDL_SCANCODE_LCTRL},  {"rctrl", SDL_SCANCODE_RCTRL},         {"backslash", SDL_SCANCODE_BACKSLASH},
    {"escape", SDL_SCANCODE_ESCAPE}, {"esc", SDL_SCANCODE_ESCAPE},         {"backspace", SDL_SCANCODE_BACKSPACE},
};

int row_of(int player) { return player == 2 ? 1 : 0; }

int button_index(const char* key) {
  for (int i = 0; i < kKeybindButtons; ++i)
    if (StringEqualsNoCase(key, kButtonNames[i])) return i;
  return -1;
}

// Scancode of a binding value; 0 unbinds (with a message unless the value is "None").
uint32_t scancode_of(const char* section, const char* key, const char* value) {
  if (!*value) return 0;
  SDL_Scancode sc = SDL_GetScancodeFromName(value);
  if (sc != SDL_SCANCODE_UNKNOWN) return sc;
  char lower[32];
  size_t n = 0;
  // Stops at 31 characters to leave room for the terminator; every alias is far shorter.
  for (; value[n] && n < sizeof lower - 1; ++n) lower[n] = char(tolower(static_cast<unsigned char>(value[n])));
  lower[n] = 0;
  for (const Alias& a : kAliases)
    if (strcmp(lower, a.name) == 0) return a.scancode;
  if (!StringEqualsNoCase(value, "None"))
    DorvakLogPrint(stderr, "[config] Unknown gameplay key %s.%s = %s\n", section, key, value);
  return 0;
}

// Called for each file entry, once per pass. Pass 0 takes only the legacy player 1 section and
// pass 1 the current sections, so a current entry wins wherever it stands in the file: legacy a =
// Q with current a = W ends as W.
void read_entry(void* user, const char* section, const char* key, const char* value) {
  const int pass = *static_cast<const int*>(user);
  const bool legacy_p1 = StringEqualsNoCase(section, "Keybinds.Player1");
  const bool p2 = StringEqualsNoCase(section, "Keybinds.Player2") || StringEqualsNoCase(section, "Keyboard.Keybinds.Player2");
  if (legacy_p1) s_legacy_p1 = true;
  int row;
  if (pass == 0 && legacy_p1) {
    row = 0;
  } else if (pass == 1 && StringEqualsNoCase(section, "Keyboard.Keybinds.Player1")) {
    row = 0;
  } else if (p2) {
    // Set by any entry of a player 2 section, even one with an unknown button name.
    s_explicit_p2 = true;
    if (pass == 0) return;
    row = 1;
  } else {
    return;
  }
  const int index = button_index(key);
  if (index < 0) return;
  s_binds[row][index] = scancode_of(section, key, value);
}

const char* scancode_text(uint32_t sc) {
  // "None" is also what scancode_of reads back as unbound without a message, so an unbound button
  // survives a save and reload.
  if (sc == 0 || sc >= SDL_SCANCODE_COUNT) return "None";
  const char* name = SDL_GetScancodeName(SDL_Scancode(sc));
  return name && *name ? name : "None";
}

void fill_updates(ConfigUpdateEntry* out, const char* section, int row) {
  for (int i = 0; i < kKeybindButtons; ++i) out[i] = {section, kButtonNames[i], scancode_text(s_binds[row][i])};
}

// The state array must cover every index below SDL_SCANCODE_COUNT. Buttons sharing one key all get
// their bits.
uint16_t read_bits(const bool* state, int player, const uint16_t* bits) {
  if (!state || (player != 1 && player != 2)) return 0;
  uint16_t mask = 0;
  for (int i = 0; i < kKeybindButtons; ++i) {
    const uint32_t sc = s_binds[player - 1][i];
    // Bindings set through keybinds_set_button may hold any number; never read past the state.
    if (sc != 0 && sc < SDL_SCANCODE_COUNT && state[sc]) mask |= bits[i];
  }
  return mask;
}

}  // namespace

void keybinds_init(const char*) {
  s_legacy_p1 = s_explicit_p2 = false;
  for (auto& row : s_binds) memcpy(row, kDefaultBinds, sizeof row);
  for (int pass = 0; pass < 2; ++pass) DorvakIniRead(DorvakConfigPath(), read_entry, &pass);
  // Runs after both passes, so the migrated section receives the merged row: defaults, then legacy
  // entries, then current ones.
  if (s_legacy_p1) {
    ConfigUpdateEntry updates[kKeybindButtons];
    fill_updates(updates, "Keyboard.Keybinds.Player1", 0);
    const char* removed[] = {"Keybinds.Player1"};
    DorvakConfigUpdateRemoving(updates, kKeybindButtons, removed, 1);
  }
}

uint32_t keybinds_get_button(int player, int index) {
  if (index < 0 || index >= kKeybindButtons) return 0;
  return s_binds[row_of(player)][index];
}

// Takes the scancode unchecked; scancode_text and read_bits do the range test when it is used.
// Changes stay in memory until keybinds_save.
void keybinds_set_button(int player, int index, uint32_t scancode) {
  if (index < 0 || index >= kKeybindButtons) return;
  s_binds[row_of(player)][index] = scancode;
}

uint16_t keybinds_read_player(const bool* keyboard_state, int player) {
  return read_bits(keyboard_state, player, kJoypadBits);
}

uint16_t keybinds_read_player_runner(const bool* keyboard_state, int player) {
  return read_bits(keyboard_state, player, kPadWordBits);
}

void keybinds_save() {
  ConfigUpdateEntry updates[2 * kKeybindButtons];
  fill_updates(updates, "Keyboard.Keybinds.Player1", 0);
  size_t count = kKeybindButtons;
  // Without a player 2 section in the file, only the first 12 entries are filled and passed on,
  // and player 2's row is left out of the save.
  if (s_explicit_p2) {
    fill_updates(updates + kKeybindButtons, "Keybinds.Player2", 1);
    count += kKeybindButtons;
  }
  if (!DorvakConfigUpdate(updates, count))
    DorvakLogPrint(stderr, "[config] Unable to save controller bindings: %s\n", SDL_GetError());
}

void keybinds_reset_player(int player) { memcpy(s_binds[row_of(player)], kDefaultBinds, sizeof kDefaultBinds); }

// Exposes the live table itself, row 0 for player 1 and row 1 for player 2.
uint32_t (*keybinds_get())[kKeybindButtons] { return s_binds; }

int keybinds_button_count() { return kKeybindButtons; }

const char* keybinds_button_name(int index) {
  return index >= 0 && index < kKeybindButtons ? kButtonNames[index] : "?";
}
