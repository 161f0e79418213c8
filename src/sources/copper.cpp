// Colour bars that swing up and down (and left and right) inside a wandering rectangle.
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "core/log.h"
#include "gfx/colour_table.h"
#include "gfx/time_ring.h"
#include "sources/modules.h"
#include "sources/row_slots.h"
#include "sources/source.h"

namespace vx {

namespace {

struct CopperParams {
  int32_t bar_cnt, bar_size, time2, amp2, time1, mul1, alfa, alfa_time, alfa_amp, levels;
  int32_t dir_h, dir_v, shade, shade_size, keep_bg, clear_bg, erase, time_ds;
  int32_t x, sx, ax, y, sy, ay, w, sw, aw, h, sh, ah;
  int32_t col[3][4];  // red, green, blue: base, period, amplitude, multiplier
};

// The defaults of a new row: the rectangle covers a frame of w x h.
CopperParams defaults(int w, int h) {
  CopperParams p{};
  p.bar_cnt = 5;
  p.bar_size = 32;
  p.amp2 = 8;
  p.time2 = 10000;
  p.time1 = 5000;
  p.mul1 = 500;
  p.alfa = 128;
  p.alfa_time = 2000;
  p.alfa_amp = 0;
  p.levels = 255;
  p.shade_size = 64;
  p.dir_h = 1;
  p.erase = 1;
  p.x = p.y = 0;
  p.w = w;
  p.h = h;
  p.sx = p.sy = p.sw = p.sh = 5000;
  const int32_t periods[3] = {5000, 6000, 7000};
  for (int k = 0; k < 3; ++k) {
    p.col[k][0] = 128;
    p.col[k][1] = periods[k];
    p.col[k][2] = 32;
    p.col[k][3] = 500;
  }
  return p;
}

CopperParams g_copper{};
row_slots g_slots;
// The history of time_ds: one for the module (17 pictures), held by the parameter copy of the
// row that uses it; a second row asking meanwhile goes without.
time_ring g_ring;
std::atomic<const void*> g_ring_owner{nullptr};
std::atomic<bool> g_ring_busy_told{false};

constexpr int kMax = 20000;
#define OFF(f) offsetof(CopperParams, f)
#define COL(k, i) offsetof(CopperParams, col) + ((k) * 4 + (i)) * sizeof(int32_t)
const param_key kKeys[] = {
    pk_int("bar_cnt", OFF(bar_cnt), 0, kMax),     pk_int("bar_size", OFF(bar_size), 0, kMax),
    pk_int("time2", OFF(time2), 0, kMax),         pk_int("amp2", OFF(amp2), 0, kMax),
    pk_int("time1", OFF(time1), 0, kMax),         pk_int("mul1", OFF(mul1), 0, kMax),
    pk_int("alfa", OFF(alfa), 0, kMax),           pk_int("alfa_time", OFF(alfa_time), 0, kMax),
    pk_int("alfa_amp", OFF(alfa_amp), 0, kMax),   pk_int("levels", OFF(levels), 0, 255),
    pk_int("dir_h", OFF(dir_h), 0, 1),            pk_int("dir_v", OFF(dir_v), 0, 1),
    pk_int("shade", OFF(shade), 0, 1),            pk_int("shade_size", OFF(shade_size), 0, kMax),
    pk_int("keep_bg", OFF(keep_bg), 0, 1),        pk_int("clear_bg", OFF(clear_bg), 0, 1),
    pk_int("erase", OFF(erase), 0, 1),            pk_int("time_ds", OFF(time_ds), 0, 1),
    pk_int("x", OFF(x), 0, kMax),                 pk_int("sx", OFF(sx), 0, kMax),
    pk_int("ax", OFF(ax), 0, kMax),               pk_int("y", OFF(y), 0, kMax),
    pk_int("sy", OFF(sy), 0, kMax),               pk_int("ay", OFF(ay), 0, kMax),
    pk_int("w", OFF(w), 0, kMax),                 pk_int("sw", OFF(sw), 0, kMax),
    pk_int("aw", OFF(aw), 0, kMax),               pk_int("h", OFF(h), 0, kMax),
    pk_int("sh", OFF(sh), 0, kMax),               pk_int("ah", OFF(ah), 0, kMax),
    pk_int("col_r", COL(0, 0), 0, kMax),          pk_int("col_rs", COL(0, 1), 0, kMax),
    pk_int("col_ra", COL(0, 2), 0, kMax),         pk_int("col_rm", COL(0, 3), 0, kMax),
    pk_int("col_g", COL(1, 0), 0, kMax),          pk_int("col_gs", COL(1, 1), 0, kMax),
    pk_int("col_ga", COL(1, 2), 0, kMax),         pk_int("col_gm", COL(1, 3), 0, kMax),
    pk_int("col_b", COL(2, 0), 0, kMax),          pk_int("col_bs", COL(2, 1), 0, kMax),
    pk_int("col_ba", COL(2, 2), 0, kMax),         pk_int("col_bm", COL(2, 3), 0, kMax),
};
#undef OFF
#undef COL
constexpr int kKeyCount = static_cast<int>(sizeof kKeys / sizeof kKeys[0]);

constexpr int kMaxBars = 32;

int clampi(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// The crossfade rows of the colour table as one lookup per level: blend[a][c] = T[a][c]
// for the bar colour, T[127 - a][c] for the picture. Level 128 is the bar colour alone.
struct Levels {
  uint8_t bar[129][256];
  uint8_t old[129][256];
};
Levels g_levels;

uint8_t table(int row, int col) { return colour_table ? coltab(row, col) : static_cast<uint8_t>(coltab_rule(row, col)); }

void make_levels() {
  for (int a = 0; a <= 128; ++a)
    for (int v = 0; v < 256; ++v) {
      g_levels.bar[a][v] = a == 128 ? static_cast<uint8_t>(v) : table(a, v);
      g_levels.old[a][v] = a == 128 ? 0 : table(127 - a, v);
    }
}

struct Frame {
  uint32_t* px;
  int W, H;
};

// One run of n pixels from `start` with step `stride` at level a in colour rgb.
void blend_run(uint32_t* p, int n, size_t stride, int a, const uint8_t rgb[3]) {
  if (n <= 0 || a <= 0) return;
  a = a > 128 ? 128 : a;
  const uint8_t* old = g_levels.old[a];
  const uint32_t r = g_levels.bar[a][rgb[0]], g = g_levels.bar[a][rgb[1]], b = g_levels.bar[a][rgb[2]];
  for (int i = 0; i < n; ++i, p += stride) {
    const uint32_t v = *p;
    // A loaded colour table need not keep the two weights within one byte.
    uint32_t nr = old[(v >> 16) & 0xFF] + r, ng = old[(v >> 8) & 0xFF] + g, nb = old[v & 0xFF] + b;
    nr = nr > 255 ? 255 : nr;
    ng = ng > 255 ? 255 : ng;
    nb = nb > 255 ? 255 : nb;
    *p = (v & 0xFF000000u) | nr << 16 | ng << 8 | nb;
  }
}

// A line of `len` pixels (already clipped to the picture), faded in and out along its
// length with shade.
void draw_line(uint32_t* p, int len, size_t stride, int a, const uint8_t rgb[3], const CopperParams& q) {
  if (!q.shade) {
    blend_run(p, len, stride, a, rgb);
    return;
  }
  const int s = q.shade_size >> 5;
  int pos = 0;
  auto piece = [&](int n, int level) {
    n = n > len - pos ? len - pos : n;
    if (n <= 0) return;
    blend_run(p + static_cast<size_t>(pos) * stride, n, stride, level, rgb);
    pos += n;
  };
  for (int j = 0; j < 32; ++j) piece(s, (j * a) >> 5);
  piece(len - 64 * s, a);
  for (int j = 0; j < 32; ++j) piece(s, ((31 - j) * a) >> 5);
}

struct Rect {
  int x, y, w, h;
};

void clear_rect(const Frame& f, const Rect& r) {
  for (int y = r.y; y < r.y + r.h; ++y)
    std::memset(f.px + static_cast<size_t>(y) * f.W + r.x, 0, static_cast<size_t>(r.w) * 4);
}

void draw_bars(const Frame& f, const Rect& r, const CopperParams& q, int64_t t, bool horizontal) {
  const int h = trunc_int(q.bar_size + q.amp2 * period_sine(t, q.time2)) >> 1;
  const int qa = q.alfa_amp / 2;
  const int A = clampi(trunc_int(period_sine(t, q.alfa_time) * qa + qa + q.alfa), 0, 128);
  const int bars = clampi(q.bar_cnt, 0, kMaxBars);
  uint8_t colours[kMaxBars][3];
  for (int k = 0; k < bars; ++k)
    for (int ch = 0; ch < 3; ++ch) {
      const int32_t* c = q.col[ch];
      const int rr = c[2] / 2;
      colours[k][ch] = static_cast<uint8_t>(
          clampi(trunc_int(period_sine(t - static_cast<int64_t>(k) * c[3], c[1]) * rr + c[0] + rr), 0, 255));
    }
  if (q.erase) clear_rect(f, r);
  if (h <= 0 || bars == 0) return;

  // Along the swing: rows for horizontal bars, columns for vertical ones.
  const int origin = horizontal ? r.y : r.x;
  const int extent = horizontal ? r.h : r.w;
  const int limit = horizontal ? f.H : f.W;
  const int centre = origin + (extent >> 1);
  const int swing = (extent >> 1) - h;
  for (int k = 0; k < bars; ++k) {
    const int p = trunc_int(period_sine(static_cast<int64_t>(k) * q.mul1 + t, q.time1) * swing + centre) - h;
    for (int i = 0; i < 2 * h; ++i) {
      const int at = p + i;
      if (at < 0 || at >= limit) continue;
      const int a = i < h ? (i * A) / h : A - ((i - h) * A) / h;
      if (horizontal)
        draw_line(f.px + static_cast<size_t>(at) * f.W + r.x, r.w, 1, a, colours[k], q);
      else
        draw_line(f.px + static_cast<size_t>(r.y) * f.W + at, r.h, static_cast<size_t>(f.W), a, colours[k], q);
    }
  }
}

void time_distort(const source_call& c, uint32_t* px, size_t n);

void render(const source_call& c, const CopperParams& q) {
  if (!c.frame || c.width <= 0 || c.height <= 0) return;
  const int W = c.width, H = c.height;
  // keep_bg starts from the picture this source kept; otherwise from the row's last picture.
  // Without a slot the call's frame stands in.
  uint32_t* own = q.keep_bg ? row_slot_buffer(g_slots, c.params, 0) : row_slot_previous(g_slots, c);
  if (own && (g_slots.width != W || g_slots.height != H)) own = nullptr;
  uint32_t* px = own ? own : c.frame;
  const Frame f{px, W, H};
  const int64_t t = c.time;

  Rect r;
  r.x = clampi(trunc_int(q.x + q.ax * period_sine(t, q.sx)), 0, W - 1);
  r.w = clampi(trunc_int(q.w + q.aw * period_sine(t, q.sw)), 0, W);
  r.h = clampi(trunc_int(q.h + q.ah * period_sine(t, q.sh)), 0, H);
  r.y = clampi(trunc_int(q.y + q.ay * period_sine(t, q.sy)), 0, H - 1);
  if (r.w > W - r.x) r.w = W - r.x;
  if (r.h > H - r.y) r.h = H - r.y;

  const size_t n = static_cast<size_t>(W) * static_cast<size_t>(H);
  if (q.clear_bg) {
    std::memset(px, 0, n * 4);
  } else if (q.levels < 255) {
    uint8_t lut[256];
    for (int v = 0; v < 256; ++v) lut[v] = static_cast<uint8_t>((v * q.levels) >> 8);
    for (size_t i = 0; i < n; ++i) {
      const uint32_t v = px[i];
      px[i] = (v & 0xFF000000u) | static_cast<uint32_t>(lut[(v >> 16) & 0xFF]) << 16 |
              static_cast<uint32_t>(lut[(v >> 8) & 0xFF]) << 8 | lut[v & 0xFF];
    }
  }
  if (q.dir_h) draw_bars(f, r, q, t, true);
  if (q.dir_v) draw_bars(f, r, q, t, false);
  if (q.time_ds) time_distort(c, px, n);
  if (own) std::memcpy(c.frame, own, n * 4);
}

// time_ds: the final stage's time distortion, with its depth map and type, over the row's own
// history of pictures.
void time_distort(const source_call& c, uint32_t* px, size_t n) {
  if (!g_ring.frame[0] || c.width != c.render_width || c.height != c.render_height) return;
  const void* expected = nullptr;
  if (!g_ring_owner.compare_exchange_strong(expected, c.params) && expected != c.params) {
    if (!g_ring_busy_told.exchange(true)) log_message("copper: time_ds already runs on another row");
    return;
  }
  time_ring_step(g_ring, px, n, c.time_type, c.time_map);
}

// The row's copy gives the history back (it starts anew on its next use).
void release_ring(const void* params) {
  const void* mine = params;
  if (g_ring_owner.compare_exchange_strong(mine, nullptr)) time_ring_restart(g_ring);
}

}  // namespace


// The generic panel: the parameter table and the words the module takes besides it.
const param_panel kPanel{kKeys, kKeyCount, ""};

void copper_proc(int msg, source_call& c) {
  CopperParams& p = c.params ? *static_cast<CopperParams*>(c.params) : g_copper;
  switch (msg) {
    case msg_gui:
      answer_gui(c, kPanel);
      break;
    case msg_load:
      make_levels();
      if (!row_slots_alloc(g_slots, c, render_frame_pixels(c))) c.error = 1;
      if (!c.error && !time_ring_alloc(g_ring, render_frame_pixels(c))) log_message("copper: no memory for time_ds");
      g_ring_owner = nullptr;
      g_ring_busy_told = false;
      break;
    case msg_attach:
      g_copper = defaults(c.render_width, c.render_height);
      release_ring(c.params);
      row_slots_message(g_slots, msg, c, SlotCopy::Cleared);
      break;
    case msg_copy:
    case msg_detach:
      release_ring(c.params);
      row_slots_message(g_slots, msg, c, SlotCopy::Cleared);
      break;
    case msg_render:
      render(c, p);
      if (!p.time_ds) release_ring(c.params);
      break;
    case msg_save:
      params_save(kKeys, kKeyCount, &p, c);
      break;
    case msg_parse:
      params_parse(kKeys, kKeyCount, &p, c.line);
      break;
    case msg_shutdown:
      row_slots_free(g_slots);
      time_ring_free(g_ring);
      g_ring_owner = nullptr;
      break;
    default:
      break;
  }
  report_block(c, g_copper);
}

}  // namespace vx
