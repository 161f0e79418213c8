// Picture sources: rendering by their formulas on synthetic pictures, their keys, banks,
// catalogue and messages, and the per-row buffers that move with the rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "data/datafile.h"
#include "gfx/colour_table.h"
#include "gfx/gif.h"
#include "gfx/picture.h"
#include "src_pic_util.h"
#include "sources/pic_common.h"
#include "sources/source.h"

using namespace vx;
using namespace vx::pictest;

namespace {

std::vector<std::string> logged(const char* part) {
  std::vector<std::string> out;
  for (const auto& l : log_lines())
    if (l.find(part) != std::string::npos) out.push_back(l);
  return out;
}

std::vector<uint32_t> pixels_of(const picture& p) {
  return std::vector<uint32_t>(p.px(), p.px() + static_cast<size_t>(p.width) * p.height);
}

std::vector<uint32_t> colours(std::vector<uint32_t> v) {
  for (auto& p : v) p &= 0xFFFFFFu;
  return v;
}

void collect(void* ctx, const char* line) { static_cast<std::vector<std::string>*>(ctx)->push_back(line); }

// ------------------------------------------------------------------ layer blends

TEST(LayerBlend, TenModesInTheFeedbackOrder) {
  gfx_init();
  struct Case {
    int mode, amount;
    int a, b, expect;
  };
  const Case cases[] = {
      {0, 128, 0, 255, 127},    // cross
      {1, 100, 10, 200, 116},   // lumakey: j = 400, weight 143
      {1, 20, 10, 200, 10},     // lumakey below the ramp keeps A
      {2, 200, 200, 200, 0},    // lumashade: full key darkens A away
      {2, 20, 200, 100, 200},   // lumashade below the ramp keeps A
      {3, 128, 255, 128, 127},  // colorize at the middle is the product
      {4, 64, 100, 50, 125},    // add
      {4, 127, 100, 50, 150},   // add switches to B + A at 127
      {5, 127, 100, 50, 149},   // addsatur switches only at 128
      {6, 1, 0, 200, 0},        // dif: -1 folds to 0
      {6, 64, 100, 50, 75},     // dif
      {7, 100, 40, 255, 40},    // offset of a flat picture stays A
      {7, 200, 0, 255, 143},    // offset past the middle crosses towards B at 144
      {8, 100, 10, 200, 200},   // lumacut: B brighter than 765 - 3f replaces A
      {8, 100, 10, 100, 10},
      {9, 100, 10, 100, 100},   // lumacutinv at 255 - f: B darker than 465 replaces A
      {9, 100, 10, 200, 10},
      {4, 0, 100, 50, 100},     // amount 0 keeps A, 255 copies B
      {4, 255, 100, 50, 50},
  };
  const int w = 8, h = 4;
  for (const Case& c : cases) {
    std::vector<uint32_t> a(w * h, static_cast<uint32_t>(c.a) * 0x010101u), b(w * h, static_cast<uint32_t>(c.b) * 0x010101u),
        scratch(w * h);
    layer_blend(c.mode, a.data(), b.data(), scratch.data(), w, h, c.amount);
    for (uint32_t p : a) ASSERT_EQ(p & 0xFFFFFFu, static_cast<uint32_t>(c.expect) * 0x010101u) << "mode " << c.mode << " amount " << c.amount;
  }
}

TEST(LayerBlend, SineTermsSwitchOffWithoutAPeriod) {
  EXPECT_EQ(wave(123, 0), 0.0);
  EXPECT_EQ(wave(123, -5), 0.0);
  EXPECT_NEAR(wave(250, 1000), 1.0, 1e-9);
  EXPECT_NEAR(wave(-750, 1000), 1.0, 1e-9) << "negative times wrap like positive ones";
  EXPECT_NEAR(wave(1000, 1000, 250), -1.0, 1e-9) << "the phase is subtracted";
  EXPECT_EQ(to_i64(1e300), to_i64(4e18));
  EXPECT_EQ(to_i64(0.0 / 0.0), 0);
}

// -------------------------------------------------------------------- rotozoom

using RotozoomTest = PicEnv;

TEST_F(RotozoomTest, AlphaPicksLayersAndBlends) {
  picture* a = add_picture("test\\a.tga", w, h, [](int x, int y) { return coord_colour(x, y); });
  add_picture("test\\b.tga", w, h, [](int, int) { return rgb(10, 20, 30); });
  load({"rotozoom"});
  place(0, "rotozoom", {"p1,test\\a.tga", "p2,test\\b.tga", "alfa,255"});
  EXPECT_EQ(render(0), pixels_of(*a)) << "alfa 255 without wobble shows layer 1 alone";

  row_parse(0, "alfa,0");
  EXPECT_EQ(render(0), std::vector<uint32_t>(w * h, rgb(10, 20, 30)));

  row_parse(0, "alfa,128");
  const auto mixed = render(0);
  for (int y = 0; y < h; y += 7)
    for (int x = 0; x < w; x += 5) {
      const uint32_t s = coord_colour(x, y), d = rgb(10, 20, 30);
      for (int sh = 0; sh < 24; sh += 8) {
        const int dv = (d >> sh) & 255, sv = (s >> sh) & 255;
        const int expect = dv + ((sv - dv) * 128 >> 8);
        ASSERT_EQ(static_cast<int>((at(mixed, x, y) >> sh) & 255), expect) << x << "," << y;
      }
    }

  // The alpha swings with its wave: +255 at a quarter period, -255 at three quarters.
  row_parse(0, "alfa,0");
  row_parse(0, "alfa_t,1000");
  row_parse(0, "alfa_a,255");
  engine_clock.time = 250;
  EXPECT_EQ(render(0), pixels_of(*a));
  engine_clock.time = 750;
  EXPECT_EQ(render(0), std::vector<uint32_t>(w * h, rgb(10, 20, 30)));
}

TEST_F(RotozoomTest, TurnsAndZoomsAroundTheCentre) {
  add_picture("test\\a.tga", w, h, [](int x, int y) { return coord_colour(x, y); });
  load({"rotozoom"});
  auto expect_map = [&](const std::vector<uint32_t>& f, auto map) {
    for (int y = 0; y < h; y += 3)
      for (int x = 0; x < w; x += 3) {
        auto [u, v] = map(x, y);
        u = ((u % w) + w) % w;
        v = ((v % h) + h) % h;
        ASSERT_EQ(at(f, x, y), coord_colour(u, v)) << x << "," << y;
      }
  };
  // A quarter turn about the frame centre, pixel centres sampled: u = w/2 + (y - h/2), v = h/2 - (x - w/2) - 1.
  place(0, "rotozoom", {"p1,test\\a.tga", "alfa,255", "ans1,64"});
  expect_map(render(0), [&](int x, int y) { return std::pair{w / 2 + y - h / 2, h / 2 - (x - w / 2) - 1}; });
  // Zoom 2: every picture pixel covers 2 x 2 frame pixels around the centre, which moves with x1, y1.
  place(0, "rotozoom", {"p1,test\\a.tga", "alfa,255", "zms1,256", "x1,4", "y1,-2"});
  expect_map(render(0), [&](int x, int y) {
    const int dx = x - (w / 2 + 4), dy = y - (h / 2 - 2);
    return std::pair{w / 2 + (dx >= 0 ? dx / 2 : -((-dx + 1) / 2)), h / 2 + (dy >= 0 ? dy / 2 : -((-dy + 1) / 2))};
  });
  // Identity: the picture as it is.
  place(0, "rotozoom", {"p1,test\\a.tga", "alfa,255"});
  expect_map(render(0), [&](int x, int y) { return std::pair{x, y}; });
  // A full turn per second, reversed with adir1: at a quarter second a quarter turn the other way.
  place(0, "rotozoom", {"p1,test\\a.tga", "alfa,255", "anp1,1000", "adir1,1", "ans1,128"});
  engine_clock.time = 250;
  expect_map(render(0), [&](int x, int y) { return std::pair{w / 2 + y - h / 2, h / 2 - (x - w / 2) - 1}; });
}

TEST_F(RotozoomTest, EmptyBankAndBadNamesRenderClearedAndReport) {
  load({"rotozoom"});  // the registry holds only the generated picture, which is other-owned
  place(0, "rotozoom", {"p1,missing\\x.tga", "p2,missing\\y.tga", "p1,test\\a.tga"});
  EXPECT_EQ(logged("not found"), (std::vector<std::string>{"Rotozoom: image1 missing\\x.tga not found",
                                                           "Rotozoom: image2 missing\\y.tga not found",
                                                           "Rotozoom: image1 test\\a.tga not found"}));
  row_parse(0, "p1,<generated>");
  row_parse(0, "alfa,255");
  row_parse(0, "zms1,0");  // the zoom divisor is guarded
  const auto f = render(0);
  EXPECT_EQ(f.size(), static_cast<size_t>(w * h));
}

// --------------------------------------------------------------------- alfapic

using AlfapicTest = PicEnv;

TEST_F(AlfapicTest, LayersScrollWobbleAndCombine) {
  add_picture("test\\small.tga", 16, 8, [](int x, int y) { return coord_colour(x + 1, y + 1); });
  add_picture("test\\big.tga", 2 * w, 2 * h, [](int x, int y) { return coord_colour(x, y); });
  add_picture("test\\blue.tga", w, h, [](int, int) { return rgb(0, 0, 200); });
  load({"alfapic"});

  // Layer 2 under layer 1, each at its draw position.
  place(0, "alfapic", {"pic1,test\\small.tga", "pic2,test\\blue.tga", "xx1,10", "yy1,5"});
  // Drawn over the row's picture: only the colour bytes are the source's.
  auto f = colours(render(0));
  EXPECT_EQ(at(f, 10, 5), coord_colour(1, 1) & 0xFFFFFFu);
  EXPECT_EQ(at(f, 25, 12), coord_colour(16, 8) & 0xFFFFFFu);
  EXPECT_EQ(at(f, 26, 12), 200u);
  EXPECT_EQ(at(f, 9, 5), 200u);

  // Scroll in 1/1024 of the excess, and the wobble at a quarter of its period.
  place(0, "alfapic", {"pic2,test\\big.tga", "alfa1,0", "x2,1024", "y2,512"});
  f = colours(render(0));
  EXPECT_EQ(at(f, 0, 0), coord_colour(w, h / 2) & 0xFFFFFFu);
  place(0, "alfapic", {"pic1,test\\small.tga", "alfa2,0", "clear_bg,1", "x1add,10", "x1addt,1000"});
  engine_clock.time = 250;
  f = colours(render(0));
  EXPECT_EQ(at(f, 10, 0), coord_colour(1, 1) & 0xFFFFFFu);
  EXPECT_EQ(at(f, 9, 0), 0u);

  // blend_mode: the picture after layer 2 and the result are crossed at `level`.
  engine_clock.time = 0;
  place(0, "alfapic", {"pic1,test\\small.tga", "pic2,test\\blue.tga", "blend_mode,1", "level,128", "blend,0"});
  f = colours(render(0));
  EXPECT_EQ(at(f, 40, 40), 200u) << "outside layer 1 both are the same";
  const uint32_t s = coord_colour(1, 1);
  const int b = 200 + ((static_cast<int>(s & 255) - 200) * 128 >> 8);
  EXPECT_EQ(at(f, 0, 0), static_cast<uint32_t>(((s >> 16) & 255) * 128 >> 8) << 16 |
                                         static_cast<uint32_t>(((s >> 8) & 255) * 128 >> 8) << 8 |
                                         static_cast<uint32_t>(b));
  // Rotozoomed layers draw over the whole frame.
  place(0, "alfapic", {"pic1,test\\big.tga", "alfa2,0", "roto1,1", "roto1_scale,102", "roto1_angle_add,3000s"});
  engine_clock.time = 1234;
  f = render(0);
  EXPECT_EQ(std::count(f.begin(), f.end(), 0u), 0);
}

TEST_F(AlfapicTest, KeysStepPicturesAndBlendModesWrapping) {
  for (int i = 0; i < 3; ++i) add_picture("test\\p" + std::to_string(i) + ".tga", 4, 4, [](int, int) { return 0u; });
  load({"alfapic"});
  place(0, "alfapic");
  auto press = [&](char ch, uint32_t mods = 0) {
    source_input in;
    in.kind = kInputKeyDown;
    in.character = ch;
    in.modifiers = mods;
    row_input(0, in);
  };
  auto saved = [&](const char* key) {
    std::vector<std::string> lines;
    row_save(0, collect, &lines);
    for (const auto& l : lines)
      if (l.rfind(std::string(key) + ",", 0) == 0) return l;
    return std::string();
  };
  press('Q');
  EXPECT_EQ(saved("pic1"), "pic1,test\\p2.tga");
  press('W');
  press('S');
  EXPECT_EQ(saved("pic1"), "pic1,test\\p0.tga");
  EXPECT_EQ(saved("pic2"), "pic2,test\\p1.tga");
  press('Z');
  EXPECT_EQ(saved("blend"), "blend,9");
  press('X', kModShift);
  EXPECT_EQ(saved("blend"), "blend,9") << "a held modifier ignores the key";
  press('X');
  EXPECT_EQ(saved("blend"), "blend,0");
  EXPECT_EQ(saved("roto1_time"), "roto1_time,0s");
}

// -------------------------------------------------------------------- picliner

using PiclinerTest = PicEnv;

TEST_F(PiclinerTest, LinesLandByTheirFormula) {
  add_picture("test\\photo.tga", w, h + 32, [](int x, int y) { return coord_colour(x + 1, y + 1); });
  load({"picliner"});
  const char* single[] = {"v1,1", "v2,0", "v3,0", "v4,0", "keep_bg,0", "v12,0"};
  struct Case {
    std::vector<const char*> lines;
    int64_t time;
    bool column;  // else an 11-row strip
    int place;
    int offset;  // source rows below the frame's row
  };
  const Case cases[] = {
      {{"v6,5"}, 0, true, 5, 0},
      {{"v6,5", "dirh,1"}, 0, true, w - 1 - 5, 0},
      {{"v6,-3"}, 0, true, w - 3, 0},                      // wrapped into the width
      {{"v2,1000", "v7,9"}, 500, true, w / 2, 0},          // scrolling: W x (t mod v2) / v2
      {{"v6,5", "v9,1024", "v8,0"}, 0, true, 5, 32},       // the photo is W wide: it moves down its excess
      {{"hor,0", "ver,1", "v6,10"}, 0, false, 10, 0},
      {{"hor,0", "ver,1", "v6,40"}, 0, false, 40, 0},      // the strip is clipped at the bottom
      {{"hor,0", "ver,1", "v6,10", "dirv,1"}, 0, false, h - 11, 0},
  };
  for (const Case& c : cases) {
    place(0, "picliner");
    for (const char* l : single) row_parse(0, l);
    for (const char* l : c.lines) row_parse(0, l);
    engine_clock.time = static_cast<int32_t>(c.time);
    const auto f = render(0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const bool on = c.column ? x == c.place : (y >= c.place && y < c.place + 11);
        ASSERT_EQ(at(f, x, y), on ? coord_colour(x + 1, y + c.offset + 1) : 0u)
            << c.lines[0] << " " << c.lines.size() << " at " << x << "," << y;
      }
  }
}

TEST_F(PiclinerTest, KeptBackgroundHoldsEarlierLinesAndTravelsWithTheRow) {
  add_picture("test\\photo.tga", w, h, [](int x, int y) { return coord_colour(x + 1, y + 1); });
  load({"picliner"});
  for (int r = 0; r < 2; ++r) place(r, "picliner", {"v1,1", "v2,0", "v3,0", "v4,0", "v12,0"});
  row_parse(0, "v6,5");
  row_parse(1, "v6,9");
  render(0);
  render(1);
  // v1 0 draws nothing over the kept picture.
  row_parse(0, "v1,0");
  row_parse(1, "v1,0");
  auto f0 = render(0);
  EXPECT_EQ(at(f0, 5, 3), coord_colour(6, 4));
  EXPECT_EQ(std::count(f0.begin(), f0.end(), 0u), w * h - h);

  // Exchanged rows keep their own pictures; a copied row gets its own copy.
  exchange_rows(0, 1, false);
  f0 = render(0);
  auto f1 = render(1);
  EXPECT_EQ(at(f0, 9, 3), coord_colour(10, 4));
  EXPECT_EQ(at(f0, 5, 3), 0u);
  EXPECT_EQ(at(f1, 5, 3), coord_colour(6, 4));
  copy_row(0, 2, false);
  row_parse(2, "v1,1");
  row_parse(2, "v6,20");
  auto f2 = render(2);
  f0 = render(0);
  EXPECT_EQ(at(f2, 9, 3), coord_colour(10, 4));
  EXPECT_EQ(at(f2, 20, 3), coord_colour(21, 4));
  EXPECT_EQ(at(f0, 20, 3), 0u) << "the copy draws into its own buffer";
  // A row that leaves and comes back starts cleared.
  place(1, "picliner", {"v1,0"});
  f1 = render(1);
  EXPECT_EQ(std::count(f1.begin(), f1.end(), 0u), w * h);
}

// ------------------------------------------------------------------- picslicer

using PicslicerTest = PicEnv;

TEST_F(PicslicerTest, StripsSkipsShadesAndLevels) {
  add_picture("test\\photo.tga", w + 8, h + 8, [](int x, int y) { return coord_colour(x + 1, y + 1); });
  load({"picslicer"});
  // Offsets C x (1 + 0) twice with C = 8 / 4: the photo two quarters of its excess down (or across).
  const char* flat[] = {"v5,0", "v7,0"};
  struct Case {
    std::vector<const char*> lines;
    std::function<uint32_t(int, int)> expect;
  };
  const auto down = [](int x, int y) { return coord_colour(x + 1, y + 5); };
  const Case cases[] = {
      {{}, down},
      {{"skip,2"}, [&](int x, int y) { return (x / 16) % 2 == 0 ? down(x, y) : 0u; }},
      {{"skip,2", "skip_add,1"}, [&](int x, int y) { return (x / 16) % 2 == 1 ? down(x, y) : 0u; }},
      {{"skip,-2", "skip_add,1"}, [&](int x, int y) { return (x / 16) % 2 == 1 ? down(x, y) : 0u; }},
      {{"dir_v,0", "dir_h,1"}, [](int x, int y) { return coord_colour(x + 5, y + 1); }},
      {{"dir,1"}, [](int x, int y) { return coord_colour(x + 5, y + 1); }},
      {{"levels,128"},
       [&](int x, int y) {
         const uint32_t p = down(x, y);
         return (p & 0xFF000000u) | (((p >> 16) & 255) / 2) << 16 | (((p >> 8) & 255) / 2) << 8 | (p & 255) / 2;
       }},
      {{"shade,1", "v9,4", "v1,16"},
       [&](int x, int y) {
         int k = 99;  // distance from the nearest strip start: x - s inside, s - 1 - x before it
         for (int s = 0; s < 64; s += 16) k = std::min(k, x >= s ? x - s : s - 1 - x);
         if (k >= 4) return 0u;
         const uint32_t a = static_cast<uint32_t>(255 * (4 - k) / 4 / 2), p = down(x, y);
         uint32_t out = 0;
         for (int sh = 0; sh < 24; sh += 8) out |= (((p >> sh) & 255) * a / 127) << sh;
         return k == 0 ? p : out;
       }},
  };
  for (const Case& c : cases) {
    place(0, "picslicer");
    for (const char* l : flat) row_parse(0, l);
    for (const char* l : c.lines) row_parse(0, l);
    const auto f = render(0);
    for (int y = 0; y < h; y += 3)
      for (int x = 0; x < w; ++x)
        ASSERT_EQ(at(f, x, y) & 0xFFFFFFu, c.expect(x, y) & 0xFFFFFFu)
            << (c.lines.empty() ? "plain" : c.lines[0]) << " at " << x << "," << y;
  }
}

TEST_F(PicslicerTest, OverlayMeshDrawsOnlyWhenOn) {
  add_picture("test\\photo.tga", w, h, [](int x, int y) { return coord_colour(x, y); });
  load({"picslicer"});
  place(0, "picslicer");
  std::vector<uint32_t> frame(static_cast<size_t>(w) * (h + 1), 0);
  auto overlay = [&]() {
    std::fill(frame.begin(), frame.end(), 0u);
    source_call c;
    c.frame = frame.data();
    c.width = w;
    c.height = h;
    with_row_params(0, msg_overlay, c);
    return std::count(frame.begin(), frame.end(), 0u);
  };
  EXPECT_EQ(overlay(), static_cast<long>(frame.size()));
  row_parse(0, "overlay,1");
  row_parse(0, "pos_x,-100000000");
  row_parse(0, "pos2_x,-100000000");
  EXPECT_EQ(overlay(), static_cast<long>(frame.size())) << "a mesh far off the frame draws nothing";
  row_parse(0, "pos_x,0");
  EXPECT_LT(overlay(), static_cast<long>(frame.size()));
}

// -------------------------------------------------------------------- picblock

using PicblockTest = PicEnv;

// The drawn block's bounding box and its top-left pixel.
struct Found {
  int count = 0;
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
  uint32_t corner = 0;
};

Found find_block(const std::vector<uint32_t>& f, int w, int h) {
  Found r;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (!(f[static_cast<size_t>(y) * w + x] & 0xFFFFFFu)) continue;
      ++r.count;
      r.x0 = std::min(r.x0, x);
      r.y0 = std::min(r.y0, y);
      r.x1 = std::max(r.x1, x);
      r.y1 = std::max(r.y1, y);
    }
  if (r.count) r.corner = f[static_cast<size_t>(r.y0) * w + r.x0];
  return r;
}

TEST_F(PicblockTest, BlocksLandWhereTheirRegionLiesOncePerPeriod) {
  const int pw = 200, ph = 150;
  add_picture("test\\photo.tga", pw, ph, [](int x, int y) { return coord_colour(x + 1, y + 1); });
  load({"picblock"});
  place(0, "picblock", {"v1,8", "v2,6", "v3,0", "v4,0", "v5,0", "v6,0", "v9,1000", "v12,0", "keep_bg,0"});
  int checked = 0;
  for (int period = 0; period < 12; ++period) {
    engine_clock.time = period * 1000;
    const Found b = find_block(render(0), w, h);
    ASSERT_GT(b.count, 0);
    ASSERT_LE(b.x1 - b.x0, 7);
    ASSERT_LE(b.y1 - b.y0, 5);
    if (b.x0 > 0 && b.y0 > 0 && b.x1 < w - 1 && b.y1 < h - 1) {
      // The corner shows the region's corner (the bilinear copy loses one level: x + 1 reads x),
      // and lands at W x sx / (pw - ws) - ws / 4, H x sy / (ph - hs) - hs / 4.
      const int sx = static_cast<int>(b.corner & 255), sy = static_cast<int>((b.corner >> 8) & 255);
      EXPECT_EQ(b.x0, w * sx / (pw - 8) - 2) << period;
      EXPECT_EQ(b.y0, h * sy / (ph - 6) - 1) << period;
      EXPECT_EQ(b.count, 8 * 6);
      ++checked;
    }
    // Later in the same period nothing new is cut or drawn.
    engine_clock.time = period * 1000 + 500;
    const auto later = render(0);
    EXPECT_EQ(std::count(later.begin(), later.end(), 0u), w * h);
  }
  EXPECT_GE(checked, 3);
}

TEST_F(PicblockTest, KeptBackgroundFadeAndZeroDivisors) {
  add_picture("test\\photo.tga", 200, 150, [](int x, int y) { return coord_colour(x + 1, y + 1); });
  load({"picblock"});
  place(0, "picblock", {"v1,8", "v2,6", "v3,0", "v4,0", "v5,0", "v6,0", "v9,1000", "v12,0"});
  const int first = find_block(render(0), w, h).count;
  engine_clock.time = 500;
  EXPECT_EQ(find_block(render(0), w, h).count, first) << "the kept background holds the block";

  // fade_pic: alpha 0 at the start of the period, full at its middle.
  place(0, "picblock", {"v1,8", "v2,6", "v3,0", "v4,0", "v9,1000", "v12,0", "keep_bg,0", "fade_pic,1"});
  engine_clock.time = 2000;
  auto f = render(0);
  EXPECT_EQ(std::count(f.begin(), f.end(), 0u), w * h);
  engine_clock.time = 2500;
  EXPECT_GT(find_block(render(0), w, h).count, 0);

  // Zero periods and ranges, and round blocks with zero sizes, keep the source running.
  for (const char* l : {"v9,0", "v3,0", "v4,0", "v11,0", "v1,0", "v2,0"}) row_parse(0, l);
  for (int round = 0; round < 2; ++round) {
    row_parse(0, round ? "round,1" : "round,0");
    for (int t = 0; t < 5; ++t) {
      engine_clock.time = 3000 + t * 7;
      render(0);
    }
  }
  row_parse(0, "v1,999999");
  std::vector<std::string> lines;
  row_save(0, collect, &lines);
  EXPECT_EQ(lines[0], "v1,100000");
  EXPECT_EQ(lines[8], "v9,0");
}

TEST_F(PicblockTest, EdgeRampSetsBlockAlpha) {
  add_picture("test\\white.tga", 200, 150, [](int, int) { return rgb(254, 254, 254); });
  load({"picblock"});
  place(0, "picblock", {"v1,8", "v2,6", "v3,0", "v4,0", "v5,0", "v6,0", "v9,1000", "v12,0", "keep_bg,0", "shad,1"});
  const auto f = render(0);
  // Across the width the ramp is 0, 63, 127, 191 and back: the drawn levels rise and fall.
  std::vector<int> row_levels;
  for (int y = 0; y < h && row_levels.empty(); ++y)
    for (int x = 0; x < w; ++x)
      if (at(f, x, y) & 255) {
        for (int k = x; k < w && (at(f, k, y) & 255); ++k) row_levels.push_back(static_cast<int>(at(f, k, y) & 255));
        break;
      }
  ASSERT_GE(row_levels.size(), 3u);
  const auto peak = std::max_element(row_levels.begin(), row_levels.end());
  EXPECT_TRUE(std::is_sorted(row_levels.begin(), peak + 1));
  EXPECT_TRUE(std::is_sorted(row_levels.rbegin(), std::make_reverse_iterator(peak)));
  EXPECT_LT(row_levels.front(), *peak);
}

// --------------------------------------------------------------------- picblur

using PicblurTest = PicEnv;

TEST_F(PicblurTest, FullScaleWithoutBlurReproducesThePicture) {
  set_size(1280, 720);
  picture* p = add_picture("test\\p.tga", 1280, 720, [](int x, int y) { return coord_colour(x, y); });
  add_picture("test\\q.tga", 1280, 720, [](int, int) { return rgb(1, 2, 3); });
  load({"picblur"});
  place(0, "picblur", {"pic,test\\p.tga", "scale,255", "blur,0", "color_cut,7", "pos_x,1"});
  EXPECT_EQ(render(0), pixels_of(*p));
  // blur 127 keeps the trail whatever the picture.
  row_parse(0, "blur,127");
  row_parse(0, "pic,test\\q.tga");
  EXPECT_EQ(render(0), pixels_of(*p));
}

TEST_F(PicblurTest, ColourCutTypesAndChannels) {
  add_picture("test\\c.tga", w, h, [](int, int) { return rgb(200, 100, 37); });
  load({"picblur"});
  struct Case {
    std::vector<const char*> lines;
    uint32_t expect;
  };
  const Case cases[] = {
      {{"color_cut,7"}, rgb(200, 100, 37)},
      {{"color_cut,0"}, rgb(255, 127, 127)},
      {{"color_cut,4", "color_cut_type,1"}, rgb(200, 96, 32)},
      {{"color_cut,3", "color_cut_type,2"}, 0xFFFFFFu},
      {{"color_cut,4", "color_cut_type,2"}, 0u},
      {{"color_cut,7", "red_off"}, rgb(0, 100, 37)},
      {{"color_cut,9"}, rgb(200, 100, 37)},  // clamped to 7
      {{"flash"}, rgb(55, 155, 218)},
  };
  for (const Case& c : cases) {
    place(0, "picblur", {"pic,test\\c.tga", "blur,0"});
    for (const char* l : c.lines) row_parse(0, l);
    const auto f = render(0);
    EXPECT_EQ(f, std::vector<uint32_t>(w * h, c.expect)) << c.lines[0];
  }
}

TEST_F(PicblurTest, ScalesLargePicturesAndStretchesSmallOnes) {
  picture* big = add_picture("test\\big.tga", 2 * w, 2 * h, [](int x, int y) { return coord_colour(x, y); });
  picture* small = add_picture("test\\small.tga", w / 2, h / 3, [](int x, int y) { return coord_colour(x * 3, y * 5); });
  load({"picblur"});

  // scale 0: the picture shrinks until it just covers the output.
  place(0, "picblur", {"pic,test\\big.tga", "blur,0", "scale,0"});
  std::vector<uint32_t> expect(static_cast<size_t>(w) * (h + 1), 0);
  stretch_frame(expect.data(), w, h, w, big->px(), big->width, big->height, big->width);
  expect.resize(static_cast<size_t>(w) * h);
  EXPECT_EQ(colours(render(0)), colours(expect));

  // scale 255: unscaled; the position picks the part shown.
  place(0, "picblur", {"pic,test\\big.tga", "blur,0", "pos_x,1", "pos_y,0"});
  auto f = render(0);
  EXPECT_EQ(at(f, 0, 0), coord_colour(w, 0));
  EXPECT_EQ(at(f, w - 1, h - 1), coord_colour(2 * w - 1, h - 1));

  // Smaller: as wide as the output, centred between black bands.
  place(0, "picblur", {"pic,test\\small.tga", "blur,0"});
  f = render(0);
  const int sh = small->height * w / small->width, top = (h - sh) / 2;
  std::vector<uint32_t> mid(static_cast<size_t>(w) * sh);
  stretch_frame(mid.data(), w, sh, w, small->px(), small->width, small->height, small->width);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      ASSERT_EQ(at(f, x, y) & 0xFFFFFFu, y < top || y >= top + sh ? 0u : mid[static_cast<size_t>(y - top) * w + x] & 0xFFFFFFu)
          << x << "," << y;
}

TEST_F(PicblurTest, CatalogueBanksHotkeysLazyLoadingAndFailures) {
  std::filesystem::create_directories(root / "pictures" / "more");
  auto tga = [&](const char* name, uint32_t colour, int pw, int ph) {
    std::vector<uint32_t> px(static_cast<size_t>(pw) * ph, colour);
    ASSERT_EQ(save_tga(name, px.data(), pw, ph, 2, true), 0) << name;
  };
  tga("pictures\\one.tga", rgb(10, 0, 0), w, h);
  tga("pictures\\two.tga", rgb(20, 0, 0), w, h);
  tga("pictures\\more\\three.tga", rgb(30, 0, 0), w, h);
  std::filesystem::create_directories(root / "pictures" / "more");
  std::ofstream(root / "pictures" / "list.txt") << "# the show\n A ONE.TGA\nb two.tga\n\nc bad.tga\nd ..\\escape.tga\n"
                                                   "bank,3,more,noload\n";
  std::ofstream(root / "pictures" / "more" / "list.txt") << "c three.tga\nbank,4,..,noload\n";
  load({"picblur"});
  EXPECT_EQ(logged("picblur: load error"), (std::vector<std::string>{"picblur: load error pictures\\bad.tga",
                                                                      "picblur: load error ..\\escape.tga"}));
  EXPECT_NE(find_picture("pictures\\one.tga"), nullptr);
  EXPECT_EQ(find_picture("pictures\\more\\three.tga"), nullptr) << "noload entries are only checked";

  place(0, "picblur", {"blur,0"});
  EXPECT_EQ(render(0)[0], rgb(10, 0, 0));
  auto key = [&](char ch, uint32_t mods = 0) {
    source_input in;
    in.kind = kInputKeyDown;
    in.character = ch;
    in.modifiers = mods;
    row_input(0, in);
    return render(0)[0];
  };
  EXPECT_EQ(key('W'), rgb(20, 0, 0));
  EXPECT_EQ(key('Q'), rgb(10, 0, 0));
  EXPECT_EQ(key('B', kModLCtrl), rgb(20, 0, 0)) << "left Ctrl opens an entry by its hotkey";
  EXPECT_EQ(key('3'), rgb(30, 0, 0)) << "a digit opens the bank's first entry, loaded now";
  EXPECT_EQ(key('W'), rgb(30, 0, 0)) << "stepping stays inside the bank";
  EXPECT_EQ(key('1'), rgb(30, 0, 0)) << "no entry has bank 1";

  // The failed entry shows the two diagonal lines.
  row_parse(0, "pic,pictures\\bad.tga");
  const auto f = render(0);
  EXPECT_NE(at(f, 0, 0), 0u);
  EXPECT_EQ(at(f, w - 1, 0), 0u);
  EXPECT_NE(at(f, 10, 10 * 479 / 639), 0u);

  // Saved by path; an unknown path is reported and changes nothing.
  row_parse(0, "pic,pictures\\more\\three.tga");
  row_parse(0, "pic,pictures\\none.tga");
  EXPECT_EQ(logged("Picblur: image"), std::vector<std::string>{"Picblur: image pictures\\none.tga not found"});
  std::vector<std::string> lines;
  row_parse(0, "red_off");
  row_save(0, collect, &lines);
  EXPECT_EQ(lines.front(), "pic,pictures\\more\\three.tga");
  EXPECT_EQ(lines.back(), "red_off");
  place(1, "picblur");
  for (const auto& l : lines) row_parse(1, l.c_str());
  std::vector<std::string> again;
  row_save(1, collect, &again);
  EXPECT_EQ(again, lines);
}

TEST_F(PicblurTest, TrailFireAndTimeStep) {
  add_picture("test\\c.tga", w, h, [](int, int) { return rgb(200, 200, 200); });
  load({"picblur"});
  place(0, "picblur", {"pic,test\\c.tga", "blur,64"});
  // The trail approaches the picture: T[63][200] + T[64][previous].
  auto f = render(0);
  const uint32_t first = coltab(63, 200);
  EXPECT_EQ(at(f, 5, 5), rgb(first, first, first));
  f = render(0);
  const uint32_t second = coltab(63, 200) + coltab(64, first);
  EXPECT_EQ(at(f, 5, 5), rgb(second, second, second));

  // rot_pos advances with the time step.
  tick_sources(1000);
  std::vector<std::string> lines;
  row_save(0, collect, &lines);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "rot_pos,0.127500"), lines.end())
      << "255 x 128 x 0.01 x 0.0078125 x 0.05: the step is capped at 255 ms";
}

// A GIF of flat frames in the given colours (0x00RRGGBB), `size` x `size`.
void write_gif(const std::filesystem::path& file, int size, std::initializer_list<uint32_t> colours) {
  auto g = gif_create(size, size, 0);
  picture f;
  ASSERT_TRUE(create_picture(f, size, size));
  for (uint32_t c : colours) {
    std::fill(f.px(), f.px() + size * size, c);
    ASSERT_TRUE(gif_add_frame(*g, f, 10));
  }
  free_picture(f);
  ASSERT_TRUE(gif_write(file.c_str(), *g));
}

TEST_F(PicblurTest, GifEntriesPlayTheirFrames) {
  std::filesystem::create_directories(root / "pictures" / "later");
  write_gif(root / "pictures" / "spin.gif", 16, {0xFF0000, 0x00FF00, 0x0000FF});
  write_gif(root / "pictures" / "later" / "late.gif", 8, {0xFFFFFF});
  std::ofstream(root / "pictures" / "bad.gif") << "GIF89a, but nothing after";
  std::ofstream(root / "pictures" / "list.txt") << "a spin.gif\nb bad.gif\nbank,2,later,noload\n";
  std::ofstream(root / "pictures" / "later" / "list.txt") << "c late.gif\n";
  load({"picblur"});
  EXPECT_EQ(logged("picblur: load error"), std::vector<std::string>{"picblur: load error pictures\\bad.gif"});
  const picture* first = find_picture("pictures\\spin.gif");
  ASSERT_NE(first, nullptr) << "the first frame stands for the entry in the registry";
  EXPECT_EQ(first->width, 16);
  EXPECT_EQ(find_picture("pictures\\later\\late.gif"), nullptr) << "noload entries are only checked";

  // Centred on the output at pos 0.5, 0.5 over black; without blur the row shows it as it is.
  place(0, "picblur", {"pic,pictures\\spin.gif", "blur,0"});
  auto f = render(0);
  EXPECT_EQ(at(f, w / 2, h / 2) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(at(f, w / 2 - 8, h / 2 - 8) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(at(f, w / 2 - 9, h / 2) & 0xFFFFFF, 0u);
  EXPECT_EQ(at(f, 0, 0) & 0xFFFFFF, 0u);

  // 128 x step / 8192 frames a tick: 64 ms of step is one frame, and the count wraps.
  tick_sources(64);
  EXPECT_EQ(at(render(0), w / 2, h / 2) & 0xFFFFFF, 0x00FF00u);
  tick_sources(128);
  EXPECT_EQ(at(render(0), w / 2, h / 2) & 0xFFFFFF, 0xFF0000u);
  row_parse(0, "gif_speed,0");
  tick_sources(200);
  EXPECT_EQ(at(render(0), w / 2, h / 2) & 0xFFFFFF, 0xFF0000u) << "speed 0 holds the frame";
  row_parse(0, "gif_speed,256");
  tick_sources(32);
  EXPECT_EQ(at(render(0), w / 2, h / 2) & 0xFFFFFF, 0x00FF00u);

  // The position moves the centre: at pos_x 0 only the right half shows, at the left edge.
  row_parse(0, "pos_x,0");
  f = render(0);
  EXPECT_EQ(at(f, 0, h / 2) & 0xFFFFFF, 0x00FF00u);
  EXPECT_EQ(at(f, 7, h / 2) & 0xFFFFFF, 0x00FF00u);
  EXPECT_EQ(at(f, 8, h / 2) & 0xFFFFFF, 0u);

  // A noload GIF loads on first display.
  row_parse(0, "pic,pictures\\later\\late.gif");
  row_parse(0, "pos_x,0.5");
  EXPECT_EQ(at(render(0), w / 2, h / 2) & 0xFFFFFF, 0xFFFFFFu);
  std::vector<std::string> lines;
  row_save(0, collect, &lines);
  EXPECT_EQ(lines.front(), "pic,pictures\\later\\late.gif");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "gif_speed,256"), lines.end());
}

TEST_F(PicblurTest, GifTransparencyShowsBlack) {
  // One 4 x 4 image whose index 1 is transparent: a red square with a clear middle column.
  auto g = gif_create(4, 4, -1);
  gif_block gce;
  gce.extension.code = 0xF9;
  gce.extension.sub_blocks.push_back({1, 0, 0, 1});
  gif_block img;
  img.is_image = true;
  img.image.width = img.image.height = 4;
  img.image.local.count = 2;
  img.image.local.rgb[0][0] = 255;
  img.image.local.rgb[1][1] = 255;  // green, but transparent
  img.image.pixels = {0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0};
  g->blocks.push_back(gce);
  g->blocks.push_back(img);
  std::filesystem::create_directories(root / "pictures");
  ASSERT_TRUE(gif_write((root / "pictures" / "hole.gif").c_str(), *g));
  std::ofstream(root / "pictures" / "list.txt") << "h hole.gif\n";
  load({"picblur"});
  place(0, "picblur", {"pic,pictures\\hole.gif", "blur,0"});
  const auto f = render(0);
  const int x0 = w / 2 - 2, y0 = h / 2 - 2;
  EXPECT_EQ(at(f, x0, y0) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(at(f, x0 + 1, y0) & 0xFFFFFF, 0u);
  EXPECT_EQ(at(f, x0 + 2, y0 + 3) & 0xFFFFFF, 0xFF0000u);
}

}  // namespace
