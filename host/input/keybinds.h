// Keyboard bindings of the two SNES pads: one SDL scancode per button and player, read from
// config.ini ([Keyboard.Keybinds.Player1], [Keybinds.Player2] or [Keyboard.Keybinds.Player2]; the
// legacy [Keybinds.Player1] migrates into the first), saved back, and turned into pad bits from
// SDL's keyboard state. Main thread only.
#pragma once

#include <cstdint>

constexpr int kKeybindButtons = 12;  // a, b, x, y, l, r, start, select, up, down, left, right

// Defaults for both players, then the selected configuration file; migrates the legacy section.
// The argument is ignored.
void keybinds_init(const char* unused = nullptr);
// Player 2 when `player` is 2, player 1 otherwise; 0 for an index outside 0..11.
uint32_t keybinds_get_button(int player, int index);
void keybinds_set_button(int player, int index, uint32_t scancode);
// Held buttons (state: one entry per scancode) as the SNES joypad word's top twelve bits shifted
// down by four: r 0x1 ... b 0x800. 0 for a null state or a player other than 1 or 2.
uint16_t keybinds_read_player(const bool* keyboard_state, int player);
// The same buttons in pad-word order: b, y, select, start, up, down, left, right, a, x, l, r.
uint16_t keybinds_read_player_runner(const bool* keyboard_state, int player);
void keybinds_save();
void keybinds_reset_player(int player);
uint32_t (*keybinds_get())[kKeybindButtons];
int keybinds_button_count();
const char* keybinds_button_name(int index);
