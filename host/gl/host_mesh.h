// Loads "N64MESHB" mesh blobs (validating every field), poses the limb hierarchy and draws the
// model in software into a 32-bit 0xAARRGGBB frame: perspective-correct, near-clipped, depth-
// buffered and supersampled, resolved onto the frame with coverage blending.
#pragma once

#include <cstddef>
#include <cstdint>

// 3x4 affine, row-major (rows x, y, z; column 3 the translation); the fourth row is 0, 0, 0, 1.
using HostMeshMatrix = float[3][4];

struct HostMeshTexture {
  int width, height;
  uint8_t s_mode, t_mode, s_mask, t_mask;  // modes: 0 wrap, 1 mirror, 2 clamp
  const uint32_t* texels;                  // width x height, rows top to bottom
};
struct HostMeshMaterial {
  uint32_t flags;
  int32_t texture;  // -1 none
  uint8_t color_a[4], color_b[4];  // red, green, blue, alpha
};
struct HostMeshVertex {
  float pos[3];
  float st[2];
  int8_t normal[3];
  uint8_t color[4];
};
struct HostMeshTriangle {
  uint32_t material;
  HostMeshVertex v[3];
};
struct HostMeshDisplayList {
  char name[32];
  uint32_t first, count;
};
struct HostMeshLimb {
  int32_t parent, display_list;
  float translation[3], rotation[3];  // rotation in degrees
};
struct HostMeshPose {
  char name[32];
  float offset[3];
  uint32_t first_rotation;
  const float* rotations;  // one x, y, z triple per limb
};

struct HostMeshModel {
  int texture_count, material_count, triangle_count, display_list_count, limb_count, pose_count;
  HostMeshTexture* textures;
  HostMeshMaterial* materials;
  HostMeshTriangle* triangles;
  HostMeshDisplayList* display_lists;
  HostMeshLimb* limbs;
  HostMeshPose* poses;
  int* limb_order;  // parents before children
  float model_scale;
  float bounds_min[3], bounds_max[3];  // rest-pose geometry
  uint32_t* texel_data;
  float* pose_data;
};

// Material flag bits.
enum : uint32_t {
  kHostMeshTextured = 0x1,
  kHostMeshVertexColor = 0x2,
  kHostMeshLit = 0x4,
  kHostMeshMulColorA = 0x8,
  kHostMeshMulAlphaA = 0x10,
  kHostMeshMulColorB = 0x20,
  kHostMeshMulAlphaB = 0x40,
  kHostMeshBlend = 0x80,
  kHostMeshAlphaTest = 0x100,
  kHostMeshOnlyNegative = 0x200,
  kHostMeshCullNegative = 0x400,
  kHostMeshBilinear = 0x800,
  kHostMeshNoDepthWrite = 0x1000,
  kHostMeshNoDepthTest = 0x2000,
  kHostMeshAdditive = 0x4000,
  kHostMeshLerpAB = 0x8000,
};

// View-space point to frame pixel coordinates.
using HostMeshProjectFn = void (*)(void* ctx, float x, float y, float z, float* out_x, float* out_y);
// May change the limb's display list, translation and rotation; returns non-zero to show the limb.
using HostMeshLimbFn = int (*)(void* ctx, int limb, int* display_list, float translation[3], float rotation[3]);

struct HostMeshAttachment {
  int display_list;
  HostMeshMatrix matrix;
  float alpha;
};

struct HostMeshStats {
  int32_t display_lists_drawn, triangles_considered, triangles_rasterized, pixels_written;
  int32_t min_x, min_y, max_x, max_y;
};

constexpr int kHostMeshMaxAttachments = 8;

struct HostMeshDrawParams {
  const HostMeshModel* model;
  int pose;
  HostMeshMatrix root;
  HostMeshProjectFn project;
  void* project_ctx;
  float near_plane;
  HostMeshLimbFn limb_fn;
  void* limb_ctx;
  uint32_t* pixels;
  int pitch;  // bytes
  int width, height;
  int scissor_x, scissor_y, scissor_w, scissor_h;
  int supersampling;
  int front_face_flip;
  float light[3];
  float ambient, diffuse;
  float color_mul[4];
  int empty_pixel_cutout;
  const HostMeshAttachment* attachments;
  int attachment_count;
  HostMeshStats* stats;
};

// On failure returns null and, when `error` is non-null, a static "host_mesh: ..." text.
HostMeshModel* host_mesh_load(const void* blob, size_t size, const char** error);
void host_mesh_free(HostMeshModel* model);
int host_mesh_find_display_list(const HostMeshModel* model, const char* name);
int host_mesh_find_pose(const HostMeshModel* model, const char* name);
int host_mesh_display_list_bounds(const HostMeshModel* model, int index, float out_min[3], float out_max[3]);
void host_mesh_matrix_compose(HostMeshMatrix out, const float rotation[3][3], float scale, const float* translation);
void host_mesh_draw_params_init(HostMeshDrawParams* p);
int host_mesh_limb_origin(const HostMeshDrawParams* p, int limb, float out[3]);
// Returns the number of frame pixels written.
int host_mesh_draw(const HostMeshDrawParams* p);

// Texel addressing along one axis (exposed for tests): mode 0 wrap, 1 mirror, 2 clamp.
int host_mesh_texel_address(int64_t coord, int size, int mode, int mask);

// Fault injection for tests: after `n` more successful allocations, every allocation of the mesh
// builder and loader fails (a negative n turns it off, the default).
void host_mesh_fail_allocations_after(long n);
void* host_mesh_malloc(size_t size);
void* host_mesh_calloc(size_t count, size_t size);
void* host_mesh_realloc(void* p, size_t size);
