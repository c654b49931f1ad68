// The PCM music mixer the game module defines by name, in the form the benchmarks take: no PCM
// music. The program and the game's tests link the game module's mixer (game/pcm_mixer.cpp).
#include <cstdint>

#include "console/apu/audio_render.h"

void DorvakMixPcm(int16_t*, int) {}
