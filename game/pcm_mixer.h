// The PCM music mixer's request word: the emulation thread posts gain requests
// (DorvakPcmEnvelope, declared with the music routing), the audio thread takes them at the start
// of each mix (DorvakMixPcm, declared with the audio renderer).
#pragma once

#include <cstdint>

// Bit 8 asks for full gain at once; the low byte asks for a fade (2 out, 3 in).
inline constexpr uint32_t kPcmRequestReset = 0x100;
inline constexpr uint32_t kPcmFadeOut = 2;
inline constexpr uint32_t kPcmFadeIn = 3;

// Takes every request posted since the last call (0 when none).
uint32_t DorvakPcmTakeRequest();
