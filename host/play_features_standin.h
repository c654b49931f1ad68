// STAND-IN for run-ahead, hold-to-rewind, the save-state browser and the developer switches: every
// call declines or does nothing, so the loop plays plain frames. Delete with
// play_features_standin.cpp when those features land.
#pragma once

#include <cstdint>

void snes_runahead_set_frames(int frames);
void snes_runahead_configure();
// 0: declined, the caller runs the frame itself.
int snes_runahead_run_frame(int input);
void snes_runahead_shutdown();
void snes_runahead_set_capture(void (*capture)(void* context, int final), void* context);

void snes_rewind_configure();
void snes_rewind_shutdown();
void snes_rewind_commit();
bool snes_rewind_open();
bool snes_rewind_is_open();
bool snes_rewind_tick();
bool snes_rewind_restore_current();
void snes_rewind_note_frame();

bool snes_savestate_menu_poll_open(uint32_t input);
bool snes_savestate_menu_is_open();
uint32_t snes_savestate_menu_filter_guest_input(uint32_t input);
void snes_savestate_menu_note_frame(const uint32_t* pixels, int width, int height);
