/*
 * Loads jointed triangle meshes from a binary blob and draws them in software onto a 32-bit frame.
 * Loading copies the data and checks indices and ranges, so the drawing loops can use them without
 * testing again. A draw places the limbs parents first, projects the geometry to choose a screen
 * region, rasterises limbs and then attachments into private sample buffers, and averages those
 * samples onto the frame. DrawState carries settings and buffers through one draw. The allocation
 * wrappers share one budget that can make them fail on purpose.
 */
#include "host/gl/host_mesh.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "host/gl/host_mesh_builder.h"

namespace {

// 64 MiB, and 2^20 records per section, so any accepted count fits the model's int fields.
constexpr uint64_t kMaxBlobSize = 67108864;
constexpr uint64_t kMaxCount = 1048576;

// Assembles little-endian bytes whatever the host's byte order or the pointer's alignment. Each
// byte is widened before its shift, as p[3] << 24 could overflow an int.
uint32_t rd32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t rd16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
float rdf(const uint8_t* p) {
  uint32_t v = rd32(p);
  float f;
  std::memcpy(&f, &v, 4);
  return f;
}

// The field is 32 bytes, but only 31 are kept so that the name is terminated even when the blob
// fills the field.
void cut_name(char out[32], const uint8_t* in) {
  std::memcpy(out, in, 31);
  out[31] = 0;
}

// A limb's result for one draw, stored by limb index, not by evaluation order. When visible is
// true, display_list is a valid index.
struct Placement {
  HostMeshMatrix m;
  int display_list;
  bool visible;
};

void mat_identity(HostMeshMatrix m) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) m[r][c] = r == c ? 1.0f : 0.0f;
}

// Treats the 3x4 matrices as affine with an implied last row 0 0 0 1, which is why a's translation
// is added in column 3 only. The temporary lets out be the same matrix as a or b.
void mat_mul(HostMeshMatrix out, const HostMeshMatrix a, const HostMeshMatrix b) {
  HostMeshMatrix t;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 4; ++c) {
      float v = a[r][0] * b[0][c] + a[r][1] * b[1][c] + a[r][2] * b[2][c];
      if (c == 3) v += a[r][3];
      t[r][c] = v;
    }
  }
  std::memcpy(out, t, sizeof(t));
}

// T(translation) x Rz x Ry x Rx, angles in degrees.
void mat_local(HostMeshMatrix out, const float t[3], const float rot[3]) {
  // With rot = {0, 0, 90}, cz is about 0 and sz is 1, so the first column is about (0, 1, 0): +x
  // turns to +y.
  const double k = M_PI / 180.0;
  double cx = std::cos(rot[0] * k), sx = std::sin(rot[0] * k);
  double cy = std::cos(rot[1] * k), sy = std::sin(rot[1] * k);
  double cz = std::cos(rot[2] * k), sz = std::sin(rot[2] * k);
  // Rz * Ry * Rx
  double m[3][3] = {
      {cz * cy, cz * sy * sx - sz * cx, cz * sy * cx + sz * sx},
      {sz * cy, sz * sy * sx + cz * cx, sz * sy * cx - cz * sx},
      {-sy, cy * sx, cy * cx},
  };
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) out[r][c] = float(m[r][c]);
    out[r][3] = t[r];
  }
}

void mat_point(const HostMeshMatrix m, const float p[3], float out[3]) {
  for (int r = 0; r < 3; ++r) out[r] = m[r][0] * p[0] + m[r][1] * p[1] + m[r][2] * p[2] + m[r][3];
}

bool finite3(const float v[3]) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// Places every limb in evaluation order. `out` holds limb_count entries.
void place_limbs(const HostMeshModel* m, const HostMeshDrawParams* p, Placement* out) {
  // An index outside the model's poses, such as the default -1, selects the limbs' own rotations.
  const bool pose_ok = p->pose >= 0 && p->pose < m->pose_count;
  for (int i = 0; i < m->limb_count; ++i) {
    // limb_order puts parents before children, so out[limb.parent] is already filled when a child
    // reads it.
    int li = m->limb_order[i];
    const HostMeshLimb& limb = m->limbs[li];
    int dl = limb.display_list;
    float t[3] = {limb.translation[0], limb.translation[1], limb.translation[2]};
    float r[3] = {limb.rotation[0], limb.rotation[1], limb.rotation[2]};
    // A pose replaces rotations only; the translation stays the limb's own. Limb 2 reads floats 6
    // to 8.
    if (pose_ok) std::memcpy(r, m->poses[p->pose].rotations + size_t(li) * 3, sizeof(r));
    bool visible;
    if (p->limb_fn) {
      // The callback may change the display list, translation and rotation. It runs before the
      // matrix is built, so its changes carry on to the limb's children.
      visible = p->limb_fn(p->limb_ctx, li, &dl, t, r) != 0;
      // The callback can store any number here; one outside the model hides the limb, as later
      // code indexes display_lists with it.
      if (dl < -1 || dl >= m->display_list_count) {
        dl = -1;
        visible = false;
      }
    } else {
      visible = dl >= 0;
    }
    if (dl < 0) visible = false;
    HostMeshMatrix local;
    mat_local(local, t, r);
    // Hidden limbs get a matrix too, because their children may be visible.
    Placement& pl = out[li];
    if (limb.parent < 0)
      mat_mul(pl.m, p->root, local);
    else
      mat_mul(pl.m, out[limb.parent].m, local);
    pl.display_list = dl;
    pl.visible = visible;
  }
}

// Safe float to integer conversion for coordinates (NaN and huge values pinned).
int64_t floor_i64(double v) {
  // Only NaN differs from itself. The limits matter because converting a double outside the
  // int64_t range is undefined.
  if (!(v == v)) return 0;
  if (v < -1e15) return int64_t(-1e15);
  if (v > 1e15) return int64_t(1e15);
  return int64_t(std::floor(v));
}
int64_t ceil_i64(double v) {
  if (!(v == v)) return 0;
  if (v < -1e15) return int64_t(-1e15);
  if (v > 1e15) return int64_t(1e15);
  return int64_t(std::ceil(v));
}

// Mathematical modulo: the result is always 0..m-1, also for negative coordinates.
int64_t mod_pos(int64_t a, int64_t m) {
  // In C++ -1 % 8 is -1; adding 8 gives 7.
  int64_t r = a % m;
  return r < 0 ? r + m : r;
}

// A vertex after the limb transform and before projection. Its attributes are not yet divided by
// z, so clipping can interpolate them linearly.
struct ClipVert {
  float pos[3];
  float color[4];
  float st[2];
};

// Position in samples, relative to the region's corner. Attributes divided by z vary linearly
// across the screen, so rasterize can weight them directly and multiply by z afterwards.
struct ScreenVert {
  float x, y;
  float invz;
  float color[4];  // divided by z
  float st[2];     // divided by z
};

// Three row-major arrays of w * h entries, owned by host_mesh_draw. covered tells a sample that
// was drawn from one that is still empty.
struct Raster {
  int w, h;  // sample buffer size
  float* depth;
  uint32_t* color;
  uint8_t* covered;
};

// region_x and region_y give the frame pixel where the sample buffers begin, and ss is the number
// of samples per pixel side. light is a normalised copy, and color_mul[3] changes for each
// attachment.
struct DrawState {
  const HostMeshDrawParams* p;
  const HostMeshModel* m;
  Raster rb;
  int region_x, region_y, ss;
  float near_plane;
  float light[3];
  float color_mul[4];
  HostMeshStats* stats;
};

inline float clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }
// Rounds to nearest: 0.5 becomes 127.5 + 0.5 = 128.
inline uint8_t to_byte(float v) { return uint8_t(std::floor(clamp01(v) * 255.0f + 0.5f)); }

// Turns a packed ARGB word into r, g, b, a order: 0xFF804020 gives 128, 64, 32 and 255, each over
// 255.
void unpack(uint32_t argb, float out[4]) {
  out[0] = float((argb >> 16) & 0xFF) / 255.0f;
  out[1] = float((argb >> 8) & 0xFF) / 255.0f;
  out[2] = float(argb & 0xFF) / 255.0f;
  out[3] = float(argb >> 24) / 255.0f;
}

// s and tc count texels, not fractions of the texture. host_mesh_texel_address brings every lookup
// inside the texture, so coordinates may be negative or far outside.
void sample_texture(const HostMeshTexture& t, float s, float tc, bool bilinear, float out[4]) {
  auto texel = [&](int64_t x, int64_t y, float c[4]) {
    int ax = host_mesh_texel_address(x, t.width, t.s_mode, t.s_mask);
    int ay = host_mesh_texel_address(y, t.height, t.t_mode, t.t_mask);
    unpack(t.texels[size_t(ay) * size_t(t.width) + size_t(ax)], c);
  };
  if (!bilinear) {
    texel(floor_i64(s), floor_i64(tc), out);
    return;
  }
  // Texel centres lie at .5, hence the shift. s = 2.5 gives 2.0 and texel 2 alone; s = 3.0 gives
  // 2.5, an even mix of texels 2 and 3.
  double fs = double(s) - 0.5, ft = double(tc) - 0.5;
  int64_t x0 = floor_i64(fs), y0 = floor_i64(ft);
  float ax = float(fs - std::floor(fs)), ay = float(ft - std::floor(ft));
  // An infinite coordinate minus its floor is NaN, which would spread into the colour.
  if (!std::isfinite(ax)) ax = 0;
  if (!std::isfinite(ay)) ay = 0;
  float c00[4], c10[4], c01[4], c11[4];
  texel(x0, y0, c00);
  texel(x0 + 1, y0, c10);
  texel(x0, y0 + 1, c01);
  texel(x0 + 1, y0 + 1, c11);
  for (int i = 0; i < 4; ++i) {
    float top = c00[i] + (c10[i] - c00[i]) * ax;
    float bot = c01[i] + (c11[i] - c01[i]) * ax;
    out[i] = top + (bot - top) * ay;
  }
}

// Twice the signed area of a, b, p. For a = (0,0), b = (1,0), p = (0,1) it is +1; swapping a and b
// changes the sign.
inline double edge(double ax, double ay, double bx, double by, double px, double py) {
  return (bx - ax) * (py - ay) - (by - ay) * (px - ax);
}

// Fills one projected triangle: culling by winding, then per sample a depth test, shading, alpha
// rules and the write. A sample rejected at any step leaves all three buffers as they were.
void rasterize(DrawState& st, const HostMeshMaterial& mat, const ScreenVert* v0, const ScreenVert* v1,
               const ScreenVert* v2) {
  double area = edge(v0->x, v0->y, v1->x, v1->y, v2->x, v2->y);
  if (area == 0.0 || !std::isfinite(area)) return;
  bool negative = area < 0;
  if (st.p->front_face_flip) negative = !negative;
  const uint32_t f = mat.flags;
  // With both culling bits set nothing is drawn, since one refuses positive and the other negative
  // triangles.
  if (f & kHostMeshOnlyNegative) {
    if (!negative || (f & kHostMeshCullNegative)) return;
  } else if ((f & kHostMeshCullNegative) && negative) {
    return;
  }
  // Makes the winding positive so that "inside" means all three edge values are >= 0. Culling has
  // already used the original sign, and front_face_flip has no part in this swap.
  if (area < 0) {
    std::swap(v1, v2);
    area = -area;
  }
  const ScreenVert* v[3] = {v0, v1, v2};
  double minx = std::min({v0->x, v1->x, v2->x}), maxx = std::max({v0->x, v1->x, v2->x});
  double miny = std::min({v0->y, v1->y, v2->y}), maxy = std::max({v0->y, v1->y, v2->y});
  int64_t bx0 = std::max<int64_t>(floor_i64(minx), 0), bx1 = std::min<int64_t>(ceil_i64(maxx), st.rb.w);
  int64_t by0 = std::max<int64_t>(floor_i64(miny), 0), by1 = std::min<int64_t>(ceil_i64(maxy), st.rb.h);
  if (bx0 >= bx1 || by0 >= by1) return;
  // Counted after culling and the bounds test. A near-clipped triangle that became a quad can
  // count twice.
  st.stats->triangles_rasterized++;

  const HostMeshTexture* tex = nullptr;
  if ((f & kHostMeshTextured) && mat.texture >= 0 && mat.texture < st.m->texture_count) tex = &st.m->textures[mat.texture];
  float ca[4], cb[4];
  for (int i = 0; i < 4; ++i) {
    ca[i] = mat.color_a[i] / 255.0f;
    cb[i] = mat.color_b[i] / 255.0f;
  }
  const bool blend = f & kHostMeshBlend, additive = f & kHostMeshAdditive;

  for (int64_t y = by0; y < by1; ++y) {
    const double py = double(y) + 0.5;
    for (int64_t x = bx0; x < bx1; ++x) {
      const double px = double(x) + 0.5;
      double e0 = edge(v[1]->x, v[1]->y, v[2]->x, v[2]->y, px, py);
      double e1 = edge(v[2]->x, v[2]->y, v[0]->x, v[0]->y, px, py);
      double e2 = edge(v[0]->x, v[0]->y, v[1]->x, v[1]->y, px, py);
      if (e0 < 0 || e1 < 0 || e2 < 0) continue;
      // Each edge value belongs to the vertex opposite that edge; divided by the area, the three
      // are weights that sum to 1.
      const double b[3] = {e0 / area, e1 / area, e2 / area};
      // 1/z is what varies linearly on screen. Halfway between z = 1 and z = 3, w is (1 + 1/3) / 2
      // = 2/3, so z is 1.5 and not 2.
      double w = b[0] * v[0]->invz + b[1] * v[1]->invz + b[2] * v[2]->invz;
      if (!(w > 0)) continue;
      const float z = float(1.0 / w);
      const size_t idx = size_t(y) * size_t(st.rb.w) + size_t(x);
      // Smaller z is nearer. Equal depth passes, so of two coplanar triangles the later one shows.
      if (!(f & kHostMeshNoDepthTest) && z > st.rb.depth[idx]) continue;

      // which 0 reads the colour, anything else the texture coordinates. Multiplying by z undoes
      // the division made in draw_triangle.
      auto interp = [&](int which, int i) {
        double s = 0;
        for (int k = 0; k < 3; ++k) s += b[k] * (which == 0 ? v[k]->color[i] : v[k]->st[i]);
        return float(s * z);
      };
      float c[4] = {1, 1, 1, 1};
      if (tex) sample_texture(*tex, interp(1, 0), interp(1, 1), f & kHostMeshBilinear, c);
      if (f & kHostMeshVertexColor)
        for (int i = 0; i < 4; ++i) c[i] *= interp(0, i);
      // The incoming colour picks a point between B and A: 0 gives B, 1 gives A, and 0.5 with A =
      // 200 and B = 100 gives 150 (over 255). This replaces the two colour multiplies; alpha has
      // its own flags below.
      if (f & kHostMeshLerpAB) {
        for (int i = 0; i < 3; ++i) c[i] = c[i] * (ca[i] - cb[i]) + cb[i];
      } else {
        if (f & kHostMeshMulColorA)
          for (int i = 0; i < 3; ++i) c[i] *= ca[i];
        if (f & kHostMeshMulColorB)
          for (int i = 0; i < 3; ++i) c[i] *= cb[i];
      }
      if (f & kHostMeshMulAlphaA) c[3] *= ca[3];
      if (f & kHostMeshMulAlphaB) c[3] *= cb[3];
      for (int i = 0; i < 4; ++i) c[i] *= st.color_mul[i];
      for (int i = 0; i < 3; ++i) c[i] = clamp01(c[i]);
      float a = c[3];
      // Written as a negation so that NaN also becomes 0.
      if (!(a >= 0)) a = 0;
      if (a > 1) a = 1;

      // Rejected samples skip the depth write as well, so cut-out holes do not hide what is drawn
      // behind them later.
      if (f & kHostMeshAlphaTest) {
        if (a < 0.5f) continue;
      } else if (!blend && !additive && a <= 0) {
        continue;
      }

      uint32_t& dst = st.rb.color[idx];
      uint8_t out[4];  // r, g, b, a
      // Over a covered sample the colour is mixed with the stored one. Over an empty sample the
      // frame's colour is not at hand yet, so the alpha is stored and the mix is left to the
      // resolve step in host_mesh_draw.
      if ((blend || additive) && st.rb.covered[idx]) {
        float d[4];
        unpack(dst, d);
        for (int i = 0; i < 3; ++i)
          out[i] = additive ? to_byte(std::min(1.0f, c[i] * a + d[i])) : to_byte((c[i] - d[i]) * a + d[i]);
        out[3] = 255;
      } else if (blend || additive) {
        uint8_t ab = uint8_t(std::floor(a * 255.0f + 0.5f));
        // An alpha that rounds to 0 would mark the sample covered, and perhaps write depth, with
        // nothing to show.
        if (ab == 0) continue;
        for (int i = 0; i < 3; ++i) out[i] = to_byte(c[i]);
        out[3] = ab;
      } else {
        for (int i = 0; i < 3; ++i) out[i] = to_byte(c[i]);
        out[3] = 255;
      }
      dst = uint32_t(out[3]) << 24 | uint32_t(out[0]) << 16 | uint32_t(out[1]) << 8 | out[2];
      st.rb.covered[idx] = 1;
      if (!(f & kHostMeshNoDepthWrite)) st.rb.depth[idx] = z;
    }
  }
}

// Vertex processing, near clipping, projection and rasterising of one triangle.
void draw_triangle(DrawState& st, const HostMeshTriangle& tri, const HostMeshMatrix m) {
  // Indexed without a test because host_mesh_load refuses triangles whose material is out of
  // range.
  const HostMeshMaterial& mat = st.m->materials[tri.material];
  ClipVert in[3];
  for (int k = 0; k < 3; ++k) {
    const HostMeshVertex& v = tri.v[k];
    mat_point(m, v.pos, in[k].pos);
    in[k].st[0] = v.st[0];
    in[k].st[1] = v.st[1];
    if (mat.flags & kHostMeshLit) {
      float nl[3] = {v.normal[0] / 127.0f, v.normal[1] / 127.0f, v.normal[2] / 127.0f};
      float n[3];
      // Normals take only the 3x3 part, as translation must not affect a direction. Dividing by
      // len below removes uniform scaling, and a zero-length normal leaves ambient light alone.
      for (int r = 0; r < 3; ++r) n[r] = m[r][0] * nl[0] + m[r][1] * nl[1] + m[r][2] * nl[2];
      float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      float intensity = 0;
      if (len > 0.000001f)
        intensity = std::max(0.0f, (n[0] * st.light[0] + n[1] * st.light[1] + n[2] * st.light[2]) / len);
      // Intensity 0.5 with diffuse 0.6 and ambient 0.4 gives 0.7. Lighting replaces the vertex's
      // rgb but keeps its alpha.
      float grey = clamp01(intensity * st.p->diffuse + st.p->ambient);
      in[k].color[0] = in[k].color[1] = in[k].color[2] = grey;
      in[k].color[3] = v.color[3] / 255.0f;
    } else {
      for (int i = 0; i < 4; ++i) in[k].color[i] = v.color[i] / 255.0f;
    }
  }
  // Sutherland-Hodgman against z >= near over the edges 0-1, 1-2, 2-0.
  ClipVert out[4];
  // One plane cuts a triangle into at most four corners: with one vertex behind it, two remain and
  // two are created.
  int n = 0;
  const float nearp = st.near_plane;
  for (int k = 0; k < 3; ++k) {
    const ClipVert& a = in[k];
    const ClipVert& b = in[(k + 1) % 3];
    bool ain = a.pos[2] >= nearp, bin = b.pos[2] >= nearp;
    if (ain && n < 4) out[n++] = a;
    if (ain != bin && n < 4) {
      // The two ends lie on different sides, so the divisor is not zero. With near 1, a at z = 0
      // and b at z = 4, t is 0.25.
      float t = (nearp - a.pos[2]) / (b.pos[2] - a.pos[2]);
      ClipVert c;
      for (int i = 0; i < 3; ++i) c.pos[i] = a.pos[i] + (b.pos[i] - a.pos[i]) * t;
      for (int i = 0; i < 4; ++i) c.color[i] = a.color[i] + (b.color[i] - a.color[i]) * t;
      for (int i = 0; i < 2; ++i) c.st[i] = a.st[i] + (b.st[i] - a.st[i]) * t;
      out[n++] = c;
    }
  }
  if (n < 3) return;
  ScreenVert sv[4];
  for (int k = 0; k < n; ++k) {
    const ClipVert& c = out[k];
    float fx = 0, fy = 0;
    st.p->project(st.p->project_ctx, c.pos[0], c.pos[1], c.pos[2], &fx, &fy);
    float z = c.pos[2];
    // One corner that cannot be projected drops the whole triangle.
    if (!std::isfinite(fx) || !std::isfinite(fy) || !std::isfinite(z) || !(z > 0)) return;
    // Frame pixels become samples: fx = 12.5 with region_x = 10 and ss = 2 lands at 5.0.
    sv[k].x = (fx - float(st.region_x)) * float(st.ss);
    sv[k].y = (fy - float(st.region_y)) * float(st.ss);
    sv[k].invz = 1.0f / z;
    for (int i = 0; i < 4; ++i) sv[k].color[i] = c.color[i] * sv[k].invz;
    for (int i = 0; i < 2; ++i) sv[k].st[i] = c.st[i] * sv[k].invz;
  }
  rasterize(st, mat, &sv[0], &sv[1], &sv[2]);
  // The quad is split as a fan from corner 0, which keeps the winding of both halves equal.
  if (n == 4) rasterize(st, mat, &sv[0], &sv[2], &sv[3]);
}

// Starts inside out, so the first point sets all four sides.
struct Box {
  double x0 = std::numeric_limits<double>::infinity(), y0 = x0;
  double x1 = -std::numeric_limits<double>::infinity(), y1 = x1;
  bool any = false;
};

// Grows the box by the projected vertices of one display list. A vertex nearer than the near plane
// is moved onto it first, so project never gets a z below nearp; points that project to non-finite
// values are left out.
void box_list(const HostMeshDrawParams* p, float nearp, int dl, const HostMeshMatrix m, Box& box) {
  const HostMeshModel* model = p->model;
  const HostMeshDisplayList& d = model->display_lists[dl];
  for (uint32_t t = 0; t < d.count; ++t) {
    const HostMeshTriangle& tri = model->triangles[d.first + t];
    for (const HostMeshVertex& v : tri.v) {
      float w[3];
      mat_point(m, v.pos, w);
      if (w[2] < nearp) w[2] = nearp;
      float fx = 0, fy = 0;
      p->project(p->project_ctx, w[0], w[1], w[2], &fx, &fy);
      if (!std::isfinite(fx) || !std::isfinite(fy)) continue;
      box.x0 = std::min(box.x0, double(fx));
      box.x1 = std::max(box.x1, double(fx));
      box.y0 = std::min(box.y0, double(fy));
      box.y1 = std::max(box.y1, double(fy));
      box.any = true;
    }
  }
}

// Negative means no limit. Otherwise it is the number of allocations that may still succeed,
// shared by the whole process and changed without locking.
long g_alloc_budget = -1;

bool alloc_allowed() {
  if (g_alloc_budget < 0) return true;
  if (g_alloc_budget == 0) return false;
  --g_alloc_budget;
  return true;
}

}  // namespace

// With n = 2 the next two wrapper calls go ahead and later ones return null, until a new value is
// set; a negative n lifts the limit.
void host_mesh_fail_allocations_after(long n) { g_alloc_budget = n; }
void* host_mesh_malloc(size_t size) { return alloc_allowed() ? std::malloc(size) : nullptr; }
void* host_mesh_calloc(size_t count, size_t size) { return alloc_allowed() ? std::calloc(count, size) : nullptr; }
void* host_mesh_realloc(void* p, size_t size) { return alloc_allowed() ? std::realloc(p, size) : nullptr; }

// Maps any texel coordinate to 0..size-1. Mode 2 clamps, mode 1 mirrors and the others repeat; a
// nonzero mask sets the period to 1 << mask. With mask 3, repeating sends -1 to 7, and mirroring
// sends 9 to 16 - 1 - 9 = 6.
int host_mesh_texel_address(int64_t coord, int size, int mode, int mask) {
  if (size <= 0) return 0;
  int64_t c = coord;
  if (mode == 2) {
    c = std::clamp<int64_t>(c, 0, size - 1);
  } else {
    int64_t period = mask ? (int64_t(1) << mask) : size;
    if (mode == 1) {
      c = mod_pos(c, 2 * period);
      if (c >= period) c = 2 * period - 1 - c;
    } else {
      c = mod_pos(c, period);
    }
  }
  // The mask's period can exceed the texture: size 6 with mask 3 may reach 7, which becomes 5.
  if (c > size - 1) c = size - 1;
  return int(c);
}

// Also used on a half-loaded model, whose unset pointers are null from calloc. Texture texels and
// pose rotations point into texel_data and pose_data, so they are not freed on their own.
void host_mesh_free(HostMeshModel* m) {
  if (!m) return;
  std::free(m->textures);
  std::free(m->materials);
  std::free(m->triangles);
  std::free(m->display_lists);
  std::free(m->limbs);
  std::free(m->poses);
  std::free(m->limb_order);
  std::free(m->texel_data);
  std::free(m->pose_data);
  std::free(m);
}

// Returns a model that host_mesh_free releases, or null with *error set to a string literal that
// must not be freed. On success *error is left alone. The blob is copied, so the caller may drop
// it afterwards.
HostMeshModel* host_mesh_load(const void* blob_in, size_t size, const char** error) {
  HostMeshModel* m = nullptr;
  auto fail = [&](const char* text) -> HostMeshModel* {
    if (error) *error = text;
    host_mesh_free(m);
    return nullptr;
  };
  if (!blob_in || size < kHostMeshHeaderSize || uint64_t(size) > kMaxBlobSize)
    return fail("host_mesh: blob missing or implausible size");
  const uint8_t* blob = static_cast<const uint8_t*>(blob_in);
  m = static_cast<HostMeshModel*>(host_mesh_calloc(1, sizeof(HostMeshModel)));
  if (!m) return fail("host_mesh: out of memory");
  if (std::memcmp(blob, "N64MESHB", 8) != 0) return fail("host_mesh: bad magic");
  if (rd32(blob + 8) != 1) return fail("host_mesh: unsupported version");
  uint64_t counts[6];
  for (int i = 0; i < 6; ++i) {
    counts[i] = rd32(blob + 12 + 4 * i);
    if (counts[i] > kMaxCount) return fail("host_mesh: count out of range");
  }
  const uint64_t n_tex = counts[0], n_mat = counts[1], n_tri = counts[2], n_dl = counts[3], n_limb = counts[4],
                 n_pose = counts[5];
  if (rd32(blob + 80) != uint64_t(size)) return fail("host_mesh: total_size mismatch");
  const float scale = rdf(blob + 36);
  if (!std::isfinite(scale) || !(scale > 0)) return fail("host_mesh: bad model_scale");

  // Section bounds in 64-bit arithmetic: counts are at most 2^20 and offsets at most 2^32, so no sum wraps.
  const uint64_t offs[6] = {rd32(blob + 40), rd32(blob + 44), rd32(blob + 48),
                            rd32(blob + 52), rd32(blob + 56), rd32(blob + 60)};
  const uint64_t rec_sizes[6] = {kHostMeshTextureRecordSize, kHostMeshMaterialRecordSize,
                                 kHostMeshTriangleRecordSize, kHostMeshDisplayListRecordSize,
                                 kHostMeshLimbRecordSize, kHostMeshPoseRecordSize};
  const uint64_t texel_off = rd32(blob + 64), texel_size = rd32(blob + 68);
  const uint64_t pose_off = rd32(blob + 72), pose_size = rd32(blob + 76);
  for (int i = 0; i < 6; ++i)
    if (offs[i] % 4 != 0 || offs[i] + counts[i] * rec_sizes[i] > size) return fail("host_mesh: section out of bounds");
  if (texel_off + texel_size > size || texel_size % 4 != 0 || pose_off % 4 != 0 ||
      pose_size % 4 != 0 || pose_off + pose_size > size)
    return fail("host_mesh: section out of bounds");
  if (n_mat == 0 || n_tri == 0 || n_dl == 0 || n_limb == 0) return fail("host_mesh: empty mesh");

  m->texture_count = int(n_tex);
  m->material_count = int(n_mat);
  m->triangle_count = int(n_tri);
  m->display_list_count = int(n_dl);
  m->limb_count = int(n_limb);
  m->pose_count = int(n_pose);
  // Stored for the caller; neither loading nor drawing applies it to the vertices.
  m->model_scale = scale;
  // calloc may return null for zero elements, which would read as out of memory, so an empty
  // section gets one element.
  auto alloc = [](uint64_t n, size_t each) { return host_mesh_calloc(n ? size_t(n) : 1, each); };
  m->textures = static_cast<HostMeshTexture*>(alloc(n_tex, sizeof(HostMeshTexture)));
  m->materials = static_cast<HostMeshMaterial*>(alloc(n_mat, sizeof(HostMeshMaterial)));
  m->triangles = static_cast<HostMeshTriangle*>(alloc(n_tri, sizeof(HostMeshTriangle)));
  m->display_lists = static_cast<HostMeshDisplayList*>(alloc(n_dl, sizeof(HostMeshDisplayList)));
  m->limbs = static_cast<HostMeshLimb*>(alloc(n_limb, sizeof(HostMeshLimb)));
  m->poses = static_cast<HostMeshPose*>(alloc(n_pose, sizeof(HostMeshPose)));
  m->limb_order = static_cast<int*>(alloc(n_limb, sizeof(int)));
  m->texel_data = static_cast<uint32_t*>(alloc(texel_size / 4, 4));
  m->pose_data = static_cast<float*>(alloc(pose_size / 4, 4));
  if (!m->textures || !m->materials || !m->triangles || !m->display_lists || !m->limbs || !m->poses ||
      !m->limb_order || !m->texel_data || !m->pose_data)
    return fail("host_mesh: out of memory");
  for (uint64_t i = 0; i < texel_size / 4; ++i) m->texel_data[i] = rd32(blob + texel_off + 4 * i);
  for (uint64_t i = 0; i < pose_size / 4; ++i) m->pose_data[i] = rdf(blob + pose_off + 4 * i);

  const uint64_t texel_words = texel_size / 4;
  for (uint64_t i = 0; i < n_tex; ++i) {
    const uint8_t* r = blob + offs[0] + i * kHostMeshTextureRecordSize;
    HostMeshTexture& t = m->textures[i];
    t.width = rd16(r);
    t.height = rd16(r + 2);
    t.s_mode = r[4];
    t.t_mode = r[5];
    t.s_mask = r[6];
    t.t_mask = r[7];
    const uint64_t first = rd32(r + 8);
    // sample_texture indexes texels unchecked, so the whole width * height block must lie inside
    // the texel data.
    if (t.width < 1 || t.width > 1024 || t.height < 1 || t.height > 1024 || t.s_mode >= 3 || t.t_mode >= 3 ||
        t.s_mask >= 11 || t.t_mask >= 11 || first + uint64_t(t.width) * uint64_t(t.height) > texel_words)
      return fail("host_mesh: invalid texture record");
    t.texels = m->texel_data + first;
  }
  for (uint64_t i = 0; i < n_mat; ++i) {
    const uint8_t* r = blob + offs[1] + i * kHostMeshMaterialRecordSize;
    HostMeshMaterial& mt = m->materials[i];
    mt.flags = rd32(r);
    mt.texture = int32_t(rd32(r + 4));
    std::memcpy(mt.color_a, r + 8, 4);
    std::memcpy(mt.color_b, r + 12, 4);
    // -1 means no texture and is refused when the lowest flag bit is set.
    if (mt.texture < -1 || int64_t(mt.texture) >= int64_t(n_tex) || (mt.texture == -1 && (mt.flags & 1)))
      return fail("host_mesh: invalid material texture");
  }
  for (uint64_t i = 0; i < n_tri; ++i) {
    const uint8_t* r = blob + offs[2] + i * kHostMeshTriangleRecordSize;
    HostMeshTriangle& t = m->triangles[i];
    t.material = rd32(r);
    if (t.material >= n_mat) return fail("host_mesh: triangle material out of range");
    for (int k = 0; k < 3; ++k) {
      const uint8_t* v = r + 4 + k * kHostMeshVertexRecordSize;
      HostMeshVertex& hv = t.v[k];
      for (int j = 0; j < 3; ++j) hv.pos[j] = rdf(v + 4 * j);
      hv.st[0] = rdf(v + 12);
      hv.st[1] = rdf(v + 16);
      for (int j = 0; j < 3; ++j) hv.normal[j] = int8_t(v[20 + j]);
      std::memcpy(hv.color, v + 24, 4);
      for (float f : {hv.pos[0], hv.pos[1], hv.pos[2], hv.st[0], hv.st[1]})
        if (!std::isfinite(f) || std::fabs(f) > 1000000.0f) return fail("host_mesh: non-finite vertex");
    }
  }
  for (uint64_t i = 0; i < n_dl; ++i) {
    const uint8_t* r = blob + offs[3] + i * kHostMeshDisplayListRecordSize;
    HostMeshDisplayList& d = m->display_lists[i];
    cut_name(d.name, r);
    d.first = rd32(r + 32);
    d.count = rd32(r + 36);
    if (uint64_t(d.first) + uint64_t(d.count) > n_tri) return fail("host_mesh: display list range out of bounds");
  }
  for (uint64_t i = 0; i < n_limb; ++i) {
    const uint8_t* r = blob + offs[4] + i * kHostMeshLimbRecordSize;
    HostMeshLimb& l = m->limbs[i];
    l.parent = int32_t(rd32(r));
    l.display_list = int32_t(rd32(r + 4));
    for (int j = 0; j < 3; ++j) {
      l.translation[j] = rdf(r + 8 + 4 * j);
      l.rotation[j] = rdf(r + 20 + 4 * j);
    }
    // A parent may come later in the blob than its child; only the limb itself and indices outside
    // the table are refused here.
    if (l.parent < -1 || int64_t(l.parent) >= int64_t(n_limb) || int64_t(l.parent) == int64_t(i) ||
        l.display_list < -1 || int64_t(l.display_list) >= int64_t(n_dl) || !finite3(l.translation) ||
        !finite3(l.rotation))
      return fail("host_mesh: invalid limb record");
  }
  {
    // Evaluation order: repeated scans place each limb once its parent is placed.
    bool* placed = static_cast<bool*>(host_mesh_calloc(size_t(n_limb), 1));
    if (!placed) return fail("host_mesh: out of memory");
    int n = 0;
    bool root = false;
    // Parents {1, -1, 0} show the scans: the first places limb 1 only, the second places limb 0
    // and then limb 2, and the third adds nothing and ends the loop. limb_order is then 1, 0, 2.
    for (bool added = true; added;) {
      added = false;
      for (int i = 0; i < m->limb_count; ++i) {
        if (placed[i]) continue;
        int p = m->limbs[i].parent;
        if (p == -1 || placed[p]) {
          placed[i] = true;
          m->limb_order[n++] = i;
          added = true;
          if (p == -1) root = true;
        }
      }
    }
    std::free(placed);
    // Limbs in a cycle wait for each other and are never placed, so the count falls short.
    if (n != m->limb_count) return fail("host_mesh: limb parent cycle");
    if (!root) return fail("host_mesh: no root limb");
  }
  const uint64_t pose_floats = pose_size / 4;
  for (uint64_t i = 0; i < n_pose; ++i) {
    const uint8_t* r = blob + offs[5] + i * kHostMeshPoseRecordSize;
    HostMeshPose& p = m->poses[i];
    cut_name(p.name, r);
    for (int j = 0; j < 3; ++j) p.offset[j] = rdf(r + 32 + 4 * j);
    p.first_rotation = rd32(r + 44);
    // A pose needs three floats for each limb. With 2 limbs and 12 floats, two poses can start at
    // 0 and 6.
    if (!finite3(p.offset) || p.first_rotation % 3 != 0 || uint64_t(p.first_rotation) + 3 * n_limb > pose_floats)
      return fail("host_mesh: invalid pose record");
    p.rotations = m->pose_data + p.first_rotation;
    for (uint64_t j = 0; j < 3 * n_limb; ++j)
      if (!std::isfinite(p.rotations[j])) return fail("host_mesh: non-finite pose rotation");
  }

  // Rest-pose bounds of every visible limb's geometry.
  HostMeshDrawParams dp;
  // The defaults have pose -1, an identity root and no callback, so place_limbs yields the limbs'
  // own transforms.
  host_mesh_draw_params_init(&dp);
  dp.model = m;
  Placement* pl = static_cast<Placement*>(host_mesh_calloc(size_t(n_limb), sizeof(Placement)));
  if (!pl) return fail("host_mesh: out of memory");
  place_limbs(m, &dp, pl);
  // Without visible geometry this stays false and the bounds keep the zeros from calloc.
  bool any = false;
  for (int i = 0; i < m->limb_count; ++i) {
    if (!pl[i].visible) continue;
    const HostMeshDisplayList& d = m->display_lists[pl[i].display_list];
    for (uint32_t t = 0; t < d.count; ++t) {
      for (const HostMeshVertex& v : m->triangles[d.first + t].v) {
        float w[3];
        mat_point(pl[i].m, v.pos, w);
        for (int j = 0; j < 3; ++j) {
          m->bounds_min[j] = any ? std::min(m->bounds_min[j], w[j]) : w[j];
          m->bounds_max[j] = any ? std::max(m->bounds_max[j], w[j]) : w[j];
        }
        any = true;
      }
    }
  }
  std::free(pl);
  return m;
}

// The first of several equal names wins. Stored names have at most 31 characters, so a longer one
// is not found; -1 means no match.
int host_mesh_find_display_list(const HostMeshModel* m, const char* name) {
  if (!m || !name) return -1;
  for (int i = 0; i < m->display_list_count; ++i)
    if (std::strncmp(m->display_lists[i].name, name, 32) == 0) return i;
  return -1;
}

int host_mesh_find_pose(const HostMeshModel* m, const char* name) {
  if (!m || !name) return -1;
  for (int i = 0; i < m->pose_count; ++i)
    if (std::strncmp(m->poses[i].name, name, 32) == 0) return i;
  return -1;
}

// Bounds in the list's own coordinates, with no limb matrix applied. Returns 0 and leaves the
// outputs alone for a bad index or an empty list; either output may be null.
int host_mesh_display_list_bounds(const HostMeshModel* m, int index, float out_min[3], float out_max[3]) {
  if (!m || index < 0 || index >= m->display_list_count) return 0;
  const HostMeshDisplayList& d = m->display_lists[index];
  if (d.count == 0) return 0;
  float mn[3], mx[3];
  for (uint32_t t = 0; t < d.count; ++t) {
    for (int k = 0; k < 3; ++k) {
      const float* p = m->triangles[d.first + t].v[k].pos;
      for (int j = 0; j < 3; ++j) {
        bool first = t == 0 && k == 0;
        mn[j] = first ? p[j] : std::min(mn[j], p[j]);
        mx[j] = first ? p[j] : std::max(mx[j], p[j]);
      }
    }
  }
  if (out_min) std::memcpy(out_min, mn, sizeof(mn));
  if (out_max) std::memcpy(out_max, mx, sizeof(mx));
  return 1;
}

// Only the rotation part is scaled; the translation is taken as given, and null means none.
void host_mesh_matrix_compose(HostMeshMatrix out, const float rotation[3][3], float scale, const float* translation) {
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) out[r][c] = rotation[r][c] * scale;
    out[r][3] = translation ? translation[r] : 0.0f;
  }
}

// Call this before setting fields, because it clears the whole struct. Zero would be wrong for
// pose, where it selects the first one, and for color_mul, where it gives black. The caller still
// has to supply the model, pixels, size, pitch and project that host_mesh_draw needs.
void host_mesh_draw_params_init(HostMeshDrawParams* p) {
  if (!p) return;
  std::memset(p, 0, sizeof(*p));
  p->pose = -1;
  mat_identity(p->root);
  p->near_plane = 1.0f;
  p->supersampling = 1;
  p->light[2] = -1.0f;
  p->ambient = 1.0f;
  for (float& c : p->color_mul) c = 1.0f;
}

// Places the whole skeleton, so limb_fn runs for every limb here as it does in a draw. Returns 0
// without touching out on bad arguments or failed allocation.
int host_mesh_limb_origin(const HostMeshDrawParams* p, int limb, float out[3]) {
  if (!p || !p->model || !out || limb < 0 || limb >= p->model->limb_count) return 0;
  Placement* pl = static_cast<Placement*>(host_mesh_calloc(size_t(p->model->limb_count), sizeof(Placement)));
  if (!pl) return 0;
  place_limbs(p->model, p, pl);
  for (int r = 0; r < 3; ++r) out[r] = pl[limb].m[r][3];
  std::free(pl);
  return 1;
}

// Returns the number of frame pixels written. 0 covers bad arguments, failed allocation and
// nothing visible alike, and the frame is unchanged in each case. pitch is in bytes and must hold
// a full row of 4-byte pixels.
int host_mesh_draw(const HostMeshDrawParams* p) {
  if (!p || !p->model || !p->pixels || !p->project || p->width <= 0 || p->height <= 0 ||
      int64_t(p->pitch) < 4 * int64_t(p->width))
    return 0;
  const HostMeshModel* m = p->model;
  HostMeshStats local_stats;
  HostMeshStats* stats = p->stats ? p->stats : &local_stats;
  *stats = HostMeshStats{0, 0, 0, 0, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};

  DrawState st{};
  st.p = p;
  st.m = m;
  st.stats = stats;
  // A near plane that is NaN, infinite or too small becomes 0.001, which keeps z positive for the
  // 1 / z in draw_triangle.
  st.near_plane = p->near_plane <= 0.001f || !std::isfinite(p->near_plane) ? 0.001f : p->near_plane;
  st.ss = std::clamp(p->supersampling, 1, 4);
  std::memcpy(st.light, p->light, sizeof(st.light));
  float ll = std::sqrt(st.light[0] * st.light[0] + st.light[1] * st.light[1] + st.light[2] * st.light[2]);
  if (ll > 0.000001f)
    for (float& c : st.light) c /= ll;
  std::memcpy(st.color_mul, p->color_mul, sizeof(st.color_mul));

  Placement* pl = static_cast<Placement*>(host_mesh_calloc(size_t(m->limb_count), sizeof(Placement)));
  if (!pl) return 0;
  place_limbs(m, p, pl);
  const int n_att = p->attachments ? std::clamp(p->attachment_count, 0, kHostMeshMaxAttachments) : 0;

  Box box;
  for (int i = 0; i < m->limb_count; ++i) {
    if (!pl[i].visible) continue;
    box_list(p, st.near_plane, pl[i].display_list, pl[i].m, box);
    stats->triangles_considered += int32_t(m->display_lists[pl[i].display_list].count);
  }
  for (int a = 0; a < n_att; ++a) {
    int dl = p->attachments[a].display_list;
    // Attachments come from the caller, not from the checked blob, so their index is tested here
    // and again in the drawing loop.
    if (dl < 0 || dl >= m->display_list_count) continue;
    box_list(p, st.near_plane, dl, p->attachments[a].matrix, box);
    stats->triangles_considered += int32_t(m->display_lists[dl].count);
  }
  int64_t cx0 = 0, cy0 = 0, cx1 = p->width, cy1 = p->height;
  // A scissor width or height below 1 means the whole frame. Otherwise the rectangles intersect:
  // scissor_x = -5 with width 20 leaves 0..15. The sums are 64-bit so that they cannot overflow.
  if (p->scissor_w >= 1 && p->scissor_h >= 1) {
    cx0 = std::max<int64_t>(cx0, p->scissor_x);
    cy0 = std::max<int64_t>(cy0, p->scissor_y);
    cx1 = std::min<int64_t>(cx1, int64_t(p->scissor_x) + p->scissor_w);
    cy1 = std::min<int64_t>(cy1, int64_t(p->scissor_y) + p->scissor_h);
  }
  if (!box.any || !std::isfinite(box.x0) || !std::isfinite(box.x1) || !std::isfinite(box.y0) ||
      !std::isfinite(box.y1)) {
    std::free(pl);
    return 0;
  }
  // Adds a small margin and treats the upper end as exclusive: a box from 10.2 to 20.7 gives 9..23
  // before the scissor limits it.
  const int64_t rx0 = std::max(cx0, floor_i64(box.x0) - 1), rx1 = std::min(cx1, ceil_i64(box.x1) + 2);
  const int64_t ry0 = std::max(cy0, floor_i64(box.y0) - 1), ry1 = std::min(cy1, ceil_i64(box.y1) + 2);
  if (rx0 >= rx1 || ry0 >= ry1) {
    std::free(pl);
    return 0;
  }
  st.region_x = int(rx0);
  st.region_y = int(ry0);
  const int rw = int(rx1 - rx0), rh = int(ry1 - ry0);
  st.rb.w = int(std::min<int64_t>(int64_t(rw) * st.ss, INT32_MAX));
  st.rb.h = int(std::min<int64_t>(int64_t(rh) * st.ss, INT32_MAX));
  // Sample buffers; when any cannot be had, nothing is drawn.
  const uint64_t samples64 = uint64_t(st.rb.w) * uint64_t(st.rb.h);
  // The clamps above only keep the int conversions in range; sizes that needed them are refused
  // here.
  if (int64_t(rw) * st.ss > INT32_MAX || int64_t(rh) * st.ss > INT32_MAX || samples64 > SIZE_MAX / sizeof(float)) {
    std::free(pl);
    return 0;
  }
  const size_t samples = size_t(samples64);
  st.rb.depth = static_cast<float*>(host_mesh_malloc(samples * sizeof(float)));
  st.rb.color = static_cast<uint32_t*>(host_mesh_calloc(samples, sizeof(uint32_t)));
  st.rb.covered = static_cast<uint8_t*>(host_mesh_calloc(samples, 1));
  if (!st.rb.depth || !st.rb.color || !st.rb.covered) {
    std::free(st.rb.depth);
    std::free(st.rb.color);
    std::free(st.rb.covered);
    std::free(pl);
    return 0;
  }
  // Any finite z passes the first depth test against infinity.
  std::fill(st.rb.depth, st.rb.depth + samples, std::numeric_limits<float>::infinity());

  // Limbs are drawn in index order, not evaluation order, which decides the result for blending
  // and equal depth.
  for (int i = 0; i < m->limb_count; ++i) {
    if (!pl[i].visible) continue;
    stats->display_lists_drawn++;
    const HostMeshDisplayList& d = m->display_lists[pl[i].display_list];
    for (uint32_t t = 0; t < d.count; ++t) draw_triangle(st, m->triangles[d.first + t], pl[i].m);
  }
  for (int a = 0; a < n_att; ++a) {
    const HostMeshAttachment& at = p->attachments[a];
    if (at.display_list < 0 || at.display_list >= m->display_list_count) continue;
    // Computed from p, not from st, so one attachment's alpha does not carry over to the next.
    // Attachments share the limbs' depth buffer.
    st.color_mul[3] = p->color_mul[3] * at.alpha;
    const HostMeshDisplayList& d = m->display_lists[at.display_list];
    for (uint32_t t = 0; t < d.count; ++t) draw_triangle(st, m->triangles[d.first + t], at.matrix);
  }

  // Resolve the samples of each region pixel onto the frame.
  const int ss = st.ss;
  const float inv_n = 1.0f / float(ss * ss);
  int written = 0;
  for (int y = 0; y < rh; ++y) {
    uint32_t* row = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(p->pixels) +
                                                size_t(st.region_y + y) * size_t(p->pitch));
    for (int x = 0; x < rw; ++x) {
      float asum = 0, csum[3] = {0, 0, 0};
      bool any = false;
      for (int sy = 0; sy < ss; ++sy) {
        for (int sx = 0; sx < ss; ++sx) {
          size_t idx = size_t(y * ss + sy) * size_t(st.rb.w) + size_t(x * ss + sx);
          if (!st.rb.covered[idx]) continue;
          any = true;
          float c[4];
          unpack(st.rb.color[idx], c);
          asum += c[3];
          // Weighted by alpha so that faint samples tint the pixel less. With ss = 2 and one
          // opaque white sample, asum is 1, cov 0.25 and the colour 255; over a frame value of 100
          // that gives 155 * 0.25 + 100 = 138.75, stored as 139.
          for (int i = 0; i < 3; ++i) csum[i] += c[i] * c[3];
        }
      }
      if (!any || asum <= 0) continue;
      const float cov = asum * inv_n;
      float col[3] = {csum[0] / asum * 255.0f, csum[1] / asum * 255.0f, csum[2] / asum * 255.0f};
      uint32_t& dst = row[st.region_x + x];
      uint32_t out;
      // A frame word of 0 counts as empty, so there is no background to mix with. From half
      // coverage the pixel gets the full colour; below that it stays empty: with ss = 2, two
      // opaque samples draw it and one does not.
      if (p->empty_pixel_cutout && dst == 0) {
        if (cov < 0.5f) continue;
        out = 0xFF000000u;
        for (int i = 0; i < 3; ++i)
          out |= uint32_t(std::clamp(std::floor(col[i] + 0.5f), 0.0f, 255.0f)) << (16 - 8 * i);
      } else {
        out = 0xFF000000u;
        for (int i = 0; i < 3; ++i) {
          float fb = float((dst >> (16 - 8 * i)) & 0xFF);
          float v = (col[i] - fb) * cov + fb;
          out |= uint32_t(std::clamp(std::floor(v + 0.5f), 0.0f, 255.0f)) << (16 - 8 * i);
        }
      }
      dst = out;
      ++written;
      const int fx = st.region_x + x, fy = st.region_y + y;
      stats->pixels_written++;
      // The bounds are inclusive frame coordinates. If nothing is written, min stays INT32_MAX and
      // max INT32_MIN.
      stats->min_x = std::min(stats->min_x, fx);
      stats->min_y = std::min(stats->min_y, fy);
      stats->max_x = std::max(stats->max_x, fx);
      stats->max_y = std::max(stats->max_y, fy);
    }
  }
  std::free(st.rb.depth);
  std::free(st.rb.color);
  std::free(st.rb.covered);
  std::free(pl);
  return written;
}
