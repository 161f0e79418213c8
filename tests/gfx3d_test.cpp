/*
 * Tests the 3D path from matrices through mesh transform, projection, clipping, depth sorting and
 * the face drawers into a 32-bit frame. Gfx3dTest holds the frame with a band of kGuard words
 * after it and one model; size() sets the global render size, runs gfx3d_init and resets the draw
 * channels. load() sends meshes built in model space through encode_3d and parse_model_3d, so each
 * scene also runs the ".3d" writer and reader, and render() transforms, projects and draws every
 * mesh with an identity camera. Most tests end with guard_intact(), so any write past the frame's
 * last pixel fails them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/run_state.h"
#include "gfx/gfx3d.h"
#include "gfx/model_build.h"
#include "platform/files.h"

using namespace vx;

namespace {

// Renders into a frame of the render size with a guard band behind it.
struct Gfx3dTest : ::testing::Test {
  // Copied when the fixture is built, before any test changes the globals, so TearDown can put the
  // render size back.
  int saved_w = render_width, saved_h = render_height;
  std::vector<uint32_t> buf;
  static constexpr uint32_t kGuard = 0xDEADBEEF;
  // The band sits only after the w * h frame words; a write past the frame's end lands in it and
  // breaks the mark.
  static constexpr size_t kGuardLen = 4096;
  // Value-initialised so that it starts as an empty model before any load().
  model mdl{};

  void SetUp() override { log_reset(); }
  void TearDown() override {
    free_model(mdl);
    gfx3d_shutdown();
    render_width = saved_w;
    render_height = saved_h;
    log_reset();
  }
  // Must come before load() and render(): it runs gfx3d_init at the new size, rebuilds buf, and
  // gives every channel a clip range of 1 to 100000, a white style at level 255 and the line
  // drawer, which tests then override per channel.
  void size(int w, int h) {
    render_width = w;
    render_height = h;
    gfx3d_init();
    buf.assign(size_t(w) * size_t(h) + kGuardLen, 0);
    for (size_t i = size_t(w) * size_t(h); i < buf.size(); ++i) buf[i] = kGuard;
    for (int c = 0; c < kDrawChannels; ++c) {
      set_clip_range(c, 1.0f, 100000.0f);
      set_draw_style(c, draw_style{0xFFFFFF, 255, nullptr, nullptr});
      set_face_drawer(c, face_line);
    }
  }
  uint32_t* frame() { return buf.data(); }
  // Indexes with the global render_width, so it reads the right pixel only after size() has set
  // the size that buf was built for.
  uint32_t px(int x, int y) const { return buf[size_t(y) * size_t(render_width) + size_t(x)]; }
  bool guard_intact() const {
    for (size_t i = size_t(render_width) * size_t(render_height); i < buf.size(); ++i)
      if (buf[i] != kGuard) return false;
    return true;
  }
  // Meshes given in model space go through the ".3d" writer and reader.
  void load(const std::vector<geom_mesh>& meshes) {
    // An empty byte vector means the writer failed; the parser's 1 is its success value here.
    std::vector<uint8_t> bytes = encode_3d(meshes);
    ASSERT_FALSE(bytes.empty());
    // A failed ASSERT leaves only load(), not the test, so the test body goes on with whatever mdl
    // holds.
    ASSERT_EQ(parse_model_3d(bytes.data(), bytes.size(), mdl, "test.3d"), 1);
  }
  // With the identity camera, camera space is model space moved by each mesh's own matrix. mode
  // and amount go straight to draw_mesh, and the sum of its results is what tests compare with
  // their face counts.
  int render(int channel = 0, int mode = 0, int amount = 0) {
    matrix cam;
    matrix_identity(cam);
    int drawn = 0;
    for (int i = 0; i < mdl.mesh_count; ++i) {
      transform_mesh(mdl.meshes[i], cam);
      project_mesh(mdl.meshes[i]);
      drawn += draw_mesh(frame(), channel, mdl.meshes[i], mode, amount);
    }
    return drawn;
  }
};

// One triangle with texture corners (0,0), (1,0), (0,1).
geom_mesh tri(float ax, float ay, float az, float bx, float by, float bz, float cx, float cy, float cz) {
  geom_mesh g;
  g.xyz = {ax, ay, az, bx, by, bz, cx, cy, cz};
  g.uv = {0, 0, 1, 0, 0, 1};
  g.tris = {0, 1, 2};
  return g;
}

// Quad a-b-c-d as two triangles (a, b, c) and (a, c, d).
geom_mesh quad(const float (&p)[4][3], const float (&uv)[4][2]) {
  geom_mesh g;
  for (int i = 0; i < 4; ++i) {
    g.xyz.insert(g.xyz.end(), {p[i][0], p[i][1], p[i][2]});
    g.uv.insert(g.uv.end(), {uv[i][0], uv[i][1]});
  }
  g.tris = {0, 1, 2, 0, 2, 3};
  return g;
}

// Projects the point onto the line through a and b, clamps t to [0, 1] and measures to that point;
// for (110, 81) against (110, 80)-(210, 80), t is 0 and the distance is 1.
double dist_to_segment(double px, double py, double ax, double ay, double bx, double by) {
  double dx = bx - ax, dy = by - ay;
  double t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy);
  t = t < 0 ? 0 : (t > 1 ? 1 : t);
  double qx = ax + t * dx - px, qy = ay + t * dy - py;
  return std::sqrt(qx * qx + qy * qy);
}

}  // namespace

TEST(Gfx3dMatrix, ElementaryOperationsAndOrder) {
  // About a quarter turn, so each rotation below maps one unit axis onto another to within 1e-5.
  const float h = 1.5707963f;
  struct Case {
    const char* what;
    void (*op)(matrix&, float);
    float in[3], out[3];
  } cases[] = {
      {"z turns x to y", matrix_rotate_z, {1, 0, 0}, {0, 1, 0}},
      {"x turns y to z", matrix_rotate_x, {0, 1, 0}, {0, 0, 1}},
      {"y turns z to x", matrix_rotate_y, {0, 0, 1}, {1, 0, 0}},
  };
  for (const auto& c : cases) {
    matrix m;
    matrix_identity(m);
    c.op(m, h);
    float r[3];
    matrix_apply(m, c.in[0], c.in[1], c.in[2], r);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(r[i], c.out[i], 1e-5) << c.what;
  }
  // The operation added last meets the vertex first: scale by 2, then move by (10, 0, 0).
  matrix m;
  matrix_identity(m);
  // Translate is added first and scale last, so (1,1,1) is doubled to (2,2,2) and then moved to
  // (12,2,2).
  matrix_translate(m, 10, 0, 0);
  matrix_scale(m, 2);
  float r[3];
  matrix_apply(m, 1, 1, 1, r);
  EXPECT_FLOAT_EQ(r[0], 12);
  EXPECT_FLOAT_EQ(r[1], 2);
  EXPECT_FLOAT_EQ(r[2], 2);
}

TEST(Gfx3dMatrix, InverseUndoesAffineAndSurvivesSingular) {
  matrix m, inv, prod;
  matrix_identity(m);
  matrix_translate(m, 3, -7, 11);
  matrix_rotate_x(m, 0.4f);
  matrix_rotate_y(m, -1.1f);
  matrix_scale(m, 2.5f);
  // The product with the inverse must be the identity; i % 5 == 0 picks the diagonal entries 0, 5,
  // 10 and 15 of the 4 x 4 array.
  matrix_invert(m, inv);
  matrix_multiply(m, inv, prod);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(prod.m[i], (i % 5 == 0) ? 1.0f : 0.0f, 1e-5) << i;

  matrix_identity(m);
  // Scale 0 makes the determinant zero; matrix_invert must report it on stderr and still fill inv
  // with finite numbers.
  matrix_scale(m, 0);
  ::testing::internal::CaptureStderr();
  matrix_invert(m, inv);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("invert_matrix: det = 0 !"), std::string::npos);
  for (float f : inv.m) EXPECT_TRUE(std::isfinite(f));
}

TEST_F(Gfx3dTest, TransformUsesCameraInverseAndTurnsNormalsOnly) {
  size(320, 240);
  load({tri(0, 0, 0, 1, 0, 0, 0, 1, 0)});
  mesh& m = mdl.meshes[0];
  // Vertex 0 at the origin goes to (500,0,0) in the world; the camera at (500,0,-100) is applied
  // inverted, so it ends at (0,0,100) in camera space.
  matrix_translate(m.m, 500, 0, 0);  // moving the mesh must not move its normal
  matrix cam;
  matrix_identity(cam);
  matrix_translate(cam, 500, 0, -100);
  transform_mesh(m, cam);
  EXPECT_NEAR(m.vertices[0].cx, 0, 1e-4);
  EXPECT_NEAR(m.vertices[0].cz, 100, 1e-4);
  const vertex& n = m.vertices[m.faces[0].normal];
  EXPECT_EQ(n.normal, kVertexNormal);
  // The normal is only turned, so it stays unit length and, for a face in the x-y plane, points
  // along z.
  EXPECT_NEAR(std::fabs(n.cz), 1.0f, 1e-5);  // the triangle lies in the x-y plane
  EXPECT_NEAR(n.cx * n.cx + n.cy * n.cy + n.cz * n.cz, 1.0f, 1e-5);
}

TEST_F(Gfx3dTest, OneTriangleInLinesShowsItsThreeEdges) {
  size(320, 240);
  // At z = 256 projection scales by 1: x -50 lands on 160 - 50 = 110 and y 40 on 120 - 40 = 80,
  // since screen y grows downwards.
  load({tri(-50, 40, 256, 50, 40, 256, -50, -80, 256)});
  set_face_drawer(0, face_line);
  EXPECT_EQ(render(), 1);
  const vertex* v = mdl.meshes[0].vertices;
  // 256 x / z with z = 256 puts model units on pixels around the centre (160, 120).
  EXPECT_EQ(v[0].sx, 110);
  EXPECT_EQ(v[0].sy, 80);
  EXPECT_EQ(v[1].sx, 210);
  EXPECT_EQ(v[1].sy, 80);
  EXPECT_EQ(v[2].sx, 110);
  EXPECT_EQ(v[2].sy, 200);
  for (int x = 110; x <= 210; ++x) EXPECT_GE(px(x, 80) & 0xFF, 250u) << "top edge x=" << x;
  for (int y = 80; y <= 200; ++y) EXPECT_GE(px(110, y) & 0xFF, 250u) << "left edge y=" << y;
  // The slanted edge shares its colour between two neighbours on each row.
  for (int y = 81; y < 200; ++y) {
    // The edge runs from (210, 80) to (110, 200); at y = 140 the ideal x is 210 - 60 * 100 / 120 =
    // 160.
    double ideal = 210 - (y - 80) * 100.0 / 120.0;
    int xi = int(ideal);
    uint32_t best = std::max({px(xi - 1, y) & 0xFF, px(xi, y) & 0xFF, px(xi + 1, y) & 0xFF});
    EXPECT_GE(best, 127u) << "slanted edge y=" << y;
  }
  // Nothing lit away from the edges.
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) {
      if (!(px(x, y) & 0xFF)) continue;
      double d = std::min({dist_to_segment(x, y, 110, 80, 210, 80), dist_to_segment(x, y, 110, 80, 110, 200),
                           dist_to_segment(x, y, 210, 80, 110, 200)});
      EXPECT_LE(d, 1.5) << x << "," << y;
    }
  EXPECT_TRUE(guard_intact());
}

TEST_F(Gfx3dTest, QuadCoversPredictedPixelsOnceAtAnyRenderSize) {
  struct Case {
    int w, h, x0, y0, x1, y1;
  } cases[] = {{320, 240, 80, 60, 240, 180}, {317, 203, 3, 1, 316, 202}, {64, 2100, 10, 2000, 50, 2090}};
  for (const auto& c : cases) {
    size(c.w, c.h);
    // Maps the wanted pixel rectangle back to model units at z = 256, where one unit is one pixel;
    // for width 317, hw is 158 because c.w / 2 is integer division.
    const float hw = float(c.w / 2), hh = float(c.h / 2), z = 256;
    const float p[4][3] = {{c.x0 - hw, hh - c.y0, z}, {c.x1 - hw, hh - c.y0, z}, {c.x1 - hw, hh - c.y1, z},
                           {c.x0 - hw, hh - c.y1, z}};
    const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    free_model(mdl);
    load({quad(p, uv)});
    // A half level shows any pixel drawn twice along the shared diagonal.
    set_face_drawer(0, face_flat_level);
    set_draw_style(0, draw_style{0xFFFFFF, 128, nullptr, nullptr});
    EXPECT_EQ(render(), 2);
    const uint32_t once = 128;  // 255 x 64 / 127
    int wrong = 0;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        // The covered area is half-open: columns x0 to x1 - 1 and rows y0 to y1 - 1, so the right
        // and bottom edges must stay black.
        bool in = x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1;
        uint32_t want = in ? (once << 16 | once << 8 | once) : 0;
        // Counts every wrong pixel but reports only the first four of each case.
        if (px(x, y) != want && ++wrong < 5) ADD_FAILURE() << c.w << "x" << c.h << " at " << x << "," << y;
      }
    EXPECT_EQ(wrong, 0) << c.w << "x" << c.h;
    EXPECT_TRUE(guard_intact());
  }
}

TEST_F(Gfx3dTest, TexturedFaceIsPerspectiveCorrect) {
  size(320, 240);
  // A 64 x 64 texture in four coloured quadrants.
  std::vector<uint32_t> texels(64 * 64);
  const uint32_t quad_colour[2][2] = {{0x00FF0000, 0x0000FF00}, {0x000000FF, 0x00FFFF00}};
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) texels[size_t(y) * 64 + size_t(x)] = quad_colour[y / 32][x / 32];
  picture tex;
  tex.format = kPicColour;
  tex.width = tex.height = 64;
  tex.pixels = texels.data();
  // A floor tilted away: the near edge (z 200) at the bottom, the far edge (z 400) at the top.
  const float p[4][3] = {{-100, 100, 400}, {100, 100, 400}, {100, -100, 200}, {-100, -100, 200}};
  const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  load({quad(p, uv)});
  set_mesh_texture(mdl.meshes[0], &tex);
  set_face_drawer(0, face_textured);
  render();
  // The model's centre (0, 0, 300) projects to (160, 120); a screen-linear mapping would put
  // the texture's middle row near y = 152 instead.
  EXPECT_EQ(px(150, 114), quad_colour[0][0]);
  EXPECT_EQ(px(170, 114), quad_colour[0][1]);
  EXPECT_EQ(px(150, 126), quad_colour[1][0]);
  EXPECT_EQ(px(170, 126), quad_colour[1][1]);
  // The near edge lies below the screen: clipped there, drawn down to the last row.
  EXPECT_EQ(px(165, 239), quad_colour[1][1]);
  EXPECT_TRUE(guard_intact());
}

TEST_F(Gfx3dTest, NearPlaneAndFrustumClipping) {
  size(320, 240);
  struct Case {
    const char* what;
    float z0, z1, z2;
    uint8_t clip;
  } cases[] = {
      {"on the near plane", 10, 10, 10, kFaceInside},
      {"crossing the near plane", 5, 20, 20, kFaceClipped},
      {"behind the eye", -5, -20, -1, kFaceOutside},
      {"beyond the far plane", 1000, 2000, 1500, kFaceOutside},
  };
  for (const auto& c : cases) {
    // Clears only the frame; the guard band after it keeps its marks.
    std::fill(buf.begin(), buf.begin() + 320 * 240, 0u);
    set_clip_range(0, 10, 900);
    set_face_drawer(0, face_flat);
    free_model(mdl);
    load({tri(-1, 1, c.z0, 1, 1, c.z1, -1, -1, c.z2)});
    int drawn = render();
    EXPECT_EQ(mdl.meshes[0].faces[0].clip, c.clip) << c.what;
    EXPECT_EQ(drawn, c.clip == kFaceOutside ? 0 : 1) << c.what;
  }
  // A floor reaching behind the eye and past every side fills the lower half and nothing above.
  std::fill(buf.begin(), buf.begin() + 320 * 240, 0u);
  set_clip_range(0, 1, 100000);
  // The floor at y -20 reaches z 5000, where it projects to about 120 + 256 * 20 / 5000, row 121;
  // rows 140 and 239 lie below that line and must be white, row 100 above it black.
  const float p[4][3] = {{-5000, -20, -500}, {5000, -20, -500}, {5000, -20, 5000}, {-5000, -20, 5000}};
  const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  free_model(mdl);
  load({quad(p, uv)});
  render();
  EXPECT_EQ(mdl.meshes[0].faces[0].clip, kFaceClipped);
  for (int x = 0; x < 320; x += 7) {
    EXPECT_EQ(px(x, 239), 0xFFFFFFu) << x;
    EXPECT_EQ(px(x, 140), 0xFFFFFFu) << x;
    EXPECT_EQ(px(x, 100), 0u) << x;
  }
  EXPECT_TRUE(guard_intact());
}

TEST_F(Gfx3dTest, FacesDrawFarthestFirstAndModeOneDrawsTheFartherPart) {
  size(320, 240);
  // One-texel textures give each face a single flat colour.
  std::vector<uint32_t> colours = {0x0000AA, 0x00BB00, 0xCC0000, 0x111111};
  std::vector<picture> tex(4);
  for (int i = 0; i < 4; ++i) {
    tex[size_t(i)].format = kPicColour;
    tex[size_t(i)].width = tex[size_t(i)].height = 1;
    tex[size_t(i)].pixels = &colours[size_t(i)];
  }
  // Overlapping triangles: whatever the file order, the nearest ends on top.
  for (bool near_first : {true, false}) {
    std::fill(buf.begin(), buf.begin() + 320 * 240, 0u);
    // Both project to the same size: 40 * 256 / 100 and 80 * 256 / 200 are each 102.4 pixels.
    geom_mesh a = tri(-40, 40, 100, 40, 40, 100, -40, -40, 100);  // near
    geom_mesh b = tri(-80, 80, 200, 80, 80, 200, -80, -80, 200);  // far, same screen area
    const picture* near_tex = &tex[0];
    const picture* far_tex = &tex[1];
    set_face_drawer(0, face_textured);
    geom_mesh both;
    const geom_mesh& first = near_first ? a : b;
    const geom_mesh& second = near_first ? b : a;
    both.xyz = first.xyz;
    both.xyz.insert(both.xyz.end(), second.xyz.begin(), second.xyz.end());
    both.uv = first.uv;
    both.uv.insert(both.uv.end(), second.uv.begin(), second.uv.end());
    both.tris = {0, 1, 2, 3, 4, 5};
    free_model(mdl);
    load({both});
    mdl.meshes[0].faces[0].texture = near_first ? near_tex : far_tex;
    mdl.meshes[0].faces[1].texture = near_first ? far_tex : near_tex;
    render();
    // (150, 110) lies inside both triangles, so only the near colour may show there.
    EXPECT_EQ(px(150, 110), colours[0]) << "near first in file: " << near_first;
  }
  // Four faces at depths 100..400 side by side: mode 1 keeps the farthest share.
  struct Case {
    int amount;
    std::vector<int> drawn;  // indices of the faces that show
  } cases[] = {{5000, {2, 3}}, {10000, {0, 1, 2, 3}}, {0, {}}, {7500, {1, 2, 3}}, {-3, {}}, {20000, {0, 1, 2, 3}}};
  geom_mesh row;
  for (int i = 0; i < 4; ++i) {
    // Scaling each triangle by z / 256 makes it project at the same size, 40 pixels wide, with its
    // left edge at 160 - 120 + 60 * i.
    float z = 100.0f * float(i + 1), k = z / 256.0f;  // each at the same screen size
    float x = float(-120 + 60 * i) * k;
    geom_mesh t = tri(x, 20 * k, z, x + 40 * k, 20 * k, z, x, -20 * k, z);
    // Each triangle's indices are offset by the vertices already in the mesh.
    uint32_t base = uint32_t(row.vertex_count());
    row.xyz.insert(row.xyz.end(), t.xyz.begin(), t.xyz.end());
    row.uv.insert(row.uv.end(), t.uv.begin(), t.uv.end());
    row.tris.insert(row.tris.end(), {base, base + 1, base + 2});
  }
  free_model(mdl);
  load({row});
  set_face_drawer(0, face_flat);
  for (const auto& c : cases) {
    std::fill(buf.begin(), buf.begin() + 320 * 240, 0u);
    EXPECT_EQ(render(0, 1, c.amount), int(c.drawn.size())) << c.amount;
    for (int i = 0; i < 4; ++i) {
      bool want = std::find(c.drawn.begin(), c.drawn.end(), i) != c.drawn.end();
      // Sample 5 pixels right of a face's left edge at row 118; the slanted edge there is about 22
      // pixels in, so a drawn face always covers this pixel.
      int sx = 160 - 120 + 60 * i + 5;
      EXPECT_EQ(px(sx, 118) != 0, want) << "amount " << c.amount << " face " << i;
    }
  }
}

TEST_F(Gfx3dTest, DrawersStayInsideTheFrameWhateverTheCoordinates) {
  std::vector<uint32_t> texels = {0x123456, 0x654321, 0xABCDEF, 0x0F0F0F};
  picture tex;
  tex.format = kPicColour;
  tex.width = tex.height = 2;
  tex.pixels = texels.data();
  // The polygons cover coordinates of a million and of 3e9, a NaN corner, a depth near zero with
  // huge texture coordinates, a zero-area triangle, and texture coordinates outside 0 to 1.
  const float big = 3e9f, nan = std::nanf("");
  struct Poly {
    screen_vertex v[3];
  } polys[] = {
      {{{-1e6f, -1e6f, 1, 0, 0, 255}, {1e6f, -1e6f, 1, 1, 0, 255}, {0, 1e6f, 1, 0, 1, 255}}},
      {{{-big, 0, 1, 0, 0, 255}, {big, 5, 1, 1, 0, 255}, {0, big, 1, 0, 1, 255}}},
      {{{nan, 0, 1, 0, 0, 255}, {5, 5, 1, 1, 0, 255}, {0, 9, 1, 0, 1, 255}}},
      {{{0, 0, 1e-9f, 1e6f, 0, 255}, {30, 0, 1, 1e6f, 5, 255}, {0, 30, 1, 0, 1e6f, 255}}},
      {{{0, 0, 1, 0, 0, 255}, {0, 0, 1, 1, 0, 255}, {0, 0, 1, 0, 1, 255}}},
      {{{3, -2, 1, -1, -1, 255}, {12, 30, 1, 7.5f, 3, 255}, {-5, 40, 1, 0, 9, 255}}},
  };
  const face_drawer drawers[] = {face_flat, face_flat_level, face_textured, face_line, face_line_add};
  for (auto [w, h] : {std::pair{16, 9}, std::pair{1, 1}, std::pair{3, 200}}) {
    size(w, h);
    for (const auto& p : polys)
      for (face_drawer d : drawers) {
        // The drawers get screen polygons directly, with no projection or clipping before them, so
        // each must keep its own writes inside the frame.
        draw_poly dp{p.v, 3, nullptr, nullptr};
        d(frame_target(frame()), dp, draw_style{0xFFFFFF, 200, &tex, nullptr});
      }
    EXPECT_TRUE(guard_intact()) << w << "x" << h;
  }
}

TEST_F(Gfx3dTest, ExtremeModelCoordinatesDrawSafely) {
  size(64, 48);
  std::vector<uint32_t> texel = {0x808080};
  picture tex;
  tex.format = kPicColour;
  tex.width = tex.height = 1;
  tex.pixels = texel.data();
  // Near the float maximum, so sums and products of these coordinates overflow to infinity.
  const float huge = 3e38f;
  // Corners so far apart that plane distances overflow while a face still crosses the view.
  load({tri(huge, 0, huge, -huge, 0, -huge, 0, 0, 10), tri(0, huge, huge, 0, -huge, -huge, 1, 0, 20)});
  set_draw_style(0, draw_style{0xFFFFFF, 100, &tex, nullptr});
  for (face_drawer d : {face_flat, face_flat_level, face_textured, face_line, face_line_add}) {
    set_face_drawer(0, d);
    render();
    for (int i = 0; i < mdl.mesh_count; ++i) draw_mesh_dots(frame_target(frame()), 0, mdl.meshes[i], 3);
  }
  EXPECT_TRUE(guard_intact());
  // A model found by fuzzing whose clipping once produced a NaN colour byte.
  std::string bytes;
  ASSERT_TRUE(plat::read_file_whole(std::string(VX_SOURCE_DIR) + "/fuzz/corpus/model3d/nan-clip.3d", bytes));
  ASSERT_EQ(parse_model_3d(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), mdl, "nan-clip.3d"), 1);
  matrix cam;
  matrix_identity(cam);
  // The camera is moved to z -150, so in camera space the model sits 150 units further from the
  // eye.
  matrix_translate(cam, 0, 0, -150);
  for (face_drawer d : {face_textured, face_flat_level, face_line}) {
    set_face_drawer(0, d);
    transform_mesh(mdl.meshes[0], cam);
    draw_mesh(frame(), 0, mdl.meshes[0], 0, 0);
  }
  EXPECT_TRUE(guard_intact());
}

TEST_F(Gfx3dTest, LineClipsToTheFrame) {
  size(320, 240);
  const draw_target t = frame_target(frame());
  // This line lies wholly left of the frame, so every word must stay either zero or the guard
  // mark.
  blend_line_3d(t, -50, 10, -1, 20, 0xFFFFFF, 255, false);
  for (uint32_t p : buf) {
    ASSERT_TRUE(p == kGuard || p == 0u);
  }
  // Clipped at column 0; it must light columns 0 to 50 and stop before 51.
  blend_line_3d(t, -50, 10, 50, 10, 0xFFFFFF, 255, false);
  for (int x = 0; x <= 50; ++x) EXPECT_GE(px(x, 10) & 0xFF, 250u) << x;
  EXPECT_EQ(px(51, 10), 0u);
  // Far-off endpoints: clipped without overflow; the pair's second pixel keeps it off the last column.
  blend_line_3d(t, -2000000000, 100, 2000000000, 100, 0xFFFFFF, 255, true);
  for (int x = 0; x <= 318; ++x) EXPECT_GE(px(x, 100) & 0xFF, 250u) << x;
  EXPECT_EQ(px(319, 100), 0u);
  EXPECT_TRUE(guard_intact());
}

TEST_F(Gfx3dTest, DotsMarkVisiblePositions) {
  size(320, 240);
  // The third corner's z of -10 puts it behind the eye, so projection gives it kOffScreen and only
  // the two other corners get dots, at (110, 80) and (210, 80).
  load({tri(-50, 40, 256, 50, 40, 256, -50, -40, -10)});  // the third corner is behind the eye
  matrix cam;
  matrix_identity(cam);
  transform_mesh(mdl.meshes[0], cam);
  project_mesh(mdl.meshes[0]);
  EXPECT_EQ(mdl.meshes[0].vertices[2].sx, kOffScreen);
  EXPECT_EQ(draw_mesh_dots(frame_target(frame()), 0, mdl.meshes[0], 3), 2);
  EXPECT_EQ(px(110, 80), 0xFFFFFFu);
  EXPECT_EQ(px(210, 80), 0xFFFFFFu);
  EXPECT_TRUE(guard_intact());
}

TEST_F(Gfx3dTest, DrawingBeforeInitDrawsNothing) {
  render_width = 64;
  render_height = 48;
  // Shut down and not sized through size(), which would call gfx3d_init; buf is built by hand
  // instead. Drawing must then return 0 faces and log a line that names "3dsystem".
  gfx3d_shutdown();
  buf.assign(64 * 48 + kGuardLen, 0);
  load({tri(-5, 5, 50, 5, 5, 50, -5, -5, 50)});
  EXPECT_EQ(render(), 0);
  bool logged = false;
  for (const auto& l : log_lines()) logged |= l.find("3dsystem") != std::string::npos;
  EXPECT_TRUE(logged);
}
