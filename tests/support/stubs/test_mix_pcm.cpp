// Stand-in for the game's PCM music mixer (MSU-1 tracks in the program).
#include "test_mix_pcm.h"

#include <algorithm>

#include "console/apu/audio_render.h"
#include "console/apu/msu1.h"

int g_test_mix_pcm_calls = 0;
int g_test_mix_pcm_last_frames = 0;
int16_t g_test_mix_pcm_add = 0;
bool g_test_mix_pcm_msu1 = false;

// Mixes into out in place, which must hold 2 * frames samples.
void DorvakMixPcm(int16_t* out, int frames) {
  g_test_mix_pcm_calls++;
  g_test_mix_pcm_last_frames = frames;
  // Two samples per frame; the sum is an int, so it clamps instead of wrapping: 32000 + 1000
  // becomes 32767.
  for (int i = 0; i < 2 * frames; i++) out[i] = static_cast<int16_t>(std::clamp(out[i] + g_test_mix_pcm_add, -32768, 32767));
  if (g_test_mix_pcm_msu1)
    for (int at = 0; at < frames; at += 256) msu1_mix(out + 2 * at, std::min(256, frames - at));
}
