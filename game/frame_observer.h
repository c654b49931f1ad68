// The per-frame side of the framework-write observers: the frame number every trace and the mine
// detector's window count in, the music routing's fade poll, the register-write trace (DORVAK_MMIO_TRACE), the raw work-RAM
// audit (DORVAK_RUMBLE_RAM) and the one-frame memory dump (DORVAK_DUMP_FRAME, DORVAK_DUMP_PREFIX).
#pragma once

#include <cstdint>

// Opens the register-write trace when DORVAK_MMIO_TRACE names a file; one that cannot be opened
// ends the process with code 1.
void DorvakHooksInit();
// Closes the register-write trace (nothing when none is open).
void DorvakHooksClose();
// Once per host frame, after the frame ran, with the host's frame counter.
void DorvakObserveFrame(uint32_t frame);
// The last frame number given to DorvakObserveFrame (0 before the first).
uint32_t DorvakObservedFrame();
// One register-write trace row (width 1 or 2) while the trace is open and under its row limit.
void DorvakMmioTraceRow(uint16_t reg, uint16_t value, unsigned width);
