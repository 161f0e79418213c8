// Procedural meshes and writers for the two model formats: the show's models and test fixtures.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vx {

// A triangle mesh in model space (y up, z into the screen); the writers put y and z in the
// files' order.
struct geom_mesh {
  std::string name;
  std::vector<float> xyz;      // 3 per vertex
  std::vector<float> uv;       // 2 per vertex
  std::vector<uint32_t> tris;  // 3 per face
  int vertex_count() const { return int(xyz.size() / 3); }
  int face_count() const { return int(tris.size() / 3); }
};

// Ring of radius `major` around the y axis, tube radius `minor`.
geom_mesh make_torus(float major, float minor, int rings, int sides);
// (p, q) torus knot: a tube of radius `tube` following the knot on a torus of radii major, minor.
geom_mesh make_knot(int p, int q, float major, float minor, float tube, int segments, int sides);
// Axis-aligned cube with its own texture square on every side.
geom_mesh make_cube(float half);
// Block letters (A-Z, 0-9, space) from a 5 x 7 grid, each run of cells a box `depth` deep.
geom_mesh make_text(const std::string& text, float cell, float depth);

// File images. Empty when a mesh is too large for the format (more than 65535 vertices or faces).
std::vector<uint8_t> encode_3d(const std::vector<geom_mesh>& meshes);
std::vector<uint8_t> encode_3ds(const std::vector<geom_mesh>& meshes);

}  // namespace vx
