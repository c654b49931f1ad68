// DSP-1 command set computed without firmware, in the chip's fixed-point formats.
// Angles: 16 bits, $8000 = pi. Fractions: Q15. Floating values: (coefficient / 32768) * 2^exponent.
#pragma once

#include <cstdint>

// Parameters set by command $02 and read by $06 and $0A.
struct Dsp1HleState {
  int16_t sinAz, cosAz, sinZe, cosZe;
  int16_t nx, ny, nz;  // view normal
  int16_t gx, gy, gz;  // screen point
  int16_t distanceCoef, distanceExp;
  int16_t screenDistance;
  int16_t planeCoef, planeExp;
  int16_t verticalOffset;
  int16_t secantCoef, secantExp;
  uint8_t valid;
  uint8_t reserved;
};

void dsp1_hle_state_reset(Dsp1HleState* state);
// 1 for a command of the table (with its input and output word counts), 0 otherwise.
int dsp1_hle_command_shape(uint8_t command, int* inputCount, int* outputCount);
// 1 on success with *outputCount set to the command's output count; 0 on failure (*outputCount 0).
int dsp1_hle_execute_state(Dsp1HleState* state, uint8_t command, const int16_t* inputs, int inputCount,
                           int16_t* outputs, int outputCapacity, int* outputCount);
// Without parameter state: $02, $06 and $0A always fail.
int dsp1_hle_execute(uint8_t command, const int16_t* inputs, int inputCount, int16_t* outputs,
                     int outputCapacity, int* outputCount);

// The chip's sine, cosine and reciprocal.
int16_t dsp1_sin(uint16_t angle);
int16_t dsp1_cos(uint16_t angle);
void dsp1_inverse(int16_t coefficient, int16_t exponent, int16_t* outCoefficient, int16_t* outExponent);

// Latency in DSP cycles from the last input byte of a command to its first readable result.
// savedInputs are the inputs of the last $02 run (X0 first, azimuth at index 5).
uint32_t dsp1_hle_latency(uint8_t command, const int16_t* inputs, const int16_t* savedInputs);
