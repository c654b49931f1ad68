/*
 * Recolours pixels to imitate a chosen screen by looking up each 15-bit colour in a precomputed
 * table. A setup call picks the profile and has build fill the table; snes_color_lut_map then
 * applies it. Table and active flag are shared by the whole process, and while the flag is 0
 * mapping is a plain copy.
 */
#include "console/ppu/color_lut.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr int kEntries = 32768;

struct Chroma {
  double x, y;
};

struct ScreenProfile {
  double gamma, gain, black;
  Chroma red, green, blue;
};

constexpr Chroma kD65 = {0.3127, 0.329};
constexpr Chroma kSrgb[3] = {{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}};

// Indexed by kind; entry 0 (raw) is unused.
constexpr ScreenProfile kProfiles[kColorLutKinds] = {
    {},
    {2.4, 0.92, 0.004, {0.63, 0.34}, {0.31, 0.595}, {0.155, 0.07}},
    {2.5, 0.9, 0.012, {0.63, 0.34}, {0.31, 0.595}, {0.155, 0.07}},
    {2.35, 0.95, 0.002, {0.625, 0.34}, {0.28, 0.595}, {0.155, 0.07}},
};

constexpr const char* names[kColorLutKinds] = {"Raw", "CRT", "Composite", "Trinitron"};
constexpr const char* kKeys[kColorLutKinds] = {"raw", "crt", "composite", "trinitron"};

struct Mat3 {
  double m[3][3];
};

uint32_t* s_table = nullptr;
int s_active = 0;

Mat3 mul(const Mat3& a, const Mat3& b) {
  Mat3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) r.m[i][j] += a.m[i][k] * b.m[k][j];
  return r;
}

// Divides the adjugate by the determinant without testing for 0, so the matrix must be invertible.
// Three primaries on one line would not give such a matrix.
Mat3 mat_inverse(const Mat3& a) {
  const auto& m = a.m;
  Mat3 c{};
  c.m[0][0] = m[1][1] * m[2][2] - m[1][2] * m[2][1];
  c.m[0][1] = m[0][2] * m[2][1] - m[0][1] * m[2][2];
  c.m[0][2] = m[0][1] * m[1][2] - m[0][2] * m[1][1];
  c.m[1][0] = m[1][2] * m[2][0] - m[1][0] * m[2][2];
  c.m[1][1] = m[0][0] * m[2][2] - m[0][2] * m[2][0];
  c.m[1][2] = m[0][2] * m[1][0] - m[0][0] * m[1][2];
  c.m[2][0] = m[1][0] * m[2][1] - m[1][1] * m[2][0];
  c.m[2][1] = m[0][1] * m[2][0] - m[0][0] * m[2][1];
  c.m[2][2] = m[0][0] * m[1][1] - m[0][1] * m[1][0];
  const double det = m[0][0] * c.m[0][0] + m[0][1] * c.m[1][0] + m[0][2] * c.m[2][0];
  for (auto& row : c.m)
    for (double& v : row) v /= det;
  return c;
}

// RGB -> XYZ for the primaries, scaled so that RGB (1, 1, 1) is the D65 white with Y = 1.
Mat3 rgb_to_xyz(const Chroma (&p)[3]) {
  // Each column starts as a primary with Y = 1. The weights that make the columns add up to the
  // white point are then solved for and multiplied in.
  Mat3 u{};
  for (int k = 0; k < 3; ++k) {
    u.m[0][k] = p[k].x / p[k].y;
    u.m[1][k] = 1.0;
    u.m[2][k] = (1.0 - p[k].x - p[k].y) / p[k].y;
  }
  const double w[3] = {kD65.x / kD65.y, 1.0, (1.0 - kD65.x - kD65.y) / kD65.y};
  const Mat3 inv = mat_inverse(u);
  for (int k = 0; k < 3; ++k) {
    const double s = inv.m[k][0] * w[0] + inv.m[k][1] * w[1] + inv.m[k][2] * w[2];
    for (int i = 0; i < 3; ++i) u.m[i][k] *= s;
  }
  return u;
}

double enc(double t) { return t <= 0.0031308 ? 12.92 * t : 1.055 * std::pow(t, 1.0 / 2.4) - 0.055; }

double encode(double v, double black) {
  if (v < 0) return enc(black);
  if (v > 1) {
    const double sum = black + (1.0 - black);
    return sum >= 1 ? 1.0 : enc(sum);
  }
  // Raises black and compresses the rest, so 1 stays 1. With black 0.004, v = 0 becomes 0.004,
  // which enc and to_byte turn into 13: black on the CRT profile comes out as 13, 13, 13.
  const double t = v * (1.0 - black) + black;
  return t >= 1 ? 1.0 : enc(t);
}

uint32_t to_byte(double e) {
  if (e < 0) return 0;
  if (e > 1) return 255;
  return static_cast<uint32_t>(e * 255.0 + 0.5);
}

int build(int kind) {
  // Allocated on first use and kept; a change of screen rewrites the same table.
  if (!s_table) {
    s_table = new (std::nothrow) uint32_t[kEntries];
    if (!s_table) {
      s_active = 0;
      return 0;
    }
  }
  if (kind < 1 || kind > 3) return 0;
  const ScreenProfile& pr = kProfiles[kind];
  const Chroma prim[3] = {pr.red, pr.green, pr.blue};
  // Leads from the screen's linear RGB through XYZ to linear sRGB. A result may fall outside 0 to
  // 1, which encode clamps.
  const Mat3 C = mul(mat_inverse(rgb_to_xyz(kSrgb)), rgb_to_xyz(prim));
  // The tube's response depends only on the 5-bit level.
  double level[32];
  for (int i = 0; i < 32; ++i) level[i] = std::fmin(1.0, std::pow(i / 31.0, pr.gamma) * pr.gain);
  for (int i = 0; i < kEntries; ++i) {
    // Red sits in the low five bits, then green, then blue. i >> 10 needs no mask because i stays
    // below 32768.
    const double in[3] = {level[i & 31], level[(i >> 5) & 31], level[i >> 10]};
    uint32_t out = 0;
    for (int ch = 0; ch < 3; ++ch) {
      const double v = C.m[ch][0] * in[0] + C.m[ch][1] * in[1] + C.m[ch][2] * in[2];
      out = out << 8 | to_byte(encode(v, pr.black));
    }
    s_table[i] = out;
  }
  return 1;
}

}  // namespace

int snes_color_lut_setup() {
  const char* v = getenv("CORVANE_SCREEN");
  if (!v || !*v || strcmp(v, "raw") == 0) return 0;
  int kind = 0;
  if (!snes_color_lut_kind_from_name(v, &kind) || kind == 0) return 0;
  s_active = 0;
  if (!build(kind)) return 0;
  s_active = 1;
  return 1;
}

// Mapping goes off before the table is rewritten and stays off on failure. Returns 1 when active,
// 0 for raw and -1 for a bad kind or failed allocation.
int snes_color_lut_setup_kind(int kind) {
  s_active = 0;
  if (kind == 0) return 0;
  if (kind < 0 || kind > 3 || !build(kind)) return -1;
  s_active = 1;
  return 1;
}

// Matches the lower-case keys exactly, not the display names, and leaves kind untouched when
// nothing matches.
int snes_color_lut_kind_from_name(const char* name, int* kind) {
  if (!name || !kind) return 0;
  for (int k = 0; k < kColorLutKinds; ++k) {
    if (strcmp(name, kKeys[k]) == 0) {
      *kind = k;
      return 1;
    }
  }
  return 0;
}

const char* snes_color_lut_kind_name(int kind) {
  return kind >= 0 && kind < kColorLutKinds ? names[kind] : names[0];
}

int snes_color_lut_active() { return s_active; }

void snes_color_lut_map(const uint32_t* src, uint32_t* dst, size_t count) {
  if (!src || !dst) return;
  if (s_active && s_table) {
    for (size_t i = 0; i < count; ++i) {
      const uint32_t p = src[i];
      // The low three bits of each channel are dropped, so 0xFFFF0000 and 0xFFF80000 both use
      // entry 31. The top byte is carried over from the source.
      const uint32_t idx = ((p >> 19) & 31) | ((p >> 11) & 31) << 5 | ((p >> 3) & 31) << 10;
      dst[i] = (p & 0xFF000000u) | s_table[idx];
    }
    return;
  }
  if (src != dst) memmove(dst, src, count * sizeof *dst);
}
