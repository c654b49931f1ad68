/*
 * Produces device audio block by block, reading the ring at a fractional position that carries
 * over between blocks. RtlRenderAudio smooths the ring fill, derives the read step, interpolates
 * as many frames as the ring can supply, fades out any shortfall, adds the mixers' output and
 * finally blends in a pending recovery. RtlAudioSetFastForward trims the ring and arms that blend,
 * so both work on the g_audio_recovery_ globals under RtlApuLock. It has to go on being called
 * with 0 after fast-forward for the trim passes to run out.
 */
#include "console/apu/audio_render.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "console/apu/audio_trace.h"
#include "console/apu/dsp.h"
#include "host/base/host_services.h"
#include "mods/mod_audio.h"

namespace {

constexpr double kSourceRate = 32040.0;
// Four frames of 534 samples; kRecoveryTrimTarget is two.
constexpr double kOccupancyTarget = 2136.0;
constexpr double kSmoothing = 0.05;
constexpr double kCorrectionGain = 0.05;
constexpr double kRatioMin = 0.995;
constexpr double kRatioMax = 1.005;
constexpr int kFadeFrames = 64;
constexpr int kRecoveryCrossfade = 128;
constexpr uint32_t kRecoveryTrimTarget = 1068;
constexpr int kRecoveryTrimPasses = 30;

double s_render_output_rate = kSourceRate;
double s_render_occ_ema = -1.0;
double s_render_phase = 0.0;
int s_render_starved = 0;
int s_render_fade_pos = 0;
int16_t s_render_hold_l = 0;
int16_t s_render_hold_r = 0;

int output_rate_rounded() { return static_cast<int>(std::trunc(s_render_output_rate + 0.5)); }

void mix_on_top(int16_t* out, int frames, int channels) {
  DorvakMixPcm(out, frames);
  snes_mod_audio_mix(out, frames, output_rate_rounded(), channels);
}

void start_recovery() {
  g_audio_recovery_frames = kRecoveryTrimPasses;
  g_audio_recovery_remaining = kRecoveryCrossfade;
  g_audio_recovery_anchor_l = g_audio_last_output_l;
  g_audio_recovery_anchor_r = g_audio_last_output_r;
}

}  // namespace

void RtlRenderAudio(int16_t* out, int frames, int channels) {
  RtlApuLock();
  // Returns before the end of the function reads the last output frame at index frames - 1.
  if (frames <= 0) {
    mix_on_top(out, frames, channels);
    RtlApuUnlock();
    return;
  }
  Dsp* dsp = audio_render_source();
  const uint32_t avail = dsp ? dsp_available(dsp) : 0;

  if (s_render_occ_ema < 0) {
    s_render_occ_ema = avail;
  } else {
    s_render_occ_ema += (avail - s_render_occ_ema) * kSmoothing;
  }
  // The correction reaches its clamp when the fill is 10 % off target, about 214 frames. A
  // smoothed fill of 2,242.8, 5 % high, gives 1.0025 and drains the ring slightly faster.
  const double ratio =
      std::clamp(1.0 + kCorrectionGain * (s_render_occ_ema - kOccupancyTarget) / kOccupancyTarget, kRatioMin,
                 kRatioMax);
  const double step = kSourceRate / s_render_output_rate * ratio;  // ring frames per output frame

  // Interpolation reads frames k and k + 1, hence the + 2: 512 frames at step 0.6675 and phase 0
  // end at position 341.09 and need 343.
  const double need = std::trunc((frames - 1) * step + s_render_phase) + 2;
  int n;
  if (avail >= need) {
    n = frames;
  } else if (avail <= 1) {
    n = 0;
  } else {
    // Counts the frames whose k + 1 is still in the ring: with 100 available, step 0.6675 and
    // phase 0, 98 / 0.6675 gives 147 frames.
    const double x = (static_cast<double>(avail) - 2) - s_render_phase;
    n = x <= 0 ? 0 : std::min(frames, static_cast<int>(std::trunc(x / step)) + 1);
  }

  for (int i = 0; i < n; i++) {
    const double pos = i * step + s_render_phase;
    const uint32_t k = static_cast<uint32_t>(pos);
    const double f = pos - k;
    int16_t l0, r0, l1, r1;
    dsp_peek(dsp, k, &l0, &r0);
    dsp_peek(dsp, k + 1, &l1, &r1);
    int l = static_cast<int16_t>(static_cast<int>(std::trunc(l0 + (l1 - l0) * f)));
    int r = static_cast<int16_t>(static_cast<int>(std::trunc(r0 + (r1 - r0) * f)));
    if (s_render_starved) {
      // The gain climbs from 0 to 63/64, and its position outlives the block, so short blocks
      // continue the same fade-in.
      const int g = std::min(s_render_fade_pos, kFadeFrames);
      if (++s_render_fade_pos > kFadeFrames - 1) s_render_starved = 0;
      l = l * g / kFadeFrames;
      r = r * g / kFadeFrames;
    }
    out[2 * i] = static_cast<int16_t>(l);
    out[2 * i + 1] = static_cast<int16_t>(r);
  }

  if (n > 0) {
    s_render_hold_l = out[2 * (n - 1)];
    s_render_hold_r = out[2 * (n - 1) + 1];
    const double end = n * step + s_render_phase;
    const uint32_t adv = static_cast<uint32_t>(std::trunc(end));
    dsp_advance(dsp, adv);
    // Whole frames leave the ring and the fraction stays: an end of 341.76 advances 341 and keeps
    // 0.76, so blocks join without a jump.
    s_render_phase = end - adv;
  }

  if (n < frames) {
    const int missing = frames - n;
    s_render_starved = 1;
    s_render_fade_pos = 0;
    audio_trace_on_output_underflow(avail, static_cast<uint32_t>(missing));
    const int fade = std::min(missing, kFadeFrames);
    for (int j = 0; j < fade; j++) {
      out[2 * (n + j)] = static_cast<int16_t>(s_render_hold_l * (kFadeFrames - j) / kFadeFrames);
      out[2 * (n + j) + 1] = static_cast<int16_t>(s_render_hold_r * (kFadeFrames - j) / kFadeFrames);
    }
    std::memset(out + 2 * (n + fade), 0, sizeof(int16_t) * 2 * (missing - fade));
    // Cleared so that a following empty block stays silent instead of replaying the fade.
    s_render_hold_l = s_render_hold_r = 0;
  }

  mix_on_top(out, frames, channels);

  // Runs after the mix because the anchor is itself a fully mixed frame. Its weight goes from
  // 127/128 down to 0, across several blocks if they are short.
  for (int i = 0; i < frames && g_audio_recovery_remaining != 0; i++) {
    const int rem = --g_audio_recovery_remaining;
    out[2 * i] = static_cast<int16_t>((g_audio_recovery_anchor_l * rem + out[2 * i] * (kRecoveryCrossfade - rem)) /
                                      kRecoveryCrossfade);
    out[2 * i + 1] = static_cast<int16_t>(
        (g_audio_recovery_anchor_r * rem + out[2 * i + 1] * (kRecoveryCrossfade - rem)) / kRecoveryCrossfade);
  }

  g_audio_last_output_l = out[2 * (frames - 1)];
  g_audio_last_output_r = out[2 * (frames - 1) + 1];
  RtlApuUnlock();
}

void RtlSetAudioOutputRate(int rate) {
  if (rate >= 8000 && rate <= 192000) s_render_output_rate = rate;
}

double RtlAudioOutputRate() { return s_render_output_rate; }

void RtlAudioResetTimeline() {
  RtlApuLock();
  if (Dsp* dsp = audio_render_source()) {
    std::memset(dsp->ring, 0, sizeof dsp->ring);
    dsp->ringWrite = 0;
    dsp->ringRead = 0;
  }
  s_render_phase = 0.0;
  s_render_hold_l = s_render_hold_r = 0;
  s_render_starved = 1;
  s_render_fade_pos = 0;
  s_render_occ_ema = -1.0;
  g_audio_fast_forward = 0;
  g_audio_recovery_frames = 0;
  g_audio_recovery_remaining = 0;
  g_audio_recovery_anchor_l = g_audio_recovery_anchor_r = 0;
  g_audio_last_output_l = g_audio_last_output_r = 0;
  RtlApuUnlock();
}

void RtlAudioSetFastForward(uint8_t on) {
  if (on) {
    RtlApuLock();
    if (!g_audio_fast_forward) {
      g_audio_recovery_frames = 0;
      g_audio_recovery_remaining = 0;
    }
    g_audio_fast_forward = 1;
    RtlApuUnlock();
    return;
  }
  if (!g_audio_fast_forward && g_audio_recovery_frames == 0) return;
  RtlApuLock();
  if (g_audio_fast_forward) start_recovery();
  if (Dsp* dsp = audio_render_source()) {
    const uint32_t dropped = dsp_trimSamples(dsp, kRecoveryTrimTarget);
    if (dropped) {
      audio_trace_on_fast_forward_discard(dropped, dsp_available(dsp));
      // A pass that still had to drop starts the count of 30 over, so recovery ends after 30
      // passes in a row that drop nothing.
      start_recovery();
    } else {
      g_audio_recovery_frames--;
    }
  } else {
    g_audio_recovery_frames--;
  }
  g_audio_fast_forward = 0;
  RtlApuUnlock();
}
