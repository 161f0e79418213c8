/*
 * Tests for the table-driven sources (mtadist, screw, curves and twister) through ModuleRow, which
 * attaches a source procedure to a row and then feeds it parameter lines, ticks and input before
 * rendering and saving. Pictures come from CoordPicture, whose pixels encode their own
 * coordinates, so a test can read which picture texel landed in each output pixel. Modules that
 * take msg_loaded get msg_shutdown in TearDown, because module state outlives a single row. The
 * last two tests run every source together, first with random lines and then on four threads
 * against a sequential render.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "gfx/model_build.h"
#include "sources/modules.h"
#include "sources/twister.h"
#include "src_3d_util.h"

using namespace vx;
using namespace vx::test;

namespace {

// A registered colour picture whose pixel at (x, y) is x + 4096 y.
struct CoordPicture {
  // Registered under its path in the picture registry for the fixture's lifetime; the destructor
  // frees the pixels, so a test must not render after it goes out of scope.
  picture pic;
  CoordPicture(int w, int h, const char* path) {
    create_picture(pic, w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) pic.px()[size_t(y) * size_t(w) + size_t(x)] = uint32_t(x + 4096 * y);
    register_picture(&pic, path, "test");
  }
  ~CoordPicture() { free_picture(pic); }
};

// ------------------------------------------------------------------- mtadist

struct Mtadist : SourceEnv {
  source_call dummy;
  void load() {
    // ASSERT_ inside a helper returns only from load(), so a failure here stops just this helper
    // and not the test body.
    ASSERT_EQ(load_module(mtadist_proc).error, 0);
    mtadist_proc(msg_loaded, filled(dummy));
  }
  // Shutdown comes before SourceEnv's own teardown so the module lets go of the bank pictures
  // while they are still registered.
  void TearDown() override {
    mtadist_proc(msg_shutdown, filled(dummy));
    SourceEnv::TearDown();
  }
};

TEST_F(Mtadist, DefaultsAtTimeZeroShowTextureColumnIInOutputColumnI) {
  // A 200x150 picture is at least the 160x120 render size, so it enters the module's bank when
  // load() runs; the picture must exist before load().
  CoordPicture tex(200, 150, "pics\\coords.tga");
  load();
  ModuleRow r(mtadist_proc, 0);
  r.attach();
  const auto f = r.render();
  for (int y = 0; y < 120; y += 7)
    for (int x = 0; x < 160; ++x) ASSERT_EQ(f[size_t(y) * 160 + x] % 4096, uint32_t(x)) << x << "," << y;
}

TEST_F(Mtadist, ShortSpanStretchesA32RowSliceOverTheHeight) {
  CoordPicture tex(160, 120, "pics\\coords.tga");
  load();
  ModuleRow r(mtadist_proc, 0);
  r.attach();
  r.parse("time1_amp,0");
  // The existing note concerns span; as a trace, the start row is (120 - 32) / 2 = 44 and the step
  // is 32 * 65536 / 120 = 17476 in 16.16 fixed point, so y = 60 reads row 44 + (1048560 >> 16) =
  // 59 and y = 119 reads row 44 + 31 = 75.
  r.parse("time2_amp,0");  // span = ph - H = 0, raised to 32
  const auto f = r.render();
  const int start = (120 - 32) / 2;
  // Only column 0 is checked, and dividing by 4096 recovers the picture row.
  for (int y = 0; y < 120; ++y) EXPECT_EQ(int(f[size_t(y) * 160] / 4096), start + int((y * ((32 * 65536) / 120)) >> 16));
}

TEST_F(Mtadist, EmptyBankClearsAndSmallPicturesStayOut) {
  // At 100x100 the picture is smaller than 160x120, so the bank stays empty and the render must
  // come out black rather than reading outside the picture.
  CoordPicture small(100, 100, "pics\\small.tga");  // smaller than the render size
  load();
  ModuleRow r(mtadist_proc, 0);
  r.attach();
  EXPECT_EQ(lit_pixels(r.render()), 0);
}

// A wide frame with divisor 1 would index the spectrum past its end; the column reads stay
// inside the spectrum and the picture whatever the values.
TEST_F(Mtadist, ExtremeValuesStayInside) {
  // The render size is changed before the picture is made and the module loaded, so the 1300-wide
  // picture qualifies for a 1280-wide frame.
  use_size(1280, 8);
  CoordPicture tex(1300, 8, "pics\\wide.tga");
  load();
  // A full spectrum at 1.0 pushes every FFT-scaled term to its largest value.
  std::fill(audio_spectrum, audio_spectrum + kSpectrumSize, 1.0f);
  ModuleRow r(mtadist_proc, 0);
  r.attach();
  for (const char* l : {"div1_add,0", "div1_mul,0", "div2_mul,0", "hor_fft_mul,60000", "time2_fft_mul,30000",
                        "time1,0", "time2,-5", "hor_shift_speed,0"})
    r.parse(l);
  // A large clock drives the time terms far from zero, where an unclamped index would leave the
  // picture.
  engine_clock.time = 123456789;
  const auto f = r.render();
  // Each output texel column must be below the picture's 1300 columns.
  for (uint32_t v : f) ASSERT_LT(v % 4096, 1300u);
  const auto lines = r.save();
  EXPECT_EQ(lines.front(), "pic,pics\\wide.tga");
  // time1 was set to 0 but is saved as 1, so the saved value passes through the module's clamping.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "time1,1"), lines.end());
}

// ------------------------------------------------------------------- screw

struct Screw : SourceEnv {
  source_call dummy;
  void SetUp() override {
    SourceEnv::SetUp();
    // The load result goes unchecked here, unlike in Mtadist::load.
    load_module(screw_proc);
  }
  void TearDown() override {
    screw_proc(msg_shutdown, filled(dummy));
    SourceEnv::TearDown();
  }
  // Builds a mouse event; a click is a down event after an up, so tests send down and up in pairs.
  static source_input press(int x, int y, bool down) {
    source_input in;
    in.kind = kInputMouse;
    in.mouse_x = x;
    in.mouse_y = y;
    in.left_button = down;
    return in;
  }
};

TEST_F(Screw, TypeSixWithoutClicksIsBlack) {
  ModuleRow r(screw_proc, 0);
  EXPECT_EQ(r.attach(), 1);  // ticks in 20 ms units
  // Sixty ticks with no clicks must still leave the frame black.
  for (int i = 0; i < 20; ++i) r.tick(3);
  EXPECT_EQ(lit_pixels(r.render(160, 120, 0x00FFFFFF)), 0);
}

TEST_F(Screw, ClicksSpawnSparksAndReplayFromSavedLines) {
  ModuleRow r(screw_proc, 0);
  r.attach();
  engine_clock.time = 1000;
  r.input(press(80, 60, true));
  // A second down event while the button is held adds no click, which is why the saved list below
  // has only two mouse lines.
  r.input(press(80, 60, true));  // held: still one click
  r.input(press(80, 60, false));
  engine_clock.time = 1400;
  r.input(press(40, 30, true));
  r.input(press(40, 30, false));
  for (int i = 0; i < 10; ++i) r.tick(1);
  engine_clock.time = 2000;
  EXPECT_GT(lit_pixels(r.render()), 0);
  const auto lines = r.save();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "mouse,80,60,0");
  // The third field is the click's time after the first click: 1400 - 1000 = 400 ms.
  EXPECT_EQ(lines.back(), "mouse,40,30,400");

  // A state with the clicks replays them from the time it arrives.
  ModuleRow b(screw_proc, 1);
  b.attach();
  engine_clock.time = 5000;
  // Row 1 receives the saved lines at clock 5000, so its clicks replay from there: the spark at
  // offset 0 is still dark at 5000 and lit by 5400.
  for (const auto& l : lines) b.parse(l);
  b.tick(1);
  EXPECT_EQ(lit_pixels(b.render()), 0);  // a new spark fades in over _fd ms
  engine_clock.time = 5400;
  b.tick(1);
  EXPECT_GT(lit_pixels(b.render()), 0);
}

TEST_F(Screw, ClickListIsCappedButPressesStillSpawn) {
  ModuleRow r(screw_proc, 0);
  r.attach();
  for (int i = 0; i < 140; ++i) {
    engine_clock.time = i * 10;
    r.input(press(i, i, true));
    r.input(press(i, i, false));
  }
  int clicks = 0;
  // Counts the lines that start with "mouse,"; 140 clicks were made but only 128 are kept.
  for (const auto& l : r.save()) clicks += l.rfind("mouse,", 0) == 0;
  EXPECT_EQ(clicks, 128);
}

TEST_F(Screw, ZeroDivisorsAndRotZero) {
  ModuleRow r(screw_proc, 0);
  r.attach();
  // Zero divisors, zero fade time, a negative amplitude and a very large speed must not divide by
  // zero or index out of range.
  for (const char* l : {"_dsa,0", "_sa,0", "_ar,0", "_cr,0", "_c,0", "_fd,0", "_a,-4", "_as,99999"}) r.parse(l);
  r.input(press(80, 60, true));
  for (int i = 0; i < 200; ++i) r.tick(5);
  r.render();
  // rot 0 freezes every figure.
  r.parse("type,3");
  r.parse("type_paint,63");
  r.parse("rot,0");
  const auto a = r.render();
  r.tick(50);
  // With rot 0, fifty ticks must leave the frame identical.
  EXPECT_EQ(r.render(), a);
  r.parse("rot,1");
  r.tick(50);
  EXPECT_NE(r.render(), a);
}

// Figure 5: a star spawns at the pointer every "_sp" ticks (25 by default), its trees' dots run
// outward as it grows, and it ends once no branch reaches its radius (50 + 37 + 27 + 20 + 15 +
// 11 = 160 for the first branch of 50).
TEST_F(Screw, BranchStarsSpawnGrowAndEnd) {
  ModuleRow r(screw_proc, 0);
  r.attach();
  r.parse("type,5");
  // Returns the spread between the leftmost and rightmost lit columns; a black frame gives -1 -
  // 160 = -161.
  auto width = [](const std::vector<uint32_t>& f) {
    int lo = 160, hi = -1;
    for (int i = 0; i < 160 * 120; ++i)
      if (f[size_t(i)] & 0xFFFFFF) lo = std::min(lo, i % 160), hi = std::max(hi, i % 160);
    return hi - lo;
  };
  r.tick(24);
  EXPECT_EQ(lit_pixels(r.render()), 0) << "no star before the first period";
  // The 25th tick reaches the default "_sp" period of 25.
  r.tick(1);  // spawns, and grows by 1
  const auto young = r.render();
  EXPECT_GT(lit_pixels(young), 0);
  // Setting the period to 0 stops further spawns, so later frames show only the first star.
  r.parse("_sp,0");  // no more stars: the first one alone
  r.tick(30);
  const auto grown = r.render();
  EXPECT_GT(width(grown), width(young)) << "the dots run outward";
  // The radius is 1 + 30 + 150 = 181, beyond the 160 reach of the longest branch.
  r.tick(150);  // radius 181: past every branch
  // The star is freed during this render, so only the next render must come out black.
  r.render();   // frees the star
  EXPECT_EQ(lit_pixels(r.render()), 0);
  // The period is a saved parameter; a row's knobs still change the branch while the type is 5.
  const auto lines = r.save();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "_sp,0"), lines.end());
  ModuleRow fresh(screw_proc, 1);
  fresh.attach();
  // A fresh row saves the default period as "_sp,25".
  const auto defaults = fresh.save();
  EXPECT_NE(std::find(defaults.begin(), defaults.end(), "_sp,25"), defaults.end());
  fresh.parse("type,5");
  source_input in;
  in.kind = kInputKnobs;
  // Row 1's first knob is moved by -100; the test comment gives the branch as bottoming out at 10.
  in.knob_delta[1][0] = -100;  // knob 1 of row 1: the first branch down to its least, 10
  in.knob_changed[1][0] = 1;
  fresh.input(in);
  // Twenty-five ticks spawn the star at radius 1, and "_sp,0" then prevents a second one.
  fresh.tick(25);
  fresh.parse("_sp,0");
  EXPECT_GT(lit_pixels(fresh.render()), 0);
  fresh.tick(20);  // radius 21: past 10 + 7, where a first branch of 10 ends
  fresh.render();
  EXPECT_EQ(lit_pixels(fresh.render()), 0);
}

// ------------------------------------------------------------------- curves

TEST_F(SourceEnv, CurvesGlideAndRowsAreIndependent) {
  // Rows 0 and 1 run the same procedure but must produce different frames after equal ticks, so
  // per-row state is kept apart.
  ModuleRow a(curves_proc, 0), b(curves_proc, 1);
  a.attach();
  b.attach();
  a.tick(100);
  b.tick(100);
  const auto fa = a.render();
  EXPECT_GT(lit_pixels(fa), 0);
  EXPECT_NE(fa, b.render());
  // An unknown key must leave the frame unchanged.
  a.parse("anything,1");  // ignored
  EXPECT_EQ(a.render(), fa);
  // Large steps wrap the phase and keep drawing inside the picture.
  for (int i = 0; i < 100; ++i) a.tick(255);
  a.render();
}

// ------------------------------------------------------------------- twister

struct Twister : SourceEnv {
  source_call dummy;
  void TearDown() override {
    twister_proc(msg_shutdown, filled(dummy));
    SourceEnv::TearDown();
  }
};

// At the default 160x120 the module logs its size requirement at msg_loaded and renders black
// while staying loaded.
TEST_F(Twister, RefusesOtherRenderSizesWithAMessage) {
  CoordPicture tex(1024, 1024, "pics\\tw.tga");
  EXPECT_EQ(load_module(twister_proc).error, 0);
  twister_proc(msg_loaded, filled(dummy));
  EXPECT_TRUE(logged("twister: needs the render size 1280x720, not 160x120"));
  ModuleRow r(twister_proc, 0);
  r.attach();
  EXPECT_EQ(lit_pixels(r.render(160, 120, 0x00FFFFFF)), 0);
}

// The position is set through free functions and outlives the test, so it is put back to 0
// afterwards for the tests that follow.
TEST_F(Twister, PositionWrapsOnceInTheSameTick) {
  twister_set_position(1022.9f);
  twister_tick(1);
  // One tick starting just below the end leaves about 0.1, a single wrap in that tick.
  EXPECT_NEAR(twister_position(), 0.1f, 1e-3);
  twister_set_position(0.0f);
}

TEST_F(Twister, DrawsTheBankPictureThroughItsTables) {
  use_size(1280, 720);
  CoordPicture tex(1024, 1024, "pics\\tw.tga");
  ASSERT_EQ(load_module(twister_proc).error, 0);
  twister_proc(msg_loaded, filled(dummy));
  twister_set_position(0.0f);
  ModuleRow r(twister_proc, 0);
  r.attach();
  const auto f = r.render();
  // The first pixel sees the first centre (640, 488): row angle(-640, -488) = 105 + 512 and,
  // without a distance map, column R[402] = 1023 - 319.
  EXPECT_EQ(f[0], 704u + 4096u * 617u);
  std::vector<std::string> lines = r.save();
  // The only saved line is the picture path; "fft" and the other settings are not saved at their
  // defaults.
  EXPECT_EQ(lines, std::vector<std::string>{"pic,pics\\tw.tga"});
  r.parse("fft");
  r.parse("pic,0");
  // Bank index 7 does not exist, so the module logs the miss and keeps the picture it has.
  r.parse("pic,7");  // out of the bank
  EXPECT_TRUE(logged("Twister: image 7 not found"));
  EXPECT_EQ(r.render(), f);  // a silent spectrum gives phase 0
}

TEST_F(Twister, EmptyBankClears) {
  // With no picture registered, the 1280x720 render must clear the frame, tested against a white
  // fill.
  use_size(1280, 720);
  ASSERT_EQ(load_module(twister_proc).error, 0);
  twister_proc(msg_loaded, filled(dummy));
  ModuleRow r(twister_proc, 0);
  r.attach();
  EXPECT_EQ(lit_pixels(r.render(1280, 720, 0x00FFFFFF)), 0);
}

// ------------------------------------------------------------ all together

// Random parameter lines, ticks, input and renders for 1000 frames at 320 x 240: every
// value from a line is clamped or guarded (the sanitizer build checks the memory side).
TEST_F(SourceEnv, RandomParameterLinesForAThousandFrames) {
  use_size(320, 240);
  // The 3D model files and their list exist only so that qz3d_proc loads something.
  write_file("3dview/torus.3d", encode_3d({make_torus(60.0f, 22.0f, 16, 8)}));
  write_file("3dview/cube.3d", encode_3d({make_cube(30.0f)}));
  write_text("3dview/list.txt", "torus.3d,is,300\ncube.3d,if,0\ncube.3d\n");
  CoordPicture tex(320, 240, "pics\\a.tga");
  // The five procedures go through msg_load and msg_loaded directly, without load_module, before
  // any row is made.
  const source_proc procs[] = {qz3d_proc, mtadist_proc, screw_proc, curves_proc, twister_proc};
  source_call c;
  for (auto p : procs) {
    c = source_call();
    p(msg_load, c);
    c = source_call();
    p(msg_loaded, c);
  }
  ASSERT_TRUE(alloc_row_frames());
  const std::vector<std::string> keys = {
      "model", "model2", "model_txt", "model2_txt", "keep_bg", "clear_bg", "levels", "overlay", "model_on", "model2_on",
      "model_flat", "model_tmap", "model_line", "model_dots", "model_dots_alfa", "pos_x", "pos_xs", "pos_z", "pos_z2",
      "pos_x_add", "rot_x", "rot_xs", "rot_xa", "rot_xadd", "rot_zadd2", "hor_s", "hor_e", "scale", "scale_time",
      "scale_amp", "merge_on", "merge_dots", "merge_skip", "merge_dir", "dot1_col", "dot1_size", "dot1_size_wrap",
      "dot1_sin", "dot1_zsub", "dot3_size_sin", "fft_distort", "distort_type", "distort_style", "obj_morph",
      "obj_morph_type", "obj_morph_speed", "obj2_morph", "render_effect", "render_effect_level", "master_on",
      "master_scale", "master_hor_s", "new_interpol", "pic", "div1_add", "div1_mul", "div2_mul", "time1", "time1_mul",
      "time2", "time2_fft_mul", "hor_shift_speed", "hor_fft_mul", "type", "type_paint", "rot", "size", "speed", "x",
      "y", "_dsa", "_a", "_as", "_ar", "_sa", "_c", "_cr", "_fd", "mouse", "fft"};
  // The values include empty strings, NaN, huge numbers, the int limits and extra fields, so each
  // key gets bad input as well as plain input.
  const std::vector<std::string> values = {"0",    "1",         "-1",     "-2",       "-4",     "-5",  "3",
                                           "255",  "300",       "2048",   "-99999",   "99999",  "6",   "5",
                                           "1e30", "nan",       "torus.3d", "cube.3d", "pics\\a.tga", "",
                                           "x",    "2147483647", "-2147483648", "0.5", "10,20,30"};
  // A fixed seed makes each run repeat the same sequence of lines.
  std::mt19937 rng(1234);
  std::vector<ModuleRow> rows;
  // Row indices are i % 4, so the fifth procedure (twister) shares row 0 with qz3d.
  for (int i = 0; i < 5; ++i) rows.emplace_back(procs[i], i % 4);
  for (auto& r : rows) r.attach();
  // The buffer has one row more than the 320x240 that render_into is given.
  std::vector<uint32_t> frame(size_t(320) * 241);
  for (int f = 0; f < 1000; ++f) {
    engine_clock.time = f * 20 + int(rng() % 7);
    for (int i = 0; i < kSpectrumSize; i += 97) audio_spectrum[i] = float(rng() % 1000) / 100.0f;
    // One row per frame in rotation, so each procedure gets every fifth frame.
    ModuleRow& r = rows[size_t(f) % rows.size()];
    for (int k = 0; k < 3; ++k) r.parse(keys[rng() % keys.size()] + "," + values[rng() % values.size()]);
    if (f % 50 == 0) {
      source_input in;
      // The kind is drawn from 1 to 4, and the character from the three letters.
      in.kind = int(rng() % 4) + 1;
      in.character = "QWF"[rng() % 3];
      in.mouse_x = int(rng() % 2000) - 1000;
      in.mouse_y = int(rng() % 2000) - 1000;
      in.left_button = rng() & 1;
      in.knob_delta[0][0] = int8_t(rng());
      in.knob_changed[0][0] = 1;
      r.input(in);
    }
    r.tick(int(rng() % 256));
    r.render_into(frame.data(), 320, 240);
    // Saving every 200 frames checks that serialising works on state that random lines have left
    // behind.
    if (f % 200 == 0) r.save();
  }
  for (auto p : procs) {
    c = source_call();
    p(msg_shutdown, c);
  }
}

// The suite name carries "Concurrency" so the thread sanitizer build runs it too.
struct TableConcurrency : SourceEnv {};

TEST_F(TableConcurrency, FourRowsMatchSequential) {
  CoordPicture tex(160, 140, "pics\\c.tga");
  source_call c;
  for (auto p : {mtadist_proc, screw_proc, curves_proc}) {
    c = source_call();
    p(msg_load, c);
    c = source_call();
    p(msg_loaded, c);
  }
  engine_clock.time = 777;
  for (auto p : {mtadist_proc, screw_proc, curves_proc}) {
    std::vector<ModuleRow> rows;
    // Four rows of each procedure, each with a different time1_mul and tick count, so their frames
    // differ.
    for (int i = 0; i < 4; ++i) rows.emplace_back(p, i);
    for (int i = 0; i < 4; ++i) {
      rows[i].attach();
      rows[i].parse("type_paint,31");
      rows[i].parse("time1_mul," + std::to_string(i));
      rows[i].tick(10 + i);
    }
    std::vector<std::vector<uint32_t>> seq, par(4);
    // Each row is rendered once in sequence and then again on its own thread; the two must match,
    // so one row's render must not change state another row reads, or change its own next frame.
    for (auto& r : rows) seq.push_back(r.render());
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { par[i] = rows[i].render(); });
    for (auto& t : threads) t.join();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(par[i], seq[i]) << "row " << i;
  }
  for (auto p : {mtadist_proc, screw_proc, curves_proc}) {
    c = source_call();
    p(msg_shutdown, c);
  }
}

}  // namespace
