// The software 3D renderer: matrices, models and meshes, the two model readers, camera
// transform and projection, frustum clipping, back-to-front sorting and the face drawers.
//
// Conventions: column vectors (p' = M p); every elementary operation multiplies onto the
// current matrix from the right (M = M x Op), so the operation added last is the first one a
// vertex meets. The camera looks down +z, screen y grows downwards, and the focal length is
// 256 pixels at every render size.
#pragma once
#include <cstddef>
#include <cstdint>

#include "gfx/picture.h"

namespace vx {

// ---------------------------------------------------------------------------------------------
// Matrices

struct matrix {
  float m[16];  // row-major: m[row * 4 + col]; translation in m[3], m[7], m[11]
};

void matrix_identity(matrix& a);
void matrix_rotate_x(matrix& a, float radians);
void matrix_rotate_y(matrix& a, float radians);
void matrix_rotate_z(matrix& a, float radians);
void matrix_translate(matrix& a, float x, float y, float z);
void matrix_scale(matrix& a, float s);
// out = a x b (out may alias either).
void matrix_multiply(const matrix& a, const matrix& b, matrix& out);
// Inverse of an affine matrix. A singular one prints "invert_matrix: det = 0 !" and falls back
// to a general inverse; when that is singular too the result is the identity.
void matrix_invert(const matrix& a, matrix& out);
void matrix_apply(const matrix& a, float x, float y, float z, float out[3]);

// ---------------------------------------------------------------------------------------------
// Models

enum : uint8_t { kVertexPosition = 0, kVertexNormal = 1 };
enum : uint8_t { kFaceInside = 0, kFaceClipped = 1, kFaceOutside = 2 };

struct vertex {
  float x, y, z;     // model space (file y and z swapped on load)
  float cx, cy, cz;  // camera space (transform_mesh)
  int32_t sx, sy;    // screen (project_mesh)
  float u, v;        // texture coordinates, never negative
  uint8_t normal;    // kVertexPosition or kVertexNormal
  uint8_t colour;    // colour / alpha byte, 255 after loading
  int32_t index;
};

struct face {
  int32_t corner[3];  // indices into the mesh's vertex array
  int32_t normal;     // the face's normal entry (position count + face index)
  float depth;        // largest camera z of the corners
  const picture* texture;
  uint8_t clip;  // kFaceInside / kFaceClipped / kFaceOutside after the last draw_mesh
  int32_t index;
};

struct mesh {
  matrix m;              // identity after loading
  int32_t vertex_count;  // positions + one normal entry per face
  int32_t face_count;
  vertex* vertices;
  face* faces;
  int32_t position_count;  // vertices that are positions (the normals follow them)
};

constexpr int kMaxMeshes = 100;

struct model {
  char name[256];
  int32_t mesh_count;
  mesh* meshes;
};

// Readers: 1 on success, 0 on failure (the model is left without meshes). Names are data
// names ("3dview\torus.3d"), refused when they could leave the data tree.
int load_model_3d(const char* name, model& out);
int load_model_3ds(const char* name, model& out);
// The same readers over bytes in memory (used by the file readers and the fuzz targets).
int parse_model_3d(const uint8_t* data, size_t size, model& out, const char* name);
int parse_model_3ds(const uint8_t* data, size_t size, model& out, const char* name);

// Builds a mesh from positions in file order (x, y, z; the file's y and z are swapped here),
// optional u, v pairs (made non-negative; pairs beyond +-1048576 become 0, 0) and corner index
// triples. Normals are computed. False, with the mesh left empty, when a corner index is out of
// range or memory runs out.
bool build_mesh(mesh& out, const float* xyz, const float* uv, int vertex_count, const int32_t* corners,
                int face_count);
void free_mesh(mesh& a);
// Releases the meshes; the model is empty afterwards.
void free_model(model& a);
// Deep copy (dst is freed first). Returns false when memory ran out (dst left empty).
bool copy_model(model& dst, const model& src);
// Sets every face's texture.
void set_mesh_texture(mesh& a, const picture* texture);
// Recomputes the face normal entries from the model positions (after morphing).
void compute_face_normals(mesh& a);

// ---------------------------------------------------------------------------------------------
// Drawing

constexpr int kDrawChannels = 4;
constexpr int kMaxDrawFaces = 32768;
constexpr float kFocal = 256.0f;

// A destination: width x height 32-bit pixels, rows `width` apart. `row_offset`, when set,
// holds the pixel offset of each of the `height` rows.
struct draw_target {
  uint32_t* pixels;
  int width;
  int height;
  const size_t* row_offset;
};
// The render-size frame with the row table built by gfx3d_init.
draw_target frame_target(uint32_t* frame);

// One corner of a projected polygon. z is the camera depth (1 for flat 2D use).
struct screen_vertex {
  float x, y, z;
  float u, v;
  uint8_t colour;
};

// A convex polygon handed to a face drawer (3..12 corners).
struct draw_poly {
  const screen_vertex* v;
  int count;
  const face* f;   // the face it came from (null for 2D use)
  mesh* source;    // its mesh (null for 2D use)
};

// What the calling source chose for a channel: colour 0x00RRGGBB, level 0..255, an optional
// texture that overrides the faces' own, and a pointer for drawers of its own.
struct draw_style {
  uint32_t colour;
  int level;
  const picture* texture;
  void* user;
};

using face_drawer = void (*)(const draw_target& t, const draw_poly& p, const draw_style& s);

// The drawers offered. They clip to the target, whatever the coordinates.
void face_flat(const draw_target& t, const draw_poly& p, const draw_style& s);
void face_flat_level(const draw_target& t, const draw_poly& p, const draw_style& s);
void face_textured(const draw_target& t, const draw_poly& p, const draw_style& s);
void face_line(const draw_target& t, const draw_poly& p, const draw_style& s);
void face_line_add(const draw_target& t, const draw_poly& p, const draw_style& s);
// The antialiased line the line drawers use (level 0..255); additive adds instead of blending.
void blend_line_3d(const draw_target& t, int x0, int y0, int x1, int y1, uint32_t colour, int level,
                   bool additive);

// Must run before drawing (and again when the render size changes): row table, channel
// buffers and frusta. Logs "> 3dsystem < init".
void gfx3d_init();
void gfx3d_shutdown();

void set_face_drawer(int channel, face_drawer d);
void set_draw_style(int channel, const draw_style& s);
draw_style get_draw_style(int channel);
// Near and far planes; near is kept at 0.01 or more and far beyond near.
void set_clip_range(int channel, float near_z, float far_z);

// Camera-space position of every vertex: camera inverse x mesh matrix x model position;
// normal entries turn with the rotation part only.
void transform_mesh(mesh& a, const matrix& camera);
// Screen positions of the positions: W/2 + 256 x / z and H/2 - 256 y / z, truncated toward
// zero. Vertices at or behind the eye get kOffScreen.
constexpr int32_t kOffScreen = -1000000;
void project_mesh(mesh& a);
// Clips, sorts (farthest first) and draws the faces with the channel's drawer, from the camera
// positions of transform_mesh (projected at sub-pixel precision). Mode 1 draws only the farthest
// amount / 10000 of the sorted faces. Returns the number of polygons drawn. The frustum and the
// projection follow the target's size.
int draw_mesh(uint32_t* frame, int channel, mesh& a, int mode, int amount);
int draw_mesh_to(const draw_target& t, int channel, mesh& a, int mode, int amount);
// Dots: every position inside the channel's frustum as a size x size square, blended with the
// channel's colour and level. Returns the number of dots.
int draw_mesh_dots(const draw_target& t, int channel, const mesh& a, int size);
// Whether a camera-space point lies inside the channel's frustum.
bool inside_frustum(int channel, float x, float y, float z);

}  // namespace vx
