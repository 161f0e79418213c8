/*
 * Tests the mixer's fader side: generators that add sine or random offsets to values, fitting
 * fader maps to the frame and building their icons, loading maps from list files with their
 * fallbacks, and the per-frame fader steps. FaderListTest builds a temporary data tree of small
 * TGA images and list files. FaderStepTest resets the faders on a 16x8 frame with a 20 ms frame
 * delta. The step tests show the order of a frame: faders_frame_start adds the generator output to
 * the set values before rows render, and faders_after_render stores the value in use and puts the
 * set value back.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "config/config.h"
#include "core/log.h"
#include "core/random.h"
#include "core/run_state.h"
#include "data/paths.h"
#include "engine/rows.h"
#include "gfx/frames.h"
#include "mixer/fadermap_file.h"
#include "mixer/faders.h"
#include "mixer/generators.h"
#include "mixer/mixer.h"
#include "platform/files.h"

using namespace vx;

namespace {

TEST(GeneratorTest, SineRandAndHoldTable) {
  // A fixed seed makes the random generator's outputs repeatable.
  engine_rng.seed(7);
  generator g;
  g.sine = 64;
  run_generator(g, 20, 2);
  EXPECT_EQ(g.x, 0);
  EXPECT_EQ(g.y, 128);
  // At scale 2 amplitude 64 gives 128, so 128 * sin 0.02 = 2.56 rounds to 3.
  run_generator(g, 20, 2);  // phase 0.02: 128 sin 0.02 = 2.56
  EXPECT_EQ(g.x, 3);

  generator none;
  run_generator(none, 20, 2);
  EXPECT_EQ(none.x, 0);
  EXPECT_EQ(none.y, 0);

  // rand 10, scale 2: x in -20 + 4 .. 20, even steps.
  generator r;
  r.rand = 10;
  for (int i = 0; i < 200; ++i) {
    run_generator(r, 1, 2);
    EXPECT_GE(r.x, -16);
    EXPECT_LE(r.x, 20);
    EXPECT_EQ(r.x % 2, 0);
  }

  // hold 5 at scale 2: new outputs every 10 steps.
  generator h;
  h.sine = 100;
  h.freq = 50;
  h.hold = 5;
  std::vector<int> changes;
  float phase = h.phase;
  for (int step = 1; step <= 30; ++step) {
    run_generator(h, 1, 2);
    if (h.phase != phase) changes.push_back(step);
    phase = h.phase;
  }
  // The phase changes only every hold * scale = 10 steps.
  EXPECT_EQ(changes, (std::vector<int>{10, 20, 30}));
}

TEST(GeneratorTest, OffsetClampsOrWraps) {
  generator g;
  g.x = 30;
  // 240 + 30 = 270 is clamped to 255, or wrapped to 270 - 256 = 14.
  EXPECT_EQ(generator_offset(240, g, 0, 255, false), 255);
  EXPECT_EQ(generator_offset(240, g, 0, 255, true), 14);
  g.x = -300;
  // 10 - 300 = -290 wraps to -290 + 512 = 222, or clamps to 0.
  EXPECT_EQ(generator_offset(10, g, 0, 255, true), 222);
  EXPECT_EQ(generator_offset(10, g, 0, 255, false), 0);
}

TEST(FaderMapTest, FitCentresWithBlackRowsAndBuildsIcon) {
  std::vector<uint8_t> src(640 * 240, 200);
  int h = 0;
  // 640 wide scaled to 1280 doubles 240 rows to 480, centred in 720 with 120 black rows above and
  // below.
  uint8_t* fit = fit_fader_map(src.data(), 640, 240, 1280, 720, &h);
  ASSERT_NE(fit, nullptr);
  EXPECT_EQ(h, 720);
  auto row_is = [&](int y, int v) {
    for (int x = 0; x < 1280; ++x)
      if (fit[static_cast<size_t>(y) * 1280 + x] != v) return false;
    return true;
  };
  EXPECT_TRUE(row_is(0, 0));
  EXPECT_TRUE(row_is(119, 0));
  EXPECT_TRUE(row_is(120, 200));
  EXPECT_TRUE(row_is(599, 200));
  EXPECT_TRUE(row_is(600, 0));
  EXPECT_TRUE(row_is(719, 0));
  uint8_t icon[kIconW * kIconH];
  build_map_icon(fit, 1280, 720, icon);
  EXPECT_EQ(icon[0], 0);             // row 0
  EXPECT_EQ(icon[12 * kIconW], 200);  // row 12 * 30 = 360
  engine_free(fit);
  // A tall map keeps its scaled height.
  std::vector<uint8_t> tall(10 * 40, 9);
  // Width 10 to 20 doubles 40 rows to 80, more than the 30 asked for, and that height is kept.
  fit = fit_fader_map(tall.data(), 10, 40, 20, 30, &h);
  EXPECT_EQ(h, 80);
  engine_free(fit);
  // A zero width yields no map.
  EXPECT_EQ(fit_fader_map(src.data(), 0, 240, 1280, 720, &h), nullptr);
}

class FaderListTest : public ::testing::Test {
 protected:
  std::string root;
  void SetUp() override {
    // A fresh tree per test: tests run in parallel processes, and lists an earlier test left
    // behind would change what loads.
    std::string tmpl = ::testing::TempDir() + "vx_faders_XXXXXX";
    // mkdtemp gives each process its own tree.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root = tmpl;
    plat::make_directories(root + "/vexmira/fadermaps");
    plat::make_directories(root + "/vexmira/motionblur");
    set_data_root(root);
    config_clear();
    log_reset();
    render_width = 16;
    render_height = 8;
  }
  void TearDown() override {
    free_fader_maps();
    set_data_root("dat");
    config_clear();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  void tga(const std::string& name, int w, int h, uint8_t v) {
    // Width and height go into single low bytes, so sizes must stay below 256.
    std::vector<uint8_t> f = {0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(w), 0, static_cast<uint8_t>(h), 0, 8, 0x20};
    f.insert(f.end(), static_cast<size_t>(w) * h, v);
    plat::write_file_atomic(root + "/" + name, f.data(), f.size());
  }
  void list(const std::string& name, const std::string& text) {
    plat::write_file_atomic(root + "/vexmira/fadermaps/" + name, text.data(), text.size());
  }
  bool logged(const char* text) {
    for (const auto& l : log_lines())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
};

TEST_F(FaderListTest, LoadsListSkipsCommentsAndFailuresAndFitsMaps) {
  tga("vexmira/fadermaps/wipe.tga", 8, 4, 77);
  tga("vexmira/fadermaps/full.tga", 16, 8, 5);
  // Only wipe and full load; the missing file and the path climbing out of the tree are skipped.
  // Hotkeys are uppercased and also used as names.
  list("list.txt", "# comment\n; other\n\nw wipe.tga\nx missing.tga\nk full.tga\nz ..\\..\\etc.tga\n");
  load_fader_maps();
  ASSERT_EQ(fader_map_count, 2);
  EXPECT_EQ(fader_maps[0].hotkey, 'W');
  EXPECT_STREQ(fader_maps[0].name, "W");
  // The 8x4 map was fitted to the 16x8 frame.
  EXPECT_EQ(fader_maps[0].map.width, 16);
  EXPECT_EQ(fader_maps[0].map.height, 8);
  EXPECT_EQ(fader_maps[0].map.bytes()[0], 77);
  EXPECT_EQ(fader_maps[1].hotkey, 'K');
  EXPECT_EQ(fader_maps[1].map.bytes()[16 * 8 - 1], 5);
  // Index beyond the list: the last map.
  fader[0].map = 200;
  // An index past the list selects the last map.
  EXPECT_EQ(selected_map(0), &fader_maps[1]);
  fader[0].map = 0;
}

TEST_F(FaderListTest, ConfiguredListAndFallbacks) {
  tga("vexmira/fadermaps/a.tga", 16, 8, 1);
  list("other.txt", "a a.tga\n");
  // fader_list picks the list file in place of list.txt.
  config_add_line("fader_list=other.txt");
  load_fader_maps();
  EXPECT_EQ(fader_map_count, 1);
  config_clear();
  // No list: "faders: load error" and the motion-blur mask, fitted to the frame.
  tga("vexmira/motionblur/mask.tga", 4, 2, 9);
  // With no list file, the load logs an error and falls back to the motion-blur mask, with hotkey
  // 'q', fitted to at least cover the frame.
  load_fader_maps();
  EXPECT_TRUE(logged("faders: load error"));
  ASSERT_EQ(fader_map_count, 1);
  EXPECT_EQ(fader_maps[0].hotkey, 'q');
  EXPECT_GE(static_cast<long>(fader_maps[0].map.width) * fader_maps[0].map.height, 16L * 8);
  // A list that loads nothing also ends with one map.
  list("list.txt", "q nothing.tga\n");
  std::remove((root + "/vexmira/motionblur/mask.tga").c_str());
  // With neither a loadable list entry nor a mask, one frame-sized map is still provided.
  load_fader_maps();
  ASSERT_EQ(fader_map_count, 1);
  EXPECT_EQ(fader_maps[0].map.width, 16);
}

class FaderStepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    render_width = 16;
    render_height = 8;
    faders_reset();
    row_render_state.frame_delta = 20;
  }
  void TearDown() override { faders_reset(); }
};

TEST_F(FaderStepTest, GeneratorsMoveOnlyTheInUsePosition) {
  auto& rs = row_render_state;
  rs.fade_set[0] = 100;
  rs.fade_set[1] = 50;
  // rand 0, sine 0 leaves the value whatever the switch.
  faders_frame_start();
  faders_after_render();
  EXPECT_EQ(rs.fade_in_use[1], 50);
  EXPECT_EQ(rs.fade_set[1], 50);
  // A fixed offset: hold keeps the output; each frame starts from the set value again.
  fade_gen[2].sine = 40;
  // Phase pi/2 with sine 40 yields 80, so set value 100 reads 180 while rows render.
  fade_gen[2].phase = 1.5707964f;  // sin = 1: x = 80
  fade_gen[2].freq = 0;
  rs.fade_set[2] = 100;
  for (int i = 0; i < 3; ++i) {
    faders_frame_start();
    EXPECT_EQ(rs.fade_set[2], 180) << "moved during the row rendering";
    faders_after_render();
    EXPECT_EQ(rs.fade_in_use[2], 180);
    // After rendering, the value in use stays 180 and the set value goes back to 100 for the next
    // frame.
    EXPECT_EQ(rs.fade_set[2], 100);
    fade_gen[2].phase = 1.5707964f;
  }
  // Switched off: the output does not move the value.
  fade_gen[2].on = 0;
  faders_frame_start();
  faders_after_render();
  EXPECT_EQ(rs.fade_in_use[2], 100);
}

TEST_F(FaderStepTest, ShortFramesCarryTheirRemainder) {
  fade_gen[0].freq = 0;
  row_render_state.frame_delta = 7;
  float p0 = fade_gen[0].phase;
  faders_frame_start();
  faders_after_render();
  faders_frame_start();
  faders_after_render();
  // Three 7 ms frames: 14 ms is not yet a step, while 21 ms makes one step and the remainder
  // carries over.
  EXPECT_EQ(fade_gen[0].phase, p0);  // 14 ms: no step yet
  faders_frame_start();
  faders_after_render();
  EXPECT_NEAR(fade_gen[0].phase, 0.001f, 1e-6);  // 21 ms: one step
}

TEST_F(FaderStepTest, RotationSequenceAndOutlineColour) {
  fader[0].rotate = 1;  // speed 32, direction 1: 0.64 per tick
  faders_modifier_step(10);
  // Ten ticks at 0.64 give 6.4; the integer value is 6.
  EXPECT_NEAR(fader[0].rot_pos, 6.4f, 1e-4);
  EXPECT_EQ(fader[0].rot_value, 6);
  fader[0].rotate_dir = -1;
  faders_modifier_step(20);
  // Turning direction makes the position pass below zero and wrap to the top of its range.
  EXPECT_NEAR(fader[0].rot_pos, 248.6f, 1e-3);

  fader_settings& f = fader[1];
  for (int s = 0; s < kSeqSlots; ++s) std::snprintf(f.seq_name[s], kTransNameMax, "s%d", s);
  f.seq_play = 1;
  std::string order;
  for (int i = 0; i < 10; ++i) {
    faders_modifier_step(1);
    // Skips the leading 's' so only the slot digit is collected.
    order += f.frame_name + 1;
  }
  // The sequence plays slots 0..7, then continues from slot 1 rather than 0.
  EXPECT_EQ(order, "0123456712");
  // A delay of 127 holds the current frame.
  f.seq_delay = 127;
  faders_modifier_step(1);
  faders_modifier_step(1);
  EXPECT_STREQ(f.frame_name, "s3");  // stands still

  fader[2].outline_r = 255;
  fader[2].outline_g = 300;  // clamped
  fader[2].outline_fade = 1;
  row_render_state.fade_in_use[2] = 128;
  faders_modifier_step(0);
  // Green 300 is clamped to 255. With fade 128 both red and green come out as 0x80, red in the top
  // byte and blue 0.
  EXPECT_EQ(fader[2].outline_colour, 0x808000u);
}

}  // namespace
