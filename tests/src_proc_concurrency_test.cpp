// The procedural and scheme sources on four rows at once, and under random parameter lines.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "src_proc_util.h"

using namespace vx;
using namespace vx::test;

namespace {

// The order of the sources here matches kRowLines and kKeys, so index s selects the same source in
// all three.
const char* const kSources[] = {"plasma", "copper", "shifter", "noise", "render", "qz-schm"};

// Per source: lines that give each row its own look (row r applies lines[r]).
const std::vector<std::vector<std::string>> kRowLines = {
    {"plasma1_p1x,0.03", "plasma2_s1y,2.5", "plasma1_tx,700", ""},
    {"dir_v,1", "shade,1", "bar_cnt,9", "erase,0"},
    {"fire", "step_x,1.5", "twirl", "fade_speed,100"},
    {"attr_blur,127", "pic_rand,1", "attr_hadd_rand,1", "attr_blur_type,1"},
    {"render_pos,0", "render_pos,3", "clear", "render_pos,7"},
    {"type,6", "type,1", "type,3", "type,5"},
};

// Makes a 48 x 32 engine with its own noise picture and list, three shifter maps and a scheme
// picture, then loads all six sources on top of them.
struct ProcRows : ProcEnv {
  void SetUp() override {
    ProcEnv::SetUp();
    W = 48;
    H = 32;
    size(W, H);
    // A noise picture, shifter maps and a scheme picture, all made here.
    std::vector<uint32_t> px(static_cast<size_t>(W) * 40);
    // Multiplying i by a large constant and shifting right by 8 gives varied pixels whose top byte
    // is always 0.
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint32_t>(i * 2654435761u) >> 8;
    save_tga("noise\\n.tga", px.data(), W, 40, 2, true);
    std::filesystem::create_directories(root / "noise");
    std::ofstream(root / "noise" / "list.txt") << "n.tga\n";
    std::vector<uint8_t> map(static_cast<size_t>(W) * H);
    // Each map byte cycles through 120..136, with a period of 17 pixels.
    for (size_t i = 0; i < map.size(); ++i) map[i] = static_cast<uint8_t>(120 + i % 17);
    save_tga("shifter\\twirl_x.tga", map.data(), W, H, 1, true);
    save_tga("shifter\\twirl_y.tga", map.data(), W, H, 1, true);
    save_tga("shifter\\shift.tga", map.data(), W, H, 1, true);
    // A 300 x 200 scheme picture registered under the owner "other".
    add_picture("other\\scheme.tga", "other", 300, 200,
                [](int x, int y) { return static_cast<uint32_t>(x * 7 ^ y * 13) * 0x010203u; });
    load({"plasma", "copper", "shifter", "noise", "render", "qz-schm"});
    alloc_engine_frames();
    // As with render threads: each row's finished picture of the last frame, its own pattern.
    alloc_row_frames();
    // With render threads set, the rows build on row_previous, so every row needs a last picture
    // before its first frame.
    frame_control.render_threads = 4;
    for (int r = 0; r < 4; ++r)
      for (int i = 0; i < W * H; ++i) row_previous[r][i] = static_cast<uint32_t>(i * (r + 3)) * 0x00010307u;
  }
};

struct SrcProcConcurrency : ProcRows {};

std::vector<std::vector<uint32_t>> run_rows(ProcEnv& env, int s, int frames, bool threaded) {
  return run_four_rows(env, kSources[s], kRowLines[s], frames, threaded);
}

// For each source, 12 frames are rendered one row at a time and 12 frames with all four rows
// together; the results are compared entry by entry, and entry i holds frame i / 4, row i % 4.
TEST_F(SrcProcConcurrency, FourRowsMatchOneRowAtATime) {
  for (int s = 0; s < 6; ++s) {
    const auto alone = run_rows(*this, s, 12, false);
    const auto together = run_rows(*this, s, 12, true);
    for (size_t i = 0; i < alone.size(); ++i)
      ASSERT_EQ(alone[i], together[i]) << kSources[s] << " frame " << i / 4 << " row " << i % 4;
    // The rows differ from one another: each really renders from its own copy (plasma's
    // rows share their tables, so rows 0 and 2 differ by their periods).
    if (s != 4) {
      // Compares rows 0 and 2 of frame 11 (index 4 x 11 + row); the render source, s == 4, is left
      // out of this check.
      EXPECT_NE(alone[4 * 11 + 0], alone[4 * 11 + 2]) << kSources[s];
    }
  }
}

// ------------------------------------------------------------------ fuzz

struct SrcProcFuzz : ProcRows {};

// The parameter keys of each source, in kSources order; the fuzz test joins a random key with a
// random value.
const std::vector<std::vector<const char*>> kKeys = {
    {"plasma1_s1x", "plasma1_s2x", "plasma1_s1y", "plasma1_s2y", "plasma1_p1x", "plasma1_p2x", "plasma1_p1y",
     "plasma1_p2y", "plasma2_s1x", "plasma2_s2x", "plasma2_s1y", "plasma2_s2y", "plasma2_p1x", "plasma2_p2x",
     "plasma2_p1y", "plasma2_p2y", "plasma1_tx", "plasma1_ty", "plasma2_tx", "plasma2_ty"},
    {"bar_cnt", "bar_size", "time2", "amp2", "time1", "mul1", "alfa", "alfa_time", "alfa_amp", "levels",
     "dir_h", "dir_v", "shade", "shade_size", "keep_bg", "clear_bg", "erase", "time_ds", "x", "sx", "ax", "y",
     "sy", "ay", "w", "sw", "aw", "h", "sh", "ah", "col_r", "col_rs", "col_ra", "col_rm", "col_g", "col_gs",
     "col_ga", "col_gm", "col_b", "col_bs", "col_ba", "col_bm"},
    {"pos_x", "pos_y", "step_x", "step_y", "pulse_x", "pulse_y", "fade_speed", "fade_satur", "wrap", "hold",
     "clear_count", "twirl", "twirl_hold", "shift", "fire"},
    {"pic", "pic_rand", "pic_seq", "seq", "attr_pos", "attr_add", "attr_addw", "attr_hadd", "attr_hadd_rand",
     "attr_blur", "attr_blur_type"},
    {"mixer", "output", "store_point", "render_pos", "clear"},
    {"v1", "v2", "v3", "v4", "v5", "v6", "v7", "v8", "v9", "scheme", "type", "keep_bg"},
};

// The values include zero, signs, the int limits, numbers too large for float or int, nan, an
// empty value, a non-number, a pair, a picture path and a word.
const char* const kValues[] = {"0",    "-1",   "1",          "2",     "7",      "-2147483648", "2147483647",
                               "1e30", "-1e30", "nan",       "0.001", "100000", "99999999999", "-5,-5",
                               "",     "x",    "noise\\n.tga", "output", "3.5",  "255",         "128"};

TEST_F(SrcProcFuzz, RandomLinesBetweenFramesNeverBreakARow) {
  // 320 x 240, 1000 frames per source, a few random lines before each frame.
  W = 320;
  H = 240;
  // Sources, registry and frames are torn down, and threads are turned off, before the resize, so
  // everything is rebuilt at 320 x 240 and rendered on this thread only.
  shutdown_sources();
  registry_reset();
  free_engine_frames();
  frame_control.render_threads = 0;
  size(W, H);
  // The scheme picture is added again because registry_reset removed it.
  add_picture("other\\scheme.tga", "other", 300, 200, [](int x, int y) { return static_cast<uint32_t>(x + y); });
  load({"plasma", "copper", "shifter", "noise", "render", "qz-schm"});
  alloc_engine_frames();
  Rng rng;
  rng.seed(99);
  // One spare row, as in the fixture's render helper.
  std::vector<uint32_t> frame(static_cast<size_t>(W) * (H + 1));
  for (int s = 0; s < 6; ++s) {
    ASSERT_GE(place(0, kSources[s]), 0) << kSources[s];
    const auto& keys = kKeys[s];
    for (int f = 0; f < 1000; ++f) {
      // Zero to three random lines are parsed before each frame.
      const int lines = rng.next() % 4;
      for (int l = 0; l < lines; ++l) {
        const std::string line = std::string(keys[rng.next() % keys.size()]) + "," +
                                 kValues[rng.next() % (sizeof kValues / sizeof kValues[0])];
        row_parse(0, line.c_str());
      }
      // Now and then a jump anywhere in the int range of the clock.
      engine_clock.time = rng.next() % 3 == 0 ? rng.next() * 65535 : engine_clock.time + 17;
      tick_sources(rng.next() % 60);
      render_row(0, frame.data());
      // However bad the lines are, row 0 must still hold source s after the frame.
      ASSERT_EQ(rows[0].source, find_source(kSources[s], kKindSource)) << kSources[s] << " left its row";
    }
    // The row is freed before the next source is placed on it.
    detach_row(0);
  }
}

}  // namespace
