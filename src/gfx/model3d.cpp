// Models and meshes: memory, normals, copies and the engine's own ".3d" reader.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/alloc.h"
#include "core/log.h"
#include "data/datafile.h"
#include "gfx/gfx3d.h"

namespace vx {

namespace {

// More vertex entries than any model needs; keeps a lying count from asking for gigabytes.
constexpr int64_t kMaxMeshEntries = 8 * 1024 * 1024;

// Used so NaN or infinite coordinates read from a file become 0 instead of spreading through
// normals and transforms.
inline float finite_or_zero(float f) { return std::isfinite(f) ? f : 0.0f; }

void set_name(model& m, const char* name) {
  std::snprintf(m.name, sizeof m.name, "%s", name ? name : "");
}

}  // namespace

// Resets both pointers and all three counts, so the mesh reads as empty afterwards.
void free_mesh(mesh& a) {
  engine_free(a.vertices);
  engine_free(a.faces);
  a.vertices = nullptr;
  a.faces = nullptr;
  a.vertex_count = a.face_count = a.position_count = 0;
}

void free_model(model& a) {
  // The meshes check stops the loop when a count is set but no array is held.
  for (int i = 0; i < a.mesh_count && a.meshes; ++i) free_mesh(a.meshes[i]);
  engine_free(a.meshes);
  a.meshes = nullptr;
  a.mesh_count = 0;
}

// Each face's normal entry, an extra vertex at f.normal, gets the unit cross product of its first
// two edges, so it follows the winding of corners 0, 1, 2. Corners must already be valid indices;
// build_mesh checks them first.
void compute_face_normals(mesh& a) {
  for (int i = 0; i < a.face_count; ++i) {
    const face& f = a.faces[i];
    if (f.normal < 0 || f.normal >= a.vertex_count) continue;
    const vertex& p0 = a.vertices[f.corner[0]];
    const vertex& p1 = a.vertices[f.corner[1]];
    const vertex& p2 = a.vertices[f.corner[2]];
    float ax = p1.x - p0.x, ay = p1.y - p0.y, az = p1.z - p0.z;
    float bx = p2.x - p0.x, by = p2.y - p0.y, bz = p2.z - p0.z;
    float nx = ay * bz - az * by, ny = az * bx - ax * bz, nz = ax * by - ay * bx;
    float len = std::sqrt(nx * nx + ny * ny + nz * nz);
    // Zero-area or overflowing triangles get a zero normal instead of a division by zero or
    // infinity.
    float k = (len > 1e-30f && std::isfinite(len)) ? 1.0f / len : 0.0f;
    vertex& n = a.vertices[f.normal];
    n.x = nx * k;
    n.y = ny * k;
    n.z = nz * k;
  }
}

// The vertex array holds the positions first, then one normal entry per face. With 4 positions and
// 2 faces the total is 6, and face 1's normal sits at index 5. The mesh is cleared and given an
// identity matrix before any check, so a false return leaves it empty with nothing allocated.
bool build_mesh(mesh& out, const float* xyz, const float* uv, int vertex_count, const int32_t* corners,
                int face_count) {
  std::memset(&out, 0, sizeof out);
  matrix_identity(out.m);
  // The sum is formed in 64 bits so two large counts cannot overflow int before the limit test.
  if (vertex_count < 0 || face_count < 0 || int64_t(vertex_count) + face_count > kMaxMeshEntries) return false;
  // Corners are checked against vertex_count, not the total, so they can only name positions and
  // never a normal entry.
  for (int64_t i = 0; i < int64_t(face_count) * 3; ++i)
    if (corners[i] < 0 || corners[i] >= vertex_count) return false;
  const int total = vertex_count + face_count;
  if (total > 0) {
    out.vertices = static_cast<vertex*>(engine_alloc(sizeof(vertex) * size_t(total)));
    if (!out.vertices) return false;
  }
  if (face_count > 0) {
    out.faces = static_cast<face*>(engine_alloc(sizeof(face) * size_t(face_count)));
    if (!out.faces) {
      free_mesh(out);
      return false;
    }
  }
  for (int i = 0; i < vertex_count; ++i) {
    vertex& v = out.vertices[i];
    v.x = finite_or_zero(xyz[i * 3]);
    v.y = finite_or_zero(xyz[i * 3 + 2]);  // the files keep height in the third coordinate
    v.z = finite_or_zero(xyz[i * 3 + 1]);
    if (uv) {
      float u = uv[i * 2], w = uv[i * 2 + 1];
      // A coordinate pair is stored only when both values lie strictly inside plus or minus 2^20;
      // NaN fails every comparison and is skipped too. Accepted values are stored as absolute
      // values.
      if (u > -1048576.0f && u < 1048576.0f && w > -1048576.0f && w < 1048576.0f) {
        v.u = std::fabs(u);
        v.v = std::fabs(w);
      }
    }
    // The tag marks a position entry. The per-face entries below get kVertexNormal, and each
    // entry's index is its own place in the array.
    v.normal = kVertexPosition;
    v.colour = 255;
    v.index = i;
  }
  for (int i = 0; i < face_count; ++i) {
    face& f = out.faces[i];
    f.corner[0] = corners[i * 3];
    f.corner[1] = corners[i * 3 + 1];
    f.corner[2] = corners[i * 3 + 2];
    f.normal = vertex_count + i;
    f.index = i;
    vertex& n = out.vertices[vertex_count + i];
    n.normal = kVertexNormal;
    n.colour = 255;
    n.index = vertex_count + i;
  }
  // vertex_count counts both kinds of entry, and position_count marks where the normal entries
  // begin.
  out.vertex_count = total;
  out.position_count = vertex_count;
  out.face_count = face_count;
  compute_face_normals(out);
  return true;
}

// Returns at once on self-copy, because freeing dst would then free src. Otherwise dst's old
// meshes are freed before the copy starts.
bool copy_model(model& dst, const model& src) {
  if (&dst == &src) return true;
  free_model(dst);
  set_name(dst, src.name);
  if (src.mesh_count <= 0 || !src.meshes) return true;
  dst.meshes = static_cast<mesh*>(engine_alloc(sizeof(mesh) * size_t(src.mesh_count)));
  if (!dst.meshes) return false;
  dst.mesh_count = src.mesh_count;
  for (int i = 0; i < src.mesh_count; ++i) {
    const mesh& s = src.meshes[i];
    mesh& d = dst.meshes[i];
    d = s;
    // Cleared right after the struct copy so that freeing dst below never frees src's arrays
    // through d.
    d.vertices = nullptr;
    d.faces = nullptr;
    if (s.vertex_count > 0) d.vertices = static_cast<vertex*>(engine_alloc(sizeof(vertex) * size_t(s.vertex_count)));
    if (s.face_count > 0) d.faces = static_cast<face*>(engine_alloc(sizeof(face) * size_t(s.face_count)));
    if ((s.vertex_count > 0 && !d.vertices) || (s.face_count > 0 && !d.faces)) {
      free_model(dst);
      return false;
    }
    if (s.vertex_count > 0) std::memcpy(d.vertices, s.vertices, sizeof(vertex) * size_t(s.vertex_count));
    if (s.face_count > 0) std::memcpy(d.faces, s.faces, sizeof(face) * size_t(s.face_count));
  }
  return true;
}

// Only the pointer is stored on each face; free_mesh never frees the picture.
void set_mesh_texture(mesh& a, const picture* texture) {
  for (int i = 0; i < a.face_count; ++i) a.faces[i].texture = texture;
}

// ---------------------------------------------------------------------------------------------
// ".3d": a 32-bit mesh count; per mesh a 32-bit vertex count V and face count F, V records of
// five floats (x, y, z, u, v) and F records of four 16-bit indices (the fourth unused).

namespace {

// Reads raw values at pos without bounds checks. Callers test have() first for the whole run of
// records they read.
struct byte_reader {
  const uint8_t* p;
  size_t size, pos = 0;
  // Written as n <= size - pos so the test cannot overflow the way pos + n could.
  bool have(uint64_t n) const { return n <= size - pos; }
  uint32_t u32() {
    uint32_t v;
    std::memcpy(&v, p + pos, 4);
    pos += 4;
    return v;
  }
  uint16_t u16() {
    uint16_t v;
    std::memcpy(&v, p + pos, 2);
    pos += 2;
    return v;
  }
  float f32() {
    float v;
    std::memcpy(&v, p + pos, 4);
    pos += 4;
    return v;
  }
};

// Meshes are built one by one. mesh_count rises only after each build_mesh succeeds, so on failure
// the caller's free_model frees just the meshes that were built.
bool parse_3d(const uint8_t* data, size_t size, model& out) {
  byte_reader r{data, size};
  if (!data || !r.have(4)) return false;
  const uint32_t meshes = r.u32();
  if (meshes > uint32_t(kMaxMeshes)) return false;
  // Zero meshes is a valid empty model, and no array is allocated for it.
  if (meshes == 0) return true;
  out.meshes = static_cast<mesh*>(engine_alloc(sizeof(mesh) * meshes));
  if (!out.meshes) return false;
  std::vector<float> xyz, uv;
  std::vector<int32_t> corners;
  for (uint32_t m = 0; m < meshes; ++m) {
    if (!r.have(8)) return false;
    const uint32_t nv = r.u32(), nf = r.u32();
    // Each vertex record is 20 bytes, five floats, and the product is 64-bit so a count near 2^32
    // cannot wrap: nv = 100 needs 2000 bytes left. The entry cap bounds positions plus face
    // normals before any vector grows.
    if (!r.have(uint64_t(nv) * 20) || uint64_t(nv) + nf > uint64_t(kMaxMeshEntries)) return false;
    xyz.resize(size_t(nv) * 3);
    uv.resize(size_t(nv) * 2);
    for (uint32_t i = 0; i < nv; ++i) {
      xyz[i * 3] = r.f32();
      xyz[i * 3 + 1] = r.f32();
      xyz[i * 3 + 2] = r.f32();
      uv[i * 2] = r.f32();
      uv[i * 2 + 1] = r.f32();
    }
    // Face records are 8 bytes: four 16-bit indices.
    if (!r.have(uint64_t(nf) * 8)) return false;
    corners.resize(size_t(nf) * 3);
    for (uint32_t i = 0; i < nf; ++i) {
      corners[i * 3] = r.u16();
      corners[i * 3 + 1] = r.u16();
      corners[i * 3 + 2] = r.u16();
      // The unused fourth index is read only to step past it.
      r.u16();
    }
    // xyz, uv and corners are reused for every mesh. A 16-bit corner at or past nv makes
    // build_mesh fail, which fails the whole read.
    if (!build_mesh(out.meshes[m], xyz.data(), uv.data(), int(nv), corners.data(), int(nf))) return false;
    out.mesh_count = int32_t(m + 1);
  }
  return true;
}

}  // namespace

// Returns 1 or 0. out is emptied and named before parsing; on failure it is emptied again, keeping
// the name, and an error is logged.
int parse_model_3d(const uint8_t* data, size_t size, model& out, const char* name) {
  free_model(out);
  set_name(out, name);
  if (!parse_3d(data, size, out)) {
    free_model(out);
    log_error("3D model fileread error %s", name);
    return 0;
  }
  return 1;
}

// Reads the whole named data file, then parses it. A negative size from read_data_file_checked
// means the read failed, and the buffer is released with engine_free after parsing.
int load_model_3d(const char* name, model& out) {
  free_model(out);
  set_name(out, name);
  uint8_t* buf = nullptr;
  int64_t n = read_data_file_checked(name, &buf);
  if (n < 0) {
    log_error("3D model fileread error %s", name);
    return 0;
  }
  int ok = parse_model_3d(buf, size_t(n), out, name);
  engine_free(buf);
  return ok;
}

}  // namespace vx
