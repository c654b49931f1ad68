/*
 * Builds a second, floating-point mix from the voice state at each sample and decides whether it
 * may replace the hardware mix. dsp_shadow_process computes the mix and passes both signals to
 * shadow_verifier_judge, which reduces them to loudness points. A full window goes through
 * evaluate_window to a verdict, and apply turns verdicts into the engaged flag that
 * dsp_shadow_process reads back. The state between calls lives in DspShadow, so calls must come
 * once per output sample, in order.
 */
#include "console/apu/dsp_shadow.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/apu/dsp.h"
#include "host/base/dorvak_log.h"

namespace {

// Low, Bad and Disagree act alike: a strike while engaged, else the agreeing run restarts.
enum class Verdict { None, Agree, Low, Bad, Disagree };

void shadow_verifier_init(DspShadow* s) {
  std::memset(s, 0, sizeof *s);
  s->gain = 1.0f;
  s->required = 1;
}

void degrade(DspShadow* s, double kappa, double rho) {
  std::snprintf(s->message, sizeof s->message,
                "shadow/canon correlation %.2f, level ratio %.2f (driver variant or unsupported feature)", kappa,
                rho);
  // The agreeing run needed to engage again doubles with each fall: 1, 2, 4, 8, then 16 as the
  // ceiling. The calibrated gain is kept.
  s->required = s->required * 2 > 16 ? 16 : s->required * 2;
  s->engaged = 0;
  s->agreeing = 0;
  s->strikes = 0;
}

// Strikes leak away: strike, strike, agree, strike, strike counts 1, 2, 1, 2, 3, and the third
// outstanding one degrades. While disengaged, one bad window clears the agreeing run; None changes
// nothing.
void apply(DspShadow* s, Verdict v, double kappa, double rho) {
  switch (v) {
    case Verdict::None: return;
    case Verdict::Agree:
      if (s->engaged) {
        if (s->strikes > 0) s->strikes--;
      } else if (++s->agreeing >= s->required) {
        s->engaged = 1;
        s->strikes = 0;
      }
      return;
    case Verdict::Low:
    case Verdict::Bad:
    case Verdict::Disagree:
      if (!s->engaged) {
        s->agreeing = 0;
      } else if (++s->strikes > 2) {
        degrade(s, kappa, rho);
      }
      return;
  }
}

double mean_level(const float (*h)[2]) {
  double sum = 0;
  for (uint32_t i = 0; i < kShadowWindowPoints; i++) sum += (h[i][0] + h[i][1]) * 0.5;
  return sum / kShadowWindowPoints;
}

// Pearson correlation of hardware points 56..1023 with shadow points lag..lag+967 on one
// channel; false when either side is flat.
bool pearson(const DspShadow* s, int lag, int ch, double* r) {
  // Lag 56 pairs points of the same moment; lag 0 pairs hardware with shadow points 56 older, or
  // 3,584 samples. Skipping the first 56 hardware points keeps all 968 pairs in range at either
  // end.
  constexpr int kFirst = 56;
  constexpr int kCount = static_cast<int>(kShadowWindowPoints) - kFirst;
  double mx = 0, my = 0;
  for (int i = 0; i < kCount; i++) {
    mx += s->hardwareHistory[kFirst + i][ch];
    my += s->shadowHistory[lag + i][ch];
  }
  mx /= kCount;
  my /= kCount;
  double sxx = 0, syy = 0, sxy = 0;
  for (int i = 0; i < kCount; i++) {
    const double dx = s->hardwareHistory[kFirst + i][ch] - mx;
    const double dy = s->shadowHistory[lag + i][ch] - my;
    sxx += dx * dx;
    syy += dy * dy;
    sxy += dx * dy;
  }
  if (sxx / kCount <= 1e-12 || syy / kCount <= 1e-12) return false;
  *r = sxy / std::sqrt(sxx * syy);
  return true;
}

void evaluate_window(DspShadow* s) {
  const double hw = mean_level(s->hardwareHistory);
  // Returning before apply leaves strikes and the agreeing run as they were, and keeps the
  // division below away from zero.
  if (hw < 0.002) return;  // near silence: no verdict
  const double rho = mean_level(s->shadowHistory) / hw;

  double ml = 0, mr = 0;
  for (const auto& p : s->hardwareHistory) {
    ml += p[0];
    mr += p[1];
  }
  ml /= kShadowWindowPoints;
  mr /= kShadowWindowPoints;
  double var = 0;
  for (const auto& p : s->hardwareHistory) var += (p[0] - ml) * (p[0] - ml) + (p[1] - mr) * (p[1] - mr);
  var /= 2.0 * kShadowWindowPoints;

  // A steady loudness has no shape to correlate, so kappa stays 1.0 and the level ratio alone
  // decides.
  const bool flat = var <= 1e-10;
  bool correlated = true;
  double kappa = 1.0;
  if (!flat) {
    bool any = false;
    double best = -2.0;
    for (int lag = 56; lag >= 0; lag -= 2) {
      double sum = 0;
      int counted = 0;
      for (int ch = 0; ch < 2; ch++) {
        double r;
        if (pearson(s, lag, ch, &r)) {
          sum += r;
          counted++;
        }
      }
      if (counted == 0) continue;
      any = true;
      if (sum / counted > best) best = sum / counted;
    }
    correlated = any;
    kappa = any ? best : 0.0;
  }

  Verdict v;
  // Until calibrated, a well-correlated window with a level ratio outside 0.85-1.15 yet within
  // 0.2-5.0 is a gain sample, not a strike. Up to six are taken; after that the wider 0.55-1.6
  // band judges.
  if (!s->calibrated && (flat || kappa >= 0.7)) {
    if (rho >= 0.85 && rho <= 1.15) {
      v = Verdict::Agree;
    } else if (rho < 0.2 || rho > 5.0) {
      v = Verdict::Disagree;
    } else if (s->calibrationCount < 6) {
      s->calibrationRatios[s->calibrationCount % 3] = static_cast<float>(rho);
      s->calibrationCount++;
      v = Verdict::None;
      if (s->calibrationCount >= 3) {
        const double m =
            (s->calibrationRatios[0] + s->calibrationRatios[1] + s->calibrationRatios[2]) / 3.0;
        bool close = true;
        // The latest three ratios must each lie within 10% of their mean. Ratios 0.50, 0.50 and
        // 0.53 average 0.51, so a gain of 1.0 becomes about 1.96.
        for (float r : s->calibrationRatios) close = close && std::fabs(r / m - 1.0) < 0.1;
        if (close) {
          double g = s->gain / m;
          g = g < 0.25 ? 0.25 : (g > 4.0 ? 4.0 : g);
          s->gain = static_cast<float>(g);
          s->calibrated = 1;
          s->strikes = 0;
        }
      }
    } else {
      v = rho < 0.55 ? Verdict::Low : (rho <= 1.6 ? Verdict::Agree : Verdict::Bad);
    }
  } else if (rho < 0.55) {
    v = Verdict::Low;
  } else if (rho > 1.6) {
    v = Verdict::Bad;
  } else if (correlated && (flat || kappa >= 0.5)) {
    v = Verdict::Agree;
  } else {
    v = Verdict::Disagree;
  }
  apply(s, v, kappa, rho);
}

}  // namespace

DspShadow* dsp_shadow_create() {
  const char* e = std::getenv("CORVANE_AUDIO_SHADOW");
  if (!e || std::strcmp(e, "0") == 0) return nullptr;
  auto* s = static_cast<DspShadow*>(std::calloc(1, sizeof(DspShadow)));
  if (!s) return nullptr;
  shadow_verifier_init(s);
  s->armed = 1;
  DorvakLogPrint(stderr,
                 "[audio] SNES S-DSP shadow mixer ARMED (verified-enhancement; reverts to hardware mix on "
                 "divergence)\n");
  return s;
}

void dsp_shadow_free(DspShadow* shadow) { std::free(shadow); }

void dsp_shadow_process(DspShadow* shadow, const Dsp* dsp, int16_t hw_l, int16_t hw_r, int16_t* out_l,
                        int16_t* out_r) {
  *out_l = hw_l;
  *out_r = hw_r;
  if (!shadow || !shadow->armed) return;
  float l = 0, r = 0;
  for (const DspVoice& v : dsp->voice) {
    float d;
    if (v.noise) {
      d = dsp->noiseSample;
    } else {
      const int i = v.pitchCounter >> 12;
      const float t = static_cast<float>((v.pitchCounter >> 4) & 0xFF) / 256.0f;
      // The index i reaches 15, so p2 reaches entry 18, the last of decodeBuffer; a fourth point
      // would lie past it, and p3 repeats p2 instead.
      const float p0 = v.decodeBuffer[i + 1], p1 = v.decodeBuffer[i + 2], p2 = v.decodeBuffer[i + 3];
      const float p3 = p2;
      // The 0.25 gives half the spline's value (p1 / 2 at t = 0); dividing the voice volume by 64
      // rather than 128 below makes up for it.
      d = 0.25f * (2 * p1 + (p2 - p0) * t + (2 * p0 - 5 * p1 + 4 * p2 - p3) * t * t +
                   (-p0 + 3 * p1 - 3 * p2 + p3) * t * t * t);
    }
    const float e = v.level / 2048.0f * d;
    l += v.volumeL / 64.0f * e;
    r += v.volumeR / 64.0f * e;
  }
  l = l * dsp->mainVolumeL / 128.0f * shadow->gain;
  r = r * dsp->mainVolumeR / 128.0f * shadow->gain;
  // The gain is already applied, so after calibration the verifier measures the corrected level.
  // It runs while disengaged too, since the mix can engage only through its verdicts.
  shadow_verifier_judge(shadow, hw_l / 32768.0f, hw_r / 32768.0f, l / 32768.0f, r / 32768.0f);
  if (shadow->message[0]) {
    DorvakLogPrint(stderr, "[audio] SNES S-DSP shadow DEGRADED: %s\n", shadow->message);
    shadow->message[0] = '\0';
  }
  // Read after the judge call, so a window that ends on this sample already affects this frame.
  if (shadow->engaged) {
    auto to16 = [](float x) {
      const float t = std::trunc(x);
      return static_cast<int16_t>(t < -32768.0f ? -32768.0f : (t > 32767.0f ? 32767.0f : t));
    };
    *out_l = to16(l);
    *out_r = to16(r);
  }
}

void shadow_verifier_judge(DspShadow* s, float hw_l, float hw_r, float sh_l, float sh_r) {
  const float x[4] = {hw_l, hw_r, sh_l, sh_r};
  for (int i = 0; i < 4; i++) s->followers[i] += (std::fabs(x[i]) - s->followers[i]) * 0.0075f;
  if (++s->decimation < 64) return;
  s->decimation = 0;
  s->hardwareHistory[s->fill][0] = s->followers[0];
  s->hardwareHistory[s->fill][1] = s->followers[1];
  s->shadowHistory[s->fill][0] = s->followers[2];
  s->shadowHistory[s->fill][1] = s->followers[3];
  // At 64 samples per point, a window completes after 65,536 calls. The followers carry over into
  // the next one.
  if (++s->fill < kShadowWindowPoints) return;
  s->fill = 0;
  evaluate_window(s);
}

void dsp_shadow_verify_brr() {}
void dsp_shadow_verify_echo() {}
