#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "gfx/history.h"
#include "mixer/faders.h"
#include "mixer/mixer.h"
#include "src_proc_util.h"

using namespace vx;
using namespace vx::test;

namespace {

constexpr double kTwoPi = 6.283185306;

void collect(void* ctx, const char* line) { static_cast<std::vector<std::string>*>(ctx)->push_back(line); }

std::vector<std::string> saved(int row) {
  std::vector<std::string> out;
  row_save(row, collect, &out);
  return out;
}

double S(int64_t t, int64_t p) { return p ? std::sin(kTwoPi * static_cast<double>(t % p) / static_cast<double>(p)) : 0.0; }

// The rows of a picture that hold any non-black pixel.
std::set<int> lit_rows(const std::vector<uint32_t>& f, int w, int h) {
  std::set<int> out;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (f[static_cast<size_t>(y) * w + x] & 0xFFFFFF) {
        out.insert(y);
        break;
      }
  return out;
}

// ------------------------------------------------------------------ plasma

using SrcProcPlasma = ProcEnv;

// The load-time table value, written out from the formula.
int table_value(int k, int x, int y) {
  static const float w[2][8] = {{1.520796f, 3.141593f, 0.785398f, 4.86239f, 0.02f, 0.011f, 0.009f, 0.019f},
                                {2.094395f, 3.783369f, 0.950607f, 1.791177f, 0.0143f, 0.0201f, 0.00023f, 0.001f}};
  const float* v = w[k];
  const double s = std::sin(v[0] + x * static_cast<double>(v[4])) + std::sin(v[1] + x * static_cast<double>(v[5])) +
                   std::sin(v[2] + y * static_cast<double>(v[6])) + std::sin(v[3] + y * static_cast<double>(v[7]));
  return static_cast<int>(16.0 * s + 64.0);
}

TEST_F(SrcProcPlasma, WindowsSampleTheTwoTablesThroughTheRamp) {
  load({"plasma"});
  ASSERT_GE(place(0, "plasma"), 0);
  for (int32_t t : {0, 777, 123456}) {
    at(t);
    const auto f = render(0);
    const int a = (1920 - W) / 2, b = (1920 - W) / 4, c = (1920 - H) / 2, d = (1920 - H) / 4;
    const int x1 = static_cast<int>(a + b + b * S(t, 3000));
    const int y1 = static_cast<int>(c + d + d * std::cos(kTwoPi * (t % 4000) / 4000.0));
    const int x2 = static_cast<int>(a + b + b * std::cos(kTwoPi * (t % 2000) / 2000.0));
    const int y2 = static_cast<int>(c + d + d * S(t, 5000));
    for (auto [x, y] : {std::pair{0, 0}, {W - 1, 0}, {17, 29}, {W - 1, H - 1}}) {
      const int i = table_value(0, x1 + x, y1 + y) + table_value(1, x2 + x, y2 + y);
      const uint32_t grey = static_cast<uint32_t>(i * 255 / 256);
      EXPECT_EQ(f[static_cast<size_t>(y) * W + x], grey << 16 | grey << 8 | grey) << t << " " << x << "," << y;
    }
  }
}

TEST_F(SrcProcPlasma, EveryStepZeroRendersTheSameFlatFrameTwice) {
  load({"plasma"});
  ASSERT_GE(place(0, "plasma"), 0);
  for (const char* k : {"p1x", "p2x", "p1y", "p2y"})
    for (const char* t : {"plasma1_", "plasma2_"}) row_parse(0, (std::string(t) + k + ",0").c_str());
  tick_sources(20);  // the tables are made again on the engine thread
  at(0);
  const auto first = render(0);
  at(2345);
  const auto second = render(0);
  EXPECT_EQ(first, second);
  // Attach phases: pi/2, pi, pi/4, 3 pi/2 and 2.094395, 3.723369, 0.910607, 1.751177.
  auto sn = [](float v) { return std::sin(static_cast<double>(v)); };
  const double s1 = sn(1.5707963f) + sn(3.1415927f) + sn(0.7853982f) + sn(4.712389f);
  const double s2 = sn(2.094395f) + sn(3.723369f) + sn(0.910607f) + sn(1.751177f);
  const int i = static_cast<int>(16 * s1 + 64) + static_cast<int>(16 * s2 + 64);
  const uint32_t grey = static_cast<uint32_t>(i * 255 / 256);
  for (uint32_t v : first) ASSERT_EQ(v, grey << 16 | grey << 8 | grey);
}

TEST_F(SrcProcPlasma, ChangedTablesWaitForTheTickAndZeroPeriodsHold) {
  load({"plasma"});
  ASSERT_GE(place(0, "plasma"), 0);
  at(1000);
  const auto before = render(0);
  row_parse(0, "plasma1_p1x,0.5");
  EXPECT_EQ(render(0), before) << "renders never touch the shared tables";
  tick_sources(20);
  EXPECT_NE(render(0), before);
  // Periods of 0 hold their term: column offset a + b, row offset c + d (cos 0 = 1 gives c + 2d).
  for (const char* l : {"plasma1_tx,0", "plasma1_ty,0", "plasma2_tx,0", "plasma2_ty,0", "plasma1_tx,-7"})
    row_parse(0, l);
  for (int32_t t : {0, 99999}) {
    at(t);
    EXPECT_EQ(render(0).size(), static_cast<size_t>(W) * H);
  }
  const auto lines = saved(0);
  ASSERT_EQ(lines.size(), 20u);
  EXPECT_EQ(lines[0].rfind("plasma1_s1x,1.570796", 0), 0u) << lines[0];
  EXPECT_EQ(lines[4], "plasma1_p1x,0.500000");
  EXPECT_EQ(lines[16], "plasma1_tx,-7");
  EXPECT_EQ(lines[19], "plasma2_ty,0");
}

// ------------------------------------------------------------------ copper

using SrcProcCopper = ProcEnv;

// Rows lit by copper's default bars at time t: each bar's lines p+1 .. p+2h-1 (line p has level 0).
std::set<int> default_bar_rows(int64_t t, int H) {
  std::set<int> rows;
  const int h = static_cast<int>(32 + 8 * S(t, 10000)) >> 1;
  const int centre = H >> 1, swing = (H >> 1) - h;
  for (int k = 0; k < 5; ++k) {
    const int p = static_cast<int>(std::sin(kTwoPi * ((k * 500 + t) % 5000) / 5000.0) * swing + centre) - h;
    for (int i = 1; i < 2 * h; ++i)
      if (p + i >= 0 && p + i < H) rows.insert(p + i);
  }
  return rows;
}

TEST_F(SrcProcCopper, DefaultsAtTimeZeroLightExactlyTheBarRows) {
  W = 64;
  H = 240;
  load({"copper"});
  ASSERT_GE(place(0, "copper"), 0);
  at(0);
  auto f = render(0);
  const auto rows = lit_rows(f, W, H);
  EXPECT_EQ(rows, default_bar_rows(0, H));
  // Lit rows run across the whole width; bar 0 (lines 104..135) stands alone and its middle
  // line is the bar colour itself: trunc(sin(0) x 16 + 128 + 16) = 144 in each channel.
  for (int y : rows) EXPECT_NE(f[static_cast<size_t>(y) * W] & 0xFFFFFF, 0u) << y;
  EXPECT_EQ(f[120u * W + 5] & 0xFFFFFF, 0x909090u);
  EXPECT_EQ(f[121u * W + 5] & 0xFFFFFF, 0x888888u) << "level 120: 120 x 144 / 127";
  // A later time, and the erase clears what the earlier frame drew.
  at(1730);
  f = render(0);
  EXPECT_EQ(lit_rows(f, W, H), default_bar_rows(1730, H));
}

TEST_F(SrcProcCopper, LinesClampAndZeroPeriodsHoldTheirTerm) {
  W = 32;
  H = 100;
  load({"copper"});
  ASSERT_GE(place(0, "copper"), 0);
  for (const char* l : {"levels,300", "bar_cnt,-5", "dir_h,7", "shade_size,99999", "x,-3", "time_ds,5"}) row_parse(0, l);
  auto lines = saved(0);
  ASSERT_EQ(lines.size(), 42u);
  EXPECT_EQ(lines[0], "bar_cnt,0");
  EXPECT_EQ(lines[9], "levels,255");
  EXPECT_EQ(lines[10], "dir_h,1");
  EXPECT_EQ(lines[13], "shade_size,20000");
  EXPECT_EQ(lines[17], "time_ds,1");
  EXPECT_EQ(lines[18], "x,0");
  EXPECT_EQ(lines[41], "col_bm,500");
  // Every period 0: every bar sits on the centre, lines 50 - 16 + 1 .. 50 + 15.
  row_parse(0, "bar_cnt,5");
  for (const char* k : {"time1", "time2", "alfa_time", "sx", "sy", "sw", "sh", "col_rs", "col_gs", "col_bs"})
    row_parse(0, (std::string(k) + ",0").c_str());
  for (int32_t t : {0, 4321}) {
    at(t);
    const auto f = render(0);
    std::set<int> expect;
    for (int y = 35; y <= 65; ++y) expect.insert(y);
    EXPECT_EQ(lit_rows(f, W, H), expect) << t;
  }
}

TEST_F(SrcProcCopper, VerticalShadedBarsAndTheSmearOfTheLastPicture) {
  W = 200;
  H = 40;
  load({"copper"});
  ASSERT_GE(place(0, "copper"), 0);
  for (const char* l : {"dir_h,0", "dir_v,1", "bar_cnt,1", "time1,0", "shade,1", "shade_size,32"}) row_parse(0, l);
  at(0);
  auto f = render(0);
  // One vertical bar at the centre: columns 100 - 16 + 1 .. 100 + 15, shaded down its height
  // in pieces of one pixel: level (j x a) >> 5 on row j, full level from row 32 on.
  for (int x = 0; x < W; ++x) {
    const bool lit = x >= 85 && x <= 115;
    EXPECT_EQ((f[20u * W + x] & 0xFFFFFF) != 0, lit) << x;
  }
  EXPECT_EQ(f[100] & 0xFFFFFF, 0u) << "row 0 is the first shade piece, level 0";
  EXPECT_LT(f[5u * W + 100] & 0xFF, f[20u * W + 100] & 0xFF);
  // 40 rows: the fade-in fills rows 0..31, the middle piece is empty, the fade-out starts again at 31/32.
  EXPECT_EQ(f[32u * W + 100], f[31u * W + 100]);
  EXPECT_GT(f[32u * W + 100] & 0xFF, f[39u * W + 100] & 0xFF);

  // Without erase the bars smear over the row's last picture, faded by levels.
  for (const char* l : {"erase,0", "levels,128", "shade,0"}) row_parse(0, l);
  f = render(0);
  const uint32_t centre = f[20u * W + 100] & 0xFF;
  row_parse(0, "dir_v,0");
  f = render(0);
  EXPECT_EQ(f[20u * W + 100] & 0xFF, (centre * 128) >> 8);
}

// time_ds: the final stage's time distortion (its depth map and type, as the call carries
// them) over the row's own history: with depth 255 in the fast type every pixel shows the
// picture of 16 frames before; depth 8 in the plain type mixes 1 and 2 frames back; without a
// map the picture is the bars of now.
uint8_t g_depth[64 * 40];
int g_depth_type = 0;

TEST_F(SrcProcCopper, TimeDsShowsTheBarsFromTheTimeMapsFrames) {
  W = 64;
  H = 40;
  load({"copper"});
  ASSERT_GE(place(0, "copper"), 0);
  // The bars alone (erase on): a picture that is a function of the time.
  std::vector<std::vector<uint32_t>> plain;
  for (int k = 0; k < 24; ++k) {
    at(40 * k);
    plain.push_back(render(0));
  }
  ASSERT_NE(plain[0], plain[16]);
  install_time_map([](const uint8_t** map, int* type) {
    *map = g_depth_type ? g_depth : nullptr;
    *type = g_depth_type ? g_depth_type : 1;
  });
  const struct {
    int type, depth;
  } cases[] = {{2, 255}, {1, 8}, {0, 0}};
  for (const auto& c : cases) {
    g_depth_type = c.type;
    std::memset(g_depth, c.depth, sizeof g_depth);
    ASSERT_GE(place(0, "copper"), 0);  // a fresh row: the history starts again
    row_parse(0, "time_ds,1");
    for (int k = 0; k < 24; ++k) {
      at(40 * k);
      const auto f = render(0);
      if (c.type == 2) {
        ASSERT_EQ(f, plain[static_cast<size_t>(std::max(0, k - 16))]) << "frame " << k;
      } else if (c.type == 0) {
        ASSERT_EQ(f, plain[static_cast<size_t>(k)]) << "frame " << k;
      } else {
        const auto& a = plain[static_cast<size_t>(std::max(0, k - 1))];
        const auto& b = plain[static_cast<size_t>(std::max(0, k - 2))];
        for (size_t i = 0; i < f.size(); i += 7) {
          const uint32_t want = ((a[i] & 0xFF) + (b[i] & 0xFF)) / 2;
          ASSERT_EQ(f[i] & 0xFF, want) << "frame " << k << " pixel " << i;
        }
      }
    }
  }
  // A second row asking while the first holds the history goes without, and says so once.
  g_depth_type = 2;
  std::memset(g_depth, 255, sizeof g_depth);
  ASSERT_GE(place(1, "copper"), 0);
  row_parse(1, "time_ds,1");
  for (int k = 0; k < 3; ++k) {
    at(40 * k);
    render(0);
    ASSERT_EQ(render(1), plain[static_cast<size_t>(k)]);
  }
  EXPECT_TRUE(logged("copper: time_ds already runs on another row"));
  install_time_map(nullptr);
}

// ------------------------------------------------------------------ shifter

using SrcProcShifter = ProcEnv;

TEST_F(SrcProcShifter, ScrollsFadesAndBurnsTheRowsLastPicture) {
  W = 32;
  H = 24;
  load({"shifter"});
  EXPECT_TRUE(logged("shifter error load shifter\\twirl_x.tga"));
  ASSERT_GE(place(0, "shifter"), 0);
  // With render threads the row's last finished picture is the one to build on.
  alloc_row_frames();
  frame_control.render_threads = 4;
  const size_t n = static_cast<size_t>(W) * H;
  for (size_t i = 0; i < n; ++i) row_previous[0][i] = static_cast<uint32_t>(i);
  row_parse(0, "pos_x,3.7");
  row_parse(0, "pos_y,-1");  // wraps to H - 2
  auto f = render(0);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int sx = (x - 3 + W) % W, sy = (y - (H - 2) + H) % H;
      ASSERT_EQ(f[static_cast<size_t>(y) * W + x], static_cast<uint32_t>(sy * W + sx)) << x << "," << y;
    }

  // A fade of 64 halves each channel (T[64][c] = 64 c / 127); a clear wipes the picture first.
  for (size_t i = 0; i < n; ++i) row_previous[0][i] = 0x00C86432u;
  for (const char* l : {"pos_x,0", "pos_y,0", "fade_speed,60", "fade_satur,4"}) row_parse(0, l);
  f = render(0);
  EXPECT_EQ(f[0], static_cast<uint32_t>((200 * 64 / 127) << 16 | (100 * 64 / 127) << 8 | 50 * 64 / 127));
  row_parse(0, "clear_count,1");
  EXPECT_EQ(render(0)[5], 0u);
  EXPECT_EQ(render(0)[5], f[5]) << "one clear only";

  // Fire: a single bright pixel three rows down climbs into the rows above it.
  for (const char* l : {"fade_speed,127", "fade_satur,0", "fire"}) row_parse(0, l);
  std::fill_n(row_previous[0], n, 0u);
  row_previous[0][10u * W + 8] = 0x00FCFCFCu;
  f = render(0);
  // Each row reads the untouched rows below it: a quarter of the pixel reaches the row
  // above, the two diagonals two rows up and the pixel three rows up; the pixel itself goes.
  std::set<size_t> warm;
  for (size_t i = 0; i < n; ++i)
    if (f[i]) warm.insert(i);
  EXPECT_EQ(warm, (std::set<size_t>{7u * W + 8, 8u * W + 7, 8u * W + 9, 9u * W + 8}));
  EXPECT_EQ(f[9u * W + 8], 0x003F3F3Fu);
  EXPECT_EQ(f[8u * W + 7], 0x003F3F3Fu);
}

TEST_F(SrcProcShifter, StepsMoveThePositionPerTickOrByPulses) {
  W = 32;
  H = 24;
  load({"shifter"});
  ASSERT_GE(place(0, "shifter"), 0);
  row_parse(0, "step_x,1.5");
  row_parse(0, "step_y,-2");
  tick_sources(60);  // three 20 ms units
  auto lines = saved(0);
  auto has = [&](const char* l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
  EXPECT_EQ(lines[0], "pos_x,4.500000");
  EXPECT_EQ(lines[1], "pos_y,17.000000") << "-6 wraps by H - 1";
  for (const char* l : {"hold", "pulse_x,2", "pulse_y,0", "pos_x,0", "pos_y,0"}) row_parse(0, l);
  tick_sources(100);
  lines = saved(0);
  EXPECT_EQ(lines[0], "pos_x,3.000000");
  EXPECT_EQ(lines[4], "pulse_x,0");
  EXPECT_TRUE(has("hold"));
  EXPECT_FALSE(has("wrap")) << "switches are written only when on";
  // A huge step cannot drive the position out of range.
  row_parse(0, "step_x,1e38");
  row_parse(0, "pulse_x,10000");
  tick_sources(20);
  lines = saved(0);
  const float x = std::stof(lines[0].substr(6));
  EXPECT_TRUE(x >= 0 && x < W) << lines[0];
}

TEST_F(SrcProcShifter, TwirlAndShiftMapsMovePixels) {
  W = 16;
  H = 8;
  size(W, H);
  // twirl_x moves every pixel's source one column right (129), twirl_y keeps rows (128);
  // shift takes each pixel from two pixels back.
  std::vector<uint8_t> tx(W * H, 129), ty(W * H, 128), sh(W * H, 2);
  ASSERT_EQ(save_tga("shifter\\twirl_x.tga", tx.data(), W, H, 1, true), 0);
  ASSERT_EQ(save_tga("shifter\\twirl_y.tga", ty.data(), W, H, 1, true), 0);
  ASSERT_EQ(save_tga("shifter\\shift.tga", sh.data(), W, H, 1, true), 0);
  load({"shifter"});
  EXPECT_FALSE(logged("shifter error load"));
  ASSERT_GE(place(0, "shifter"), 0);
  alloc_row_frames();
  frame_control.render_threads = 4;
  for (int i = 0; i < W * H; ++i) row_previous[0][i] = static_cast<uint32_t>(i);
  row_parse(0, "twirl");
  auto f = render(0);
  EXPECT_EQ(f[3u * W + 4], 3u * W + 5);
  EXPECT_EQ(f[3u * W + W - 1], 3u * W + W - 1) << "clamped at the edge";
  row_parse(0, "shift");
  f = render(0);
  EXPECT_EQ(f[3u * W + 4], 3u * W + 3) << "twirl (+1) then shift (-2)";
  EXPECT_EQ(f[1], 1u) << "the first pixels take pixel 0's source";
}

// ------------------------------------------------------------------ noise

struct SrcProcNoise : ProcEnv {
  void write_noise(const char* name, int w, int h, uint32_t base) {
    std::vector<uint32_t> px(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < px.size(); ++i) px[i] = base + static_cast<uint32_t>(i % 200);
    ASSERT_EQ(save_tga((std::string("noise\\") + name).c_str(), px.data(), w, h, 2, true), 0);
  }
  void write_list(const std::string& text, const char* name = "list.txt") {
    std::filesystem::create_directories(root / "noise");
    std::ofstream(root / "noise" / name) << text;
  }
};

TEST_F(SrcProcNoise, EmptyBankLogsAndDisablesTheSource) {
  W = 32;
  H = 16;
  size(W, H);
  write_noise("small.tga", 8, 2, 0);  // widened it would be 32 x 8: too low, left out
  write_list("small.tga\nmissing.tga\n");
  load({"noise"});
  EXPECT_TRUE(logged("noise error load noise\\missing.tga"));
  EXPECT_TRUE(logged("no noise pics"));
  EXPECT_TRUE(logged("source > noise < skipping due to error"));
  EXPECT_EQ(find_source("noise", kKindSource), -1);
  EXPECT_EQ(place(0, "noise"), -1);
}

TEST_F(SrcProcNoise, MissingListIsReported) {
  W = 32;
  H = 16;
  config_add_line("noise_list=other.txt");
  load({"noise"});
  EXPECT_TRUE(logged("noise error access noise\\other.txt"));
  EXPECT_TRUE(logged("no noise pics"));
}

TEST_F(SrcProcNoise, StreamsRowsIntoTheTrail) {
  W = 32;
  H = 16;
  size(W, H);
  write_noise("a.tga", 40, 20, 0x00100000u);
  write_noise("b.tga", 16, 16, 0x00200000u);  // widened to 32 x 32
  write_list("# comment\na.tga\nb.tga\n");
  config_add_line("noise_list=list.txt");
  load({"noise"});
  ASSERT_GE(place(0, "noise"), 0);
  EXPECT_EQ(saved(0)[0], "pic,noise\\a.tga");
  const picture* a = find_picture("noise\\a.tga");
  ASSERT_NE(a, nullptr);
  const picture* b = find_picture("noise\\b.tga");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->width, 32);
  EXPECT_EQ(b->height, 32);

  // Full weight: the picture is the noise read from row 3 on, each row one picture row
  // plus 5 pixels further on, wrapping through the end.
  for (const char* l : {"attr_blur,127", "attr_pos,3", "attr_hadd,5"}) row_parse(0, l);
  auto f = render(0);
  const int64_t total = 40 * 20;
  int64_t o = 3 * 40;
  for (int y = 0; y < H; ++y, o = (o + 45) % total)
    for (int x = 0; x < W; ++x)
      ASSERT_EQ(f[static_cast<size_t>(y) * W + x], a->px()[(o + x) % total] & 0xFFFFFF) << x << "," << y;

  // Weight 0 keeps the trail; a picture parameter that is not in the registry is reported.
  row_parse(0, "attr_blur,0");
  row_parse(0, "pic,noise\\nothere.tga");
  EXPECT_TRUE(logged("Noise: image noise\\nothere.tga not found"));
  row_parse(0, "pic,noise\\b.tga");
  EXPECT_EQ(render(0), f);
  // Half weight: T[64][noise] + T[63][trail].
  row_parse(0, "attr_blur,64");
  row_parse(0, "attr_pos,0");
  row_parse(0, "attr_hadd,0");
  const auto g = render(0);
  const uint32_t n0 = b->px()[0], t0 = f[0];
  auto mix = [](uint32_t nv, uint32_t tv, int sh) { return (64 * ((nv >> sh) & 255) / 127 + 63 * ((tv >> sh) & 255) / 127) << sh; };
  EXPECT_EQ(g[0], mix(n0, t0, 16) | mix(n0, t0, 8) | mix(n0, t0, 0));
}

TEST_F(SrcProcNoise, RandomChoicesStayInsideTheBank) {
  W = 32;
  H = 16;
  size(W, H);
  write_noise("a.tga", 32, 16, 0x00010000u);
  write_list("a.tga\n");
  load({"noise"});
  ASSERT_GE(place(0, "noise"), 0);
  for (const char* l : {"pic_rand,1", "attr_hadd_rand,1", "attr_blur_type,1", "seq,200,-3", "pic_seq,1", "attr_add,-99999"}) {
    row_parse(0, l);
    for (int i = 0; i < 20; ++i) {
      tick_sources(20);
      render(0);
    }
  }
  const auto lines = saved(0);
  EXPECT_EQ(lines[3], "seq,200,0");
}

// ------------------------------------------------------------------ render

struct SrcProcRender : ProcEnv {
  void SetUp() override {
    ProcEnv::SetUp();
    W = 16;
    H = 8;
    size(W, H);
    alloc_engine_frames();
    alloc_row_frames();
    faders_init();
    mixer_init();
    mixer_hooks = MixerHooks();
  }
  void TearDown() override {
    ProcEnv::TearDown();
    mixer_shutdown();
    free_engine_frames();
    for (auto& f : row_render_state.fade_in_use) f = 0;
    for (auto& f : row_render_state.rendered) f = 0;
  }
  // One frame as the engine runs it with render threads: rows first, then the mix.
  std::vector<uint32_t> frame() {
    for (auto& f : row_render_state.rendered) f = 0;
    for (auto& f : row_render_state.fade_in_use) f = 0;  // the mix shows row 0 only
    render_row(1, row_current[1]);
    row_render_state.rendered[1] = 1;
    std::vector<uint32_t> shown(row_current[1], row_current[1] + W * H);
    tick_sources(20);
    mixer_step(20);
    return shown;
  }
};

TEST_F(SrcProcRender, PositionZeroShowsThePreviousMix) {
  load({"black", "render"});
  ASSERT_GE(place(0, "black"), 0);
  ASSERT_GE(place(1, "render"), 0);
  EXPECT_EQ(mix_history.request, kHistoryFrames);
  row_parse(1, "render_pos,0");
  row_parse(0, "red_level,255");
  frame();
  std::vector<uint32_t> seen;
  for (int level : {10, 20, 30, 40}) {
    row_parse(0, ("green_level," + std::to_string(level)).c_str());
    seen.push_back(frame()[3]);
  }
  // Each frame shows the mix of the frame before it.
  EXPECT_EQ(seen, (std::vector<uint32_t>{0xFF0000u, 0xFF0A00u, 0xFF1400u, 0xFF1E00u}));
  // Delay 2 reaches two mixes further back; out-of-range delays clamp to 0..7.
  row_parse(1, "render_pos,2");
  EXPECT_EQ(frame()[0], 0xFF1400u);
  row_parse(1, "render_pos,99");
  EXPECT_EQ(saved(1), (std::vector<std::string>{"mixer", "store_point,mixer", "render_pos,7"}));
  row_parse(1, "clear");
  EXPECT_EQ(frame()[0], 0u);
  EXPECT_NE(frame()[0], 0u) << "clear acts once";
  row_parse(1, "store_point,output");
  EXPECT_TRUE(mix_history.after_final);
  EXPECT_EQ(saved(1)[0], "output");
  detach_row(1);
  EXPECT_EQ(mix_history.request, 0);
}

// ------------------------------------------------------------------ qz-schm

using SrcProcScheme = ProcEnv;

// A 400 x 300 picture of 4 x 3 cells, each its own colour.
uint32_t cell_colour(int x, int y) {
  const int j = x / 100, i = y / 100;
  return 0xFF000000u | static_cast<uint32_t>(40 + 60 * j) << 16 | static_cast<uint32_t>(50 + 70 * i) << 8 | 0x20u;
}

TEST_F(SrcProcScheme, TypeSixWithFourByThreeShowsTwelveTiles) {
  W = 160;
  H = 120;
  add_picture("other\\grid.tga", "other", 400, 300, cell_colour);
  load({"qz-schm"});
  ASSERT_GE(place(0, "qz-schm"), 0);
  for (const char* l : {"type,6", "v1,256", "v2,4", "v3,3"}) row_parse(0, l);
  for (int32_t t : {0, 250, 1300}) {
    at(t);
    tick_sources(20);
    const auto f = render(0);
    std::set<uint32_t> colours;
    for (uint32_t v : f)
      if (v & 0xFFFFFF) colours.insert(v);
    // Each cell centre shows its cell's colour (bilinear weights lose at most a step).
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 4; ++j) {
        const uint32_t want = cell_colour(j * 100, i * 100), got = f[static_cast<size_t>(20 + 40 * i) * W + 20 + 40 * j];
        EXPECT_EQ(got >> 24, 255u);
        for (int sh = 0; sh < 24; sh += 8)
          EXPECT_NEAR(static_cast<int>((got >> sh) & 255), static_cast<int>((want >> sh) & 255), 6) << i << j;
      }
    int tiles = 0;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 4; ++j) {
        bool found = false;
        for (uint32_t v : colours) {
          const uint32_t want = cell_colour(j * 100, i * 100);
          found |= std::abs(static_cast<int>((v >> 16) & 255) - static_cast<int>((want >> 16) & 255)) <= 6 &&
                   std::abs(static_cast<int>((v >> 8) & 255) - static_cast<int>((want >> 8) & 255)) <= 6;
        }
        tiles += found;
      }
    EXPECT_EQ(tiles, 12) << t;
    // At t = 0 tile (0, 0) has f = 128: 21 x 21 pixels around (20, 20), and the corner stays clear.
    if (t == 0) {
      EXPECT_EQ(f[0] & 0xFFFFFF, 0u) << "outside the tiles the picture is clear";
    }
  }
  // Zero columns or rows draw nothing.
  row_parse(0, "v2,0");
  for (uint32_t v : render(0)) ASSERT_EQ(v, 0u);
}

TEST_F(SrcProcScheme, ScrollSwingAndZoomStayInsideThePicture) {
  W = 64;
  H = 48;
  picture* p = add_picture("other\\tall.tga", "other", 80, 200, [](int x, int y) {
    return 0xFF000000u | static_cast<uint32_t>(y) << 8 | static_cast<uint32_t>(x);
  });
  load({"qz-schm"});
  ASSERT_GE(place(0, "qz-schm"), 0);
  EXPECT_EQ(saved(0)[9], "scheme,other\\tall.tga");
  // Type 0 with no speed, offset or waves keeps the scroll where it is.
  for (const char* l : {"v1,0", "v3,0", "v4,0", "v5,0"}) row_parse(0, l);
  at(5000);
  tick_sources(20);
  auto f = render(0);
  EXPECT_EQ(f[0], p->px()[0]);
  at(9000);
  tick_sources(20);
  EXPECT_EQ(render(0), f);
  // A speed of 1 / 2 pixel per ms since attach (t0 = 0): 9000 ms -> 4500 rows further, mod 200.
  row_parse(0, "v1,1");
  row_parse(0, "v2,2");
  tick_sources(20);
  f = render(0);
  EXPECT_EQ(f[0], p->px()[(4500 % 200) * 80]);
  EXPECT_EQ(f[10u * W], p->px()[((4500 + 10) % 200) * 80]);
  // Divisors and periods of 0, huge values and every type, none reading outside.
  for (int type : {0, 1, 2, 3, 4, 5, 6, 7, 100000})
    for (const char* l : {"v2,0", "v4,0", "v6,0", "v7,0", "v8,0", "v9,0", "v1,100000", "v5,100000", "v3,100000"}) {
      row_parse(0, ("type," + std::to_string(type)).c_str());
      row_parse(0, l);
      for (int32_t t : {0, 1, 999999}) {
        at(t);
        tick_sources(20);
        render(0);
      }
    }
  // Type 7 is stored, nothing is drawn.
  row_parse(0, "type,7");
  EXPECT_EQ(saved(0)[10], "type,7");
  for (uint32_t v : render(0)) ASSERT_EQ(v, 0u);
  // Type 1 turns a period of 0 in v9 into 1000 at the next frame.
  row_parse(0, "type,1");
  row_parse(0, "v9,0");
  tick_sources(20);
  EXPECT_EQ(saved(0)[8], "v9,1000");
}

TEST_F(SrcProcScheme, BankTakesOthersColourPicturesAndKeysStepIt) {
  add_picture("qzscheme\\own.tga", "qzscheme", 8, 8, [](int, int) { return 1u; });
  add_picture("a\\one.tga", "a", 8, 8, [](int, int) { return 2u; });
  add_picture("b\\two.tga", "b", 8, 8, [](int, int) { return 3u; });
  load({"qz-schm"});
  ASSERT_GE(place(0, "qz-schm"), 0);
  source_input in;
  in.kind = kInputKeyDown;
  in.character = 'Q';
  row_input(0, in);
  EXPECT_EQ(saved(0)[9], "scheme,b\\two.tga") << "Q wraps back to the last";
  in.character = 'W';
  row_input(0, in);
  EXPECT_EQ(saved(0)[9], "scheme,a\\one.tga");
  in.modifiers = kModShift;
  row_input(0, in);
  EXPECT_EQ(saved(0)[9], "scheme,a\\one.tga") << "keys with a modifier are not ours";
  row_parse(0, "scheme,qzscheme\\own.tga");
  EXPECT_TRUE(logged("Qz-schm: image qzscheme\\own.tga not found"));
}

TEST_F(SrcProcScheme, EmptyBankDrawsNothing) {
  W = 32;
  H = 16;
  load({"qz-schm"});
  ASSERT_GE(place(0, "qz-schm"), 0);
  tick_sources(20);
  for (uint32_t v : render(0)) ASSERT_EQ(v, 0u);
}

}  // namespace
