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

// Set by the main loop around each paced frame (per thread): only a producer thread is ever
// held back by audio back-pressure.
extern thread_local constinit bool g_audio_producer_active;

// Called on the outermost unlock of a producer thread, with the mutex still held once (depth
// already 0); the host waits there while too much audio is queued, so audio paces emulation.
// The hook sleeps with host_apu_mutex_release/host_apu_mutex_reacquire, which move the mutex
// without touching the depth or calling the hook again. Null disables the wait.
using HostApuPaceFn = void (*)();
void host_set_apu_pace_hook(HostApuPaceFn fn);
void host_apu_mutex_release();
void host_apu_mutex_reacquire();

// Whether run-ahead is in force. Run-ahead lives in the desktop host and registers its answer
// here; unregistered, the answer is false.
using HostRunaheadActiveFn = bool (*)();
void host_set_runahead_active_hook(HostRunaheadActiveFn fn);
bool host_runahead_active();

// Leaves a timestamped breadcrumb for the run report (ring in host/base/host_report.cpp) and prints it
// on the error stream; returns the print result. Any thread; a null format does nothing.
int host_report_breadcrumb(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
