// STAND-IN for the audio device (see audio_device_standin.h): renders blocks through the audio
// renderer under the audio mutex and scales them by the mixer volume. No back-pressure.
#include "host/audio_device_standin.h"

#include <SDL3/SDL.h>

#include <cstring>
#include <vector>

#include "console/audio_render.h"
#include "host/desktop_main.h"
#include "host/dorvak_log.h"
#include "host/game_loop_services.h"
#include "host/host_services.h"
#include "host/kyr_config.h"

int g_sdl_audio_mixer_volume = 128;
bool g_dialog_audio_dirty = false;

namespace {

SDL_AudioStream* s_stream = nullptr;
int s_rate = 0;
int s_frames = 0;
std::vector<int16_t> s_block;
// Counted in samples, not frames or bytes. When it equals s_block.size() the block is used up and
// the next callback renders a fresh one.
size_t s_block_pos = 0;
std::vector<uint8_t> s_staging;

// Fills a request of any byte length from fixed-size blocks, carrying the unread rest of a block
// over to the next call. At 48,000 Hz a block is 3,200 bytes, so after a flush a 4,096-byte
// request takes one whole block plus 896 bytes of a second, leaving s_block_pos at 448.
void SDLCALL AudioStreamCallback(void*, SDL_AudioStream* stream, int additional, int) {
  if (additional <= 0) return;
  if (s_staging.size() < static_cast<size_t>(additional)) s_staging.resize(additional);
  RtlApuLock();
  int staged = 0;
  while (staged < additional) {
    if (s_block_pos >= s_block.size()) {
      RtlRenderAudio(s_block.data(), s_frames, 2);
      s_block_pos = 0;
    }
    const int take = std::min<int>(additional - staged, static_cast<int>((s_block.size() - s_block_pos) * 2));
    const uint8_t* src = reinterpret_cast<const uint8_t*>(s_block.data() + s_block_pos);
    if (g_sdl_audio_mixer_volume >= 128) {
      std::memcpy(s_staging.data() + staged, src, take);
    } else {
      // SDL_MixAudio adds to what the destination already holds, so the bytes must be zero first.
      // A volume of 64 mixes at 0.5.
      std::memset(s_staging.data() + staged, 0, take);
      SDL_MixAudio(s_staging.data() + staged, src, SDL_AUDIO_S16LE, take, g_sdl_audio_mixer_volume / 128.0f);
    }
    staged += take;
    s_block_pos += take / 2;
  }
  RtlApuUnlock();
  SDL_PutAudioStreamData(stream, s_staging.data(), additional);
}

SDL_AudioStream* open_stream(int freq, int* rate) {
  SDL_AudioSpec spec = {SDL_AUDIO_S16LE, 2, freq};
  SDL_AudioStream* stream =
      SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &spec, AudioStreamCallback, nullptr);
  if (!stream) return nullptr;
  SDL_AudioSpec in{};
  // The callback has to supply samples at the stream's input rate, so that is the rate reported;
  // the requested format stands in when the query fails.
  if (!SDL_GetAudioStreamFormat(stream, &in, nullptr)) in = spec;
  *rate = in.freq;
  return stream;
}

void install(SDL_AudioStream* stream, int rate) {
  // 534 / 32040 is 1/60 and 16020 is half the divisor, so this rounds rate / 60 to the nearest
  // integer: 44,100 gives 735 and 48,000 gives 800.
  s_frames = (rate * 534 + 16020) / 32040;
  RtlApuLock();
  s_block.assign(static_cast<size_t>(s_frames) * 2, 0);
  s_block_pos = s_block.size();
  s_rate = rate;
  RtlSetAudioOutputRate(rate);
  RtlApuUnlock();
  s_stream = stream;
}

}  // namespace

bool HostAudioOpen(int freq) {
  int rate = 0;
  SDL_AudioStream* stream = open_stream(freq, &rate);
  if (!stream) return false;
  install(stream, rate);
  return true;
}

bool HostAudioIsOpen() { return s_stream != nullptr; }
int HostAudioRate() { return s_stream ? s_rate : 0; }
int HostAudioFramesPerBlock() { return s_frames; }

void HostAudioChange() {
  if (g_config.enable_audio) {
    const int old_rate = s_rate;
    int rate = 0;
    // The new stream is opened before the old one is touched, so a failure can keep the old output
    // and put its state back into g_config.
    SDL_AudioStream* stream = open_stream(g_config.audio_freq, &rate);
    if (!stream) {
      g_config.enable_audio = s_stream != nullptr;
      if (old_rate) g_config.audio_freq = static_cast<uint16_t>(old_rate);
      DorvakLogPrintf("[menu] Audio change rejected; previous output retained\n");
      return;
    }
    DorvakRumbleSuspend(true);
    // Must come before install: closing destroys whatever s_stream points to and zeroes s_rate,
    // which would undo the new values.
    HostAudioClose();
    install(stream, rate);
    g_dialog_audio_dirty = true;
    DorvakLogPrintf("[menu] Audio enabled rate=%d frames=%d\n", rate, s_frames);
  } else {
    DorvakRumbleSuspend(true);
    HostAudioClose();
    g_dialog_audio_dirty = true;
    DorvakLogPrintf("[menu] Audio disabled\n");
  }
}

void HostAudioPause(bool paused) {
  if (!s_stream) return;
  if (paused)
    SDL_PauseAudioStreamDevice(s_stream);
  else
    SDL_ResumeAudioStreamDevice(s_stream);
}

void HostAudioFlush() {
  RtlApuLock();
  std::fill(s_block.begin(), s_block.end(), 0);
  s_block_pos = s_block.size();
  RtlApuUnlock();
  // The stream's callback runs under the stream's lock and takes the audio mutex, so the stream is
  // cleared only after the mutex is released.
  if (s_stream) SDL_ClearAudioStream(s_stream);
}

void HostAudioClose() {
  if (s_stream) {
    SDL_PauseAudioStreamDevice(s_stream);
    SDL_DestroyAudioStream(s_stream);
  }
  s_stream = nullptr;
  s_rate = 0;
}

void DorvakHostStateLoadBegin() {
  DorvakRumbleSuspend(true);
  HostAudioPause(true);
  HostAudioFlush();
  RtlApuLock();
  RtlAudioResetTimeline();
  RtlApuUnlock();
}

// The second flush and reset drop whatever was queued since Begin. The device is not resumed here;
// the dirty flag leaves that to the main loop.
void DorvakHostStateLoadEnd() {
  HostAudioFlush();
  RtlApuLock();
  RtlAudioResetTimeline();
  RtlApuUnlock();
  g_dialog_audio_dirty = true;
  corvane_desktop_request_clock_reset();
}

void DorvakHostDialogPause() {
  DorvakRumbleSuspend(true);
  HostAudioPause(true);
  g_dialog_audio_dirty = true;
  corvane_desktop_request_clock_reset();
}
