// The audio trace: an always-on, in-memory record of the sound path (output frames, consumes, the
// CPU/SPC700 port handshake, S-DSP register writes, pacing). Counters, a ring of recent events, a
// ring of once-a-second snapshots and a ring of the last 65,536 output frames. With
// CORVANE_AUDIO_STATS set it prints one statistics line per second ("1": stderr, else a path).
// Hooks run with the audio mutex held (emulation thread or audio thread); the copy-out
// operations take RtlApuLock themselves. Nothing is ever reset: counters run for the process.
//
// Beside it, the PPU/DMA trace, which is disabled: its hooks do nothing.
#pragma once

#include <cstdint>
#include <cstdio>

constexpr int kAudioTraceStatWords = 45;
constexpr uint32_t kAudioTraceEvents = 16384;
constexpr uint32_t kAudioTraceSnaps = 512;
constexpr uint32_t kAudioTracePcmFrames = 65536;

// Event kinds.
enum : uint8_t {
  kAudioEvRegWrite = 1,     // a, b: register, value
  kAudioEvDropRun = 2,      // argument: frames dropped in the run so far
  kAudioEvConsume = 3,      // argument: frames left in the ring
  kAudioEvCpuPortWrite = 4, // a, b: port, value; argument: frame number
  kAudioEvSpcPortRead = 5,
  kAudioEvSpcPortWrite = 6,
  kAudioEvCpuPortRead = 7,
  kAudioEvCpuPortApply = 8,  // the CPU's value became visible to the SPC700
};

struct AudioTraceEvent {
  uint64_t clock;  // frames produced when recorded
  uint32_t arg;
  uint8_t kind, a, b, producer;
};
static_assert(sizeof(AudioTraceEvent) == 16);

struct AudioTraceSnap {
  uint64_t ms, produced, dropped, consumed;
  uint32_t occupancy;
};

// The producer tag: 1 around CPU-side runs of the unit, 0 after. Set inline: the catch-up path
// sets it thousands of times a frame.
extern uint8_t s_producer;
inline void audio_trace_set_producer(int tag) { s_producer = static_cast<uint8_t>(tag); }

// Hooks.
void audio_trace_on_sample(int16_t l, int16_t r, int dropped, uint32_t occupancy);
void audio_trace_on_consume(uint32_t read_count, uint32_t frames, uint32_t left);
void audio_trace_on_output_underflow(uint32_t available, uint32_t missing);
void audio_trace_on_fast_forward_discard(uint32_t frames, uint32_t left);
void audio_trace_on_reg_write(uint8_t reg, uint8_t value);
void audio_trace_on_pace(int paced, uint64_t ticks);
// Ticks run by a frame-boundary (boundary 1) or CPU-port (0) guest-clock sync.
void audio_trace_on_guest_sync(int boundary, uint64_t ticks);
void audio_trace_on_cpu_port_write(int port, uint8_t value);
void audio_trace_on_cpu_port_apply(int port, uint8_t value);
// SPC700 port reads are the commonest hook (a sound driver polls its ports), so a repeat of the
// value last logged is counted inline; anything else is logged out of line.
struct AudioTraceSpcReads {
  uint64_t count;         // every read (statistics word 22)
  uint8_t cpuPending[4];  // a non-zero CPU value applied and not yet read
  uint8_t fresh[4];       // a CPU value applied since the last logged read
  uint8_t last[4];        // the value last logged
};
extern AudioTraceSpcReads g_audio_trace_spc_reads;
void audio_trace_log_spc_port_read(int port, uint8_t value);
inline void audio_trace_on_spc_port_read(int port, uint8_t value) {
  const int p = port & 3;
  AudioTraceSpcReads& r = g_audio_trace_spc_reads;
  r.count++;
  r.cpuPending[p] = 0;
  if (!r.fresh[p] && value == r.last[p]) return;
  audio_trace_log_spc_port_read(p, value);
}
void audio_trace_on_spc_port_write(int port, uint8_t value);
void audio_trace_on_cpu_port_read(int port, uint8_t value);
// While a long run of the audio unit holds the clock, the once-a-second snapshot check reads the
// wall clock at the run's first frame (and every 1,024 frames after) instead of at every frame:
// a run lasts microseconds. 1 holds, 0 releases.
void audio_trace_hold_clock(int on);
// Wall clock through the host clock: milliseconds from its coarse tick counter (or the replaced
// time source), nanoseconds from its precise clock.
uint64_t audio_trace_wall_ms();
uint64_t audio_trace_wall_ns();

// The port events carry the emulated frame number. The console cannot see the runtime's frame
// counter, so the runtime registers a source at start-up; without one the number is 0.
using AudioTraceFrameFn = uint32_t (*)();
void audio_trace_set_frame_source(AudioTraceFrameFn fn);

// Divergence and comparison statistics of the shadow mixer.
void audio_trace_on_shadow_div(double x, double y);
void audio_trace_on_faithful_div(double x);
void audio_trace_on_echo_div(double x);
void audio_trace_on_brr_compare(uint16_t id, uint8_t id2, uint8_t id3, int32_t sample_a, int32_t sample_b,
                                uint32_t extra_a, uint32_t extra_b);

// Retrieval.
uint32_t audio_trace_consume_quantum();
void audio_trace_sample_clocks(uint64_t* produced, uint64_t* consumed);
// The last kAudioTracePcmFrames output frames (L, R), frame n at n % kAudioTracePcmFrames, and in
// `produced` the number of the next: every frame the S-DSP made, also those its full ring dropped.
// The caller holds the audio mutex.
using AudioTracePcmFrame = int16_t[2];
const AudioTracePcmFrame* audio_trace_pcm(uint64_t* produced);
void audio_trace_get_stats(uint64_t out[kAudioTraceStatWords]);
// Copies events (snapshots) from sequence number max(from, oldest) on, at most max; returns the count.
int audio_trace_copy_events(uint64_t from, int max, AudioTraceEvent* out, uint64_t* oldest);
int audio_trace_copy_snaps(uint64_t from, int max, AudioTraceSnap* out, uint64_t* oldest);
// Writes a 16-bit stereo 32,040 Hz WAV of recent frames; 0 on success, -1 (and no file) on failure.
// frames outside 1..65,536 asks for the last 65,536; a negative start means the oldest held.
int audio_trace_dump_wav(const char* path, int64_t start, int64_t frames, uint64_t* out_start, uint64_t* out_count);

// PPU/DMA trace (disabled).
void ppudma_record_dma(int channel, int from_b, uint8_t bank, uint16_t adr, uint8_t b_adr, uint32_t count);
void ppudma_frame_snapshot();
// Writes the trace's members of the post-mortem report.
void ppudma_dump_json(FILE* stream);
