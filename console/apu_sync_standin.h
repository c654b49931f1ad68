// STAND-IN for the CPU-side audio synchronisation, until the real synchronisation lands (it
// replaces this file wholesale). The flags are plain globals the real code keeps too. A CPU port
// write is recorded in the audio trace and stored at once (no time-stamped queue yet); a sync
// does nothing, so the audio unit advances through the catch-up budget and frame-boundary syncs.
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
// last reset or queue clear).
int apu_guest_clock_base_valid(const Apu* apu);

// CPU write to an audio port (port = address & 3).
void RtlApuWrite(uint16_t adr, uint8_t val);
// Advances the sound unit to the CPU's time; caller holds RtlApuLock.
void rtl_sync_apu_to_cpu_locked();
// Offers a CPU port read to the registered read observers; returns the byte as left.
uint8_t rtl_apu_port_observers_read(uint16_t adr, uint8_t val);
