// CPU-side audio synchronisation: keeps the sound unit's clock in step with the guest CPU's master
// clock. A CPU port write reaches the SPC700 at the APU time matching the CPU time it was made
// (stamped into the unit's port queue while the frame timeline is active); a CPU port read first
// advances the unit to the CPU's time. Without a timeline the unit runs on a catch-up budget fed
// by port accesses and, when the host stops consuming sound, by the wall clock.
// Emulation thread only; every touch of the sound unit holds RtlApuLock.
#pragma once

#include <cstdint>

struct Apu;

// The per-frame audio timeline is active (port writes are stamped, syncs run to stamps).
extern uint8_t g_apu_frame_time_valid;
// Stamps count from the APU frame start instead of frame number x 17,088.
extern uint8_t g_extended_frame_timing;
// Guest master clock at the start of the current frame (standard-timing stamps count from it).
extern uint64_t g_apu_frame_start_master;
// Frame-start master clock, APU frame start (stamp), APU frame target (stamp), last frame period
// (APU ticks).
extern uint64_t g_apu_frame_clock[4];
// Grows by 256 on every guest access to the audio ports; its value at the last catch-up.
extern uint64_t g_apu_pace_cycles_estimate;
extern uint64_t g_apu_last_sync_cycles;
// Guest master clock at the last catch-up accumulation or sync.
extern uint64_t g_apu_last_sync_master;
// Non-zero while the interpreter bridge drives the audio unit itself (no catch-up budget then).
extern int g_interp_apu_driving;
// Timed frame-boundary syncs (counted by the frame driver while CORVANE_PHASE_MS is on).
extern uint64_t s_apu_boundary_calls;
extern uint64_t s_apu_boundary_ns;

// The guest clock lives in the runtime: it registers its master-cycle counter and frame counter
// at start-up. Unregistered, both read as 0.
void apu_sync_set_clock_source(const uint64_t* master_cycles, const int32_t* frame_counter);

// Guest-time stamp (APU ticks) of a master clock under the timing mode in force.
uint64_t rtl_apu_guest_stamp(uint64_t master);

// Inline: the interpreter bridge asks both on every audio flush.
inline int rtl_apu_frame_timeline_active() { return g_apu_frame_time_valid; }
inline int rtl_apu_extended_frame_timing() { return g_extended_frame_timing; }
void RtlEnableExtendedFrameTiming();
// Last frame's length in frame units under extended timing; 1.0 otherwise.
double RtlLastFramePeriods();

// Whether the audio unit's guest-clock base pair is set (a port write has been queued since the
// last reset or queue clear).
int apu_guest_clock_base_valid(const Apu* apu);

// CPU write to an audio port (port = address & 3).
void RtlApuWrite(uint16_t adr, uint8_t val);
// At a frame's start: gives the sound unit a clock base at the frame's stamp when it has none, so
// the frame-boundary and CPU-port syncs run it by guest time even before any port write.
void rtl_apu_anchor_guest_clock();
// Advances the sound unit to the CPU's time; caller holds RtlApuLock.
void rtl_sync_apu_to_cpu_locked();
// Adds to the catch-up budget (nothing while the interpreter bridge drives the unit).
void rtl_accumulate_apu_catchup();
// Periodic sync once the guest clock moved 1,024 master clocks past the last one.
void rtl_apu_pace_check();

// Port observers. Write observers run before the lock and may swallow a write (nonzero result);
// read observers run with the lock held and may replace the value (first nonzero result wins).
using RtlApuPortObserverFn = int (*)(uint16_t adr, uint8_t value);
using RtlApuPortReadObserverFn = int (*)(uint16_t adr, uint8_t* value);
int RtlAddApuPortObserver(RtlApuPortObserverFn fn);
void RtlRemoveApuPortObserver(RtlApuPortObserverFn fn);
int RtlAddApuPortReadObserver(RtlApuPortReadObserverFn fn);
void RtlRemoveApuPortReadObserver(RtlApuPortReadObserverFn fn);
uint8_t rtl_apu_port_observers_read(uint16_t adr, uint8_t val);
int rtl_apu_port_observers_filter(uint16_t adr, uint8_t val);

// Pacing state kept by rollback records.
void rtl_apu_snapshot_pacing(uint64_t* start_master, uint8_t* timeline_flag);
void rtl_apu_restore_pacing(uint64_t start_master, int timeline_flag);
void rtl_apu_perf_snapshot(uint64_t* ns, uint64_t* calls);
void RtlNetplayAudioReset();
