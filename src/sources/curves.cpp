// Short white pieces gliding along 32 random quadratic curves.
#include <cstddef>
#include <cstdint>

#include "core/random.h"
#include "gfx/gfx3d.h"
#include "sources/modules.h"
#include "sources/source.h"

namespace vx {

namespace {

constexpr int kCurves = 32;
constexpr int kCurvePoints = 64;
// Segment m runs through points 2m, 2m+1 and 2m+2, so 29 segments need 59 points, and make_curve
// reads rx up to index 30.
constexpr int kSegments = 29;

struct Curve {
  int32_t count;
  float phase, length, window;
  // Odd indices are random control points and even indices (after 0) are midpoints between
  // neighbours, so successive quadratics share their end points and join smoothly.
  float x[kCurvePoints], y[kCurvePoints];
};

struct CurvesParams {
  Curve curve[kCurves];
};

CurvesParams g_curves;

// A size of 0 would be a modulo by zero, so it returns 0 instead.
int rand_mod(int n) { return n > 0 ? engine_rand() % n : 0; }

void make_curve(Curve& cv, int W, int H) {
  float rx[32], ry[32];
  for (int i = 0; i < 32; ++i) {
    // For W = 640 a draw of 0..1279 becomes -320..959, so points may lie outside the frame.
    rx[i] = float(rand_mod(2 * W) - (W >> 1));
    ry[i] = float(rand_mod(2 * H) - (H >> 1));
  }
  int n = 0;
  cv.x[n] = rx[0];
  cv.y[n++] = ry[0];
  for (int m = 1; m <= kSegments; ++m) {
    cv.x[n] = rx[m];
    cv.y[n++] = ry[m];
    cv.x[n] = (rx[m] + rx[m + 1]) * 0.5f;
    cv.y[n++] = (ry[m] + ry[m + 1]) * 0.5f;
  }
  // 1 + 2 * 29 = 59. Render's bound check then admits seg 0..28, since seg 29 would need point 60.
  cv.count = n;  // 59
  cv.phase = 0.0f;
  cv.length = float(kSegments);
  // Render samples u every 0.05, so a window of 0.3 covers about six samples, which is five line
  // pieces.
  cv.window = 0.3f;
}

void tick(CurvesParams& p, int step) {
  for (Curve& cv : p.curve) {
    cv.phase += float(step) * 0.002f;
    // A zero, negative or NaN length would leave the wrap loop below subtracting nothing forever,
    // so it is reset first.
    if (!(cv.length > 0.0f)) cv.length = float(kSegments);
    while (cv.phase > cv.length) cv.phase -= cv.length;
  }
}

void render(const source_call& c, const CurvesParams& p) {
  if (!c.frame || c.width <= 0 || c.height <= 0) return;
  clear_frame(c);
  const draw_target t{c.frame, c.width, c.height, nullptr};
  for (const Curve& cv : p.curve) {
    bool have = false;
    int px = 0, py = 0;
    for (int n = 0; n < kSegments * 20; ++n) {
      const float u = float(n) * 0.05f;
      // The window does not wrap past the curve's end, so a piece near u = 29 comes out shorter.
      if (u < cv.phase || u >= cv.phase + cv.window) continue;
      const int seg = int(u);
      // Segments whose points the record does not hold draw nothing.
      if (seg < 0 || 2 * seg + 2 >= cv.count || 2 * seg + 2 >= kCurvePoints) continue;
      const float s = u - float(seg), r = 1.0f - s;
      // Quadratic Bezier: at s = 0.5 the weights are 0.25, 0.5 and 0.25.
      const float bx = r * r * cv.x[2 * seg] + 2 * s * r * cv.x[2 * seg + 1] + s * s * cv.x[2 * seg + 2];
      const float by = r * r * cv.y[2 * seg] + 2 * s * r * cv.y[2 * seg + 1] + s * s * cv.y[2 * seg + 2];
      const int x = int(bx), y = int(by);
      // The first sample in the window only sets the start point.
      if (have) blend_line_3d(t, px, py, x, y, 0xFFFFFF, 255, false);
      px = x;
      py = y;
      have = true;
    }
  }
}

}  // namespace


// The generic panel: the parameter table and the words the module takes besides it.
const param_panel kPanel{nullptr, 0, ""};

void curves_proc(int msg, source_call& c) {
  CurvesParams& p = c.params ? *static_cast<CurvesParams*>(c.params) : g_curves;
  switch (msg) {
    case msg_gui:
      answer_gui(c, kPanel);
      break;
    case msg_attach:
      // The engine copies the module's record into the row after this message, so each new
      // row's curves are made there.
      for (Curve& cv : g_curves.curve) make_curve(cv, c.render_width, c.render_height);
      // When there is no row record, p is g_curves itself and the copy is skipped.
      if (&p != &g_curves) p = g_curves;
      break;
    case msg_tick:
      tick(p, c.step);
      break;
    case msg_render:
      render(c, p);
      break;
    default:
      break;
  }
  report_block(c, g_curves);
}

}  // namespace vx
