/*
 * Implements the pixel-moving post-effects over fx_frames. Each effect reads P and either edits it
 * in place (flip, mirror, lens and twirl) or builds its result in S and calls exchange, so P
 * points at the result when it returns. geo_state holds per-size lookup tables allocated once in
 * geo_state_init; zoom, offset, lens and twirl rebuild a table only when its key (zoom amount,
 * level, map index, smoothing) changes, and geo_state_forget sets every key to -1 so the next call
 * rebuilds. Stretch, 3D plane and kaleido exchange first, then draw textured triangles sampled
 * from S into P. A faded switch calls geo_fade_begin before the effect and geo_fade_end after it.
 */
#include "posteffects/geometric.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/alloc.h"
#include "gfx/colour_table.h"
#include "gfx/gfx3d.h"
#include "gfx/picture.h"
#include "posteffects/lanczos.h"

namespace vx {

namespace {

// Pixel count of the square lens window: 440 x 440 = 193600.
constexpr int kLensPixels = kLensSide * kLensSide;

// The size_t product keeps the offset of a late row from overflowing int on a large frame.
inline uint32_t* row_of(uint32_t* f, int w, int y) { return f + size_t(y) * size_t(w); }

void swap_pixels(uint32_t* a, uint32_t* b, int n) {
  for (int i = 0; i < n; ++i) std::swap(a[i], b[i]);
}

// CROSS rule from a towards b at f (0..255), per byte, into a.
void cross_into(uint32_t* a, const uint32_t* b, size_t n, int f) {
  uint8_t* pa = reinterpret_cast<uint8_t*>(a);
  const uint8_t* pb = reinterpret_cast<const uint8_t*>(b);
  const size_t bytes = n * 4;
  for (size_t i = 0; i < bytes; ++i) pa[i] = uint8_t(pa[i] + (((int(pb[i]) - int(pa[i])) * f) >> 8));
}

// A picture header over a frame, for the textured face drawer.
picture frame_picture(uint32_t* f, int w, int h) {
  picture p;
  p.format = kPicColour;
  p.width = w;
  p.height = h;
  p.pixels = f;
  return p;
}

// Draws one triangle through face_textured with style st.
void draw_tri(const draw_target& t, const draw_style& st, const screen_vertex& a, const screen_vertex& b,
              const screen_vertex& c) {
  screen_vertex v[3] = {a, b, c};
  draw_poly poly{v, 3, nullptr, nullptr};
  face_textured(t, poly, st);
}

// z is fixed at 1; geo_plane3d overwrites it with the corner's depth.
screen_vertex sv(double x, double y, double u, double v) {
  screen_vertex s{};
  s.x = float(x);
  s.y = float(y);
  s.z = 1.0f;
  s.u = float(u);
  s.v = float(v);
  return s;
}

}  // namespace

// Frees first, so re-initialising with a new size keeps nothing from the old tables.
bool geo_state_init(geo_state& g, int w, int h) {
  geo_state_free(g);
  if (w < 1 || h < 1) return false;
  g.w = w;
  g.h = h;
  const size_t n = size_t(w) * size_t(h);
  // Enough BLOCK SWAP cells for the finest grid: size 16 with strips one pixel tall or wide.
  // Example 640 x 480: max(40 * 480, 640 * 30) = 19200.
  g.swap_cells = std::max((w + 15) / 16 * h, w * ((h + 15) / 16));
  g.zoom_table = static_cast<int32_t*>(engine_alloc(n * 4));
  g.offset_table = static_cast<int32_t*>(engine_alloc(n * 4));
  g.lens_table = static_cast<int32_t*>(engine_alloc(size_t(kLensPixels) * 4));
  g.twirl_table = static_cast<int32_t*>(engine_alloc(size_t(kLensPixels) * 4));
  // Eight bytes per lens pixel: two 440 x 440 pixel planes, the window in and the remapped window
  // out.
  g.lens_buf = static_cast<uint32_t*>(engine_alloc(size_t(kLensPixels) * 8));
  g.swap_src = static_cast<int32_t*>(engine_alloc(size_t(g.swap_cells) * 4));
  const bool ok = lanczos_plan_init(g.lanczos, w, h);
  // One failed allocation or plan frees everything, so the caller never sees a half-built state.
  if (!ok || !g.zoom_table || !g.offset_table || !g.lens_table || !g.twirl_table || !g.lens_buf || !g.swap_src) {
    geo_state_free(g);
    return false;
  }
  geo_state_forget(g);
  return true;
}

// After the reset, every table pointer is null and w, h are 0. The effects that check their table
// then return without drawing.
void geo_state_free(geo_state& g) {
  engine_free(g.zoom_table);
  engine_free(g.offset_table);
  engine_free(g.lens_table);
  engine_free(g.twirl_table);
  engine_free(g.lens_buf);
  engine_free(g.swap_src);
  lanczos_plan_free(g.lanczos);
  g = geo_state();
}

// A source width of 0 never equals a real zoom window (its width is at least 1), so the Lanczos
// plan is rebuilt on its next use.
void geo_state_forget(geo_state& g) {
  g.zoom_cached = -1;
  g.offset_level = g.offset_map = g.offset_aa = -1;
  g.lens_built = g.twirl_built = -1;
  g.lanczos.src_w = 0;
}

// State 0 means no fade. Otherwise S2 receives the picture as it was before the effect.
void geo_fade_begin(fx_frames& f, int state) {
  if (state != 0) std::memcpy(f.s2, f.p, f.n() * 4);
}

// State 1 moves the effect's result level/256 of the way back to the saved copy; any other nonzero
// state uses 255 - level. Example level 64: state 1 keeps three quarters of the effect, state 2
// only a quarter.
void geo_fade_end(fx_frames& f, int state, int level) {
  if (state == 0) return;
  level = std::clamp(level, 0, 255);
  cross_into(f.p, f.s2, f.n(), state == 1 ? level : 255 - level);
}

// ------------------------------------------------------------------ ROTATE 90
void geo_rotate90(fx_frames& f, int direction, int mode) {
  const int w = f.w, h = f.h;
  const int n = std::min(w, h);
  const int x0 = (w - n) / 2, y0 = (h - n) / 2;
  // Everything outside the rotated square stays black.
  std::memset(f.s, 0, f.n() * 4);
  for (int r = 0; r < n; ++r) {
    const uint32_t* src = row_of(f.p, w, y0 + r) + x0;
    for (int k = 0; k < n; ++k) {
      if (direction == 0) f.s[size_t(y0 + k) * w + size_t(x0 + n - 1 - r)] = src[k];
      else f.s[size_t(y0 + n - 1 - k) * w + size_t(x0 + r)] = src[k];
    }
  }
  if (mode == 0) {
    f.exchange();
    return;
  }
  // The band starts at column 20 of row 20 and is read with the frame's row length, so each of
  // its rows runs on into the next frame row; it is kept inside the frame.
  const int band_h = std::min(w / 2, h - 20);
  if (band_h < 1 || w < 21) {
    f.exchange();
    return;
  }
  const uint32_t* band = f.s + size_t(20) * w + 20;
  const size_t last = size_t(band_h - 1) * w + size_t(w);  // pixels read from band
  if (20 * size_t(w) + 20 + last > size_t(w) * size_t(h + 1)) {
    f.exchange();
    return;
  }
  // The band is taken from S, which holds the rotated picture. Unlike mode 0, no exchange follows
  // this call.
  stretch_frame(f.p, w, h, w, band, w, band_h, w);
}

// ------------------------------------------------------------------ FLIP, MIRROR
void geo_flip(fx_frames& f, bool hor, bool ver) {
  const int w = f.w, h = f.h;
  if (hor)
    for (int y = 0; y < h; ++y) std::reverse(row_of(f.p, w, y), row_of(f.p, w, y) + w);
  if (ver)
    for (int y = 0; y < h / 2; ++y) swap_pixels(row_of(f.p, w, y), row_of(f.p, w, h - 1 - y), w);
}

// Copies the left half onto the right and the top half onto the bottom, in place. On an odd width
// the middle column is kept.
void geo_mirror(fx_frames& f, bool hor, bool ver) {
  const int w = f.w, h = f.h;
  if (hor)
    for (int y = 0; y < h; ++y) {
      uint32_t* r = row_of(f.p, w, y);
      for (int j = 0; j < w / 2; ++j) r[w - 1 - j] = r[j];
    }
  if (ver)
    for (int i = 0; i < h / 2; ++i) std::memcpy(row_of(f.p, w, h - 1 - i), row_of(f.p, w, i), size_t(w) * 4);
}

// The blend band is 256 pixels where the frame allows, narrower on a small frame; the weight
// still runs from 0 to 127 across it. Vertically the fixed heights 112 and 256 belong to a
// 480-row frame and are scaled to the actual height.
void geo_mirror_smooth(fx_frames& f, bool hor, bool ver) {
  if (!colour_table) return;
  const int w = f.w, h = f.h;
  if (hor && w >= 2) {
    // Example w = 640: band 256, i0 = 192. Pixel 192 meets its partner 448 at weight 0, and pixel
    // 447 meets 193 at weight 127.
    const int band = std::min(256, w - 2);
    const int i0 = (w - band) / 2;
    for (int y = 0; y < h; ++y) {
      uint8_t* r = reinterpret_cast<uint8_t*>(row_of(f.p, w, y));
      // The band is walked left to right, so past its middle a pixel's partner already holds a
      // blended value. Only the three colour bytes change; byte 3 is left as it was.
      for (int k = 0; k < band; ++k) {
        const int j = k * 128 / std::max(1, band);
        const int other = std::min(w - 1, w - i0 - k);
        uint8_t* a = r + size_t(i0 + k) * 4;
        const uint8_t* b = r + size_t(other) * 4;
        for (int c = 0; c < 3; ++c) a[c] = blend_k(j, a[c], b[c]);
      }
      uint32_t* px = row_of(f.p, w, y);
      // Outside the band, the left i0 columns are mirrored onto the right edge unblended.
      for (int x = 0; x < i0; ++x) px[w - 1 - x] = px[x];
    }
  }
  if (ver && h >= 4) {
    // Example h = 480: top = 112 rows copied straight to the bottom, then a 256-row band.
    const int top = h * 112 / 480;
    const int band = std::max(0, h - 2 * top);
    for (int i = 0; i < top; ++i) std::memcpy(row_of(f.p, w, h - 1 - i), row_of(f.p, w, i), size_t(w) * 4);
    for (int u = 0; u < band; ++u) {
      const int j = u * 128 / std::max(1, band);
      const int a_row = top + u, b_row = h - 1 - top - u;
      if (a_row < 0 || a_row >= h || b_row < 0 || b_row >= h) continue;
      uint8_t* a = reinterpret_cast<uint8_t*>(row_of(f.p, w, a_row));
      const uint8_t* b = reinterpret_cast<const uint8_t*>(row_of(f.p, w, b_row));
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) a[x * 4 + c] = blend_k(j, a[x * 4 + c], b[x * 4 + c]);
      // The blended row is copied over its partner as well, so the lower half of the band mirrors
      // the upper.
      if (b_row != a_row) std::memcpy(row_of(f.p, w, b_row), a, size_t(w) * 4);
    }
  }
}

// ------------------------------------------------------------------ ZOOM, ZOOM2X
void geo_zoom(fx_frames& f, geo_state& g, int z, bool aa) {
  const int w = f.w, h = f.h;
  z = std::clamp(z, 0, w / 2);
  if (z == 0 || !g.zoom_table || g.w != w || g.h != h) return;
  if (aa) {
    // Keeps the window at least about ten pixels wide; when that leaves z at 0, nothing happens.
    if (z + 5 >= w / 2) z = std::max(0, w / 2 - 5);
    if (z == 0) return;
    // The window starts at (z, h*z/w). Its height follows the frame's aspect, rounded up and cut
    // to fit below sy.
    const int sx = z, sy = int(int64_t(h) * z / w);
    const int ww = std::max(1, w - 2 * z);
    int wh = int((int64_t(h) * ww + w - 1) / w);
    wh = std::clamp(wh, 1, h - sy);
    // Reads the window of P and leaves the result in S for the exchange; S2 is also handed to the
    // resize.
    lanczos_resize(f.p, w, sx, sy, ww, wh, f.s, w, h, f.s2, g.lanczos);
    f.exchange();
    // Marks the table stale, so the next non-aa call rebuilds it.
    g.zoom_cached = -1;
    return;
  }
  // The table holds, for each output pixel, the index of its source pixel in 16.16 fixed point.
  // Example 640 x 480, z = 64: zy = 48 and both steps are 0.8 (52428). Output (0, 0) reads (64,
  // 48); output column 639 reads column 575.
  if (z != g.zoom_cached) {
    const int64_t zy = int64_t(h) * z / w;
    const int64_t sx = int64_t(w - 2 * z) * 65536 / w;
    const int64_t sy = (h - 2 * zy) * 65536 / h;
    const int64_t y0 = zy * 65536;
    int32_t* t = g.zoom_table;
    for (int y = 0; y < h; ++y) {
      const int64_t row = std::min<int64_t>(h - 1, (y0 + y * sy) >> 16);
      for (int x = 0; x < w; ++x) {
        const int64_t col = std::min<int64_t>(w - 1, (int64_t(z) * 65536 + x * sx) >> 16);
        *t++ = int32_t(row * w + col);
      }
    }
    g.zoom_cached = z;
  }
  const size_t n = f.n();
  const int32_t* t = g.zoom_table;
  for (size_t i = 0; i < n; ++i) f.s[i] = f.p[t[i]];
  f.exchange();
}

// count moves one step per call within 0..8. At 0 the picture is left alone; 8 is a full 2x view.
void geo_zoom2x(fx_frames& f, int& count, bool request, int pos_x, int pos_y) {
  count = std::clamp(count + (request ? 1 : -1), 0, 8);
  if (count == 0) return;
  const int w = f.w, h = f.h;
  const int px = std::clamp(pos_x, 0, w) / 2, py = std::clamp(pos_y, 0, h) / 2;
  if (count == 8) {
    // Keeps the half-size window inside the frame. Example w = 640, pos_x = 640: px = 320, bx =
    // 320, so output column 639 reads 639.
    const int bx = std::min(px, w - w / 2), by = std::min(py, h - h / 2);
    for (int y = 0; y < h; ++y) {
      const uint32_t* src = row_of(f.p, w, std::min(h - 1, by + y / 2));
      uint32_t* dst = row_of(f.s, w, y);
      for (int x = 0; x < w; ++x) dst[x] = src[std::min(w - 1, bx + x / 2)];
    }
    f.exchange();
    return;
  }
  const int c = count;
  // The window shrinks linearly with c. Example w = 640, px = 160, c = 4: columns 80..560 (481
  // wide). At c = 8 the same formula gives 160..480, about half the frame.
  const int x0 = c * px / 8, y0 = c * py / 8;
  const int x1 = std::clamp(w - (c * (w / 2) - c - c * px) / 8 - 1, x0, w - 1);
  const int y1 = std::clamp(h - (c * (h / 2) - c - c * py) / 8 - 1, y0, h - 1);
  const int64_t stx = int64_t(x1 - x0 + 1) * 65536 / w, sty = int64_t(y1 - y0 + 1) * 65536 / h;
  for (int y = 0; y < h; ++y) {
    const int sy = std::min<int64_t>(y1, y0 + ((y * sty) >> 16));
    const uint32_t* src = row_of(f.p, w, sy);
    uint32_t* dst = row_of(f.s, w, y);
    for (int x = 0; x < w; ++x) dst[x] = src[std::min<int64_t>(x1, x0 + ((x * stx) >> 16))];
  }
  f.exchange();
}

// ------------------------------------------------------------------ SHIFT
void geo_shift(fx_frames& f, int pos_x, int pos_y) {
  const int w = f.w, h = f.h;
  // wrap_mod needs w and h above 0. A shift that wraps to zero leaves P untouched.
  const int dx = wrap_mod(pos_x, w), dy = wrap_mod(pos_y, h);
  if (dx == 0 && dy == 0) return;
  for (int y = 0; y < h; ++y) {
    const uint32_t* src = row_of(f.p, w, wrap_mod(int64_t(y) + dy, h));
    uint32_t* dst = row_of(f.s, w, y);
    // out[x] = src[(x - dx) mod w]: the tail of src first, then its head.
    std::memcpy(dst, src + (w - dx), size_t(dx) * 4);
    std::memcpy(dst + dx, src, size_t(w - dx) * 4);
  }
  f.exchange();
}

// ------------------------------------------------------------------ LENS / TWIRL
namespace {

// Inside radius 220 of the window centre, each pixel samples a point nearer the centre by factor b
// < 1, which magnifies. Outside that radius a pixel maps to itself.
void build_lens(int32_t* t, int level) {
  const double a = level / 255.0;
  for (int row = 0; row < kLensSide; ++row)
    for (int col = 0; col < kLensSide; ++col) {
      const int dx = 220 - col, dy = 220 - row;
      const int r = int(std::sqrt(double(dx * dx + dy * dy)));
      int src = row * kLensSide + col;
      if (r <= 220) {
        // 60500 - r² is at least 12100 inside the radius, so the root is real. Example level 255
        // at the centre: b = 220 / (221 + 4 * 246) ≈ 0.18. At level 0, b = 220/221, almost no
        // change.
        const double b = 220.0 / (221.0 + 4 * a * std::sqrt(double(12100 + 48400 - dx * dx - dy * dy)) *
                                              (311 - r) / 311.0);
        const int sr = std::clamp(220 - int(std::floor(dy * b)), 0, kLensSide - 1);
        const int sc = std::clamp(220 - int(std::floor(dx * b)), 0, kLensSide - 1);
        src = sr * kLensSide + sc;
      }
      t[row * kLensSide + col] = src;
    }
}

void build_twirl(int32_t* t, int level) {
  // The angle -4*a*k² falls from the centre (k = 1) to 0 at the rim. Level 128 gives no twist,
  // level 0 about -4 radians at the centre, and level 255 about +3.97.
  const double a = 1.0 - level / 128.0;
  for (int row = 0; row < kLensSide; ++row)
    for (int col = 0; col < kLensSide; ++col) {
      const int dx = 220 - col, dy = 220 - row;
      const int r = int(std::sqrt(double(dx * dx + dy * dy)));
      int src = row * kLensSide + col;
      if (r <= 220) {
        const double k = 1.0 - r / 220.0;
        const double th = -4 * a * k * k;
        const double s = std::sin(th), c = std::cos(th);
        const int sr = std::clamp(220 - int(std::trunc(s * dx + c * dy)), 0, kLensSide - 1);
        const int sc = std::clamp(220 - int(std::trunc(-s * dy + c * dx)), 0, kLensSide - 1);
        src = sr * kLensSide + sc;
      }
      t[row * kLensSide + col] = src;
    }
}

}  // namespace

// Each kind keeps its own table, rebuilt only when the level differs from the one it was built
// for.
void geo_lens_twirl(fx_frames& f, geo_state& g, bool twirl, int level, int mx, int my) {
  if (!g.lens_buf) return;
  level = std::clamp(level, 0, 255);
  int32_t* table = twirl ? g.twirl_table : g.lens_table;
  int& built = twirl ? g.twirl_built : g.lens_built;
  if (built != level) {
    if (twirl) build_twirl(table, level);
    else build_lens(table, level);
    built = level;
  }
  const int w = f.w, h = f.h;
  // The window's top-left corner is (mx - 220, my - 220), clipped to the frame. If nothing of it
  // overlaps, P is left alone.
  const int left = mx - 220, top = my - 220;
  const int x_from = std::max(0, left), x_to = std::min(w, left + kLensSide);
  const int y_from = std::max(0, top), y_to = std::min(h, top + kLensSide);
  if (x_from >= x_to || y_from >= y_to) return;
  uint32_t* in = g.lens_buf;
  uint32_t* out = g.lens_buf + kLensPixels;
  // The window part outside the frame stays black, so pixels the table pulls from there come out
  // black.
  std::memset(in, 0, size_t(kLensPixels) * 4);
  const size_t span = size_t(x_to - x_from) * 4;
  for (int y = y_from; y < y_to; ++y)
    std::memcpy(in + size_t(y - top) * kLensSide + (x_from - left), row_of(f.p, w, y) + x_from, span);
  for (int i = 0; i < kLensPixels; ++i) out[i] = in[table[i]];
  // Only the clipped part is written back, in place on P; no exchange is needed.
  for (int y = y_from; y < y_to; ++y)
    std::memcpy(row_of(f.p, w, y) + x_from, out + size_t(y - top) * kLensSide + (x_from - left), span);
}

// ------------------------------------------------------------------ OFFSET
void geo_offset_table(int32_t* table, const offset_map_view& m, int w, int h, int level, bool smooth) {
  // With smoothing, the value is the average of 17 map samples: the 3x3 block plus the four
  // samples two steps away on each axis and the four diagonal corners. Pixels within 2 of the
  // border take the raw value.
  auto value = [&](const uint8_t* map, int x, int y) -> int {
    if (!smooth || x < 2 || y < 2 || x > w - 3 || y > h - 3) return map[size_t(y) * w + x];
    int s = 0;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) s += map[size_t(y + dy) * w + x + dx];
    s += map[size_t(y) * w + x - 2] + map[size_t(y) * w + x + 2] + map[size_t(y - 2) * w + x] +
         map[size_t(y + 2) * w + x];
    s += map[size_t(y - 2) * w + x - 2] + map[size_t(y - 2) * w + x + 2] + map[size_t(y + 2) * w + x - 2] +
         map[size_t(y + 2) * w + x + 2];
    return s / 17;
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // A map value of 0..255 becomes a target coordinate across the frame, and level blends from
      // the pixel itself (0) to that target (255). Example w = 640, value 255 at x = 100, level
      // 128: e = 639, sx = 100 + 539*128/255 = 370.
      const int e = (w - 1) * value(m.x, x, y) / 255;
      const int d = (h - 1) * value(m.y, x, y) / 255;
      const int sx = std::clamp(x + (e - x) * level / 255, 0, w - 1);
      const int sy = std::clamp(y + (d - y) * level / 255, 0, h - 1);
      table[size_t(y) * w + x] = int32_t(size_t(sy) * w + sx);
    }
}

void geo_offset(fx_frames& f, geo_state& g, const offset_map_view& m, int level, bool antialias) {
  level = std::clamp(level, 0, 255);
  if (level == 0 || !m.x || !m.y || !g.offset_table) return;
  const int32_t* t = nullptr;
  // At level 255, a prebuilt full table is used as is, with no smoothing.
  if (level == 255 && m.full) {
    t = m.full;
  } else {
    // Without a full table, level 255 is always smoothed. The cached table is keyed by level, map
    // index and smoothing.
    const bool smooth = level == 255 || antialias;
    if (g.offset_level != level || g.offset_map != m.index || g.offset_aa != int(smooth)) {
      geo_offset_table(g.offset_table, m, f.w, f.h, level, smooth);
      g.offset_level = level;
      g.offset_map = m.index;
      g.offset_aa = smooth;
    }
    t = g.offset_table;
  }
  const size_t n = f.n();
  for (size_t i = 0; i < n; ++i) f.s[i] = f.p[t[i]];
  f.exchange();
}

// ------------------------------------------------------------------ STRETCH, 3D PLANE, KALEIDO
void geo_stretch(fx_frames& f, int type, int level) {
  const int w = f.w, h = f.h;
  // d runs -128..127. At level 128 the corners stay on the frame and the picture is redrawn
  // unchanged.
  const double d = std::clamp(level, 0, 255) - 128;
  // After the exchange, S holds the picture as the texture and P is cleared to black for the drawn
  // quad.
  f.exchange();
  std::memset(f.p, 0, f.n() * 4);
  double tl[2] = {0, 0}, tr[2] = {double(w - 1), 0}, bl[2] = {0, double(h - 1)}, br[2] = {double(w - 1), double(h - 1)};
  switch (type) {
    // Type 0 moves the left corners out by d and the right ones the other way, widening the
    // picture for d > 0. Type 1 does the same vertically. Type 2 slides the top edge against the
    // bottom, a skew. Any other type raises the right side against the left.
    case 0: tl[0] -= d, bl[0] -= d, tr[0] += d, br[0] += d; break;
    case 1: tl[1] -= d, tr[1] -= d, bl[1] += d, br[1] += d; break;
    case 2: tl[0] -= d, tr[0] -= d, bl[0] += d, br[0] += d; break;
    default: tl[1] += d, bl[1] += d, tr[1] -= d, br[1] -= d; break;
  }
  // The far edges sit on the last pixel centres, so reach one pixel further to cover them.
  tr[0] += 1, br[0] += 1, bl[1] += 1, br[1] += 1;
  picture tex = frame_picture(f.s, w, h);
  draw_target t{f.p, w, h, nullptr};
  draw_style st{0, 255, &tex, nullptr};
  const screen_vertex a = sv(tl[0], tl[1], 0, 0), b = sv(tr[0], tr[1], 1, 0), c = sv(bl[0], bl[1], 0, 1),
                      e = sv(br[0], br[1], 1, 1);
  draw_tri(t, st, a, b, c);
  draw_tri(t, st, b, e, c);
}

void geo_plane3d(fx_frames& f, const plane_params& p) {
  const int w = f.w, h = f.h;
  // Maps 0..511 to about -pi/2..pi/2, with 256 as no rotation.
  auto rad = [](int a) { return float((std::clamp(a, 0, 511) - 256) * M_PI / 512.0); };
  matrix m;
  matrix_identity(m);
  matrix_rotate_x(m, rad(p.ax));
  matrix_rotate_y(m, rad(p.ay));
  matrix_rotate_z(m, rad(p.az));
  // Integer division: at 640 x 480, hh = 24, giving a 64 x 48 plane.
  const float hh = float(32 * h / w);
  const float corner[4][3] = {{-32, -hh, 0}, {32, -hh, 0}, {32, hh, 0}, {-32, hh, 0}};
  // The slight inset keeps samples off the texture's outer pixels.
  const float uv[4][2] = {{0.0025f, 0.0025f}, {0.9975f, 0.0025f}, {0.9975f, 0.9975f}, {0.0025f, 0.9975f}};
  // Scale 64 gives s = 1. Unrotated, corner x = 32 at depth 64 then projects to 640*32/64 + 320 =
  // 640, the right edge.
  const double s = std::clamp(p.scale, 0, 255) / 64.0;
  screen_vertex v[4];
  for (int i = 0; i < 4; ++i) {
    float o[3];
    matrix_apply(m, corner[i][0], corner[i][1], corner[i][2], o);
    const double z = o[2] + 64.0;
    // This return comes before the exchange, so P is left as it was.
    if (z < 1.0) return;  // a corner behind the eye: nothing sensible to draw
    v[i] = sv(std::trunc(w * s * o[0] / z + w / 2) - 5 * p.pos_x, std::trunc(w * s * o[1] / z + h / 2) - 5 * p.pos_y,
              uv[i][0], uv[i][1]);
    v[i].z = float(z / 64.0);
  }
  f.exchange();
  std::memset(f.p, 0, f.n() * 4);
  picture tex = frame_picture(f.s, w, h);
  draw_target t{f.p, w, h, nullptr};
  draw_style st{0, 255, &tex, nullptr};
  draw_tri(t, st, v[0], v[1], v[2]);
  draw_tri(t, st, v[2], v[3], v[0]);
}

namespace {

struct kal_ctx {
  const draw_target* t;
  const draw_style* st;
  double cos_t, sin_t;
  int w, h;
  // Turns the point about the frame centre by the stored angle and rounds it to a pixel.
  screen_vertex place(double x, double y, double u, double v) const {
    const double X = x - w / 2, Y = y - h / 2;
    return sv(std::round(X * cos_t - Y * sin_t + w / 2), std::round(X * sin_t + Y * cos_t + h / 2), u, v);
  }
};

// Tiles the frame with cells of a 3x3 point grid, spaced m across and 0.866*m (sin 60 degrees)
// down, each cell drawn as 8 triangles. All points sample the texture centre except the middle
// points of the edges, which sample m pixels away. So each cell shows only a small part near the
// frame centre.
void kaleido_v1(const kal_ctx& k, int K, int pos_x, int pos_y) {
  const int w = k.w, h = k.h;
  const int m = K / 2;
  const double c = std::round(0.866 * m);
  const double shx = -(pos_x * m) / 64, shy = std::round(-0.866 * m * pos_y / 64.0);
  const double tx[3] = {double(-m), 0, double(m)};
  const double ty[3] = {-0.866 * m, 0, 0.866 * m};
  double tu[9], tv[9];
  for (int i = 0; i < 9; ++i) tu[i] = 0.5, tv[i] = 0.5;
  tv[1] = tv[7] = 0.5 - 0.866 * m / h;
  tu[3] = 0.5 - double(m) / w;
  tu[5] = 0.5 + double(m) / w;
  static const int faces[8][3] = {{0, 1, 3}, {1, 4, 3}, {1, 5, 4}, {1, 2, 5}, {3, 7, 6}, {3, 4, 7}, {4, 5, 7}, {5, 8, 7}};
  // The parity flips sign every column, mirroring the x offsets of neighbouring cells.
  const int parity0 = int(std::round(1 + double(w / 2 - m) / K));
  // Rows and columns start before the frame edge and run past it by two cells, so the shift never
  // leaves a gap. K is at least 32, so both loops terminate.
  for (int l = 0;; ++l) {
    const double cy = -3 * c + l * 2 * c;
    if (cy >= h + 2 * c) break;
    int parity = parity0;
    for (int kx = 0;; ++kx, ++parity) {
      const double cx = -m - K + double(kx) * 2 * m;
      if (cx >= w + 2 * m) break;
      const double sign = (parity % 2 == 0) ? -1 : 1;
      screen_vertex pt[9];
      for (int i = 0; i < 9; ++i)
        pt[i] = k.place(cx + shx + sign * tx[i % 3], cy + shy + ty[i / 3], tu[i], tv[i]);
      for (const auto& fc : faces) draw_tri(*k.t, *k.st, pt[fc[0]], pt[fc[1]], pt[fc[2]]);
    }
  }
}

// Uses 7-point cells drawn as 6 triangles. Rows are r = K/4 + 2m apart, and odd rows are shifted
// by m and use the B texture and face lists. The texture points L, T, R and B lie m pixels from
// the texture centre.
void kaleido_v2(const kal_ctx& k, int K, int pos_x, int pos_y) {
  const int w = k.w, h = k.h;
  const int m = K / 2;
  const double shx = -(pos_x * m) / 64, shy = -(pos_y * m) / 64;
  static const double tpx[7] = {-1, 0, 1, 0, -1, 0, 1}, tpy[7] = {0, -1, 0, 1, 1.5, 2.5, 1.5};
  const double L[2] = {0.5 - double(m) / w, 0.5}, T[2] = {0.5, 0.5 - double(m) / h}, R[2] = {0.5 + double(m) / w, 0.5},
               B[2] = {0.5, 0.5 + double(m) / h};
  const double* texA[7] = {L, T, R, B, R, T, L};
  const double* texB[7] = {T, R, B, L, B, R, T};
  static const int facesA[6][3] = {{0, 1, 3}, {1, 2, 3}, {0, 5, 4}, {0, 3, 5}, {2, 3, 5}, {2, 6, 5}};
  static const int facesB[6][3] = {{0, 1, 2}, {2, 3, 0}, {0, 3, 4}, {3, 5, 4}, {3, 2, 6}, {3, 6, 5}};
  const int r = K / 4 + 2 * m;
  int row_parity = int(std::round(double(2 * r + h / 2) / r));
  const int col_parity0 = int(std::round(double(2 * K + w / 2) / (2 * m) + 1));
  for (int y = -2 * r; y < h + 2 * r; y += r, ++row_parity) {
    const bool odd = row_parity % 2 != 0;
    int parity = col_parity0;
    for (int x = -2 * K; x < w + 2 * m; x += 2 * m, ++parity) {
      const double sign = (parity % 2 == 0) ? -1 : 1;
      const double ox = x + shx + (odd ? m : 0);
      screen_vertex pt[7];
      for (int i = 0; i < 7; ++i) {
        const double* tc = odd ? texB[i] : texA[i];
        pt[i] = k.place(ox + sign * tpx[i] * m, y + shy + tpy[i] * m, tc[0], tc[1]);
      }
      for (const auto& fc : (odd ? facesB : facesA)) draw_tri(*k.t, *k.st, pt[fc[0]], pt[fc[1]], pt[fc[2]]);
    }
  }
}

}  // namespace

void geo_kaleido(fx_frames& f, const kaleido_params& p) {
  const int w = f.w, h = f.h;
  // The size stays in 32..max(32, h).
  const int K = std::clamp(p.size, 32, std::max(32, h));
  // S becomes the texture; P is not cleared before the cells are drawn over it.
  f.exchange();
  picture tex = frame_picture(f.s, w, h);
  draw_target t{f.p, w, h, nullptr};
  draw_style st{0, 255, &tex, nullptr};
  // 128 rot steps make a full turn; rot 32 gives pi/2.
  const double th = p.rot * M_PI / 64.0;
  kal_ctx k{&t, &st, std::cos(th), std::sin(th), w, h};
  if (p.type == 1) kaleido_v2(k, K, p.pos_x, p.pos_y);
  else kaleido_v1(k, K, p.pos_x, p.pos_y);
}

// ------------------------------------------------------------------ RGB SPLIT
void geo_rgb_split(fx_frames& f, const rgb_split_params& p) {
  const int w = f.w, h = f.h;
  const int L = std::clamp(p.level, 0, 127);
  int vx[3] = {p.rx, p.gx, p.bx}, vy[3] = {p.ry, p.gy, p.by};
  int ox[3], oy[3];
  for (int c = 0; c < 3; ++c) {
    ox[c] = vx[c];
    oy[c] = vy[c];
  }
  // In the rotating types, a = 3L runs 0..381 through three stages: channel c's vector towards
  // c+1, then c+1 towards c+2, then c+2 towards c. Example L = 64, type 1: a = 192, t = 64, so red
  // takes half of the way from green's vector towards blue's.
  if (p.type != 0) {
    const int a = 3 * L;
    for (int c = 0; c < 3; ++c) {
      int from = c, to = (c + 1) % 3, t = a;
      if (a >= 256) from = (c + 2) % 3, to = c, t = a - 256;
      else if (a >= 128) from = (c + 1) % 3, to = (c + 2) % 3, t = a - 128;
      ox[c] = vx[from] + (vx[to] - vx[from]) * t / 127;
      oy[c] = vy[from] + (vy[to] - vy[from]) * t / 127;
    }
  }
  // Type 0 and type 2 scale the vectors by L/127; type 1 uses them at full length.
  if (p.type != 1)
    for (int c = 0; c < 3; ++c) ox[c] = ox[c] * L / 127, oy[c] = oy[c] * L / 127;
  // Channel c of the picture: red is byte 2, green byte 1, blue byte 0.
  static const int byte_of[3] = {2, 1, 0};
  const size_t n = f.n();
  // S starts with only P's fourth byte, and each channel is then ORed in from its shifted source.
  for (size_t i = 0; i < n; ++i) f.s[i] = f.p[i] & 0xFF000000u;
  for (int c = 0; c < 3; ++c) {
    const uint32_t mask = 0xFFu << (8 * byte_of[c]);
    const int dx = wrap_mod(ox[c], w), dy = wrap_mod(oy[c], h);
    for (int y = 0; y < h; ++y) {
      // Row y reads source row y - dy, so a positive vector moves the channel down and to the
      // right, wrapping at the edges.
      const uint32_t* src = row_of(f.p, w, wrap_mod(int64_t(y) - dy, h));
      uint32_t* dst = row_of(f.s, w, y);
      for (int x = 0; x < dx; ++x) dst[x] |= src[w - dx + x] & mask;
      for (int x = dx; x < w; ++x) dst[x] |= src[x - dx] & mask;
    }
  }
  f.exchange();
}

// ------------------------------------------------------------------ BLOCK SWAP
void geo_block_swap(fx_frames& f, geo_state& g, const block_swap_params& p) {
  const int w = f.w, h = f.h;
  if (!g.swap_src) return;
  // Type 1 makes cells s wide and 1 tall, type 2 cells 1 wide and s tall, type 0 s x s squares. A
  // grid larger than the allocated cell count does nothing.
  const int s = std::clamp(p.size, 16, 512);
  const int r = std::clamp(p.rand, 0, 512);
  const int cw = p.type == 2 ? 1 : s, ch = p.type == 1 ? 1 : s;
  const int gx = (w + cw - 1) / cw, gy = (h + ch - 1) / ch;
  const int cells = gx * gy;
  if (cells <= 0 || cells > g.swap_cells) return;
  // Starting from the identity and only swapping keeps swap_src a permutation, so every cell is
  // drawn exactly once.
  for (int i = 0; i < cells; ++i) g.swap_src[i] = i;
  // Example 640 x 480, s = 64, type 0: a 10 x 8 grid of 80 cells. rand 128 gives 40 swaps, each
  // reaching up to 34 cells away before the clamp.
  int64_t swaps = int64_t(r) * cells / 256;
  if (p.type != 0) swaps *= s / 16;
  const int reach = r * s / 256 + 2;
  // A fixed seed repeats the same pattern on every frame. Each swap draws one to three numbers,
  // depending on rand_type.
  mwc_rng rng(uint32_t(p.seed));
  for (int64_t k = 0; k < swaps; ++k) {
    const int a = int(rng.next() % uint32_t(cells));
    int ax = a % gx, ay = a / gx;
    int bx = ax, by = ay;
    if (p.rand_type != 2) bx += int(rng.next() % uint32_t(2 * reach + 1)) - reach;
    if (p.rand_type != 1) by += int(rng.next() % uint32_t(2 * reach + 1)) - reach;
    bx = std::clamp(bx, 0, gx - 1);
    by = std::clamp(by, 0, gy - 1);
    std::swap(g.swap_src[a], g.swap_src[by * gx + bx]);
  }
  for (int cy = 0; cy < gy; ++cy)
    for (int cx = 0; cx < gx; ++cx) {
      const int src = g.swap_src[cy * gx + cx];
      const int sx0 = (src % gx) * cw, sy0 = (src / gx) * ch;
      const int dx0 = cx * cw, dy0 = cy * ch;
      const int dw = std::min(cw, w - dx0), dh = std::min(ch, h - dy0);
      // An edge cell keeps its remainder size; where the source cell is smaller, the
      // destination keeps its own pixels.
      const int uw = std::min(dw, w - sx0), uh = std::min(dh, h - sy0);
      for (int y = 0; y < dh; ++y) {
        uint32_t* d = row_of(f.s, w, dy0 + y) + dx0;
        if (y < uh) {
          std::memcpy(d, row_of(f.p, w, sy0 + y) + sx0, size_t(uw) * 4);
          if (uw < dw) std::memcpy(d + uw, row_of(f.p, w, dy0 + y) + dx0 + uw, size_t(dw - uw) * 4);
        } else {
          std::memcpy(d, row_of(f.p, w, dy0 + y) + dx0, size_t(dw) * 4);
        }
      }
    }
  f.exchange();
}

}  // namespace vx
