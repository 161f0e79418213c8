// Filter post-effects: the cases their rules pin down exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

#include "fx_guard_util.h"
#include "gfx/colour_table.h"
#include "posteffects/filters.h"

using namespace vx;

namespace {

struct Frames {
  int w, h;
  std::vector<uint32_t> a, b, c;
  fx_frames f;
  Frames(int w_, int h_, uint32_t fill = 0) : w(w_), h(h_), a(size_t(w_) * (h_ + 1), fill), b(a.size()), c(a.size()) {
    f.p = a.data();
    f.s = b.data();
    f.s2 = c.data();
    f.w = w;
    f.h = h;
  }
  uint32_t& at(int x, int y) { return f.p[size_t(y) * w + x]; }
  std::vector<uint32_t> picture() const { return std::vector<uint32_t>(f.p, f.p + size_t(w) * h); }
  void noise(uint32_t seed) {
    std::mt19937 r(seed);
    for (int i = 0; i < w * h; ++i) f.p[i] = r();
  }
};

struct FilterState {
  filter_state s;
  FilterState(int w, int h) { EXPECT_TRUE(filter_state_init(s, w, h)); }
  ~FilterState() { filter_state_free(s); }
};

int lcg(void* ctx) {
  auto* x = static_cast<uint32_t*>(ctx);
  *x = *x * 214013u + 2531011u;
  return int((*x >> 16) & 0x7FFF);
}

}  // namespace

TEST(PfxFilter, DifferenceOfAStillPictureIsBlackFromTheSecondFrame) {
  for (int type = 0; type < 3; ++type) {
    Frames fr(32, 24);
    std::vector<uint32_t> prev(fr.a.size(), 0);
    fr.noise(3);
    const auto still = fr.picture();
    flt_difference(fr.f, prev.data(), type, false);
    std::copy(still.begin(), still.end(), fr.f.p);
    flt_difference(fr.f, prev.data(), type, false);
    for (int i = 0; i < 32 * 24; ++i) {
      const uint32_t rgb = fr.f.p[i] & 0xFFFFFFu;
      // normal: black; light and shadow: the picture unchanged (nothing moved)
      ASSERT_EQ(rgb, type == 0 ? 0u : still[i] & 0xFFFFFFu) << type;
    }
  }
}

TEST(PfxFilter, CountourAtStep255FindsNoContour) {
  Frames base(48, 32);
  base.noise(9);
  const auto pic = base.picture();
  for (int type = 0; type < 3; ++type) {
    Frames fr(48, 32);
    std::copy(pic.begin(), pic.end(), fr.f.p);
    flt_countour(fr.f, type, 255);
    if (type == 0) {
      for (uint32_t v : fr.picture()) ASSERT_EQ(v, 0u);
    } else {
      EXPECT_EQ(fr.picture(), pic);
    }
  }
  // A step that does cut: a bright square's edge is copied, its flat inside is not.
  Frames sq(32, 32);
  for (int y = 10; y < 20; ++y)
    for (int x = 10; x < 20; ++x) sq.at(x, y) = 0xFFFFFFu;
  flt_countour(sq.f, 0, 64);
  EXPECT_EQ(sq.at(15, 10), 0xFFFFFFu);
  EXPECT_EQ(sq.at(15, 15), 0u);
}

TEST(PfxFilter, DitherAtLevel128CutsBetween128And129) {
  FilterState fs(16, 16);
  uint32_t seed = 1;
  fx_random rnd{lcg, &seed};
  for (int type = 0; type < 5; ++type)
    for (auto [grey, high] : {std::pair{128u, false}, std::pair{129u, true}}) {
      Frames fr(16, 16, grey * 0x010101u);
      flt_dither(fr.f, fs.s, type, 128, 0xFFFFFFu, 0x000010u, rnd);
      for (uint32_t v : fr.picture()) ASSERT_EQ(v, high ? 0xFFFFFFu : 0x000010u) << type << " " << grey;
    }
}

TEST(PfxFilter, BlurSizeOneSpreadsAnImpulse) {
  Frames fr(16, 16);
  fr.at(5, 5) = 200u * 0x010101u;
  flt_blur(fr.f, 1);
  EXPECT_EQ(fr.at(5, 5), 0u);
  for (auto [x, y] : {std::pair{4, 5}, std::pair{6, 5}, std::pair{5, 4}, std::pair{5, 6}}) EXPECT_EQ(fr.at(x, y), 50u * 0x010101u);
  EXPECT_EQ(fr.at(4, 4), 0u);
  // Size 2 takes the eight neighbours: the diagonal gets 200 / 8 too.
  Frames b2(16, 16);
  b2.at(5, 5) = 200u * 0x010101u;
  flt_blur(b2.f, 2);
  EXPECT_EQ(b2.at(4, 4), 25u * 0x010101u);
  // The outer ring is mirrored from inside.
  Frames edge(16, 16);
  edge.at(1, 5) = 200u * 0x010101u;
  flt_blur(edge.f, 1);
  EXPECT_EQ(edge.at(0, 4), edge.at(1, 4));
  // A flat picture stays flat for every size.
  for (int size = 1; size <= 6; ++size) {
    Frames flat(20, 20, 0x00406080u);
    flt_blur(flat.f, size);
    for (uint32_t v : flat.picture()) ASSERT_EQ(v, 0x00406080u) << size;
  }
}

TEST(PfxFilter, Vertical3dRaisesABrightPixel) {
  Frames fr(16, 720);
  fr.at(5, 600) = 0xFFFFFFu;
  flt_vertical3d(fr.f, 0, 255);
  for (int y = 0; y < 720; ++y) ASSERT_EQ(fr.at(5, y), (y >= 345 && y <= 600) ? 0xFFFFFFu : 0u) << y;
  for (int y = 0; y < 720; ++y) ASSERT_EQ(fr.at(4, y), 0u);
}

TEST(PfxFilter, PixelSort) {
  FilterState fs(40, 8);
  // A grey picture of one colour stays as it is, its fourth bytes included; any other colour is
  // made grey and its bytes sorted like every other picture's: with an opaque fourth byte each
  // row becomes its grey bytes followed by the 255s.
  for (uint32_t colour : {0x00808080u, 0xFF808080u}) {
    Frames fr(40, 8, colour);
    flt_pixel_sort(fr.f, fs.s, 2);
    for (uint32_t v : fr.picture()) ASSERT_EQ(v, colour);
  }
  {
    Frames fr(40, 8, 0xFF123456u);
    const uint8_t y = static_cast<uint8_t>(grey_level(0xFF123456u));
    flt_pixel_sort(fr.f, fs.s, 2);
    for (int r = 0; r < 8; ++r) {
      EXPECT_EQ(fr.at(0, r), y * 0x01010101u) << r;
      EXPECT_EQ(fr.at(29, r), y * 0x01010101u) << r;  // 120 grey bytes fill pixels 0..29
      EXPECT_EQ(fr.at(30, r), 0xFFFFFFFFu) << r;
    }
  }
  Frames fr(40, 8);
  fr.noise(4);
  auto rows = fr.picture();
  flt_pixel_sort(fr.f, fs.s, 0);
  for (int y = 0; y < 8; ++y) {
    std::sort(rows.begin() + y * 40, rows.begin() + y * 40 + 40);
    for (int x = 0; x < 40; ++x) ASSERT_EQ(fr.at(x, y), rows[size_t(y) * 40 + x]);
  }
  flt_pixel_sort(fr.f, fs.s, 1);
  EXPECT_GE(fr.at(0, 0), fr.at(39, 0));
  // The grey sorts: every byte of a row of grey pixels, the fourth ones included, in order.
  for (int type : {2, 3}) {
    fr.noise(5 + type);
    std::vector<uint8_t> want;
    for (uint32_t p : fr.picture()) {
      const uint8_t y = static_cast<uint8_t>(grey_level(p));
      want.insert(want.end(), {y, y, y, static_cast<uint8_t>(p >> 24)});
    }
    for (int y = 0; y < 8; ++y) {
      auto b = want.begin() + y * 160, e = b + 160;
      if (type == 2) std::sort(b, e);
      else std::sort(b, e, std::greater<uint8_t>());
    }
    flt_pixel_sort(fr.f, fs.s, type);
    const uint8_t* got = reinterpret_cast<const uint8_t*>(fr.f.p);
    ASSERT_EQ(std::vector<uint8_t>(got, got + want.size()), want) << "type " << type;
  }
}

// Rows are sorted by their runs when they have few, by the radix sort otherwise; every way
// must give what a plain sort gives, in both directions, with equal values spread over the row
// and rows repeated below each other.
TEST(PfxFilter, PixelSortMatchesAPlainSortForEveryRunShape) {
  const int w = 1280, h = 6;
  struct Case {
    int run_len;     // length of the runs of equal pixels
    int palette;     // distinct values drawn from
    uint32_t top;    // fixed high bits (a constant fourth byte skips radix digits)
  } cases[] = {
      {1280, 1, 0}, {200, 4, 0xFF000000u}, {40, 8, 0xFF000000u}, {20, 0, 0},   // up to 64 runs
      {8, 30, 0xFF000000u}, {5, 0, 0},                                       // 160 and 256 runs
      {3, 0, 0x80000000u}, {1, 0, 0}, {1, 2, 0},                             // many runs
  };
  FilterState fs(w, h);
  std::mt19937 rng(11);
  for (const Case& c : cases) {
    for (int type : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "run " << c.run_len << " palette " << c.palette << " type " << type);
      Frames fr(w, h);
      std::vector<uint32_t> pal(std::max(c.palette, 1));
      for (auto& p : pal) p = (rng() & 0x00FFFFFFu) | c.top;
      for (int y = 0; y < h; ++y) {
        if (y == 3) {  // a row equal to the one above
          std::copy(fr.f.p + 2 * w, fr.f.p + 3 * w, fr.f.p + 3 * w);
          continue;
        }
        uint32_t v = 0;
        for (int x = 0; x < w; ++x) {
          if (x % c.run_len == 0) v = c.palette ? pal[rng() % pal.size()] : (rng() & 0x00FFFFFFu) | c.top;
          fr.at(x, y) = v;
        }
      }
      auto want = fr.picture();
      for (int y = 0; y < h; ++y) {
        auto b = want.begin() + y * w, e = b + w;
        if (type == 0) std::sort(b, e);
        else std::sort(b, e, std::greater<uint32_t>());
      }
      flt_pixel_sort(fr.f, fs.s, type);
      ASSERT_EQ(fr.picture(), want);
    }
  }
  // Short rows take the same paths.
  for (int n : {2, 3, 5, 7, 17}) {
    std::vector<uint32_t> v(n), tmp(n);
    for (int i = 0; i < n; ++i) v[i] = uint32_t((i * 7) % 3);
    auto want = v;
    std::sort(want.begin(), want.end());
    sort_row_u32(v.data(), tmp.data(), n, false);
    EXPECT_EQ(v, want) << n;
  }
}

TEST(PfxFilter, SizeZeroLeavesThePicture) {
  Frames fr(40, 30);
  fr.noise(8);
  const auto pic = fr.picture();
  for (int type = 0; type < 4; ++type) {
    flt_luma_pixel(fr.f, type, 0);
    flt_luma_blur(fr.f, type, 0);
  }
  flt_emboss_blur(fr.f, 0);
  flt_pixelate_interpol(fr.f, 0);
  flt_vertical3d(fr.f, 0, 0);
  flt_sphere3d(fr.f, 0, 0);
  EXPECT_EQ(fr.picture(), pic);
}

TEST(PfxFilter, EmbossOfAFlatPictureIsUniform) {
  FilterState fs(20, 20);
  std::vector<uint8_t> light(256 * 256);
  for (int i = 0; i < 256 * 256; ++i) light[i] = uint8_t(i * 7);
  const uint8_t centre = light[128 * 256 + 128];
  Frames fr(20, 20, 0x00101010u);
  flt_emboss(fr.f, fs.s, light.data(), nullptr, 1, 127, 0, 0);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) ASSERT_EQ(fr.at(x, y), uint32_t(std::min(255, 0x10 + centre)) * 0x010101u);
}

TEST(PfxFilter, PixelateInterpolFillsFlatRegionsWithTheirMean) {
  Frames fr(64, 64);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) fr.at(x, y) = (x + y) % 2 ? 0x00141414u : 0x000A0A0Au;
  flt_pixelate_interpol(fr.f, 20);
  EXPECT_EQ(fr.at(3, 3), 0x000F0F0Fu);
}

// Every filter with random parameters: nothing may read or write outside the frames (guard words
// here, the sanitizer build besides), no frame may be lost, and nothing may hang.
TEST(PfxFilter, RandomParametersStayInsideTheFrames) {
  if (!colour_table) colour_table_load();
  std::mt19937 rng(11);
  auto r = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  uint32_t seed = 5;
  fx_random rnd{lcg, &seed};
  std::vector<uint8_t> light(256 * 256, 90), glyphs(64 * 8);
  for (size_t i = 0; i < glyphs.size(); ++i) glyphs[i] = uint8_t(i * 37);
  uint8_t table[256];
  for (int i = 0; i < 256; ++i) table[i] = uint8_t(i / 4);
  const font_view font{glyphs.data(), 8, 8, 64, table};
  const int sizes[][2] = {{320, 240}, {3, 3}, {1, 1}, {17, 9}};
  for (auto& sz : sizes) {
    const int w = sz[0], h = sz[1];
    Frames fr(w, h);
    vxtest::GuardedFrames guarded(w, h);
    guarded.attach(fr.f);
    fr.noise(2);
    FilterState fs(w, h);
    std::vector<uint32_t> prev(fr.a.size());
    const int frames = w == 320 ? 1000 : 100;
    for (int i = 0; i < frames; ++i) {
      if (i % 50 == 0) fr.noise(uint32_t(i));
      switch (r(0, 13)) {
        case 0: flt_countour(fr.f, r(0, 5), r(16, 255)); break;
        case 1: flt_pixel_sort(fr.f, fs.s, r(0, 3)); break;
        case 2: flt_blur(fr.f, r(1, 6)); break;
        case 3: flt_dither(fr.f, fs.s, r(0, 4), r(0, 128), uint32_t(r(0, 1 << 24)), 0, rnd); break;
        case 4: flt_font(fr.f, font, r(0, 1)); break;
        case 5: flt_emboss(fr.f, fs.s, light.data(), nullptr, r(0, 2), r(0, 127), r(-32, 32), r(-32, 32)); break;
        case 6: flt_luma_pixel(fr.f, r(0, 3), r(0, 255)); break;
        case 7: flt_luma_blur(fr.f, r(0, 3), r(0, 255)); break;
        case 8: flt_emboss_blur(fr.f, r(0, 255)); break;
        case 9: flt_pixelate_interpol(fr.f, r(0, 255)); break;
        case 10: flt_difference(fr.f, prev.data(), r(0, 2), r(0, 1)); break;
        case 11: flt_vertical3d(fr.f, r(0, 4), r(0, 255)); break;
        case 12: flt_sphere3d(fr.f, r(0, 1), r(0, 255)); break;
        default: flt_vectorize(fr.f, fs.s, r(200, 1000), r(0, 1)); break;
      }
    }
    EXPECT_TRUE(guarded.intact(fr.f, w, h)) << w << "x" << h;
    // The frames still work: a known picture through a plain blur of a flat colour stays flat.
    std::fill(fr.f.p, fr.f.p + fr.f.n(), 0x00406080u);
    flt_blur(fr.f, 1);
    EXPECT_EQ(fr.at(w / 2, h / 2) & 0xFFFFFFu, 0x406080u) << w << "x" << h;
  }
}

namespace {

// The luma blur one byte at a time, as it was first written: the reworked filter (a table of
// reaches, eight neighbours summed in one word) must give exactly these bytes.
std::vector<uint32_t> luma_blur_per_byte(const std::vector<uint32_t>& pic, int w, int h, int type, int size) {
  auto block = [&](int s) {
    switch (type) {
      case 0: return size * (767 - s) / 767 + 1;
      case 1: return size * s / 767 + 1;
      case 2: return size * (255 - s) / 255 + 1;
      default: return size * s / 255 + 1;
    }
  };
  std::vector<uint32_t> out(pic.size());
  auto byte = [&](int y, int x, int c) { return int((pic[size_t(y) * w + x] >> (8 * c)) & 255); };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t px = pic[size_t(y) * w + x];
      uint32_t o = px & 0xFF000000u;
      for (int c = 0; c < 3; ++c) {
        const int d = type < 2 ? block(byte(y, x, 0) + byte(y, x, 1) + byte(y, x, 2)) : block(byte(y, x, c));
        const int xl = x - d >= 0 ? x - d : x, xr = x + d < w ? x + d : x;
        const int yu = y - d >= 0 ? y - d : y, yd = y + d < h ? y + d : y;
        const int sum = byte(y, xl, c) / 8 + byte(y, xr, c) / 8 + byte(yu, x, c) / 8 + byte(yd, x, c) / 8 +
                        byte(yu, xl, c) / 8 + byte(yu, xr, c) / 8 + byte(yd, xl, c) / 8 + byte(yd, xr, c) / 8;
        o |= uint32_t(sum) << (8 * c);
      }
      out[size_t(y) * w + x] = o;
    }
  return out;
}

TEST(PfxFilter, LumaBlurMatchesItsPerByteForm) {
  for (auto [w, h] : {std::pair{37, 23}, std::pair{130, 61}, std::pair{1, 5}})
    for (int type = 0; type < 4; ++type)
      for (int size : {1, 16, 255}) {
        Frames fr(w, h);
        fr.noise(uint32_t(type * 1000 + size + w));
        const auto pic = fr.picture();
        flt_luma_blur(fr.f, type, size);
        EXPECT_EQ(fr.picture(), luma_blur_per_byte(pic, w, h, type, size)) << w << "x" << h << " type " << type << " size " << size;
      }
}

}  // namespace
