// STAND-IN for the recovery and hold state of the host audio renderer, until the renderer lands
// (it replaces this file wholesale). A machine reset clears these; nothing else reads them yet.
#pragma once

#include <cstdint>

extern uint8_t g_audio_fast_forward;       // fast-forward is on
extern int g_audio_recovery_frames;        // trim passes left after fast-forward
extern int g_audio_recovery_remaining;     // output frames left in the recovery crossfade
extern int16_t g_audio_recovery_anchor_l;  // frame the crossfade starts from
extern int16_t g_audio_recovery_anchor_r;
extern int16_t g_audio_last_output_l;      // last frame of the previous output block
extern int16_t g_audio_last_output_r;
