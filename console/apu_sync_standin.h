// STAND-IN for the parts of the CPU-side audio synchronisation that the interpreter bridge reads,
// until the real synchronisation lands (it replaces this file wholesale). The flags are plain
// globals the real code keeps too; the clock-base query answers from a settable flag because the
// stand-in audio unit has no port queue.
#pragma once

#include <cstdint>

struct Apu;

// The per-frame audio timeline is active (port writes are stamped, syncs run to stamps).
extern uint8_t g_apu_frame_time_valid;
// Stamps count from the audio frame start instead of frame number x 17,088.
extern uint8_t g_extended_frame_timing;
// Guest master clock at the last catch-up accumulation or sync.
extern uint64_t g_apu_last_sync_master;
// Frame timeline: frame-start master clock, audio frame start, audio frame target (stamps), last
// frame period (audio ticks).
extern uint64_t g_apu_frame_clock[4];
extern uint64_t g_apu_frame_start_master;
// Grows by 256 on every guest access to the audio ports; its value at the last catch-up.
extern uint64_t g_apu_pace_cycles_estimate;
extern uint64_t g_apu_last_sync_cycles;
// Non-zero while the interpreter bridge drives the audio unit itself (no catch-up budget then).
extern int g_interp_apu_driving;

int rtl_apu_frame_timeline_active();
int rtl_apu_extended_frame_timing();

// Whether the audio unit's guest-clock base pair is set (a port write has been queued since the
// last reset). Stand-in: the value of g_apu_standin_clock_base_valid for a non-null unit.
int apu_guest_clock_base_valid(const Apu* apu);
extern int g_apu_standin_clock_base_valid;
