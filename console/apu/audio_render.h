// Host audio rendering: resamples the S-DSP output ring (32,040 Hz) to the device rate with
// linear interpolation, steering the ratio by at most +-0.5 % to hold the ring near a target
// fill, hides underflows with a hold-and-fade, then mixes the game's PCM music and the mods'
// voices on top. Runs on the audio thread under RtlApuLock.
#pragma once

#include <cstdint>

struct Dsp;

// Fills `frames` interleaved stereo frames. `channels` goes to the mods' mixer (2 from the host).
void RtlRenderAudio(int16_t* out, int frames, int channels);
// Stores the device rate when 8,000 <= rate <= 192,000; other values are ignored.
void RtlSetAudioOutputRate(int rate);
double RtlAudioOutputRate();
// Empties the ring and restarts the renderer: the next block reseeds the smoothed fill and
// fades in.
void RtlAudioResetTimeline();
void RtlAudioSetFastForward(uint8_t on);

// The S-DSP whose ring is rendered: the S-DSP attaches itself when created and detaches when
// freed (the machine has one).
void audio_render_attach(Dsp* dsp);
void audio_render_detach(Dsp* dsp);
Dsp* audio_render_source();

// Recovery and hold state after fast-forward; a machine reset clears these.
extern uint8_t g_audio_fast_forward;       // fast-forward is on
extern int g_audio_recovery_frames;        // trim passes left after fast-forward
extern int g_audio_recovery_remaining;     // output frames left in the recovery crossfade
extern int16_t g_audio_recovery_anchor_l;  // frame the crossfade starts from
extern int16_t g_audio_recovery_anchor_r;
extern int16_t g_audio_last_output_l;      // last frame of the previous output block
extern int16_t g_audio_last_output_r;

// Game module: adds the game's PCM music (MSU-1) into the buffer, under RtlApuLock.
void DorvakMixPcm(int16_t* out, int frames);
