/*
 * Builds triangle meshes by geometry: a torus, a torus knot, a cube and block-letter text. Each
 * goes into a geom_mesh of positions, texture coordinates and triangle indices. Each generator
 * appends vertices with add_vertex and triangles with add_tri or grid_faces, so every index is a
 * place in the mesh's own vertex list. Lists of meshes are written either to the layout parse_3d
 * reads or to chunked 3DS data. Both writers first run fits_format and swap the second and third
 * coordinates, since the files keep height third.
 */
#include "gfx/model_build.h"

#include <cctype>
#include <cmath>
#include <cstring>

namespace vx {

namespace {

constexpr float kTwoPi = 6.283185307f;

// Keeps xyz and uv in step, at three floats and two floats per vertex.
void add_vertex(geom_mesh& g, float x, float y, float z, float u, float v) {
  g.xyz.insert(g.xyz.end(), {x, y, z});
  g.uv.insert(g.uv.end(), {u, v});
}

void add_tri(geom_mesh& g, uint32_t a, uint32_t b, uint32_t c) { g.tris.insert(g.tris.end(), {a, b, c}); }

// A grid of (cols + 1) x (rows + 1) vertices already added from `base`, closed into quads.
void grid_faces(geom_mesh& g, uint32_t base, int cols, int rows) {
  // Vertices are row-major with cols + 1 per row, so the seam column repeats the first. Each cell
  // splits into triangles a-b-d and a-d-c. With cols 3 and base 0, cell (1, 0) uses a 1, b 2, c 5,
  // d 6.
  for (int j = 0; j < rows; ++j)
    for (int i = 0; i < cols; ++i) {
      uint32_t a = base + uint32_t(j * (cols + 1) + i), b = a + 1;
      uint32_t c = a + uint32_t(cols + 1), d = c + 1;
      add_tri(g, a, b, d);
      add_tri(g, a, d, c);
    }
}

// Box from (x0, y0, z0) to (x1, y1, z1), texture square per side.
void add_box(geom_mesh& g, float x0, float y0, float z0, float x1, float y1, float z1) {
  // Each side gets its own four vertices rather than shared corners, so each side can carry a full
  // 0..1 texture square. A box adds 24 vertices and 12 triangles.
  const float p[8][3] = {{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0},
                         {x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}};
  // Each side as four corners in order around it, seen from outside.
  static const int side[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {3, 7, 6, 2}, {0, 4, 7, 3}, {1, 2, 6, 5}};
  // Listed in the same order as each side's corners, so corner k of a side gets uv[k].
  static const float uv[4][2] = {{0, 1}, {0, 0}, {1, 0}, {1, 1}};
  for (const auto& s : side) {
    uint32_t base = uint32_t(g.vertex_count());
    for (int k = 0; k < 4; ++k) add_vertex(g, p[s[k]][0], p[s[k]][1], p[s[k]][2], uv[k][0], uv[k][1]);
    add_tri(g, base, base + 1, base + 2);
    add_tri(g, base, base + 2, base + 3);
  }
}

// 5 x 7 block glyphs, one string of 35 cells per character, top row first.
const char* glyph(char c) {
  // Letters are matched after toupper. Any other character gets the empty pattern, which adds no
  // boxes but still takes its cell in make_text.
  switch (std::toupper(static_cast<unsigned char>(c))) {
    case 'A': return ".###.#...##...#######...##...##...#";
    case 'B': return "####.#...#####.#...##...##...#####.";
    case 'C': return ".####.#...#....#....#....#.....####";
    case 'D': return "####.#...##...##...##...##...#####.";
    case 'E': return "######....####.#....#....#....#####";
    case 'F': return "######....####.#....#....#....#....";
    case 'G': return ".####.#....#..###...##...##...#.###";
    case 'H': return "#...##...##...#######...##...##...#";
    case 'I': return "#####..#....#....#....#....#..#####";
    case 'J': return "..###...#....#....#....##...#.###..";
    case 'K': return "#...##..#.###..#..#.#...##...##...#";
    case 'L': return "#....#....#....#....#....#....#####";
    case 'M': return "#...###.###.#.##...##...##...##...#";
    case 'N': return "#...###..##.#.##..###...##...##...#";
    case 'O': return ".###.#...##...##...##...##...#.###.";
    case 'P': return "####.#...##...#####.#....#....#....";
    case 'Q': return ".###.#...##...##...##.#.##..#..##.#";
    case 'R': return "####.#...##...#####.#.#..#..#.#...#";
    case 'S': return ".#####....#.....###.....#....#####.";
    case 'T': return "#####..#....#....#....#....#....#..";
    case 'U': return "#...##...##...##...##...##...#.###.";
    case 'V': return "#...##...##...##...##...#.#.#...#..";
    case 'W': return "#...##...##...##...##.#.###.###...#";
    case 'X': return "#...##...#.#.#...#...#.#.#...##...#";
    case 'Y': return "#...##...#.#.#...#....#....#....#..";
    case 'Z': return "#####....#...#...#...#...#....#####";
    case '0': return ".###.#...##..###.#.###..##...#.###.";
    case '1': return "..#...##....#....#....#....#..#####";
    case '2': return ".###.#...#....#...#...#...#...#####";
    case '3': return "####.....#....#.###.....#....#####.";
    case '4': return "#...##...##...######....#....#....#";
    case '5': return "######....####.....#....#....#####.";
    case '6': return ".###.#....#....####.#...##...#.###.";
    case '7': return "#####....#...#...#...#....#....#...";
    case '8': return ".###.#...##...#.###.#...##...#.###.";
    case '9': return ".###.#...##...#.####....#....#.###.";
    default: return "...................................";
  }
}

// Writes values least significant byte first whatever the host order. f32 writes the float's bit
// pattern through u32.
struct byte_writer {
  std::vector<uint8_t> b;
  void u16(uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
  }
  void u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
  }
  void f32(float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    u32(v);
  }
  // Starts a chunk with a 16-bit id and a zero 32-bit length, and returns its start so end can
  // fill in the length.
  size_t begin(uint16_t id) {
    size_t at = b.size();
    u16(id);
    u32(0);
    return at;
  }
  // The length runs from the chunk's own id, so it includes the 6-byte header: a chunk holding one
  // u32 gets 10. Each end must come after everything the chunk contains, so inner chunks are
  // closed first.
  void end(size_t at) {
    uint32_t len = uint32_t(b.size() - at);
    for (int i = 0; i < 4; ++i) b[at + 2 + size_t(i)] = uint8_t(len >> (8 * i));
  }
};

// Both writers store counts and corner indices in 16 bits. More than 65535 vertices or faces, or
// any corner past the vertex list, refuses the whole list, and the writers then return an empty
// vector.
bool fits_format(const std::vector<geom_mesh>& meshes) {
  for (const auto& g : meshes) {
    if (g.vertex_count() > 65535 || g.face_count() > 65535) return false;
    for (uint32_t t : g.tris)
      if (t >= uint32_t(g.vertex_count())) return false;
  }
  return true;
}

}  // namespace

// Angle a runs around the main circle in the x-z plane and b around the tube, with y as height.
// Both loops include their end so the texture seam gets duplicate vertices, giving (rings + 1) x
// (sides + 1) vertices. Counts below 3 are raised to 3: rings 3 and sides 3 give 16 vertices and
// 18 triangles.
geom_mesh make_torus(float major, float minor, int rings, int sides) {
  geom_mesh g;
  g.name = "torus";
  if (rings < 3) rings = 3;
  if (sides < 3) sides = 3;
  for (int j = 0; j <= sides; ++j) {
    float b = kTwoPi * float(j) / float(sides);
    for (int i = 0; i <= rings; ++i) {
      float a = kTwoPi * float(i) / float(rings);
      float r = major + minor * std::cos(b);
      add_vertex(g, r * std::cos(a), minor * std::sin(b), r * std::sin(a), float(i) / float(rings),
                 float(j) / float(sides));
    }
  }
  grid_faces(g, 0, rings, sides);
  return g;
}

// The tube centre follows a curve that winds p times around the y axis and q times around the tube
// circle. The tangent comes from a second point 0.001 further along t. Each ring of vertices lies
// in the plane of the two frame vectors.
geom_mesh make_knot(int p, int q, float major, float minor, float tube, int segments, int sides) {
  geom_mesh g;
  g.name = "knot";
  if (segments < 3) segments = 3;
  if (sides < 3) sides = 3;
  auto centre = [&](float t, float out[3]) {
    float r = major + minor * std::cos(float(q) * t);
    out[0] = r * std::cos(float(p) * t);
    out[1] = minor * std::sin(float(q) * t);
    out[2] = r * std::sin(float(p) * t);
  };
  for (int j = 0; j <= sides; ++j) {
    float b = kTwoPi * float(j) / float(sides);
    for (int i = 0; i <= segments; ++i) {
      float t = kTwoPi * float(i) / float(segments);
      float c[3], n[3];
      centre(t, c);
      centre(t + 0.001f, n);
      float tx = n[0] - c[0], ty = n[1] - c[1], tz = n[2] - c[2];
      float tl = std::sqrt(tx * tx + ty * ty + tz * tz);
      tx /= tl;
      ty /= tl;
      tz /= tl;
      // Normal frame: away from the y axis, made perpendicular to the tangent, and its cross.
      float ax = c[0], ay = 0, az = c[2];
      float d = ax * tx + ay * ty + az * tz;
      ax -= d * tx;
      ay -= d * ty;
      az -= d * tz;
      float al = std::sqrt(ax * ax + ay * ay + az * az);
      ax /= al;
      ay /= al;
      az /= al;
      float bx = ty * az - tz * ay, by = tz * ax - tx * az, bz = tx * ay - ty * ax;
      float cb = std::cos(b) * tube, sb = std::sin(b) * tube;
      // u runs 0 to 4 along the knot, so the texture repeats four times; v goes once around the
      // tube.
      add_vertex(g, c[0] + ax * cb + bx * sb, c[1] + ay * cb + by * sb, c[2] + az * cb + bz * sb,
                 float(i) / float(segments) * 4.0f, float(j) / float(sides));
    }
  }
  grid_faces(g, 0, segments, sides);
  return g;
}

geom_mesh make_cube(float half) {
  geom_mesh g;
  g.name = "cube";
  add_box(g, -half, -half, -half, half, half, half);
  return g;
}

// Each character takes 6 cells of width, 5 of glyph and 1 gap, and the whole line is centred on x
// = 0. Rows step down from y = 3.5 cells, so the 7 rows centre on 0. With "AB" and cell 1 the
// width is 12, so A starts at x = -6 and B at x = 0. Each horizontal run of '#' becomes one box,
// so a full row is a single box.
geom_mesh make_text(const std::string& text, float cell, float depth) {
  geom_mesh g;
  g.name = "text";
  const float width = float(text.size()) * 6.0f * cell;
  const float x_origin = -width * 0.5f, y_origin = 3.5f * cell;
  for (size_t ci = 0; ci < text.size(); ++ci) {
    const char* cells = glyph(text[ci]);
    for (int row = 0; row < 7; ++row) {
      int col = 0;
      while (col < 5) {
        if (cells[row * 5 + col] != '#') {
          ++col;
          continue;
        }
        // run ends on the first non-'#' cell or at column 5, and scanning resumes from there.
        int run = col;
        while (run < 5 && cells[row * 5 + run] == '#') ++run;
        float x0 = x_origin + (float(ci) * 6.0f + float(col)) * cell;
        float x1 = x_origin + (float(ci) * 6.0f + float(run)) * cell;
        float y1 = y_origin - float(row) * cell, y0 = y1 - cell;
        add_box(g, x0, y0, -depth * 0.5f, x1, y1, depth * 0.5f);
        col = run;
      }
    }
  }
  return g;
}

// Writes the layout parse_3d reads: a mesh count, then per mesh the counts, five floats per vertex
// and four 16-bit indices per face. Vertices without uv entries get 0, and the fourth index is
// always 0.
std::vector<uint8_t> encode_3d(const std::vector<geom_mesh>& meshes) {
  if (!fits_format(meshes)) return {};
  byte_writer w;
  w.u32(uint32_t(meshes.size()));
  for (const auto& g : meshes) {
    const int nv = g.vertex_count();
    w.u32(uint32_t(nv));
    w.u32(uint32_t(g.face_count()));
    for (int i = 0; i < nv; ++i) {
      w.f32(g.xyz[size_t(i) * 3]);
      w.f32(g.xyz[size_t(i) * 3 + 2]);  // files keep height third
      w.f32(g.xyz[size_t(i) * 3 + 1]);
      w.f32(size_t(i) * 2 < g.uv.size() ? g.uv[size_t(i) * 2] : 0.0f);
      w.f32(size_t(i) * 2 + 1 < g.uv.size() ? g.uv[size_t(i) * 2 + 1] : 0.0f);
    }
    for (size_t f = 0; f < g.tris.size(); f += 3) {
      w.u16(g.tris[f]);
      w.u16(g.tris[f + 1]);
      w.u16(g.tris[f + 2]);
      w.u16(0);
    }
  }
  return w.b;
}

// Chunks nest as main, then editor, then one object per mesh, then its triangle mesh holding the
// vertex list, optional uv map, local matrix and face list. Both version chunks write 3 and the
// scale chunk writes 1.
std::vector<uint8_t> encode_3ds(const std::vector<geom_mesh>& meshes) {
  if (!fits_format(meshes)) return {};
  byte_writer w;
  size_t main = w.begin(0x4D4D);
  size_t version = w.begin(0x0002);
  w.u32(3);
  w.end(version);
  size_t editor = w.begin(0x3D3D);
  size_t mesh_version = w.begin(0x3D3E);
  w.u32(3);
  w.end(mesh_version);
  size_t scale = w.begin(0x0100);
  w.f32(1.0f);
  w.end(scale);
  for (size_t m = 0; m < meshes.size(); ++m) {
    const geom_mesh& g = meshes[m];
    size_t object = w.begin(0x4000);
    // Unnamed meshes are called mesh0, mesh1 and so on; other names are cut to 10 characters and
    // end with a zero byte.
    std::string name = g.name.empty() ? "mesh" + std::to_string(m) : g.name.substr(0, 10);
    for (char c : name) w.b.push_back(uint8_t(c));
    w.b.push_back(0);
    size_t tri = w.begin(0x4100);
    const int nv = g.vertex_count();
    size_t verts = w.begin(0x4110);
    w.u16(uint32_t(nv));
    for (int i = 0; i < nv; ++i) {
      w.f32(g.xyz[size_t(i) * 3]);
      w.f32(g.xyz[size_t(i) * 3 + 2]);
      w.f32(g.xyz[size_t(i) * 3 + 1]);
    }
    w.end(verts);
    // The uv map is written only when every vertex has both coordinates.
    if (g.uv.size() >= size_t(nv) * 2) {
      size_t map = w.begin(0x4140);
      w.u16(uint32_t(nv));
      for (int i = 0; i < nv * 2; ++i) w.f32(g.uv[size_t(i)]);
      w.end(map);
    }
    size_t local = w.begin(0x4160);
    // Nine floats of identity rotation followed by a zero translation.
    const float ident[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    for (float f : ident) w.f32(f);
    w.end(local);
    size_t faces = w.begin(0x4120);
    w.u16(uint32_t(g.face_count()));
    for (size_t f = 0; f < g.tris.size(); f += 3) {
      w.u16(g.tris[f]);
      w.u16(g.tris[f + 1]);
      w.u16(g.tris[f + 2]);
      w.u16(7);
    }
    w.end(faces);
    w.end(tri);
    w.end(object);
  }
  w.end(editor);
  w.end(main);
  return w.b;
}

}  // namespace vx
