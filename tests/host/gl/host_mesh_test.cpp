// Mesh loader validation and the software rasterizer, on blobs made by the builder.
#include "host/gl/host_mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "host/gl/host_mesh_builder.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "stb_image_write.h"

namespace {

using Blob = std::vector<uint8_t>;

// Makes blobs with the builder, loads them, and checks the loader's refusals, the texel addressing
// and the pixels of the software rasterizer. vtx packs a vertex from a colour written as
// 0xRRGGBBAA, finish turns a builder into bytes, and Model loads them for as long as a test draws.
// The loader tests damage a good blob at known byte offsets and compare the message. The draw
// tests point the parameters at a Frame and read back its pixels, which are 0xAARRGGBB, the other
// order from vtx. Tests that make allocations fail must switch that off again, since the setting
// is global.
HostMeshVertexIn vtx(float x, float y, float z, float s = 0, float t = 0, uint32_t rgba = 0xFFFFFFFFu) {
  HostMeshVertexIn v{};
  v.x = x, v.y = y, v.z = z, v.s = s, v.t = t;
  v.nz = -127;
  v.color[0] = uint8_t(rgba >> 24), v.color[1] = uint8_t(rgba >> 16), v.color[2] = uint8_t(rgba >> 8),
  v.color[3] = uint8_t(rgba);
  return v;
}

// Takes over the builder: it is destroyed here and the caller must not use it again. The bytes
// move into a vector so that the malloc'd block can be freed at once. After a failed finish the
// pointer is null and the size 0, which gives an empty blob.
Blob finish(HostMeshBuilder* b) {
  uint8_t* data = nullptr;
  size_t size = 0;
  const char* msg = nullptr;
  EXPECT_EQ(host_mesh_builder_finish(b, &data, &size, &msg), 1) << msg;
  Blob out(data, data + size);
  free(data);
  host_mesh_builder_destroy(b);
  return out;
}

// Two limbs (root and child), one 2x2 texture, one triangle, one pose: every section present.
// Layout: textures 84, materials 96, triangles 112, lists 200, limbs 240, poses 304, texels 352 (16),
// pose data 368 (24), total 392.
Blob rich_blob() {
  HostMeshBuilder* b = host_mesh_builder_create();
  const uint32_t texels[4] = {1, 2, 3, 4};
  host_mesh_builder_add_texture(b, 2, 2, 0, 0, 0, 0, texels);
  // Flag 1 marks the material as textured, so it needs the texture added just before.
  host_mesh_builder_add_material(b, 1, 0, nullptr, nullptr);
  host_mesh_builder_begin_display_list(b, "tri");
  host_mesh_builder_add_triangle(b, 0, vtx(0, 0, 5), vtx(1, 0, 5), vtx(0, 1, 5));
  host_mesh_builder_add_limb(b, -1, 0, nullptr, nullptr);
  // A child of limb 0 that draws nothing, which gives the parent and cycle checks a second record
  // to work on.
  host_mesh_builder_add_limb(b, 0, -1, nullptr, nullptr);
  // Three angles for each of two limbs, which are the 24 bytes of pose data at the end of the
  // blob.
  const float rot[6] = {0, 0, 0, 0, 0, 0};
  host_mesh_builder_add_pose(b, "rest", nullptr, rot, 2);
  return finish(b);
}

// Overwrites four bytes in the blob's little-endian order. The offset must leave room for all
// four, as there is no range check.
void put32(Blob& b, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[off + i] = uint8_t(v >> (8 * i));
}
void putf(Blob& b, size_t off, float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  put32(b, off, v);
}

// The size is separate from the vector, so a blob can be presented as shorter than it is. A model
// that does load is freed here, and "loaded" can be compared just like an error text.
std::string load_error(const Blob& b, size_t size) {
  const char* err = nullptr;
  HostMeshModel* m = host_mesh_load(b.data(), size, &err);
  if (m) {
    host_mesh_free(m);
    return "loaded";
  }
  return err ? err : "(null)";
}

TEST(HostMeshLoad, RichBlobLoads) {
  Blob b = rich_blob();
  ASSERT_EQ(b.size(), 392u);
  const char* err = nullptr;
  HostMeshModel* m = host_mesh_load(b.data(), b.size(), &err);
  ASSERT_NE(m, nullptr) << err;
  EXPECT_EQ(m->limb_count, 2);
  // limb_order places parents ahead of their children, so transforms can be built in one pass.
  EXPECT_EQ(m->limb_order[0], 0);
  EXPECT_EQ(m->limb_order[1], 1);
  EXPECT_EQ(m->textures[0].texels[3], 4u);
  // The bounds come from the vertices: x runs from 0 to 1, and z is 5 at all three corners.
  EXPECT_EQ(m->bounds_max[0], 1.0f);
  EXPECT_EQ(m->bounds_min[2], 5.0f);
  host_mesh_free(m);
}

// Every check of the loader, in its order, each on a blob broken by hand.
TEST(HostMeshLoad, RejectsBrokenBlobs) {
  const float nan = std::nanf("");
  // An edit must leave everything checked earlier intact, otherwise an earlier message would
  // appear. The header fields edited here are the version at 8, counts from 12, the scale at 36,
  // section offsets from 40 and the total size at 80.
  struct Case {
    const char* what;
    std::function<void(Blob&)> edit;
    const char* error;
    long size_delta = 0;
  };
  // Values near 2^32 target sums that wrap in 32 bits. A triangle offset of 0xFFFFFFFC plus 88
  // bytes would wrap to 84 and look valid. The first rotation 0xFFFFFFFF is a multiple of 3, so it
  // passes that rule and must fail on range. The value 2e6 is finite but still gets the non-finite
  // message, so vertex data has a magnitude limit too; offset 116 + 16 is the t coordinate of the
  // first vertex. Limb 1 already has parent 0, so giving limb 0 the parent 1 closes a loop.
  const std::vector<Case> cases = {
      {"83 bytes", [](Blob&) {}, "host_mesh: blob missing or implausible size"},
      {"magic", [](Blob& b) { b[0] = 'X'; }, "host_mesh: bad magic"},
      {"version", [](Blob& b) { put32(b, 8, 2); }, "host_mesh: unsupported version"},
      {"count", [](Blob& b) { put32(b, 20, 1048577); }, "host_mesh: count out of range"},
      {"total size", [](Blob& b) { put32(b, 80, 396); }, "host_mesh: total_size mismatch"},
      {"scale zero", [](Blob& b) { putf(b, 36, 0.0f); }, "host_mesh: bad model_scale"},
      {"scale nan", [=](Blob& b) { putf(b, 36, nan); }, "host_mesh: bad model_scale"},
      {"unaligned table", [](Blob& b) { put32(b, 44, 98); }, "host_mesh: section out of bounds"},
      {"table offset near 2^32", [](Blob& b) { put32(b, 48, 0xFFFFFFFCu); }, "host_mesh: section out of bounds"},
      {"texel size near 2^32", [](Blob& b) { put32(b, 68, 0xFFFFFFF0u); }, "host_mesh: section out of bounds"},
      {"pose data past the end", [](Blob& b) { put32(b, 76, 28); }, "host_mesh: section out of bounds"},
      {"no materials", [](Blob& b) { put32(b, 16, 0); }, "host_mesh: empty mesh"},
      {"texture width 0", [](Blob& b) { b[84] = 0; }, "host_mesh: invalid texture record"},
      {"texture mode 3", [](Blob& b) { b[88] = 3; }, "host_mesh: invalid texture record"},
      {"first texel near 2^32", [](Blob& b) { put32(b, 92, 0xFFFFFFFFu); }, "host_mesh: invalid texture record"},
      {"material texture", [](Blob& b) { put32(b, 100, 1); }, "host_mesh: invalid material texture"},
      {"textured without texture", [](Blob& b) { put32(b, 100, 0xFFFFFFFFu); }, "host_mesh: invalid material texture"},
      {"triangle material", [](Blob& b) { put32(b, 112, 1); }, "host_mesh: triangle material out of range"},
      {"vertex nan", [=](Blob& b) { putf(b, 116, nan); }, "host_mesh: non-finite vertex"},
      {"vertex too far", [](Blob& b) { putf(b, 116 + 16, 2e6f); }, "host_mesh: non-finite vertex"},
      {"list first near 2^32", [](Blob& b) { put32(b, 232, 0xFFFFFFFFu); }, "host_mesh: display list range out of bounds"},
      {"limb parent", [](Blob& b) { put32(b, 272, 2); }, "host_mesh: invalid limb record"},
      {"limb own parent", [](Blob& b) { put32(b, 272, 1); }, "host_mesh: invalid limb record"},
      {"limb list", [](Blob& b) { put32(b, 244, 1); }, "host_mesh: invalid limb record"},
      {"limb cycle", [](Blob& b) { put32(b, 240, 1); }, "host_mesh: limb parent cycle"},
      // Without any root limb nothing can be placed, which the order check reports as a cycle too.
      {"no root", [](Blob& b) { put32(b, 240, 1), put32(b, 272, 0); }, "host_mesh: limb parent cycle"},
      {"pose first rotation not a multiple of 3", [](Blob& b) { put32(b, 348, 1); }, "host_mesh: invalid pose record"},
      {"pose first rotation near 2^32", [](Blob& b) { put32(b, 348, 0xFFFFFFFFu); }, "host_mesh: invalid pose record"},
      {"pose offset nan", [=](Blob& b) { putf(b, 336, nan); }, "host_mesh: invalid pose record"},
      {"pose rotation inf", [](Blob& b) { putf(b, 380, INFINITY); }, "host_mesh: non-finite pose rotation"},
  };
  const Blob good = rich_blob();
  // The untouched blob must load first, otherwise the failures below would say nothing about the
  // edits.
  ASSERT_EQ(load_error(good, good.size()), "loaded");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Blob b = good;
    c.edit(b);
    size_t size = b.size();
    // One byte less than the 84-byte header. The buffer keeps its full length, and just the size
    // passed on is short.
    if (std::string(c.what) == "83 bytes") size = 83;
    EXPECT_EQ(load_error(b, size), c.error);
  }
  // Covers a null blob with a plausible size and, in the same call, a null error pointer.
  EXPECT_EQ(std::string(host_mesh_load(nullptr, 100, nullptr) ? "loaded" : "null"), "null");
}

TEST(HostMeshLoad, AllocationFailureFreesEverything) {
  const Blob good = rich_blob();
  // n allocations succeed and the next one fails, so the failure moves one step further on each
  // round. Once n covers the whole load, the model is complete and is simply freed.
  for (long n = 0; n < 12; ++n) {
    host_mesh_fail_allocations_after(n);
    const char* err = nullptr;
    HostMeshModel* m = host_mesh_load(good.data(), good.size(), &err);
    // Failing is switched off before the result is looked at, so that a later allocation in the
    // test is not hit.
    host_mesh_fail_allocations_after(-1);
    if (m) {
      host_mesh_free(m);
      continue;
    }
    EXPECT_STREQ(err, "host_mesh: out of memory");
  }
}

TEST(HostMeshTexels, MirrorWrapAndClamp) {
  // The arguments are the coordinate, the size, the mode and the power of two of the period. Mode
  // 1 mirrors with a period of 2^2 = 4, so 4 to 7 run back from 3 to 0.
  const int mirrored[8] = {0, 1, 2, 3, 3, 2, 1, 0};
  for (int s = 0; s < 8; ++s) EXPECT_EQ(host_mesh_texel_address(s, 8, 1, 2), mirrored[s]) << s;
  // Negative coordinates stay inside: s = -1 wraps to the last column.
  EXPECT_EQ(host_mesh_texel_address(-1, 4, 0, 0), 3);
  // In C++ -5 % 4 is -1, so a plain remainder would leave the texture. The wrapped column is 3.
  EXPECT_EQ(host_mesh_texel_address(-5, 4, 0, 0), 3);
  // -1 is offset 3 in the period to the left of 0, which is a mirrored one, so it becomes 3 - 3 =
  // 0.
  EXPECT_EQ(host_mesh_texel_address(-1, 8, 1, 2), 0);
  EXPECT_EQ(host_mesh_texel_address(-9, 8, 0, 3), 7);
  // Mode 2 clamps: below 0 gives the first texel and beyond the size gives the last.
  EXPECT_EQ(host_mesh_texel_address(-3, 4, 2, 0), 0);
  EXPECT_EQ(host_mesh_texel_address(9, 4, 2, 0), 3);
  // A period larger than the texture is limited to its last texel.
  EXPECT_EQ(host_mesh_texel_address(6, 4, 0, 3), 3);
}

// Frame coordinates straight from view x, y.
void ortho(void*, float x, float y, float, float* ox, float* oy) {
  *ox = x;
  *oy = y;
}

// Rows are stored without gaps, from y = 0. at() does not check its range, so callers stay inside
// the frame.
struct Frame {
  int w, h;
  std::vector<uint32_t> px;
  Frame(int w_, int h_, uint32_t fill = 0xFF000000u) : w(w_), h(h_), px(size_t(w_) * h_, fill) {}
  uint32_t at(int x, int y) const { return px[size_t(y) * w + x]; }
};

// The parameters borrow the model and the frame's pixel storage, so both must outlive the draw and
// px must not be resized in between. The defaults are set first because the lines below replace
// some of them. The pitch is in bytes, hence four per pixel.
void frame_params(HostMeshDrawParams& p, const HostMeshModel* m, Frame& f) {
  host_mesh_draw_params_init(&p);
  p.model = m;
  p.project = ortho;
  p.pixels = f.px.data();
  p.pitch = f.w * 4;
  p.width = f.w;
  p.height = f.h;
}

// Tests pass a temporary blob, so the model is drawn after its bytes are gone.
struct Model {
  HostMeshModel* m = nullptr;
  explicit Model(const Blob& b) {
    const char* err = nullptr;
    m = host_mesh_load(b.data(), b.size(), &err);
    // googletest's ASSERT macros return from the function and cannot be used in a constructor, so
    // a failed load leaves m null and the test goes on.
    EXPECT_NE(m, nullptr) << err;
  }
  ~Model() { host_mesh_free(m); }
};

// One untextured material, one list and one root limb without an offset or rotation, so the
// vertices given are also the view coordinates.
Blob one_list(uint32_t flags, const std::vector<std::array<HostMeshVertexIn, 3>>& tris, const uint8_t* color_a = nullptr) {
  HostMeshBuilder* b = host_mesh_builder_create();
  host_mesh_builder_add_material(b, flags, -1, color_a, nullptr);
  host_mesh_builder_begin_display_list(b, "l");
  for (const auto& t : tris) host_mesh_builder_add_triangle(b, 0, t[0], t[1], t[2]);
  host_mesh_builder_add_limb(b, -1, 0, nullptr, nullptr);
  return finish(b);
}

TEST(HostMeshDraw, NearPlaneClipping) {
  Frame f(32, 32);
  {
    // Entirely nearer than the near plane: nothing.
    Model md(one_list(0, {{vtx(2, 2, 0.5f), vtx(20, 2, 0.5f), vtx(2, 20, 0.5f)}}));
    HostMeshDrawParams p;
    frame_params(p, md.m, f);
    // Statistics are optional: the draw fills them when this pointer is set.
    HostMeshStats st;
    p.stats = &st;
    EXPECT_EQ(host_mesh_draw(&p), 0);
    // A triangle removed by the near plane still counts as considered, which separates it from one
    // that was not looked at.
    EXPECT_EQ(st.triangles_considered, 1);
    EXPECT_EQ(st.triangles_rasterized, 0);
  }
  {
    // One vertex behind the plane: the clipped quad draws as two triangles.
    Model md(one_list(0, {{vtx(2, 2, 5), vtx(20, 2, 5), vtx(2, 20, 0.0f)}}));
    HostMeshDrawParams p;
    frame_params(p, md.m, f);
    HostMeshStats st;
    p.stats = &st;
    EXPECT_GT(host_mesh_draw(&p), 0);
    // Cutting off one corner leaves two original vertices and two edge crossings, and that quad is
    // split into two triangles.
    EXPECT_EQ(st.triangles_rasterized, 2);
    EXPECT_EQ(st.display_lists_drawn, 1);
    // This pixel lies close to the edge between the two kept vertices, well away from the clipped
    // corner.
    EXPECT_EQ(f.at(5, 3), 0xFFFFFFFFu);
  }
}

TEST(HostMeshDraw, SharedEdgeSamplesBelongToBoth) {
  // Red first, then additive green: samples on the shared diagonal (pixel centres) become yellow.
  HostMeshBuilder* b = host_mesh_builder_create();
  // The colours belong to the materials, so the vertices keep their default white.
  const uint8_t red[4] = {255, 0, 0, 255}, green[4] = {0, 255, 0, 255};
  int mr = host_mesh_builder_add_material(b, kHostMeshMulColorA, -1, red, nullptr);
  int mg = host_mesh_builder_add_material(b, kHostMeshMulColorA | kHostMeshAdditive, -1, green, nullptr);
  host_mesh_builder_begin_display_list(b, "quad");
  host_mesh_builder_add_triangle(b, mr, vtx(0, 0, 5), vtx(8, 0, 5), vtx(8, 8, 5));
  host_mesh_builder_add_triangle(b, mg, vtx(0, 0, 5), vtx(8, 8, 5), vtx(0, 8, 5));
  host_mesh_builder_add_limb(b, -1, 0, nullptr, nullptr);
  Model md(finish(b));
  Frame f(16, 16);
  HostMeshDrawParams p;
  frame_params(p, md.m, f);
  // Each triangle covers 36 pixels including the 8 on the diagonal. The result 36 + 36 - 8 = 64
  // shows that a pixel touched twice is counted once.
  EXPECT_EQ(host_mesh_draw(&p), 64);
  // Both triangles lie at z = 5, so equal depth must not keep the additive one out, or the
  // diagonal would stay red.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(f.at(i, i), 0xFFFFFF00u) << i;
  EXPECT_EQ(f.at(5, 2), 0xFFFF0000u);
  EXPECT_EQ(f.at(2, 5), 0xFF00FF00u);
  // The square ends at 8 while the centre of this pixel is at 8.5, so the background remains.
  EXPECT_EQ(f.at(8, 8), 0xFF000000u);
}

TEST(HostMeshDraw, HalfCoverageGivesRed128) {
  const uint8_t red[4] = {255, 0, 0, 255};
  // Vertical edge at x = 4.5: of pixel (4, 4)'s four samples the two at x = 4.25 are inside.
  Model md(one_list(kHostMeshMulColorA, {{vtx(4.5f, -100, 5), vtx(4.5f, 100, 5), vtx(-100, 0, 5)}}, red));
  Frame f(16, 16);
  HostMeshDrawParams p;
  frame_params(p, md.m, f);
  // The value applies per axis, so 2 gives four samples in a pixel, at .25 and .75.
  p.supersampling = 2;
  HostMeshStats st;
  p.stats = &st;
  EXPECT_GT(host_mesh_draw(&p), 0);
  // Two of four samples are red over black: 255 * 2 / 4 = 127.5, rounded to 128, which is 0x80.
  EXPECT_EQ(f.at(4, 4), 0xFF800000u);
  EXPECT_EQ(f.at(3, 4), 0xFFFF0000u);
  EXPECT_EQ(f.at(5, 4), 0xFF000000u);
  // The partly covered pixel 4 counts towards the range, while the vertex at x = -100 is cut to
  // the frame's first column.
  EXPECT_EQ(st.max_x, 4);
  EXPECT_EQ(st.min_x, 0);
}

TEST(HostMeshDraw, LitAndVertexColourFlags) {
  struct Case {
    uint32_t flags;
    uint32_t expect;
  };
  // Default lighting (ambient 1, diffuse 0) gives white; vertex colour is blue.
  const Case cases[] = {
      {kHostMeshVertexColor, 0xFF0000FFu},
      {kHostMeshVertexColor | kHostMeshLit, 0xFFFFFFFFu},
      {0, 0xFFFFFFFFu},
      {kHostMeshLit, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    // Blue at full alpha in the order of vtx, which reads back from the frame as 0xFF0000FF.
    const uint32_t blue = 0x0000FFFFu;
    Model md(one_list(c.flags, {{vtx(0, 0, 5, 0, 0, blue), vtx(10, 0, 5, 0, 0, blue), vtx(0, 10, 5, 0, 0, blue)}}));
    Frame f(16, 16);
    HostMeshDrawParams p;
    frame_params(p, md.m, f);
    host_mesh_draw(&p);
    EXPECT_EQ(f.at(2, 2), c.expect);
  }
}

TEST(HostMeshDraw, NothingDrawnWithoutSampleBuffers) {
  Model md(one_list(0, {{vtx(0, 0, 5), vtx(10, 0, 5), vtx(0, 10, 5)}}));
  Frame f(16, 16);
  HostMeshDrawParams p;
  frame_params(p, md.m, f);
  // Even with three allocations granted the draw returns 0, so at least four of them come before
  // the first pixel is written, and a failure leaves the frame as it was.
  for (long n = 0; n < 4; ++n) {
    host_mesh_fail_allocations_after(n);
    EXPECT_EQ(host_mesh_draw(&p), 0);
    host_mesh_fail_allocations_after(-1);
    EXPECT_EQ(f.at(2, 2), 0xFF000000u);
  }
  // The same parameters draw once allocation works, so the zeros above came from the failures.
  EXPECT_GT(host_mesh_draw(&p), 0);
  // Unusable parameters draw nothing.
  HostMeshDrawParams bad = p;
  // A row of 16 pixels needs 64 bytes and this is one byte too few.
  bad.pitch = 4 * 16 - 1;
  EXPECT_EQ(host_mesh_draw(&bad), 0);
  bad = p;
  bad.project = nullptr;
  EXPECT_EQ(host_mesh_draw(&bad), 0);
}

// A textured cube in perspective, written as a PNG for a person to look at.
struct Persp {
  float f, cx, cy;
};
// Divides by view z, so z must not be 0. The y term is subtracted because view y points up while
// frame rows run down.
void persp(void* ctx, float x, float y, float z, float* ox, float* oy) {
  const Persp* p = static_cast<const Persp*>(ctx);
  *ox = p->cx + p->f * x / z;
  *oy = p->cy - p->f * y / z;
}

TEST(HostMeshDraw, TexturedCubePicture) {
  HostMeshBuilder* b = host_mesh_builder_create();
  uint32_t tex[8 * 8];
  // x ^ y is odd when exactly one of them is odd, which alternates the two colours like a
  // chessboard.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) tex[y * 8 + x] = ((x ^ y) & 1) ? 0xFFE0A020u : 0xFF2040C0u;
  int t = host_mesh_builder_add_texture(b, 8, 8, 0, 0, 0, 0, tex);
  int mat = host_mesh_builder_add_material(b, kHostMeshTextured | kHostMeshVertexColor | kHostMeshLit, t, nullptr, nullptr);
  host_mesh_builder_begin_display_list(b, "cube");
  // Six faces, each two triangles, outward normals.
  struct Face {
    float n[3], u[3], v[3];
  };
  const Face faces[6] = {
      {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},  {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}}, {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
      {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}}, {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},  {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
  };
  for (const Face& fc : faces) {
    HostMeshVertexIn c[4];
    // The same signs place the corner and choose its texel. For the first face, corner 0 is
    // (0,0,1) - (1,0,0) - (0,1,0) = (-1,-1,1), with s = 0 and t = 8, since t runs against v.
    const float uv[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (int k = 0; k < 4; ++k) {
      float p[3];
      for (int i = 0; i < 3; ++i) p[i] = fc.n[i] + fc.u[i] * uv[k][0] + fc.v[i] * uv[k][1];
      c[k] = vtx(p[0], p[1], p[2], (uv[k][0] + 1) * 4, (1 - uv[k][1]) * 4);
      // Replaces the fixed normal that vtx sets, so the light falls on each face differently.
      c[k].nx = int8_t(fc.n[0] * 127), c[k].ny = int8_t(fc.n[1] * 127), c[k].nz = int8_t(fc.n[2] * 127);
    }
    // The two triangles share the diagonal from corner 0 to corner 2 and keep the same winding.
    host_mesh_builder_add_triangle(b, mat, c[0], c[1], c[2]);
    host_mesh_builder_add_triangle(b, mat, c[0], c[2], c[3]);
  }
  const float rot[3] = {25, 35, 0}, tr[3] = {0, 0, 0};
  host_mesh_builder_add_limb(b, -1, 0, tr, rot);
  Model md(finish(b));
  ASSERT_NE(md.m, nullptr);

  // The grey background is neither black nor a cube colour, so untouched pixels can be recognised.
  Frame f(256, 256, 0xFF101010u);
  HostMeshDrawParams p;
  frame_params(p, md.m, f);
  // At z = 5 one unit covers 220 / 5 = 44 pixels around the centre (128, 128).
  Persp pc{220.0f, 128.0f, 128.0f};
  p.project = persp;
  p.project_ctx = &pc;
  // This is the z translation of the root matrix. The corners are sqrt(3), about 1.73, from the
  // cube's centre, so z stays above 3.2 and persp divides by nothing close to 0.
  p.root[2][3] = 5.0f;  // push the cube away from the eye
  // Three samples per axis, so nine per pixel, to smooth the slanted edges.
  p.supersampling = 3;
  p.ambient = 0.35f;
  p.diffuse = 0.65f;
  p.light[0] = -0.4f, p.light[1] = 0.6f, p.light[2] = -1.0f;
  HostMeshStats st;
  p.stats = &st;
  const int written = host_mesh_draw(&p);
  // A loose lower limit: one face seen straight on at z = 5 would be 88 pixels wide and cover
  // 7744.
  EXPECT_GT(written, 5000);
  EXPECT_EQ(st.triangles_considered, 12);
  EXPECT_NE(f.at(128, 128), 0xFF101010u);
  EXPECT_EQ(f.at(2, 2), 0xFF101010u);

  std::vector<uint8_t> rgb(size_t(f.w) * f.h * 3);
  // Unpacks 0xAARRGGBB into the red, green, blue byte order of the PNG writer and drops alpha.
  for (size_t i = 0; i < f.px.size(); ++i) {
    rgb[i * 3] = uint8_t(f.px[i] >> 16), rgb[i * 3 + 1] = uint8_t(f.px[i] >> 8), rgb[i * 3 + 2] = uint8_t(f.px[i]);
  }
  const std::string path = (std::filesystem::current_path() / "mesh_textured_cube.png").string();
  // Three channels without padding, so a row is w * 3 bytes. Writing returns 0 on failure, which
  // stops the test before the path is printed.
  ASSERT_NE(stbi_write_png(path.c_str(), f.w, f.h, 3, rgb.data(), f.w * 3), 0);
  std::printf("textured cube written to %s\n", path.c_str());
}

}  // namespace
