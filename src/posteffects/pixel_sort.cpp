// PIXEL SORT: rows sorted as 32-bit values (radix sort) or as bytes (counting sort).
//
// Pictures are mostly runs of equal pixels (flat areas, bars, gradients held over several
// pixels), so a row is first cut into its runs; when there are few, the runs are ordered by
// rank and written back as runs, which costs far less than moving every pixel three or four
// times. Rows with many runs (noise, photographs) take the radix sort.
#include <algorithm>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "gfx/simd.h"
#include "posteffects/filters.h"
#include "posteffects/pfx_effects.h"

namespace vx {

namespace {

// Up to this many runs a row is sorted as runs; the rank sort (quadratic) takes the short lists.
constexpr int kMaxRuns = 512;
constexpr int kRankRuns = 64;

#if VX_HAVE_AVX2
// Eight neighbours compared per step; flat stretches cost one compare and one test. Leaves i
// at the first pixel not looked at (r may then be past limit).
VX_AVX2 void runs_avx2(const uint32_t* v, int n, uint32_t* starts, int limit, int& i, int& r) {
  for (; i + 8 <= n && r <= limit; i += 8) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + i - 1));
    unsigned m = unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(a, b)))) ^ 0xFFu;
    while (m) {
      starts[r++] = uint32_t(i + __builtin_ctz(m));
      m &= m - 1;
    }
  }
}
#endif

// Where each run of equal values starts (into starts, which has room for n entries: a step
// writes at most one entry per pixel it looked at); the count, or -1 when there are more
// than limit.
int find_runs(const uint32_t* v, int n, uint32_t* starts, int limit) {
  int r = 1;
  starts[0] = 0;
  int i = 1;
#if VX_HAVE_AVX2
  if (cpu_has_avx2()) runs_avx2(v, n, starts, limit, i, r);
#endif
#if defined(__SSE2__)
  for (; i + 4 <= n && r <= limit; i += 4) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i - 1));
    int m = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(a, b))) ^ 15;
    while (m) {
      starts[r++] = uint32_t(i + __builtin_ctz(unsigned(m)));
      m &= m - 1;
    }
  }
#endif
  for (; i < n && r <= limit; ++i) {
    starts[r] = uint32_t(i);
    r += v[i] != v[i - 1];
  }
  return r > limit ? -1 : r;
}

// order[rank] = run index; equal keys keep their index order, so the ranks are a permutation.
VX_KERNEL void rank_runs(const uint32_t* k, int r, bool descending, uint16_t* order) {
  for (int i = 0; i < r; ++i) {
    const uint32_t ki = k[i];
    int c = 0;
    if (!descending) {
      for (int j = 0; j < i; ++j) c += k[j] <= ki;
      for (int j = i + 1; j < r; ++j) c += k[j] < ki;
    } else {
      for (int j = 0; j < i; ++j) c += k[j] >= ki;
      for (int j = i + 1; j < r; ++j) c += k[j] > ki;
    }
    order[c] = uint16_t(i);
  }
}

// Stable LSD radix sort by the 32-bit key at bit `base` (four 8-bit digits); a digit every
// item shares is skipped. The result ends in a or b: the returned pointer.
template <typename T>
T* radix_by_key(T* a, T* b, int n, int base, bool descending) {
  uint32_t count[4][256];
  std::memset(count, 0, sizeof count);
  for (int i = 0; i < n; ++i) {
    const uint32_t x = uint32_t(a[i] >> base);
    ++count[0][x & 255];
    ++count[1][(x >> 8) & 255];
    ++count[2][(x >> 16) & 255];
    ++count[3][x >> 24];
  }
  const uint32_t first = uint32_t(a[0] >> base);
  for (int pass = 0; pass < 4; ++pass) {
    const int shift = base + pass * 8;
    const uint32_t* c = count[pass];
    if (c[(first >> (pass * 8)) & 255] == uint32_t(n)) continue;
    uint32_t pos[256];
    uint32_t sum = 0;
    if (!descending)
      for (int d = 0; d < 256; ++d) pos[d] = sum, sum += c[d];
    else
      for (int d = 255; d >= 0; --d) pos[d] = sum, sum += c[d];
    for (int i = 0; i < n; ++i) {
      const T x = a[i];
      b[pos[(x >> shift) & 255]++] = x;
    }
    std::swap(a, b);
  }
  return a;
}

// The row as runs: few runs are ranked, more are radix sorted as (value, length) pairs. False
// when the row has too many runs for that to pay.
bool sort_runs(uint32_t* v, int n, uint32_t* starts, bool descending) {
  const int r = find_runs(v, n, starts, std::min(kMaxRuns, n / 3));
  if (r < 0) return false;
  starts[r] = uint32_t(n);
  uint32_t* out = v;
  if (r <= kRankRuns) {
    uint32_t key[kRankRuns];
    uint16_t order[kRankRuns];
    for (int i = 0; i < r; ++i) key[i] = v[starts[i]];
    rank_runs(key, r, descending, order);
    for (int q = 0; q < r; ++q) {
      const int i = order[q];
      const uint32_t len = starts[i + 1] - starts[i];
      std::fill_n(out, len, key[i]);
      out += len;
    }
    return true;
  }
  uint64_t a[kMaxRuns], b[kMaxRuns];
  for (int i = 0; i < r; ++i) a[i] = uint64_t(v[starts[i]]) << 32 | (starts[i + 1] - starts[i]);
  const uint64_t* sorted = radix_by_key(a, b, r, 32, descending);
  for (int q = 0; q < r; ++q) {
    const uint32_t len = uint32_t(sorted[q]);
    std::fill_n(out, len, uint32_t(sorted[q] >> 32));
    out += len;
  }
  return true;
}

}  // namespace

void sort_row_u32(uint32_t* v, uint32_t* tmp, int n, bool descending) {
  if (n < 2) return;
  if (sort_runs(v, n, tmp, descending)) return;
  const uint32_t* sorted = radix_by_key(v, tmp, n, 0, descending);
  if (sorted != v) std::memcpy(v, sorted, size_t(n) * 4);
}

void sort_grey_row(uint32_t* row, int w, bool descending) {
  // After the grey step each pixel's bytes are (y, y, y, fourth): y counts three times.
  uint32_t grey[256] = {}, fourth[256] = {};
  for (int x = 0; x < w; ++x) {
    ++grey[row[x] & 255];
    ++fourth[row[x] >> 24];
  }
  uint8_t* out = reinterpret_cast<uint8_t*>(row);
  for (int k = 0; k < 256; ++k) {
    const int d = descending ? 255 - k : k;
    const uint32_t c = 3 * grey[d] + fourth[d];
    std::memset(out, d, c);
    out += c;
  }
}

void flt_pixel_sort(fx_frames& f, filter_state& st, int type) {
  const int w = f.w, h = f.h;
  if (type <= 1) {
    if (!st.sort_tmp || st.sort_len < w) return;
    const size_t row_bytes = size_t(w) * 4;
    for (int y = 0; y < h;) {
      uint32_t* row = f.p + size_t(y) * w;
      // Rows equal to this one (bands, flat areas) take its sorted copy.
      int same = y + 1;
      while (same < h && std::memcmp(f.p + size_t(same) * w, row, row_bytes) == 0) ++same;
      sort_row_u32(row, st.sort_tmp, w, type == 1);
      for (int k = y + 1; k < same; ++k) std::memcpy(f.p + size_t(k) * w, row, row_bytes);
      y = same;
    }
    return;
  }
  // Grey first (all colour bytes := Y), then every byte of the row, the fourth ones included.
  // Sorting the fourth bytes in with the grey ones would change a grey picture of one colour,
  // which must stay as it is: such a picture is left alone. Any other colour is made grey and
  // sorted like every other picture.
  const size_t n = f.n();
  size_t k = 1;
  while (k < n && f.p[k] == f.p[0]) ++k;
  const uint32_t c = f.p[0];
  if (k >= n && (c & 0xFF) == ((c >> 8) & 0xFF) && (c & 0xFF) == ((c >> 16) & 0xFF)) return;
  kernel_gray(f.p, n);
  for (int y = 0; y < h; ++y) sort_grey_row(f.p + size_t(y) * w, w, type == 3);
}

}  // namespace vx
