// Mods' PCM voices: 16-bit clips registered once and played on up to 8 voices, each with its own
// gain, pitch and optional loop window, added on top of the console's sound by the audio renderer.
#pragma once

#include <cstdint>

extern "C" {
// A private copy of the clip (interleaved L, R for stereo): handle 1..64, or 0 when refused
// (null, no frames, rate outside 8000..192000, channels not 1/2, over 16 MiB in all, no slot).
int snes_mod_audio_register_pcm_s16(const int16_t* samples, uint32_t frames, uint32_t rate, uint32_t channels);
// Frees the clip and silences the voices playing it.
void snes_mod_audio_unregister(int clip);
// 1 when a voice started (gain in percent, clamped to 0..200).
int snes_mod_audio_play(int clip, int gain);
// The started voice's handle, or 0.
int snes_mod_audio_play_voice(int clip, int gain);
// Loops frames loop_start..loop_end-1 (loop_end 0: the clip's end); the window needs 2 frames.
int snes_mod_audio_play_loop(int clip, int gain, uint32_t loop_start, uint32_t loop_end);
// 1 when the handle names a live voice.
int snes_mod_audio_set_voice_gain(int voice, int gain);
// 1024 = the clip's own speed, clamped to 256..4096.
int snes_mod_audio_set_voice_pitch(int voice, int pitch);
void snes_mod_audio_stop_voice(int voice);
int snes_mod_audio_voice_active(int voice);
// Silences every voice (clips stay) and counts the call: on reset and after a snapshot load.
void snes_mod_audio_stop_all();
// How many stop-alls have happened; read without the lock.
uint32_t snes_mod_audio_reset_generation();
// Adds the live voices into buffer (mono or interleaved stereo), saturating to 16 bits. The caller
// holds the audio lock. Ignores a null buffer, frames <= 0, a rate outside 8000..192000 or
// channels not 1/2.
void snes_mod_audio_mix(int16_t* buffer, int frames, uint32_t rate, uint32_t channels);
}
