// Median along rows or columns with a sliding histogram: the cost per pixel does not grow
// with the window.
#include <algorithm>
#include <cstring>

#include "posteffects/pfx_effects.h"

namespace vx {

namespace {

// Mirror position i into 0..n-1 (the edge pixel repeats: -1 -> 0, n -> n - 1).
inline int mirror(int i, int n) {
  if (n == 1) return 0;
  const int period = 2 * n;
  i %= period;
  if (i < 0) i += period;
  return i < n ? i : period - 1 - i;
}

struct Channel {
  uint16_t hist[256];
  int m;      // current median
  int below;  // values < m in the window
};

inline void add(Channel& c, int v) {
  ++c.hist[v];
  c.below += v < c.m;
}
inline void remove(Channel& c, int v) {
  --c.hist[v];
  c.below -= v < c.m;
}
// Moves the median until exactly `rank` values lie below it and the one at it exists.
inline int settle(Channel& c, int rank) {
  while (c.below > rank) {
    --c.m;
    c.below -= c.hist[c.m];
  }
  while (c.below + c.hist[c.m] <= rank) {
    c.below += c.hist[c.m];
    ++c.m;
  }
  return c.m;
}

void median_line(const uint32_t* src, uint32_t* dst, int w, int radius) {
  Channel ch[3];
  for (auto& c : ch) {
    std::memset(c.hist, 0, sizeof c.hist);
    c.m = 0;
    c.below = 0;
  }
  for (int k = -radius; k <= radius; ++k) {
    const uint32_t v = src[mirror(k, w)];
    for (int i = 0; i < 3; ++i) add(ch[i], static_cast<int>((v >> (8 * i)) & 0xFF));
  }
  for (int x = 0; x < w; ++x) {
    const uint32_t r = static_cast<uint32_t>(settle(ch[0], radius)) | static_cast<uint32_t>(settle(ch[1], radius)) << 8 |
                       static_cast<uint32_t>(settle(ch[2], radius)) << 16;
    dst[x] = (src[x] & 0xFF000000u) | r;
    if (x + 1 == w) break;
    const uint32_t out = src[mirror(x - radius, w)], in = src[mirror(x + radius + 1, w)];
    for (int i = 0; i < 3; ++i) {
      remove(ch[i], static_cast<int>((out >> (8 * i)) & 0xFF));
      add(ch[i], static_cast<int>((in >> (8 * i)) & 0xFF));
    }
  }
}

// Blocked transpose of a w x h frame into h x w.
void transpose(const uint32_t* src, uint32_t* dst, int w, int h) {
  constexpr int B = 32;
  for (int y0 = 0; y0 < h; y0 += B)
    for (int x0 = 0; x0 < w; x0 += B) {
      const int ye = std::min(h, y0 + B), xe = std::min(w, x0 + B);
      for (int y = y0; y < ye; ++y)
        for (int x = x0; x < xe; ++x) dst[static_cast<size_t>(x) * h + y] = src[static_cast<size_t>(y) * w + x];
    }
}

}  // namespace

void median_rows(const uint32_t* src, uint32_t* dst, int w, int h, int radius) {
  if (w <= 0 || h <= 0) return;
  radius = std::max(0, radius);
  for (int y = 0; y < h; ++y)
    median_line(src + static_cast<size_t>(y) * w, dst + static_cast<size_t>(y) * w, w, radius);
}

void median_cols(const uint32_t* src, uint32_t* dst, int w, int h, int radius, uint32_t* tmp) {
  transpose(src, tmp, w, h);
  median_rows(tmp, dst, h, w, radius);
  transpose(dst, tmp, h, w);
  std::memcpy(dst, tmp, static_cast<size_t>(w) * h * 4);
}

void fx_apply_median(pfx_ctx& c) {
  const pfx_settings& s = c.rec->s;
  const int level = gen_value(c, s.median_level, s.median_level_gen, 0, 127);
  if (level <= 0) return;
  if (s.median_type == 1) {
    median_cols(c.p, c.s, c.w, c.h, level, c.s2);
  } else {
    median_rows(c.p, c.s, c.w, c.h, level);
  }
  c.exchange();
}

}  // namespace vx
