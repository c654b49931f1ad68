// Audio trace hooks the S-DSP and the host renderer report to.
#pragma once

#include <cstdint>

// Every output frame: the frame, whether the full ring dropped it, occupancy after the store.
void audio_trace_on_sample(int16_t l, int16_t r, int dropped, uint32_t occupancy);
// Every consume of the output ring: read count before it, frames taken, frames left.
void audio_trace_on_consume(uint32_t read_count, uint32_t frames, uint32_t left);
void audio_trace_on_output_underflow(uint32_t available, uint32_t missing);
void audio_trace_on_fast_forward_discard(uint32_t frames, uint32_t left);
void audio_trace_on_reg_write(uint8_t reg, uint8_t value);
