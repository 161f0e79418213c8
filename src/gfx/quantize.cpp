#include "gfx/quantize.h"

#include <cstring>
#include <memory>
#include <new>

#include "core/log.h"

namespace vx {

namespace {

// The cube has a zero plane at index 0 of every axis, so cumulative sums need no edge tests.
constexpr int kSide = 33;
constexpr int kCells = kSide * kSide * kSide;

constexpr int cell(int r, int g, int b) { return (r * kSide + g) * kSide + b; }

enum Axis { kRed, kGreen, kBlue };

// Lower bounds exclusive, upper bounds inclusive, in cube cells 0..32.
struct Box {
  int lo[3], hi[3];
};

struct Tables {
  int64_t wt[kCells], mr[kCells], mg[kCells], mb[kCells];
  double m2[kCells];
  uint8_t tag[kCells];
};

template <class T>
T volume(const Box& c, const T* m) {
  const int r0 = c.lo[0], r1 = c.hi[0], g0 = c.lo[1], g1 = c.hi[1], b0 = c.lo[2], b1 = c.hi[2];
  return m[cell(r1, g1, b1)] - m[cell(r1, g1, b0)] - m[cell(r1, g0, b1)] + m[cell(r1, g0, b0)] -
         m[cell(r0, g1, b1)] + m[cell(r0, g1, b0)] + m[cell(r0, g0, b1)] - m[cell(r0, g0, b0)];
}

struct Sums {
  int64_t w, r, g, b;
};

Sums sums(const Tables& t, const Box& c) {
  return {volume(c, t.wt), volume(c, t.mr), volume(c, t.mg), volume(c, t.mb)};
}

double spread(const Sums& s) {
  return (static_cast<double>(s.r) * s.r + static_cast<double>(s.g) * s.g + static_cast<double>(s.b) * s.b) /
         static_cast<double>(s.w);
}

// Variance of the box times its weight: what splitting it can remove.
double variance(const Tables& t, const Box& c) {
  const Sums s = sums(t, c);
  if (s.w <= 1) return 0.0;
  return volume(c, t.m2) - spread(s);
}

// The best cut of the box along one axis: the position whose two halves keep the most of
// the squared sums (so lose the least variance), or -1 when no cut leaves both halves filled.
int best_cut(const Tables& t, const Box& c, Axis axis, const Sums& whole, double& best) {
  best = 0.0;
  int at = -1;
  for (int i = c.lo[axis] + 1; i < c.hi[axis]; ++i) {
    Box half = c;
    half.hi[axis] = i;
    const Sums h = sums(t, half);
    if (h.w == 0) continue;
    const Sums rest{whole.w - h.w, whole.r - h.r, whole.g - h.g, whole.b - h.b};
    if (rest.w == 0) continue;
    const double v = spread(h) + spread(rest);
    if (v > best) {
      best = v;
      at = i;
    }
  }
  return at;
}

bool split(const Tables& t, Box& a, Box& b) {
  const Sums whole = sums(t, a);
  double best[3];
  int at[3];
  for (int axis = 0; axis < 3; ++axis) at[axis] = best_cut(t, a, static_cast<Axis>(axis), whole, best[axis]);
  int axis = kRed;
  if (best[kGreen] > best[axis]) axis = kGreen;
  if (best[kBlue] > best[axis]) axis = kBlue;
  if (at[axis] < 0) return false;
  b = a;
  a.hi[axis] = at[axis];
  b.lo[axis] = at[axis];
  return true;
}

}  // namespace

int quantize_colours(const uint32_t* pixels, size_t count, int max_colours, uint8_t palette[256][3],
                     uint8_t* indices) {
  std::memset(palette, 0, 256 * 3);
  if (max_colours < 1) max_colours = 1;
  if (max_colours > 256) max_colours = 256;
  std::unique_ptr<Tables> tp(new (std::nothrow) Tables);
  if (!tp) {
    log_message("Gif quantizer: out of memory");
    return -1;
  }
  Tables& t = *tp;
  std::memset(&t, 0, sizeof t);

  // Histogram of the top five bits, with the moments the variances need.
  for (size_t i = 0; i < count; ++i) {
    const uint32_t p = pixels[i];
    const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
    const int k = cell((r >> 3) + 1, (g >> 3) + 1, (b >> 3) + 1);
    t.wt[k] += 1;
    t.mr[k] += r;
    t.mg[k] += g;
    t.mb[k] += b;
    t.m2[k] += static_cast<double>(r * r + g * g + b * b);
  }
  log_message("Histogram done");

  // Cumulative moments: each cell holds the sums of the box from the origin to it.
  for (int r = 1; r < kSide; ++r) {
    int64_t area_w[kSide] = {}, area_r[kSide] = {}, area_g[kSide] = {}, area_b[kSide] = {};
    double area_2[kSide] = {};
    for (int g = 1; g < kSide; ++g) {
      int64_t line_w = 0, line_r = 0, line_g = 0, line_b = 0;
      double line_2 = 0;
      for (int b = 1; b < kSide; ++b) {
        const int k = cell(r, g, b), up = cell(r - 1, g, b);
        line_w += t.wt[k];
        line_r += t.mr[k];
        line_g += t.mg[k];
        line_b += t.mb[k];
        line_2 += t.m2[k];
        area_w[b] += line_w;
        area_r[b] += line_r;
        area_g[b] += line_g;
        area_b[b] += line_b;
        area_2[b] += line_2;
        t.wt[k] = t.wt[up] + area_w[b];
        t.mr[k] = t.mr[up] + area_r[b];
        t.mg[k] = t.mg[up] + area_g[b];
        t.mb[k] = t.mb[up] + area_b[b];
        t.m2[k] = t.m2[up] + area_2[b];
      }
    }
  }
  log_message("Moments done");

  Box boxes[256];
  double vv[256];
  boxes[0] = Box{{0, 0, 0}, {kSide - 1, kSide - 1, kSide - 1}};
  vv[0] = variance(t, boxes[0]);
  int n = 1;
  int next = 0;
  while (n < max_colours) {
    if (split(t, boxes[next], boxes[n])) {
      vv[next] = variance(t, boxes[next]);
      vv[n] = variance(t, boxes[n]);
      ++n;
    } else {
      log_message("bogus box %d", next);
      vv[next] = 0.0;  // cannot be cut: never picked again
    }
    next = 0;
    for (int i = 1; i < n; ++i)
      if (vv[i] > vv[next]) next = i;
    if (vv[next] <= 0.0) break;
  }
  log_message("Partition done");
  if (n < 256) log_message("Only got %d boxes", n);

  for (int k = 0; k < n; ++k) {
    const Box& c = boxes[k];
    for (int r = c.lo[0] + 1; r <= c.hi[0]; ++r)
      for (int g = c.lo[1] + 1; g <= c.hi[1]; ++g)
        for (int b = c.lo[2] + 1; b <= c.hi[2]; ++b) t.tag[cell(r, g, b)] = static_cast<uint8_t>(k);
    const Sums s = sums(t, c);
    if (s.w > 0) {
      palette[k][0] = static_cast<uint8_t>(s.r / s.w);
      palette[k][1] = static_cast<uint8_t>(s.g / s.w);
      palette[k][2] = static_cast<uint8_t>(s.b / s.w);
    }
  }
  for (size_t i = 0; i < count; ++i) {
    const uint32_t p = pixels[i];
    indices[i] = t.tag[cell(((p >> 19) & 31) + 1, ((p >> 11) & 31) + 1, ((p >> 3) & 31) + 1)];
  }
  return n;
}

}  // namespace vx
