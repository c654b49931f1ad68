// STAND-IN: run-ahead, rewind and the save-state browser decline (see play_features_standin.h).
#include "host/play_features_standin.h"

void snes_runahead_set_frames(int) {}
void snes_runahead_configure() {}
int snes_runahead_run_frame(int) { return 0; }
void snes_runahead_shutdown() {}
// Neither the callback nor its context is kept, so nothing here ever calls back.
void snes_runahead_set_capture(void (*)(void*, int), void*) {}

void snes_rewind_configure() {}
void snes_rewind_shutdown() {}
void snes_rewind_commit() {}
bool snes_rewind_open() { return false; }
bool snes_rewind_is_open() { return false; }
bool snes_rewind_tick() { return false; }
// True without touching any state: the game goes on from where it stood.
bool snes_rewind_restore_current() { return true; }
void snes_rewind_note_frame() {}

bool snes_savestate_menu_poll_open(uint32_t) { return false; }
bool snes_savestate_menu_is_open() { return false; }
// The word passes whole because no browser is ever open here to claim buttons; returning 0 would
// mute the pad.
uint32_t snes_savestate_menu_filter_guest_input(uint32_t input) { return input; }
void snes_savestate_menu_note_frame(const uint32_t*, int, int) {}
