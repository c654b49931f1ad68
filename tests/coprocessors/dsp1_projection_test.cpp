// DSP-1 firmware-free projection commands ($02 parameters, $06 project, $0A raster) against the
// camera geometry in double precision, on seeded random cameras.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "coprocessors/dsp1_hle.h"

namespace {

// Plain vector maths in doubles, used to work out the expected answers apart from the chip's
// fixed-point steps.
struct Vec {
  double x, y, z;
};
Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec operator*(Vec a, double k) { return {a.x * k, a.y * k, a.z * k}; }
double dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The angle is read as signed: 0x4000 is a quarter turn and 0xC000 is minus a quarter.
double radians(uint16_t angle) { return double(int16_t(angle)) * std::numbers::pi / 32768.0; }

// Keeps the integers given to the chip next to the same camera in doubles. The state is filled by
// command $02 and must stay with the camera, since project and raster work from it.
struct Camera {
  int16_t x0, y0, z0, eye, d;
  uint16_t az, ze;
  Vec n, c, g, u, w;  // view normal, centre, screen point, screen axes
  Dsp1HleState state;
  int16_t out[4];
};

Camera make_camera(std::mt19937& rng) {
  Camera cam{};
  auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  cam.x0 = int16_t(pick(-2000, 2000));
  cam.y0 = int16_t(pick(-2000, 2000));
  cam.z0 = int16_t(pick(0x40, 0x400));
  cam.eye = int16_t(pick(0, 0x200));
  cam.d = int16_t(pick(0x40, 0x300));
  cam.az = uint16_t(pick(0, 0xFFFF));
  // 0x0400 to 0x3000 is 5.6 to 67.5 degrees from vertical. That keeps the sine and cosine well
  // away from 0, as the checks divide by both the tangent and the cosine.
  cam.ze = uint16_t(pick(0x0400, 0x3000));
  const double a = radians(cam.az), z = radians(cam.ze);
  // At ze = 0 the normal points straight up; ze tilts it and az turns it about the vertical. The
  // axes u and w below are unit vectors at right angles to it, with u level with the ground.
  cam.n = {-std::sin(a) * std::sin(z), std::cos(a) * std::sin(z), std::cos(z)};
  cam.c = Vec{double(cam.x0), double(cam.y0), double(cam.z0)} + cam.n * cam.eye;
  // The view runs from the centre c along -n, so g lies at distance d in front of c.
  cam.g = cam.c - cam.n * cam.d;
  cam.u = {std::cos(a), std::sin(a), 0};
  cam.w = {-std::sin(a) * std::cos(z), std::cos(a) * std::cos(z), -std::sin(z)};
  dsp1_hle_state_reset(&cam.state);
  const int16_t in[7] = {cam.x0, cam.y0, cam.z0, cam.eye, cam.d, int16_t(cam.az), int16_t(cam.ze)};
  int count = 0;
  EXPECT_EQ(dsp1_hle_execute_state(&cam.state, 0x02, in, 7, cam.out, 4, &count), 1);
  EXPECT_EQ(count, 4);
  return cam;
}

// Following -n from c down to height 0 moves c.z * tan(ze) sideways, in the direction given by az.
TEST(Dsp1Projection, ParametersFindTheGroundPointOnTheViewAxis) {
  std::mt19937 rng(2);
  for (int i = 0; i < 2000; ++i) {
    const Camera cam = make_camera(rng);
    SCOPED_TRACE(testing::Message() << "camera " << i << " az " << cam.az << " ze " << cam.ze << " D " << cam.d);
    const double a = radians(cam.az), z = radians(cam.ze);
    const double reach = cam.c.z * std::tan(z);
    const double cx = cam.c.x + std::sin(a) * reach, cy = cam.c.y - std::cos(a) * reach;
    EXPECT_EQ(cam.out[0], 0);
    ASSERT_LE(std::abs(cam.out[2] - cx), 0.01 * std::abs(cx) + 5);
    ASSERT_LE(std::abs(cam.out[3] - cy), 0.01 * std::abs(cy) + 5);
    // This is the line where the ray runs level with the ground, the zero of w in the raster test.
    // With d = 256 and 45 degrees it is -256.
    const double vertical = -cam.d / std::tan(z);
    ASSERT_LE(std::abs(cam.out[1] - vertical), 0.01 * std::abs(vertical) + 2);
  }
}

TEST(Dsp1Projection, ProjectMapsPointsInFrontOntoTheScreen) {
  std::mt19937 rng(6);
  int checked = 0;
  for (int i = 0; i < 400; ++i) {
    Camera cam = make_camera(rng);
    for (int j = 0; j < 20; ++j) {
      // A point chosen by its screen position and depth, then rounded to the chip's grid.
      const double depth = std::uniform_real_distribution<double>(0.5, 20.0)(rng) * cam.d;
      const double s0 = cam.d / depth;
      const double h = std::uniform_real_distribution<double>(-250, 250)(rng);
      const double v = std::uniform_real_distribution<double>(-250, 250)(rng);
      // Scaling by 1 / s0 undoes the perspective, so the point should appear near h, v. At depth d
      // the scale is 1, and at twice that depth it is 1/2.
      const Vec p = cam.g + cam.u * (h / s0) + cam.w * (v / s0) + cam.n * (cam.d - depth);
      if (std::abs(p.x) > 32000 || std::abs(p.y) > 32000 || std::abs(p.z) > 32000) continue;
      const int16_t in[3] = {int16_t(std::lround(p.x)), int16_t(std::lround(p.y)), int16_t(std::lround(p.z))};
      // Rounding has moved the point, so depth and screen position are worked out again from the
      // integers the chip receives, and the limits are checked once more.
      const Vec d = Vec{double(in[0]), double(in[1]), double(in[2])} - cam.g;
      const double t = cam.d - dot(cam.n, d);
      if (t < cam.d / 2.0 || t > 20.0 * cam.d) continue;
      const double s = cam.d / t;
      // The third output is the scale with 256 for 1, the size of an object at depth d.
      const double eh = dot(cam.u, d) * s, ev = dot(cam.w, d) * s, em = 256 * s;
      if (std::abs(eh) > 256 || std::abs(ev) > 256) continue;
      int16_t out[4];
      int count = 0;
      ASSERT_EQ(dsp1_hle_execute_state(&cam.state, 0x06, in, 3, out, 4, &count), 1);
      SCOPED_TRACE(testing::Message() << "camera " << i << " point " << in[0] << "," << in[1] << "," << in[2]);
      // The chip carries the depth D - N.d in whole units (rounded down), so beside the 4 units of
      // the screen maths a near point may be off by one unit of depth: value / (t - 1).
      const double depthUnit = 1.0 / (t - 1.0);
      ASSERT_LE(std::abs(out[0] - eh), 4.0 + std::abs(eh) * depthUnit) << "H";
      ASSERT_LE(std::abs(out[1] - ev), 4.0 + std::abs(ev) * depthUnit) << "V";
      ASSERT_LE(std::abs(out[2] - em), 4.0 + em * depthUnit) << "M";
      ++checked;
    }
  }
  // Points are skipped in several places; without this minimum, out of 8000 tries, the test could
  // pass having compared almost nothing.
  EXPECT_GT(checked, 4000);
}

TEST(Dsp1Projection, RasterGivesTheLineScale) {
  std::mt19937 rng(10);
  int checked = 0;
  for (int i = 0; i < 1000; ++i) {
    Camera cam = make_camera(rng);
    const double a = radians(cam.az), z = radians(cam.ze);
    for (int line = -112; line <= 112; line += 7) {
      // How steeply the ray through this line falls towards the ground. At or below 0 it never
      // gets there, and small values give huge scales, so such lines are skipped.
      const double w = line * std::sin(z) + cam.d * std::cos(z);
      if (w <= 128) continue;
      // The scale has 256 for 1. Along the line it is t; from line to line the tilt stretches the
      // ground by 1 / cos(ze), which gives t2.
      const double t = 256 * cam.c.z / w, t2 = t / std::cos(z);
      const int16_t in[1] = {int16_t(line)};
      int16_t out[4];
      int count = 0;
      ASSERT_EQ(dsp1_hle_execute_state(&cam.state, 0x0A, in, 1, out, 4, &count), 1);
      SCOPED_TRACE(testing::Message() << "camera " << i << " line " << line);
      // Both scales share one tolerance based on t2, the larger of the two.
      const double tol = 2 + 0.03 * std::abs(t2);
      ASSERT_LE(std::abs(out[0] - t * std::cos(a)), tol);
      // The plus sign is right for the second output, which is expected to be -t2 * sin(az).
      ASSERT_LE(std::abs(out[1] + t2 * std::sin(a)), tol);
      ASSERT_LE(std::abs(out[2] - t * std::sin(a)), tol);
      ASSERT_LE(std::abs(out[3] - t2 * std::cos(a)), tol);
      ++checked;
    }
  }
  EXPECT_GT(checked, 10000);
}

}  // namespace
