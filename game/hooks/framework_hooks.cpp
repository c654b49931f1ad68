// The framework entry points the game module defines by name, in the form the benchmarks take: no
// PCM music. The program and the game's tests link the game module's mixer (game/pcm_mixer.cpp)
// instead. The dispatch table is the game module's (game/recompiled/); the write observers and the
// debug hooks come with the game module (dorvak_game); the benchmarks take pass-through writes from
// write_passthrough.cpp.
#include <cstdint>

#include "console/apu/audio_render.h"

void DorvakMixPcm(int16_t*, int) {}
