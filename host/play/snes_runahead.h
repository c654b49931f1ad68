// Run-ahead: each host frame runs the authoritative frame, saves a rollback record, runs up to four
// speculative frames with the same input so the picture shown is the last of them, then loads the
// record back. Depth 0 is off. Main thread only.
#pragma once

// Clamped to 0..4; a changed depth is reported on the error stream.
void snes_runahead_set_frames(int frames);
int snes_runahead_frames();
// phase 0: the authoritative frame has run; 1: the frame to show has run.
void snes_runahead_set_capture(void (*capture)(void* context, int phase), void* context);
// CORVANE_RUNAHEAD overrides the depth when set and not empty.
void snes_runahead_configure();
bool snes_runahead_active();
void snes_runahead_shutdown();
// 0: nothing ran, the caller runs the frame itself. 1: the host frame ran and phase 1 was called.
int snes_runahead_run_frame(int input);
