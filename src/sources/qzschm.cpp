// A window moving over a large scheme picture: scrolled, swung, panned and zoomed, or cut
// into pulsing tiles.
#include <cmath>
#include <cstddef>
#include <cstring>

#include "gfx/picture.h"
#include "sources/modules.h"
#include "sources/row_slots.h"
#include "sources/source.h"

namespace vx {

namespace {

constexpr int kSchemeBank = 128;
constexpr int kTypes = 7;
constexpr double kTwoPi = 6.283185306;

picture_bank g_bank;

struct SchemeParams {
  int32_t v[10] = {0, 10, 10, 0, 640, 640, 1000, 2000, 1000, 2000};  // v[1]..v[9]
  int32_t scheme = 0;
  int32_t type = 0;
  int32_t keep_bg = 1;
  // Per-row state, made at tick time: attach time, window and the pans of type 1.
  int32_t t0 = 0;
  int64_t y = 0;
  int32_t wx = 0, wy = 0, ww = 0, wh = 0;
  int32_t px = 0, py = 0;
};

SchemeParams g_scheme;

constexpr int kMax = 100000;
#define OFF(f) offsetof(SchemeParams, f)
#define V(i) offsetof(SchemeParams, v) + (i) * sizeof(int32_t)
const param_key kKeys[] = {
    pk_int("v1", V(1), 0, kMax),
    pk_int("v2", V(2), 0, kMax),
    pk_int("v3", V(3), 0, kMax),
    pk_int("v4", V(4), 0, kMax),
    pk_int("v5", V(5), 0, kMax),
    pk_int("v6", V(6), 0, kMax),
    pk_int("v7", V(7), 0, kMax),
    pk_int("v8", V(8), 0, kMax),
    pk_int("v9", V(9), 0, kMax),
    pk_picture("scheme", OFF(scheme), &g_bank, "Qz-schm: image %s not found"),
    pk_int("type", OFF(type), 0, kMax),
    pk_int("keep_bg", OFF(keep_bg), 0, 1),
};
#undef OFF
#undef V
constexpr int kKeyCount = static_cast<int>(sizeof kKeys / sizeof kKeys[0]);

const picture* current(const SchemeParams& p) {
  if (g_bank.count <= 0) return nullptr;
  const int i = p.scheme >= 0 && p.scheme < g_bank.count ? p.scheme : 0;
  const picture* pic = g_bank.items[i];
  return pic && pic->pixels && pic->width > 0 && pic->height > 0 ? pic : nullptr;
}

double S(int64_t p, int64_t t) { return period_sine(t, p); }

int clampi(int64_t v, int64_t lo, int64_t hi) { return static_cast<int>(v < lo ? lo : v > hi ? hi : v); }

// The window of the frame at the call's time (engine thread, in the row's copy).
void tick(SchemeParams& p, const source_call& c) {
  const picture* pic = current(p);
  if (!pic) return;
  const int64_t PW = pic->width, PH = pic->height;
  const int64_t W = c.render_width > 0 ? c.render_width : 1, H = c.render_height > 0 ? c.render_height : 1;
  const int64_t t = c.time;
  const int32_t* v = p.v;
  switch (p.type) {
    case 0: {
      const int64_t speed = v[2] ? (t - p.t0) * v[1] / v[2] : 0;
      const double sum = static_cast<double>(p.y % PH + speed % PH - v[3]) + v[4] / 2 * (1 + S(v[6], t)) +
                         v[5] / 2 * (1 + S(v[7], t));
      int64_t y = static_cast<int64_t>(sum) % PH;
      if (y < 0) y += PH;
      p.y = y;
      p.wy = static_cast<int32_t>(y);
      p.wx = 0;
      p.ww = static_cast<int32_t>(PW);
      p.wh = static_cast<int32_t>(PH);
      break;
    }
    case 1: {
      if (v[9] == 0) p.v[9] = 1000;
      const double A = S(v[7], t), C = S(v[6], t);
      const int64_t a5 = H * v[5] / 1800, a4 = H * v[4] / W / 2;
      const int64_t h = trunc_int(A * a5 + C * a4 + H + a4 + a5);
      const int64_t w = trunc_int(W + v[4] / 2 * (1 + C) + v[5] / 2 * (1 + A));
      const double pan = 2 + S(v[9], t) + S(v[8], t);
      p.px = trunc_int((PW - w) / 4 * pan);
      p.py = trunc_int((PH - h) / 4 * pan);
      // The room left for panning bounds the size.
      int64_t ch = h > PH - h ? PH - h : h, cw = w > PW - w ? PW - w : w;
      p.wh = static_cast<int32_t>(ch < 0 ? 1 : ch);
      p.ww = static_cast<int32_t>(cw < 0 ? 1 : cw);
      return;
    }
    case 3:
      p.wx = trunc_int(PW / 4 * (1 + S(v[2], t)));
      p.wy = static_cast<int32_t>((PH - H) / 2);
      p.ww = static_cast<int32_t>(PW - 2 * p.wx);
      p.wh = static_cast<int32_t>(H);
      break;
    case 4:
      p.wx = static_cast<int32_t>((PW - W) / 2);
      p.wy = trunc_int(PH / 4 * (1 + S(v[4], t)));
      p.ww = static_cast<int32_t>(W);
      p.wh = static_cast<int32_t>(PH - 2 * p.wy);
      break;
    case 5:
      p.wx = trunc_int(PW / 4 * (1 + S(v[2], t)));
      p.wy = trunc_int(PH / 4 * (1 + S(v[4], t)));
      p.ww = static_cast<int32_t>(PW - 2 * p.wx);
      p.wh = static_cast<int32_t>(PH - 2 * p.wy);
      break;
    case 2:
    case 6:
      break;
    default:
      return;
  }
  if (p.wh > PH) p.wh = static_cast<int32_t>(PH);
  if (p.ww > PW) p.ww = static_cast<int32_t>(PW);
  if (p.wh < 0) p.wh = 1;
  if (p.ww < 0) p.ww = 1;
}

// Bilinear stretch of the sw x sh source block at src (row length stride) to a dw x dh
// tile with its top-left at (dx, dy) in the frame, only the part inside the frame drawn.
// Steps (source size - 1) x 65536 / destination size, fourth byte 255.
void stretch(uint32_t* frame, int W, int H, int64_t dx, int64_t dy, int64_t dw, int64_t dh, const uint32_t* src,
             int sw, int sh, int64_t stride) {
  if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return;
  const int64_t step_x = (static_cast<int64_t>(sw - 1) << 16) / dw;
  const int64_t step_y = (static_cast<int64_t>(sh - 1) << 16) / dh;
  const int next_x = sw > 1 ? 1 : 0;
  const int64_t next_row = sh > 1 ? stride : 0;
  const int64_t x0 = dx < 0 ? -dx : 0, x1 = dx + dw > W ? W - dx : dw;
  const int64_t y0 = dy < 0 ? -dy : 0, y1 = dy + dh > H ? H - dy : dh;
  for (int64_t y = y0; y < y1; ++y) {
    const int64_t fy = y * step_y;
    const uint32_t* r0 = src + (fy >> 16) * stride;
    const uint32_t* r1 = r0 + next_row;
    const uint8_t(*wrow)[4] = bilinear_weights[(fy >> 12) & 15];
    uint32_t* out = frame + static_cast<size_t>(dy + y) * static_cast<size_t>(W) + dx;
    int64_t fx = x0 * step_x;
    for (int64_t x = x0; x < x1; ++x, fx += step_x) {
      const int64_t sx = fx >> 16;
      const uint8_t* w = wrow[(fx >> 12) & 15];
      const uint32_t a = r0[sx], b = r0[sx + next_x], c = r1[sx], d = r1[sx + next_x];
      // Red and blue share one product in 16-bit lanes: the weights sum to at most 255, so
      // no lane carries into the next.
      const uint32_t rb = (a & 0xFF00FFu) * w[0] + (b & 0xFF00FFu) * w[1] + (c & 0xFF00FFu) * w[2] + (d & 0xFF00FFu) * w[3];
      const uint32_t g = (a & 0xFF00u) * w[0] + (b & 0xFF00u) * w[1] + (c & 0xFF00u) * w[2] + (d & 0xFF00u) * w[3];
      out[x] = 0xFF000000u | ((rb >> 8) & 0xFF00FFu) | ((g >> 8) & 0xFF00u);
    }
  }
}

// The w x h block of P starting `offset` pixels into it, kept inside P, over the whole frame.
void window(const source_call& c, const picture& P, int64_t offset, int64_t w, int64_t h) {
  const int64_t PW = P.width, PH = P.height;
  w = w < 1 ? 1 : w > PW ? PW : w;
  h = h < 1 ? 1 : h > PH ? PH : h;
  const int64_t last = PW * PH - ((h - 1) * PW + w);
  offset = offset < 0 ? 0 : offset > last ? last : offset;
  stretch(c.frame, c.width, c.height, 0, 0, c.width, c.height, P.px() + offset, static_cast<int>(w),
          static_cast<int>(h), PW);
}

void blit_rows(const source_call& c, const picture& P, int64_t top) {
  const int cols = P.width < c.width ? P.width : c.width;
  for (int64_t y = 0; y < P.height; ++y) {
    const int64_t at = top + y;
    if (at < 0 || at >= c.height) continue;
    std::memcpy(c.frame + static_cast<size_t>(at) * static_cast<size_t>(c.width),
                P.px() + static_cast<size_t>(y) * static_cast<size_t>(P.width), static_cast<size_t>(cols) * 4);
  }
}

void tiles(const source_call& c, const picture& P, const SchemeParams& p) {
  const int64_t cols = p.v[2], rows = p.v[3];
  if (cols <= 0 || rows <= 0) return;
  const int64_t cw = P.width / cols, ch = P.height / rows;
  if (cw <= 0 || ch <= 0) return;
  const int64_t W = c.width, H = c.height;
  const int64_t t = c.time;
  const int64_t v6 = p.v[6], v7 = p.v[7];
  // Thousands of cells with a large amplitude would each cover the whole frame; past a
  // budget of 64 frames' worth of pixels the remaining tiles are left out, so a frame ends.
  int64_t budget = 64 * W * H;
  for (int64_t i = 0; i < rows && budget > 0; ++i)
    for (int64_t j = 0; j < cols && budget > 0; ++j) {
      const int64_t k = i * v7 * j;
      const double phase = v6 ? kTwoPi * static_cast<double>(t % v6 + k) / static_cast<double>(v6) : 0.0;
      const double f = p.v[1] / 2 * (1 + std::sin(static_cast<double>(k) + phase));
      const int64_t tw = trunc_int(W / cols * f / 256) + 1, th = trunc_int(H / rows * f / 256) + 1;
      const int64_t cx = (2 * j + 1) * W / (2 * cols), cy = (2 * i + 1) * H / (2 * rows);
      budget -= (tw < W ? tw : W) * (th < H ? th : H) + 1;
      stretch(c.frame, c.width, c.height, cx - tw / 2, cy - th / 2, tw, th,
              P.px() + static_cast<size_t>(i * ch) * static_cast<size_t>(P.width) + j * cw, static_cast<int>(cw),
              static_cast<int>(ch), P.width);
    }
}

void render(const source_call& c, const SchemeParams& p) {
  if (!c.frame || c.width <= 0 || c.height <= 0) return;
  const picture* pic = current(p);
  // Nothing drawn leaves a cleared picture: the row's picture is not kept between frames.
  if (!pic || p.type < 0 || p.type >= kTypes || p.type == 2) {
    clear_frame(c);
    return;
  }
  const picture& P = *pic;
  const int64_t PW = P.width, PH = P.height;
  switch (p.type) {
    case 0: {
      if (PW < c.width || PH < c.height) clear_frame(c);
      const int64_t y = p.y < 0 ? 0 : p.y % PH;
      blit_rows(c, P, -y);
      blit_rows(c, P, PH - y);
      break;
    }
    case 1: {
      const int64_t off = static_cast<int64_t>(p.px) + PW * p.py;
      window(c, P, off, p.ww, p.wh);
      break;
    }
    case 3:
    case 4:
    case 5: {
      const int64_t x = clampi(p.wx, 0, PW - 1), y = clampi(p.wy, 0, PH - 1);
      const int64_t w = p.ww > PW - x ? PW - x : p.ww, h = p.wh > PH - y ? PH - y : p.wh;
      window(c, P, y * PW + x, w, h);
      break;
    }
    case 6:
      clear_frame(c);
      tiles(c, P, p);
      break;
    default:
      break;
  }
}

// A new row starts its scheme at the call's time with the window on the whole frame.
void restart(SchemeParams& p, const source_call& c) {
  p.t0 = c.time;
  p.y = 0;
  p.wx = p.wy = p.px = p.py = 0;
  p.ww = c.render_width;
  p.wh = c.render_height;
}

}  // namespace


// The generic panel: the parameter table and the words the module takes besides it.
const param_panel kPanel{kKeys, kKeyCount, "keys Q and W step the picture"};

void qzschm_proc(int msg, source_call& c) {
  SchemeParams& p = c.params ? *static_cast<SchemeParams*>(c.params) : g_scheme;
  switch (msg) {
    case msg_gui:
      answer_gui(c, kPanel);
      break;
    case msg_load:
      bank_reset(g_bank, "qzscheme", kSchemeBank);
      break;
    case msg_loaded:
    case msg_picture_added:
      bank_message(g_bank, msg, c, fit_colour);
      break;
    case msg_attach:
      g_scheme = SchemeParams();
      restart(g_scheme, c);
      break;
    case msg_tick:
      tick(p, c);
      break;
    case msg_input:
      if (bank_step_keys(c.input, p.scheme, g_bank.count) && (p.scheme < 0 || p.scheme >= g_bank.count)) p.scheme = 0;
      break;
    case msg_render:
      render(c, p);
      break;
    case msg_save:
      params_save(kKeys, kKeyCount, &p, c);
      break;
    case msg_parse:
      params_parse(kKeys, kKeyCount, &p, c.line);
      break;
    case msg_shutdown:
      bank_reset(g_bank, "qzscheme", kSchemeBank);
      break;
    default:
      break;
  }
  report_block(c, g_scheme);
}

}  // namespace vx
