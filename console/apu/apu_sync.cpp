/*
 * Turns guest CPU time into sound-unit time by one of two routes, chosen by
 * g_apu_frame_time_valid. With the flag set, rtl_apu_guest_stamp scales the master clock to APU
 * ticks, port writes are queued under that stamp and syncs run the unit up to it. With it clear,
 * accumulate adds to g_snes->apuCatchupCycles, snes_catchupApu is called, and a port write then
 * lands at once. rtl_apu_anchor_guest_clock supplies the clock base that a sync needs when no port
 * write has set one. rtl_sync_apu_to_cpu_locked expects its caller to hold RtlApuLock.
 */
#include "console/apu/apu_sync.h"

#include <cstdio>
#include <cstdlib>

#include "console/apu/apu.h"
#include "console/apu/audio_trace.h"
#include "console/apu/dsp.h"
#include "console/snes.h"
#include "host/base/dorvak_log.h"
#include "host/base/host_services.h"

uint8_t g_apu_frame_time_valid = 0;
uint8_t g_extended_frame_timing = 0;
uint64_t g_apu_frame_start_master = 0;
uint64_t g_apu_frame_clock[4] = {0, 0, 0, 0};
uint64_t g_apu_pace_cycles_estimate = 0;
uint64_t g_apu_last_sync_cycles = 0;
uint64_t g_apu_last_sync_master = 0;
int g_interp_apu_driving = 0;
uint64_t s_apu_boundary_calls = 0;
uint64_t s_apu_boundary_ns = 0;

namespace {

// At 32 ticks a sample this is 534 samples a frame; its ratio to kMasterPerFrame turns master
// clocks into ticks.
constexpr uint64_t kTicksPerFrame = 17088;
constexpr uint64_t kMasterPerFrame = 357368;
// Ceiling for one sync, 1,048,576 ticks or about 61 frames, so a unit that cannot reach its stamp
// does not hang the emulation thread.
constexpr uint64_t kSyncLimit = 0x100000;
constexpr int kObserverSlots = 8;

const uint64_t* s_master = nullptr;
const int32_t* s_frame = nullptr;

double s_touch_scale = -1.0;

// Consumer watch: the ring's read counter as last seen and when it changed; the previous
// accumulation time.
struct ConsumerWatch {
  uint32_t read_count;
  bool changed_seen;
  uint64_t changed_ms;
  bool prev_seen;
  uint64_t prev_ms;
};
ConsumerWatch s_watch = {};

RtlApuPortObserverFn s_apu_port_observers[kObserverSlots] = {};
int s_apu_port_observer_count = 0;
RtlApuPortReadObserverFn s_apu_read_observers[kObserverSlots] = {};
int s_apu_read_observer_count = 0;

uint64_t master_now() { return s_master ? *s_master : 0; }

Apu* apu_now() { return g_snes ? g_snes->apu : nullptr; }

double touch_scale() {
  if (s_touch_scale < 0.0) {
    const char* v = getenv("CORVANE_APU_TOUCH_CYCLES");
    double scale = 1.0;
    // The setting is in ticks per port access: each access adds 256 to the estimate, so 128 gives
    // a scale of 0.5. Text that parses to zero, a negative or not-a-number falls back to 1.0.
    if (v && v[0]) {
      scale = atof(v) / 256.0;
      if (!(scale > 0.0)) scale = 1.0;
    }
    s_touch_scale = scale;
  }
  return s_touch_scale;
}

void accumulate() {
  const uint64_t delta = g_apu_pace_cycles_estimate - g_apu_last_sync_cycles;
  g_apu_last_sync_cycles = g_apu_pace_cycles_estimate;
  const uint64_t ticks = static_cast<uint64_t>(static_cast<double>(delta) * touch_scale());
  // One access at scale 1.0 is 256 ticks and adds 512 / 7, about 73.1, to the budget.
  if (g_snes) g_snes->apuCatchupCycles += static_cast<double>(2 * ticks) / 7.0;
  g_apu_last_sync_master = master_now();

  const uint64_t now = audio_trace_wall_ms();
  bool paced = false;
  uint64_t wall_ticks = 0;
  if (host_runahead_active()) {
    paced = true;
  } else {
    const Apu* apu = apu_now();
    const uint32_t read = apu && apu->dsp ? apu->dsp->ringRead : 0;
    if (read != s_watch.read_count) {
      s_watch.read_count = read;
      s_watch.changed_ms = now;
      s_watch.changed_seen = true;
      paced = true;
    } else if (s_watch.changed_seen && now - s_watch.changed_ms <= 249) {
      // The host drains in blocks, so an unchanged counter still counts as live for up to 249 ms
      // after its last move.
      paced = true;
    } else if (s_watch.prev_seen) {
      // The host has stopped draining the ring: keep the sound program running on wall time.
      const uint64_t ms = now - s_watch.prev_ms;
      // At most 32 ms is credited per call, so a long pause adds 32,768 rather than a burst for
      // the whole gap.
      wall_ticks = (ms < 32 ? ms : 32) * 1024;
      if (g_snes) g_snes->apuCatchupCycles += static_cast<double>(wall_ticks);
    }
  }
  s_watch.prev_ms = now;
  s_watch.prev_seen = true;
  audio_trace_on_pace(paced ? 1 : 0, wall_ticks);
}

template <typename Fn>
int observer_add(Fn* slots, int& count, Fn fn) {
  if (!fn) return 0;
  // Adding a function twice succeeds without taking a second slot, so one removal is enough.
  for (int i = 0; i < count; ++i)
    if (slots[i] == fn) return 1;
  if (count >= kObserverSlots) return 0;
  slots[count++] = fn;
  return 1;
}

template <typename Fn>
void observer_remove(Fn* slots, int& count, Fn fn) {
  int at = -1;
  for (int i = 0; i < count; ++i)
    if (slots[i] == fn) at = i;
  if (at < 0) return;
  // Shifting down keeps registration order, which decides which read observer answers first.
  for (int i = at; i + 1 < count; ++i) slots[i] = slots[i + 1];
  --count;
  slots[count] = nullptr;
}

}  // namespace

void apu_sync_set_clock_source(const uint64_t* master_cycles, const int32_t* frame_counter) {
  s_master = master_cycles;
  s_frame = frame_counter;
}

uint64_t rtl_apu_guest_stamp(uint64_t m) {
  if (g_extended_frame_timing) {
    const uint64_t m1 = g_apu_frame_clock[0];
    return g_apu_frame_clock[1] + (m < m1 ? 0 : ((m - m1) * kTicksPerFrame) / kMasterPerFrame);
  }
  const uint64_t frame = static_cast<uint64_t>(static_cast<int64_t>(s_frame ? *s_frame : 0));
  uint64_t since = m - g_apu_frame_start_master;  // unsigned: a clock behind the start caps too
  // The cap keeps a late clock inside its frame: 357,367 maps to tick 17,087, one short of the
  // next frame's first stamp. Halfway, 178,684 gives 8,544.
  if (since > kMasterPerFrame - 1) since = kMasterPerFrame - 1;
  return frame * kTicksPerFrame + (since * kTicksPerFrame) / kMasterPerFrame;
}

void RtlEnableExtendedFrameTiming() { g_extended_frame_timing = 1; }

double RtlLastFramePeriods() {
  if (g_extended_frame_timing && g_apu_frame_clock[3] != 0)
    return static_cast<double>(g_apu_frame_clock[3]) / 17088.0;
  return 1.0;
}

int apu_guest_clock_base_valid(const Apu* apu) { return apu && apu->baseValid; }

void rtl_accumulate_apu_catchup() {
  if (!g_interp_apu_driving) accumulate();
}

void RtlApuWrite(uint16_t adr, uint8_t val) {
  if (s_apu_port_observer_count > 0) {
    bool claimed = false;
    // No early exit: each observer sees the write even after another has claimed it.
    for (int i = 0; i < s_apu_port_observer_count; ++i)
      if (s_apu_port_observers[i] && s_apu_port_observers[i](adr, val)) claimed = true;
    if (claimed) return;
  }
  RtlApuLock();
  Apu* apu = apu_now();
  const uint8_t port = static_cast<uint8_t>(adr & 3);
  if (!g_apu_frame_time_valid) {
    // The unit has to catch up on the old port value before the new one replaces it.
    if (!g_interp_apu_driving) accumulate();
    snes_catchupApu(g_snes);
  }
  audio_trace_on_cpu_port_write(port, val);
  if (apu) {
    if (g_apu_frame_time_valid) {
      const uint64_t stamp = rtl_apu_guest_stamp(master_now());
      // A full queue never drops a write: run the unit until the oldest entry applies.
      while (!apu_schedulePortWrite(apu, port, val, stamp)) apu_cycle(apu);
    } else {
      apu_writePortNow(apu, port, val);
    }
  }
  RtlApuUnlock();
}

void rtl_apu_anchor_guest_clock() {
  Apu* apu = apu_now();
  if (!apu) return;
  const uint64_t stamp = rtl_apu_guest_stamp(master_now());
  if (apu->baseValid && stamp >= apu->baseGuestStamp) return;  // the common case takes no lock
  RtlApuLock();
  apu_anchorGuestClock(apu, stamp);
  RtlApuUnlock();
}

void rtl_sync_apu_to_cpu_locked() {
  if (!g_apu_frame_time_valid) {
    if (!g_interp_apu_driving) accumulate();
    snes_catchupApu(g_snes);
    return;
  }
  Apu* apu = apu_now();
  if (!apu) return;
  // Without a clock base the run below would return at once: skip the stamp and the trace calls
  // (the tag ends at 0 either way).
  if (!apu->baseValid) {
    audio_trace_set_producer(0);
    return;
  }
  // Samples made during the run are counted as CPU-driven; the tag goes back to 0 so that later
  // ones are not.
  audio_trace_set_producer(1);
  const uint64_t before = apu->cycles;
  const int ok = apu_runToGuestCycle(apu, rtl_apu_guest_stamp(master_now()), kSyncLimit);
  audio_trace_on_guest_sync(0, apu->cycles - before);
  audio_trace_set_producer(0);
  if (!ok) DorvakLogPrint(stderr, "[apu] CPU-port guest-clock sync timed out\n");
}

void rtl_apu_pace_check() {
  if (!s_frame || *s_frame == 0) return;
  const uint64_t m = master_now();
  // The difference is unsigned, so a clock that has gone back looks far ahead and syncs at once.
  // 1,024 master clocks are about 49 ticks.
  if (m - g_apu_last_sync_master < 1024) return;
  RtlApuLock();
  // Set here because the stamped route of the sync does not update it; without this the
  // 1,024-clock spacing would be lost.
  g_apu_last_sync_master = m;
  rtl_sync_apu_to_cpu_locked();
  RtlApuUnlock();
}

int RtlAddApuPortObserver(RtlApuPortObserverFn fn) {
  return observer_add(s_apu_port_observers, s_apu_port_observer_count, fn);
}
void RtlRemoveApuPortObserver(RtlApuPortObserverFn fn) {
  observer_remove(s_apu_port_observers, s_apu_port_observer_count, fn);
}
int RtlAddApuPortReadObserver(RtlApuPortReadObserverFn fn) {
  return observer_add(s_apu_read_observers, s_apu_read_observer_count, fn);
}
void RtlRemoveApuPortReadObserver(RtlApuPortReadObserverFn fn) {
  observer_remove(s_apu_read_observers, s_apu_read_observer_count, fn);
}

uint8_t rtl_apu_port_observers_read(uint16_t adr, uint8_t val) {
  uint8_t byte = val;
  // Observers share one byte, so a change made by one that returns 0 is still seen by the next and
  // can end up as the result.
  for (int i = 0; i < s_apu_read_observer_count; ++i)
    if (s_apu_read_observers[i] && s_apu_read_observers[i](adr, &byte)) break;
  return byte;
}

// Asks the write observers as RtlApuWrite does but leaves the port alone; acting on a result of 1
// is up to the caller.
int rtl_apu_port_observers_filter(uint16_t adr, uint8_t val) {
  int claimed = 0;
  for (int i = 0; i < s_apu_port_observer_count; ++i)
    if (s_apu_port_observers[i] && s_apu_port_observers[i](adr, val)) claimed = 1;
  return claimed;
}

void rtl_apu_snapshot_pacing(uint64_t* start_master, uint8_t* timeline_flag) {
  if (start_master) *start_master = g_apu_frame_start_master;
  if (timeline_flag) *timeline_flag = g_apu_frame_time_valid;
}

void rtl_apu_restore_pacing(uint64_t start_master, int timeline_flag) {
  g_apu_frame_start_master = start_master;
  g_apu_frame_time_valid = timeline_flag != 0 ? 1 : 0;
}

void rtl_apu_perf_snapshot(uint64_t* ns, uint64_t* calls) {
  if (ns) *ns = s_apu_boundary_ns;
  if (calls) *calls = s_apu_boundary_calls;
}

void RtlNetplayAudioReset() {}
