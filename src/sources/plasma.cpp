// Two sine-sum byte tables sampled through two moving windows and coloured by a ramp.
#include <cmath>
#include <cstddef>
#include <cstring>

#include "core/alloc.h"
#include "sources/modules.h"
#include "sources/row_slots.h"
#include "sources/source.h"

namespace vx {

namespace {

// One table's start phases (radians) and phase steps per pixel.
struct Waves {
  float s1x, s2x, s1y, s2y;
  float p1x, p2x, p1y, p2y;
};

struct PlasmaParams {
  Waves w[2];
  int32_t tx1 = 3000, ty1 = 4000, tx2 = 2000, ty2 = 5000;
  // A table whose values a line changed; the next tick makes it again from this row's values.
  uint8_t remake[2] = {};
};

constexpr Waves kLoadWaves[2] = {
    {1.520796f, 3.141593f, 0.785398f, 4.86239f, 0.02f, 0.011f, 0.009f, 0.019f},
    {2.094395f, 3.783369f, 0.950607f, 1.791177f, 0.0143f, 0.0201f, 0.00023f, 0.001f},
};

PlasmaParams defaults() {
  PlasmaParams p;
  p.w[0] = {1.5707963f, 3.1415927f, 0.7853982f, 4.712389f, 0.016f, 0.01f, 0.0013f, 0.015f};
  p.w[1] = {2.094395f, 3.723369f, 0.910607f, 1.751177f, 0.0133f, 0.0111f, 0.00023f, 0.01005f};
  return p;
}

PlasmaParams g_plasma = defaults();

#define PW(t, f) offsetof(PlasmaParams, w) + (t) * sizeof(Waves) + offsetof(Waves, f)
const param_key kKeys[] = {
    pk_float("plasma1_s1x", PW(0, s1x)), pk_float("plasma1_s2x", PW(0, s2x)), pk_float("plasma1_s1y", PW(0, s1y)),
    pk_float("plasma1_s2y", PW(0, s2y)), pk_float("plasma1_p1x", PW(0, p1x)), pk_float("plasma1_p2x", PW(0, p2x)),
    pk_float("plasma1_p1y", PW(0, p1y)), pk_float("plasma1_p2y", PW(0, p2y)), pk_float("plasma2_s1x", PW(1, s1x)),
    pk_float("plasma2_s2x", PW(1, s2x)), pk_float("plasma2_s1y", PW(1, s1y)), pk_float("plasma2_s2y", PW(1, s2y)),
    pk_float("plasma2_p1x", PW(1, p1x)), pk_float("plasma2_p2x", PW(1, p2x)), pk_float("plasma2_p1y", PW(1, p1y)),
    pk_float("plasma2_p2y", PW(1, p2y)), pk_int("plasma1_tx", offsetof(PlasmaParams, tx1)),
    pk_int("plasma1_ty", offsetof(PlasmaParams, ty1)), pk_int("plasma2_tx", offsetof(PlasmaParams, tx2)),
    pk_int("plasma2_ty", offsetof(PlasmaParams, ty2)),
};
#undef PW
constexpr int kKeyCount = static_cast<int>(sizeof kKeys / sizeof kKeys[0]);

constexpr int kTableSide = 1920;

// Module-wide: the two tables (read by every row's render, made only on the engine thread),
// their size and the colour ramp.
uint8_t* g_table[2] = {};
int g_tw = 0, g_th = 0;
double* g_line = nullptr;  // per-column and per-row sine sums while a table is made
uint32_t g_ramp[257];
uint32_t g_low = 0x000000, g_high = 0xFFFFFF;

void make_ramp() {
  for (int i = 0; i <= 256; ++i) {
    uint32_t v = 0;
    for (int sh = 0; sh < 24; sh += 8) {
      const int lo = static_cast<int>((g_low >> sh) & 0xFF), hi = static_cast<int>((g_high >> sh) & 0xFF);
      v |= static_cast<uint32_t>(lo + (hi - lo) * i / 256) << sh;
    }
    g_ramp[i] = v;
  }
}

// value(x, y) = 16 (sin(s1x + x p1x) + sin(s2x + x p2x) + sin(s1y + y p1y) + sin(s2y + y p2y)) + 64,
// summed left to right as written; the sines of a column and of a row are made once. The
// windows never reach above row (TH - H) / 2 or left of column (TW - W) / 2, so only the
// part from there on is made (W x H the render size).
void make_table(int k, const Waves& w, int W, int H) {
  uint8_t* t = g_table[k];
  if (!t || !g_line) return;
  const int x0 = W > 0 && W <= g_tw ? (g_tw - W) / 2 : 0;
  const int y0 = H > 0 && H <= g_th ? (g_th - H) / 2 : 0;
  double* cx = g_line;
  double* c3 = g_line + g_tw;
  double* c4 = c3 + g_th;
  for (int x = x0; x < g_tw; ++x)
    cx[x] = std::sin(w.s1x + x * static_cast<double>(w.p1x)) + std::sin(w.s2x + x * static_cast<double>(w.p2x));
  for (int y = y0; y < g_th; ++y) {
    c3[y] = std::sin(w.s1y + y * static_cast<double>(w.p1y));
    c4[y] = std::sin(w.s2y + y * static_cast<double>(w.p2y));
  }
  for (int y = y0; y < g_th; ++y) {
    uint8_t* row = t + static_cast<size_t>(y) * static_cast<size_t>(g_tw);
    const double a = c3[y], b = c4[y];
    for (int x = x0; x < g_tw; ++x) {
      const int v = static_cast<int>(16.0 * (cx[x] + a + b) + 64.0);
      row[x] = static_cast<uint8_t>(v < 0 ? 0 : v > 128 ? 128 : v);
    }
  }
}

void release() {
  for (auto*& t : g_table) {
    engine_free(t);
    t = nullptr;
  }
  engine_free(g_line);
  g_line = nullptr;
  g_tw = g_th = 0;
}

bool load(const source_call& c) {
  release();
  g_tw = c.render_width > kTableSide ? c.render_width : kTableSide;
  g_th = c.render_height > kTableSide ? c.render_height : kTableSide;
  const size_t n = static_cast<size_t>(g_tw) * static_cast<size_t>(g_th);
  for (auto*& t : g_table) t = static_cast<uint8_t*>(engine_alloc(n));
  g_line = static_cast<double*>(engine_alloc(sizeof(double) * static_cast<size_t>(g_tw + 2 * g_th)));
  if (!g_table[0] || !g_table[1] || !g_line) {
    release();
    return false;
  }
  make_table(0, kLoadWaves[0], c.render_width, c.render_height);
  make_table(1, kLoadWaves[1], c.render_width, c.render_height);
  make_ramp();
  return true;
}

int clampi(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

void render(const source_call& c, const PlasmaParams& p) {
  if (!c.frame || c.width <= 0 || c.height <= 0) return;
  const int W = c.width, H = c.height;
  if (!g_table[0] || W > g_tw || H > g_th) {
    clear_frame(c);
    return;
  }
  const int64_t t = c.time;
  const double a = (g_tw - W) / 2, b = (g_tw - W) / 4;
  const double cc = (g_th - H) / 2, d = (g_th - H) / 4;
  const int x1 = clampi(trunc_int(a + b + b * period_sine(t, p.tx1)), 0, g_tw - W);
  const int y1 = clampi(trunc_int(cc + d + d * std::cos(period_phase(t, p.ty1))), 0, g_th - H);
  const int x2 = clampi(trunc_int(a + b + b * std::cos(period_phase(t, p.tx2))), 0, g_tw - W);
  const int y2 = clampi(trunc_int(cc + d + d * period_sine(t, p.ty2)), 0, g_th - H);
  const size_t tw = static_cast<size_t>(g_tw);
  for (int y = 0; y < H; ++y) {
    const uint8_t* r1 = g_table[0] + static_cast<size_t>(y1 + y) * tw + x1;
    const uint8_t* r2 = g_table[1] + static_cast<size_t>(y2 + y) * tw + x2;
    uint32_t* out = c.frame + static_cast<size_t>(y) * static_cast<size_t>(W);
    for (int x = 0; x < W; ++x) out[x] = g_ramp[r1[x] + r2[x]];
  }
}

void parse(PlasmaParams& p, const char* line) {
  Waves before[2];
  std::memcpy(before, p.w, sizeof before);
  params_parse(kKeys, kKeyCount, &p, line);
  for (int k = 0; k < 2; ++k)
    if (std::memcmp(&before[k], &p.w[k], sizeof(Waves)) != 0) p.remake[k] = 1;
}

}  // namespace


// The generic panel: the parameter table and the words the module takes besides it.
const param_panel kPanel{kKeys, kKeyCount, ""};

void plasma_proc(int msg, source_call& c) {
  PlasmaParams& p = c.params ? *static_cast<PlasmaParams*>(c.params) : g_plasma;
  switch (msg) {
    case msg_gui:
      answer_gui(c, kPanel);
      break;
    case msg_load:
      if (!load(c)) c.error = 1;
      break;
    case msg_attach:
      g_plasma = defaults();
      break;
    case msg_tick:
      // The engine thread, while no row renders: the only place the shared tables change.
      for (int k = 0; k < 2; ++k)
        if (p.remake[k]) {
          make_table(k, p.w[k], c.render_width, c.render_height);
          p.remake[k] = 0;
        }
      break;
    case msg_render:
      render(c, p);
      break;
    case msg_save:
      params_save(kKeys, kKeyCount, &p, c);
      break;
    case msg_parse:
      parse(p, c.line);
      break;
    case msg_shutdown:
      release();
      break;
    default:
      break;
  }
  report_block(c, g_plasma);
}

}  // namespace vx
