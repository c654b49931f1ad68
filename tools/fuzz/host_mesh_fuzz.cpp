// libFuzzer target over the mesh loader: every blob either loads or fails cleanly, and a loaded
// model draws into a small frame without touching memory it does not own.
// Built and run by tools/fuzz/host_mesh_fuzz.sh (clang); with -DHOST_MESH_FUZZ_SEEDS it instead
// writes seed blobs made by the builder into the directory given on its command line.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/gl/host_mesh.h"
#include "host/gl/host_mesh_builder.h"

namespace {

void project(void*, float x, float y, float z, float* ox, float* oy) {
  *ox = 16.0f + 24.0f * x / z;
  *oy = 16.0f - 24.0f * y / z;
}

}  // namespace

#ifndef HOST_MESH_FUZZ_SEEDS
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* err = nullptr;
  HostMeshModel* m = host_mesh_load(data, size, &err);
  if (!m) return 0;
  static uint32_t frame[32 * 32];
  HostMeshDrawParams p;
  host_mesh_draw_params_init(&p);
  p.model = m;
  p.project = project;
  p.pixels = frame;
  p.pitch = 32 * 4;
  p.width = 32;
  p.height = 32;
  p.supersampling = 2;
  p.pose = m->pose_count > 0 ? 0 : -1;
  host_mesh_draw(&p);
  host_mesh_free(m);
  return 0;
}
#else
int main(int argc, char** argv) {
  if (argc < 2) return 2;
  for (int variant = 0; variant < 3; ++variant) {
    HostMeshBuilder* b = host_mesh_builder_create();
    const uint32_t texels[8] = {0xFF0000FFu, 0xFF00FF00u, 0x80FF0000u, 0, 1, 2, 3, 4};
    int t = host_mesh_builder_add_texture(b, variant == 0 ? 2 : 4, variant == 0 ? 2 : 2, variant, 2 - variant, variant,
                                          1, texels);
    uint32_t flags = variant == 0 ? 0x1u : (variant == 1 ? 0x1u | 0x2u | 0x80u | 0x800u : 0x4u | 0x4000u | 0x8000u);
    host_mesh_builder_add_material(b, flags, t, nullptr, nullptr);
    host_mesh_builder_begin_display_list(b, "a");
    HostMeshVertexIn v[3] = {};
    for (int i = 0; i < 3; ++i) {
      v[i].x = float(i == 1) - 0.3f;
      v[i].y = float(i == 2) - 0.3f;
      v[i].z = variant == 2 && i == 0 ? 0.5f : 3.0f;
      v[i].s = float(i * 3 - 1);
      v[i].t = float(i - 2);
      v[i].nz = -127;
      v[i].color[0] = v[i].color[3] = 255;
    }
    host_mesh_builder_add_triangle(b, 0, v[0], v[1], v[2]);
    host_mesh_builder_add_limb(b, -1, 0, nullptr, nullptr);
    if (variant > 0) {
      const float tr[3] = {0.2f, 0, 0}, rot[3] = {10, 20, 30};
      host_mesh_builder_add_limb(b, 0, 0, tr, rot);
      const float pose[6] = {0, 45, 0, 5, 5, 5};
      host_mesh_builder_add_pose(b, "p", nullptr, pose, 2);
    }
    uint8_t* blob = nullptr;
    size_t size = 0;
    if (host_mesh_builder_finish(b, &blob, &size, nullptr)) {
      std::string path = std::string(argv[1]) + "/seed" + std::to_string(variant) + ".bin";
      if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(blob, 1, size, f);
        std::fclose(f);
      }
      std::free(blob);
    }
    host_mesh_builder_destroy(b);
  }
  return 0;
}
#endif
