/*
 * Draws lines, rectangles, circles and strip-font text into render-size frames, builds thumbnails
 * and previews, and blits pictures onto a separate GUI surface. Lines pass through clip_segment,
 * which pulls end points onto the frame, and walk_line, which steps the major axis in 16.16 fixed
 * point and hands each position to a solid, blended or faded plotter. All GUI blits share one
 * surface and clip rectangle set by gui_set_surface and gui_set_clip. In windowed mode they record
 * the areas they touch in a bounded change list, which the caller reads and then empties with
 * gui_clear_changed.
 */
#include "gfx/draw.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "config/config.h"
#include "core/log.h"
#include "core/run_state.h"
#include "gfx/blit.h"
#include "gfx/colour_table.h"

namespace vx {

// Maps each preview pixel to an index in an 80 x 60 sample grid. Every entry is 0 until
// build_preview_index_table runs.
int32_t preview_index[kPreviewWidth * kPreviewHeight];

namespace {

// Holds 0! to 32! as doubles. Entry 0 stays zero until build_factorials runs, which is how
// bezier_points knows to build them.
double g_factorials[33];

inline int clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }
// Packs clamped bytes as red, green, blue from high to low, with a fourth byte of 0. rgb(300, -4,
// 10) gives 0xFF000A.
inline uint32_t rgb(int r, int g, int b) {
  return static_cast<uint32_t>(clamp255(r) << 16 | clamp255(g) << 8 | clamp255(b));
}

// ---- Line clipping and walking -------------------------------------------------------

enum : int { kLeft = 1, kRight = 2, kTop = 4, kBottom = 8 };

// Sets one bit for each side a point lies beyond, with the frame spanning 0..w-1 by 0..h-1.
int outcode(int64_t x, int64_t y, int w, int h) {
  return (x < 0 ? kLeft : 0) | (x >= w ? kRight : 0) | (y < 0 ? kTop : 0) | (y >= h ? kBottom : 0);
}

// Moves outside endpoints onto the frame's border along the segment, at most three
// times. False when the segment misses the frame or is still outside after that.
bool clip_segment(int64_t& x0, int64_t& y0, int64_t& x1, int64_t& y1, int w, int h) {
  if (w <= 0 || h <= 0) return false;
  for (int round = 0;; ++round) {
    const int c0 = outcode(x0, y0, w, h), c1 = outcode(x1, y1, w, h);
    if (!(c0 | c1)) return true;
    if ((c0 & c1) || round == 3) return false;
    // The outside end is moved onto one border per round, checked in the order top, bottom, right,
    // left; then both codes are tested again.
    const int c = c0 ? c0 : c1;
    // 128-bit products: the differences of two ints need 33 bits each.
    const __int128 dx = x1 - x0, dy = y1 - y0;
    int64_t x, y;
    // The divisor is never zero here. Because c0 & c1 is empty, only one end lies beyond this
    // border, so the ends differ along that axis.
    if (c & kTop) {
      y = 0;
      // Integer division truncates the offset, so the crossing is rounded toward the start's
      // coordinate; a later round catches a point still outside.
      x = static_cast<int64_t>(x0 + dx * (0 - y0) / dy);
    } else if (c & kBottom) {
      y = h - 1;
      x = static_cast<int64_t>(x0 + dx * (h - 1 - y0) / dy);
    } else if (c & kRight) {
      x = w - 1;
      y = static_cast<int64_t>(y0 + dy * (w - 1 - x0) / dx);
    } else {
      x = 0;
      y = static_cast<int64_t>(y0 + dy * (0 - x0) / dx);
    }
    if (c == c0) {
      x0 = x;
      y0 = y;
    } else {
      x1 = x;
      y1 = y;
    }
  }
}

// Calls plot(x, y, fraction) for every step-th position along the major axis; the
// fraction is the minor coordinate's 16-bit fraction. x_major tells which neighbour
// lies across the line.
template <typename Plot>
void walk_line(int x0, int y0, int x1, int y1, int step, bool skip_first, Plot plot) {
  const int dx = x1 - x0, dy = y1 - y0;
  // Ties take y as the major axis, so a 45-degree line steps in y. The ends are swapped so the
  // major coordinate increases.
  const bool x_major = std::abs(dx) > std::abs(dy);
  int a0 = x_major ? x0 : y0, a1 = x_major ? x1 : y1;  // major
  int b0 = x_major ? y0 : x0, b1 = x_major ? y1 : x1;  // minor
  if (a0 > a1) {
    std::swap(a0, a1);
    std::swap(b0, b1);
  }
  const int64_t d_major = a1 - a0;
  // The minor slope is in 16.16 fixed point, truncated; a single point has slope 0. From (0,0) to
  // (10,3), inc = 196608 / 10 = 19660.
  const int64_t inc = d_major ? (int64_t{b1 - b0} * 65536) / d_major : 0;
  if (step < 1) step = 1;
  int64_t m = int64_t{b0} * 65536;
  int a = a0;
  // skip_first drops the position with the smaller major coordinate, which after the swap may be
  // either given end.
  if (skip_first) {
    ++a;
    m += inc;
  }
  // Positions run a0, a0 + step, ... up to a1, so the far end is plotted only when step divides
  // the length. 0..10 with step 4 plots 0, 4 and 8.
  for (; a <= a1; a += step, m += inc * step) {
    const int minor = static_cast<int>(m >> 16);
    // frac is how far the exact line lies past minor, toward the next row or column.
    const uint32_t frac = static_cast<uint32_t>(m & 0xFFFF);
    if (x_major)
      plot(a, minor, frac, true);
    else
      plot(minor, a, frac, false);
  }
}

// Solid lines overwrite each pixel outright, fourth byte included, after the segment is clipped to
// the render size.
void line_solid(uint32_t* frame, int x0, int y0, int x1, int y1, uint32_t colour, int step) {
  if (!frame) return;
  int64_t X0 = x0, Y0 = y0, X1 = x1, Y1 = y1;
  const int w = render_width, h = render_height;
  if (!clip_segment(X0, Y0, X1, Y1, w, h)) return;
  walk_line(static_cast<int>(X0), static_cast<int>(Y0), static_cast<int>(X1), static_cast<int>(Y1), step, false,
            [&](int x, int y, uint32_t, bool) { frame[static_cast<size_t>(y) * w + x] = colour; });
}

// keep is the destination's share out of 65536 and 65535 - keep is the colour's. Because the
// shares sum below 65536, each byte stays under 256 and cannot carry into the next.
inline uint32_t blend_keep(uint32_t d, uint32_t c, uint32_t keep) {
  uint32_t out = d & 0xFF000000u;
  const uint32_t give = 65535 - keep;
  for (int sh = 0; sh < 24; sh += 8)
    out |= ((((d >> sh) & 0xFF) * keep >> 16) + (((c >> sh) & 0xFF) * give >> 16)) << sh;
  return out;
}

void line_blend(uint32_t* frame, int x0, int y0, int x1, int y1, uint32_t colour, int level, bool skip_first,
                int step) {
  if (!frame) return;
  const int w = render_width, h = render_height;
  // Each plotted position also writes one neighbour, so the frame needs at least two pixels in
  // each direction.
  if (w < 2 || h < 2) return;
  int64_t X0 = x0, Y0 = y0, X1 = x1, Y1 = y1;
  if (!clip_segment(X0, Y0, X1, Y1, w, h)) return;
  // The second pixel of each step lies one further across the line: keep it inside.
  auto limit = [](int64_t v, int max) { return static_cast<int>(v > max ? max : v); };
  // v is the part of each share held back. Level 255 gives v = 0; level 0 gives v = 255 and leaves
  // pixels almost untouched.
  const uint32_t v = static_cast<uint32_t>(255 - clamp255(level));
  walk_line(limit(X0, w - 2), limit(Y0, h - 2), limit(X1, w - 2), limit(Y1, h - 2), step, skip_first,
            [&](int x, int y, uint32_t f, bool x_major) {
              // g1 and g2 are the keep shares of p and its neighbour q. At level 255, f = 0 gives
              // p keep 0 (full colour) and q keep 65535. f = 32768 splits the line about evenly
              // between the two.
              const uint32_t g1 = f + ((65535 - f) * v) / 256;
              const uint32_t g2 = (65535 - f) + (f * v) / 256;
              uint32_t* p = frame + static_cast<size_t>(y) * w + x;
              // The neighbour lies across the line: the next row for an x-major line, otherwise
              // the next column.
              uint32_t* q = x_major ? p + w : p + 1;
              *p = blend_keep(*p, colour, g1);
              *q = blend_keep(*q, colour, g2);
            });
}

// ---- GUI surface -----------------------------------------------------------------------

struct GuiSurface {
  // pixels is the caller's surface, with rows pitch bytes apart. left..right by top..bottom is the
  // inclusive clip, empty (right and bottom -1) until a surface is set.
  uint8_t* pixels = nullptr;
  int pitch = 0;
  int width = 0, height = 0;
  bool windowed = false;
  int left = 0, top = 0, right = -1, bottom = -1;
};
GuiSurface g_gui;
// Holds the areas changed by windowed GUI blits. Once g_changed_all is set, no more are added
// until gui_clear_changed.
GuiRect g_changed[kMaxGuiChanges];
int g_changed_count = 0;
bool g_changed_all = false;

}  // namespace

// ---- Pixels and lines --------------------------------------------------------------------

void put_pixel(uint32_t* frame, int x, int y, uint32_t colour) {
  // A null frame or a point off the frame is ignored.
  if (frame && x >= 0 && y >= 0 && x < render_width && y < render_height)
    frame[static_cast<size_t>(y) * render_width + x] = colour;
}

void blend_pixel(uint32_t* frame, int x, int y, uint32_t colour, int level) {
  if (!frame || x < 0 || y < 0 || x >= render_width || y >= render_height) return;
  // level is the colour's weight out of 256 and 255 - level the destination's, so the sum cannot
  // carry. At level 255 a colour byte of 200 becomes 199.
  const uint32_t a = static_cast<uint32_t>(clamp255(level)), k = 255 - a;
  uint32_t& d = frame[static_cast<size_t>(y) * render_width + x];
  uint32_t out = d & 0xFF000000u;
  for (int sh = 0; sh < 24; sh += 8)
    out |= ((((d >> sh) & 0xFF) * k >> 8) + (((colour >> sh) & 0xFF) * a >> 8)) << sh;
  d = out;
}

void draw_line(uint32_t* frame, int x0, int y0, int x1, int y1, int red, int green, int blue) {
  line_solid(frame, x0, y0, x1, y1, rgb(red, green, blue), 1);
}

void draw_line_stepped(uint32_t* frame, int x0, int y0, int x1, int y1, int red, int green, int blue, int step) {
  line_solid(frame, x0, y0, x1, y1, rgb(red, green, blue), step);
}

void blend_line(uint32_t* frame, int x0, int y0, int x1, int y1, int red, int green, int blue, int level,
                bool skip_first) {
  line_blend(frame, x0, y0, x1, y1, rgb(red, green, blue), level, skip_first, 1);
}

void blend_line_stepped(uint32_t* frame, int x0, int y0, int x1, int y1, int red, int green, int blue,
                        int level, bool skip_first, int step) {
  line_blend(frame, x0, y0, x1, y1, rgb(red, green, blue), level, skip_first, step);
}

void fade_line(uint32_t* frame, int x0, int y0, int x1, int y1, int red, int green, int blue, int level) {
  if (!frame) return;
  const int w = render_width, h = render_height;
  int64_t X0 = x0, Y0 = y0, X1 = x1, Y1 = y1;
  if (!clip_segment(X0, Y0, X1, Y1, w, h)) return;
  // Unlike the other lines, level here is clamped to 0..127: it is the colour's table row, and K
  // is the destination's. Passing 255 acts as 127.
  const uint32_t L = static_cast<uint32_t>(level < 0 ? 0 : level > 127 ? 127 : level), K = 127 - L;
  const uint32_t c = rgb(red, green, blue);
  const uint8_t* T = colour_rows();
  walk_line(static_cast<int>(X0), static_cast<int>(Y0), static_cast<int>(X1), static_cast<int>(Y1), 1, false,
            [&](int x, int y, uint32_t, bool) {
              uint32_t& d = frame[static_cast<size_t>(y) * w + x];
              uint32_t out = d & 0xFF000000u;
              for (int sh = 0; sh < 24; sh += 8)
                out |= ((T[L * 256 + ((c >> sh) & 0xFF)] + T[K * 256 + ((d >> sh) & 0xFF)]) & 0xFFu) << sh;
              d = out;
            });
}

// ---- Rectangles and circles ---------------------------------------------------------------

void draw_rect(uint32_t* frame, int x0, int y0, int x1, int y1, uint32_t colour) {
  const int r = (colour >> 16) & 0xFF, g = (colour >> 8) & 0xFF, b = colour & 0xFF;
  draw_line(frame, x0, y0, x1, y0, r, g, b);
  draw_line(frame, x1, y0, x1, y1, r, g, b);
  draw_line(frame, x1, y1, x0, y1, r, g, b);
  draw_line(frame, x0, y1, x0, y0, r, g, b);
}

void blend_rect(uint32_t* frame, int x0, int y0, int x1, int y1, uint32_t colour, int level) {
  const int r = (colour >> 16) & 0xFF, g = (colour >> 8) & 0xFF, b = colour & 0xFF;
  // Each line includes both its ends, so every corner is blended by two lines.
  blend_line(frame, x0, y0, x1, y0, r, g, b, level, false);
  blend_line(frame, x1, y0, x1, y1, r, g, b, level, false);
  blend_line(frame, x1, y1, x0, y1, r, g, b, level, false);
  blend_line(frame, x0, y1, x0, y0, r, g, b, level, false);
}

void fill_rect(uint32_t* frame, int x0, int y0, int x1, int y1, int red, int green, int blue) {
  if (!frame) return;
  // Corners may come in either order. After clamping, a rectangle wholly off the frame leaves x0 >
  // x1 or y0 > y1 and draws nothing: x0 = x1 = -5 clamps x0 to 0 while x1 stays -5.
  if (x0 > x1) std::swap(x0, x1);
  if (y0 > y1) std::swap(y0, y1);
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, render_width - 1);
  y1 = std::min(y1, render_height - 1);
  const uint32_t c = rgb(red, green, blue);
  for (int y = y0; y <= y1; ++y) {
    uint32_t* row = frame + static_cast<size_t>(y) * render_width;
    for (int x = x0; x <= x1; ++x) row[x] = c;
  }
}

void fill_frame(uint32_t* frame, int red, int green, int blue) {
  if (!frame) return;
  const uint32_t c = rgb(red, green, blue);
  const size_t n = static_cast<size_t>(render_width) * render_height;
  for (size_t i = 0; i < n; ++i) frame[i] = c;
}

namespace {
template <typename Put>
void circle_points(int cx, int cy, int r, Put put) {
  // Midpoint circle over one octant. i rises from 0 while r shrinks, stopping once i passes r, and
  // each step is mirrored into all eight octants. A negative radius plots nothing; radius 0 plots
  // the centre eight times.
  int e = 1 - r;
  for (int i = 0; i <= r; ++i) {
    put(cx + i, cy + r);
    put(cx - i, cy + r);
    put(cx + i, cy - r);
    put(cx - i, cy - r);
    put(cx + r, cy + i);
    put(cx - r, cy + i);
    put(cx + r, cy - i);
    put(cx - r, cy - i);
    // e is the midpoint test. When it is zero or above, later points move one step inward.
    if (e < 0) {
      e += 2 * i + 3;
    } else {
      e += 2 * i + 3 - (2 * r - 2);
      --r;
    }
  }
}
}  // namespace

void draw_circle(uint32_t* frame, int cx, int cy, int radius, int red, int green, int blue) {
  const uint32_t c = rgb(red, green, blue);
  circle_points(cx, cy, radius, [&](int x, int y) { put_pixel(frame, x, y, c); });
}

void blend_circle(uint32_t* frame, int cx, int cy, int radius, int red, int green, int blue, int level) {
  const uint32_t c = rgb(red, green, blue);
  // Points on the axes and diagonals come up more than once, so blend_circle blends them
  // repeatedly.
  circle_points(cx, cy, radius, [&](int x, int y) { blend_pixel(frame, x, y, c, level); });
}

void blend_fill_circle(uint32_t* frame, int cx, int cy, int radius, uint32_t colour, int level) {
  if (!frame || radius < 0) return;
  const int64_t r2 = int64_t{radius} * radius;
  for (int dy = -radius; dy <= radius; ++dy) {
    const int64_t y = int64_t{cy} + dy;
    if (y < 0 || y >= render_height) continue;
    // Each row spans floor(sqrt(r² - dy²)) on either side of the centre. Radius 2 with dy = 1
    // gives half = 1, so three pixels.
    const int half = static_cast<int>(std::sqrt(static_cast<double>(r2 - int64_t{dy} * dy)));
    const int64_t xa = std::max<int64_t>(int64_t{cx} - half, 0);
    const int64_t xb = std::min<int64_t>(int64_t{cx} + half, render_width - 1);
    // Rows off the frame are skipped and spans are clipped to the frame before any pixel is
    // blended.
    for (int64_t x = xa; x <= xb; ++x) blend_pixel(frame, static_cast<int>(x), static_cast<int>(y), colour, level);
  }
}

// ---- Strip fonts ---------------------------------------------------------------------------

void draw_strip_text(uint32_t* frame, const picture& font, int x, int y, const char* text, int red, int green,
                     int blue) {
  // The font is a mask strip: byte 127 marks separators and byte 255 marks glyph ink.
  if (!frame || !text || font.format != kPicMask || !font.pixels || font.width <= 0 || font.height <= 0) return;
  const uint8_t* px = font.bytes();
  const int fw = font.width;
  int glyph_h = font.height;
  // The first 127 in column 0 below the top row sets the glyph height. Without one, glyphs use the
  // strip's full height.
  for (int row = 1; row < font.height; ++row)
    if (px[static_cast<size_t>(row) * fw] == 127) {
      glyph_h = row;
      break;
    }
  // Start column and width of each glyph, from the separators of the top row.
  int start[224], width[224];
  int glyphs = 0, col = 0;
  // Each 127 in the top row closes a glyph. Separators at columns 3 and 7 give glyph 0 columns
  // 0..2 and glyph 1 columns 4..6. There are at most 224 glyphs, for codes 32..255.
  for (int c = 0; c < fw && glyphs < 224; ++c)
    if (px[c] == 127) {
      start[glyphs] = col;
      width[glyphs] = c - col;
      ++glyphs;
      col = c + 1;
    }
  const uint32_t colour = rgb(red, green, blue);
  const int blank_w = glyphs > 0 ? width[0] : 0;
  int cx = x, cy = y;
  for (const char* p = text; *p; ++p) {
    const int ch = static_cast<unsigned char>(*p);
    // Both 10 and 13 start a new line, so a CR LF pair moves down two glyph heights.
    if (ch == 10 || ch == 13) {
      cx = x;
      cy += glyph_h;
      continue;
    }
    const int g = ch - 32;
    // Codes below 32, or codes without a glyph, draw nothing and advance by glyph 0's width plus
    // one.
    if (g < 0 || g >= glyphs) {
      cx += blank_w + 1;
      continue;
    }
    for (int gy = 0; gy < glyph_h; ++gy)
      for (int gx = 0; gx < width[g]; ++gx)
        if (px[static_cast<size_t>(gy) * fw + start[g] + gx] == 255) put_pixel(frame, cx + gx, cy + gy, colour);
    cx += width[g] + 1;
  }
}

// ---- Frame utilities -----------------------------------------------------------------------

void upscale_2x(uint32_t* dst, const uint32_t* src) {
  if (!dst || !src) return;
  // Sizes are fixed: 320 x 240 becomes 640 x 480. Source rows are read from the bottom, so the
  // result is upside down.
  constexpr int sw = 320, sh = 240, dw = 640, dh = 480;
  // Each byte is halved before adding, so no bit crosses into the next byte. The low bits are
  // lost: bytes 3 and 1 give 1 + 0 = 1.
  auto half_sum = [](uint32_t a, uint32_t b) { return ((a >> 1) & 0x7F7F7F7Fu) + ((b >> 1) & 0x7F7F7F7Fu); };
  for (int y = 0; y < sh; ++y) {
    const uint32_t* s = src + static_cast<size_t>(sh - 1 - y) * sw;
    uint32_t* d = dst + static_cast<size_t>(2 * y) * dw;
    for (int x = 0; x < sw - 1; ++x) {
      d[2 * x] = s[x];
      d[2 * x + 1] = half_sum(s[x], s[x + 1]);
    }
    // The last source pixel has no right neighbour, so it fills both last columns.
    d[dw - 2] = d[dw - 1] = s[sw - 1];
  }
  // Odd rows are the mean of the even rows above and below. Row 479 has no row below, so it copies
  // row 478.
  for (int y = 1; y < dh - 1; y += 2) {
    const uint32_t* a = dst + static_cast<size_t>(y - 1) * dw;
    const uint32_t* b = dst + static_cast<size_t>(y + 1) * dw;
    uint32_t* d = dst + static_cast<size_t>(y) * dw;
    for (int x = 0; x < dw; ++x) d[x] = half_sum(a[x], b[x]);
  }
  std::memcpy(dst + static_cast<size_t>(dh - 1) * dw, dst + static_cast<size_t>(dh - 2) * dw, dw * 4);
}

void extract_channel(uint8_t* buffer, const uint32_t* frame, int k) {
  if (!buffer || !frame || k < 0 || k > 3) return;
  const size_t n = static_cast<size_t>(render_width) * render_height;
  // k picks one byte of each pixel: 0 is the lowest (blue in rgb's packing), 3 the fourth.
  const int sh = 8 * k;
  for (size_t i = 0; i < n; ++i) buffer[i] = static_cast<uint8_t>(frame[i] >> sh);
}

void sample_80x60(uint32_t* dst, const uint32_t* frame) {
  if (!dst || !frame) return;
  // Samples the nearest pixel with integer strides: 640 x 480 gives 8 both ways. A frame narrower
  // than 80 gives stride 0, so every column samples column 0.
  const int sx = render_width / 80, sy = render_height / 60;
  for (int r = 0; r < 60; ++r)
    for (int c = 0; c < 80; ++c) dst[r * 80 + c] = frame[static_cast<size_t>(r) * sy * render_width + c * sx];
}

void build_factorials() {
  g_factorials[0] = 1;
  for (int i = 1; i <= 32; ++i) g_factorials[i] = g_factorials[i - 1] * i;
}

double factorial(int k) {
  // Out of range logs and returns 0 rather than a factorial.
  if (k < 0 || k > 32) {
    log_message("under fac!");
    return 0;
  }
  return g_factorials[k];
}

void bezier_points(const point2d* control, int n, int m, point2d* out) {
  if (!control || !out || n <= 0 || m <= 0) return;
  if (g_factorials[0] == 0) build_factorials();
  // Binomial coefficients once per call. An order past the factorial table reads 0! as
  // 0 for those terms (logged once), and a zero divisor gives a zero coefficient.
  bool outside = false;
  auto fac = [&outside](int k) {
    if (k < 0 || k > 32) {
      outside = true;
      return 0.0;
    }
    return g_factorials[k];
  };
  double coef[64];
  const int order = n - 1;
  // Only the first 64 control points take part. coef[j] is order! / (j! (order - j)!), so three
  // points give 1, 2, 1.
  const int terms = n < 64 ? n : 64;
  for (int j = 0; j < terms; ++j) {
    const double below = fac(j) * fac(order - j);
    coef[j] = below != 0 ? fac(order) / below : 0;
  }
  if (outside) log_message("under fac!");
  for (int k = 0; k < m; ++k) {
    // The m points are spaced evenly in t from 0 to 1, and a single point uses t = 0. A t within
    // 0.000005 of 1 is set to exactly 1.
    double t = m > 1 ? static_cast<double>(k) / (m - 1) : 0.0;
    if (1 - t < 0.000005) t = 1;
    point2d p;
    for (int j = 0; j < terms; ++j) {
      // Zero exponents use 1 without calling pow.
      const double b = coef[j] * (j ? std::pow(t, j) : 1.0) * (order - j ? std::pow(1 - t, order - j) : 1.0);
      p.x += b * control[j].x;
      p.y += b * control[j].y;
    }
    out[k] = p;
  }
}

void set_alpha(picture& p, int value) {
  if (p.format != kPicColour || !p.pixels) return;
  const uint32_t a = static_cast<uint32_t>(clamp255(value)) << 24;
  const size_t n = static_cast<size_t>(p.width) * p.height;
  uint32_t* px = p.px();
  // Colour bytes stay; the fourth byte of every pixel becomes the clamped value.
  for (size_t i = 0; i < n; ++i) px[i] = (px[i] & 0xFFFFFFu) | a;
}

void alpha_from_mask(picture& p, picture& mask, bool keep) {
  // The mask must match the picture's size. Its bytes become each pixel's fourth byte, and the
  // mask is freed unless keep is set.
  if (p.format != kPicColour || !p.pixels || mask.format != kPicMask || !mask.pixels || mask.width != p.width ||
      mask.height != p.height)
    return;
  const size_t n = static_cast<size_t>(p.width) * p.height;
  uint32_t* px = p.px();
  const uint8_t* m = mask.bytes();
  for (size_t i = 0; i < n; ++i) px[i] = (px[i] & 0xFFFFFFu) | uint32_t{m[i]} << 24;
  if (!keep) free_picture(mask);
}

// ---- Thumbnails and previews -----------------------------------------------------------------

void make_thumbnail(const picture& p, picture& thumb) {
  const bool colour = p.format == kPicColour;
  // A picture of neither format, or one without pixels, leaves the thumbnail freed. A failed
  // create leaves it as it was.
  if ((!colour && p.format != kPicMask) || !p.pixels || p.width <= 0 || p.height <= 0) {
    free_picture(thumb);
    return;
  }
  if (!(colour ? create_picture(thumb, kThumbWidth, kThumbHeight) : create_mask(thumb, kThumbWidth, kThumbHeight)))
    return;
  // s and t are a sixty-fourth and a forty-eighth of the last pixel's position, in 16.16.
  // Thumbnail pixel x averages source columns 2·s·x and 2·s·x + s: width 641 gives s = 655360
  // (10.0), so x = 3 reads columns 60 and 70.
  const uint32_t s = static_cast<uint32_t>((int64_t{p.width - 1} << 16) / 64);
  const uint32_t t = static_cast<uint32_t>((int64_t{p.height - 1} << 16) / 48);
  for (int y = 0; y < kThumbHeight; ++y) {
    const size_t y0 = (2 * t * y) >> 16, y1 = (2 * t * y + t) >> 16;
    for (int x = 0; x < kThumbWidth; ++x) {
      const size_t x0 = (2 * s * x) >> 16, x1 = (2 * s * x + s) >> 16;
      const size_t i00 = y0 * p.width + x0, i01 = y0 * p.width + x1, i10 = y1 * p.width + x0,
                   i11 = y1 * p.width + x1;
      if (colour) {
        const uint32_t* px = p.px();
        uint32_t out = 0;
        // Averages the four samples per colour byte, truncated; the thumbnail's fourth byte is 0.
        for (int sh = 0; sh < 24; sh += 8)
          out |= ((((px[i00] >> sh) & 0xFF) + ((px[i01] >> sh) & 0xFF) + ((px[i10] >> sh) & 0xFF) +
                   ((px[i11] >> sh) & 0xFF)) / 4)
                 << sh;
        thumb.px()[y * kThumbWidth + x] = out;
      } else {
        const uint8_t* px = p.bytes();
        thumb.bytes()[y * kThumbWidth + x] = static_cast<uint8_t>((px[i00] + px[i01] + px[i10] + px[i11]) / 4);
      }
    }
  }
}

void make_preview(const uint32_t* src, int width, int height, picture& preview, bool flip) {
  if (!src || width <= 0 || height <= 0) return;
  if (!create_picture(preview, kPreviewWidth, kPreviewHeight)) return;
  // Steps are based on width - 1, so ix + 1 stays inside the source for every preview column. nx
  // and ny are 0 for a one-pixel-wide or one-row source, so the same pixel is sampled twice.
  const uint32_t sx = static_cast<uint32_t>((int64_t{width - 1} << 16) / kPreviewWidth);
  const uint32_t sy = static_cast<uint32_t>((int64_t{height - 1} << 16) / kPreviewHeight);
  const int nx = width > 1 ? 1 : 0;
  const size_t ny = height > 1 ? static_cast<size_t>(width) : 0;
  for (int y = 0; y < kPreviewHeight; ++y) {
    const uint32_t py = sy * y;
    const uint32_t* r0 = src + static_cast<size_t>(py >> 16) * width;
    const uint32_t* r1 = r0 + ny;
    // With flip, output rows are written from the bottom up.
    uint32_t* out = preview.px() + static_cast<size_t>(flip ? kPreviewHeight - 1 - y : y) * kPreviewWidth;
    for (int x = 0; x < kPreviewWidth; ++x) {
      const uint32_t px = sx * x, ix = px >> 16;
      // Four weights from fine_weights, chosen by the top six bits of each fraction, mix the four
      // neighbours. The sum is shifted down by 8 and the fourth byte is set to 0xFF.
      const uint16_t* w = fine_weights[(py >> 10) & 63][(px >> 10) & 63];
      uint32_t v = 0xFF000000u;
      for (int sh = 0; sh < 24; sh += 8)
        v |= ((((r0[ix] >> sh) & 0xFF) * w[0] + ((r0[ix + nx] >> sh) & 0xFF) * w[1] + ((r1[ix] >> sh) & 0xFF) * w[2] +
               ((r1[ix + nx] >> sh) & 0xFF) * w[3]) >>
              8)
             << sh;
      out[x] = v;
    }
  }
}

void build_preview_index_table() {
  for (int r = 0; r < kPreviewHeight; ++r)
    for (int c = 0; c < kPreviewWidth; ++c) preview_index[r * kPreviewWidth + c] = (r * 59 / 26) * 80 + c * 79 / 35;
}

void preview_from_80x60(uint32_t* dst, const uint32_t* src) {
  if (!dst || !src) return;
  // Until build_preview_index_table has run, every index is 0 and each pixel copies src[0].
  for (int i = 0; i < kPreviewWidth * kPreviewHeight; ++i) dst[i] = src[preview_index[i]];
}

bool gui_display_configured() {
  auto role = [](const char* key) {
    if (config_is(key, "output")) return 0;
    if (config_is(key, "gui")) return 1;
    return -1;
  };
  // Roles are 0 for "output", 1 for "gui" and -1 otherwise. The GUI counts as configured when
  // windowed mode is set, when either display is "gui", or when neither names a role. Primary
  // "output" with secondary unset gives false.
  const int primary = role("display_primary"), secondary = role("display_secondary");
  return config_has("gui_windowed") || primary == 1 || secondary == 1 || (primary == -1 && secondary == -1);
}

// ---- GUI surface and blits ---------------------------------------------------------------------

void gui_set_surface(void* pixels, int pitch_bytes, int width, int height, bool windowed) {
  g_gui.pixels = static_cast<uint8_t*>(pixels);
  // The pitch is rounded down to whole four-byte pixels, and the clip resets to the whole new
  // surface.
  g_gui.pitch = pitch_bytes & ~3;
  g_gui.width = width;
  g_gui.height = height;
  g_gui.windowed = windowed;
  gui_reset_clip();
}

void gui_set_clip(int left, int top, int right, int bottom) {
  // The clip is clamped to the surface and inclusive. right below left, or bottom above top, makes
  // every GUI blit draw nothing.
  g_gui.left = std::max(left, 0);
  g_gui.top = std::max(top, 0);
  g_gui.right = std::min(right, g_gui.width - 1);
  g_gui.bottom = std::min(bottom, g_gui.height - 1);
}

void gui_reset_clip() { gui_set_clip(0, 0, g_gui.width - 1, g_gui.height - 1); }

void gui_mark_changed(int x, int y, int w, int h) {
  if (w <= 0 || h <= 0 || g_changed_all) return;
  // Only the last rectangle can absorb a new one: same y and height, touching on either side. {10,
  // 5, 20, 8} followed by {30, 5, 4, 8} becomes {10, 5, 24, 8}.
  if (g_changed_count > 0) {
    GuiRect& last = g_changed[g_changed_count - 1];
    if (last.y == y && last.h == h && (last.x + last.w == x || x + w == last.x)) {
      last.x = std::min(last.x, x);
      last.w += w;
      return;
    }
  }
  // A full list switches to g_changed_all, after which every mark is dropped until
  // gui_clear_changed.
  if (g_changed_count == kMaxGuiChanges) {
    g_changed_all = true;
    return;
  }
  g_changed[g_changed_count++] = {x, y, w, h};
}

int gui_changed_count() { return g_changed_count; }
const GuiRect* gui_changed_rects() { return g_changed; }
bool gui_changed_all() { return g_changed_all; }
void gui_clear_changed() {
  g_changed_count = 0;
  g_changed_all = false;
}

namespace {

template <typename Src, typename Kernel>
void gui_blit(int x, int y, int w, int h, const picture* pic, int sx, int sy, int format, Kernel kernel) {
  // A null picture is logged; the other early exits are silent.
  if (!pic) {
    log_message("NULLPIC");
    return;
  }
  if (!g_gui.pixels || pic->format != format || g_gui.right < g_gui.left || g_gui.bottom < g_gui.top) return;
  BlitRect r;
  // Clipping runs in clip-rectangle coordinates: the clip's size serves as the frame and x, y are
  // shifted by its top-left, which is added back for surface coordinates.
  if (!clip_blit(g_gui.right - g_gui.left + 1, g_gui.bottom - g_gui.top + 1, x - g_gui.left, y - g_gui.top, w, h,
                 *pic, sx, sy, r))
    return;
  const int dx = r.x + g_gui.left, dy = r.y + g_gui.top;
  const Src* src = static_cast<const Src*>(pic->pixels);
  for (int row = 0; row < r.h; ++row) {
    // Rows are pitch bytes apart, which can exceed width * 4.
    auto* d = reinterpret_cast<uint32_t*>(g_gui.pixels + static_cast<size_t>(dy + row) * g_gui.pitch) + dx;
    kernel(d, src + static_cast<size_t>(r.sy + row) * pic->width + r.sx, r.w);
  }
  // Only windowed surfaces record changes, and only the clipped rectangle that was written.
  if (g_gui.windowed) gui_mark_changed(dx, dy, r.w, r.h);
}

}  // namespace

void gui_copy(int x, int y, int w, int h, const picture* pic, int sx, int sy) {
  gui_blit<uint32_t>(x, y, w, h, pic, sx, sy, kPicColour,
                     [](uint32_t* d, const uint32_t* s, int n) { std::memcpy(d, s, static_cast<size_t>(n) * 4); });
}

void gui_keyed_copy(int x, int y, int w, int h, const picture* pic, int sx, int sy, uint32_t key) {
  const uint32_t k = 0xFF000000u | (key & 0xFFFFFFu);
  gui_blit<uint32_t>(x, y, w, h, pic, sx, sy, kPicColour, [k](uint32_t* d, const uint32_t* s, int n) {
    for (int i = 0; i < n; ++i) d[i] = s[i] == k ? d[i] : s[i];
  });
}

void gui_grey_copy(int x, int y, int w, int h, const picture* pic, int sx, int sy) {
  gui_blit<uint8_t>(x, y, w, h, pic, sx, sy, kPicMask, [](uint32_t* d, const uint8_t* s, int n) {
    for (int i = 0; i < n; ++i) d[i] = s[i] * 0x010101u;
  });
}

void gui_grey_keyed(int x, int y, int w, int h, const picture* pic, int sx, int sy, int key) {
  gui_blit<uint8_t>(x, y, w, h, pic, sx, sy, kPicMask, [key](uint32_t* d, const uint8_t* s, int n) {
    for (int i = 0; i < n; ++i) d[i] = s[i] == key ? d[i] : s[i] * 0x010101u;
  });
}

void gui_grey_tinted(int x, int y, int w, int h, const picture* pic, int sx, int sy, int red, int green,
                     int blue) {
  uint32_t palette[256];
  const uint32_t r = static_cast<uint32_t>(clamp255(red)), g = static_cast<uint32_t>(clamp255(green)),
                 b = static_cast<uint32_t>(clamp255(blue));
  // Grey v scales each tint byte by v / 255: v = 255 gives the tint itself, and v = 128 with red
  // 200 gives 100. The fourth byte is 0.
  for (uint32_t v = 0; v < 256; ++v) palette[v] = (r * v / 255) << 16 | (g * v / 255) << 8 | (b * v / 255);
  gui_blit<uint8_t>(x, y, w, h, pic, sx, sy, kPicMask, [&palette](uint32_t* d, const uint8_t* s, int n) {
    for (int i = 0; i < n; ++i) d[i] = palette[s[i]];
  });
}

void gui_grey_recoloured(int x, int y, int w, int h, const picture* pic, int sx, int sy, int index, int red,
                         int green, int blue) {
  const uint32_t c = rgb(red, green, blue);
  gui_blit<uint8_t>(x, y, w, h, pic, sx, sy, kPicMask, [index, c](uint32_t* d, const uint8_t* s, int n) {
    // Bytes equal to index take the colour and the rest become grey. An index outside 0..255 never
    // matches.
    for (int i = 0; i < n; ++i) d[i] = s[i] == index ? c : s[i] * 0x010101u;
  });
}

}  // namespace vx
