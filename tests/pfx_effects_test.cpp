#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "gfx/frames.h"
#include "gfx/registry.h"
#include "posteffects/pfx_effects.h"
#include "pfx_test_util.h"

using namespace vx;
using vxtest::PfxFixture;

namespace {

class PfxEffectTest : public PfxFixture {
 protected:
  // Renders one frame of row 0 with the given lines (after "init") and returns it.
  std::vector<uint32_t> apply(std::vector<uint32_t> f, std::initializer_list<const char*> ls) {
    pfx_attach(0);
    for (const char* l : ls) EXPECT_EQ(pfx_parse(0, l), 0) << l;
    pfx_render_row(0, f.data());
    return f;
  }
  uint32_t one(uint32_t px, std::initializer_list<const char*> ls) { return apply(frame(px), ls)[0] & 0xFFFFFFu; }
  static uint32_t byte(uint32_t p, int i) { return (p >> (8 * i)) & 0xFF; }
};

// The wide gray kernel takes eight pixels a step and the plain loop the rest: every length from
// 1 to 40 on random pixels gives the formula's grey and keeps the fourth byte.
TEST(PfxKernels, GrayMatchesTheFormulaAtEveryLength) {
  uint32_t seed = 99;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (size_t n = 1; n <= 40; ++n) {
    std::vector<uint32_t> p(n);
    for (auto& v : p) v = next();
    p[0] = n % 2 ? 0xFFFFFFFFu : 0x00FFFFFFu;  // the largest sums
    const std::vector<uint32_t> in = p;
    kernel_gray(p.data(), n);
    for (size_t i = 0; i < n; ++i) {
      const uint32_t v = in[i];
      const uint32_t y = ((28 * (v & 255) + 151 * (v >> 8 & 255)) >> 8) + ((76 * (v >> 16 & 255)) >> 8);
      ASSERT_EQ(p[i], (v & 0xFF000000u) | y * 0x010101u) << "n " << n << " i " << i;
    }
  }
}

TEST_F(PfxEffectTest, ColourRulesOnSinglePixels) {
  struct Case {
    uint32_t in;
    std::initializer_list<const char*> lines;
    uint32_t out;
    const char* what;
  };
  const Case cases[] = {
      {0xFF0000, {"gray"}, 0x4B4B4B, "gray of red is 75"},
      {0x00FF00, {"gray"}, 0x969696, "gray of green is 150"},
      {0x0000FF, {"gray"}, 0x1B1B1B, "gray of blue is 27"},
      {0xFF0000, {"hue,128"}, 0x0000FF, "hue 128 turns red into blue"},
      {0x123456, {"hue,0", "hue"}, 0x123456, "hue 0 is skipped"},
      {0xC8C8C8, {"posterize,64"}, 0xC0C0C0, "posterize 64: 200 -> 192"},
      {0xC8C7C9, {"posterize,1"}, 0xC8C7C9, "posterize 1 changes nothing"},
      {0x646464, {"nega"}, 0x9B9B9B, "nega"},
      {0xFFFFFF, {"trashhold", "trashhold_level,0", "low_color,1,2,3", "high_color,9,8,7"}, 0x090807, "threshold 0: white is high"},
      {0xFFFFFE, {"trashhold", "trashhold_level,0", "low_color,1,2,3"}, 0x010203, "threshold 0: only pure white"},
      {0x80FF10, {"trashhold", "trashhold_mix,rgb"}, 0xFFFF00, "threshold per byte against 127"},
      {0xFF8040, {"red_50%"}, 0x7E7F3F, "levels scale every channel once one is below 255"},
      {0x123456, {"gamma", "gamma_level,128"}, 0x123456, "gamma 128 is the identity"},
      {0x804020, {"saturation,0", "saturation", "saturation_level,0"}, 0x4F4F4F, "saturation 0 is grey"},
      {0x804020, {"saturation"}, 0x804020, "saturation 64 changes nothing"},
      {0x123456, {"tile,0", "tile"}, 0x123456, "tile 0 is skipped"},
  };
  for (const Case& c : cases) EXPECT_EQ(one(c.in, c.lines), c.out) << c.what;
  // LEVELS also scales the fourth byte by 255 / 256.
  EXPECT_EQ(apply(frame(0x80FFFFFFu), {"blue_level,254"})[0] >> 24, 0x7Fu);
  // A gamma level of 0 would divide by zero: it gives a steep curve instead.
  EXPECT_EQ(one(0x808080, {"gamma", "gamma_level,0"}), 0u);
}

TEST_F(PfxEffectTest, RasterTypesZeroToFourUndoThemselves) {
  for (int size : {0, 1}) {
    w = size ? 34 : 32, h = size ? 18 : 16;
    render_width = w, render_height = h;
    pfx_init();
    for (int type = 0; type <= 7; ++type) {
      const auto in = noise(static_cast<uint32_t>(type));
      char l[32];
      std::snprintf(l, sizeof l, "raster_type,%d", type);
      auto once = apply(in, {"raster", l});
      auto twice = once;
      pfx_render_row(0, twice.data());
      const size_t n = static_cast<size_t>(w) * h;
      if (type <= 4) {
        EXPECT_TRUE(std::equal(in.begin(), in.begin() + static_cast<long>(n), twice.begin())) << "type " << type;
        EXPECT_FALSE(std::equal(in.begin(), in.begin() + static_cast<long>(n), once.begin())) << "type " << type;
      }
      // Every type only moves pixels.
      std::vector<uint32_t> a(in.begin(), in.begin() + static_cast<long>(n)), b(once.begin(), once.begin() + static_cast<long>(n));
      std::sort(a.begin(), a.end());
      std::sort(b.begin(), b.end());
      EXPECT_EQ(a, b) << "type " << type;
    }
  }
}

TEST_F(PfxEffectTest, GradMapSawMapsEveryByteToItsGrey) {
  load_fader_maps();
  ASSERT_GE(fader_maps[0].map.width * fader_maps[0].map.height, 256);
  for (int i = 0; i < 256; ++i) fader_maps[0].map.bytes()[i] = static_cast<uint8_t>(i);
  auto f = apply(frame(0x00123456u), {"grad_map", "grad_map_level,255", "grad_interval,256"});
  for (int m = 0; m < 256; ++m) EXPECT_EQ(f[static_cast<size_t>(m)] & 0xFFFFFFu, 0x010101u * (255u * (m + 1) / 256)) << m;
  // Interval 0 is used as 1: every entry is the high colour.
  f = apply(frame(0), {"grad_map", "grad_map_level,255", "grad_interval,0"});
  EXPECT_EQ(f[7] & 0xFFFFFFu, 0xFFFFFFu);
  // Level 0 mixes nothing in.
  f = apply(frame(0x00123456u), {"grad_map", "grad_map_level,0"});
  EXPECT_EQ(f[7], 0x00123456u);
}

TEST_F(PfxEffectTest, GradientShapes) {
  uint32_t g[256];
  // Triangle over 8 with the low colour black and high colour 8 in blue.
  build_gradient(g, 8, 0, 1, 0, 8, false, nullptr, nullptr);
  const uint32_t trg[8] = {2, 4, 6, 8, 6, 4, 2, 0};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(g[i], trg[i % 8]) << i;
  build_gradient(g, 4, 0, 3, 0, 4, false, nullptr, nullptr);  // square: 0 0 4 4 (p = 1..4)
  EXPECT_EQ(g[0], 0u);
  EXPECT_EQ(g[1], 4u);
  EXPECT_EQ(g[3], 4u);
  build_gradient(g, 256, 0, 0, 0, 0xFFFFFF, true, nullptr, nullptr);  // inverted saw
  EXPECT_EQ(g[255], 0u);
}

TEST_F(PfxEffectTest, StroboInvertsInItsPhase) {
  pfx_attach(0);
  lines(0, {"strobo", "strobo_delay,1"});
  std::vector<uint32_t> got;
  for (int i = 0; i < 8; ++i) {
    auto f = frame(0x00000000u);
    pfx_render_row(0, f.data());
    got.push_back(f[0]);
  }
  const uint32_t I = 0xFEFEFEFEu;  // b + floor((255 - 2b) * 255 / 256)
  EXPECT_EQ(got, (std::vector<uint32_t>{0, I, I, 0, 0, I, I, 0}));
  // The inversion rounds down on both sides: white becomes 0 (not 1), 128 becomes 127.
  const struct {
    uint32_t in, out;
  } inverted[] = {{0xFFFFFFFFu, 0u}, {0x80808080u, 0x7F7F7F7Fu}, {0x7F7F7F7Fu, 0x7F7F7F7Fu}, {0x01FF00FEu, 0xFD00FE01u}};
  for (const auto& c : inverted) {
    pfx_attach(0);
    lines(0, {"strobo", "strobo_delay,0"});  // period 2: every second render inverts
    auto f = frame(c.in);
    pfx_render_row(0, f.data());
    EXPECT_EQ(f[3], c.out) << std::hex << c.in;
  }
  // The cross-fade runs a triangle between the picture and its negative.
  lines(0, {"strobo_xfd,on"});
  uint32_t prev = 0;
  int turns = 0, dir = 0;
  for (int i = 0; i < 12; ++i) {
    auto f = frame(0);
    pfx_render_row(0, f.data());
    const uint32_t b = f[0] & 0xFF;
    int d = b > prev ? 1 : b < prev ? -1 : 0;
    if (d && dir && d != dir) ++turns;
    if (d) dir = d;
    prev = b;
  }
  EXPECT_GE(turns, 2);
}

TEST_F(PfxEffectTest, FeedbackMixesThePreviousOutput) {
  // OUT first, IN last, cross at 128: half the new picture and half the previous output.
  pfx_attach(0);
  lines(0, {"feedback,128", "feedback_fader,cross", "pipeline,feedback_out,0,0", "pipeline,feedback_in,0,300"});
  std::vector<uint32_t> out;
  for (int i = 0; i < 3; ++i) {
    auto f = frame(0x00C8C8C8u);
    pfx_render_row(0, f.data());
    out.push_back(f[0] & 0xFF);
  }
  EXPECT_EQ(out, (std::vector<uint32_t>{100, 150, 175}));
  // Direction down: the stored frame is the target (fader 255 - v) and ends in the picture.
  pfx_attach(0);
  lines(0, {"feedback,128", "feedback_level_dir,down", "pipeline,feedback_in,0,300"});
  out.clear();
  for (int i = 0; i < 2; ++i) {
    auto f = frame(0x00C8C8C8u);
    pfx_render_row(0, f.data());
    out.push_back(f[0] & 0xFF);
  }
  EXPECT_EQ(out, (std::vector<uint32_t>{99, 149}));
  // The same through MERGE with the luma cut: the stored frame shows where the picture is dark.
  pfx_attach(0);
  lines(0, {"merge,200", "merge_fader,lumacut"});
  auto m = frame(0x00FFFFFFu);
  pfx_render_row(0, m.data());
  EXPECT_EQ(m[0], 0x00FFFFFFu);
}

TEST_F(PfxEffectTest, GapperHoldsCompletedBanks) {
  pfx_attach(0);
  lines(0, {"gapper,2", "gapper_xfd,off"});
  std::vector<uint32_t> out;
  for (uint32_t i = 0; i < 10; ++i) {
    auto f = frame(i);
    pfx_render_row(0, f.data());
    out.push_back(f[0]);
  }
  EXPECT_EQ(out, (std::vector<uint32_t>{0, 1, 2, 0, 2, 2, 4, 4, 6, 6}));
  // With cross-fade a bank collects the average of its frames.
  pfx_attach(0);
  lines(0, {"gapper,2"});
  for (int i = 0; i < 6; ++i) {
    auto f = frame(0x00646464u);
    pfx_render_row(0, f.data());
    if (i >= 3) {
      EXPECT_EQ(f[0] & 0xFF, 100u);
    }
  }
}

TEST_F(PfxEffectTest, ScreenshotHoldsTheTakenPicture) {
  pfx_attach(0);
  pfx_screenshot(0);
  auto a = frame(0x00010203u);
  pfx_render_row(0, a.data());
  auto b = frame(0x00445566u);
  pfx_render_row(0, b.data());
  EXPECT_EQ(b[0], 0x00010203u);
  pfx_screenshot(0);  // stop showing
  auto c = frame(0x00445566u);
  pfx_render_row(0, c.data());
  EXPECT_EQ(c[0], 0x00445566u);
}

TEST_F(PfxEffectTest, FaderSnapWritesTheMeanIntoFaderOnesMap) {
  load_fader_maps();
  pfx_fader_snap(0);
  auto f = frame(0x00030609u);
  pfx_render_row(0, f.data());
  EXPECT_EQ(fader_maps[0].map.bytes()[5], 6);
  EXPECT_FALSE(pfx_row(0)->st.fader_snap);
}

TEST_F(PfxEffectTest, MosaicCellsTakeTheirFirstPixel) {
  const auto in = noise(3);
  auto f = apply(in, {"mosaic,4"});
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      ASSERT_EQ(f[static_cast<size_t>(y) * w + x], in[static_cast<size_t>(y - y % 4) * w + x - x % 4]);
  f = apply(in, {"mosaic,4", "mosaic_type,hor"});
  EXPECT_EQ(f[static_cast<size_t>(5) * w + 3], in[static_cast<size_t>(5) * w]);
  // 8/16 blocks of a flat picture stay flat in every mode.
  for (const char* t : {"8", "8_interpol", "8_smooth", "16", "16_interpol", "16_smooth"}) {
    char l[40];
    std::snprintf(l, sizeof l, "mosaic816_type,%s", t);
    auto g = apply(frame(0x00405060u), {"mosaic816", l});
    EXPECT_EQ(g[17] & 0xFFFFFFu, 0x405060u) << t;
  }
}

// Brute-force references for the kernels with a less obvious implementation.
uint32_t median_ref(const std::vector<uint32_t>& line, int x, int r) {
  const int n = static_cast<int>(line.size());
  uint32_t out = line[static_cast<size_t>(x)] & 0xFF000000u;
  for (int ch = 0; ch < 3; ++ch) {
    std::vector<int> v;
    for (int k = x - r; k <= x + r; ++k) {
      int i = k;
      while (i < 0 || i >= n) i = i < 0 ? -i - 1 : 2 * n - 1 - i;
      v.push_back(static_cast<int>((line[static_cast<size_t>(i)] >> (8 * ch)) & 0xFF));
    }
    std::nth_element(v.begin(), v.begin() + r, v.end());
    out |= static_cast<uint32_t>(v[static_cast<size_t>(r)]) << (8 * ch);
  }
  return out;
}

TEST_F(PfxEffectTest, MedianMatchesASortedWindow) {
  const auto in = noise(9);
  std::vector<uint32_t> out(in.size()), tmp(in.size());
  for (int r : {1, 3, 20}) {
    median_rows(in.data(), out.data(), w, h, r);
    for (int y = 0; y < h; ++y) {
      std::vector<uint32_t> line(in.begin() + y * w, in.begin() + (y + 1) * w);
      for (int x = 0; x < w; ++x) ASSERT_EQ(out[static_cast<size_t>(y) * w + x], median_ref(line, x, r)) << r;
    }
    median_cols(in.data(), out.data(), w, h, r, tmp.data());
    for (int x = 0; x < w; ++x) {
      std::vector<uint32_t> col;
      for (int y = 0; y < h; ++y) col.push_back(in[static_cast<size_t>(y) * w + x]);
      for (int y = 0; y < h; ++y) ASSERT_EQ(out[static_cast<size_t>(y) * w + x], median_ref(col, y, r)) << r;
    }
  }
  // An impulse disappears.
  auto f = apply(frame(0x000A0A0Au), {"median,1"});
  f[20] = 0x00FAFAFAu;
  auto g = f;
  pfx_render_row(0, g.data());
  EXPECT_EQ(g[20], 0x000A0A0Au);
}

TEST_F(PfxEffectTest, SharpenMatchesItsKernel) {
  const auto in = noise(4);
  std::vector<uint32_t> out(in.size());
  sharpen3x3(in.data(), out.data(), w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      if (x == 0 || y == 0 || x == w - 1 || y == h - 1) {
        ASSERT_EQ(out[i], in[i]);
        continue;
      }
      for (int ch = 0; ch < 4; ++ch) {
        int sum = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx)
            if (dx || dy) sum += static_cast<int>(byte(in[i + static_cast<size_t>(dy * w + dx)], ch));
        int v = (16 * static_cast<int>(byte(in[i], ch)) - sum) >> 3;
        ASSERT_EQ(byte(out[i], ch), static_cast<uint32_t>(std::clamp(v, 0, 255)));
      }
    }
  auto flat = apply(frame(0x00336699u), {"sharpen"});
  EXPECT_EQ(flat[17], 0x00336699u);
}

TEST_F(PfxEffectTest, AnaglyphSpreadsRedRightAndBlueLeft) {
  const auto in = noise(5);
  auto f = apply(in, {"anaglyph,40"});
  // The rule as written: pixels drawn left to right, later ones overwrite.
  std::vector<uint32_t> ref(static_cast<size_t>(w) * h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t p = in[static_cast<size_t>(y) * w + x];
      const int g = static_cast<int>((byte(p, 0) + byte(p, 1) + byte(p, 2)) / 3), r = 40 * g / 255;
      for (int j = std::max(0, x - r); j < std::min(w - 1, x + r); ++j) {
        uint32_t& o = ref[static_cast<size_t>(y) * w + j];
        o = j > x ? (o & ~0xFF0000u) | static_cast<uint32_t>(g) << 16 : (o & ~0xFFu) | static_cast<uint32_t>(g);
      }
    }
  for (size_t i = 0; i < ref.size(); ++i) ASSERT_EQ(f[i], ref[i]) << i;
}

TEST_F(PfxEffectTest, BoxAverageKeepsFlatPicturesAndEdges) {
  for (int type = 0; type <= 2; ++type)
    for (int n : {2, 3, 8, 200}) {
      char a[32], b[32];
      std::snprintf(a, sizeof a, "gausian,%d", n);
      std::snprintf(b, sizeof b, "gausian_type,%d", type);
      auto f = apply(frame(0x11223344u), {a, b});
      for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) ASSERT_EQ(f[i], 0x11223344u) << type << " " << n;
    }
  // A 3-wide average of a single bright column spreads it to its neighbours.
  auto f = frame(0);
  for (int y = 0; y < h; ++y) f[static_cast<size_t>(y) * w + 8] = 0x00000099u;
  f = apply(f, {"gausian,3", "gausian_type,0"});
  EXPECT_EQ(f[7], 0x33u);
  EXPECT_EQ(f[9], 0x33u);
  EXPECT_EQ(f[10], 0u);
}

TEST_F(PfxEffectTest, CopperCrtModuloAndHistoStayInsideTheFrame) {
  const auto in = noise(6);
  // COPPER left at full level: every row takes the colour of its last pixel.
  auto f = apply(in, {"copper,255", "copper_type,left"});
  EXPECT_EQ(f[3], in[static_cast<size_t>(w - 1)]);
  f = apply(in, {"copper,128", "copper_type,top", "copper_shade,on"});
  EXPECT_EQ(f[5] & 0xFFFFFFu, 0u);  // the frame edge of a shaded band is black
  f = apply(frame(0x00FFFFFFu), {"crt", "crt_type,v2"});
  EXPECT_EQ(f[0], 0x00FF0000u);
  EXPECT_EQ(f[static_cast<size_t>(w)], 0x0000FF00u);
  EXPECT_EQ(f[static_cast<size_t>(2 * w)], 0x000000FFu);
  f = apply(frame(0), {"modulo"});
  EXPECT_EQ(f[40], 0u);  // bytes that are 0 stay 0
  for (const char* t : {"left", "right", "top", "bottom", "all", "left_right", "top_bottom"}) {
    char l[40];
    std::snprintf(l, sizeof l, "copper_type,%s", t);
    apply(in, {"copper,255", l, "copper_shade,on"});
  }
  apply(in, {"histodistort,320"});
  apply(in, {"tile,255"});
}


// SHIFT: the generator pair moves each axis inside its own length, so a position driven across
// 0 wraps to the other edge without a jump; the tick moves by the speeds rounded down.
TEST_F(PfxEffectTest, ShiftGeneratorsWrapEachAxisInItsOwnLength) {
  w = 40, h = 16;  // wider than high: a range of max(W, H) would not be a multiple of H
  render_width = w, render_height = h;
  pfx_init();
  std::vector<uint32_t> in(static_cast<size_t>(w) * (h + 1));
  for (int y = 0; y <= h; ++y)
    for (int x = 0; x < w; ++x) in[static_cast<size_t>(y) * w + x] = static_cast<uint32_t>(y << 8 | x);
  const struct {
    int gx, gy, src_x, src_y;  // generator offsets; where output pixel (0, 0) comes from
  } cases[] = {{0, -1, 0, 15}, {0, -20, 0, 12}, {0, 17, 0, 1}, {-1, 0, 1, 0}, {-41, 0, 1, 0}, {3, 5, 37, 5}};
  for (const auto& c : cases) {
    pfx_attach(0);
    lines(0, {"pos_x,0", "pos_y,0"});  // "pos_gen" 12: generator 1 moves x, generator 2 moves y
    pfx_row(0)->gen[0].x = c.gx;
    pfx_row(0)->gen[1].x = c.gy;
    auto f = in;
    pfx_render_row(0, f.data());
    EXPECT_EQ(f[0], static_cast<uint32_t>(c.src_y << 8 | c.src_x)) << c.gx << "," << c.gy;
  }
}

TEST_F(PfxEffectTest, ShiftSpeedsRoundDown) {
  const struct {
    int ticks, speed, delay, moved;
  } cases[] = {{1, 3, 100, 1},  {1, -3, 100, -2}, {1, -1, 128, -1}, {1, 1, 128, 0},
               {3, 64, 0, 192}, {3, -64, 0, -192}, {5, -64, 255, -2}, {0, -64, 0, 0}};
  w = 400, h = 300;
  render_width = w, render_height = h;
  pfx_init();
  for (const auto& c : cases) {
    pfx_attach(0);
    pfx& r = *pfx_row(0);
    r.s.pos_x = 200;
    r.s.pos_y = 100;
    r.s.shift_x = c.speed;
    r.s.shift_y = c.speed;
    r.s.shift_delay = c.delay;
    pfx_tick(0, c.ticks);
    EXPECT_EQ(r.s.pos_x, 200 + c.moved) << c.ticks << " ticks at " << c.speed << " delay " << c.delay;
    EXPECT_EQ(r.s.pos_y, (100 + c.moved + h) % h) << "wrapped into the height";
  }
}

// OVERLAY: the animation offset from the generator runs round the frames (0 .. len + 1),
// from the last frame back to the first, instead of sticking at either end.
class PfxOverlayTest : public PfxEffectTest {
 protected:
  picture pics[5];
  void prepare() override {
    registry_reset();  // the frames are the whole list, whatever ran before
    for (int i = 0; i < 5; ++i) {
      create_picture(pics[i], 4, 4);
      for (int k = 0; k < 16; ++k) pics[i].px()[k] = 0xFF000000u | static_cast<uint32_t>(0x10 * (i + 1));
      register_picture(&pics[i], ("vexmira\\test\\frame" + std::to_string(i) + ".tga").c_str(), "test");
    }
  }
  void TearDown() override {
    PfxEffectTest::TearDown();
    registry_reset();
    for (auto& p : pics) free_picture(p);
  }
};

TEST_F(PfxOverlayTest, AnimationOffsetWrapsRoundItsFrames) {
  const struct {
    int gx, frame;
  } cases[] = {{0, 0}, {2, 2}, {3, 3}, {4, 0}, {6, 2}, {-1, 3}, {-4, 0}};
  for (const auto& c : cases) {
    pfx_attach(0);
    lines(0, {"overlay,255", "overlay_fader,alfa", "overlay_pic,0", "overlay_pic_len,2", "overlay_pic_len_gen,1"});
    pfx_row(0)->gen[0].x = c.gx;
    auto f = frame(0);
    pfx_render_row(0, f.data());
    EXPECT_EQ(f[static_cast<size_t>(h / 2) * w + w / 2] & 0xFFFFFFu, 0x10u * (c.frame + 1)) << "offset " << c.gx;
  }
}

}  // namespace
