// STAND-IN for the audio trace hooks the S-DSP and the renderer call, until the audio
// diagnostics land (they replace this file and keep the names). Every hook does nothing.
#include "console/apu/audio_trace.h"

void audio_trace_on_sample(int16_t, int16_t, int, uint32_t) {}
void audio_trace_on_consume(uint32_t, uint32_t, uint32_t) {}
void audio_trace_on_output_underflow(uint32_t, uint32_t) {}
void audio_trace_on_fast_forward_discard(uint32_t, uint32_t) {}
void audio_trace_on_reg_write(uint8_t, uint8_t) {}
