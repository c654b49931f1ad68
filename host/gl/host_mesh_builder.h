// Builds "N64MESHB" mesh blobs: textured, jointed models serialised to one self-contained byte
// block that host_mesh_load reads back. Plain records and prefixed free functions.
#pragma once

#include <cstddef>
#include <cstdint>

// Byte sizes of the blob's header and records.
constexpr size_t kHostMeshHeaderSize = 84;
constexpr size_t kHostMeshTextureRecordSize = 12;
constexpr size_t kHostMeshMaterialRecordSize = 16;
constexpr size_t kHostMeshTriangleRecordSize = 88;
constexpr size_t kHostMeshVertexRecordSize = 28;
constexpr size_t kHostMeshDisplayListRecordSize = 40;
constexpr size_t kHostMeshLimbRecordSize = 32;
constexpr size_t kHostMeshPoseRecordSize = 48;
constexpr size_t kHostMeshNameSize = 32;  // at most 31 characters, zero-padded

// One vertex as handed to the builder (the file's layout without the zero byte after the normal).
struct HostMeshVertexIn {
  float x, y, z;
  float s, t;          // texture coordinates in texels
  int8_t nx, ny, nz;   // normal scaled by 127
  uint8_t color[4];    // red, green, blue, alpha
};

struct HostMeshBuilder;

HostMeshBuilder* host_mesh_builder_create();
void host_mesh_builder_destroy(HostMeshBuilder* b);

// Texture modes: 0 wrap, 1 mirror, 2 clamp; masks 0..10 (period 2^mask, or the size when 0).
int host_mesh_builder_add_texture(HostMeshBuilder* b, int width, int height, int s_mode, int t_mode,
                                  int s_mask, int t_mask, const uint32_t* texels);
// Colours are bytes red, green, blue, alpha; null means all 255.
int host_mesh_builder_add_material(HostMeshBuilder* b, uint32_t flags, int texture_index,
                                   const uint8_t* color_a, const uint8_t* color_b);
int host_mesh_builder_begin_display_list(HostMeshBuilder* b, const char* name);
int host_mesh_builder_add_triangle(HostMeshBuilder* b, uint32_t material_index, const HostMeshVertexIn& v0,
                                   const HostMeshVertexIn& v1, const HostMeshVertexIn& v2);
int host_mesh_builder_add_limb(HostMeshBuilder* b, int parent, int display_list, const float translation[3],
                               const float rotation[3]);
// `rotations` holds rotation_count triples (x, y, z in degrees), one per limb.
int host_mesh_builder_add_pose(HostMeshBuilder* b, const char* name, const float offset[3], const float* rotations,
                               int rotation_count);
void host_mesh_builder_set_model_scale(HostMeshBuilder* b, float scale);

int host_mesh_builder_texture_count(const HostMeshBuilder* b);
int host_mesh_builder_material_count(const HostMeshBuilder* b);
int host_mesh_builder_triangle_count(const HostMeshBuilder* b);
int host_mesh_builder_display_list_count(const HostMeshBuilder* b);
int host_mesh_builder_limb_count(const HostMeshBuilder* b);

// Validates and serialises. On success *blob (free with free()) and *size are set and 1 is returned;
// on failure 0 and, when `message` is non-null, a static "builder: ..." text.
int host_mesh_builder_finish(HostMeshBuilder* b, uint8_t** blob, size_t* size, const char** message);
