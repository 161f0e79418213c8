#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "config/config.h"
#include "core/clock.h"
#include "core/random.h"
#include "core/run_state.h"
#include "engine/rows.h"
#include "gfx/frames.h"
#include "gfx/output_stage.h"
#include "mixer/blur.h"
#include "mixer/colour_stage.h"
#include "mixer/faders.h"
#include "mixer/final_stage.h"
#include "mixer/mixer.h"
#include "mixer/time_distort.h"

using namespace vx;

namespace {

constexpr int W = 24, H = 16;
constexpr size_t N = static_cast<size_t>(W) * H;

uint32_t grey(int v) { return static_cast<uint32_t>(v) * 0x010101u; }
uint32_t rgb(int r, int g, int b) { return static_cast<uint32_t>(r << 16 | g << 8 | b); }
int byte_of(uint32_t p, int k) { return static_cast<int>((p >> (8 * k)) & 0xFF); }

class FinalStageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_clear();
    mixer_shutdown();
    free_engine_frames();
    render_width = W;
    render_height = H;
    alloc_engine_frames();
    faders_init();
    mixer_init();
    mixer_hooks = MixerHooks();
    frame_control.render_threads = 0;
    engine_flags = EngineFlags();
    shared_gen = generator();
    engine_rng.seed(7);
  }
  void TearDown() override {
    mixer_shutdown();
    free_engine_frames();
    frame_control = FrameControl();
    for (auto& f : row_render_state.rendered) f = 0;
    for (auto& f : row_render_state.fade_in_use) f = 0;
  }
  // Fader map 0 filled with one byte (the time map of types 1 and 2).
  static void set_map(uint8_t v) {
    fader_map& m = fader_maps[0];
    ASSERT_GE(fader_map_count, 1);
    ASSERT_EQ(m.map.width, W);
    std::memset(m.map.bytes(), v, static_cast<size_t>(m.map.width) * m.map.height);
    std::memset(m.icon, v, sizeof m.icon);
  }
  static void fill(uint32_t* f, uint32_t v) { std::fill_n(f, N, v); }
};

// ---- colour stage ------------------------------------------------------------------------

TEST(ColourTables, CurvesAndWheelPassThroughTheirSamplePoints) {
  struct Sample {
    int index, r, g, b;
  } wheel[] = {{0, 255, 0, 0},     {32, 255, 211, 0}, {80, 17, 255, 0},  {128, 0, 255, 247},
               {160, 0, 60, 255}, {208, 215, 0, 255}, {255, 255, 0, 4}};
  for (const auto& s : wheel) {
    const uint8_t* c = hue_wheel(s.index);
    EXPECT_EQ((std::vector<int>{c[0], c[1], c[2]}), (std::vector<int>{s.r, s.g, s.b})) << s.index;
  }
  // Every wheel colour is fully saturated: one byte 255, one 0.
  for (int i = 0; i < 256; ++i) {
    const uint8_t* c = hue_wheel(i);
    EXPECT_EQ(std::max({c[0], c[1], c[2]}), 255) << i;
    EXPECT_EQ(std::min({c[0], c[1], c[2]}), 0) << i;
  }
  const uint8_t* up = brighten_curve();
  const uint8_t* down = darken_curve();
  EXPECT_EQ((std::vector<int>{up[0], up[64], up[128], up[192], up[241]}), (std::vector<int>{0, 98, 206, 249, 255}));
  EXPECT_EQ((std::vector<int>{down[52], down[64], down[128], down[192], down[255]}),
            (std::vector<int>{0, 2, 45, 153, 255}));
  EXPECT_EQ(up[240], 254);  // 255 first reached at 241
  EXPECT_LT(down[254], 255);
  for (int i = 1; i < 256; ++i) {
    EXPECT_GE(up[i], up[i - 1]) << i;
    EXPECT_GE(down[i], down[i - 1]) << i;
    if (i <= 52) {
      EXPECT_EQ(down[i], 0) << i;
    }
  }
}

TEST(ColourTables, NeutralSettingsCopyColourBytesAndKeepTheFourthByte) {
  ColourTables t;
  ColourSettings s;
  s.colorize_color = 99;  // no tint strength: the hue does not matter
  build_colour_tables(s, t);
  EXPECT_TRUE(t.identity);
  std::vector<uint32_t> in(300), out(300, 0xAB000000u);
  Rng r;
  for (auto& p : in) p = static_cast<uint32_t>(r.next()) << 17 ^ static_cast<uint32_t>(r.next());
  apply_colour_tables(t, in.data(), out.data(), in.size());
  for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out[i], 0xAB000000u | (in[i] & 0xFFFFFFu)) << i;
  // The table path gives the same as the fast path at neutral settings.
  t.identity = false;
  std::fill(out.begin(), out.end(), 0xAB000000u);
  apply_colour_tables(t, in.data(), out.data(), in.size());
  for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out[i], 0xAB000000u | (in[i] & 0xFFFFFFu)) << i;
}

TEST(ColourTables, ContrastBrightnessAndTint) {
  auto one = [](const ColourSettings& s, uint32_t in) {
    ColourTables t;
    build_colour_tables(s, t);
    uint32_t out = 0;
    apply_colour_tables(t, &in, &out, 1);
    return out;
  };
  ColourSettings contrast;
  contrast.contrast = 127;
  EXPECT_EQ(one(contrast, grey(126)), 0u);
  EXPECT_EQ(one(contrast, grey(127)), 0u);
  EXPECT_EQ(one(contrast, grey(191)), grey(127));
  EXPECT_EQ(one(contrast, grey(255)), grey(255));
  ColourSettings bright;
  bright.brightness = 127;  // the whole brighten curve
  EXPECT_EQ(one(bright, grey(64)), grey(98));
  bright.brightness = 0;  // the whole darken curve
  EXPECT_EQ(one(bright, grey(128)), grey(45));
  ColourSettings tint;
  tint.colorize = 127;
  tint.colorize_color = 160;  // (0, 60, 255)
  EXPECT_EQ(one(tint, grey(200)), rgb(0, 200 * 60 / 255, 200));
}

TEST(ColourTables, KeyBandTakesTheKeyColourAndPullsItsNeighbours) {
  ColourSettings s;
  s.key_down = 100;
  s.key_up = 103;
  s.key_color = 0;  // red
  ColourTables t;
  build_colour_tables(s, t);
  auto out = [&](int v) {
    uint32_t in = grey(v), o = 0;
    apply_colour_tables(t, &in, &o, 1);
    return o;
  };
  EXPECT_EQ(out(100), rgb(255, 0, 0));
  EXPECT_EQ(out(101), rgb(255, 0, 0));
  EXPECT_EQ(out(103), rgb(255, 0, 0));
  EXPECT_EQ(out(84), grey(84));
  EXPECT_EQ(out(119), grey(119));
  // Nearest neighbours weigh 16/17, the farthest 2/17.
  EXPECT_EQ(out(99), rgb(99 + (255 - 99) * 16 / 17, 99 - 99 * 16 / 17, 99 - 99 * 16 / 17));
  EXPECT_EQ(out(104), rgb(104 + (255 - 104) * 16 / 17, 104 - 104 * 16 / 17, 104 - 104 * 16 / 17));
  EXPECT_EQ(out(85), rgb(85 + (255 - 85) * 2 / 17, 85 - 85 * 2 / 17, 85 - 85 * 2 / 17));
  EXPECT_EQ(out(118), rgb(118 + (255 - 118) * 2 / 17, 118 - 118 * 2 / 17, 118 - 118 * 2 / 17));
  // An empty band keys nothing; key clear blacks all but the band; grey output ignores both.
  s.key_up = 100;
  build_colour_tables(s, t);
  EXPECT_TRUE(t.identity);
  EXPECT_EQ(out(100), grey(100));
  s.key_up = 103;
  s.key_level_clear = true;
  build_colour_tables(s, t);
  EXPECT_EQ(out(50), 0u);
  EXPECT_EQ(out(101), rgb(255, 0, 0));
  s.gray = true;
  build_colour_tables(s, t);
  uint32_t in = rgb(30, 60, 90), o = 0xFF000000u;
  apply_colour_tables(t, &in, &o, 1);
  EXPECT_EQ(o, grey(60));  // grey of the sum, fourth byte cleared
  in = grey(101);
  apply_colour_tables(t, &in, &o, 1);
  EXPECT_EQ(o, grey(101));
}

TEST_F(FinalStageTest, GeneratorShiftsTheColourSettingsWithinRange) {
  final_params.colorize_color = 250;
  final_params.gen_colorize_color = 1;
  final_params.brightness = 120;
  final_params.gen_brightness = 1;
  shared_gen.x = 20;
  ColourSettings s = colour_settings_now();
  EXPECT_EQ(s.colorize_color, 15);  // wrapped once
  EXPECT_EQ(s.brightness, 127);     // clamped
  shared_gen.x = -600;
  s = colour_settings_now();
  EXPECT_EQ(s.colorize_color, 0);  // still outside after one wrap: clamped
  EXPECT_EQ(s.brightness, 0);
}

// ---- time distort ------------------------------------------------------------------------

// Frame n holds the value n; returns what time distort shows in frame `last`.
uint32_t distort_frames(int first, int last) {
  uint32_t v = 0;
  for (int n = first; n <= last; ++n) {
    std::fill_n(output_frame, N, grey(n));
    time_distort_run(output_frame);
    v = output_frame[N / 2];
  }
  return v;
}

TEST_F(FinalStageTest, TimeDistortShowsOlderFrames) {
  struct Case {
    int type, level, map;
    uint32_t out;  // in frame 40
  } cases[] = {
      {1, 10, 0, grey(39)},    // all-zero map: one frame back
      {2, 128, 255, grey(24)},  // d = 255: sixteen frames back
      {1, 128, 255, grey(39)},  // 240..255 interpolate between 16 back and now: 24 + 16 * 240 / 256
      {2, 64, 128, grey(40 - 5)},  // 128 * 128 = 16384 -> d = 64 -> F[4]
      {3, 0, 0, grey(40)},     // depth 0: the frame as it is
  };
  for (const auto& c : cases) {
    time_distort_restart();
    final_params.time_distort_type = c.type;
    final_params.time_distort = c.level;
    set_map(static_cast<uint8_t>(c.map));
    EXPECT_EQ(distort_frames(1, 40), c.out) << c.type << " " << c.level << " " << c.map;
  }
}

TEST_F(FinalStageTest, TimeMapWrapsItsProductAndFollowsMapChanges) {
  uint8_t m = 255, d = 0;
  build_time_map(&d, &m, 1, 200);
  EXPECT_EQ(d, 142);  // 255 * 400 = 102000 wraps to 36464
  // Type 1 at d = 142: between 9 and 10 frames back, weight 14/16 towards the older.
  final_params.time_distort_type = 1;
  final_params.time_distort = 200;
  set_map(255);
  EXPECT_EQ(distort_frames(1, 40), grey((31 * 32 + 30 * 224) >> 8));
  // The map changes in place (a fader map inversion): the cached time map follows.
  final_params.time_distort = 128;
  final_params.time_distort_type = 2;
  set_map(0);
  EXPECT_EQ(distort_frames(41, 41), grey(40));
  fader[0].invert = 1;
  faders_modifier_step(0);
  EXPECT_EQ(distort_frames(42, 42), grey(42 - 16));
  // A map index past the loaded maps uses the last one.
  final_params.time_distort_map = 200;
  EXPECT_EQ(distort_frames(43, 43), grey(43 - 16));
}

TEST_F(FinalStageTest, TimeDistortRingFillsRecordsAtDepthZeroAndRestartsWhenOff) {
  final_params.time_distort_type = 2;
  final_params.time_distort = 0;
  set_map(255);
  // The first frame fills the whole ring.
  std::fill_n(output_frame, N, grey(7));
  time_distort_run(output_frame);
  final_params.time_distort = 128;
  EXPECT_EQ(distort_frames(8, 8), grey(7));
  // Depth 0 keeps recording: raising it shows the frames at once.
  final_params.time_distort = 0;
  EXPECT_EQ(distort_frames(9, 30), grey(30));
  final_params.time_distort = 128;
  EXPECT_EQ(distort_frames(31, 31), grey(15));
  // Off clears the ring: the next frame starts it over.
  final_params.time_distort_type = 0;
  EXPECT_EQ(distort_frames(32, 32), grey(32));
  EXPECT_FALSE(time_distort_state.ring.filled);
  final_params.time_distort_type = 2;
  EXPECT_EQ(distort_frames(100, 100), grey(100));
}

// ---- blur --------------------------------------------------------------------------------

// The box blur as written: averages of n pixels at the window's centre, borders mirrored.
std::vector<uint32_t> reference_rows(const std::vector<uint32_t>& src, int w, int h, int n) {
  std::vector<uint32_t> d(src.size(), 0);
  const int half = n / 2;
  for (int y = 0; y < h; ++y) {
    uint32_t* row = d.data() + static_cast<size_t>(y) * w;
    const uint32_t* s = src.data() + static_cast<size_t>(y) * w;
    for (int x = 0; x <= w - n - 1; ++x) {
      uint32_t out = 0;
      for (int k = 0; k < 4; ++k) {
        int sum = 0;
        for (int i = 0; i < n; ++i) sum += byte_of(s[x + i], k);
        out |= static_cast<uint32_t>(sum / n) << (8 * k);
      }
      row[x + half] = out;
    }
    if (n > 1)
      for (int k = 0; k < half; ++k) row[half - 1 - k] = row[half + k];
    for (int k = 0; k <= half; ++k) row[w - half - 1 + k] = row[w - half - 2 - k];
  }
  return d;
}

std::vector<uint32_t> reference_columns(const std::vector<uint32_t>& src, int w, int h, int n) {
  std::vector<uint32_t> d(src.size(), 0);
  const int half = n / 2;
  for (int x = 0; x < w; ++x)
    for (int y = 0; y <= h - n - 1; ++y) {
      uint32_t out = 0;
      for (int k = 0; k < 4; ++k) {
        int sum = 0;
        for (int i = 0; i < n; ++i) sum += byte_of(src[static_cast<size_t>(y + i) * w + x], k);
        out |= static_cast<uint32_t>(sum / n) << (8 * k);
      }
      d[static_cast<size_t>(y + half) * w + x] = out;
    }
  auto row = [&](int r) { return d.begin() + static_cast<long>(r) * w; };
  for (int i = 0; i < half; ++i) std::copy(row(n - 1 - i), row(n - i), row(i));
  for (int i = 0; i <= half; ++i) std::copy(row(h - 1 - n + i), row(h - n + i), row(h - 1 - i));
  return d;
}

TEST(BoxBlur, RunningSumsMatchTheDirectAverages) {
  const int w = 40, h = 30;
  std::vector<uint32_t> src(static_cast<size_t>(w) * h);
  Rng r;
  r.seed(3);
  for (auto& p : src) p = static_cast<uint32_t>(r.next()) << 17 ^ static_cast<uint32_t>(r.next()) << 2;
  std::vector<uint64_t> sums(w);
  for (int n : {1, 2, 3, 4, 7, 12, 27}) {
    std::vector<uint32_t> out(src.size(), 0);
    box_blur_rows(out.data(), src.data(), w, h, n);
    EXPECT_EQ(out, reference_rows(src, w, h, n)) << "rows n=" << n;
    std::fill(out.begin(), out.end(), 0);
    box_blur_columns(out.data(), src.data(), w, h, n, sums.data());
    EXPECT_EQ(out, reference_columns(src, w, h, n)) << "columns n=" << n;
  }
  // A window wider than the frame is narrowed so the mirrored borders stay inside.
  std::vector<uint32_t> tiny(5 * 4, grey(90)), out(tiny.size());
  box_blur_rows(out.data(), tiny.data(), 5, 4, 127);
  box_blur_columns(out.data(), tiny.data(), 5, 4, 127, sums.data());
  EXPECT_EQ(out, tiny);
}

TEST(BlurKernels, PerPixelModesFollowTheirRules) {
  Rng r;
  r.seed(11);
  for (int level : {1, 40, 64, 126, 127}) {
    for (int i = 0; i < 200; ++i) {
      const uint32_t b = static_cast<uint32_t>(r.next()) << 17 ^ static_cast<uint32_t>(r.next());
      const uint32_t w = static_cast<uint32_t>(r.next()) << 17 ^ static_cast<uint32_t>(r.next());
      uint32_t m = b, s = b, l = b;
      blur_motion(&m, &w, 1, level);
      blur_lumasatur(&s, &w, 1, level);
      blur_luma(&l, &w, 1, level);
      const int g = level == 127 ? 255 : 2 * level;
      const int k = (byte_of(b, 0) + byte_of(b, 1) + byte_of(b, 2)) / 3 * level / 255;
      for (int c = 0; c < 3; ++c) {
        const int bc = byte_of(b, c), wc = byte_of(w, c);
        const int motion = bc + ((wc - bc) * (255 - g) >> 8);  // floor, as the shifts of the lanes do
        ASSERT_EQ(byte_of(m, c), motion) << level;
        ASSERT_EQ(byte_of(s, c), std::min(255, wc + bc * k / 127)) << level;
        ASSERT_EQ(byte_of(l, c), bc * k / 127 + wc * (127 - k) / 127) << level;
      }
      ASSERT_EQ(byte_of(s, 3), byte_of(b, 3));
    }
  }
}

TEST_F(FinalStageTest, MotionBlurCarriesOverFramesAndRestartsAfterOff) {
  final_params.blur = 64;  // g = 128: each frame moves 127/256 of the way
  fill(work_frame, grey(0));
  final_stage_run(1);
  EXPECT_EQ(output_frame[0] & 0xFFFFFF, grey(0));
  fill(work_frame, grey(200));
  final_stage_run(1);
  EXPECT_EQ(output_frame[0] & 0xFFFFFF, grey(200 * 127 / 256));
  fill(work_frame, grey(200));
  final_stage_run(1);
  EXPECT_EQ(output_frame[0] & 0xFFFFFF, grey(99 + (101 * 127 >> 8)));
  // 127 freezes the blur frame.
  final_params.blur = 127;
  fill(work_frame, grey(10));
  final_stage_run(1);
  EXPECT_EQ(output_frame[0] & 0xFFFFFF, grey(149));
  // Off, then on again: the blur starts from the frame it finds.
  final_params.blur = 0;
  fill(work_frame, grey(30));
  final_stage_run(1);
  EXPECT_EQ(output_frame[0] & 0xFFFFFF, grey(30));
  EXPECT_FALSE(blur_active);
  final_params.blur = 127;
  fill(work_frame, grey(60));
  final_stage_run(1);
  EXPECT_EQ(output_frame[0] & 0xFFFFFF, grey(60));
  // The generator's output adds to the amount; 128 and more is 127.
  final_params.blur = 100;
  final_params.gen_blur = 1;
  shared_gen.x = 90;
  fill(work_frame, grey(250));
  final_stage_run(1);
  EXPECT_EQ(output_frame[0] & 0xFFFFFF, grey(60));
}

TEST_F(FinalStageTest, BlurModesSequenceAndUnknownNames) {
  EXPECT_TRUE(select_blur_mode("horizontal"));
  EXPECT_TRUE(select_blur_mode("nosuchmode"));
  EXPECT_STREQ(final_params.blur_mode, "nosuchmode");
  EXPECT_STREQ(final_params.blur_seq[0], "horizontal");
  EXPECT_STREQ(final_params.blur_seq[1], "nosuchmode");
  EXPECT_STREQ(final_params.blur_seq[2], "motion");
  // An unknown mode passes the frame but counts as blurring.
  final_params.blur = 50;
  fill(work_frame, grey(77));
  final_stage_run(1);
  EXPECT_EQ(output_frame[5] & 0xFFFFFF, grey(77));
  EXPECT_TRUE(blur_active);
  for (int i = 0; i < 7; ++i) select_blur_mode("luma");
  EXPECT_EQ(final_params.blur_seq_write, 1);
  EXPECT_STREQ(final_params.blur_seq[0], "luma");
  set_blur_seq_slot(99, "vertical");
  EXPECT_STREQ(final_params.blur_seq[7], "vertical");
  // The sequence plays slot by slot: a vertical edge survives "vertical" and is smeared by
  // "horizontal".
  for (int s = 0; s < kBlurSeqSlots; ++s) set_blur_seq_slot(s, s % 2 ? "vertical" : "horizontal");
  final_params.blur_seq_play = 1;
  final_params.blur = 3;
  auto edge = [] {
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) work_frame[y * W + x] = grey(x < W / 2 ? 0 : 240);
  };
  edge();
  final_stage_run(1);  // slot 0: horizontal
  EXPECT_EQ(output_frame[W / 2 - 1] & 0xFF, 80u);
  edge();
  final_stage_run(1);  // slot 1: vertical
  EXPECT_EQ(output_frame[W / 2 - 1] & 0xFF, 0u);
  EXPECT_FLOAT_EQ(final_params.blur_seq_pos, 2.f);
}

// ---- effect rows, levels, parameters ------------------------------------------------------

TEST(EffectRows, ShiftWrapsAndSkews) {
  const int w = 8, h = 4;
  std::vector<uint32_t> src(w * h), dst(w * h);
  for (int i = 0; i < w * h; ++i) src[i] = static_cast<uint32_t>(i);
  // Skew only: each output row starts 10 pixels further along the source.
  effect_rows_copy(dst.data(), src.data(), w, h, 0, 0, 10);
  EXPECT_EQ(dst[0], 0u);
  EXPECT_EQ(dst[w], static_cast<uint32_t>(w + 10));
  EXPECT_EQ(dst[2 * w], 0u);  // 2 * (w + 10) is past the end: the read restarts at 0
  // Scroll by (3, 1): source pixel 0 lands at (3, 1); the end wraps to the start.
  effect_rows_copy(dst.data(), src.data(), w, h, 1, 3, 0);
  EXPECT_EQ(dst[1 * w + 3], 0u);
  EXPECT_EQ(dst[0], static_cast<uint32_t>(w * h - w - 3));
  EXPECT_EQ(dst[w + 2], static_cast<uint32_t>(w * h - 1));
  // Skips past the frame's end restart at its start.
  effect_rows_copy(dst.data(), src.data(), w, h, 0, 0, 255);
  EXPECT_EQ(dst[w], 0u);
}

TEST_F(FinalStageTest, EffectRowOffsetsRunInsideTheStage) {
  for (size_t i = 0; i < N; ++i) work_frame[i] = static_cast<uint32_t>(i);
  final_params.effect_row_start_add = 2;
  final_stage_run(3);  // six rows down
  EXPECT_EQ(output_frame[6 * W] & 0xFFFFFF, 0u);
  EXPECT_EQ(final_params.effect_row_start, 0);  // the parameter is not moved
  for (size_t i = 0; i < N; ++i) work_frame[i] = static_cast<uint32_t>(i);
  final_stage_run(1);  // two more
  EXPECT_EQ(output_frame[8 * W] & 0xFFFFFF, 0u);
  // While one axis moves, the other's set value is a fixed offset.
  final_params.effect_row_pos = 5;
  for (size_t i = 0; i < N; ++i) work_frame[i] = static_cast<uint32_t>(i);
  final_stage_run(1);  // ten rows down, five columns on
  EXPECT_EQ(output_frame[10 * W + 5] & 0xFFFFFF, 0u);
  // Without motion, row and column go back to 0 every frame, the set values too: no offset,
  // only the skew.
  const struct {
    int start, pos, size;
    size_t zero_at;  // where source pixel 0 lands
  } still[] = {{0, 5, 0, 0}, {3, 0, 0, 0}, {7, 9, 0, 0}, {7, 9, 2, 0}};
  final_params.effect_row_start_add = 0;
  for (const auto& c : still) {
    final_params.effect_row_start = c.start;
    final_params.effect_row_pos = c.pos;
    final_params.effect_row_size = c.size;
    for (size_t i = 0; i < N; ++i) work_frame[i] = static_cast<uint32_t>(i);
    final_stage_run(1);
    EXPECT_EQ(output_frame[c.zero_at] & 0xFFFFFF, 0u) << c.start << "," << c.pos;
    EXPECT_EQ(output_frame[W] & 0xFFFFFF, static_cast<uint32_t>(W + c.size)) << "row 1 starts size pixels on";
  }
}

TEST_F(FinalStageTest, MasterLevelReachesTheOutputStage) {
  output_settings = OutputSettings();
  final_params.master_levels = 128;
  fill(output_frame, 0xFF80C8FEu);
  final_output_levels();
  EXPECT_EQ(output_frame[3], 0x0040647Fu);  // halved, fourth byte cleared
  final_params.master_levels = 255;
  fill(output_frame, 0xFF80C8FEu);
  final_output_levels();
  EXPECT_EQ(output_frame[3], 0xFF80C8FEu);
}

TEST(FinalParamTable, NamesReachTheLiveValues) {
  final_params = FinalParams();
  int32_t lo = -1, hi = -1;
  int32_t* v = final_param("master_levels", &lo, &hi);
  ASSERT_EQ(v, &final_params.master_levels);
  EXPECT_EQ(*v, 255);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 255);
  ASSERT_EQ(final_param("time_distort_type", &lo, &hi), &final_params.time_distort_type);
  EXPECT_EQ(hi, 3);
  EXPECT_EQ(final_param("cross_fade"), nullptr);
  EXPECT_EQ(final_param(nullptr), nullptr);
  for (int i = 0; i < kFinalParamCount; ++i)
    for (int j = i + 1; j < kFinalParamCount; ++j)
      EXPECT_STRNE(final_param_table[i].name, final_param_table[j].name);
}

// ---- the whole chain ----------------------------------------------------------------------

TEST_F(FinalStageTest, MixerStepRunsTheStageAndGetsItsWorkFrameBack) {
  // Row 0 is the whole mix (all faders at 0).
  frame_control.render_threads = 2;
  auto rows = [](int v) {
    std::fill_n(work_frame, N, grey(v));
    std::fill_n(row_current[0], N, grey(v));
    for (auto& f : row_render_state.rendered) f = 1;
  };
  final_params.blur = 127;
  final_params.contrast = 127;
  rows(200);
  mixer_step(20);
  EXPECT_EQ(output_frame[0] & 0xFFFFFF, grey(145));  // (200 - 127) * 255 / 128
  uint32_t* const blur_before = blur_frame;
  rows(10);
  mixer_step(20);  // frozen blur: still the first frame
  EXPECT_EQ(output_frame[0] & 0xFFFFFF, grey(145));
  EXPECT_NE(blur_frame, work_frame);
  EXPECT_NE(blur_frame, output_frame);
  EXPECT_TRUE(blur_frame == blur_before || work_frame == blur_before);
  mixer_reset();
  EXPECT_EQ(final_params.blur, 0);
  EXPECT_STREQ(final_params.blur_seq[5], "motion");
}

}  // namespace
