// Host services that lower layers (runtime, console, mods) call "upward".
// They live in the SDL-free base library so any library can link them without a cycle;
// the desktop host plugs its SDL-backed behaviour in through the setters below.
#pragma once

#include <cstdint>

// Recursive audio mutex shared by the emulation thread and the audio callback thread.
// Nesting is counted per thread.
void RtlApuLock();
void RtlApuUnlock();
// Nesting depth of the calling thread (0 when it does not hold the mutex).
int RtlApuLockDepth();

// Called on the emulation thread after its outermost unlock; the host uses it to wait
// while too much audio is queued, so audio paces emulation. Null disables the wait.
using HostApuPaceFn = void (*)();
void host_set_apu_pace_hook(HostApuPaceFn fn);
// Marks the calling thread as the emulation thread (the only one that is paced).
void host_set_emulation_thread();

// Leaves a timestamped breadcrumb for the run report (ring in host/host_report.cpp) and prints it
// on the error stream; returns the print result. Any thread; a null format does nothing.
int host_report_breadcrumb(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
