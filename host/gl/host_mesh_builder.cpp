/*
 * Collects textures, materials, triangles, display lists, limbs and poses in growable arrays, then
 * packs them into one little-endian "N64MESHB" blob. Records refer to each other by index, so a
 * material needs its texture first, a triangle needs its material and an open display list, and a
 * limb needs its display list; limb parents and pose sizes are checked only at finish. A failed
 * allocation sets a lasting out-of-memory flag in the builder, and finish then refuses to produce
 * a blob. Finish works out the section offsets first, writes the sections in that same order, and
 * hands the buffer to the caller.
 */
#include "host/gl/host_mesh_builder.h"

#include "host/gl/host_mesh.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <type_traits>

namespace {

// A growable array of plain records. Growth failures are reported, never thrown, so the builder
// can raise its out-of-memory flag and keep going.
template <typename T>
struct Pool {
  // Growth moves elements with a raw realloc and append uses memcpy, so T must not need
  // constructors or destructors.
  static_assert(std::is_trivially_copyable_v<T>);
  T* data = nullptr;
  size_t count = 0;
  size_t cap = 0;

  // Makes room for `extra` more elements, doubling from 16: a need of 17 gives 32, a need of 40
  // gives 64. On failure data, count and cap stay as they were, so the elements already stored
  // remain usable.
  bool reserve_more(size_t extra) {
    size_t need = count + extra;
    // The sum wrapped around size_t.
    if (need < count) return false;
    if (need <= cap) return true;
    size_t n = cap;
    if (n == 0) {
      n = 16;
      if (need > n) {
        n = 32;
        while (n < need) {
          if (n > SIZE_MAX / 2) return false;
          n *= 2;
        }
      }
    }
    while (n < need) {
      if (n > SIZE_MAX / 2) return false;
      n *= 2;
    }
    // Keeps the byte count passed to realloc below from wrapping to a small value.
    if (n > SIZE_MAX / sizeof(T)) return false;
    T* p = static_cast<T*>(host_mesh_realloc(data, n * sizeof(T)));
    if (!p) return false;
    data = p;
    cap = n;
    return true;
  }
  // `v` must not refer to an element of this pool, because growing may move the block before the
  // copy is made.
  bool push(const T& v) {
    if (!reserve_more(1)) return false;
    data[count++] = v;
    return true;
  }
  bool append(const T* v, size_t n) {
    // An empty append succeeds without touching data, which may still be null.
    if (n == 0) return true;
    if (!reserve_more(n)) return false;
    std::memcpy(data + count, v, n * sizeof(T));
    count += n;
    return true;
  }
  // There is no destructor, so the owner has to call this for the block to be freed. The pool is
  // empty and reusable afterwards.
  void release() {
    std::free(data);
    data = nullptr;
    count = cap = 0;
  }
};

struct TextureRec {
  uint16_t width, height;
  uint8_t s_mode, t_mode, s_mask, t_mask;
  // Index into the shared texel pool, counted in texels rather than bytes.
  uint32_t first_texel;
};
struct MaterialRec {
  uint32_t flags;
  int32_t texture;
  uint8_t color_a[4], color_b[4];
};
struct VertexRec {
  float pos[3];
  float st[2];
  int8_t normal[3];
  uint8_t color[4];
};
struct TriangleRec {
  uint32_t material;
  VertexRec v[3];
};
struct DisplayListRec {
  char name[kHostMeshNameSize];
  // A contiguous range of the triangle pool: `count` triangles starting at index `first`.
  uint32_t first, count;
};
struct LimbRec {
  int32_t parent, display_list;
  float translation[3], rotation[3];
};
struct PoseRec {
  char name[kHostMeshNameSize];
  float offset[3];
  // Index of the pose's first float, not of its first triple: with 5 limbs the second pose starts
  // at 15.
  uint32_t first_rotation;
  uint32_t rotation_count;  // rotations (triples), checked against the limb count at finish
};

// Cuts the name to kHostMeshNameSize - 1 characters and zero-fills the rest. The stored name
// therefore always ends in a zero, and two names can be compared with memcmp over the whole field.
void store_name(char out[kHostMeshNameSize], const char* name) {
  std::memset(out, 0, kHostMeshNameSize);
  size_t n = strnlen(name, kHostMeshNameSize - 1);
  std::memcpy(out, name, n);
}

// Little-endian writer over a buffer that starts at 4096 bytes and doubles.
struct Writer {
  uint8_t* buf = nullptr;
  size_t size = 0;
  size_t cap = 0;
  // Sticky: after one failed growth every later write does nothing, so callers can write
  // everything and test this once at the end.
  bool failed = false;

  // Ensures room for `extra` bytes beyond size. A first write of 5000 bytes, for example,
  // allocates 8192.
  bool grow(size_t extra) {
    if (failed) return false;
    size_t need = size + extra;
    if (need <= cap) return true;
    size_t n = cap ? cap : 4096;
    while (n < need) {
      if (n > SIZE_MAX / 2) {
        failed = true;
        return false;
      }
      n *= 2;
    }
    uint8_t* p = static_cast<uint8_t*>(host_mesh_realloc(buf, n));
    if (!p) {
      failed = true;
      return false;
    }
    buf = p;
    cap = n;
    return true;
  }
  void bytes(const void* p, size_t n) {
    if (n == 0 || !grow(n)) return;
    std::memcpy(buf + size, p, n);
    size += n;
  }
  void u8(uint8_t v) { bytes(&v, 1); }
  // Splitting by shifts gives the same byte order on any host: 0x0102 is written as 02 01.
  void u16(uint16_t v) {
    uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    bytes(b, 2);
  }
  void u32(uint32_t v) {
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    bytes(b, 4);
  }
  void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
  // Copies the bit pattern instead of converting the value, so the float is stored exactly.
  void f32(float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    u32(v);
  }
};

}  // namespace

// Cross-references between the pools are indices, never pointers, because any pool's block may
// move when it grows.
struct HostMeshBuilder {
  Pool<TextureRec> textures;
  Pool<uint32_t> texels;
  Pool<MaterialRec> materials;
  Pool<TriangleRec> triangles;
  Pool<DisplayListRec> display_lists;
  Pool<LimbRec> limbs;
  Pool<PoseRec> poses;
  Pool<float> pose_floats;
  // Index of the display list that receives new triangles; -1 until the first one is begun.
  int current_list = -1;
  float model_scale = 1.0f;
  // Once set it is never cleared, so a mesh that lost a piece to a failed allocation cannot be
  // finished.
  bool out_of_memory = false;
};

// Returns null when the allocation fails; the other entry points check for a null builder.
HostMeshBuilder* host_mesh_builder_create() {
  return new (std::nothrow) HostMeshBuilder();
}

void host_mesh_builder_destroy(HostMeshBuilder* b) {
  if (!b) return;
  b->textures.release();
  b->texels.release();
  b->materials.release();
  b->triangles.release();
  b->display_lists.release();
  b->limbs.release();
  b->poses.release();
  b->pose_floats.release();
  delete b;
}

// Returns the index of the texture, reusing an earlier one when size, addressing and texels all
// match. Bad arguments give -1 without raising the out-of-memory flag.
int host_mesh_builder_add_texture(HostMeshBuilder* b, int width, int height, int s_mode, int t_mode, int s_mask,
                                  int t_mask, const uint32_t* texels) {
  if (!b || !texels || width < 1 || width > 1024 || height < 1 || height > 1024) return -1;
  size_t n = size_t(width) * size_t(height);
  TextureRec rec{uint16_t(width), uint16_t(height), uint8_t(s_mode), uint8_t(t_mode), uint8_t(s_mask),
                 uint8_t(t_mask), 0};
  for (size_t i = 0; i < b->textures.count; ++i) {
    const TextureRec& t = b->textures.data[i];
    // The fields are compared as narrowed for storage. Both dimensions must match before memcmp
    // runs, which keeps its `n` texels inside the stored texture.
    if (t.width == rec.width && t.height == rec.height && t.s_mode == rec.s_mode && t.t_mode == rec.t_mode &&
        t.s_mask == rec.s_mask && t.t_mask == rec.t_mask &&
        std::memcmp(b->texels.data + t.first_texel, texels, n * 4) == 0)
      return int(i);
  }
  if (b->texels.count > UINT32_MAX || b->textures.count >= INT32_MAX) {
    b->out_of_memory = true;
    return -1;
  }
  rec.first_texel = uint32_t(b->texels.count);
  if (!b->texels.append(texels, n) || !b->textures.push(rec)) {
    // The texels may have been appended before the record push failed; restoring the count drops
    // them, so no texels are left without a record.
    b->texels.count = rec.first_texel;
    b->out_of_memory = true;
    return -1;
  }
  return int(b->textures.count - 1);
}

// Returns the index of an identical material if there is one. Null colours become opaque white.
int host_mesh_builder_add_material(HostMeshBuilder* b, uint32_t flags, int texture_index, const uint8_t* color_a,
                                   const uint8_t* color_b) {
  if (!b) return -1;
  MaterialRec rec{};
  rec.flags = flags;
  // Bit 0 is kHostMeshTextured. Without it the passed index is ignored and stored as -1, so
  // untextured materials that differ only in that argument still merge.
  if (flags & 1u) {
    if (texture_index < 0 || size_t(texture_index) >= b->textures.count) return -1;
    rec.texture = texture_index;
  } else {
    rec.texture = -1;
  }
  static const uint8_t kWhite[4] = {255, 255, 255, 255};
  std::memcpy(rec.color_a, color_a ? color_a : kWhite, 4);
  std::memcpy(rec.color_b, color_b ? color_b : kWhite, 4);
  for (size_t i = 0; i < b->materials.count; ++i) {
    const MaterialRec& m = b->materials.data[i];
    if (m.flags == rec.flags && m.texture == rec.texture && std::memcmp(m.color_a, rec.color_a, 4) == 0 &&
        std::memcmp(m.color_b, rec.color_b, 4) == 0)
      return int(i);
  }
  if (b->materials.count >= INT32_MAX || !b->materials.push(rec)) {
    b->out_of_memory = true;
    return -1;
  }
  return int(b->materials.count - 1);
}

// Opens a new list that takes all following triangles; there is no matching end call. An empty or
// duplicate name returns -1 and leaves the previously opened list current.
int host_mesh_builder_begin_display_list(HostMeshBuilder* b, const char* name) {
  if (!b || !name || !name[0]) return -1;
  DisplayListRec rec{};
  // Compare the name as it will be stored, so two long names that cut alike count as the same.
  store_name(rec.name, name);
  for (size_t i = 0; i < b->display_lists.count; ++i)
    if (std::memcmp(b->display_lists.data[i].name, rec.name, kHostMeshNameSize) == 0) return -1;
  rec.first = uint32_t(b->triangles.count);
  rec.count = 0;
  if (b->display_lists.count >= INT32_MAX || !b->display_lists.push(rec)) {
    b->out_of_memory = true;
    return -1;
  }
  b->current_list = int(b->display_lists.count - 1);
  return b->current_list;
}

// Returns 1 when the triangle was stored, 0 otherwise.
int host_mesh_builder_add_triangle(HostMeshBuilder* b, uint32_t material_index, const HostMeshVertexIn& v0,
                                   const HostMeshVertexIn& v1, const HostMeshVertexIn& v2) {
  if (!b || b->current_list < 0 || material_index >= b->materials.count) return 0;
  TriangleRec rec{};
  rec.material = material_index;
  const HostMeshVertexIn* in[3] = {&v0, &v1, &v2};
  for (int i = 0; i < 3; ++i) {
    VertexRec& v = rec.v[i];
    v.pos[0] = in[i]->x;
    v.pos[1] = in[i]->y;
    v.pos[2] = in[i]->z;
    v.st[0] = in[i]->s;
    v.st[1] = in[i]->t;
    v.normal[0] = in[i]->nx;
    v.normal[1] = in[i]->ny;
    v.normal[2] = in[i]->nz;
    std::memcpy(v.color, in[i]->color, 4);
  }
  if (b->triangles.count >= UINT32_MAX || !b->triangles.push(rec)) {
    b->out_of_memory = true;
    return 0;
  }
  // Only the newest list can grow, and its triangles go at the end of the pool, so first and count
  // describe one unbroken run.
  b->display_lists.data[b->current_list].count++;
  return 1;
}

// A display_list of -1 means none; any other index must already exist. The parent is not checked
// here, which lets a child be added before its parent; finish checks it.
int host_mesh_builder_add_limb(HostMeshBuilder* b, int parent, int display_list, const float translation[3],
                               const float rotation[3]) {
  if (!b || display_list < -1 || display_list >= int(b->display_lists.count)) return -1;
  LimbRec rec{};
  rec.parent = parent;
  rec.display_list = display_list;
  for (int i = 0; i < 3; ++i) {
    rec.translation[i] = translation ? translation[i] : 0.0f;
    rec.rotation[i] = rotation ? rotation[i] : 0.0f;
  }
  if (b->limbs.count >= INT32_MAX || !b->limbs.push(rec)) {
    b->out_of_memory = true;
    return -1;
  }
  return int(b->limbs.count - 1);
}

// `rotations` holds rotation_count x, y, z triples, which are copied. The count is compared with
// the limb count only in finish, so poses may be added before all limbs are.
int host_mesh_builder_add_pose(HostMeshBuilder* b, const char* name, const float offset[3], const float* rotations,
                               int rotation_count) {
  if (!b || !name || !rotations || rotation_count <= 0) return -1;
  PoseRec rec{};
  store_name(rec.name, name);
  for (size_t i = 0; i < b->poses.count; ++i)
    if (std::memcmp(b->poses.data[i].name, rec.name, kHostMeshNameSize) == 0) return -1;
  for (int i = 0; i < 3; ++i) rec.offset[i] = offset ? offset[i] : 0.0f;
  if (b->pose_floats.count > UINT32_MAX || b->poses.count >= INT32_MAX) {
    b->out_of_memory = true;
    return -1;
  }
  rec.first_rotation = uint32_t(b->pose_floats.count);
  rec.rotation_count = uint32_t(rotation_count);
  if (!b->pose_floats.append(rotations, size_t(rotation_count) * 3) || !b->poses.push(rec)) {
    // Drops the floats again if they were appended but the pose record could not be.
    b->pose_floats.count = rec.first_rotation;
    b->out_of_memory = true;
    return -1;
  }
  return int(b->poses.count - 1);
}

// Zero, negative and NaN scales fail the comparison and leave the current scale in place.
void host_mesh_builder_set_model_scale(HostMeshBuilder* b, float scale) {
  if (b && scale > 0.0f) b->model_scale = scale;
}

int host_mesh_builder_texture_count(const HostMeshBuilder* b) { return b ? int(b->textures.count) : 0; }
int host_mesh_builder_material_count(const HostMeshBuilder* b) { return b ? int(b->materials.count) : 0; }
int host_mesh_builder_triangle_count(const HostMeshBuilder* b) { return b ? int(b->triangles.count) : 0; }
int host_mesh_builder_display_list_count(const HostMeshBuilder* b) { return b ? int(b->display_lists.count) : 0; }
int host_mesh_builder_limb_count(const HostMeshBuilder* b) { return b ? int(b->limbs.count) : 0; }

// Returns 1 and passes ownership of the malloc-style buffer to the caller, or returns 0 with blob
// and size untouched and a static text in `message` if that is non-null. The builder itself is not
// changed.
int host_mesh_builder_finish(HostMeshBuilder* b, uint8_t** blob, size_t* size, const char** message) {
  auto fail = [&](const char* text) {
    if (message) *message = text;
    return 0;
  };
  if (!b || !blob || !size) return fail("builder: bad arguments");
  if (b->out_of_memory) return fail("builder: out of memory during construction");
  if (b->triangles.count == 0 || b->display_lists.count == 0 || b->limbs.count == 0 || b->materials.count == 0)
    return fail("builder: empty mesh");
  for (size_t i = 0; i < b->limbs.count; ++i) {
    int32_t p = b->limbs.data[i].parent;
    // -1 marks a root; any other parent must be an existing limb and not the limb itself.
    if (p != -1 && (p < 0 || size_t(p) >= b->limbs.count || size_t(p) == i))
      return fail("builder: limb parent out of range");
  }
  for (size_t i = 0; i < b->poses.count; ++i)
    if (b->poses.data[i].rotation_count != b->limbs.count) return fail("builder: pose limb count mismatch");

  // Section offsets in 64 bits: the header fields are 32-bit, so a model too large for them fails.
  uint64_t off = kHostMeshHeaderSize;
  // Each section starts where the previous one ends: with two textures, mat_off is the header size
  // plus two texture records. The write loops below must follow this same order.
  const uint64_t tex_off = off;
  off += uint64_t(b->textures.count) * kHostMeshTextureRecordSize;
  const uint64_t mat_off = off;
  off += uint64_t(b->materials.count) * kHostMeshMaterialRecordSize;
  const uint64_t tri_off = off;
  off += uint64_t(b->triangles.count) * kHostMeshTriangleRecordSize;
  const uint64_t dl_off = off;
  off += uint64_t(b->display_lists.count) * kHostMeshDisplayListRecordSize;
  const uint64_t limb_off = off;
  off += uint64_t(b->limbs.count) * kHostMeshLimbRecordSize;
  const uint64_t pose_off = off;
  off += uint64_t(b->poses.count) * kHostMeshPoseRecordSize;
  const uint64_t texel_off = off;
  const uint64_t texel_size = uint64_t(b->texels.count) * 4;
  off += texel_size;
  const uint64_t pose_data_off = off;
  const uint64_t pose_data_size = uint64_t(b->pose_floats.count) * 4;
  off += pose_data_size;
  const uint64_t total = off;
  if (total > UINT32_MAX) return fail("builder: out of memory");

  Writer w;
  w.bytes("N64MESHB", 8);
  w.u32(1);
  w.u32(uint32_t(b->textures.count));
  w.u32(uint32_t(b->materials.count));
  w.u32(uint32_t(b->triangles.count));
  w.u32(uint32_t(b->display_lists.count));
  w.u32(uint32_t(b->limbs.count));
  w.u32(uint32_t(b->poses.count));
  w.f32(b->model_scale);
  // The order is part of the format: the two variable-size data sections carry an offset and a
  // size, the record sections only an offset, as their lengths follow from the counts above.
  for (uint64_t v : {tex_off, mat_off, tri_off, dl_off, limb_off, pose_off, texel_off, texel_size, pose_data_off,
                     pose_data_size, total})
    w.u32(uint32_t(v));
  for (size_t i = 0; i < b->textures.count; ++i) {
    const TextureRec& t = b->textures.data[i];
    w.u16(t.width);
    w.u16(t.height);
    w.u8(t.s_mode);
    w.u8(t.t_mode);
    w.u8(t.s_mask);
    w.u8(t.t_mask);
    w.u32(t.first_texel);
  }
  for (size_t i = 0; i < b->materials.count; ++i) {
    const MaterialRec& m = b->materials.data[i];
    w.u32(m.flags);
    w.i32(m.texture);
    w.bytes(m.color_a, 4);
    w.bytes(m.color_b, 4);
  }
  for (size_t i = 0; i < b->triangles.count; ++i) {
    const TriangleRec& t = b->triangles.data[i];
    w.u32(t.material);
    for (const VertexRec& v : t.v) {
      for (float f : v.pos) w.f32(f);
      for (float f : v.st) w.f32(f);
      for (int8_t n : v.normal) w.u8(uint8_t(n));
      // Pads the three normal bytes to four, making each vertex 28 bytes and each triangle 88 with
      // its material index.
      w.u8(0);
      w.bytes(v.color, 4);
    }
  }
  for (size_t i = 0; i < b->display_lists.count; ++i) {
    const DisplayListRec& d = b->display_lists.data[i];
    w.bytes(d.name, kHostMeshNameSize);
    w.u32(d.first);
    w.u32(d.count);
  }
  for (size_t i = 0; i < b->limbs.count; ++i) {
    const LimbRec& l = b->limbs.data[i];
    w.i32(l.parent);
    w.i32(l.display_list);
    for (float f : l.translation) w.f32(f);
    for (float f : l.rotation) w.f32(f);
  }
  for (size_t i = 0; i < b->poses.count; ++i) {
    const PoseRec& p = b->poses.data[i];
    w.bytes(p.name, kHostMeshNameSize);
    for (float f : p.offset) w.f32(f);
    w.u32(p.first_rotation);
  }
  // Written one value at a time so that each texel goes out in little-endian order, whatever the
  // host's own order.
  for (size_t i = 0; i < b->texels.count; ++i) w.u32(b->texels.data[i]);
  for (size_t i = 0; i < b->pose_floats.count; ++i) w.f32(b->pose_floats.data[i]);

  if (w.failed) {
    std::free(w.buf);
    return fail("builder: out of memory");
  }
  // Catches a record layout that no longer agrees with its size constant, which would make the
  // offsets in the header point to the wrong places.
  if (w.size != total) {
    std::free(w.buf);
    return fail("builder: size");
  }
  *blob = w.buf;
  *size = w.size;
  return 1;
}
