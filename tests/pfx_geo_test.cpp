// Geometric post-effects on small frames: exact mappings where the rule fixes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "fx_guard_util.h"
#include "gfx/colour_table.h"
#include "posteffects/geometric.h"
#include "posteffects/lanczos.h"

using namespace vx;

namespace {

// P, S and S2 of w x h (plus the frames' extra row), filled with a position code.
struct Frames {
  int w, h;
  std::vector<uint32_t> a, b, c;
  fx_frames f;
  Frames(int w_, int h_) : w(w_), h(h_), a(size_t(w_) * (h_ + 1)), b(a.size()), c(a.size()) {
    f.p = a.data();
    f.s = b.data();
    f.s2 = c.data();
    f.w = w;
    f.h = h;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) a[size_t(y) * w + x] = code(x, y);
  }
  static uint32_t code(int x, int y) { return uint32_t(y) << 12 | uint32_t(x); }
  uint32_t at(int x, int y) const { return f.p[size_t(y) * w + x]; }
  std::vector<uint32_t> picture() const { return std::vector<uint32_t>(f.p, f.p + size_t(w) * h); }
};

struct GeoState {
  geo_state g;
  GeoState(int w, int h) { EXPECT_TRUE(geo_state_init(g, w, h)); }
  ~GeoState() { geo_state_free(g); }
};

}  // namespace

TEST(PfxGeo, ZoomTableMapsTheCentreWindow) {
  Frames fr(1280, 720);
  GeoState gs(1280, 720);
  geo_zoom(fr.f, gs.g, 320, false);
  for (int y : {0, 1, 359, 719})
    for (int x : {0, 1, 2, 641, 1279}) ASSERT_EQ(fr.at(x, y), Frames::code(320 + x / 2, 180 + y / 2)) << x << "," << y;
  // Size 0 leaves the picture.
  Frames same(64, 48);
  GeoState g2(64, 48);
  const auto before = same.picture();
  geo_zoom(same.f, g2.g, 0, false);
  EXPECT_EQ(same.picture(), before);
}

TEST(PfxGeo, ZoomLanczosKeepsFlatAndStaysInRange) {
  Frames fr(320, 240);
  GeoState gs(320, 240);
  std::fill(fr.a.begin(), fr.a.end(), 0xFF406080u);
  geo_zoom(fr.f, gs.g, 80, true);
  for (int y = 0; y < 240; y += 7)
    for (int x = 0; x < 320; x += 5) ASSERT_EQ(fr.at(x, y), 0xFF406080u);
  // The largest sizes are pulled back so the window keeps some width.
  Frames big(320, 240);
  geo_zoom(big.f, gs.g, 160, true);
  geo_zoom(big.f, gs.g, 159, false);  // table mode again after an antialiased frame
}

// The resize is two fixed-point passes over the plan's taps: columns into 8-bit rows, then rows.
// Whatever kernel the machine runs must give exactly those bytes, for any window and output size
// (odd widths leave a tail, windows under six pixels repeat their edge).
TEST(PfxGeo, LanczosResizeGivesTheFixedPointSumsOfItsTaps) {
  struct Case {
    int sw, sh, sx, sy, ww, wh, dw, dh;
  } cases[] = {
      {160, 90, 40, 22, 80, 45, 160, 90},  // the zoom's 2x window
      {97, 61, 3, 5, 61, 37, 83, 59},      // odd sizes, shrink in x, grow in y
      {64, 48, 10, 10, 4, 3, 37, 20},      // narrower and lower than the taps
      {64, 48, 0, 0, 64, 48, 23, 11},      // shrink both ways
  };
  std::mt19937 rng(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ww << "x" << c.wh << " -> " << c.dw << "x" << c.dh);
    std::vector<uint32_t> src(size_t(c.sw) * c.sh);
    for (auto& v : src) v = rng();
    std::vector<uint32_t> dst(size_t(c.dw) * c.dh), tmp(size_t(c.wh) * c.dw);
    lanczos_plan plan;
    ASSERT_TRUE(lanczos_plan_init(plan, c.dw, c.dh));
    lanczos_resize(src.data(), c.sw, c.sx, c.sy, c.ww, c.wh, dst.data(), c.dw, c.dh, tmp.data(), plan);
    // Six taps from `first` (clamped to the last of `count` pixels), rounded and clamped per byte.
    auto taps = [](auto&& pixel, int first, int count, const int16_t* w) {
      uint32_t px = 0;
      for (int ch = 0; ch < 4; ++ch) {
        int sum = 0;
        for (int k = 0; k < 6; ++k) sum += int((pixel(std::min(first + k, count - 1)) >> (8 * ch)) & 255) * w[k];
        px |= uint32_t(std::clamp((sum + 8192) >> 14, 0, 255)) << (8 * ch);
      }
      return px;
    };
    std::vector<uint32_t> mid(tmp.size());
    for (int y = 0; y < c.wh; ++y)
      for (int x = 0; x < c.dw; ++x) {
        auto in_row = [&](int at) { return src[size_t(c.sy + y) * c.sw + c.sx + at]; };
        mid[size_t(y) * c.dw + x] = taps(in_row, plan.hx[x], c.ww, plan.hw + x * 6);
      }
    for (int y = 0; y < c.dh; ++y)
      for (int x = 0; x < c.dw; ++x) {
        auto in_column = [&](int at) { return mid[size_t(at) * c.dw + x]; };
        ASSERT_EQ(dst[size_t(y) * c.dw + x], taps(in_column, plan.vy[y], c.wh, plan.vw + y * 6)) << x << "," << y;
      }
    // The taps of every column and row sum to one.
    for (int x = 0; x < c.dw; ++x) {
      int sum = 0;
      for (int k = 0; k < 6; ++k) sum += plan.hw[x * 6 + k];
      ASSERT_EQ(sum, 1 << 14);
    }
    lanczos_plan_free(plan);
  }
}

TEST(PfxGeo, ShiftWrapsBothWays) {
  Frames fr(64, 48);
  geo_shift(fr.f, 10, 0);
  for (int x : {0, 9, 10, 63}) EXPECT_EQ(fr.at(x, 5), Frames::code(((x - 10) % 64 + 64) % 64, 5));
  Frames up(64, 48);
  geo_shift(up.f, -3, 5);  // negative positions wrap with a positive remainder
  EXPECT_EQ(up.at(0, 0), Frames::code(3, 5));
  EXPECT_EQ(up.at(0, 47), Frames::code(3, 4));
}

TEST(PfxGeo, FlipTwiceIsIdentityAndMirrorIsSymmetric) {
  for (auto [w, h] : {std::pair{64, 48}, std::pair{63, 47}}) {
    Frames fr(w, h);
    const auto before = fr.picture();
    geo_flip(fr.f, true, true);
    EXPECT_EQ(fr.at(0, 0), Frames::code(w - 1, h - 1));
    geo_flip(fr.f, true, true);
    EXPECT_EQ(fr.picture(), before);
  }
  Frames m(64, 48);
  geo_mirror(m.f, true, true);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      ASSERT_EQ(m.at(x, y), m.at(63 - x, y));
      ASSERT_EQ(m.at(x, y), m.at(x, 47 - y));
      if (x < 32 && y < 24) {
        ASSERT_EQ(m.at(x, y), Frames::code(x, y));
      }
    }
}

TEST(PfxGeo, BlockSwapRandZeroIsIdentitySameSeedSameFrame) {
  GeoState gs(320, 240);
  for (int type = 0; type < 3; ++type) {
    Frames fr(320, 240);
    const auto before = fr.picture();
    geo_block_swap(fr.f, gs.g, {64, type, 0, 0, 23});
    EXPECT_EQ(fr.picture(), before) << type;
  }
  for (int type = 0; type < 3; ++type)
    for (int rt = 0; rt < 3; ++rt) {
      Frames x(320, 240), y(320, 240);
      geo_block_swap(x.f, gs.g, {40, type, 300, rt, 7});
      geo_block_swap(y.f, gs.g, {40, type, 300, rt, 7});
      EXPECT_EQ(x.picture(), y.picture());
      EXPECT_NE(x.picture(), Frames(320, 240).picture());
      // A swap moves whole cells: every pixel is still one of the picture's.
      auto sorted = x.picture();
      std::sort(sorted.begin(), sorted.end());
      auto orig = Frames(320, 240).picture();
      std::sort(orig.begin(), orig.end());
      EXPECT_EQ(sorted, orig);
    }
}

TEST(PfxGeo, MultiplyWithCarryFollowsTheRecurrence) {
  mwc_rng r(23);
  uint32_t z = 987654321u, w = 23;
  for (int i = 0; i < 5; ++i) {
    z = 36969u * (z & 65535u) + (z >> 16);
    w = 18000u * (w & 65535u) + (w >> 16);
    EXPECT_EQ(r.next(), (z << 16) + w);
  }
}

TEST(PfxGeo, NeutralSettingsRedrawThePicture) {
  // STRETCH at 128 and 3D PLANE at rest cover the frame with the picture itself.
  Frames st(160, 120);
  geo_stretch(st.f, 0, 128);
  int same = 0;
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 160; ++x) same += st.at(x, y) == Frames::code(x, y);
  EXPECT_GT(same, 160 * 120 * 95 / 100);
  Frames pl(160, 120);
  geo_plane3d(pl.f, plane_params{});
  int covered = 0;
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 160; ++x) covered += pl.at(x, y) != 0 || (x == 0 && y == 0);
  EXPECT_GT(covered, 160 * 120 * 97 / 100);
}

TEST(PfxGeo, TwirlAtMiddleLevelAndRgbSplitChannels) {
  Frames fr(500, 480);
  GeoState gs(500, 480);
  const auto before = fr.picture();
  geo_lens_twirl(fr.f, gs.g, true, 128, 250, 240);
  EXPECT_EQ(fr.picture(), before);
  // The window may hang over the edges.
  geo_lens_twirl(fr.f, gs.g, false, 255, 5, 470);

  Frames rgb(64, 48);
  auto mix = [](int x, int y) {
    return uint32_t((x * 5 + y * 3) & 255) << 16 | uint32_t((x * 7 + y * 11) & 255) << 8 | uint32_t((x * 13 + y * 17) & 255);
  };
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) rgb.a[size_t(y) * 64 + x] = mix(x, y);
  // red moved right by 3, green down by 2, blue left by 1 (wrapping at the left edge).
  geo_rgb_split(rgb.f, {127, 0, 3, 0, 0, 2, -1, 0});
  for (auto [x, y] : {std::pair{10, 10}, std::pair{0, 0}, std::pair{63, 47}}) {
    EXPECT_EQ(rgb.at(x, y) & 0xFF0000u, mix((x - 3 + 64) % 64, y) & 0xFF0000u);
    EXPECT_EQ(rgb.at(x, y) & 0x00FF00u, mix(x, (y - 2 + 48) % 48) & 0x00FF00u);
    EXPECT_EQ(rgb.at(x, y) & 0x0000FFu, mix((x + 1) % 64, y) & 0x0000FFu);
  }
}

TEST(PfxGeo, DeluxeFadeBlendsTowardsTheUnchangedPicture) {
  Frames fr(32, 16);
  std::fill(fr.a.begin(), fr.a.end(), 0);
  for (int y = 0; y < 16; ++y) fr.a[size_t(y) * 32] = 0x00C8C8C8u;
  geo_fade_begin(fr.f, 1);
  geo_flip(fr.f, true, false);
  geo_fade_end(fr.f, 1, 255);  // fading out, at the end: nearly the unflipped picture
  EXPECT_EQ(fr.at(31, 0) & 255, 0u);
  EXPECT_GE(fr.at(0, 0) & 255, 199u);
}

// Every geometric effect with random parameters on odd and small frames: nothing may read or
// write outside the frames (guard words here, the sanitizer build besides), no frame may be
// lost, and nothing may hang.
TEST(PfxGeo, RandomParametersStayInsideTheFrames) {
  if (!colour_table) colour_table_load();
  std::mt19937 rng(5);
  auto r = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const int sizes[][2] = {{320, 240}, {33, 17}, {1, 1}, {2, 3}, {240, 320}};
  for (auto& sz : sizes) {
    const int w = sz[0], h = sz[1];
    Frames fr(w, h);
    vxtest::GuardedFrames guarded(w, h);
    guarded.attach(fr.f);
    GeoState gs(w, h);
    std::vector<uint8_t> mx(size_t(w) * h), my(size_t(w) * h);
    for (auto& v : mx) v = uint8_t(r(0, 255));
    for (auto& v : my) v = uint8_t(r(0, 255));
    int zc = 0;
    const int frames = w == 320 ? 1000 : 60;
    for (int i = 0; i < frames; ++i) {
      switch (r(0, 13)) {
        case 0: geo_rotate90(fr.f, r(0, 1), r(0, 1)); break;
        case 1: geo_flip(fr.f, r(0, 1), r(0, 1)); break;
        case 2: geo_mirror(fr.f, r(0, 1), r(0, 1)); break;
        case 3: geo_mirror_smooth(fr.f, r(0, 1), r(0, 1)); break;
        case 4: geo_zoom(fr.f, gs.g, r(0, 640), r(0, 1)); break;
        case 5: geo_zoom2x(fr.f, zc, r(0, 1), r(-10, 2000), r(-10, 2000)); break;
        case 6: geo_shift(fr.f, r(-5000, 5000), r(-5000, 5000)); break;
        case 7: geo_lens_twirl(fr.f, gs.g, r(0, 1), r(0, 255), r(-500, 900), r(-500, 900)); break;
        case 8: geo_offset(fr.f, gs.g, offset_map_view{mx.data(), my.data(), nullptr, 0}, r(0, 255), r(0, 1)); break;
        case 9: geo_stretch(fr.f, r(0, 3), r(0, 255)); break;
        case 10: geo_plane3d(fr.f, {r(0, 511), r(0, 511), r(0, 511), r(0, 255), r(-64, 64), r(-64, 64)}); break;
        case 11: geo_kaleido(fr.f, {r(0, 1), r(0, 400), r(-64, 64), r(-64, 64), r(-64, 64)}); break;
        case 12:
          geo_rgb_split(fr.f, {r(0, 127), r(0, 2), r(-9999, 9999), r(-9999, 9999), r(-9999, 9999), r(-9999, 9999),
                               r(-9999, 9999), r(-9999, 9999)});
          break;
        default: geo_block_swap(fr.f, gs.g, {r(16, 512), r(0, 2), r(0, 512), r(0, 2), r(0, 256)}); break;
      }
    }
    EXPECT_TRUE(guarded.intact(fr.f, w, h)) << w << "x" << h;
    // The frames still work: a known picture flipped twice is itself.
    for (size_t i = 0; i < fr.f.n(); ++i) fr.f.p[i] = static_cast<uint32_t>(i * 2654435761u);
    geo_flip(fr.f, 1, 1);
    geo_flip(fr.f, 1, 1);
    for (size_t i = 0; i < fr.f.n(); ++i) ASSERT_EQ(fr.f.p[i], static_cast<uint32_t>(i * 2654435761u)) << w << "x" << h;
  }
}
