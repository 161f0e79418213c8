/*
 * Runs the 3D pipeline: row-major 4 x 4 float matrices, per-channel drawing state and the path
 * from a mesh to drawn faces. gfx3d_init must run after the render size is known and before
 * drawing; it builds the row-offset table and each channel's corner, face and sort buffers.
 * transform_mesh writes each vertex's camera-space cx/cy/cz. project_mesh turns these into integer
 * screen positions, while draw_mesh_to projects by itself from cx/cy/cz. draw_mesh_to classifies
 * every face against the channel's six frustum planes, clips the faces that cross them, sorts the
 * kept faces far to near and passes each one to the channel's face drawer. Channel settings
 * persist between calls, and the frustum is rebuilt only when the target size or the clip range
 * changes.
 */
#include "gfx/gfx3d.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/alloc.h"
#include "core/log.h"
#include "core/run_state.h"

namespace vx {

// ---------------------------------------------------------------------------------------------
// Matrices

void matrix_identity(matrix& a) {
  std::memset(a.m, 0, sizeof a.m);
  a.m[0] = a.m[5] = a.m[10] = a.m[15] = 1.0f;
}

void matrix_multiply(const matrix& a, const matrix& b, matrix& out) {
  // The product goes into a local and is copied out at the end, so out may be a or b;
  // multiply_onto passes a as both.
  matrix r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      float s = 0;
      for (int k = 0; k < 4; ++k) s += a.m[i * 4 + k] * b.m[k * 4 + j];
      r.m[i * 4 + j] = s;
    }
  out = r;
}

namespace {

// Post-multiplies, a = a * op. Because matrix_apply treats points as columns, op acts on a point
// before a's existing transform does.
void multiply_onto(matrix& a, const matrix& op) { matrix_multiply(a, op, a); }

}  // namespace

void matrix_rotate_x(matrix& a, float r) {
  matrix op;
  matrix_identity(op);
  float c = std::cos(r), s = std::sin(r);
  // Rotates y toward z: for r = pi/2 the point (0, 1, 0) goes to (0, 0, 1).
  op.m[5] = c;
  op.m[6] = -s;
  op.m[9] = s;
  op.m[10] = c;
  multiply_onto(a, op);
}

void matrix_rotate_y(matrix& a, float r) {
  matrix op;
  matrix_identity(op);
  float c = std::cos(r), s = std::sin(r);
  op.m[0] = c;
  op.m[2] = s;
  op.m[8] = -s;
  op.m[10] = c;
  multiply_onto(a, op);
}

void matrix_rotate_z(matrix& a, float r) {
  matrix op;
  matrix_identity(op);
  float c = std::cos(r), s = std::sin(r);
  op.m[0] = c;
  op.m[1] = -s;
  op.m[4] = s;
  op.m[5] = c;
  multiply_onto(a, op);
}

void matrix_translate(matrix& a, float x, float y, float z) {
  matrix op;
  matrix_identity(op);
  // The translation sits in column 3 (m[3], m[7], m[11]), which matrix_apply adds as the fourth
  // term of each row.
  op.m[3] = x;
  op.m[7] = y;
  op.m[11] = z;
  multiply_onto(a, op);
}

void matrix_scale(matrix& a, float s) {
  matrix op;
  matrix_identity(op);
  op.m[0] = op.m[5] = op.m[10] = s;
  multiply_onto(a, op);
}

void matrix_apply(const matrix& a, float x, float y, float z, float out[3]) {
  // Uses only the top three rows, so a point gets no perspective divide.
  for (int i = 0; i < 3; ++i) out[i] = a.m[i * 4] * x + a.m[i * 4 + 1] * y + a.m[i * 4 + 2] * z + a.m[i * 4 + 3];
}

namespace {

// Gauss-Jordan with partial pivoting on doubles; false when singular.
bool general_inverse(const matrix& a, matrix& out) {
  // Augmented matrix [A | I] in doubles; when the left half has been reduced to the identity, the
  // right half is the inverse.
  double w[4][8];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      w[i][j] = a.m[i * 4 + j];
      w[i][j + 4] = i == j ? 1.0 : 0.0;
    }
  for (int col = 0; col < 4; ++col) {
    int piv = col;
    for (int r = col + 1; r < 4; ++r)
      if (std::fabs(w[r][col]) > std::fabs(w[piv][col])) piv = r;
    // Written as !(x > 1e-30) so that a NaN pivot also counts as singular.
    if (!(std::fabs(w[piv][col]) > 1e-30)) return false;
    if (piv != col)
      for (int j = 0; j < 8; ++j) std::swap(w[piv][j], w[col][j]);
    double inv = 1.0 / w[col][col];
    for (int j = 0; j < 8; ++j) w[col][j] *= inv;
    for (int r = 0; r < 4; ++r) {
      if (r == col) continue;
      double f = w[r][col];
      if (f == 0.0) continue;
      for (int j = 0; j < 8; ++j) w[r][j] -= f * w[col][j];
    }
  }
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) out.m[i * 4 + j] = static_cast<float>(w[i][j + 4]);
  return true;
}

}  // namespace

// The fast path treats a as affine: it inverts the upper-left 3 x 3 block by cofactors and sets
// the bottom row to 0 0 0 1 whatever a held there. When the determinant is zero or not finite, it
// falls back to the full elimination, and then to identity if that also fails.
void matrix_invert(const matrix& a, matrix& out) {
  const float* m = a.m;
  // Cofactors of the 3 x 3 block.
  double c00 = double(m[5]) * m[10] - double(m[6]) * m[9];
  double c01 = double(m[6]) * m[8] - double(m[4]) * m[10];
  double c02 = double(m[4]) * m[9] - double(m[5]) * m[8];
  // Expansion along the first row; c00, c01 and c02 also serve as the first column of the inverse.
  double det = m[0] * c00 + m[1] * c01 + m[2] * c02;
  if (det == 0.0 || !std::isfinite(det)) {
    std::fprintf(stderr, "invert_matrix: det = 0 !\n");
    matrix r;
    if (!general_inverse(a, r)) matrix_identity(r);
    out = r;
    return;
  }
  double id = 1.0 / det;
  matrix r;
  r.m[0] = float(c00 * id);
  r.m[1] = float((double(m[2]) * m[9] - double(m[1]) * m[10]) * id);
  r.m[2] = float((double(m[1]) * m[6] - double(m[2]) * m[5]) * id);
  r.m[4] = float(c01 * id);
  r.m[5] = float((double(m[0]) * m[10] - double(m[2]) * m[8]) * id);
  r.m[6] = float((double(m[2]) * m[4] - double(m[0]) * m[6]) * id);
  r.m[8] = float(c02 * id);
  r.m[9] = float((double(m[1]) * m[8] - double(m[0]) * m[9]) * id);
  r.m[10] = float((double(m[0]) * m[5] - double(m[1]) * m[4]) * id);
  // The translation mapped back through the inverted block.
  for (int i = 0; i < 3; ++i)
    r.m[i * 4 + 3] = -(r.m[i * 4] * m[3] + r.m[i * 4 + 1] * m[7] + r.m[i * 4 + 2] * m[11]);
  // Bottom row fixed to 0 0 0 1, matching the affine form that the fast path assumes.
  r.m[12] = r.m[13] = r.m[14] = 0.0f;
  r.m[15] = 1.0f;
  out = r;
}

// ---------------------------------------------------------------------------------------------
// Channels

namespace {

constexpr int kMaxPolyCorners = 12;        // a triangle cut by six planes has at most nine
// Allows an average of four corners per face; draw_mesh_to stops taking faces when fewer than
// kMaxPolyCorners slots remain.
constexpr int kCornerPool = kMaxDrawFaces * 4;  // clipped faces share the pool

struct plane {
  float nx, ny, nz, d;  // inside where n . p + d >= 0
};

struct sort_entry {
  // Holds the bitwise complement of the depth bits, so an ascending sort puts the largest depth
  // first.
  uint32_t key;  // depth bits, far first after the reversal below
  uint32_t slot;
};

struct poly_entry {
  int32_t first;  // into the corner pool
  int32_t count;
  const face* f;
};

// Per-channel settings and work buffers; the frustum_* fields record what the planes were last
// built for.
struct channel_state {
  face_drawer drawer = face_line;
  draw_style style{0xFFFFFF, 255, nullptr, nullptr};
  float near_z = 1.0f, far_z = 100000.0f;
  plane planes[6];
  // -1 cannot match a real size, so the first build_frustum call always builds the planes.
  int frustum_w = -1, frustum_h = -1;
  float frustum_near = -1.0f, frustum_far = -1.0f;
  // Work buffers, taken once in gfx3d_init.
  screen_vertex* corners = nullptr;
  poly_entry* polys = nullptr;
  sort_entry* sort_a = nullptr;
  sort_entry* sort_b = nullptr;
};

channel_state g_channels[kDrawChannels];
// Offsets y * width for each row of the render size; frame_target uses them only while the size
// still matches.
size_t* g_row_table = nullptr;
int g_row_table_w = 0, g_row_table_h = 0;
// exchange(true) lets only the first draw made before init log its warning.
std::atomic<bool> g_warned_uninit{false};

// Every public channel function does nothing, or returns a default, for a channel number out of
// range.
channel_state* channel_at(int c) { return (c >= 0 && c < kDrawChannels) ? &g_channels[c] : nullptr; }

void build_frustum(channel_state& ch, int w, int h) {
  if (ch.frustum_w == w && ch.frustum_h == h && ch.frustum_near == ch.near_z && ch.frustum_far == ch.far_z)
    return;
  // Half the field of view from the focal length, narrowed by 0.001 radian so the side planes lie
  // just inside the screen edges.
  double ax = std::atan2(w * 0.5, double(kFocal)) - 0.001;
  double ay = std::atan2(h * 0.5, double(kFocal)) - 0.001;
  float cx = float(std::cos(ax)), sx = float(std::sin(ax));
  float cy = float(std::cos(ay)), sy = float(std::sin(ay));
  // Left plane: x cos + z sin >= 0 means x/z >= -tan(ax), and that projects to a screen x of about
  // hw - w/2 or more.
  ch.planes[0] = {cx, 0, sx, 0};    // left:   x cos + z sin >= 0
  ch.planes[1] = {-cx, 0, sx, 0};   // right
  ch.planes[2] = {0, cy, sy, 0};    // bottom
  ch.planes[3] = {0, -cy, sy, 0};   // top
  // Near and far: z - near_z >= 0 and far_z - z >= 0.
  ch.planes[4] = {0, 0, 1, -ch.near_z};
  ch.planes[5] = {0, 0, -1, ch.far_z};
  ch.frustum_w = w;
  ch.frustum_h = h;
  ch.frustum_near = ch.near_z;
  ch.frustum_far = ch.far_z;
}

// Nulls the pointers, so draw_mesh_to sees a missing corner pool and refuses to draw.
void free_channel(channel_state& ch) {
  engine_free(ch.corners);
  engine_free(ch.polys);
  engine_free(ch.sort_a);
  engine_free(ch.sort_b);
  ch.corners = nullptr;
  ch.polys = nullptr;
  ch.sort_a = ch.sort_b = nullptr;
}

}  // namespace

void gfx3d_shutdown() {
  for (auto& ch : g_channels) free_channel(ch);
  engine_free(g_row_table);
  g_row_table = nullptr;
  g_row_table_w = g_row_table_h = 0;
}

void gfx3d_init() {
  log_message("> 3dsystem < init");
  // Frees the old buffers first, so calling init again after a size change does not keep the old
  // allocations.
  gfx3d_shutdown();
  int w = render_width > 0 ? render_width : 0;
  int h = render_height > 0 ? render_height : 0;
  if (h > 0) {
    g_row_table = static_cast<size_t*>(engine_alloc(sizeof(size_t) * size_t(h)));
    if (g_row_table) {
      for (int y = 0; y < h; ++y) g_row_table[y] = size_t(y) * size_t(w);
      g_row_table_w = w;
      g_row_table_h = h;
    }
  }
  for (auto& ch : g_channels) {
    ch.corners = static_cast<screen_vertex*>(engine_alloc(sizeof(screen_vertex) * kCornerPool));
    ch.polys = static_cast<poly_entry*>(engine_alloc(sizeof(poly_entry) * kMaxDrawFaces));
    ch.sort_a = static_cast<sort_entry*>(engine_alloc(sizeof(sort_entry) * kMaxDrawFaces));
    ch.sort_b = static_cast<sort_entry*>(engine_alloc(sizeof(sort_entry) * kMaxDrawFaces));
    // A channel that fails any allocation gets all four buffers freed, so checking corners alone
    // in draw_mesh_to covers all of them.
    if (!ch.corners || !ch.polys || !ch.sort_a || !ch.sort_b) free_channel(ch);
    // Forces the planes to be rebuilt for the new render size.
    ch.frustum_w = -1;
  }
  g_warned_uninit = false;
}

draw_target frame_target(uint32_t* frame) {
  draw_target t{frame, render_width, render_height, nullptr};
  // Otherwise row_offset stays null; draw_mesh_dots, for one, then computes y * width itself.
  if (g_row_table && g_row_table_w == render_width && g_row_table_h == render_height) t.row_offset = g_row_table;
  return t;
}

void set_face_drawer(int channel, face_drawer d) {
  // A null drawer restores face_line rather than leaving the channel without one.
  if (auto* ch = channel_at(channel)) ch->drawer = d ? d : face_line;
}

void set_draw_style(int channel, const draw_style& s) {
  if (auto* ch = channel_at(channel)) {
    ch->style = s;
    // The level is clamped to 0..255; draw_mesh_dots relies on this when it forms 255 - level.
    ch->style.level = s.level < 0 ? 0 : (s.level > 255 ? 255 : s.level);
  }
}

draw_style get_draw_style(int channel) {
  if (auto* ch = channel_at(channel)) return ch->style;
  return draw_style{0, 0, nullptr, nullptr};
}

void set_clip_range(int channel, float near_z, float far_z) {
  auto* ch = channel_at(channel);
  if (!ch) return;
  // A near plane at the eye would divide by zero in the projection.
  if (!(near_z >= 0.01f)) near_z = 0.01f;
  if (!(far_z > near_z)) far_z = near_z + 1.0f;
  if (!std::isfinite(far_z)) far_z = 1e30f;
  ch->near_z = near_z;
  ch->far_z = far_z;
}

// ---------------------------------------------------------------------------------------------
// Transform and projection

void transform_mesh(mesh& a, const matrix& camera) {
  // Brings the vertices into camera space with inverse(camera) * a.m, so camera describes where
  // the camera sits. Vertices marked kVertexNormal get only the 3 x 3 part and are then
  // renormalised.
  matrix inv, full;
  matrix_invert(camera, inv);
  matrix_multiply(inv, a.m, full);
  const float* m = full.m;
  for (int i = 0; i < a.vertex_count; ++i) {
    vertex& v = a.vertices[i];
    if (v.normal == kVertexNormal) {
      float x = m[0] * v.x + m[1] * v.y + m[2] * v.z;
      float y = m[4] * v.x + m[5] * v.y + m[6] * v.z;
      float z = m[8] * v.x + m[9] * v.y + m[10] * v.z;
      float len = std::sqrt(x * x + y * y + z * z);
      // A normal of near-zero length becomes (0, 0, 0) instead of infinities or NaN.
      float k = len > 1e-20f ? 1.0f / len : 0.0f;
      v.cx = x * k;
      v.cy = y * k;
      v.cz = z * k;
    } else {
      v.cx = m[0] * v.x + m[1] * v.y + m[2] * v.z + m[3];
      v.cy = m[4] * v.x + m[5] * v.y + m[6] * v.z + m[7];
      v.cz = m[8] * v.x + m[9] * v.y + m[10] * v.z + m[11];
    }
  }
}

namespace {

// Screen coordinate, truncated toward zero, kept where an int32 and later arithmetic are safe.
inline int32_t screen_coord(float centre, float offset) {
  // NaN or anything at or below -1e8 becomes kOffScreen * 100, and large values are capped at 1e8;
  // a value like -0.5 truncates to 0.
  float s = centre + offset;
  if (!(s > -1e8f)) return kOffScreen * 100;
  if (s > 1e8f) s = 1e8f;
  return static_cast<int32_t>(s);
}

// Sub-pixel screen position; the drawers work with these, so a corner shared by two faces
// lands on the same spot in both.
inline float project_x(float hw, float x, float z) { return hw + x * (kFocal / z); }
inline float project_y(float hh, float y, float z) { return hh - y * (kFocal / z); }

}  // namespace

void project_mesh(mesh& a) {
  // Integer halves: a width of 321 gives hw = 160.
  float hw = float(render_width / 2), hh = float(render_height / 2);
  for (int i = 0; i < a.vertex_count; ++i) {
    vertex& v = a.vertices[i];
    if (v.normal == kVertexNormal) continue;
    // Points at or behind the eye, or with a NaN depth, are sent off screen rather than divided by
    // a zero or negative z.
    if (!(v.cz > 0.0f)) {
      v.sx = v.sy = kOffScreen;
      continue;
    }
    v.sx = screen_coord(0.0f, project_x(hw, v.cx, v.cz));
    v.sy = screen_coord(0.0f, project_y(hh, v.cy, v.cz));
  }
}

// ---------------------------------------------------------------------------------------------
// Clipping, sorting, drawing

namespace {

struct clip_vertex {
  // u, v and colour are carried as floats so that clipping can interpolate them along with the
  // position.
  float x, y, z, u, v, c;
};

inline float plane_dist(const plane& p, const clip_vertex& v) { return p.nx * v.x + p.ny * v.y + p.nz * v.z + p.d; }

// Sutherland-Hodgman against one plane; returns the new corner count.
int clip_polygon(const plane& p, const clip_vertex* in, int n, clip_vertex* out) {
  // For each edge a -> b it keeps a when a is inside, and adds the crossing point when the edge
  // crosses the plane. Example: ds = 2 and de = -2 give t = 2 / 4 = 0.5, the midpoint of the edge.
  int m = 0;
  for (int i = 0; i < n; ++i) {
    const clip_vertex& a = in[i];
    const clip_vertex& b = in[(i + 1) % n];
    float da = plane_dist(p, a), db = plane_dist(p, b);
    if (da >= 0) out[m++] = a;
    if ((da >= 0) != (db >= 0)) {
      // Always cut from the inside corner, so that two faces sharing the edge get the same point.
      const clip_vertex& s = da >= 0 ? a : b;
      const clip_vertex& e = da >= 0 ? b : a;
      const float ds = da >= 0 ? da : db, de = da >= 0 ? db : da;
      // fmin / fmax also turn a NaN from infinite distances into an end of the edge.
      const float t = std::fmin(std::fmax(ds / (ds - de), 0.0f), 1.0f);
      clip_vertex r;
      r.x = s.x + (e.x - s.x) * t;
      r.y = s.y + (e.y - s.y) * t;
      r.z = s.z + (e.z - s.z) * t;
      r.u = s.u + (e.u - s.u) * t;
      r.v = s.v + (e.v - s.v) * t;
      r.c = s.c + (e.c - s.c) * t;
      out[m++] = r;
    }
    // An edge adds at most two corners, so m is at most 12 (kMaxPolyCorners) when this stops; the
    // remaining edges are not visited.
    if (m >= kMaxPolyCorners - 1) break;
  }
  return m;
}

// Stable LSD radix sort on the 32-bit keys, ascending.
void radix_sort(sort_entry* a, sort_entry* tmp, int n) {
  // Four counting passes over the key bytes, lowest byte first; each pass is stable, so the order
  // set by the lower bytes survives the higher ones.
  for (int shift = 0; shift < 32; shift += 8) {
    uint32_t count[257] = {};
    // Counts are stored one slot up, so that after the prefix sum count[b] is the first output
    // index for byte b.
    for (int i = 0; i < n; ++i) ++count[((a[i].key >> shift) & 0xFF) + 1];
    for (int i = 0; i < 256; ++i) count[i + 1] += count[i];
    for (int i = 0; i < n; ++i) tmp[count[(a[i].key >> shift) & 0xFF]++] = a[i];
    std::swap(a, tmp);
  }
  // Four passes: the result is back in the original array.
}

inline uint32_t far_first_key(float depth) {
  // Depths of drawn faces are positive, so their bit patterns order like the values.
  uint32_t bits;
  // Depths that are zero, negative or NaN all map to the key of 0.
  if (!(depth > 0.0f)) depth = 0.0f;
  std::memcpy(&bits, &depth, 4);
  // Depth 1.0f has the bits 0x3F800000 and gets the key 0xC07FFFFF; depth 2.0f (0x40000000) gets
  // 0xBFFFFFFF, the smaller key, so it is drawn first.
  return ~bits;
}

}  // namespace

bool inside_frustum(int channel, float x, float y, float z) {
  auto* ch = channel_at(channel);
  if (!ch) return false;
  // The planes are built for the render size, not for any target size.
  build_frustum(*ch, render_width, render_height);
  clip_vertex v{x, y, z, 0, 0, 0};
  for (const auto& p : ch->planes)
    if (!(plane_dist(p, v) >= 0)) return false;
  return true;
}

int draw_mesh(uint32_t* frame, int channel, mesh& a, int mode, int amount) {
  return draw_mesh_to(frame_target(frame), channel, a, mode, amount);
}

// Returns the number of faces drawn. Each face visited also gets its clip class and its depth (the
// largest corner cz) written back into the mesh.
int draw_mesh_to(const draw_target& t, int channel, mesh& a, int mode, int amount) {
  auto* ch = channel_at(channel);
  if (!ch || !t.pixels || t.width <= 0 || t.height <= 0 || a.face_count <= 0 || !a.faces || !a.vertices) return 0;
  if (!ch->corners) {
    if (!g_warned_uninit.exchange(true)) log_message("!! 3dsystem: drawing before init");
    return 0;
  }
  build_frustum(*ch, t.width, t.height);
  const float hw = float(t.width / 2), hh = float(t.height / 2);

  int polys = 0, corners_used = 0;
  clip_vertex buf_a[kMaxPolyCorners], buf_b[kMaxPolyCorners];
  // At most kMaxDrawFaces faces are kept; the faces after that are not visited.
  for (int fi = 0; fi < a.face_count && polys < kMaxDrawFaces; ++fi) {
    face& f = a.faces[fi];
    const vertex* c[3];
    bool bad = false;
    for (int k = 0; k < 3; ++k) {
      int idx = f.corner[k];
      if (idx < 0 || idx >= a.vertex_count) {
        bad = true;
        break;
      }
      c[k] = &a.vertices[idx];
    }
    if (bad) {
      // A face with a corner index out of range is marked outside and skipped.
      f.clip = kFaceOutside;
      continue;
    }
    float depth = c[0]->cz;
    if (c[1]->cz > depth) depth = c[1]->cz;
    if (c[2]->cz > depth) depth = c[2]->cz;
    f.depth = depth;
    // Which planes each corner is outside of.
    unsigned out_all = 0x3F, out_any = 0;
    for (int k = 0; k < 3; ++k) {
      clip_vertex v{c[k]->cx, c[k]->cy, c[k]->cz, 0, 0, 0};
      unsigned bits = 0;
      for (int p = 0; p < 6; ++p)
        if (!(plane_dist(ch->planes[p], v) >= 0)) bits |= 1u << p;
      out_all &= bits;
      out_any |= bits;
    }
    if (out_all) {
      f.clip = kFaceOutside;
      continue;
    }
    // break, not continue: once the pool cannot take another polygon of the largest size, the
    // remaining faces are neither classified nor drawn.
    if (corners_used + kMaxPolyCorners > kCornerPool) break;
    screen_vertex* dst = ch->corners + corners_used;
    int n;
    if (!out_any) {
      f.clip = kFaceInside;
      for (int k = 0; k < 3; ++k)
        dst[k] = screen_vertex{project_x(hw, c[k]->cx, c[k]->cz), project_y(hh, c[k]->cy, c[k]->cz), c[k]->cz,
                               c[k]->u, c[k]->v, c[k]->colour};
      n = 3;
    } else {
      f.clip = kFaceClipped;
      for (int k = 0; k < 3; ++k)
        buf_a[k] = clip_vertex{c[k]->cx, c[k]->cy, c[k]->cz, c[k]->u, c[k]->v, float(c[k]->colour)};
      n = 3;
      clip_vertex* in = buf_a;
      clip_vertex* out = buf_b;
      for (int p = 0; p < 6 && n >= 3; ++p) {
        // Only the planes that some corner lies outside are applied.
        if (!(out_any & (1u << p))) continue;
        n = clip_polygon(ch->planes[p], in, n, out);
        std::swap(in, out);
      }
      if (n < 3) {
        f.clip = kFaceOutside;
        continue;
      }
      for (int k = 0; k < n; ++k) {
        // z is raised to near_z against rounding just behind the plane; colour is clamped to
        // 0..255 and u, v to at least 0.
        float z = in[k].z > ch->near_z ? in[k].z : ch->near_z;
        float col = std::fmin(std::fmax(in[k].c, 0.0f), 255.0f);
        dst[k] = screen_vertex{project_x(hw, in[k].x, z), project_y(hh, in[k].y, z), z, std::fmax(in[k].u, 0.0f),
                               std::fmax(in[k].v, 0.0f), uint8_t(col)};
      }
    }
    ch->polys[polys] = poly_entry{corners_used, n, &f};
    // The sort keeps only slot numbers; the polygon data stays in place in polys and the corner
    // pool.
    ch->sort_a[polys] = sort_entry{far_first_key(depth), uint32_t(polys)};
    corners_used += n;
    ++polys;
  }
  radix_sort(ch->sort_a, ch->sort_b, polys);

  int draw_count = polys;
  // Mode 1 draws only the farthest amount/10000 of the kept faces: amount 2500 with 400 faces
  // draws the 100 farthest. The 64-bit product cannot overflow.
  if (mode == 1) {
    int64_t amt = amount < 0 ? 0 : (amount > 10000 ? 10000 : amount);
    draw_count = int(amt * polys / 10000);
  }
  for (int i = 0; i < draw_count; ++i) {
    const poly_entry& pe = ch->polys[ch->sort_a[i].slot];
    draw_poly p{ch->corners + pe.first, pe.count, pe.f, &a};
    ch->drawer(t, p, ch->style);
  }
  return draw_count;
}

// Draws a size x size square (size clamped to 1..64) at each point vertex inside all six planes,
// blended in the style colour at the style level. Returns the count of such vertices.
int draw_mesh_dots(const draw_target& t, int channel, const mesh& a, int size) {
  auto* ch = channel_at(channel);
  if (!ch || !t.pixels || t.width <= 0 || t.height <= 0 || !a.vertices) return 0;
  build_frustum(*ch, t.width, t.height);
  if (size < 1) size = 1;
  if (size > 64) size = 64;
  const float hw = float(t.width / 2), hh = float(t.height / 2);
  const uint32_t col = ch->style.colour;
  // keep + level = 255: for a byte of 100 under colour 200 at level 128, the result is (100*127 +
  // 200*128) / 255 = 150.
  const uint32_t lv = uint32_t(ch->style.level), keep = 255 - lv;  // full level gives the colour itself
  const uint32_t cr = (col >> 16) & 0xFF, cg = (col >> 8) & 0xFF, cb = col & 0xFF;
  int dots = 0;
  for (int i = 0; i < a.vertex_count; ++i) {
    const vertex& v = a.vertices[i];
    if (v.normal == kVertexNormal) continue;
    clip_vertex cv{v.cx, v.cy, v.cz, 0, 0, 0};
    bool in = true;
    for (const auto& p : ch->planes) in = in && plane_dist(p, cv) >= 0;
    if (!in) continue;
    // The square is centred by size / 2: size 4 covers sx - 2 to sx + 1.
    int x0 = screen_coord(0.0f, project_x(hw, v.cx, v.cz)) - size / 2;
    int y0 = screen_coord(0.0f, project_y(hh, v.cy, v.cz)) - size / 2;
    ++dots;
    // The loops start at 0 and stop at the target's edge, so a square partly off the target is cut
    // to fit.
    for (int y = y0 < 0 ? 0 : y0; y < y0 + size && y < t.height; ++y) {
      uint32_t* row = t.pixels + (t.row_offset ? t.row_offset[y] : size_t(y) * size_t(t.width));
      for (int x = x0 < 0 ? 0 : x0; x < x0 + size && x < t.width; ++x) {
        uint32_t d = row[x];
        uint32_t r = (((d >> 16) & 0xFF) * keep + cr * lv) / 255;
        uint32_t g = (((d >> 8) & 0xFF) * keep + cg * lv) / 255;
        uint32_t b = ((d & 0xFF) * keep + cb * lv) / 255;
        // The top byte of the pixel is kept unchanged.
        row[x] = (d & 0xFF000000u) | (r << 16) | (g << 8) | b;
      }
    }
  }
  return dots;
}

}  // namespace vx
