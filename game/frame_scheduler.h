// The game's frame scheduler: the guest's main program runs as a resumable task in the interpreter
// bridge, in slices of at most one line, with NMI at the vertical-blank edge and IRQ when the
// machine raises it; the frame ends when the CPU reaches line 225. The drawing replays the frame's
// raster record line by line with HDMA.
#pragma once

#include <cstdint>

// Where the main program stands; saved in snapshots.
struct DorvakSchedulerState {
  uint32_t resume_pc;  // 24-bit guest address of the next slice; 0 = not started
  uint8_t vblank_due;  // the next frame opens with the vertical-blank edge
};

extern DorvakSchedulerState g_dorvak_sched;

// The record's callbacks.
void initialize();
void GameRunOneFrame();
void GameDrawPpuFrame();
// Forgets the scheduler's position: the next frame starts at the reset vector without NMI.
void GameSessionReset();
