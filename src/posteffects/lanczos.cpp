#include "posteffects/lanczos.h"

#include <algorithm>
#include <cmath>

#include "core/alloc.h"
#include "gfx/simd.h"

// Both passes have an AVX2 kernel, picked at run time; the plain loops give the same bytes on
// any machine (the same integer sums, only computed eight or thirty-two at a time).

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
void vertical_row(uint8_t* __restrict out, const uint8_t* const* r, const int16_t* w, int from, int n) {
  const int w0 = w[0], w1 = w[1], w2 = w[2], w3 = w[3], w4 = w[4], w5 = w[5];
  for (int i = from; i < n; ++i) {
    int v = r[0][i] * w0 + r[1][i] * w1 + r[2][i] * w2 + r[3][i] * w3 + r[4][i] * w4 + r[5][i] * w5;
    v = (v + (1 << (kShift - 1))) >> kShift;
    out[i] = clamp_byte(v);
  }
}

// One output row of the horizontal pass, columns from..n-1.
void horizontal_row(uint8_t* __restrict out, const uint8_t* row, const int32_t* first, const int16_t* weights,
                    int from, int n, int src_w) {
  const bool narrow = src_w < kTaps;
  constexpr int half = 1 << (kShift - 1);
  for (int x = from; x < n; ++x) {
    const int16_t* w = weights + size_t(x) * kTaps;
    const int f = first[x];
    int s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    for (int k = 0; k < kTaps; ++k) {
      const int at = narrow ? std::min(f + k, src_w - 1) : f + k;
      const uint8_t* px = row + at * 4;
      s0 += px[0] * w[k];
      s1 += px[1] * w[k];
      s2 += px[2] * w[k];
      s3 += px[3] * w[k];
    }
    out[x * 4 + 0] = clamp_byte((s0 + half) >> kShift);
    out[x * 4 + 1] = clamp_byte((s1 + half) >> kShift);
    out[x * 4 + 2] = clamp_byte((s2 + half) >> kShift);
    out[x * 4 + 3] = clamp_byte((s3 + half) >> kShift);
  }
}

#if VX_HAVE_AVX2
// Eight columns at a time. Each 128-bit half works on one column: the six source pixels are
// two overlapping 16-byte loads, shuffled into zero-extended (pixel, next pixel) byte pairs
// per channel, so one multiply-add per tap pair gives the four channel sums of the column.
// Returns the first column it did not do. The source row must hold six pixels from first[x].
VX_AVX2 int horizontal_avx2(uint8_t* out, const uint8_t* row, const int32_t* first, const int32_t* pairs, int cap,
                            int n) {
  const __m256i m01 = _mm256_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1, 0, -1, 4, -1, 1, -1,
                                       5, -1, 2, -1, 6, -1, 3, -1, 7, -1);
  const __m256i m23 = _mm256_setr_epi8(8, -1, 12, -1, 9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1, 8, -1, 12, -1,
                                       9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1);
  const __m256i round = _mm256_set1_epi32(1 << (kShift - 1));
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const int32_t* p01 = pairs;
  const int32_t* p23 = pairs + size_t(cap) * 4;
  const int32_t* p45 = pairs + size_t(cap) * 8;
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    __m256i acc[4];
    for (int j = 0; j < 4; ++j) {
      const int c = x + 2 * j;
      const uint8_t* a = row + size_t(first[c]) * 4;
      const uint8_t* b = row + size_t(first[c + 1]) * 4;
      const __m256i lo = _mm256_inserti128_si256(
          _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a))),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)), 1);
      const __m256i hi = _mm256_inserti128_si256(
          _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 8))),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 8)), 1);
      const __m256i w01 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p01 + size_t(c) * 4));
      const __m256i w23 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p23 + size_t(c) * 4));
      const __m256i w45 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p45 + size_t(c) * 4));
      __m256i s = _mm256_madd_epi16(_mm256_shuffle_epi8(lo, m01), w01);
      s = _mm256_add_epi32(s, _mm256_madd_epi16(_mm256_shuffle_epi8(lo, m23), w23));
      s = _mm256_add_epi32(s, _mm256_madd_epi16(_mm256_shuffle_epi8(hi, m23), w45));
      acc[j] = _mm256_srai_epi32(_mm256_add_epi32(s, round), kShift);
    }
    // Lanes hold columns (0 | 1), (2 | 3), ...; the packs keep lanes apart, the permute sorts.
    const __m256i p0 = _mm256_packs_epi32(acc[0], acc[1]);
    const __m256i p1 = _mm256_packs_epi32(acc[2], acc[3]);
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(p0, p1), order);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + size_t(x) * 4), bytes);
  }
  return x;
}

// Thirty-two bytes at a time: bytes of two rows interleaved and zero-extended into 16-bit
// pairs, one multiply-add per row pair. Returns the first byte it did not do.
VX_AVX2 int vertical_avx2(uint8_t* out, const uint8_t* const* r, const int16_t* w, int n) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i round = _mm256_set1_epi32(1 << (kShift - 1));
  __m256i wp[3];
  for (int k = 0; k < 3; ++k)
    wp[k] = _mm256_set1_epi32(int32_t(uint16_t(w[2 * k])) | int32_t(uint32_t(uint16_t(w[2 * k + 1])) << 16));
  int i = 0;
  for (; i + 32 <= n; i += 32) {
    __m256i s0 = _mm256_setzero_si256(), s1 = s0, s2 = s0, s3 = s0;
    for (int k = 0; k < 3; ++k) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r[2 * k] + i));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r[2 * k + 1] + i));
      const __m256i il = _mm256_unpacklo_epi8(a, b), ih = _mm256_unpackhi_epi8(a, b);
      s0 = _mm256_add_epi32(s0, _mm256_madd_epi16(_mm256_unpacklo_epi8(il, zero), wp[k]));
      s1 = _mm256_add_epi32(s1, _mm256_madd_epi16(_mm256_unpackhi_epi8(il, zero), wp[k]));
      s2 = _mm256_add_epi32(s2, _mm256_madd_epi16(_mm256_unpacklo_epi8(ih, zero), wp[k]));
      s3 = _mm256_add_epi32(s3, _mm256_madd_epi16(_mm256_unpackhi_epi8(ih, zero), wp[k]));
    }
    s0 = _mm256_srai_epi32(_mm256_add_epi32(s0, round), kShift);
    s1 = _mm256_srai_epi32(_mm256_add_epi32(s1, round), kShift);
    s2 = _mm256_srai_epi32(_mm256_add_epi32(s2, round), kShift);
    s3 = _mm256_srai_epi32(_mm256_add_epi32(s3, round), kShift);
    const __m256i v = _mm256_packus_epi16(_mm256_packs_epi32(s0, s1), _mm256_packs_epi32(s2, s3));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), v);
  }
  return i;
}
#endif

// The vector kernel's copy of the column weights.
void build_pairs(const int16_t* weights, int n, int cap, int32_t* pairs) {
  for (int k = 0; k < 3; ++k)
    for (int x = 0; x < n; ++x) {
      const int16_t* w = weights + size_t(x) * kTaps + 2 * k;
      const int32_t lane = int32_t(uint16_t(w[0])) | int32_t(uint32_t(uint16_t(w[1])) << 16);
      int32_t* at = pairs + (size_t(k) * cap + x) * 4;
      at[0] = at[1] = at[2] = at[3] = lane;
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
  p.hpairs = static_cast<int32_t*>(engine_alloc(w * 3 * 4 * 4));
  if (!p.hx || !p.hw || !p.vy || !p.vw || !p.hpairs) {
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
  engine_free(p.hpairs);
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
    build_pairs(plan.hw, dst_w, plan.cap_w, plan.hpairs);
    plan.src_x = src_x;
    plan.src_y = src_y;
    plan.src_w = src_w;
    plan.src_h = src_h;
    plan.built_w = dst_w;
    plan.built_h = dst_h;
  }
#if VX_HAVE_AVX2
  const bool avx2 = cpu_has_avx2();
#else
  const bool avx2 = false;
#endif
  // Horizontal: every source row of the rectangle to dst_w pixels in tmp.
  for (int y = 0; y < src_h; ++y) {
    const uint8_t* row = reinterpret_cast<const uint8_t*>(src + size_t(src_y + y) * size_t(stride) + src_x);
    uint8_t* out = reinterpret_cast<uint8_t*>(tmp + size_t(y) * size_t(dst_w));
    int done = 0;
#if VX_HAVE_AVX2
    if (avx2 && src_w >= kTaps) done = horizontal_avx2(out, row, plan.hx, plan.hpairs, plan.cap_w, dst_w);
#endif
    horizontal_row(out, row, plan.hx, plan.hw, done, dst_w, src_w);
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
    uint8_t* out = reinterpret_cast<uint8_t*>(dst + size_t(y) * size_t(dst_w));
    const int16_t* w = plan.vw + size_t(y) * kTaps;
    int done = 0;
#if VX_HAVE_AVX2
    if (avx2) done = vertical_avx2(out, r, w, bytes);
#endif
    vertical_row(out, r, w, done, bytes);
  }
}

}  // namespace vx
