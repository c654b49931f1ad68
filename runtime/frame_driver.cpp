/*
 * Runs one frame of the game and keeps the audio unit in step with it. Pad input is cleaned and
 * stored, the frame's starting clocks are recorded, and the game's callback runs under a watchdog
 * that may abandon it. Then come the dump callback, the optional traces and the frame counter; a
 * frame that isn't speculative also brings the audio unit up to the frame's end and ticks the
 * mods. The reset path restarts the same clocks and counters, so the first frame afterwards
 * measures from the current CPU clock.
 */
#include "runtime/frame_driver.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "console/apu/audio_unit.h"
#include "console/apu/apu_sync.h"
#include "console/apu/audio_render.h"
#include "console/apu/audio_trace.h"
#include "console/apu/dsp.h"
#include "console/joypad.h"
#include "console/ppu/ppu.h"
#include "console/snes.h"
#include "host/base/dorvak_log.h"
#include "host/base/host_services.h"
#include "mods/mod_audio.h"
#include "mods/mod_runtime.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_bus.h"
#include "runtime/cpu_state.h"
#include "runtime/dram_refresh.h"
#include "runtime/interp816/interp816.h"
#include "runtime/interp_bridge.h"
#include "runtime/lle_scheduler.h"
#include "runtime/watchdog.h"

int g_rtl_speculative_frame = 0;
RtlFrameDumpFn g_framedump_callback = nullptr;
void* g_spc_player = nullptr;
void (*g_spc_player_reset)(void* player) = nullptr;

namespace {

constexpr uint64_t kFrameApuTicks = 17088;
constexpr uint64_t kMasterPerFrame = 357368;
constexpr uint64_t kBoundarySyncBudget = 1048576;

uint64_t s_state_generation = 0;

// Unset, empty or starting with '0' counts as off.
bool env_on(const char* name) {
  const char* v = getenv(name);
  return v && v[0] && v[0] != '0';
}

// Up+Down and Left+Right pressed together cancel, per player.
uint32_t clear_opposites(uint32_t in) {
  // Player 1 occupies bits 0-11 and player 2 bits 12-23. For example 0x70 holds both bits of the
  // first pair plus 0x40; the pair is removed and 0x40 stays, as its partner 0x80 isn't set.
  for (int shift = 0; shift <= 12; shift += 12) {
    const uint32_t ud = 0x30u << shift, lr = 0xC0u << shift;
    if ((in & ud) == ud) in &= ~ud;
    if ((in & lr) == lr) in &= ~lr;
  }
  return in;
}

void apply_multitap_env_once() {
  static bool done = false;
  if (done) return;
  // Set before the variable is examined, so a bad value is reported once and not on each frame. An
  // unset or unknown value leaves the current multitap setting alone.
  done = true;
  const char* v = getenv("SNES_MULTITAP");
  if (!v || !v[0]) return;
  int p1, p2;
  auto is = [v](const char* a, const char* b) { return strcmp(v, a) == 0 || strcmp(v, b) == 0; };
  if (is("off", "none") || strcmp(v, "0") == 0) {
    p1 = 0, p2 = 0;
  } else if (is("port1", "1")) {
    p1 = 1, p2 = 0;
  } else if (is("port2", "2")) {
    p1 = 0, p2 = 1;
  } else if (is("both", "8")) {
    p1 = 1, p2 = 1;
  } else {
    DorvakLogPrint(stderr,
                   "SNES_MULTITAP=%s not understood (expected port1, port2, both, or off) "
                   "\xE2\x80\x94 ignoring\n",
                   v);
    return;
  }
  joypad_set_multitap(0, p1);
  joypad_set_multitap(1, p2);
  DorvakLogPrint(stderr, "corvane: multitap port1=%d port2=%d (%d seats)\n", joypad_get_multitap(0),
                 joypad_get_multitap(1), joypad_player_count());
}

// Calls the game's frame callback under the watchdog's jump buffer. Only plain data lives in this
// frame: the watchdog leaves every frame up to here without cleanup.
void run_game_frame() {
  WatchdogFrameStart();
  // The direct call yields 0 and runs the game. A watchdog jump comes back here with a nonzero
  // value and falls through to the cleanup, after which RtlRunFrame finishes the frame as usual.
  if (setjmp(g_watchdog_jmp) == 0) {
    if (g_rtl_game_info && g_rtl_game_info->run_one_frame) g_rtl_game_info->run_one_frame();
    return;
  }
  // The jump skipped the restores of every bridge run and the slice's deadline clear: leave the
  // bridge idle so the next frame's scheduler starts from nothing in progress.
  interp_bridge_reset_nesting();
  interp_bridge_set_master_deadline(0);
}

// A trace file named by an environment variable, read once and opened on first use.
struct TraceFile {
  const char* variable;
  const char* mode;
  bool read = false;
  bool on = false;
  FILE* file = nullptr;
  uint32_t frame = 0;

  // Tells whether a trace was asked for without opening its file, which lets run_traces decide
  // cheaply whether it needs the audio lock.
  bool wanted() {
    if (!read) {
      read = true;
      const char* path = getenv(variable);
      on = path && path[0];
    }
    return on;
  }
  // False while the trace is off (also once its file failed to open).
  bool ready() {
    if (!wanted()) return false;
    // A failed open switches the trace off for good: the variable is not read again, so there is
    // no retry on each frame.
    if (!file && !(file = DorvakLogOpen(getenv(variable), mode))) on = false;
    return on;
  }
};

// A per-frame byte trace: one JSON line per byte that changed since the previous frame.
struct ByteTrace : TraceFile {
  size_t size;
  std::vector<uint8_t> prev;
  ByteTrace(const char* name, size_t bytes) : TraceFile{name, "a"}, size(bytes) {}
};
ByteTrace s_wram_trace("CORVANE_WRAM_TRACE_FILE", 8192);
ByteTrace s_apuram_trace("CORVANE_APURAM_TRACE_FILE", 0x10000);
ByteTrace s_dspreg_trace("CORVANE_DSPREG_TRACE_FILE", 128);

// The raw S-DSP output made since the previous frame. Read from the audio trace's record of every
// output frame, not from the output ring: a ring the host drained late drops frames the S-DSP made.
struct DspOutTrace : TraceFile {
  // The record's running total at the end of the previous traced frame.
  uint64_t produced = 0;
};
DspOutTrace s_dspout_trace{{"CORVANE_DSPOUT", "wb"}};

void byte_trace(ByteTrace& t, const uint8_t* bytes) {
  // The null test comes first, so a missing memory block neither opens the file nor advances the
  // trace's frame number.
  if (!bytes || !t.ready()) return;
  if (t.prev.size() != t.size) t.prev.assign(t.size, 0);
  ++t.frame;
  for (size_t k = 0; k < t.size; ++k) {
    // The first frame writes a line for each byte, zeros included, as a full baseline to which
    // later changes can be applied.
    if (t.frame == 1) {
      DorvakLogPrint(t.file, "{\"f\":%u,\"adr\":\"0x%05x\",\"old\":\"0x00\",\"val\":\"0x%02x\"}\n",
                     t.frame, static_cast<unsigned>(k), bytes[k]);
    } else if (bytes[k] != t.prev[k]) {
      DorvakLogPrint(t.file, "{\"f\":%u,\"adr\":\"0x%05x\",\"old\":\"0x%02x\",\"val\":\"0x%02x\"}\n",
                     t.frame, static_cast<unsigned>(k), t.prev[k], bytes[k]);
    }
    t.prev[k] = bytes[k];
  }
  if (t.frame % 30 == 0) DorvakLogFlush(t.file);
}

void dspout_trace() {
  DspOutTrace& t = s_dspout_trace;
  if (!t.ready()) return;
  ++t.frame;
  uint64_t produced = 0;
  const AudioTracePcmFrame* pcm = audio_trace_pcm(&produced);
  // The record counts on through rollbacks and state loads: frames made again are new output. One
  // that lapped keeps its last kAudioTracePcmFrames.
  if (t.frame > 1 && produced > t.produced) {
    const uint64_t count = std::min<uint64_t>(produced - t.produced, kAudioTracePcmFrames);
    for (uint64_t n = produced - count; n != produced;) {
      // The mask finds a slot only if kAudioTracePcmFrames is a power of two. A write that reaches
      // the end of the record is split: with 10 slots left and 25 frames to write, the runs are 10
      // and then 15.
      const uint64_t slot = n & (kAudioTracePcmFrames - 1);
      const uint64_t run = std::min<uint64_t>(produced - n, kAudioTracePcmFrames - slot);
      DorvakLogWrite(pcm[slot], sizeof pcm[0], run, t.file);
      n += run;
    }
  }
  // The first traced frame writes no sound and only sets this total, so output made before tracing
  // began is left out.
  t.produced = produced;
  if (t.frame % 30 == 0) DorvakLogFlush(t.file);
}

void run_traces() {
  // Work RAM is traced outside the lock; the audio unit's memory, registers and output below are
  // read under it.
  byte_trace(s_wram_trace, g_ram);
  if (!s_apuram_trace.wanted() && !s_dspreg_trace.wanted() && !s_dspout_trace.wanted()) return;
  // The audio thread drains the ring under the lock.
  RtlApuLock();
  const Apu* apu = g_snes ? g_snes->apu : nullptr;
  byte_trace(s_apuram_trace, apu ? apu->ram : nullptr);
  const Dsp* dsp = apu ? apu->dsp : nullptr;
  byte_trace(s_dspreg_trace, dsp ? dsp->registers : nullptr);
  dspout_trace();
  RtlApuUnlock();
}

// Elapsed master clocks mapped to audio ticks, without overflow.
uint64_t master_to_apu_ticks(uint64_t master) {
  // Whole frames and the remainder are scaled separately, so the product stays small however large
  // the clock gets. 893420 clocks are two and a half frames: 2 * 17088 plus 178684 * 17088 /
  // 357368 = 8544, giving 42720 ticks.
  return master / kMasterPerFrame * kFrameApuTicks +
         master % kMasterPerFrame * kFrameApuTicks / kMasterPerFrame;
}

void frame_boundary_sync() {
  const bool timed = env_on("CORVANE_PHASE_MS");
  const uint64_t t0 = timed ? corvane_host_now_ns() : 0;
  RtlApuLock();
  audio_trace_set_producer(1);
  Apu* apu = g_snes ? g_snes->apu : nullptr;
  const uint64_t before = apu ? apu->cycles : 0;
  uint64_t target;
  if (g_extended_frame_timing) {
    const uint64_t start_master = g_apu_frame_clock[0];
    // A clock that stands before the frame's start counts as no time elapsed; the unsigned
    // subtraction would otherwise give an enormous target.
    const uint64_t elapsed = g_cpu.master_cycles >= start_master
                                 ? master_to_apu_ticks(g_cpu.master_cycles - start_master)
                                 : 0;
    const uint64_t apu_start = g_apu_frame_clock[1];
    target = apu_start + elapsed;
    // A short or abandoned frame still advances the audio unit by a full frame of ticks, while a
    // longer one gets its real length.
    if (target < apu_start + kFrameApuTicks) target = apu_start + kFrameApuTicks;
    g_apu_frame_clock[3] = target - apu_start;
    // RtlRunFrame takes this end point as the next frame's audio start, so consecutive frames join
    // without a gap or overlap.
    g_apu_frame_clock[2] = target;
  } else {
    // The counter has already been advanced, so the first frame after a reset targets 17088.
    // Converting to 32 bits unsigned first keeps a negative counter from being sign-extended into
    // a huge target.
    target = static_cast<uint64_t>(static_cast<uint32_t>(snes_frame_counter)) * kFrameApuTicks;
  }
  bool ok = true;
  if (apu) {
    // The budget bounds the catch-up; running out is logged and the frame goes on. Without an
    // audio unit the sync counts as done.
    ok = apu_runToGuestCycle(apu, target, kBoundarySyncBudget) != 0;
    audio_trace_on_guest_sync(1, apu->cycles - before);
  }
  audio_trace_set_producer(0);
  if (!ok) DorvakLogPrint(stderr, "[apu] frame-boundary guest-clock sync timed out\n");
  RtlApuUnlock();
  if (timed) {
    ++s_apu_boundary_calls;
    s_apu_boundary_ns += corvane_host_now_ns() - t0;
  }
}

void fps_count() {
  static const bool on = env_on("CORVANE_FPS");
  if (!on) return;
  static int frames = 0;
  static time_t second = 0;
  const time_t now = time(nullptr);
  ++frames;
  // The first frame of a count only notes the second it falls in. The frame that sees the second
  // change is included in the printed figure, and the next one starts a new count.
  if (frames == 1) {
    second = now;
    return;
  }
  if (now != second) {
    DorvakLogPrint(stderr, "[fps] %d fps (frame=%d)\n", frames, snes_frame_counter);
    frames = 0;
    second = now;
  }
}

}  // namespace

int RtlRunFrame(int inputs) {
  const uint32_t in = clear_opposites(static_cast<uint32_t>(inputs));
  apply_multitap_env_once();
  const uint16_t p1 = static_cast<uint16_t>(in & 0xFFF);
  const uint16_t p2 = static_cast<uint16_t>((in >> 12) & 0xFFF);
  if (g_snes) {
    g_snes->padWord[0] = p1;
    g_snes->padWord[1] = p2;
  }
  joypad_set_pad(0, p1);
  joypad_set_pad(1, p2);

  // Both frame-start clocks: standard-timing stamps count from g_apu_frame_start_master.
  g_apu_frame_time_valid = 1;
  g_apu_frame_start_master = g_cpu.master_cycles;
  g_apu_frame_clock[0] = g_cpu.master_cycles;
  // The previous frame's audio end becomes this frame's start; after rtl_reset_host_pacing it is
  // 0.
  g_apu_frame_clock[1] = g_apu_frame_clock[2];
  rtl_apu_anchor_guest_clock();

  run_game_frame();

  if (g_framedump_callback)
    g_framedump_callback(static_cast<uint32_t>(snes_frame_counter), g_ram);
  ppudma_frame_snapshot();
  run_traces();
  // Advanced after the dump callback, so that callback receives the number of the frame just run,
  // and before the boundary sync, which needs the number of frames completed.
  ++snes_frame_counter;

  // A speculative frame leaves out the boundary catch-up and the mod tick, but the frame counter
  // and traces above have already advanced.
  if (!g_rtl_speculative_frame) {
    frame_boundary_sync();
    snes_mod_runtime_frame_tick_c();
  }
  fps_count();
  return 0;
}

void rtl_reset_host_pacing() {
  g_apu_frame_time_valid = 0;
  for (uint64_t& v : g_apu_frame_clock) v = 0;
  // The CPU clock itself isn't cleared here, so the pacing marks are set to its present value;
  // zero would make the whole past look like elapsed time.
  g_apu_frame_start_master = g_cpu.master_cycles;
  g_apu_last_sync_master = g_cpu.master_cycles;
  g_main_cpu_cycles_estimate = 0;
  g_apu_pace_cycles_estimate = 0;
  g_apu_last_sync_cycles = 0;
  snes_frame_counter = 0;
  snes_mod_audio_stop_all();
  // Starts a fresh refresh line at the current clock: at clock 5000 the line ends at 6364. Time
  // before this point is not billed.
  snes_refresh_state_set(0, g_cpu.master_cycles);
}

void RtlReset(int flags) {
  rtl_reset_host_pacing();
  ++s_state_generation;
  if (g_snes) {
    snes_reset(g_snes, true);
    // Set after snes_reset so that the machine's clock agrees with the CPU clock whatever the
    // reset left in it.
    g_snes->masterClock = g_cpu.master_cycles;
  }
  SnesEnterNativeMode();
  if (g_ppu) ppu_reset(g_ppu);
  // Battery memory is wiped unless the caller passes the keep flag.
  if (!(flags & kRtlResetKeepSram) && g_sram) memset(g_sram, 0, g_sram_size);
  RtlApuLock();
  g_audio_last_output_l = g_audio_last_output_r = 0;
  g_audio_recovery_anchor_l = g_audio_recovery_anchor_r = 0;
  g_audio_recovery_frames = 0;
  g_audio_recovery_remaining = 0;
  g_audio_fast_forward = 0;
  if (g_spc_player && g_spc_player_reset) g_spc_player_reset(g_spc_player);
  RtlApuUnlock();
}

uint64_t RtlStateGeneration() { return s_state_generation; }
void rtl_state_generation_bump() { ++s_state_generation; }
void rtl_state_generation_set(uint64_t value) { s_state_generation = value; }

void RtlSetSpeculativeFrame(int flag) { g_rtl_speculative_frame = flag ? 1 : 0; }
int RtlSpeculativeFrame() { return g_rtl_speculative_frame; }

void RtlSetPadState(int slot, uint16_t word) {
  // Only the low 12 bits survive, and opposite directions cancel just as they do for RtlRunFrame's
  // input.
  word = static_cast<uint16_t>(clear_opposites(word & 0xFFFu));
  joypad_set_pad(slot, word);
  // The machine has its own pad word for the first two slots; other slots exist only in the joypad
  // module.
  if (g_snes && (slot == 0 || slot == 1)) g_snes->padWord[slot] = word;
}
uint16_t RtlGetPadState(int slot) { return joypad_get_pad(slot); }
void RtlSetPadConnected(int slot, int flag) { joypad_set_connected(slot, flag); }
int RtlGetPadConnected(int slot) { return joypad_get_connected(slot); }
void RtlSetMultitap(int port, int flag) { joypad_set_multitap(port, flag); }
int RtlGetMultitap(int port) { return joypad_get_multitap(port); }
int RtlPlayerCount() { return joypad_player_count(); }

void rtl_frame_boundary_totals(uint64_t* ns, uint64_t* calls) {
  rtl_apu_perf_snapshot(ns, calls);
}
