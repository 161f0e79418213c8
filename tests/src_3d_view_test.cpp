#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "gfx/model_build.h"
#include "sources/modules.h"
#include "sources/qz3d.h"
#include "src_3d_util.h"

using namespace vx;
using namespace vx::test;

namespace {

// A flat square facing the camera, `half` units from its centre, as one mesh of two faces.
geom_mesh square(float half) {
  geom_mesh g;
  g.name = "sq";
  g.xyz = {-half, -half, 0, half, -half, 0, half, half, 0, -half, half, 0};
  g.uv = {0, 1, 1, 1, 1, 0, 0, 0};
  g.tris = {0, 1, 2, 0, 2, 3};
  return g;
}

struct Qz3d : SourceEnv {
  void SetUp() override {
    SourceEnv::SetUp();
    write_file("3dview/sq.3d", encode_3d({square(10)}));
    write_file("3dview/big.3d", encode_3d({square(20)}));
    write_file("3dview/torus.3d", encode_3d({make_torus(60.0f, 22.0f, 12, 8)}));
    const auto small = encode_3d({make_torus(40.0f, 10.0f, 12, 8)});
    const auto large = encode_3d({make_torus(70.0f, 20.0f, 12, 8)});
    write_file("3dview/t_a.3d", small);
    write_file("3dview/t_b.3d", large);
    write_file("3dview/t_c.3d", small);
    write_file("3dview/t_d.3d", large);
    write_file("3dview/t_b_alone.3d", large);
    write_text("3dview/list.txt",
               "; catalogue\n"
               "sq.3d\n"
               "big.3d\n"
               "torus.3d\n"
               "t_a.3d,is,1000,once\n"
               "t_b.3d,if,2000\n"
               "T_C.3D, is ,1000\n"
               "t_d.3d,if\n"
               "t_b_alone.3d\n");
    ASSERT_EQ(load_module(qz3d_proc).error, 0);
    qz3d_proc(msg_loaded, filled(dummy));
  }
  void TearDown() override {
    qz3d_proc(msg_shutdown, filled(dummy));
    SourceEnv::TearDown();
  }
  source_call dummy;
};

// The square 40 units in front, lines only.
void place(ModuleRow& r, const char* model = "sq.3d") {
  r.attach();
  r.parse(std::string("model,") + model);
  r.parse("pos_z,400");
}

TEST_F(Qz3d, CatalogueAndMorphSetsFromTheList) {
  EXPECT_EQ(qz3d_catalogue_count(), 8);
  EXPECT_EQ(qz3d_set_count(), 2);
  EXPECT_TRUE(logged("loading: torus.3d"));
}

TEST_F(Qz3d, UnknownModelIsReportedAndKeepsThePrevious) {
  ModuleRow r(qz3d_proc, 0);
  place(r, "big.3d");
  const auto before = r.render();
  log_reset();
  r.parse("model,nothere.3d");
  EXPECT_TRUE(logged("3dview: model nothere.3d not found"));
  EXPECT_EQ(r.render(), before);
  const auto lines = r.save();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "model,big.3d"), lines.end());
}

TEST_F(Qz3d, UnknownTextureIsReported) {
  ModuleRow r(qz3d_proc, 0);
  r.attach();
  r.parse("model_txt,nowhere\\pic.tga");
  EXPECT_TRUE(logged("3dview: texture image nowhere\\pic.tga not found"));
}

TEST_F(Qz3d, OnceOnlySetHoldsItsLastMember) {
  ModuleRow once(qz3d_proc, 0), alone(qz3d_proc, 1);
  place(once, "t_a.3d");  // t_a for 1 s, then t_b for 2 s, once
  place(alone, "t_b_alone.3d");
  once.parse("pos_z,2000");
  alone.parse("pos_z,2000");
  engine_clock.time = 10000;
  const auto at10 = once.render();
  engine_clock.time = 20000;
  EXPECT_EQ(once.render(), at10);
  EXPECT_EQ(alone.render(), at10);
  engine_clock.time = 0;
  EXPECT_NE(once.render(), at10);
  EXPECT_GT(lit_pixels(at10), 0);
}

TEST_F(Qz3d, LoopingSetReturnsToItsFirstMember) {
  ModuleRow loop(qz3d_proc, 0), alone(qz3d_proc, 1);
  place(loop, "t_c.3d");  // t_c for 1 s, t_d for 1 s (the default duration), looping
  place(alone, "t_b_alone.3d");
  loop.parse("pos_z,2000");
  alone.parse("pos_z,2000");
  engine_clock.time = 0;
  const auto first = loop.render();
  engine_clock.time = 2000;
  EXPECT_EQ(loop.render(), first);
  engine_clock.time = 1000;
  const auto second = loop.render();
  EXPECT_NE(second, first);
  EXPECT_EQ(alone.render(), second);
  engine_clock.time = 1500;  // half way back to the first member
  const auto mid = loop.render();
  EXPECT_NE(mid, first);
  EXPECT_NE(mid, second);
}

TEST_F(Qz3d, LinesFlatAndLevels) {
  ModuleRow r(qz3d_proc, 0);
  place(r);
  const auto lines = r.render();
  const int line_px = lit_pixels(lines);
  EXPECT_GT(line_px, 0);
  r.parse("model_flat,1");
  r.parse("col1_r,0");
  r.parse("col1_g,0");
  r.parse("col1_b,200");
  const auto flat = r.render();
  EXPECT_GT(lit_pixels(flat), line_px * 2);
  // The square spans 20 units at 40 in front: 128 pixels around the centre.
  EXPECT_EQ(flat[size_t(60) * 160 + 80] & 0xFFFFFF, 200u);
  r.parse("levels,128");
  const auto dim = r.render();
  EXPECT_EQ(dim[size_t(60) * 160 + 80] & 0xFFFFFF, 100u);
  // Nothing drawn when the model is off: the cleared picture.
  r.parse("model_on,0");
  EXPECT_EQ(lit_pixels(r.render()), 0);
}

TEST_F(Qz3d, KeepBackgroundStartsFromTheKeptPicture) {
  ModuleRow r(qz3d_proc, 0);
  place(r);
  r.parse("keep_bg,1");
  r.parse("clear_bg,0");
  const int first = lit_pixels(r.render());
  r.parse("rot_z,128");  // an eighth of a turn: new lines over the kept ones
  r.parse("new_interpol,0");
  const int second = lit_pixels(r.render());
  EXPECT_GT(second, first);
  // clear_bg clears after keep_bg: the kept lines are gone, only this frame's remain.
  r.parse("clear_bg,1");
  r.parse("rot_z,0");
  EXPECT_EQ(lit_pixels(r.render()), first);
  r.parse("clear_bg,0");
  r.parse("rot_z,128");
  EXPECT_GT(lit_pixels(r.render()), first);  // the kept picture was still kept while cleared
}

TEST_F(Qz3d, DotsUseTheDotSprites) {
  ModuleRow r(qz3d_proc, 0);
  place(r);
  r.parse("pos_z,800");  // corners 32 pixels from the centre
  r.parse("model_line,0");
  r.parse("model_dots,1");
  r.parse("model_dots_alfa,255");
  r.parse("dot1_size,10");
  const auto f = r.render();
  // Four corners, each a soft dot much bigger than one pixel.
  EXPECT_GT(lit_pixels(f), 4 * 20);
}

TEST_F(Qz3d, TextureFromAnotherRowIsItsPreviousPictureAndRequestsThatRow) {
  use_size(160, 120);
  ASSERT_TRUE(alloc_row_frames());
  std::fill(row_previous[1], row_previous[1] + 160 * 120, 0x0000FF00u);
  std::fill(row_current[1], row_current[1] + 160 * 120, 0x00FF0000u);  // being written this frame
  ModuleRow r(qz3d_proc, 0);
  place(r);
  r.parse("model_line,0");
  r.parse("model_tmap,1");
  r.parse("model_txt,-2");
  EXPECT_EQ(row_render_state.request[0][1], 1);
  const auto f = r.render();
  EXPECT_EQ(f[size_t(60) * 160 + 80] & 0xFFFFFF, 0x00FF00u);
  const auto lines = r.save();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "model_txt,-2"), lines.end());
  r.call(msg_detach);
  EXPECT_EQ(row_render_state.request[0][1], 0);
}

// The row's own picture as a texture is the one it showed last frame, never the picture being
// drawn: the engine's copy when it keeps one (render threads), else what the row drew last.
TEST_F(Qz3d, TextureFromItsOwnRowIsItsPreviousPicture) {
  const size_t centre = size_t(60) * 160 + 80;
  ModuleRow r(qz3d_proc, 2);
  place(r);
  r.parse("model_line,0");
  r.parse("model_flat,1");
  r.parse("col1_r,200");
  r.parse("col1_g,200");
  r.parse("col1_b,200");
  r.parse("model_txt,-3");
  EXPECT_EQ(row_render_state.request[2][2], 0);  // no request for itself
  // Without the engine's copy: the first frame draws the square flat, the next one maps that
  // frame's picture (grey in the middle) onto it. The picture being drawn is black there.
  const auto first = r.render();
  EXPECT_EQ(first[centre] & 0xFFFFFF, 0xC8C8C8u);
  r.parse("model_flat,0");
  r.parse("model_tmap,1");
  EXPECT_EQ(r.render()[centre] & 0xFFFFFF, 0xC8C8C8u);
  // With the engine's copy of the last frame, that copy is the texture.
  std::vector<uint32_t> previous(size_t(160) * 121, 0x0000FF00u), frame(previous.size(), 0x00123456u);
  source_call c;
  fill_call(c);
  c.row = 2;
  c.params = r.params.data();
  c.frame = frame.data();
  c.width = 160;
  c.height = 120;
  c.previous = previous.data();
  qz3d_proc(msg_render, c);
  EXPECT_EQ(frame[centre] & 0xFFFFFF, 0x00FF00u);
  EXPECT_EQ(frame[0] & 0xFFFFFF, 0u);  // cleared outside the square
}

TEST_F(Qz3d, RegistryTextureByPath) {
  picture pic;
  ASSERT_TRUE(create_picture(pic, 8, 8));
  std::fill(pic.px(), pic.px() + 64, 0x00ABCDEFu);
  ASSERT_EQ(register_picture(&pic, "pics\\one.tga", "test"), 1);
  qz3d_proc(msg_loaded, filled(dummy));
  ModuleRow r(qz3d_proc, 0);
  place(r);
  r.parse("model_line,0");
  r.parse("model_tmap,1");
  r.parse("model_txt,PICS\\ONE.TGA");
  EXPECT_EQ(r.render()[size_t(60) * 160 + 80] & 0xFFFFFF, 0xABCDEFu);
  const auto lines = r.save();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "model_txt,pics\\one.tga"), lines.end());
  registry_reset();
  free_picture(pic);
}

TEST_F(Qz3d, SaveAndParseRoundTrip) {
  ModuleRow a(qz3d_proc, 0), b(qz3d_proc, 1);
  a.attach();
  for (const char* l : {"model,torus.3d", "model2,big.3d", "model2_on,1", "pos_x,-35", "rot_yadd,4000", "scale2,1000",
                        "merge_on,1", "dot3_col,12", "distort2_type,2", "obj_morph,1", "render2_effect_level,77",
                        "col5_g,9", "levels,300"})
    a.parse(l);
  const auto lines = a.save();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "levels,255"), lines.end());  // clamped
  EXPECT_EQ(lines.front(), "keep_bg,0");
  b.attach();
  for (const auto& l : lines) b.parse(l);
  EXPECT_EQ(b.save(), lines);
}

TEST_F(Qz3d, ParameterChangesGlideOverNewInterpol) {
  ModuleRow glide(qz3d_proc, 0), direct(qz3d_proc, 1);
  place(glide);
  place(direct);
  glide.parse("new_interpol,1000");
  engine_clock.time = 5000;
  glide.parse("pos_x,200");  // from 0 to 20 units over one second
  direct.parse("pos_x,100");
  engine_clock.time = 5500;
  EXPECT_EQ(glide.render(), direct.render());
  engine_clock.time = 7000;
  direct.parse("pos_x,200");
  EXPECT_EQ(glide.render(), direct.render());
  // new_interpol 0 applies a change at once.
  glide.parse("new_interpol,0");
  glide.parse("pos_x,-100");
  direct.parse("pos_x,-100");
  EXPECT_EQ(glide.render(), direct.render());
}

TEST_F(Qz3d, RenderEffectsChangeTheLinesAndFoldSurvivesLevelZero) {
  ModuleRow r(qz3d_proc, 0);
  place(r, "torus.3d");
  r.parse("pos_z,2500");
  const auto plain = r.render();
  r.parse("render_effect,6");
  r.parse("render_effect_level,40");
  EXPECT_NE(r.render(), plain);
  r.parse("render_effect,3");
  r.parse("render_effect_level,0");
  r.render();  // level 0 folds as level 1 instead of dividing by zero
  r.parse("render_effect,17");  // numbers without a meaning draw the plain edges
  EXPECT_EQ(r.render(), plain);
}

TEST_F(Qz3d, MergeJoinsTheTwoModels) {
  ModuleRow r(qz3d_proc, 0);
  place(r, "sq.3d");
  r.parse("pos_z,1000");
  r.parse("model2,big.3d");
  r.parse("pos_z2,1000");
  r.parse("model_line,0");
  r.parse("model2_line,0");
  r.parse("model2_on,1");
  EXPECT_EQ(lit_pixels(r.render()), 0);
  r.parse("merge_on,1");
  EXPECT_GT(lit_pixels(r.render()), 0);
}

TEST_F(Qz3d, EmptyCatalogueDrawsOnlyTheClearedPicture) {
  qz3d_proc(msg_shutdown, filled(dummy));
  std::filesystem::remove(root / "3dview" / "list.txt");
  ASSERT_EQ(load_module(qz3d_proc).error, 0);
  ModuleRow r(qz3d_proc, 0);
  r.attach();
  EXPECT_EQ(lit_pixels(r.render()), 0);
}

// The suite name carries "Concurrency" so the thread sanitizer build runs it too.
struct Qz3dConcurrency : Qz3d {};

// Four rows render the same source on four threads; each matches the picture of the same
// row rendered alone.
TEST_F(Qz3dConcurrency, FourRowsMatchSequential) {
  std::vector<ModuleRow> rows;
  for (int i = 0; i < 4; ++i) rows.emplace_back(qz3d_proc, i);
  for (int i = 0; i < 4; ++i) {
    place(rows[i], "torus.3d");
    rows[i].parse("pos_z,2500");
    rows[i].parse("model_flat,1");
    rows[i].parse("model_dots,1");
    rows[i].parse("rot_x," + std::to_string(40 * i));
    rows[i].parse("obj_morph," + std::to_string(i & 1));
  }
  engine_clock.time = 1234;
  std::vector<std::vector<uint32_t>> seq, par(4);
  for (auto& r : rows) seq.push_back(r.render());
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { par[i] = rows[i].render(); });
  for (auto& t : threads) t.join();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(par[i], seq[i]) << "row " << i;
}

}  // namespace

