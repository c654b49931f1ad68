// STAND-IN: see apu_sync_standin.h.
#include "console/apu_sync_standin.h"

uint8_t g_apu_frame_time_valid = 0;
uint8_t g_extended_frame_timing = 0;
uint64_t g_apu_last_sync_master = 0;
int g_interp_apu_driving = 0;
uint64_t g_apu_frame_clock[4] = {0, 0, 0, 0};
uint64_t g_apu_frame_start_master = 0;
uint64_t g_apu_pace_cycles_estimate = 0;
uint64_t g_apu_last_sync_cycles = 0;
int g_apu_standin_clock_base_valid = 0;

int rtl_apu_frame_timeline_active() { return g_apu_frame_time_valid; }

int rtl_apu_extended_frame_timing() { return g_extended_frame_timing; }

int apu_guest_clock_base_valid(const Apu* apu) { return apu && g_apu_standin_clock_base_valid; }
