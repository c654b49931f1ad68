// Mesh blob builder: exact serialisation, de-duplication, name rules and every failure message.
#include "host/gl/host_mesh_builder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/gl/host_mesh.h"

namespace {

// Builds meshes through the builder calls and checks the blob, the returned indices and the
// messages. BuilderPtr owns one builder for a scope and destroys it on the way out, also when an
// assertion returns early. Calls depend on earlier ones: a textured material needs its texture, a
// triangle needs a material and a current display list, and a limb may refer to a list by index.
// Errors in a single add show up in its return value, while limb parents, pose sizes and earlier
// allocation failures surface in the finish call, which writes the blob.
struct BuilderPtr {
  HostMeshBuilder* b = host_mesh_builder_create();
  ~BuilderPtr() { host_mesh_builder_destroy(b); }
};

// The value-initialised struct leaves no stray bytes, and the fixed normal and colour are the ones
// Expect::vertex writes, so the two must change together.
HostMeshVertexIn vtx(float x, float y, float z, float s, float t) {
  HostMeshVertexIn v{};
  v.x = x;
  v.y = y;
  v.z = z;
  v.s = s;
  v.t = t;
  v.nx = 0;
  v.ny = 0;
  v.nz = -127;
  v.color[0] = 10;
  v.color[1] = 20;
  v.color[2] = 30;
  v.color[3] = 255;
  return v;
}

const uint32_t kTexels[4] = {0xFF112233u, 0xFF445566u, 0x80778899u, 0x00AABBCCu};

// The one-texture, one-material, one-triangle, one-limb model.
void build_small(HostMeshBuilder* b) {
  // The add calls return the index of the new record, and the later steps use those zeros as
  // references. add_triangle differs: it returns 1 for success and 0 for failure.
  ASSERT_EQ(host_mesh_builder_add_texture(b, 2, 2, 0, 1, 0, 1, kTexels), 0);
  const uint8_t a[4] = {1, 2, 3, 4};
  // The null second colour is stored as white, which appears in the blob as 0xFFFFFFFF.
  ASSERT_EQ(host_mesh_builder_add_material(b, 0x9, 0, a, nullptr), 0);
  ASSERT_EQ(host_mesh_builder_begin_display_list(b, "body"), 0);
  ASSERT_EQ(host_mesh_builder_add_triangle(b, 0, vtx(0, 0, 5, 0, 0), vtx(1, 0, 5, 2, 0), vtx(0, 1, 5, 0, 2)), 1);
  const float t[3] = {0.5f, 0, 0}, r[3] = {0, 90, 0};
  ASSERT_EQ(host_mesh_builder_add_limb(b, -1, 0, t, r), 0);
}

// Builds the expected bytes by hand, independently of the builder. Values are split by shifts, low
// byte first, so the result is little-endian on any host.
struct Expect {
  std::vector<uint8_t> bytes;
  void u8(uint8_t v) { bytes.push_back(v); }
  void u16(uint16_t v) {
    u8(uint8_t(v));
    u8(uint8_t(v >> 8));
  }
  void u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) u8(uint8_t(v >> (8 * i)));
  }
  // The float's bit pattern is copied into an integer first, so it goes through the same byte
  // order as u32.
  void f32(float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    u32(v);
  }
  // A vertex takes 28 bytes: five floats, three normal bytes, one zero byte of padding and four
  // colour bytes.
  void vertex(float x, float y, float z, float s, float t) {
    f32(x), f32(y), f32(z), f32(s), f32(t);
    u8(0), u8(0), u8(uint8_t(int8_t(-127))), u8(0);
    u8(10), u8(20), u8(30), u8(255);
  }
};

TEST(HostMeshBuilder, SmallModelSerialisesByteForByte) {
  BuilderPtr bp;
  build_small(bp.b);
  uint8_t* blob = nullptr;
  size_t size = 0;
  const char* msg = nullptr;
  ASSERT_EQ(host_mesh_builder_finish(bp.b, &blob, &size, &msg), 1) << msg;

  Expect e;
  for (char c : std::string("N64MESHB")) e.u8(uint8_t(c));
  e.u32(1);
  // Counts of textures, materials, triangles, display lists, limbs and poses, in the order of the
  // sections. The model has one of each except poses.
  for (uint32_t c : {1u, 1u, 1u, 1u, 1u, 0u}) e.u32(c);
  e.f32(1.0f);
  // texture, material, triangle, display list, limb, pose, texels (offset, size), pose data, total
  for (uint32_t v : {84u, 96u, 112u, 200u, 240u, 272u, 272u, 16u, 288u, 0u, 288u}) e.u32(v);
  // Width and height, the four parameters passed to add_texture, then the index of the first
  // texel.
  e.u16(2), e.u16(2), e.u8(0), e.u8(1), e.u8(0), e.u8(1), e.u32(0);
  e.u32(0x9), e.u32(0), e.u8(1), e.u8(2), e.u8(3), e.u8(4), e.u32(0xFFFFFFFFu);
  e.u32(0);
  e.vertex(0, 0, 5, 0, 0);
  e.vertex(1, 0, 5, 2, 0);
  e.vertex(0, 1, 5, 0, 2);
  // The array initialiser fills the rest with zeros, matching the fixed 32-byte name field.
  const char name[32] = "body";
  for (char c : name) e.u8(uint8_t(c));
  e.u32(0), e.u32(1);
  // A root limb stores parent -1 as all ones, followed by its list index, translation and
  // rotation.
  e.u32(0xFFFFFFFFu), e.u32(0), e.f32(0.5f), e.f32(0), e.f32(0), e.f32(0), e.f32(90), e.f32(0);
  for (uint32_t t : kTexels) e.u32(t);

  // The sizes are settled first, so a wrong length stops the test before the two byte vectors are
  // compared.
  ASSERT_EQ(size, 288u);
  ASSERT_EQ(e.bytes.size(), 288u);
  EXPECT_EQ(std::vector<uint8_t>(blob, blob + size), e.bytes);
  // The finished blob belongs to the caller and is released with free, separately from the
  // builder.
  free(blob);
}

TEST(HostMeshBuilder, TexturesAndMaterialsAreDeduplicated) {
  BuilderPtr bp;
  EXPECT_EQ(host_mesh_builder_add_texture(bp.b, 2, 2, 0, 0, 0, 0, kTexels), 0);
  // An identical texture returns the index of the first one and leaves the count at 1.
  EXPECT_EQ(host_mesh_builder_add_texture(bp.b, 2, 2, 0, 0, 0, 0, kTexels), 0);
  EXPECT_EQ(host_mesh_builder_texture_count(bp.b), 1);
  // Any differing parameter or texel makes a new texture.
  EXPECT_EQ(host_mesh_builder_add_texture(bp.b, 2, 2, 1, 0, 0, 0, kTexels), 1);
  uint32_t other[4] = {kTexels[0], kTexels[1], kTexels[2], 1};
  EXPECT_EQ(host_mesh_builder_add_texture(bp.b, 2, 2, 0, 0, 0, 0, other), 2);
  // The same four texels as 4x1 instead of 2x2 are a different texture, so the dimensions take
  // part in the comparison.
  EXPECT_EQ(host_mesh_builder_add_texture(bp.b, 4, 1, 0, 0, 0, 0, kTexels), 3);

  const uint8_t white[4] = {255, 255, 255, 255};
  EXPECT_EQ(host_mesh_builder_add_material(bp.b, 0x2, 7, nullptr, nullptr), 0);
  // The texture index of an untextured material is stored as -1, and a null colour is white.
  EXPECT_EQ(host_mesh_builder_add_material(bp.b, 0x2, 3, white, white), 0);
  EXPECT_EQ(host_mesh_builder_add_material(bp.b, 0x1, 1, nullptr, nullptr), 1);
  // Flag 0x1 makes the texture index count, so indices 1 and 2 give two materials where the
  // untextured pair above gave one.
  EXPECT_EQ(host_mesh_builder_add_material(bp.b, 0x1, 2, nullptr, nullptr), 2);
  EXPECT_EQ(host_mesh_builder_material_count(bp.b), 3);
  // A textured material needs an existing texture.
  EXPECT_EQ(host_mesh_builder_add_material(bp.b, 0x1, 4, nullptr, nullptr), -1);
  EXPECT_EQ(host_mesh_builder_add_material(bp.b, 0x1, -1, nullptr, nullptr), -1);
  // Texture sizes are 1..1024.
  EXPECT_EQ(host_mesh_builder_add_texture(bp.b, 0, 2, 0, 0, 0, 0, kTexels), -1);
  // kTexels has four entries, so the size has to be refused before any texel is read.
  EXPECT_EQ(host_mesh_builder_add_texture(bp.b, 1025, 1, 0, 0, 0, 0, kTexels), -1);
  EXPECT_EQ(host_mesh_builder_add_texture(bp.b, 1, 1, 0, 0, 0, 0, nullptr), -1);
}

TEST(HostMeshBuilder, DisplayListAndPoseNames) {
  BuilderPtr bp;
  HostMeshBuilder* b = bp.b;
  ASSERT_EQ(host_mesh_builder_add_material(b, 0, -1, nullptr, nullptr), 0);
  // No current list yet.
  EXPECT_EQ(host_mesh_builder_add_triangle(b, 0, vtx(0, 0, 1, 0, 0), vtx(1, 0, 1, 0, 0), vtx(0, 1, 1, 0, 0)), 0);
  EXPECT_EQ(host_mesh_builder_begin_display_list(b, ""), -1);
  EXPECT_EQ(host_mesh_builder_begin_display_list(b, nullptr), -1);
  EXPECT_EQ(host_mesh_builder_begin_display_list(b, "arm"), 0);
  EXPECT_EQ(host_mesh_builder_begin_display_list(b, "arm"), -1);
  // Forty characters exceed the name field, which keeps 31 and a terminating zero. The list is
  // accepted with the shortened name.
  const std::string long_name(40, 'x');
  EXPECT_EQ(host_mesh_builder_begin_display_list(b, long_name.c_str()), 1);
  // Names compare as stored: another name that cuts to the same 31 characters is taken.
  EXPECT_EQ(host_mesh_builder_begin_display_list(b, (long_name + "y").c_str()), -1);
  // Material 0 is the one that exists, so index 1 is refused and nothing is added.
  EXPECT_EQ(host_mesh_builder_add_triangle(b, 1, vtx(0, 0, 1, 0, 0), vtx(1, 0, 1, 0, 0), vtx(0, 1, 1, 0, 0)), 0);
  // The rejected duplicate above did not change the current list: this triangle goes to list 1, as
  // the counts after loading show.
  EXPECT_EQ(host_mesh_builder_add_triangle(b, 0, vtx(0, 0, 1, 0, 0), vtx(1, 0, 1, 0, 0), vtx(0, 1, 1, 0, 0)), 1);
  // Lists 0 and 1 exist, so 2 is refused at once. A limb's parent, in contrast, is checked when
  // the mesh is finished.
  EXPECT_EQ(host_mesh_builder_add_limb(b, -1, 2, nullptr, nullptr), -1);
  EXPECT_EQ(host_mesh_builder_add_limb(b, -1, 1, nullptr, nullptr), 0);
  const float rot[3] = {0, 0, 0};
  EXPECT_EQ(host_mesh_builder_add_pose(b, "idle", nullptr, rot, 1), 0);
  EXPECT_EQ(host_mesh_builder_add_pose(b, "idle", nullptr, rot, 1), -1);
  EXPECT_EQ(host_mesh_builder_add_pose(b, "walk", nullptr, rot, 0), -1);
  host_mesh_builder_set_model_scale(b, -2.0f);  // ignored
  host_mesh_builder_set_model_scale(b, 0.0f);   // ignored

  uint8_t* blob = nullptr;
  size_t size = 0;
  // The message pointer is optional, here null on a successful finish.
  ASSERT_EQ(host_mesh_builder_finish(b, &blob, &size, nullptr), 1);
  const char* err = nullptr;
  // The blob is loaded again so that the stored names, ranges and scale can be read back from the
  // result.
  HostMeshModel* m = host_mesh_load(blob, size, &err);
  ASSERT_NE(m, nullptr) << err;
  EXPECT_EQ(m->model_scale, 1.0f);
  EXPECT_EQ(std::string(m->display_lists[1].name), long_name.substr(0, 31));
  EXPECT_EQ(host_mesh_find_display_list(m, long_name.substr(0, 31).c_str()), 1);
  EXPECT_EQ(host_mesh_find_display_list(m, "arm"), 0);
  // The list arm received no triangle, so the range of list 1 starts at 0.
  EXPECT_EQ(m->display_lists[1].first, 0u);
  EXPECT_EQ(m->display_lists[1].count, 1u);
  EXPECT_EQ(host_mesh_find_pose(m, "idle"), 0);
  EXPECT_EQ(host_mesh_find_pose(m, "run"), -1);
  host_mesh_free(m);
  free(blob);
}

TEST(HostMeshBuilder, FinishMessages) {
  struct Case {
    const char* name;
    // Lambdas without captures convert to this plain function pointer, so a setup can use nothing
    // but the builder it is given.
    void (*setup)(HostMeshBuilder*);
    const char* message;
  };
  const Case cases[] = {
      {"empty", [](HostMeshBuilder*) {}, "builder: empty mesh"},
      {"self parent",
       [](HostMeshBuilder* b) {
         build_small(b);
         // build_small made limb 0, so the new limb has index 1 and names itself as its parent.
         host_mesh_builder_add_limb(b, 1, -1, nullptr, nullptr);
       },
       "builder: limb parent out of range"},
      {"parent past the end",
       [](HostMeshBuilder* b) {
         build_small(b);
         host_mesh_builder_add_limb(b, 7, -1, nullptr, nullptr);
       },
       "builder: limb parent out of range"},
      {"pose one rotation short",
       [](HostMeshBuilder* b) {
         build_small(b);
         host_mesh_builder_add_limb(b, 0, -1, nullptr, nullptr);
         // Two limbs need six angles, and the pose announces a single limb. add_pose takes it as
         // given, and the mismatch is found at the end.
         const float rot[3] = {1, 2, 3};
         host_mesh_builder_add_pose(b, "p", nullptr, rot, 1);
       },
       "builder: pose limb count mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BuilderPtr bp;
    c.setup(bp.b);
    uint8_t* blob = nullptr;
    size_t size = 0;
    const char* msg = nullptr;
    EXPECT_EQ(host_mesh_builder_finish(bp.b, &blob, &size, &msg), 0);
    EXPECT_STREQ(msg, c.message);
    EXPECT_EQ(blob, nullptr);
  }
  {
    BuilderPtr bp;
    ASSERT_EQ(host_mesh_builder_add_material(bp.b, 0, -1, nullptr, nullptr), 0);
    ASSERT_EQ(host_mesh_builder_begin_display_list(bp.b, "d"), 0);
    ASSERT_EQ(host_mesh_builder_add_triangle(bp.b, 0, vtx(0, 0, 1, 0, 0), vtx(1, 0, 1, 0, 0), vtx(0, 1, 1, 0, 0)), 1);
    const char* msg = nullptr;
    uint8_t* blob = nullptr;
    size_t size = 0;
    EXPECT_EQ(host_mesh_builder_finish(bp.b, &blob, &size, &msg), 0);
    EXPECT_STREQ(msg, "builder: empty mesh");  // no limb
  }
  const char* msg = nullptr;
  uint8_t* blob = nullptr;
  size_t size = 0;
  EXPECT_EQ(host_mesh_builder_finish(nullptr, &blob, &size, &msg), 0);
  EXPECT_STREQ(msg, "builder: bad arguments");
  BuilderPtr bp;
  // The model is complete, so the null output pointers are the sole reason for the refusals below.
  build_small(bp.b);
  EXPECT_EQ(host_mesh_builder_finish(bp.b, nullptr, &size, &msg), 0);
  EXPECT_STREQ(msg, "builder: bad arguments");
  EXPECT_EQ(host_mesh_builder_finish(bp.b, &blob, nullptr, &msg), 0);
  EXPECT_STREQ(msg, "builder: bad arguments");
  EXPECT_EQ(host_mesh_builder_texture_count(nullptr), 0);
  EXPECT_EQ(host_mesh_builder_add_limb(nullptr, -1, -1, nullptr, nullptr), -1);
}

TEST(HostMeshBuilder, AllocationFailuresAreReported) {
  {
    // A failed growth while adding marks the builder.
    BuilderPtr bp;
    // The argument is the number of allocations that still succeed, and -1 turns failing off. The
    // setting is shared by the whole process, so it has to be reset before other work.
    host_mesh_fail_allocations_after(0);
    EXPECT_EQ(host_mesh_builder_add_texture(bp.b, 2, 2, 0, 0, 0, 0, kTexels), -1);
    host_mesh_fail_allocations_after(-1);
    // These adds succeed and still get index 0, so the failed texture left no record behind. The
    // builder remembers the failure all the same, and finish refuses the otherwise complete model.
    build_small(bp.b);
    const char* msg = nullptr;
    uint8_t* blob = nullptr;
    size_t size = 0;
    EXPECT_EQ(host_mesh_builder_finish(bp.b, &blob, &size, &msg), 0);
    EXPECT_STREQ(msg, "builder: out of memory during construction");
  }
  {
    // A failed growth of the output buffer.
    BuilderPtr bp;
    build_small(bp.b);
    // Failing is switched on after the model is built, so it hits the allocations of finish itself
    // and gives a different message from the case above.
    host_mesh_fail_allocations_after(0);
    const char* msg = nullptr;
    uint8_t* blob = nullptr;
    size_t size = 0;
    EXPECT_EQ(host_mesh_builder_finish(bp.b, &blob, &size, &msg), 0);
    host_mesh_fail_allocations_after(-1);
    EXPECT_STREQ(msg, "builder: out of memory");
    EXPECT_EQ(blob, nullptr);
  }
}

}  // namespace
