// The audio trace: see audio_trace.h. Every hook is a few plain stores.
#include "console/apu/audio_trace.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "host/base/dorvak_log.h"
#include "host/base/host_clock.h"
#include "host/base/host_services.h"

// Tag of who is driving the unit: 1 and 2 add samples to kProducedCpu and kProducedAudio, other
// values to neither. record copies it into each event.
uint8_t s_producer = 0;
AudioTraceSpcReads g_audio_trace_spc_reads = {};

namespace {

// Word indices of s_stats.
enum : int {
  // Words 30, 33, 36 and 42 each start a group of three written by divergence, and kBrrFirstValues
  // takes 40 and 41, so the gaps in the numbering are in use.
  kProduced = 0,
  kProducedCpu = 1,
  kProducedAudio = 2,
  kDropped = 3,
  kDropRuns = 4,
  kDroppedAudible = 5,
  kConsumed = 6,
  kFastForwardDiscarded = 7,
  kUnderflows = 8,
  kUnderflowMissing = 9,
  kConsumeCalls = 10,
  kRegWrites = 11,
  kKeyOnWrites = 12,
  kOccupancy = 13,  // low half high-water, high half last occupancy
  kEventSeq = 14,
  kSnapSeq = 15,
  kPaceWallTicks = 16,
  kPaceCalls = 17,
  kPaceLast = 18,
  kBoundarySyncTicks = 19,
  kPortSyncTicks = 20,
  kCpuPortWrites = 21,
  kSpcPortReads = 22,
  kSpcPortReadsLogged = 23,
  kSpcPortWrites = 24,
  kCpuPortReadsLogged = 25,
  kOverwritten = 26,  // 26-29, one per port
  kShadowDiv = 30,
  kFaithfulDiv = 33,
  kBrrCompare = 36,
  kBrrFirst = 39,
  kBrrFirstValues = 40,
  kEchoDiv = 42,
};

uint64_t s_stats[kAudioTraceStatWords];
// The rings are indexed by a free-running number masked with size - 1, which requires power-of-two
// sizes.
AudioTraceEvent s_events[kAudioTraceEvents];
AudioTraceSnap s_snaps[kAudioTraceSnaps];
int16_t s_pcm[kAudioTracePcmFrames][2];

// Hand-shake state per port.
uint8_t s_cpu_read_fresh[4];
uint8_t s_last_cpu_read[4];
uint8_t s_last_spc_write[4];

int64_t s_drop_event = -1;  // sequence number of the open drop-run event
uint32_t s_max_consume = 0;
uint64_t s_last_snap_ms = 0;
int s_stats_mode = -1;  // -1 until CORVANE_AUDIO_STATS has been read
FILE* s_stats_stream = nullptr;
bool s_stats_header = false;
AudioTraceFrameFn s_frame_source = nullptr;

constexpr const char kStatsHeader[] =
    "# ms produced consumed dropped dropped_audible drop_runs underflows consume_calls occupancy hiwater "
    "prod_cpu prod_audio missing_frames\n";

uint32_t frame_number() { return s_frame_source ? s_frame_source() : 0; }

// The event carries the current sample count, which ties it to a position in s_pcm; the returned
// number lets audio_trace_on_sample find the event again and extend it.
uint64_t record(uint8_t kind, uint8_t a, uint8_t b, uint32_t arg) {
  const uint64_t seq = s_stats[kEventSeq]++;
  s_events[seq & (kAudioTraceEvents - 1)] = AudioTraceEvent{s_stats[kProduced], arg, kind, a, b, s_producer};
  return seq;
}

void close_drop_run() { s_drop_event = -1; }

void set_occupancy(uint32_t high_water, uint32_t last) {
  s_stats[kOccupancy] = uint64_t(high_water) | (uint64_t(last) << 32);
}
uint32_t high_water() { return static_cast<uint32_t>(s_stats[kOccupancy]); }
void set_last_occupancy(uint32_t last) { set_occupancy(high_water(), last); }

// Some statistics words hold the bits of a double; memcpy reads them without breaking aliasing
// rules, and a zeroed word reads as 0.0.
double word_double(int w) {
  double d;
  std::memcpy(&d, &s_stats[w], sizeof d);
  return d;
}
void set_word_double(int w, double d) { std::memcpy(&s_stats[w], &d, sizeof d); }

// count, sum, largest magnitude at words w, w+1, w+2.
void divergence(int w, double sum_term, double magnitude) {
  s_stats[w]++;
  set_word_double(w + 1, word_double(w + 1) + sum_term);
  set_word_double(w + 2, std::max(word_double(w + 2), std::fabs(magnitude)));
}

// Unset, empty and 0 switch the log off, 1 sends it to stderr, and other text is a path opened for
// appending. A failed open also sets mode 0, so it is not retried at each snapshot.
void open_stats_stream() {
  const char* v = std::getenv("CORVANE_AUDIO_STATS");
  if (!v || !*v || std::strcmp(v, "0") == 0) {
    s_stats_mode = 0;
  } else if (std::strcmp(v, "1") == 0) {
    s_stats_stream = stderr;
    s_stats_mode = 1;
  } else {
    s_stats_stream = DorvakLogOpen(v, "a");
    s_stats_mode = s_stats_stream ? 1 : 0;
  }
}

// The clock hold (see audio_trace_hold_clock).
bool s_clock_held = false;
bool s_held_valid = false;
uint64_t s_held_ms = 0;
uint32_t s_held_uses = 0;

uint64_t snapshot_clock_ms() {
  if (!s_clock_held) return audio_trace_wall_ms();
  // While held, the first use reads the clock and the next 1,023 reuse it; at one use per sample
  // that spans about 32 ms, well inside the 1,000 ms snapshot spacing.
  if (!s_held_valid || ++s_held_uses >= 1024) {
    s_held_ms = audio_trace_wall_ms();
    s_held_valid = true;
    s_held_uses = 0;
  }
  return s_held_ms;
}

void snapshot_and_print(uint32_t occupancy) {
  const uint64_t now = snapshot_clock_ms();
  if (now - s_last_snap_ms < 1000) return;
  s_last_snap_ms = now;
  const uint64_t seq = s_stats[kSnapSeq]++;
  s_snaps[seq & (kAudioTraceSnaps - 1)] =
      AudioTraceSnap{now, s_stats[kProduced], s_stats[kDropped], s_stats[kConsumed], occupancy};
  if (s_stats_mode < 0) open_stats_stream();
  if (s_stats_mode != 1) return;
  if (!s_stats_header) {
    DorvakLogFputs(kStatsHeader, s_stats_stream);
    s_stats_header = true;
  }
  DorvakLogPrint(s_stats_stream, "%llu %llu %llu %llu %llu %llu %llu %llu %u %u %llu %llu %llu\n",
                 (unsigned long long)now, (unsigned long long)s_stats[kProduced],
                 (unsigned long long)s_stats[kConsumed], (unsigned long long)s_stats[kDropped],
                 (unsigned long long)s_stats[kDroppedAudible], (unsigned long long)s_stats[kDropRuns],
                 (unsigned long long)s_stats[kUnderflows], (unsigned long long)s_stats[kConsumeCalls], occupancy,
                 high_water(), (unsigned long long)s_stats[kProducedCpu],
                 (unsigned long long)s_stats[kProducedAudio], (unsigned long long)s_stats[kUnderflowMissing]);
  DorvakLogFlush(s_stats_stream);
}

// Written byte by byte, so the WAV output is little-endian on a host of either byte order.
void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  put16(p, static_cast<uint16_t>(v));
  put16(p + 2, static_cast<uint16_t>(v >> 16));
}

}  // namespace


void audio_trace_set_frame_source(AudioTraceFrameFn fn) { s_frame_source = fn; }

void audio_trace_hold_clock(int on) {
  s_clock_held = on != 0;
  s_held_valid = false;
}

void audio_trace_on_sample(int16_t l, int16_t r, int dropped, uint32_t occupancy) {
  // Dropped samples are stored and numbered too, so sample n sits at slot n &
  // (kAudioTracePcmFrames - 1) whatever the output ring did.
  int16_t* frame = s_pcm[s_stats[kProduced] & (kAudioTracePcmFrames - 1)];
  frame[0] = l;
  frame[1] = r;
  if (dropped) {
    // A new event is opened when no run is open or the open one has been overwritten: event s is
    // gone once the sequence passes s + kAudioTraceEvents, and its slot then belongs to another
    // event.
    if (s_drop_event < 0 || s_stats[kEventSeq] - static_cast<uint64_t>(s_drop_event) > kAudioTraceEvents) {
      s_drop_event = static_cast<int64_t>(record(kAudioEvDropRun, 0, 0, 1));
      s_stats[kDropRuns]++;
    } else {
      s_events[static_cast<uint64_t>(s_drop_event) & (kAudioTraceEvents - 1)].arg++;
    }
    s_stats[kDropped]++;
    if (l < -256 || l > 256 || r < -256 || r > 256) s_stats[kDroppedAudible]++;
  } else {
    close_drop_run();
  }
  // Advanced after record, so a drop-run event carries the number of its first dropped sample.
  s_stats[kProduced]++;
  if (s_producer == 1) s_stats[kProducedCpu]++;
  if (s_producer == 2) s_stats[kProducedAudio]++;
  set_occupancy(std::max(high_water(), occupancy), occupancy);
  snapshot_and_print(occupancy);
}

void audio_trace_on_consume(uint32_t, uint32_t frames, uint32_t left) {
  s_stats[kConsumeCalls]++;
  s_stats[kConsumed] += frames;
  s_max_consume = std::max(s_max_consume, frames);
  set_last_occupancy(left);
  record(kAudioEvConsume, 0, 0, left);
  // A drain ends the run, so drops before and after it show up as two events.
  close_drop_run();
}

void audio_trace_on_output_underflow(uint32_t available, uint32_t missing) {
  set_last_occupancy(available);
  s_stats[kUnderflows]++;
  s_stats[kUnderflowMissing] += missing;
}

// Discarded frames stay out of kConsumed, so trimming after fast-forward does not pass for
// playback.
void audio_trace_on_fast_forward_discard(uint32_t frames, uint32_t left) {
  s_stats[kFastForwardDiscarded] += frames;
  set_last_occupancy(left);
}

void audio_trace_on_reg_write(uint8_t reg, uint8_t value) {
  s_stats[kRegWrites]++;
  record(kAudioEvRegWrite, reg, value, 0);
  // $4C is the S-DSP's key-on register, one bit per voice; a zero starts no voice and is left out
  // of the count.
  if (reg == 0x4C && value != 0) s_stats[kKeyOnWrites]++;
  close_drop_run();
}

void audio_trace_on_pace(int paced, uint64_t ticks) {
  s_stats[kPaceLast] = paced ? 1 : 0;
  s_stats[kPaceWallTicks] += ticks;
  s_stats[kPaceCalls]++;
}

void audio_trace_on_guest_sync(int boundary, uint64_t ticks) {
  s_stats[boundary ? kBoundarySyncTicks : kPortSyncTicks] += ticks;
}

void audio_trace_on_cpu_port_write(int port, uint8_t value) {
  s_stats[kCpuPortWrites]++;
  record(kAudioEvCpuPortWrite, static_cast<uint8_t>(port & 3), value, frame_number());
}

void audio_trace_on_cpu_port_apply(int port, uint8_t value) {
  const int p = port & 3;
  AudioTraceSpcReads& r = g_audio_trace_spc_reads;
  // A nonzero value leaves the port pending, and an apply that finds the mark still set counts as
  // an overwrite: 5 then 7 on port 1 with no clearing between them adds one to word 27. A zero
  // leaves no mark.
  if (r.cpuPending[p]) s_stats[kOverwritten + p]++;
  r.cpuPending[p] = value != 0;
  r.fresh[p] = 1;
  record(kAudioEvCpuPortApply, static_cast<uint8_t>(p), value, frame_number());
}

void audio_trace_log_spc_port_read(int port, uint8_t value) {
  const int p = port & 3;
  AudioTraceSpcReads& r = g_audio_trace_spc_reads;
  r.fresh[p] = 0;
  r.last[p] = value;
  s_stats[kSpcPortReadsLogged]++;
  record(kAudioEvSpcPortRead, static_cast<uint8_t>(p), value, frame_number());
}

void audio_trace_on_spc_port_write(int port, uint8_t value) {
  const int p = port & 3;
  s_stats[kSpcPortWrites]++;
  // Set before the repeat check, so even an unchanged value makes the next CPU read of this port
  // count as new.
  s_cpu_read_fresh[p] = 1;
  if (value == s_last_spc_write[p]) return;
  s_last_spc_write[p] = value;
  record(kAudioEvSpcPortWrite, static_cast<uint8_t>(p), value, frame_number());
}

void audio_trace_on_cpu_port_read(int port, uint8_t value) {
  const int p = port & 3;
  // Keeps a polling loop from filling the event ring: a read is skipped if it returns the value
  // last logged and the SPC700 has not written the port since.
  if (!s_cpu_read_fresh[p] && value == s_last_cpu_read[p]) return;
  s_cpu_read_fresh[p] = 0;
  s_last_cpu_read[p] = value;
  s_stats[kCpuPortReadsLogged]++;
  record(kAudioEvCpuPortRead, static_cast<uint8_t>(p), value, frame_number());
}

uint64_t audio_trace_wall_ms() { return snes_host_tick_ms(); }

uint64_t audio_trace_wall_ns() { return snes_host_now_ns(); }

// The sum term is the mean square of the two inputs and the magnitude their vector length: 3 and 4
// add 12.5 and offer 5 as the maximum.
void audio_trace_on_shadow_div(double x, double y) { divergence(kShadowDiv, (x * x + y * y) / 2, std::hypot(x, y)); }

void audio_trace_on_faithful_div(double x) { divergence(kFaithfulDiv, x * x, x); }

void audio_trace_on_echo_div(double x) { divergence(kEchoDiv, x * x, x); }

void audio_trace_on_brr_compare(uint16_t id, uint8_t id2, uint8_t id3, int32_t sample_a, int32_t sample_b,
                                uint32_t extra_a, uint32_t extra_b) {
  const double d = (double(sample_a) - double(sample_b)) / 32768.0;
  divergence(kBrrCompare, d * d, d);
  // Bit 0 marks the record as taken, so the first mismatch is kept; it also tells a mismatch whose
  // ids are all zero from none.
  if (sample_a != sample_b && !(s_stats[kBrrFirst] & 1)) {
    s_stats[kBrrFirst] = 1 | uint64_t(id) << 8 | uint64_t(id2) << 24 | uint64_t(id3) << 32;
    // Cast through uint32_t first, or a negative sample_a would sign-extend into the half that
    // holds sample_b.
    s_stats[kBrrFirstValues] = uint64_t(static_cast<uint32_t>(sample_a)) | uint64_t(static_cast<uint32_t>(sample_b)) << 32;
    s_stats[kBrrFirstValues + 1] = uint64_t(extra_a) | uint64_t(extra_b) << 32;
  }
}

// Largest block consumed so far, but at least 534, the samples in one 17,088-tick frame. The
// maximum does not shrink again after one large block.
uint32_t audio_trace_consume_quantum() { return std::max<uint32_t>(s_max_consume, 534); }

// No lock is taken here, so the caller needs RtlApuLock for both counts to be of the same moment.
void audio_trace_sample_clocks(uint64_t* produced, uint64_t* consumed) {
  if (produced) *produced = s_stats[kProduced];
  if (consumed) *consumed = s_stats[kConsumed];
}

const AudioTracePcmFrame* audio_trace_pcm(uint64_t* produced) {
  if (produced) *produced = s_stats[kProduced];
  return s_pcm;
}

void audio_trace_get_stats(uint64_t out[kAudioTraceStatWords]) {
  if (!out) return;
  RtlApuLock();
  std::memcpy(out, s_stats, sizeof s_stats);
  // Nothing in this file adds to this word of s_stats; reads are counted in the shared struct, so
  // the total is filled in on the copy.
  out[kSpcPortReads] = g_audio_trace_spc_reads.count;
  RtlApuUnlock();
}

namespace {
template <typename T, uint32_t N>
int copy_ring(const T (&ring)[N], uint64_t seq, uint64_t from, int max, T* out, uint64_t* oldest) {
  // Entries older than the last N are gone: with N = 8 and seq = 10 the oldest is 2, and from = 0
  // yields 2 to 9 if max allows. A caller finds a gap by comparing oldest with from.
  const uint64_t old = seq > N ? seq - N : 0;
  if (oldest) *oldest = old;
  int n = 0;
  if (!out) return 0;
  for (uint64_t i = std::max(from, old); i < seq && n < max; i++) out[n++] = ring[i & (N - 1)];
  return n;
}
}  // namespace

int audio_trace_copy_events(uint64_t from, int max, AudioTraceEvent* out, uint64_t* oldest) {
  RtlApuLock();
  const int n = copy_ring(s_events, s_stats[kEventSeq], from, max, out, oldest);
  RtlApuUnlock();
  return n;
}

int audio_trace_copy_snaps(uint64_t from, int max, AudioTraceSnap* out, uint64_t* oldest) {
  RtlApuLock();
  const int n = copy_ring(s_snaps, s_stats[kSnapSeq], from, max, out, oldest);
  RtlApuUnlock();
  return n;
}

int audio_trace_dump_wav(const char* path, int64_t start, int64_t frames, uint64_t* out_start, uint64_t* out_count) {
  if (out_start) *out_start = 0;
  if (out_count) *out_count = 0;
  if (!path || !*path) return -1;
  // A frame count outside 1 to the ring size means the whole ring.
  const uint64_t n = (frames >= 1 && frames <= int64_t(kAudioTracePcmFrames)) ? uint64_t(frames) : kAudioTracePcmFrames;
  uint8_t* pcm = new (std::nothrow) uint8_t[n * 4];  // little-endian frames, L then R
  if (!pcm) {
    DorvakLogPrint(stderr, "audio_trace_dump_wav: out of memory for %llu samples\n", (unsigned long long)n);
    return -1;
  }
  // Allocation and file work stay outside the lock, so the audio thread waits only for the copy.
  RtlApuLock();
  const uint64_t produced = s_stats[kProduced];
  const uint64_t oldest = produced > kAudioTracePcmFrames ? produced - kAudioTracePcmFrames : 0;
  uint64_t s = (start >= 0 && uint64_t(start) > oldest) ? uint64_t(start) : oldest;
  // A start past the newest sample gives a count of 0 and a file holding just the header.
  s = std::min(s, produced);
  const uint64_t count = std::min(produced - s, n);
  for (uint64_t i = 0; i < count; i++) {
    const int16_t* f = s_pcm[(s + i) & (kAudioTracePcmFrames - 1)];
    put16(pcm + 4 * i, static_cast<uint16_t>(f[0]));
    put16(pcm + 4 * i + 2, static_cast<uint16_t>(f[1]));
  }
  RtlApuUnlock();

  FILE* file = DorvakLogOpen(path, "wb");
  if (!file) {
    DorvakLogPrint(stderr, "audio_trace_dump_wav: cannot open %s\n", path);
    delete[] pcm;
    return -1;
  }
  uint8_t header[44];
  const uint32_t data_bytes = static_cast<uint32_t>(count * 4);
  std::memcpy(header, "RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes, so 44 - 8 = 36 is added: 534 frames are 2,136
  // data bytes and the field is 2,172.
  put32(header + 4, data_bytes + 36);
  std::memcpy(header + 8, "WAVEfmt ", 8);
  put32(header + 16, 16);
  put16(header + 20, 1);
  put16(header + 22, 2);
  put32(header + 24, 32040);
  put32(header + 28, 32040 * 4);
  put16(header + 32, 4);
  put16(header + 34, 16);
  std::memcpy(header + 36, "data", 4);
  put32(header + 40, data_bytes);
  bool ok = DorvakLogWrite(header, 1, sizeof header, file) == sizeof header;
  if (ok && count) ok = DorvakLogWrite(pcm, 4, count, file) == count;
  delete[] pcm;
  // Buffered data may fail to reach the disk until the close, so its result counts as a write
  // error.
  if (DorvakLogClose(file) != 0) ok = false;
  if (!ok) {
    DorvakLogPrint(stderr, "audio_trace_dump_wav: write failed for %s\n", path);
    std::remove(path);
    return -1;
  }
  if (out_start) *out_start = s;
  if (out_count) *out_count = count;
  return 0;
}

void ppudma_record_dma(int, int, uint8_t, uint16_t, uint8_t, uint32_t) {}

void ppudma_frame_snapshot() {}

void ppudma_dump_json(FILE* stream) {
  if (!stream) return;
  // Each line ends in a comma, so the caller has to write another member after these for the JSON
  // to be valid.
  DorvakLogFputs("  \"ppu_frames\": {\"disabled\":true,\"snaps\":[]},\n", stream);
  DorvakLogFputs("  \"wram_probes\": {\"disabled\":true},\n", stream);
  DorvakLogFputs("  \"dma_events\": {\"disabled\":true,\"events\":[]},\n", stream);
}
