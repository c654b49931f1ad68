/*
 * Feeds an SDL audio stream from the emulated sound chip's output ring. SDL's callback cuts blocks
 * made by RtlRenderAudio into pieces of the size asked for, and plays silence until the ring has
 * filled enough. In the other direction, pace_producer holds back the thread that fills the ring
 * when the device falls behind. The block and its positions are shared between threads under the
 * APU lock, while SDL stream calls are made with that lock free. Opening, changing, closing and
 * state loads all follow this split.
 */
#include "host/audio/host_audio.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/apu/audio_trace.h"
#include "console/apu/dsp.h"
#include "console/apu/audio_render.h"
#include "host/base/dorvak_log.h"
#include "host/base/host_clock.h"
#include "host/base/host_services.h"
#include "host/base/util.h"

SDL_AudioStream* g_audio_stream = nullptr;
SDL_AudioDeviceID g_audio_device = 0;
int g_audio_channels = 2;
int g_frames_per_block = 0;
int16_t* g_audiobuffer = nullptr;
bool g_audio_primed = false;
// Advanced under the APU lock; pace_producer compares it to learn whether the device is consuming
// again.
uint64_t g_audio_callback_count = 0;
int g_sdl_audio_mixer_volume = 128;
bool g_dialog_audio_dirty = false;
// The main loop defines the real one; this keeps the library linkable without it.
__attribute__((weak)) bool g_reset_clock = false;
// Per thread, so a producer keeps its own note of a stall along with the callback count it saw
// then.
thread_local constinit bool g_audio_consumer_stalled = false;
thread_local constinit uint64_t g_audio_stalled_callback = 0;

namespace {

constexpr uint32_t kPrimeFrames = 2135;      // more than this starts playback
constexpr uint32_t kUnprimeFrames = 3;       // at or below this playback waits for a refill
constexpr uint32_t kBackPressureFrames = 4096;
constexpr uint64_t kStallNs = 250000000;     // 0.25 s

// Byte positions of the unread part of the block.
size_t s_block_pos = 0;
size_t s_block_end = 0;
// Used by the callback outside the APU lock, so the samples can go to SDL after unlocking. It
// grows to the largest request and is kept when streams change.
uint8_t* s_staging = nullptr;
size_t s_staging_cap = 0;
std::atomic<bool> s_first_callback{false};

uint32_t ring_available() {
  const Dsp* dsp = audio_render_source();
  return dsp ? dsp_available(dsp) : 0;
}

size_t block_bytes() { return static_cast<size_t>(g_frames_per_block) * g_audio_channels * sizeof(int16_t); }

// Caller holds the audio mutex.
void refill_block() {
  const uint32_t avail = ring_available();
  // The two limits lie far apart to stop playback flickering: once primed, blocks are rendered
  // until one leaves 3 frames or fewer, and then silence follows until more than 2135 have
  // gathered.
  if (g_audio_primed || avail > kPrimeFrames) {
    g_audio_primed = true;
    RtlRenderAudio(g_audiobuffer, g_frames_per_block, g_audio_channels);
    if (ring_available() <= kUnprimeFrames) g_audio_primed = false;
  } else {
    std::memset(g_audiobuffer, 0, block_bytes());
    audio_trace_on_output_underflow(avail, static_cast<uint32_t>(g_frames_per_block));
  }
  s_block_pos = 0;
  s_block_end = block_bytes();
}

// RtlApuUnlock's wait on a producer thread's outermost unlock; runs with the mutex held once.
void pace_producer() {
  if (g_audio_consumer_stalled) {
    // An unchanged count means no callback has come since the stall, so this returns at once
    // instead of waiting the full limit again.
    if (g_audio_callback_count == g_audio_stalled_callback) return;  // the device is not consuming
    g_audio_consumer_stalled = false;
  }
  if (ring_available() <= kBackPressureFrames) return;
  const uint64_t since = snes_host_now_ns();
  while (ring_available() > kBackPressureFrames) {
    // The callback needs this mutex to drain the ring; sleeping with it held would make the wait
    // run to its time limit.
    host_apu_mutex_release();
    SDL_Delay(1);
    host_apu_mutex_reacquire();
    if (snes_host_now_ns() - since >= kStallNs) {
      g_audio_consumer_stalled = true;
      g_audio_stalled_callback = g_audio_callback_count;
      g_audio_producer_active = false;
      return;
    }
  }
}

// Opens a paused stream at `freq` and reads back its input rate.
SDL_AudioStream* open_stream(int freq, int* rate) {
  SDL_AudioSpec want{SDL_AUDIO_S16LE, 2, freq};
  SDL_AudioStream* stream = host_audio_stream_call("SDL_OpenAudioDeviceStream", [&] {
    return SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &want, AudioStreamCallback, nullptr);
  });
  if (!stream) return nullptr;
  SDL_AudioSpec src{}, dst{};
  // The input side of the stream is what counts, as samples are delivered at that rate and SDL
  // converts them for the device.
  host_audio_stream_call("SDL_GetAudioStreamFormat", [&] { return SDL_GetAudioStreamFormat(stream, &src, &dst); });
  *rate = src.freq > 0 ? src.freq : freq;
  return stream;
}

void destroy_stream(SDL_AudioStream* stream) {
  if (!stream) return;
  host_audio_stream_call("SDL_PauseAudioStreamDevice", [&] { return SDL_PauseAudioStreamDevice(stream); });
  host_audio_stream_call("SDL_DestroyAudioStream", [&] {
    SDL_DestroyAudioStream(stream);
    return 0;
  });
}

void set_rate_locked(int rate) {
  RtlApuLock();
  RtlSetAudioOutputRate(rate);
  g_audio_primed = false;
  // Equal positions mark the block as used up, so the next callback renders a new one at the new
  // rate.
  s_block_pos = s_block_end = 0;
  RtlApuUnlock();
}

}  // namespace

// An SDL stream call may wait for the callback, and the callback waits for the APU lock, so a
// caller holding that lock could deadlock. Dying here puts the name of the call in the log
// instead.
void host_audio_stream_guard(const char* what) {
  if (RtlApuLockDepth() > 0) {
    DorvakLogPrint(stderr, "[audio] %s called while holding the audio mutex\n", what);
    Die("SDL audio-stream call while holding the audio mutex");
  }
}

// A sixtieth of a second of frames, as 32040 / 534 is 60, rounded by adding half the divisor:
// 48000 gives 800, 44100 gives 735, and 32000 gives 533.
int DorvakHostAudioFramesPerBlock(int rate) { return (rate * 534 + 16020) / 32040; }

// Fills the whole request from one or more blocks and keeps what is left over. Example: 800 stereo
// frames are 3200 bytes, so from an empty block a request of 4096 takes 3200 and then 896, leaving
// 2304 for the next call.
void AudioStreamCallback(void*, SDL_AudioStream* stream, int additional_amount, int) {
  if (additional_amount <= 0) return;
  const size_t n = static_cast<size_t>(additional_amount);
  if (n > s_staging_cap) {
    uint8_t* grown = static_cast<uint8_t*>(realloc(s_staging, n));
    // A failed realloc leaves the old buffer valid; this callback then supplies nothing.
    if (!grown) return;
    s_staging = grown;
    s_staging_cap = n;
  }
  bool expected = false;
  // The flag is not cleared when a stream is reopened, so this is reported once per run.
  if (s_first_callback.compare_exchange_strong(expected, true))
    host_report_breadcrumb("first audio callback (len=%d)", additional_amount);

  RtlApuLock();
  ++g_audio_callback_count;
  size_t staged = 0;
  // With no block, as after DorvakHostAudioClose, the request is met with silence and the loop
  // below does not run.
  if (!g_audiobuffer || g_frames_per_block <= 0) {
    std::memset(s_staging, 0, n);
    staged = n;
  }
  while (staged < n) {
    if (s_block_pos >= s_block_end) refill_block();
    const size_t take = std::min(s_block_end - s_block_pos, n - staged);
    const uint8_t* src = reinterpret_cast<const uint8_t*>(g_audiobuffer) + s_block_pos;
    if (g_sdl_audio_mixer_volume == 128) {
      std::memcpy(s_staging + staged, src, take);
    } else {
      // SDL_MixAudio adds to what the target already holds, so it has to start from silence.
      std::memset(s_staging + staged, 0, take);
      SDL_MixAudio(s_staging + staged, src, SDL_AUDIO_S16, static_cast<Uint32>(take),
                   static_cast<float>(g_sdl_audio_mixer_volume) / 128.0f);
    }
    s_block_pos += take;
    staged += take;
  }
  RtlApuUnlock();
  host_audio_stream_call("SDL_PutAudioStreamData",
                         [&] { return SDL_PutAudioStreamData(stream, s_staging, static_cast<int>(n)); });
}

// Audio that is switched off counts as success. The new stream is still paused on return and needs
// a resume, such as DorvakHostAudioPause(false), before callbacks draw on the block.
bool DorvakHostAudioOpen(bool enable_audio, int audio_freq) {
  if (!enable_audio) return true;
  int rate = 0;
  SDL_AudioStream* stream = open_stream(audio_freq, &rate);
  if (!stream) return false;
  const int frames = DorvakHostAudioFramesPerBlock(rate);
  int16_t* block = static_cast<int16_t*>(calloc(static_cast<size_t>(frames) * 2, sizeof(int16_t)));
  if (!block) {
    destroy_stream(stream);
    return false;
  }
  g_audio_channels = 2;
  g_frames_per_block = frames;
  g_audiobuffer = block;
  set_rate_locked(rate);
  g_audio_device = host_audio_stream_call("SDL_GetAudioStreamDevice", [&] { return SDL_GetAudioStreamDevice(stream); });
  g_audio_stream = stream;
  host_set_apu_pace_hook(pace_producer);
  return true;
}

// Both arguments go in as the wish and come back as the result. The new stream and block are built
// before the old ones are touched, so a failure leaves the old output in place and sets the
// arguments back to it.
void DorvakHostAudioChange(bool* enable_audio, int* audio_freq) {
  if (!enable_audio || !audio_freq) return;
  if (*enable_audio) {
    int old_rate = 0;
    if (g_audio_stream) {
      SDL_AudioSpec src{}, dst{};
      if (host_audio_stream_call("SDL_GetAudioStreamFormat",
                                 [&] { return SDL_GetAudioStreamFormat(g_audio_stream, &src, &dst); }))
        old_rate = src.freq;
    }
    int rate = 0;
    SDL_AudioStream* stream = open_stream(*audio_freq, &rate);
    const int frames = stream ? DorvakHostAudioFramesPerBlock(rate) : 0;
    int16_t* block = stream ? static_cast<int16_t*>(calloc(static_cast<size_t>(frames) * 2, sizeof(int16_t))) : nullptr;
    if (!stream || !block) {
      destroy_stream(stream);
      free(block);
      *enable_audio = g_audio_stream != nullptr;
      // old_rate stays 0 when there was no stream or its format could not be read; the requested
      // rate is then left as it was.
      if (old_rate != 0) *audio_freq = old_rate;
      DorvakLogPrint(stderr, "[menu] Audio change rejected; previous output retained\n");
      return;
    }
    DorvakRumbleSuspend(1);
    destroy_stream(g_audio_stream);
    RtlApuLock();  // the old block may still be in use by a late callback of the old stream
    int16_t* old_block = g_audiobuffer;
    g_audiobuffer = block;
    g_frames_per_block = frames;
    g_audio_channels = 2;
    RtlApuUnlock();
    free(old_block);
    g_audio_stream = stream;
    g_audio_device = host_audio_stream_call("SDL_GetAudioStreamDevice", [&] { return SDL_GetAudioStreamDevice(stream); });
    set_rate_locked(rate);
    host_set_apu_pace_hook(pace_producer);
    g_dialog_audio_dirty = true;
    DorvakLogPrint(stderr, "[menu] Audio enabled rate=%d frames=%d\n", rate, frames);
    return;
  }
  DorvakHostAudioClose();  // suspends rumble first
  g_dialog_audio_dirty = true;
  DorvakLogPrint(stderr, "[menu] Audio disabled\n");
}

// The order protects the block: the stream is destroyed first, the pointer is cleared under the
// lock, and only then is the memory freed. With nothing open, the null pointers pass through
// harmlessly.
void DorvakHostAudioClose() {
  DorvakRumbleSuspend(1);
  SDL_AudioStream* stream = g_audio_stream;
  g_audio_stream = nullptr;
  g_audio_device = 0;
  destroy_stream(stream);
  // With no device draining the ring, the producer would have nothing to wait for.
  host_set_apu_pace_hook(nullptr);
  RtlApuLock();
  int16_t* block = g_audiobuffer;
  g_audiobuffer = nullptr;
  g_frames_per_block = 0;
  s_block_pos = s_block_end = 0;
  g_audio_primed = false;
  RtlApuUnlock();
  free(block);
}

void DorvakHostAudioPause(bool paused) {
  if (!g_audio_stream) return;
  if (paused)
    host_audio_stream_call("SDL_PauseAudioStreamDevice", [] { return SDL_PauseAudioStreamDevice(g_audio_stream); });
  else
    host_audio_stream_call("SDL_ResumeAudioStreamDevice", [] { return SDL_ResumeAudioStreamDevice(g_audio_stream); });
}

// Empties this side's block under the lock and SDL's queue after it. Playback must then be primed
// again before sound returns.
void DorvakHostAudioFlush() {
  RtlApuLock();
  if (g_audiobuffer) std::memset(g_audiobuffer, 0, block_bytes());
  s_block_pos = s_block_end = 0;
  g_audio_primed = false;
  RtlApuUnlock();
  if (g_audio_stream)
    host_audio_stream_call("SDL_ClearAudioStream", [] { return SDL_ClearAudioStream(g_audio_stream); });
}

void DorvakHostAudioSetVolume(int volume, bool muted) {
  volume = std::clamp(volume, 0, 100);
  // Rounds percent to SDL's 0 to 128: 50 gives 64, and 100 gives exactly 128, the value at which
  // the callback copies without mixing.
  g_sdl_audio_mixer_volume = muted ? 0 : (volume * 128 + 50) / 100;
}

// Must be paired with DorvakHostStateLoadEnd, which releases the stream lock taken here. That call
// does not resume the device paused here.
void DorvakHostStateLoadBegin() {
  DorvakRumbleSuspend(1);
  if (g_audio_stream) {
    host_audio_stream_call("SDL_PauseAudioStreamDevice", [] { return SDL_PauseAudioStreamDevice(g_audio_stream); });
    // Held until the matching end: the callback cannot run in between.
    host_audio_stream_call("SDL_LockAudioStream", [] { return SDL_LockAudioStream(g_audio_stream); });
  }
  if (s_staging) std::memset(s_staging, 0, s_staging_cap);
  DorvakHostAudioFlush();
  RtlApuLock();
  RtlAudioResetTimeline();
  RtlApuUnlock();
}

// Flushes and resets a second time, before the unlock lets callbacks in, so that nothing left in
// the buffers during the load is played.
void DorvakHostStateLoadEnd() {
  DorvakHostAudioFlush();
  RtlApuLock();
  RtlAudioResetTimeline();
  RtlApuUnlock();
  if (g_audio_stream)
    host_audio_stream_call("SDL_UnlockAudioStream", [] { return SDL_UnlockAudioStream(g_audio_stream); });
  g_dialog_audio_dirty = true;
  g_reset_clock = true;
  host_report_breadcrumb("state audio flushed: host buffers, DSP output ring and resampler reset");
}

// Nothing is flushed, so sound already queued is kept across the pause.
void DorvakHostDialogPause() {
  DorvakRumbleSuspend(1);
  DorvakHostAudioPause(true);
  g_dialog_audio_dirty = true;
  g_reset_clock = true;
}
