#include "posteffects/lanczos.h"

#include <algorithm>
#include <cmath>

#include "gfx/frames.h"

#if defined(__x86_64__) && !defined(VX_SANITIZED) && defined(__GNUC__) && !defined(__clang__)
#define VX_LANCZOS_KERNEL __attribute__((target_clones("avx2", "default")))
#else
#define VX_LANCZOS_KERNEL
#endif

namespace vx {

namespace {

constexpr int kTaps = 6;
constexpr int kShift = 14;

double lanczos3(double t) {
  t = std::fabs(t);
  if (t < 1e-9) return 1.0;
  if (t >= 3.0) return 0.0;
  const double pt = M_PI * t;
  return 3.0 * std::sin(pt) * std::sin(pt / 3.0) / (pt * pt);
}

// For every output position: the first of six source positions (kept inside 0..n-6 where the
// source allows) and their weights, summing to 1 << kShift. Taps beyond the source edge are
// folded onto the edge sample.
void build_axis(int dst_n, int src_n, int32_t* first, int16_t* weights) {
  const double scale = double(src_n) / double(dst_n);
  for (int i = 0; i < dst_n; ++i) {
    const double c = (i + 0.5) * scale - 0.5;
    const int base = int(std::floor(c)) - 2;
    double w[kTaps];
    double sum = 0;
    for (int k = 0; k < kTaps; ++k) sum += (w[k] = lanczos3(c - (base + k)));
    // Fold the taps into a window that lies inside the source.
    int start = std::clamp(base, 0, std::max(0, src_n - kTaps));
    double folded[kTaps] = {};
    for (int k = 0; k < kTaps; ++k) {
      int at = std::clamp(base + k, 0, src_n - 1) - start;
      at = std::clamp(at, 0, kTaps - 1);
      folded[at] += w[k];
    }
    int total = 0;
    int16_t* out = weights + size_t(i) * kTaps;
    for (int k = 0; k < kTaps; ++k) {
      out[k] = int16_t(std::lround(folded[k] / sum * (1 << kShift)));
      total += out[k];
    }
    // The rounding rest goes to the biggest tap, so a flat picture stays flat.
    int big = int(std::max_element(out, out + kTaps) - out);
    out[big] = int16_t(out[big] + ((1 << kShift) - total));
    first[i] = start;
  }
}

inline uint8_t clamp_byte(int v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// One output row from six source rows (rows of n bytes), one weight per row.
VX_LANCZOS_KERNEL void vertical_row(uint8_t* __restrict out, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2,
                                    const uint8_t* r3, const uint8_t* r4, const uint8_t* r5, const int16_t* w,
                                    int n) {
  const int w0 = w[0], w1 = w[1], w2 = w[2], w3 = w[3], w4 = w[4], w5 = w[5];
  for (int i = 0; i < n; ++i) {
    int v = r0[i] * w0 + r1[i] * w1 + r2[i] * w2 + r3[i] * w3 + r4[i] * w4 + r5[i] * w5;
    v = (v + (1 << (kShift - 1))) >> kShift;
    out[i] = clamp_byte(v);
  }
}

}  // namespace

bool lanczos_plan_init(lanczos_plan& p, int max_w, int max_h) {
  lanczos_plan_free(p);
  const size_t w = size_t(std::max(1, max_w)), h = size_t(std::max(1, max_h));
  p.hx = static_cast<int32_t*>(engine_alloc(w * 4));
  p.hw = static_cast<int16_t*>(engine_alloc(w * kTaps * 2));
  p.vy = static_cast<int32_t*>(engine_alloc(h * 4));
  p.vw = static_cast<int16_t*>(engine_alloc(h * kTaps * 2));
  if (!p.hx || !p.hw || !p.vy || !p.vw) {
    lanczos_plan_free(p);
    return false;
  }
  p.cap_w = int(w);
  p.cap_h = int(h);
  return true;
}

void lanczos_plan_free(lanczos_plan& p) {
  engine_free(p.hx);
  engine_free(p.hw);
  engine_free(p.vy);
  engine_free(p.vw);
  p = lanczos_plan();
}

void lanczos_resize(const uint32_t* src, int stride, int src_x, int src_y, int src_w, int src_h, uint32_t* dst,
                    int dst_w, int dst_h, uint32_t* tmp, lanczos_plan& plan) {
  if (!plan.hx || src_w < 1 || src_h < 1 || dst_w < 1 || dst_h < 1) return;
  if (plan.src_x != src_x || plan.src_y != src_y || plan.src_w != src_w || plan.src_h != src_h ||
      plan.built_w != dst_w || plan.built_h != dst_h) {
    // The arrays were sized at init; a bigger output than that is refused.
    if (dst_w > plan.cap_w || dst_h > plan.cap_h) return;
    build_axis(dst_w, src_w, plan.hx, plan.hw);
    build_axis(dst_h, src_h, plan.vy, plan.vw);
    plan.src_x = src_x;
    plan.src_y = src_y;
    plan.src_w = src_w;
    plan.src_h = src_h;
    plan.built_w = dst_w;
    plan.built_h = dst_h;
  }
  const bool narrow = src_w < kTaps;
  // Horizontal: every source row of the rectangle to dst_w pixels in tmp.
  for (int y = 0; y < src_h; ++y) {
    const uint8_t* row = reinterpret_cast<const uint8_t*>(src + size_t(src_y + y) * size_t(stride) + src_x);
    uint8_t* out = reinterpret_cast<uint8_t*>(tmp + size_t(y) * size_t(dst_w));
    for (int x = 0; x < dst_w; ++x) {
      const int16_t* w = plan.hw + size_t(x) * kTaps;
      const int f = plan.hx[x];
      int s0 = 0, s1 = 0, s2 = 0, s3 = 0;
      for (int k = 0; k < kTaps; ++k) {
        const int at = narrow ? std::min(f + k, src_w - 1) : f + k;
        const uint8_t* px = row + at * 4;
        s0 += px[0] * w[k];
        s1 += px[1] * w[k];
        s2 += px[2] * w[k];
        s3 += px[3] * w[k];
      }
      constexpr int half = 1 << (kShift - 1);
      out[x * 4 + 0] = clamp_byte((s0 + half) >> kShift);
      out[x * 4 + 1] = clamp_byte((s1 + half) >> kShift);
      out[x * 4 + 2] = clamp_byte((s2 + half) >> kShift);
      out[x * 4 + 3] = clamp_byte((s3 + half) >> kShift);
    }
  }
  // Vertical: six rows of tmp per output row.
  const int bytes = dst_w * 4;
  for (int y = 0; y < dst_h; ++y) {
    const int f = plan.vy[y];
    const uint8_t* r[kTaps];
    for (int k = 0; k < kTaps; ++k) {
      const int at = std::min(f + k, src_h - 1);
      r[k] = reinterpret_cast<const uint8_t*>(tmp + size_t(at) * size_t(dst_w));
    }
    vertical_row(reinterpret_cast<uint8_t*>(dst + size_t(y) * size_t(dst_w)), r[0], r[1], r[2], r[3], r[4], r[5],
                 plan.vw + size_t(y) * kTaps, bytes);
  }
}

}  // namespace vx
