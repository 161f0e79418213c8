// The 3D Studio chunk reader. Only the geometry is kept: object blocks become meshes with
// their vertex, face and mapping lists; everything else is stepped over by its length.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/alloc.h"
#include "core/log.h"
#include "data/datafile.h"
#include "gfx/gfx3d.h"

namespace vx {

namespace {

enum : uint16_t {
  kMain = 0x4D4D,
  kEditor = 0x3D3D,
  kObject = 0x4000,
  kTriMesh = 0x4100,
  kVertexList = 0x4110,
  kFaceList = 0x4120,
  kMappingList = 0x4140,
};

// Deeper than any real file nests; stops a chain of containers from exhausting the stack.
constexpr int kMaxDepth = 16;

struct pending_mesh {
  std::vector<float> xyz, uv;
  std::vector<int32_t> corners;
  bool open = false;
};

struct reader_3ds {
  const uint8_t* data;
  model* out;
  pending_mesh cur;
  bool stopped = false;  // a zero chunk length ends the walk
  bool logged = false;
  int objects = 0;

  uint16_t u16(size_t at) const {
    uint16_t v;
    std::memcpy(&v, data + at, 2);
    return v;
  }
  uint32_t u32(size_t at) const {
    uint32_t v;
    std::memcpy(&v, data + at, 4);
    return v;
  }
  float f32(size_t at) const {
    float v;
    std::memcpy(&v, data + at, 4);
    return v;
  }

  void fail(const char* text) {
    if (logged) return;
    logged = true;
    log_message("%s", text);
  }

  bool vertex_list(size_t p, size_t len) {
    if (len < 2) return false;
    const size_t n = u16(p);
    if (2 + n * 12 > len) return false;
    cur.xyz.resize(n * 3);
    for (size_t i = 0; i < n * 3; ++i) cur.xyz[i] = f32(p + 2 + i * 4);
    return true;
  }

  bool face_list(size_t p, size_t len) {
    if (len < 2) return false;
    const size_t n = u16(p);
    if (2 + n * 8 > len) return false;
    cur.corners.resize(n * 3);
    for (size_t i = 0; i < n; ++i)
      for (int k = 0; k < 3; ++k) cur.corners[i * 3 + k] = u16(p + 2 + i * 8 + size_t(k) * 2);
    // The material and smoothing lists that follow are not kept.
    return true;
  }

  bool mapping_list(size_t p, size_t len) {
    if (len < 2) return false;
    const size_t n = u16(p);
    if (2 + n * 8 > len) return false;
    cur.uv.resize(n * 2);
    for (size_t i = 0; i < n * 2; ++i) cur.uv[i] = f32(p + 2 + i * 4);
    return true;
  }

  // Ends the object being read; false when its lists do not fit together.
  bool finish_object() {
    if (!cur.open) return true;
    cur.open = false;
    const int nv = int(cur.xyz.size() / 3);
    const int nf = int(cur.corners.size() / 3);
    std::vector<float> uv(size_t(nv) * 2, 0.0f);
    std::copy_n(cur.uv.begin(), std::min(uv.size(), cur.uv.size()), uv.begin());
    if (out->mesh_count >= kMaxMeshes) return true;
    mesh& m = out->meshes[out->mesh_count];
    if (!build_mesh(m, cur.xyz.data(), uv.data(), nv, cur.corners.data(), nf)) return false;
    ++out->mesh_count;
    return true;
  }

  bool object(size_t p, size_t len, int depth) {
    if (cur.open) return false;  // objects do not nest
    // The zero-terminated name, read and dropped.
    size_t name_len = 0;
    while (name_len < len && data[p + name_len] != 0) ++name_len;
    if (name_len >= len) return false;
    cur = pending_mesh{};
    cur.open = true;
    ++objects;
    if (!walk(p + name_len + 1, len - name_len - 1, depth + 1)) {
      fail("3DS ChunkReader error 3");
      return false;
    }
    return finish_object();
  }

  // Walks the chunks in [p, p + len).
  bool walk(size_t p, size_t len, int depth) {
    if (depth > kMaxDepth) {
      fail("3DS ChunkReader error 1");
      return false;
    }
    size_t pos = 0;
    while (pos < len && !stopped) {
      if (len - pos < 6) {
        fail("3DS ChunkReader error 1");
        return false;
      }
      const uint16_t id = u16(p + pos);
      const uint32_t clen = u32(p + pos + 2);
      if (clen == 0) {
        log_message("234234");
        stopped = true;
        break;
      }
      if (clen < 6 || clen > len - pos) {
        fail("3DS ChunkReader error 1");
        return false;
      }
      const size_t body = p + pos + 6, blen = clen - 6;
      bool ok = true;
      switch (id) {
        case kMain:
        case kEditor:
        case kTriMesh:
          if (!walk(body, blen, depth + 1)) {
            fail("3DS ChunkReader error 3");
            return false;
          }
          break;
        case kObject:
          ok = object(body, blen, depth);
          break;
        case kVertexList:
          ok = cur.open && vertex_list(body, blen);
          break;
        case kFaceList:
          ok = cur.open && face_list(body, blen);
          break;
        case kMappingList:
          ok = cur.open && mapping_list(body, blen);
          break;
        default:
          break;  // known or not, nothing else is kept
      }
      if (!ok) {
        fail("3DS ChunkReader error 2");
        return false;
      }
      pos += clen;
    }
    return true;
  }
};

}  // namespace

int parse_model_3ds(const uint8_t* data, size_t size, model& out, const char* name) {
  free_model(out);
  std::snprintf(out.name, sizeof out.name, "%s", name ? name : "");
  out.meshes = static_cast<mesh*>(engine_alloc(sizeof(mesh) * kMaxMeshes));
  if (!out.meshes) return 0;
  reader_3ds r{data, &out, {}, false, false, 0};
  bool ok = data && r.walk(0, size, 0);
  if (ok) ok = r.finish_object();  // an object cut short by a zero length
  if (!ok) {
    free_model(out);
    log_message("error loading 3ds");
    return 0;
  }
  if (out.mesh_count == 0) {
    free_model(out);
    log_message("0 error loading 3ds");
    return 0;
  }
  return 1;
}

int load_model_3ds(const char* name, model& out) {
  free_model(out);
  std::snprintf(out.name, sizeof out.name, "%s", name ? name : "");
  uint8_t* buf = nullptr;
  int64_t n = read_data_file_checked(name, &buf);
  if (n < 0) {
    log_error("3DS model fileread error %s", name);
    return 0;
  }
  int ok = parse_model_3ds(buf, size_t(n), out, name);
  engine_free(buf);
  return ok;
}

}  // namespace vx
