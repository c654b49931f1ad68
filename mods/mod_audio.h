// Mods' PCM voices, mixed into the host audio output.
#pragma once

#include <cstdint>

// Silences every mod voice and restarts the mixer.
void snes_mod_audio_stop_all();
// Adds the active voices into buffer (mono or interleaved stereo), saturating to 16 bits.
// Ignores a null buffer, a non-positive count, a rate outside 8000..192000 or channels not 1/2.
void snes_mod_audio_mix(int16_t* buffer, int frames, int rate, int channels);
