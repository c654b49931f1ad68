// Adds the playing MSU-1 track to the host buffer under one gain, which the music routing fades
// out and back in.
#include <algorithm>
#include <cstring>

#include "console/apu/audio_render.h"
#include "console/apu/msu1.h"
#include "game/pcm_mixer.h"

namespace {

// 9/255 of full gain per 12 ms down, 2/255 per 12 ms up.
constexpr double kFadeOutPerSecond = -2.941176470588235;
constexpr double kFadeInPerSecond = 0.6535947712418301;
constexpr int kChunkFrames = 256;

// Audio thread only.
double s_gain = 1.0;
double s_slope = 0.0;

int16_t saturate(int v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }

}  // namespace

void DorvakMixPcm(int16_t* out, int frames) {
  const uint32_t request = DorvakPcmTakeRequest();
  if (request & kPcmRequestReset) {
    s_gain = 1.0;
    s_slope = 0.0;
  }
  if ((request & 0xFF) == kPcmFadeOut) s_slope = kFadeOutPerSecond;
  if ((request & 0xFF) == kPcmFadeIn) s_slope = kFadeInPerSecond;
  double rate = RtlAudioOutputRate();
  if (rate < 1.0) rate = 44100.0;

  int16_t chunk[kChunkFrames * 2];
  for (int done = 0; done < frames;) {
    const int n = std::min(frames - done, kChunkFrames);
    std::memset(chunk, 0, sizeof chunk);
    msu1_mix(chunk, n);
    double g = s_gain;
    double s = s_slope;
    bool bound = false;
    int16_t* dst = out + 2 * done;
    for (int i = 0; i < n; ++i) {
      dst[2 * i] = saturate(dst[2 * i] + static_cast<int>(chunk[2 * i] * g));
      dst[2 * i + 1] = saturate(dst[2 * i + 1] + static_cast<int>(chunk[2 * i + 1] * g));
      g += s / rate;
      if (g <= 0.0) {
        g = 0.0;
        s = 0.0;
        bound = true;
      } else if (g >= 1.0) {
        g = 1.0;
        s = 0.0;
        bound = true;
      }
    }
    s_gain = g;
    if (bound) s_slope = 0.0;
    done += n;
  }
}
