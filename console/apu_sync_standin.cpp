// STAND-IN: see apu_sync_standin.h.
#include "console/apu_sync_standin.h"

#include "console/apu/apu.h"
#include "console/apu/audio_trace.h"
#include "console/snes.h"
#include "host/host_services.h"

uint8_t g_apu_frame_time_valid = 0;
uint8_t g_extended_frame_timing = 0;
uint64_t g_apu_last_sync_master = 0;
int g_interp_apu_driving = 0;
uint64_t g_apu_frame_clock[4] = {0, 0, 0, 0};
uint64_t g_apu_frame_start_master = 0;
uint64_t g_apu_pace_cycles_estimate = 0;
uint64_t g_apu_last_sync_cycles = 0;

int rtl_apu_frame_timeline_active() { return g_apu_frame_time_valid; }

int rtl_apu_extended_frame_timing() { return g_extended_frame_timing; }

int apu_guest_clock_base_valid(const Apu* apu) { return apu && apu->baseValid; }

void RtlApuWrite(uint16_t adr, uint8_t val) {
  Apu* apu = g_snes ? g_snes->apu : nullptr;
  if (!apu) return;
  // The lock is held over both the trace call and the port store, so no other holder can run
  // between the two. With no machine or no audio unit the write is dropped before the lock is
  // taken.
  RtlApuLock();
  audio_trace_on_cpu_port_write(adr & 3, val);
  // Only the low two address bits select the port, so $2146 lands on port 2.
  apu_writePortNow(apu, static_cast<uint8_t>(adr & 3), val);
  RtlApuUnlock();
}

void rtl_sync_apu_to_cpu_locked() {}

uint8_t rtl_apu_port_observers_read(uint16_t, uint8_t val) { return val; }
