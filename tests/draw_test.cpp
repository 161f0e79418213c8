#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <set>
#include <utility>

#include "gfx/colour_table.h"
#include "gfx/draw.h"
#include "gfx_test_util.h"

using namespace vx;
using vx::test::pix;

namespace {

struct DrawTest : vx::test::GfxEnv {
  using Points = std::set<std::pair<int, int>>;
  // Pixels that differ from the background.
  static Points changed(const std::vector<uint32_t>& f, uint32_t background = 0) {
    Points p;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        if (f[y * kW + x] != background) p.insert({x, y});
    return p;
  }
  static uint32_t pix_of(const std::vector<uint32_t>& f, int x, int y) { return f[y * kW + x]; }
  static Points row_span(int y, int x0, int x1) {
    Points p;
    for (int x = x0; x <= x1; ++x) p.insert({x, y});
    return p;
  }
};

// ---- Lines ------------------------------------------------------------------------------

TEST_F(DrawTest, LinesClipAndWalk) {
  struct Case {
    const char* what;
    int x0, y0, x1, y1;
    Points expect;
  } cases[] = {
      {"wholly left of the frame", -50, 10, -1, 20, {}},
      {"entering from the left", -50, 10, 50, 10, row_span(10, 0, 50)},
      {"crossing the whole row", -1000, 3, 1000, 3, row_span(3, 0, kW - 1)},
      {"single point", 5, 5, 5, 5, {{5, 5}}},
      {"steep, ordered along y", 2, 4, 0, 0, {{0, 0}, {0, 1}, {1, 2}, {1, 3}, {2, 4}}},
      {"equal extents take y as major", 3, 3, 0, 0, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
      {"wholly below", 0, kH, kW - 1, kH + 10, {}},
      {"extreme ints above the frame", INT_MIN, INT_MIN, INT_MAX, INT_MIN, {}},
      {"extreme ints through the frame", INT_MIN, 5, INT_MAX, 5, row_span(5, 0, kW - 1)},
  };
  for (const auto& c : cases) {
    auto f = frame();
    draw_line(f.data(), c.x0, c.y0, c.x1, c.y1, 1, 2, 3);
    EXPECT_EQ(changed(f), c.expect) << c.what;
    for (auto [x, y] : changed(f)) EXPECT_EQ(f[y * kW + x], 0x010203u) << c.what;
  }
  // A long diagonal through the frame stays inside it (ASan watches the exact-size frame)
  // and reaches both borders.
  auto f = frame();
  draw_line(f.data(), -30, -30, 200, 200, 255, 255, 255);
  auto pts = changed(f);
  EXPECT_TRUE(pts.count({0, 0}));
  EXPECT_TRUE(pts.count({kH - 1, kH - 1}));
  // Stepped: every second position only.
  f = frame();
  draw_line_stepped(f.data(), 0, 0, 10, 0, 9, 9, 9, 2);
  EXPECT_EQ(changed(f), (Points{{0, 0}, {2, 0}, {4, 0}, {6, 0}, {8, 0}, {10, 0}}));
  f = frame();
  draw_line_stepped(f.data(), 0, 0, 10, 0, 9, 9, 9, 0);  // a step below 1 walks every pixel
  EXPECT_EQ(changed(f).size(), 11u);
}

TEST_F(DrawTest, BlendLineSharesTheColourAcrossTheLine) {
  // Slope 1/2 from (0, 0): at x = 1 the fraction is one half, so the pixel and the one
  // below it each get about half of the colour at level 255.
  auto f = frame();
  blend_line(f.data(), 0, 0, 10, 5, 255, 255, 255, 255, false);
  EXPECT_EQ(pix_of(f, 0, 0), 0x00FEFEFEu);  // fraction 0: the whole colour (65535 / 65536 of it)
  EXPECT_EQ(pix_of(f, 0, 1), 0u);
  const uint32_t a = pix_of(f, 1, 0) & 0xFF, b = pix_of(f, 1, 1) & 0xFF;
  EXPECT_NEAR(a, 127, 1);
  EXPECT_NEAR(b, 127, 1);
  // Level 0 leaves the frame (almost: the keep weight is 65535 / 65536) as it was.
  f = frame(0x00808080);
  blend_line(f.data(), 0, 20, 60, 20, 255, 0, 0, 0, false);
  EXPECT_EQ(pix_of(f, 30, 20) & 0xFF0000, 0x7F0000u);
  // Skip-first leaves the first pixel alone; lines at the last column and row stay inside.
  f = frame();
  blend_line(f.data(), 0, 0, 10, 0, 255, 255, 255, 255, true);
  EXPECT_EQ(pix_of(f, 0, 0), 0u);
  EXPECT_NE(pix_of(f, 1, 0), 0u);
  f = frame();
  blend_line(f.data(), kW - 1, 0, kW - 1, kH - 1, 255, 255, 255, 255, false);
  blend_line(f.data(), 0, kH - 1, kW + 100, kH - 1, 255, 255, 255, 255, false);
  blend_line_stepped(f.data(), -5, -5, kW + 5, kH + 5, 255, 255, 255, 200, false, 3);
  EXPECT_NE(pix_of(f, kW - 2, 5), 0u);  // limited to the second-to-last column
}

TEST_F(DrawTest, FadeLineAndBlendPixelFormulas) {
  auto f = frame(0xAA204060);
  fade_line(f.data(), 0, 0, 5, 0, 200, 100, 50, 40);
  auto T = [](int r, int c) { return static_cast<uint32_t>(coltab(r, c)); };
  EXPECT_EQ(pix_of(f, 3, 0), 0xAA000000u | (T(40, 200) + T(87, 0x20)) << 16 | (T(40, 100) + T(87, 0x40)) << 8 |
                                 (T(40, 50) + T(87, 0x60)));
  f = frame(0xAA204060);
  blend_pixel(f.data(), 2, 2, 0x00FF0000, 64);
  EXPECT_EQ(pix_of(f, 2, 2), 0xAA000000u | (0x20 * 191 / 256 + 255 * 64 / 256) << 16 | (0x40 * 191 / 256) << 8 |
                                 (0x60 * 191 / 256));
  blend_pixel(f.data(), -1, 2, 0xFFFFFF, 255);
  blend_pixel(f.data(), kW, 2, 0xFFFFFF, 255);
  put_pixel(f.data(), 2, kH, 0);
  EXPECT_EQ(changed(f, 0xAA204060).size(), 1u);
}

// ---- Rectangles and circles ---------------------------------------------------------------

TEST_F(DrawTest, RectanglesAndFills) {
  auto f = frame();
  draw_rect(f.data(), 2, 3, 5, 6, 0x112233);
  Points edge;
  for (int x = 2; x <= 5; ++x) edge.insert({x, 3}), edge.insert({x, 6});
  for (int y = 3; y <= 6; ++y) edge.insert({2, y}), edge.insert({5, y});
  EXPECT_EQ(changed(f), edge);
  // fill_rect takes either corner order and keeps inside the frame.
  f = frame();
  fill_rect(f.data(), kW + 5, kH + 5, kW - 2, kH - 3, 1, 1, 1);
  EXPECT_EQ(changed(f).size(), 2u * 3u);
  fill_frame(f.data(), 0, 0, 7);
  EXPECT_EQ(f, frame(7));
  f = frame();
  blend_rect(f.data(), 10, 10, 20, 20, 0xFFFFFF, 255);
  EXPECT_NE(pix_of(f, 15, 10), 0u);
  EXPECT_EQ(pix_of(f, 15, 15), 0u);
}

TEST_F(DrawTest, Circles) {
  auto f = frame();
  draw_circle(f.data(), 10, 10, 0, 255, 0, 0);
  EXPECT_EQ(changed(f), (Points{{10, 10}}));
  f = frame();
  draw_circle(f.data(), 20, 20, 5, 255, 0, 0);
  auto pts = changed(f);
  for (auto [x, y] : pts) {
    const double d = std::hypot(x - 20, y - 20);
    EXPECT_NEAR(d, 5.0, 0.8) << x << "," << y;
    EXPECT_TRUE(pts.count({40 - x, y}) && pts.count({x, 40 - y}) && pts.count({y, x}));  // eight-fold symmetric
  }
  EXPECT_TRUE(pts.count({25, 20}) && pts.count({20, 15}));
  // Circles over the corner clip; a negative radius draws nothing.
  f = frame();
  draw_circle(f.data(), 0, 0, 30, 1, 1, 1);
  blend_circle(f.data(), kW - 1, kH - 1, 30, 1, 1, 1, 255);
  draw_circle(f.data(), 30, 30, -4, 1, 1, 1);
  EXPECT_FALSE(changed(f).empty());
  // A filled disc is blended exactly once per pixel.
  f = frame();
  blend_fill_circle(f.data(), 30, 20, 6, 0x0000FF, 128);
  pts = changed(f);
  for (auto [x, y] : pts) {
    EXPECT_LE(std::hypot(x - 30, y - 20), 6.0);
    EXPECT_EQ(pix_of(f, x, y), 255u * 128 / 256);
  }
  EXPECT_EQ(pts.size(), 113u);  // lattice points of a radius-6 disc
  blend_fill_circle(f.data(), -100, -100, 1 << 20, 0xFFFFFF, 255);  // covers and clips
  EXPECT_EQ(changed(f).size(), static_cast<size_t>(kW) * kH);
}

// ---- Strip fonts ---------------------------------------------------------------------------

TEST_F(DrawTest, StripFontText) {
  // Glyphs ' ' (width 2), '!' (width 1, a bar), '"' (width 2, a dot at top left); glyph
  // height 3, marked by 127 in column 0 of row 3.
  const int fw = 8, fh = 4;
  const uint8_t font_px[fh][fw] = {
      {0, 0, 127, 255, 127, 255, 0, 127},
      {0, 0, 0, 255, 0, 0, 0, 0},
      {0, 0, 0, 255, 0, 0, 0, 0},
      {127, 0, 0, 0, 0, 0, 0, 0},
  };
  picture font;
  ASSERT_TRUE(create_mask(font, fw, fh));
  std::memcpy(font.bytes(), font_px, sizeof font_px);
  auto f = frame();
  draw_strip_text(f.data(), font, 10, 5, "!\"\n!", 255, 255, 255);
  // '!' at x 10, '"' after it at 10 + 1 + 1, the second line back at x 10 and 3 rows lower.
  EXPECT_EQ(changed(f), (Points{{10, 5}, {10, 6}, {10, 7}, {12, 5}, {10, 8}, {10, 9}, {10, 10}}));
  // Characters without a glyph draw nothing and advance like a blank; nothing is read past the strip.
  f = frame();
  draw_strip_text(f.data(), font, 0, 0, "z\x01\xff!", 255, 255, 255);
  EXPECT_EQ(changed(f), (Points{{9, 0}, {9, 1}, {9, 2}}));
  draw_strip_text(f.data(), font, kW - 1, kH - 1, "!!!!", 1, 1, 1);  // clipped by put_pixel
  free_picture(font);
}

// ---- Frame utilities ------------------------------------------------------------------------

TEST_F(DrawTest, UpscaleTurnsAndInterpolates) {
  std::vector<uint32_t> src(320 * 240), dst(640 * 480);
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) src[y * 320 + x] = static_cast<uint32_t>((y % 128) << 8 | (x % 64) * 2);
  upscale_2x(dst.data(), src.data());
  auto d = [&](int x, int y) { return dst[y * 640 + x]; };
  EXPECT_EQ(d(0, 0), src[239 * 320]);              // upside down
  EXPECT_EQ(d(6, 2), src[238 * 320 + 3]);
  EXPECT_EQ(d(7, 2) & 0xFF, (6 / 2) + (8 / 2));     // between pixels 3 and 4: 6 and 8
  EXPECT_EQ(d(639, 0), src[239 * 320 + 319]);
  EXPECT_EQ(d(638, 0), src[239 * 320 + 319]);
  EXPECT_EQ((d(6, 3) >> 8) & 0xFF, (110u / 2) + (109u / 2));  // odd row: mean of rows 2 and 4
  EXPECT_EQ(d(100, 479), d(100, 478));
}

TEST_F(DrawTest, ChannelsAlphaAndSamples) {
  auto f = frame();
  for (int i = 0; i < kW * kH; ++i) f[i] = static_cast<uint32_t>(i) * 0x01010101u;
  std::vector<uint8_t> buf(kW * kH);
  extract_channel(buf.data(), f.data(), 1);
  EXPECT_EQ(buf[77], 77);
  extract_channel(buf.data(), f.data(), 4);  // no such byte: nothing happens
  std::vector<uint32_t> s(80 * 60);
  render_width = 160;
  render_height = 120;
  std::vector<uint32_t> big(160 * 120);
  for (int i = 0; i < 160 * 120; ++i) big[i] = static_cast<uint32_t>(i);
  sample_80x60(s.data(), big.data());
  EXPECT_EQ(s[1 * 80 + 3], static_cast<uint32_t>(2 * 160 + 6));
  render_width = kW;
  render_height = kH;

  picture p, m;
  create_picture(p, 3, 2);
  create_mask(m, 3, 2);
  for (int i = 0; i < 6; ++i) p.px()[i] = 0x00ABCDEF, m.bytes()[i] = static_cast<uint8_t>(i * 10);
  set_alpha(p, 300);
  EXPECT_EQ(p.px()[4], 0xFFABCDEFu);
  alpha_from_mask(p, m, true);
  EXPECT_EQ(p.px()[4], 0x28ABCDEFu);
  EXPECT_NE(m.pixels, nullptr);
  alpha_from_mask(p, m, false);
  EXPECT_EQ(m.pixels, nullptr);
  picture other;
  create_mask(other, 2, 2);
  alpha_from_mask(p, other, false);  // sizes differ: nothing happens
  EXPECT_NE(other.pixels, nullptr);
  free_picture(p);
  free_picture(other);
}

TEST_F(DrawTest, BezierPoints) {
  const point2d ctrl[3] = {{0, 0}, {10, 20}, {20, 0}};
  point2d out[32];
  bezier_points(ctrl, 3, 32, out);
  EXPECT_DOUBLE_EQ(out[0].x, 0);
  EXPECT_DOUBLE_EQ(out[31].x, 20);
  EXPECT_DOUBLE_EQ(out[31].y, 0);
  point2d mid[3];
  bezier_points(ctrl, 3, 3, mid);
  EXPECT_DOUBLE_EQ(mid[1].x, 10);  // 0.25 p0 + 0.5 p1 + 0.25 p2
  EXPECT_DOUBLE_EQ(mid[1].y, 10);
  // One output point, and orders past the factorial table: no division by zero, no NaN.
  point2d one[1];
  bezier_points(ctrl, 3, 1, one);
  EXPECT_DOUBLE_EQ(one[0].x, 0);
  std::vector<point2d> many(40, point2d{1, 1});
  log_reset();
  bezier_points(many.data(), 40, 8, out);
  EXPECT_TRUE(logged("under fac!"));
  for (int k = 0; k < 8; ++k) EXPECT_FALSE(std::isnan(out[k].x) || std::isinf(out[k].x));
  EXPECT_DOUBLE_EQ(factorial(5), 120);
  EXPECT_EQ(factorial(33), 0);
}

// ---- Thumbnails and previews ----------------------------------------------------------------

TEST_F(DrawTest, ThumbnailsKeepTheFormat) {
  picture grey, colour, thumb;
  create_mask(grey, 65, 49);
  for (int i = 0; i < 65 * 49; ++i) grey.bytes()[i] = static_cast<uint8_t>(i % 65 < 33 ? 0 : 200);
  make_thumbnail(grey, thumb);
  ASSERT_EQ(thumb.format, kPicMask);
  ASSERT_EQ(thumb.width, 32);
  ASSERT_EQ(thumb.height, 24);
  EXPECT_EQ(thumb.bytes()[0], 0);
  EXPECT_EQ(thumb.bytes()[31], 200);

  create_picture(colour, 640, 480);
  for (int i = 0; i < 640 * 480; ++i) colour.px()[i] = 0xFF406080;
  colour.px()[0] = 0xFF000000;  // one of four samples of thumbnail pixel 0
  make_thumbnail(colour, thumb);
  ASSERT_EQ(thumb.format, kPicColour);
  EXPECT_EQ(thumb.px()[5], 0x00406080u);  // averaged colour, alpha 0
  EXPECT_EQ(thumb.px()[0], static_cast<uint32_t>((0x40 * 3 / 4) << 16 | (0x60 * 3 / 4) << 8 | (0x80 * 3 / 4)));

  picture tiny;
  create_picture(tiny, 1, 1);
  tiny.px()[0] = 0x123456;
  make_thumbnail(tiny, thumb);
  EXPECT_EQ(thumb.px()[32 * 24 - 1], 0x123456u);
  free_picture(grey);
  free_picture(colour);
  free_picture(tiny);
  free_picture(thumb);
}

TEST_F(DrawTest, PreviewsAndTheIndexTable) {
  build_preview_index_table();
  EXPECT_EQ(preview_index[0], 0);
  EXPECT_EQ(preview_index[kPreviewWidth * kPreviewHeight - 1], 59 * 80 + 79);
  EXPECT_EQ(preview_index[1 * kPreviewWidth + 1], (59 / 26) * 80 + 79 / 35);
  std::vector<uint32_t> s(80 * 60), p(kPreviewWidth * kPreviewHeight);
  for (int i = 0; i < 80 * 60; ++i) s[i] = static_cast<uint32_t>(i);
  preview_from_80x60(p.data(), s.data());
  EXPECT_EQ(p.back(), static_cast<uint32_t>(59 * 80 + 79));

  // A flat picture previews flat (the fine weights sum to 256), alpha 255; flip turns it.
  std::vector<uint32_t> src(100 * 50, 0x00336699);
  for (int x = 0; x < 100; ++x) src[x] = 0x00FFFFFF;  // top row white
  picture prev;
  make_preview(src.data(), 100, 50, prev, false);
  ASSERT_EQ(prev.width, kPreviewWidth);
  ASSERT_EQ(prev.height, kPreviewHeight);
  EXPECT_EQ(pix(prev, 10, 0), 0xFFFFFFFFu);
  EXPECT_EQ(pix(prev, 10, 20), 0xFF336699u);
  make_preview(src.data(), 100, 50, prev, true);
  EXPECT_EQ(pix(prev, 10, kPreviewHeight - 1), 0xFFFFFFFFu);
  std::vector<uint32_t> one(1, 0x00010203);
  make_preview(one.data(), 1, 1, prev, false);
  EXPECT_EQ(pix(prev, 35, 26), 0xFF010203u);
  free_picture(prev);
}

TEST_F(DrawTest, GuiDisplayConfigured) {
  struct Case {
    std::vector<const char*> lines;
    bool gui;
  } cases[] = {
      {{}, true},  // no roles: the primary display shows the GUI
      {{"display_primary=output"}, false},
      {{"display_primary=output", "display_secondary=gui"}, true},
      {{"display_primary=output", "display_secondary=output"}, false},
      {{"display_primary=output", "gui_windowed"}, true},
  };
  for (const auto& c : cases) {
    config_clear();
    for (const char* l : c.lines) config_add_line(l);
    EXPECT_EQ(gui_display_configured(), c.gui) << (c.lines.empty() ? "" : c.lines[0]);
  }
}

// ---- GUI blits ---------------------------------------------------------------------------

TEST_F(DrawTest, GuiBlitsClipRecordAndRecolour) {
  // A 10 x 6 surface with a pitch of 45 bytes: rows are 44 bytes (11 pixels) apart.
  std::vector<uint32_t> surface(11 * 6, 0xDEADBEEF);
  gui_set_surface(surface.data(), 45, 10, 6, true);
  gui_clear_changed();
  picture grey;
  create_mask(grey, 4, 4);
  for (int i = 0; i < 16; ++i) grey.bytes()[i] = static_cast<uint8_t>(i * 16);
  log_reset();
  gui_copy(0, 0, -1, -1, nullptr, 0, 0);
  EXPECT_TRUE(logged("NULLPIC"));

  gui_set_clip(2, 1, 4, 3);
  gui_grey_copy(0, 0, -1, -1, &grey, 0, 0);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 11; ++x) {
      const bool inside = x >= 2 && x <= 3 && y >= 1 && y <= 3;
      EXPECT_EQ(surface[y * 11 + x], inside ? grey.bytes()[y * 4 + x] * 0x010101u : 0xDEADBEEFu) << x << "," << y;
    }
  ASSERT_EQ(gui_changed_count(), 1);
  EXPECT_EQ(gui_changed_rects()[0].x, 2);
  EXPECT_EQ(gui_changed_rects()[0].w, 2);
  EXPECT_EQ(gui_changed_rects()[0].h, 3);

  gui_reset_clip();
  gui_grey_tinted(0, 0, 1, 1, &grey, 3, 3, 255, 128, 0);  // v = 240
  EXPECT_EQ(surface[0], static_cast<uint32_t>(240 << 16 | (128 * 240 / 255) << 8));
  gui_grey_recoloured(0, 0, 2, 1, &grey, 0, 0, 16, 1, 2, 3);
  EXPECT_EQ(surface[0], 0u);
  EXPECT_EQ(surface[1], 0x010203u);
  gui_grey_keyed(0, 0, 2, 1, &grey, 0, 0, 0);
  EXPECT_EQ(surface[0], 0u);
  EXPECT_EQ(surface[1], 16u * 0x010101u);

  picture col;
  create_picture(col, 2, 1);
  col.px()[0] = 0xFF00FF00;
  col.px()[1] = 0xFF0000FF;
  gui_keyed_copy(8, 5, -1, -1, &col, 0, 0, 0x00FF00);
  EXPECT_EQ(surface[5 * 11 + 8], 0xDEADBEEFu);
  EXPECT_EQ(surface[5 * 11 + 9], 0xFF0000FFu);
  gui_copy(9, 5, -1, -1, &col, 0, 0);  // clipped at the right edge
  EXPECT_EQ(surface[5 * 11 + 9], 0xFF00FF00u);
  EXPECT_EQ(surface[5 * 11 + 10], 0xDEADBEEFu);  // the pitch's spare column is never written
  gui_grey_copy(0, 0, -1, -1, &col, 0, 0);     // wrong format: nothing
  free_picture(grey);
  free_picture(col);
  gui_set_surface(nullptr, 0, 0, 0, false);
}

TEST_F(DrawTest, ChangedRectanglesMergeAndOverflow) {
  gui_clear_changed();
  gui_mark_changed(0, 0, 4, 2);
  gui_mark_changed(4, 0, 3, 2);  // adjoins on the same rows: merged
  gui_mark_changed(0, 5, 3, 2);  // other rows: new
  gui_mark_changed(9, 5, 1, 2);  // not adjoining: new
  ASSERT_EQ(gui_changed_count(), 3);
  EXPECT_EQ(gui_changed_rects()[0].w, 7);
  for (int i = 0; i < kMaxGuiChanges; ++i) gui_mark_changed(0, i * 3, 1, 1);
  EXPECT_TRUE(gui_changed_all());
  EXPECT_EQ(gui_changed_count(), kMaxGuiChanges);
  gui_clear_changed();
  EXPECT_FALSE(gui_changed_all());
  EXPECT_EQ(gui_changed_count(), 0);
}

}  // namespace
