// Hold-to-rewind: a ring of in-memory snapshots (machine and game state, PPU raster record, game
// flow record) taken every 2, 4 or 6 guest frames, 4 to 240 deep. While the gesture is held the loop
// steps back one snapshot per pass; releasing it commits the restored point and forgets newer ones.
// Main thread only.
#pragma once

#include <cstdint>

void snes_rewind_configure();
void snes_rewind_shutdown();
// Once after every guest frame the loop runs.
void snes_rewind_note_frame();
int snes_rewind_open();
int snes_rewind_is_open();
// 1 when one more snapshot back was restored.
int snes_rewind_tick();
unsigned snes_rewind_restore_current();
void snes_rewind_commit();
void snes_rewind_close();
void snes_rewind_step(int direction);
int snes_rewind_enabled();
float snes_rewind_selected_seconds();
void snes_rewind_note_framebuffer();
int snes_rewind_overlay_image(const uint32_t** pixels, int* width, int* height);

// For the loop's trace and the tests: snapshots held, the selection (-1 none), depth and interval.
int snes_rewind_count();
int snes_rewind_selection();
int snes_rewind_depth();
int snes_rewind_interval();
