// Optional floating-point second voice mix inside the S-DSP, armed by CORVANE_AUDIO_SHADOW.
// A verifier compares its loudness envelope with the hardware mix over ~2 s windows; while
// they agree the shadow mix replaces the hardware voice mix, and it reverts on divergence.
#pragma once

#include <cstdint>

struct Dsp;

constexpr uint32_t kShadowWindowPoints = 1024;  // one point per 64 samples

struct DspShadow {
  float followers[4];  // hardware L, R, shadow L, R
  float hardwareHistory[kShadowWindowPoints][2];
  float shadowHistory[kShadowWindowPoints][2];
  uint32_t fill;
  uint32_t decimation;
  uint32_t strikes;
  float gain;
  uint8_t calibrated;
  float calibrationRatios[3];
  uint32_t calibrationCount;
  uint8_t engaged;
  uint32_t required;  // agreeing windows needed to engage
  uint32_t agreeing;
  char message[160];  // pending degradation text
  uint32_t armed;
};

// Null unless CORVANE_AUDIO_SHADOW is set to anything but exactly "0" (or on allocation failure).
DspShadow* dsp_shadow_create();
void dsp_shadow_free(DspShadow* shadow);
// Mixes the current sample from the S-DSP's voice state, feeds the verifier and writes the
// frame to use: the shadow mix while engaged, else the hardware one.
void dsp_shadow_process(DspShadow* shadow, const Dsp* dsp, int16_t hw_l, int16_t hw_r, int16_t* out_l,
                        int16_t* out_r);
// One verifier step on signals scaled to +-1.
void shadow_verifier_judge(DspShadow* shadow, float hw_l, float hw_r, float sh_l, float sh_r);
void dsp_shadow_verify_brr();
void dsp_shadow_verify_echo();
