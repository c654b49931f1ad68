// The renderer's globals and its S-DSP attachment, apart from the renderer so that programs
// that only create an S-DSP or reset these (the frame driver) do not pull in the renderer and
// the game's PCM mixer.
#include "console/apu/audio_render.h"

uint8_t g_audio_fast_forward = 0;
int g_audio_recovery_frames = 0;
int g_audio_recovery_remaining = 0;
int16_t g_audio_recovery_anchor_l = 0;
int16_t g_audio_recovery_anchor_r = 0;
int16_t g_audio_last_output_l = 0;
int16_t g_audio_last_output_r = 0;

namespace {
Dsp* s_render_dsp = nullptr;
}

void audio_render_attach(Dsp* dsp) { s_render_dsp = dsp; }

void audio_render_detach(Dsp* dsp) {
  if (s_render_dsp == dsp) s_render_dsp = nullptr;
}

Dsp* audio_render_source() { return s_render_dsp; }
