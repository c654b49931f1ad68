// The save-state browser: a 512 x 448 panel, drawn in software, through which the player picks one of
// twelve slots with the pad or keyboard and loads or saves it. Each slot keeps a 128 x 112 thumbnail in
// a ".thumb" file ("STHB") beside the slot file. Pad words use the pad-word bit order (B bit 0,
// Select 2, Up 4, Down 5, A 8, X 9, R 11). Times are milliseconds held in signed 32-bit values and
// passed in by the caller. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kSaveMenuSlots = 12;
constexpr int kSaveMenuWidth = 512, kSaveMenuHeight = 448;
constexpr int kThumbWidth = 128, kThumbHeight = 112;
constexpr size_t kThumbFileSize = 12 + size_t(kThumbWidth) * kThumbHeight * 4;  // 57,356
// Slot paths and thumbnail paths are formed in buffers of this size; a path that does not fit is
// treated as no path (never cut).
constexpr size_t kSaveMenuPathBuffer = 256;

int snes_savestate_menu_is_open();
int snes_savestate_menu_poll_open(uint32_t pad);
void snes_savestate_menu_poll_nav(uint32_t pad, int32_t now_ms);
void snes_savestate_menu_handle_key(int key, int repeat);
void snes_savestate_menu_close();
uint32_t snes_savestate_menu_filter_guest_input(uint32_t pad);
void snes_savestate_menu_note_frame(const uint32_t* pixels, int width, int height);
// Open: the 512 x 448 panel and 1. Closed: null, 0, 0 and 0. Outputs may be null.
int snes_savestate_menu_overlay_image(const uint32_t** pixels, int* width, int* height);

// Pieces the panel is made of, exposed for the program's self-tests and the tests.
int snes_savestate_menu_selected();
const char* snes_savestate_menu_status();
// The slot's file path into buffer; false (and an empty buffer) when the slot has no path or its
// path does not fit.
bool snes_savestate_menu_slot_path(int index, char* buffer, size_t size);
// Thumbnail files: 1 on success. A reader accepts trailing bytes; anything short or with another
// header is refused.
int snes_thumb_write(const char* path, const uint32_t* pixels);
int snes_thumb_read(const char* path, uint32_t* pixels);
// First slot index of the three rows shown for a selection, and the page line ("01-03 / 12").
int snes_savestate_menu_first_row(int selected);
void snes_savestate_menu_page_line(int selected, char* buffer, size_t size);
// The key line: the keys bound to pad 1's Up/Down, A and X now, and the fixed ones
// ("KEYS: ARROWS SLOT  X LOAD  S SAVE  ESC BACK  1-9 JUMP" with the default bindings).
void snes_savestate_menu_key_line(char* buffer, size_t size);
// Back to the initial state (closed, slot 1, no thumbnails, no guard).
void snes_savestate_menu_reset();
