// The game's PCM music mixer as the tests see it: counts its calls and adds a fixed value.
#pragma once

#include <cstdint>

extern int g_test_mix_pcm_calls;
extern int g_test_mix_pcm_last_frames;
extern int16_t g_test_mix_pcm_add;  // added to every sample, saturating; 0 by default
// When set, the MSU-1 track is mixed in as the game does (msu1_mix in chunks of at most 256).
extern bool g_test_mix_pcm_msu1;
