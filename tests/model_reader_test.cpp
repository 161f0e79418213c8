/*
 * Checks the readers for the .3d format and the chunked .3ds format. The inputs are files from the
 * encoders, hand-built .3ds chunks, assimp output and the model generator tool. Each test gets a
 * fresh temporary data root with a 3dview folder: loaders take backslash names relative to that
 * root, while parsers take a byte buffer and a name used in log messages. Helpers build
 * little-endian chunks (16-bit id, 32-bit length including the 6-byte header, body), nest them
 * into objects and files, and measure bounding boxes over position vertices. Failures are checked
 * through the return value, the emptied model and exact log lines.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/log.h"
#include "data/paths.h"
#include "gfx/gfx3d.h"
#include "gfx/model_build.h"
#include "platform/files.h"

using namespace vx;

namespace {

// Matches whole captured lines only; a message that is just part of a line does not count.
bool logged(const std::string& text) {
  for (const auto& l : log_lines())
    if (l == text) return true;
  return false;
}

struct Box {
  // Starts with inverted extremes so the first point sets both bounds; a mesh with no positions
  // leaves lo above hi.
  float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
};

// Face normals share the vertex array with positions, so only entries marked kVertexPosition count
// toward the box.
void add_to_box(Box& b, const mesh& me) {
  for (int k = 0; k < me.vertex_count; ++k) {
    const vertex& v = me.vertices[k];
    if (v.normal != kVertexPosition) continue;
    const float p[3] = {v.x, v.y, v.z};
    for (int a = 0; a < 3; ++a) {
      b.lo[a] = std::min(b.lo[a], p[a]);
      b.hi[a] = std::max(b.hi[a], p[a]);
    }
  }
}

// Also sums face counts over all meshes into *faces, which must point at valid storage.
Box model_box(const model& m, int* faces) {
  Box b;
  *faces = 0;
  for (int i = 0; i < m.mesh_count; ++i) {
    *faces += m.meshes[i].face_count;
    add_to_box(b, m.meshes[i]);
  }
  return b;
}

// Little-endian chunk writing for hand-made ".3ds" fixtures.
struct Bytes {
  std::vector<uint8_t> b;
  // Writes the low byte first, so u16(0x1234) appends 0x34 then 0x12.
  Bytes& u16(uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
    return *this;
  }
  Bytes& u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
    return *this;
  }
  // Copies the float's bit pattern through memcpy rather than a pointer cast, which would break
  // strict aliasing.
  Bytes& f32(float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    return u32(v);
  }
  Bytes& raw(const std::vector<uint8_t>& r) {
    b.insert(b.end(), r.begin(), r.end());
    return *this;
  }
  // Appends a zero byte after the text; the "name without its end" case leaves it out to see the
  // reader fail.
  Bytes& str(const char* s) {
    while (*s) b.push_back(uint8_t(*s++));
    b.push_back(0);
    return *this;
  }
};

// The length counts the 6 header bytes plus the body, so an empty body gives 6. A non-negative
// len_override writes any length instead, to build chunks that misstate their size.
std::vector<uint8_t> chunk(uint16_t id, const std::vector<uint8_t>& body, int64_t len_override = -1) {
  Bytes c;
  c.u16(id).u32(len_override >= 0 ? uint32_t(len_override) : uint32_t(body.size() + 6)).raw(body);
  return c.b;
}

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> r;
  for (const auto& p : parts) r.insert(r.end(), p.begin(), p.end());
  return r;
}

// The count is in vertices of three floats each; count_override lets it claim more than the floats
// that follow.
std::vector<uint8_t> vertex_list(std::initializer_list<float> xyz, int count_override = -1) {
  Bytes b;
  b.u16(count_override >= 0 ? uint32_t(count_override) : uint32_t(xyz.size() / 3));
  for (float f : xyz) b.f32(f);
  return chunk(0x4110, b.b);
}

// Each triangle's three corner indexes are followed by a zero 16-bit word, so every face takes 8
// bytes after the 16-bit face count.
std::vector<uint8_t> face_list(std::initializer_list<uint16_t> idx) {
  Bytes b;
  b.u16(uint32_t(idx.size() / 3));
  size_t i = 0;
  for (uint16_t v : idx) {
    b.u16(v);
    if (++i % 3 == 0) b.u16(0);
  }
  return chunk(0x4120, b.b);
}

// The count is of u, v pairs, so six floats give 3.
std::vector<uint8_t> mapping_list(std::initializer_list<float> uv) {
  Bytes b;
  b.u16(uint32_t(uv.size() / 2));
  for (float f : uv) b.f32(f);
  return chunk(0x4140, b.b);
}

// An object chunk's body is the zero-terminated name followed by one chunk wrapping the caller's
// mesh chunks.
std::vector<uint8_t> object(const char* name, const std::vector<uint8_t>& trimesh_body) {
  Bytes b;
  b.str(name).raw(chunk(0x4100, trimesh_body));
  return chunk(0x4000, b.b);
}

// Wraps editor_body as a whole file: an outer chunk holding a 4-byte chunk with the value 3, then
// the editor chunk.
std::vector<uint8_t> file_3ds(const std::vector<uint8_t>& editor_body) {
  return chunk(0x4D4D, concat({chunk(0x0002, Bytes().u32(3).b), chunk(0x3D3D, editor_body)}));
}

// One object named tri with three vertices and a single face, reused as the good payload in the
// damaged-chunk cases.
const std::vector<uint8_t> kTriangleObject =
    object("tri", concat({vertex_list({0, 0, 0, 1, 0, 0, 0, 1, 0}), face_list({0, 1, 2})}));

// m starts zeroed and TearDown frees it whatever the test did. saved_root is read at construction,
// before SetUp changes the data root.
struct ModelReaderTest : ::testing::Test {
  model m{};
  std::string saved_root = data_root();
  std::string dir;
  void SetUp() override {
    log_reset();
    // The process id keeps concurrent runs from sharing a folder; tests write into 3dview and load
    // the files back as 3dview\name.
    dir = ::testing::TempDir() + "vx_models_" + std::to_string(::getpid());
    plat::make_directories(dir + "/3dview");
    set_data_root(dir);
  }
  void TearDown() override {
    free_model(m);
    set_data_root(saved_root);
    // Removes the whole folder through the shell, with dir in single quotes.
    std::system(("rm -rf '" + dir + "'").c_str());
    log_reset();
  }
  void write(const std::string& rel, const std::vector<uint8_t>& bytes) {
    // A fatal assertion in a void helper only returns from the helper, not from the calling test.
    ASSERT_TRUE(plat::write_file_atomic(dir + "/" + rel, bytes.data(), bytes.size()));
  }
};

}  // namespace

// The file is written as 3dview/a.3d but loaded as 3dview\A.3d, so both the backslash and the
// upper-case letter must resolve to it; the model name keeps the string as passed.
TEST_F(ModelReaderTest, ThreeDLoadsMeshesSwapsHeightAndMakesUvPositive) {
  geom_mesh g;
  g.xyz = {1, 2, 3, 4, 5, 6, 7, 8, 10};
  // Negative coordinates come back with the sign dropped (-0.5 as 0.5, -2 as 2), and the pair
  // holding 3e6 becomes 0, 0.
  g.uv = {-0.5f, 0.25f, 0.5f, -2.0f, 3e6f, 0.5f};
  g.tris = {0, 1, 2};
  std::vector<uint8_t> bytes = encode_3d({g, make_cube(1)});
  write("3dview/a.3d", bytes);
  ASSERT_EQ(load_model_3d("3dview\\A.3d", m), 1);
  ASSERT_EQ(m.mesh_count, 2);
  const mesh& me = m.meshes[0];
  EXPECT_EQ(me.position_count, 3);
  EXPECT_EQ(me.face_count, 1);
  EXPECT_EQ(me.vertex_count, 4);  // three positions and the face's normal entry
  // The writer stored height third; the reader puts it back second.
  EXPECT_FLOAT_EQ(me.vertices[1].x, 4);
  EXPECT_FLOAT_EQ(me.vertices[1].y, 5);
  EXPECT_FLOAT_EQ(me.vertices[1].z, 6);
  EXPECT_FLOAT_EQ(me.vertices[0].u, 0.5f);
  EXPECT_FLOAT_EQ(me.vertices[1].v, 2.0f);
  EXPECT_FLOAT_EQ(me.vertices[2].u, 0.0f);  // out of range: the pair is dropped
  EXPECT_FLOAT_EQ(me.vertices[2].v, 0.0f);
  EXPECT_EQ(me.vertices[0].colour, 255);
  // The face's normal is stored in the same vertex array right after the three positions, at index
  // 3, and has unit length.
  const vertex& n = me.vertices[me.faces[0].normal];
  EXPECT_EQ(me.faces[0].normal, 3);
  EXPECT_EQ(n.normal, kVertexNormal);
  EXPECT_NEAR(n.x * n.x + n.y * n.y + n.z * n.z, 1.0f, 1e-5);
  // The mesh matrix must be identity; entries 0, 5, 10 and 15 are the diagonal of the 4 × 4.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(me.m.m[i], (i % 5 == 0) ? 1.0f : 0.0f);
  // The second mesh is make_cube(1), with 12 triangles.
  EXPECT_EQ(m.meshes[1].face_count, 12);
  EXPECT_STREQ(m.name, "3dview\\A.3d");
}

// good is one cube of 24 vertices and 12 faces. Going by the case names, patched overwrites the
// mesh count at offset 0, the vertex count at 4 and the face count at 8. Each bad buffer must
// return 0, leave no meshes and a null pointer, and log the given name.
TEST_F(ModelReaderTest, ThreeDRefusesDamagedFiles) {
  std::vector<uint8_t> good = encode_3d({make_cube(1)});
  auto patched = [&](size_t at, uint32_t v) {
    std::vector<uint8_t> b = good;
    std::memcpy(b.data() + at, &v, 4);
    return b;
  };
  std::vector<uint8_t> bad_index = good;
  bad_index[good.size() - 8] = 0xFF;  // a corner of the last face far beyond 24 vertices
  bad_index[good.size() - 7] = 0x00;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"empty", {}},
      {"short count", {1, 0}},
      {"too many meshes", patched(0, 101)},
      {"negative mesh count", patched(0, 0xFFFFFFFF)},
      {"vertex count beyond the data", patched(4, 25)},
      {"huge vertex count", patched(4, 0x7FFFFFFF)},
      {"face count beyond the data", patched(8, 13)},
      {"huge face count", patched(8, 0xFFFFFFFF)},
      {"truncated", std::vector<uint8_t>(good.begin(), good.end() - 1)},
      {"corner index out of range", bad_index},
  };
  for (const auto& c : cases) {
    log_reset();
    EXPECT_EQ(parse_model_3d(c.bytes.data(), c.bytes.size(), m, "bad.3d"), 0) << c.what;
    EXPECT_EQ(m.mesh_count, 0) << c.what;
    EXPECT_EQ(m.meshes, nullptr) << c.what;
    EXPECT_TRUE(logged("3D model fileread error bad.3d")) << c.what;
  }
  // No meshes at all is a valid, empty model.
  const std::vector<uint8_t> none = {0, 0, 0, 0};
  EXPECT_EQ(parse_model_3d(none.data(), none.size(), m, "none.3d"), 1);
  EXPECT_EQ(m.mesh_count, 0);
  // Missing and unsafe names.
  log_reset();
  EXPECT_EQ(load_model_3d("3dview\\missing.3d", m), 0);
  EXPECT_TRUE(logged("3D model fileread error 3dview\\missing.3d"));
  // A name leading out of the data root through .. is refused.
  EXPECT_EQ(load_model_3d("..\\outside.3d", m), 0);
}

// A torus and a knot go through the .3ds encoder, and face and position counts must match the
// generating meshes. The torus spans ±80 across, which is 60 + 20, and ±20 in height.
TEST_F(ModelReaderTest, ThreeDsFromOurWriterKeepsFacesAndBounds) {
  geom_mesh t = make_torus(60, 20, 24, 12);
  geom_mesh k = make_knot(2, 3, 40, 15, 6, 64, 8);
  write("3dview/tk.3ds", encode_3ds({t, k}));
  ASSERT_EQ(load_model_3ds("3dview\\tk.3ds", m), 1);
  ASSERT_EQ(m.mesh_count, 2);
  EXPECT_EQ(m.meshes[0].face_count, t.face_count());
  EXPECT_EQ(m.meshes[1].face_count, k.face_count());
  EXPECT_EQ(m.meshes[0].position_count, t.vertex_count());
  Box b;
  add_to_box(b, m.meshes[0]);
  EXPECT_NEAR(b.lo[0], -80, 0.01);
  EXPECT_NEAR(b.hi[0], 80, 0.01);
  EXPECT_NEAR(b.lo[1], -20, 0.01);  // the ring lies flat: its height is the tube
  EXPECT_NEAR(b.hi[1], 20, 0.01);
  // Both formats carry the same model.
  model other{};
  std::vector<uint8_t> b3d = encode_3d({t, k});
  ASSERT_EQ(parse_model_3d(b3d.data(), b3d.size(), other, "tk.3d"), 1);
  // Vertex i of the first mesh must agree in y and u between the two readers, so both keep the
  // same vertex order and axis swap.
  for (int i = 0; i < m.meshes[0].vertex_count; ++i) {
    EXPECT_EQ(m.meshes[0].vertices[i].y, other.meshes[0].vertices[i].y);
    EXPECT_EQ(m.meshes[0].vertices[i].u, other.meshes[0].vertices[i].u);
  }
  free_model(other);
}

TEST_F(ModelReaderTest, ThreeDsFromAnIndependentWriter) {
  // Skips rather than fails when the converter cannot be found.
  if (std::system("command -v assimp >/dev/null 2>&1") != 0) GTEST_SKIP() << "assimp (assimp-utils) not installed";
  // A lopsided box, with a tilted triangle sticking out of one side.
  const float lo[3] = {-3, 1, 2}, hi[3] = {7, 4, 12};
  std::ofstream obj(dir + "/src.obj");
  // Bit 0 of i picks x, bit 1 y and bit 2 z from hi or lo, giving the eight box corners. The three
  // extra vertices form the tilted triangle, whose 9 becomes the largest x.
  for (int i = 0; i < 8; ++i)
    obj << "v " << (i & 1 ? hi[0] : lo[0]) << ' ' << (i & 2 ? hi[1] : lo[1]) << ' ' << (i & 4 ? hi[2] : lo[2]) << '\n';
  obj << "v 7 2 5\nv 9 3 6\nv 7 3 8\n";
  // OBJ indexes start at 1; twelve box triangles plus the extra one make the 13 faces expected.
  const int f[13][3] = {{1, 3, 4}, {1, 4, 2}, {5, 6, 8}, {5, 8, 7}, {1, 2, 6}, {1, 6, 5},
                        {3, 7, 8}, {3, 8, 4}, {1, 5, 7}, {1, 7, 3}, {2, 4, 8}, {2, 8, 6}, {9, 10, 11}};
  for (const auto& t : f) obj << "f " << t[0] << ' ' << t[1] << ' ' << t[2] << '\n';
  obj.close();
  const std::string cmd = "assimp export '" + dir + "/src.obj' '" + dir + "/3dview/ext.3ds' >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  ASSERT_EQ(load_model_3ds("3dview\\ext.3ds", m), 1);
  int faces = 0;
  Box b = model_box(m, &faces);
  EXPECT_EQ(faces, 13);
  // The file keeps height third; the model has it second.
  const float want_lo[3] = {lo[0], lo[2], lo[1]}, want_hi[3] = {9, hi[2], hi[1]};
  for (int a = 0; a < 3; ++a) {
    EXPECT_NEAR(b.lo[a], want_lo[a], 1e-4) << a;
    EXPECT_NEAR(b.hi[a], want_hi[a], 1e-4) << a;
  }
}

// The pair (-0.5, 0.25) loads as u 0.5 and v 0.25. The pair (1048576, 0.5) is out of range, so
// vertex 1 keeps 0, 0. The pair (0.75, -1) gives v 1.
TEST_F(ModelReaderTest, ThreeDsMappingAndEmptyFiles) {
  std::vector<uint8_t> bytes = file_3ds(object(
      "m", concat({vertex_list({0, 0, 0, 1, 0, 0, 0, 1, 0}), mapping_list({-0.5f, 0.25f, 1048576.0f, 0.5f, 0.75f, -1}),
                   face_list({0, 1, 2})})));
  ASSERT_EQ(parse_model_3ds(bytes.data(), bytes.size(), m, "uv.3ds"), 1);
  const vertex* v = m.meshes[0].vertices;
  EXPECT_FLOAT_EQ(v[0].u, 0.5f);
  EXPECT_FLOAT_EQ(v[0].v, 0.25f);
  EXPECT_FLOAT_EQ(v[1].u, 0.0f);  // out of range: the vertex keeps 0, 0
  EXPECT_FLOAT_EQ(v[1].v, 0.0f);
  EXPECT_FLOAT_EQ(v[2].v, 1.0f);

  // No object block: an empty model with its own message.
  log_reset();
  // The inner chunk uses id 0x3D3E instead of the editor id, so no object is found, the parse
  // returns 0 and the model stays empty.
  std::vector<uint8_t> none = file_3ds(chunk(0x3D3E, Bytes().u32(3).b));
  EXPECT_EQ(parse_model_3ds(none.data(), none.size(), m, "none.3ds"), 0);
  EXPECT_EQ(m.mesh_count, 0);
  EXPECT_TRUE(logged("0 error loading 3ds"));
  log_reset();
  EXPECT_EQ(load_model_3ds("3dview\\missing.3ds", m), 0);
  EXPECT_TRUE(logged("3DS model fileread error 3dview\\missing.3ds"));
}

TEST_F(ModelReaderTest, ThreeDsRefusesDamagedChunks) {
  // Wraps the triangle object in twenty more editor chunks, which the reader refuses as too deep.
  std::vector<uint8_t> deep = kTriangleObject;
  for (int i = 0; i < 20; ++i) deep = chunk(0x3D3D, deep);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* message;
  } cases[] = {
      {"chunk longer than its parent", chunk(0x4D4D, chunk(0x3D3D, kTriangleObject), 5000), "3DS ChunkReader error 1"},
      {"chunk shorter than its header", file_3ds(chunk(0x0100, {}, 3)), "3DS ChunkReader error 1"},
      {"torn header", concat({file_3ds(kTriangleObject), {0x00, 0x40, 0x01}}), "3DS ChunkReader error 1"},
      {"vertex count beyond the chunk",
       file_3ds(object("v", concat({vertex_list({0, 0, 0}, 400), face_list({0, 0, 0})}))), "3DS ChunkReader error 2"},
      {"corner beyond the vertices",
       file_3ds(object("i", concat({vertex_list({0, 0, 0, 1, 0, 0, 0, 1, 0}), face_list({0, 1, 3})}))),
       "error loading 3ds"},
      {"name without its end", file_3ds(chunk(0x4000, {'a', 'b', 'c'})), "3DS ChunkReader error 2"},
      {"object inside an object", file_3ds(object("o", kTriangleObject)), "3DS ChunkReader error 2"},
      {"vertex list outside an object", file_3ds(vertex_list({0, 0, 0})), "3DS ChunkReader error 2"},
      {"nesting without end", file_3ds(deep), "3DS ChunkReader error 1"},
  };
  // Each case expects its own reader message and also the general "error loading 3ds" line, with
  // no meshes kept.
  for (const auto& c : cases) {
    log_reset();
    EXPECT_EQ(parse_model_3ds(c.bytes.data(), c.bytes.size(), m, "bad.3ds"), 0) << c.what;
    EXPECT_EQ(m.mesh_count, 0) << c.what;
    EXPECT_TRUE(logged(c.message)) << c.what;
    EXPECT_TRUE(logged("error loading 3ds")) << c.what;
  }
  // A zero length ends the walk; what was read before it stays.
  log_reset();
  // A header with the object id and length 0 sits between two triangle objects. The walk stops
  // there, so one mesh loads and the parse still returns 1.
  std::vector<uint8_t> stop = file_3ds(concat({kTriangleObject, Bytes().u16(0x4000).u32(0).b, kTriangleObject}));
  EXPECT_EQ(parse_model_3ds(stop.data(), stop.size(), m, "stop.3ds"), 1);
  EXPECT_EQ(m.mesh_count, 1);
  EXPECT_TRUE(logged("234234"));
  // At most 100 meshes are kept.
  std::vector<uint8_t> many;
  // Concatenates 120 copies of the triangle object; only kMaxMeshes of them are kept.
  for (int i = 0; i < 120; ++i) many = concat({many, kTriangleObject});
  many = file_3ds(many);
  EXPECT_EQ(parse_model_3ds(many.data(), many.size(), m, "many.3ds"), 1);
  EXPECT_EQ(m.mesh_count, kMaxMeshes);
}

// Every strict prefix of a valid file is tried. Each .3d prefix must fail, while a .3ds prefix may
// still return some meshes but never both.
TEST_F(ModelReaderTest, EveryTruncationOfAValidFileFailsCleanly) {
  const std::vector<geom_mesh> shapes = {make_cube(2), make_text("V1", 1, 1)};
  const std::vector<uint8_t> a = encode_3d(shapes), b = encode_3ds(shapes);
  for (size_t n = 0; n < a.size(); ++n) {
    EXPECT_EQ(parse_model_3d(a.data(), n, m, "cut.3d"), 0) << n;
    log_reset();
  }
  for (size_t n = 0; n < b.size(); ++n) {
    parse_model_3ds(b.data(), n, m, "cut.3ds");
    EXPECT_LT(m.mesh_count, 2) << n;
    log_reset();
  }
}

// Writing to the copy's first vertex must leave the source unchanged, so copy_model duplicates the
// vertex storage; the copy is freed on its own.
TEST_F(ModelReaderTest, CopiesAreIndependent) {
  std::vector<uint8_t> bytes = encode_3d({make_cube(1)});
  ASSERT_EQ(parse_model_3d(bytes.data(), bytes.size(), m, "c.3d"), 1);
  model c{};
  ASSERT_TRUE(copy_model(c, m));
  c.meshes[0].vertices[0].x = 99;
  EXPECT_NE(m.meshes[0].vertices[0].x, 99);
  EXPECT_EQ(c.meshes[0].face_count, 12);
  free_model(c);
}

TEST_F(ModelReaderTest, GeneratorToolWritesLoadableModels) {
  // The tool must exist under VX_BINARY_DIR and is run with the 3dview folder as its only
  // argument.
  const std::string tool = std::string(VX_BINARY_DIR) + "/gen_models";
  ASSERT_TRUE(plat::file_exists(tool));
  ASSERT_EQ(std::system(("'" + tool + "' '" + dir + "/3dview' >/dev/null").c_str()), 0);
  // The expected faces are torus 32 × 16 × 2 = 1024 and knot 192 × 12 × 2 = 4608. A value of -1
  // marks shapes with no fixed count here, which only need more than zero faces.
  struct Case {
    const char* name;
    int faces;
  } cases[] = {{"torus", 32 * 16 * 2}, {"torus20k", 20000}, {"knot", 192 * 12 * 2}, {"cube", 12},
               {"vexmira", -1}, {"molqa", -1}};
  for (const auto& c : cases) {
    for (const char* ext : {".3d", ".3ds"}) {
      std::string name = std::string("3dview\\") + c.name + ext;
      // Each shape is loaded in both formats through the matching loader, reusing m.
      int ok = std::string(ext) == ".3ds" ? load_model_3ds(name.c_str(), m) : load_model_3d(name.c_str(), m);
      ASSERT_EQ(ok, 1) << name;
      int faces = 0;
      model_box(m, &faces);
      if (c.faces > 0) {
        EXPECT_EQ(faces, c.faces) << name;
      }
      EXPECT_GT(faces, 0) << name;
    }
  }
}
