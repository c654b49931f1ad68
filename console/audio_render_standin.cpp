// STAND-IN: see audio_render_standin.h.
#include "console/audio_render_standin.h"

// All zero means fast-forward off, no recovery pass or crossfade pending, and a silent last frame.
uint8_t g_audio_fast_forward = 0;
int g_audio_recovery_frames = 0;
int g_audio_recovery_remaining = 0;
int16_t g_audio_recovery_anchor_l = 0;
int16_t g_audio_recovery_anchor_r = 0;
int16_t g_audio_last_output_l = 0;
int16_t g_audio_last_output_r = 0;
