// PIXEL SORT: rows sorted as 32-bit values (radix sort) or as bytes (counting sort).
#include <cstring>

#include "posteffects/filters.h"

namespace vx {

void sort_row_u32(uint32_t* v, uint32_t* tmp, int n, bool descending) {
  if (n < 2) return;
  uint32_t count[4][256];
  std::memset(count, 0, sizeof count);
  for (int i = 0; i < n; ++i) {
    const uint32_t x = v[i];
    ++count[0][x & 255];
    ++count[1][(x >> 8) & 255];
    ++count[2][(x >> 16) & 255];
    ++count[3][x >> 24];
  }
  uint32_t* from = v;
  uint32_t* to = tmp;
  for (int pass = 0; pass < 4; ++pass) {
    uint32_t* c = count[pass];
    // A digit that every value shares moves nothing.
    bool one = false;
    for (int d = 0; d < 256; ++d)
      if (c[d] == uint32_t(n)) one = true;
    if (one) continue;
    uint32_t pos[256];
    uint32_t sum = 0;
    if (!descending)
      for (int d = 0; d < 256; ++d) pos[d] = sum, sum += c[d];
    else
      for (int d = 255; d >= 0; --d) pos[d] = sum, sum += c[d];
    const int shift = pass * 8;
    for (int i = 0; i < n; ++i) {
      const uint32_t x = from[i];
      to[pos[(x >> shift) & 255]++] = x;
    }
    uint32_t* t = from;
    from = to;
    to = t;
  }
  if (from != v) std::memcpy(v, from, size_t(n) * 4);
}

void sort_bytes(uint8_t* v, int n, bool descending) {
  uint32_t count[256] = {};
  for (int i = 0; i < n; ++i) ++count[v[i]];
  uint8_t* out = v;
  for (int k = 0; k < 256; ++k) {
    const int d = descending ? 255 - k : k;
    std::memset(out, d, count[d]);
    out += count[d];
  }
}

void flt_pixel_sort(fx_frames& f, filter_state& st, int type) {
  const int w = f.w, h = f.h;
  if (type <= 1) {
    if (!st.sort_tmp || st.sort_len < w) return;
    for (int y = 0; y < h; ++y) sort_row_u32(f.p + size_t(y) * w, st.sort_tmp, w, type == 1);
    return;
  }
  // Grey first (all colour bytes := Y), then every byte of the row, the fourth ones included.
  // Sorting the fourth bytes in with the grey ones would change a picture of one colour, which
  // must stay as it is: such a picture is left alone.
  const size_t n = f.n();
  size_t k = 1;
  while (k < n && f.p[k] == f.p[0]) ++k;
  if (k >= n) return;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t p = f.p[i];
    const uint32_t b0 = p & 255, b1 = (p >> 8) & 255, b2 = (p >> 16) & 255;
    const uint32_t y = (28 * b0 + 151 * b1) / 256 + 76 * b2 / 256;
    f.p[i] = (p & 0xFF000000u) | y * 0x010101u;
  }
  for (int y = 0; y < h; ++y) sort_bytes(reinterpret_cast<uint8_t*>(f.p + size_t(y) * w), 4 * w, type == 3);
}

}  // namespace vx
