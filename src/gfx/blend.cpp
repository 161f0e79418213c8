#include "gfx/blend.h"

#include <algorithm>

#include "gfx/simd.h"

namespace vx {

namespace {

// Two channels per 32-bit lane: each channel's a*(256-w) + b*w stays below 65536, so the
// halves never carry into each other.
inline uint32_t mix_pixel(uint32_t a, uint32_t b, uint32_t w) {
  uint32_t iw = 256 - w;
  uint32_t rb = (((a & 0x00FF00FFu) * iw + (b & 0x00FF00FFu) * w) >> 8) & 0x00FF00FFu;
  uint32_t ag = ((((a >> 8) & 0x00FF00FFu) * iw + ((b >> 8) & 0x00FF00FFu) * w)) & 0xFF00FF00u;
  return rb | ag;
}

// key_ramp without a branch per pixel: n is clamped to 0..d first, so the quotient n * full / d
// stays in range. A true quotient is an integer or lies at least 1/256 above one; the float
// product is within 1e-4 of it, so adding 1/1024 and truncating gives the exact floor.
inline int ramp_fast(int j, int lo, int d, int full, float inv_d) {
  int n = j - lo;
  n = n < 0 ? 0 : n;
  n = n > d ? d : n;
  return static_cast<int>(static_cast<float>(n * full) * inv_d + (1.f / 1024.f));
}

// floor(x / 127) in both 16-bit halves of a lane at once (x <= 32385 per half).
inline uint32_t div127_pairs(uint32_t x) {
  uint32_t y = x + 0x00010001u;
  return ((y + ((y >> 7) & 0x00FF00FFu) + ((y >> 14) & 0x00010001u)) >> 7) & 0x00FF00FFu;
}

// Per-pixel weights run in blocks: a first loop writes each pixel's weight into all four
// bytes of a small buffer that stays in L1, a second one blends byte-wise in 16-bit lanes.
// Memory is still read and written once.
constexpr size_t kBlock = 1024;

// Division by a constant in 16-bit lanes becomes a high-half multiply and a shift.
inline uint16_t div127_16(uint16_t x) { return static_cast<uint16_t>(x / 127); }

// a = a + (b - a) * w / 256 per byte (floor), w 0..255.
inline void mix_bytes(uint8_t* __restrict a, const uint8_t* __restrict b, const uint8_t* __restrict w, size_t n) {
  for (size_t i = 0; i < n; ++i)
    a[i] = static_cast<uint8_t>((static_cast<uint16_t>(a[i] * (256 - w[i])) + static_cast<uint16_t>(b[i] * w[i])) >> 8);
}

// a = T[127 - w][a] + T[w][b] per byte, w 0..127.
inline void blend127_bytes(uint8_t* __restrict a, const uint8_t* __restrict b, const uint8_t* __restrict w, size_t n) {
  for (size_t i = 0; i < n; ++i)
    a[i] = static_cast<uint8_t>(div127_16(static_cast<uint16_t>(a[i] * (127 - w[i]))) +
                                div127_16(static_cast<uint16_t>(b[i] * w[i])));
}

// a = T[w][a] per byte, w 0..127.
inline void scale127_bytes(uint8_t* __restrict a, const uint8_t* __restrict w, size_t n) {
  for (size_t i = 0; i < n; ++i) a[i] = static_cast<uint8_t>(div127_16(static_cast<uint16_t>(a[i] * w[i])));
}

// The three colour bytes of p scaled by k/127 (the colour table's row k), byte 3 cleared.
inline uint32_t scale127_pixel(uint32_t p, uint32_t k) {
  return div127_pairs((p & 0x00FF00FFu) * k) | (div127_pairs(((p >> 8) & 0xFFu) * k) << 8);
}

VX_KERNEL void cross_plain(uint32_t* __restrict a32, const uint32_t* __restrict b32, size_t n, int f) {
  uint8_t* __restrict a = reinterpret_cast<uint8_t*>(a32);
  const uint8_t* __restrict b = reinterpret_cast<const uint8_t*>(b32);
  const uint16_t wf = static_cast<uint16_t>(f), wa = static_cast<uint16_t>(256 - f);
  for (size_t i = 0; i < n * 4; ++i)
    a[i] = static_cast<uint8_t>((static_cast<uint16_t>(a[i] * wa) + static_cast<uint16_t>(b[i] * wf)) >> 8);
}

VX_KERNEL void add_plain(uint32_t* __restrict a32, const uint32_t* __restrict b32, size_t n, int f, int split) {
  uint8_t* __restrict a = reinterpret_cast<uint8_t*>(a32);
  const uint8_t* __restrict b = reinterpret_cast<const uint8_t*>(b32);
  if (f < split) {
    const uint16_t w = static_cast<uint16_t>(f);
    for (size_t i = 0; i < n * 4; ++i) {
      uint16_t v = static_cast<uint16_t>(a[i] + (static_cast<uint16_t>(b[i] * w) >> 7));
      a[i] = static_cast<uint8_t>(v > 255 ? 255 : v);
    }
  } else {
    const uint16_t w = static_cast<uint16_t>(255 - f);
    for (size_t i = 0; i < n * 4; ++i) {
      uint16_t v = static_cast<uint16_t>(b[i] + (static_cast<uint16_t>(a[i] * w) >> 7));
      a[i] = static_cast<uint8_t>(v > 255 ? 255 : v);
    }
  }
}

VX_KERNEL void dif_plain(uint32_t* __restrict a32, const uint32_t* __restrict b32, size_t n, int f) {
  uint8_t* __restrict a = reinterpret_cast<uint8_t*>(a32);
  const uint8_t* __restrict b = reinterpret_cast<const uint8_t*>(b32);
  // For negative v, -v - 1 is ~v: no branch per byte.
  if (f < 127) {
    const uint16_t w = static_cast<uint16_t>(f);
    for (size_t i = 0; i < n * 4; ++i) {
      int16_t v = static_cast<int16_t>(a[i] - (static_cast<uint16_t>(b[i] * w) >> 7));
      a[i] = static_cast<uint8_t>(v ^ (v >> 15));
    }
  } else {
    const uint16_t w = static_cast<uint16_t>(255 - f);
    for (size_t i = 0; i < n * 4; ++i) {
      int16_t v = static_cast<int16_t>((static_cast<uint16_t>(a[i] * w) >> 7) - b[i]);
      a[i] = static_cast<uint8_t>(v ^ (v >> 15));
    }
  }
}

VX_KERNEL void colorize_plain(uint32_t* __restrict a32, const uint32_t* __restrict b32, size_t n, int f) {
  uint8_t* __restrict a = reinterpret_cast<uint8_t*>(a32);
  const uint8_t* __restrict b = reinterpret_cast<const uint8_t*>(b32);
  if (f < 128) {
    const uint16_t g = static_cast<uint16_t>(2 * f), ig = static_cast<uint16_t>(256 - 2 * f);
    for (size_t i = 0; i < n * 4; ++i) {
      uint16_t m = static_cast<uint16_t>(a[i] * b[i]) >> 8;
      a[i] = static_cast<uint8_t>((static_cast<uint16_t>(a[i] * ig) + static_cast<uint16_t>(m * g)) >> 8);
    }
  } else {
    const uint16_t g = static_cast<uint16_t>(2 * f - 256), ig = static_cast<uint16_t>(512 - 2 * f);
    for (size_t i = 0; i < n * 4; ++i) {
      uint16_t m = static_cast<uint16_t>(a[i] * b[i]) >> 8;
      a[i] = static_cast<uint8_t>((static_cast<uint16_t>(m * ig) + static_cast<uint16_t>(b[i] * g)) >> 8);
    }
  }
}

}  // namespace


// Past this level the ramp would have no width left to divide by.
constexpr int kMaxKeyLevel = 127;

int key_ramp(int j, int key_level, int full) {
  int lo = 256 + key_level, hi = 512 - key_level;
  if (j < lo) return 0;
  if (j >= hi) return full;
  return (j - lo) * full / (256 - 2 * key_level);
}

namespace {

// The mean of a pixel's three colour bytes: sum * 683 >> 11 is sum / 3 for sums up to 765.
inline int colour_mean(uint32_t p) {
  return static_cast<int>((((p & 0xFF) + ((p >> 8) & 0xFF) + ((p >> 16) & 0xFF)) * 683u) >> 11);
}

void alfa_plain(uint32_t* __restrict a, const uint32_t* __restrict b, size_t n, int f) {
  const uint32_t uf = static_cast<uint32_t>(f);
  alignas(32) uint32_t w[kBlock];
  for (size_t s = 0; s < n; s += kBlock) {
    const size_t m = n - s < kBlock ? n - s : kBlock;
    // Byte 3 gets weight 0, which keeps A's fourth byte.
    for (size_t i = 0; i < m; ++i) w[i] = (((b[s + i] >> 24) * uf) >> 9) * 0x00010101u;
    blend127_bytes(reinterpret_cast<uint8_t*>(a + s), reinterpret_cast<const uint8_t*>(b + s),
                   reinterpret_cast<const uint8_t*>(w), m * 4);
  }
}

void lumakey_plain(uint32_t* __restrict a, const uint32_t* __restrict b, size_t n, int f, int key_level) {
  const int lo = 256 + key_level, d = 256 - 2 * key_level, j0 = 2 * f;
  const float fd = 1.f / static_cast<float>(d);
  alignas(32) uint32_t w[kBlock];
  for (size_t s = 0; s < n; s += kBlock) {
    const size_t m = n - s < kBlock ? n - s : kBlock;
    for (size_t i = 0; i < m; ++i) {
      w[i] = static_cast<uint32_t>(ramp_fast(j0 + colour_mean(b[s + i]), lo, d, 255, fd)) * 0x01010101u;
    }
    mix_bytes(reinterpret_cast<uint8_t*>(a + s), reinterpret_cast<const uint8_t*>(b + s),
              reinterpret_cast<const uint8_t*>(w), m * 4);
  }
}

void lumashade_plain(uint32_t* __restrict a, const uint32_t* __restrict b, size_t n, int f, int key_level) {
  const int lo = 256 + key_level, d = 256 - 2 * key_level, j0 = 2 * f;
  const float fd = 1.f / static_cast<float>(d);
  alignas(32) uint32_t w[kBlock];
  for (size_t s = 0; s < n; s += kBlock) {
    const size_t m = n - s < kBlock ? n - s : kBlock;
    for (size_t i = 0; i < m; ++i) {
      const uint32_t ik = 127u - static_cast<uint32_t>(ramp_fast(j0 + colour_mean(b[s + i]), lo, d, 127, fd));
      w[i] = ik * 0x00010101u | 0x7F000000u;  // byte 3 scaled by 127/127: kept
    }
    scale127_bytes(reinterpret_cast<uint8_t*>(a + s), reinterpret_cast<const uint8_t*>(w), m * 4);
  }
}

#if VX_HAVE_AVX2
// AVX2 forms of the rules. Each gives exactly the plain form's result; the pixels left over
// after the last full step, and fader values a form cannot take, go to the plain form.
//
// Most handle a pixel's bytes as even (B, R) and odd (G, A) bytes, each in a 16-bit lane where
// the products stay exact; a byte blend puts the two halves back together. That saves the
// unpack and pack steps and the spreading of per-pixel weights a byte-per-lane layout needs.

// floor(x / 127) is v >> 6 for v = mulhi(x, 33027), x <= 32385: 33027 / 2^22 lies close
// enough above 1/127.
VX_AVX2 inline __m256i div127_hi(__m256i x) {
  return _mm256_mulhi_epu16(x, _mm256_set1_epi16(static_cast<short>(33027)));
}

// Low bytes of 16-bit lanes from `even`, high bytes from `odd`.
VX_AVX2 inline __m256i join_bytes(__m256i even, __m256i odd) {
  return _mm256_blendv_epi8(even, odd, _mm256_set1_epi16(static_cast<short>(0xFF00)));
}

// The key ramp for sixteen pixels of B at once, in 16-bit lanes: n = clamp(mean + j0 - lo, 0, d)
// and floor(n * full / d) as (n * k) >> 16 = n * kh + (n * kl >> 16). With
// k = ceil(full * 65536 / d) the product lies less than n / 65536 <= 1/256 above the true
// quotient, whose fraction is 0 or at most 1 - 1/d: the floor stays exact. Wide ramps (among
// them the default level 0) have kh = 0 and skip that half.
struct ramp_consts {
  __m256i up, down, d, kh, kl;
  bool narrow;
};
VX_AVX2 inline __m256i splat16(int v) { return _mm256_set1_epi16(static_cast<short>(v)); }
VX_AVX2 inline ramp_consts ramp_setup(int f, int key_level, int full) {
  const int shift = std::clamp(2 * f - (256 + key_level), -1024, 1024), d = 256 - 2 * key_level;
  const int k = (full * 65536 + d - 1) / d;
  return {splat16(shift > 0 ? shift : 0), splat16(shift < 0 ? -shift : 0), splat16(d), splat16(k >> 16),
          splat16(k & 0xFFFF), (k >> 16) != 0};
}

// Weights of the pixels of b0 and b1: 16-bit lane 2i holds b0's pixel i, lane 2i + 1 b1's.
template <bool Narrow>
VX_AVX2 inline __m256i ramp16(__m256i b0, __m256i b1, const ramp_consts& r) {
  // (b + g, r) per pixel, then the sum times 21856 = 683 << 5 in 32 bits: the high half is
  // sum * 683 >> 11, which is sum / 3 for sums up to 765.
  const __m256i ones = _mm256_set1_epi32(0x00010101), third = _mm256_set1_epi16(21856);
  const __m256i s0 = _mm256_madd_epi16(_mm256_maddubs_epi16(b0, ones), third);
  const __m256i s1 = _mm256_madd_epi16(_mm256_maddubs_epi16(b1, ones), third);
  const __m256i mean = _mm256_blend_epi16(_mm256_srli_epi32(s0, 16), s1, 0xAA);
  // Saturating steps clamp at 0 from below.
  const __m256i n = _mm256_min_epu16(_mm256_subs_epu16(_mm256_adds_epu16(mean, r.up), r.down), r.d);
  const __m256i low = _mm256_mulhi_epu16(n, r.kl);
  if constexpr (Narrow) return _mm256_add_epi16(_mm256_mullo_epi16(n, r.kh), low);
  return low;
}

// A ramp16 result spread so that each pixel's weight fills both 16-bit halves of its lane:
// first for b0's pixels, then for b1's.
struct weight_pair {
  __m256i w0, w1;
};
VX_AVX2 inline weight_pair spread(__m256i w) {
  const __m256i s0 = _mm256_setr_epi8(0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13,  //
                                      0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13);
  const __m256i s1 = _mm256_setr_epi8(2, 3, 2, 3, 6, 7, 6, 7, 10, 11, 10, 11, 14, 15, 14, 15,  //
                                      2, 3, 2, 3, 6, 7, 6, 7, 10, 11, 10, 11, 14, 15, 14, 15);
  return {_mm256_shuffle_epi8(w, s0), _mm256_shuffle_epi8(w, s1)};
}

VX_AVX2 inline __m256i load8(const uint32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
VX_AVX2 inline void store8(uint32_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

VX_AVX2 void alfa_avx2(uint32_t* a, const uint32_t* b, size_t n, int f) {
  // B's fourth byte into the low byte of both 16-bit halves of its pixel.
  const __m256i alpha = _mm256_setr_epi8(3, -128, 3, -128, 7, -128, 7, -128, 11, -128, 11, -128, 15, -128, 15, -128,  //
                                         3, -128, 3, -128, 7, -128, 7, -128, 11, -128, 11, -128, 15, -128, 15, -128);
  const __m256i vf = _mm256_set1_epi16(static_cast<short>(f << 7)), c127 = _mm256_set1_epi16(127);
  const __m256i m = _mm256_set1_epi16(0x00FF), floor_bits = _mm256_set1_epi16(~63);
  const __m256i fourth = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  size_t i = 0;
  for (; f >= 0 && f <= 255 && i + 8 <= n; i += 8) {
    const __m256i pa = load8(a + i), pb = load8(b + i);
    // alpha * f >> 9 as mulhi(alpha, f << 7): 0..127.
    const __m256i w = _mm256_mulhi_epu16(_mm256_shuffle_epi8(pb, alpha), vf), iw = _mm256_sub_epi16(c127, w);
    const __m256i even =
        _mm256_add_epi16(_mm256_srli_epi16(div127_hi(_mm256_mullo_epi16(_mm256_and_si256(pa, m), iw)), 6),
                         _mm256_srli_epi16(div127_hi(_mm256_mullo_epi16(_mm256_and_si256(pb, m), w)), 6));
    // Both quotients with their fractions cut off, summed, then shifted straight to the high byte.
    const __m256i odd = _mm256_slli_epi16(
        _mm256_add_epi16(_mm256_and_si256(div127_hi(_mm256_mullo_epi16(_mm256_srli_epi16(pa, 8), iw)), floor_bits),
                         _mm256_and_si256(div127_hi(_mm256_mullo_epi16(_mm256_srli_epi16(pb, 8), w)), floor_bits)),
        2);
    // The fourth byte stays A's.
    store8(a + i, _mm256_blendv_epi8(join_bytes(even, odd), pa, fourth));
  }
  alfa_plain(a + i, b + i, n - i, f);
}

// (a * (256 - w) + b * w) >> 8 per byte, w in both 16-bit halves of each pixel's lane; every
// sum stays below 65536.
VX_AVX2 inline __m256i key_mix(__m256i pa, __m256i pb, __m256i w) {
  const __m256i m = _mm256_set1_epi16(0x00FF), iw = _mm256_sub_epi16(_mm256_set1_epi16(256), w);
  const __m256i even = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_and_si256(pa, m), iw),
                                                          _mm256_mullo_epi16(_mm256_and_si256(pb, m), w)),
                                         8);
  const __m256i odd = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_srli_epi16(pa, 8), iw),
                                       _mm256_mullo_epi16(_mm256_srli_epi16(pb, 8), w));
  return join_bytes(even, odd);
}

template <bool Narrow>
VX_AVX2 size_t lumakey_steps(uint32_t* a, const uint32_t* b, size_t n, const ramp_consts& r) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256i b0 = load8(b + i), b1 = load8(b + i + 8);
    const weight_pair w = spread(ramp16<Narrow>(b0, b1, r));
    store8(a + i, key_mix(load8(a + i), b0, w.w0));
    store8(a + i + 8, key_mix(load8(a + i + 8), b1, w.w1));
  }
  return i;
}

VX_AVX2 void lumakey_avx2(uint32_t* a, const uint32_t* b, size_t n, int f, int key_level) {
  const ramp_consts r = ramp_setup(f, key_level, 255);
  const size_t i = r.narrow ? lumakey_steps<true>(a, b, n, r) : lumakey_steps<false>(a, b, n, r);
  lumakey_plain(a + i, b + i, n - i, f, key_level);
}

// a * k / 127 per colour byte, k in both 16-bit halves of ke; ko has 127 in the high half,
// which keeps the fourth byte.
VX_AVX2 inline __m256i shade_mix(__m256i pa, __m256i ke, __m256i ko) {
  const __m256i m = _mm256_set1_epi16(0x00FF);
  const __m256i even = _mm256_srli_epi16(div127_hi(_mm256_mullo_epi16(_mm256_and_si256(pa, m), ke)), 6);
  // v << 2 puts bits 6..13 of v, the quotient, in the high byte.
  const __m256i odd = _mm256_slli_epi16(div127_hi(_mm256_mullo_epi16(_mm256_srli_epi16(pa, 8), ko)), 2);
  return join_bytes(even, odd);
}

template <bool Narrow>
VX_AVX2 size_t lumashade_steps(uint32_t* a, const uint32_t* b, size_t n, const ramp_consts& r) {
  const __m256i c127 = _mm256_set1_epi16(127);
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256i b0 = load8(b + i), b1 = load8(b + i + 8);
    const weight_pair k = spread(_mm256_sub_epi16(c127, ramp16<Narrow>(b0, b1, r)));
    store8(a + i, shade_mix(load8(a + i), k.w0, _mm256_blend_epi16(k.w0, c127, 0xAA)));
    store8(a + i + 8, shade_mix(load8(a + i + 8), k.w1, _mm256_blend_epi16(k.w1, c127, 0xAA)));
  }
  return i;
}

VX_AVX2 void lumashade_avx2(uint32_t* a, const uint32_t* b, size_t n, int f, int key_level) {
  const ramp_consts r = ramp_setup(f, key_level, 127);
  const size_t i = r.narrow ? lumashade_steps<true>(a, b, n, r) : lumashade_steps<false>(a, b, n, r);
  lumashade_plain(a + i, b + i, n - i, f, key_level);
}

// The cross rule as one multiply-add per byte pair: with both pictures' bytes moved to -128..127,
// (a - 128) * (256 - f) + (b - 128) * f is exactly a * (256 - f) + b * f - 32768, which fits
// 16 signed bits, and its high byte moved back is the result. Fader 0 would need the weight 256.
VX_AVX2 void cross_avx2(uint32_t* a, const uint32_t* b, size_t n, int f) {
  const __m256i W = splat16(f << 8 | ((256 - f) & 0xFF)), flip = _mm256_set1_epi8(-128);
  size_t i = 0;
  for (; f >= 1 && f <= 255 && i + 8 <= n; i += 8) {
    const __m256i pa = _mm256_xor_si256(load8(a + i), flip), pb = _mm256_xor_si256(load8(b + i), flip);
    const __m256i lo = _mm256_srai_epi16(_mm256_maddubs_epi16(W, _mm256_unpacklo_epi8(pa, pb)), 8);
    const __m256i hi = _mm256_srai_epi16(_mm256_maddubs_epi16(W, _mm256_unpackhi_epi8(pa, pb)), 8);
    store8(a + i, _mm256_xor_si256(_mm256_packs_epi16(lo, hi), flip));
  }
  cross_plain(a + i, b + i, n - i, f);
}

// floor(x * W / 65536) per byte of x for one 16-bit factor W. The odd bytes sit 8 bits up,
// so their product's high byte is already the quotient.
VX_AVX2 inline __m256i scale_bytes(__m256i x, __m256i W) {
  const __m256i m = _mm256_set1_epi16(0x00FF);
  return join_bytes(_mm256_mulhi_epu16(_mm256_and_si256(x, m), W), _mm256_mulhi_epu16(_mm256_andnot_si256(m, x), W));
}

// A + B * w / 128 per byte, saturated, or B + A * w / 128 past the split; w must be 0..127 for
// the 16-bit factor, which leaves out one fader value.
VX_AVX2 void add_avx2(uint32_t* a, const uint32_t* b, size_t n, int f, int split) {
  const bool swap = f >= split;
  const int w = swap ? 255 - f : f;
  const __m256i W = splat16(w << 9);
  size_t i = 0;
  for (; w >= 0 && w <= 127 && i + 8 <= n; i += 8) {
    const __m256i pa = load8(a + i), pb = load8(b + i);
    store8(a + i, swap ? _mm256_adds_epu8(pb, scale_bytes(pa, W)) : _mm256_adds_epu8(pa, scale_bytes(pb, W)));
  }
  add_plain(a + i, b + i, n - i, f, split);
}

// v = x - y per byte, written as v for v >= 0 and -v - 1 below: two saturating differences,
// one of them 0.
VX_AVX2 inline __m256i dif_bytes(__m256i x, __m256i y) {
  return _mm256_or_si256(_mm256_subs_epu8(x, y), _mm256_subs_epu8(_mm256_subs_epu8(y, x), _mm256_set1_epi8(1)));
}

// A - B * w / 128, or A * w / 128 - B from 127 on; w 0..127.
VX_AVX2 void dif_avx2(uint32_t* a, const uint32_t* b, size_t n, int f) {
  const bool swap = f >= 127;
  const int w = swap ? 255 - f : f;
  const __m256i W = splat16(w << 9);
  size_t i = 0;
  for (; w >= 0 && w <= 127 && i + 8 <= n; i += 8) {
    const __m256i pa = load8(a + i), pb = load8(b + i);
    store8(a + i, swap ? dif_bytes(scale_bytes(pa, W), pb) : dif_bytes(pa, scale_bytes(pb, W)));
  }
  dif_plain(a + i, b + i, n - i, f);
}

// (x * (256 - g) + m * g) >> 8 is m + (x - m) * (256 - g) / 256 and (m * (256 - g) + y * g) >> 8
// is m + (y - m) * g / 256, with m = a * b >> 8 never above a or b: one scaled difference per byte.
VX_AVX2 void colorize_avx2(uint32_t* a, const uint32_t* b, size_t n, int f) {
  const bool low = f < 128;
  const __m256i W = splat16((low ? 256 - 2 * f : 2 * f - 256) << 8), m = _mm256_set1_epi16(0x00FF);
  size_t i = 0;
  // Fader 0 would need the factor 256.
  for (; f >= 1 && f <= 255 && i + 8 <= n; i += 8) {
    const __m256i pa = load8(a + i), pb = load8(b + i);
    const __m256i ab = join_bytes(_mm256_mulhi_epu16(_mm256_and_si256(pa, m), _mm256_slli_epi16(pb, 8)),
                                  _mm256_mulhi_epu16(_mm256_andnot_si256(m, pa), _mm256_andnot_si256(m, pb)));
    store8(a + i, _mm256_add_epi8(ab, scale_bytes(_mm256_sub_epi8(low ? pa : pb, ab), W)));
  }
  colorize_plain(a + i, b + i, n - i, f);
}

#endif

}  // namespace

void blend_cross(uint32_t* a, const uint32_t* b, size_t n, int f) { VX_WIDE_OR_PLAIN(cross_avx2, cross_plain)(a, b, n, f); }

void blend_add(uint32_t* a, const uint32_t* b, size_t n, int f, int split) { VX_WIDE_OR_PLAIN(add_avx2, add_plain)(a, b, n, f, split); }

void blend_dif(uint32_t* a, const uint32_t* b, size_t n, int f) { VX_WIDE_OR_PLAIN(dif_avx2, dif_plain)(a, b, n, f); }

void blend_colorize(uint32_t* a, const uint32_t* b, size_t n, int f) { VX_WIDE_OR_PLAIN(colorize_avx2, colorize_plain)(a, b, n, f); }

void blend_alfa(uint32_t* a, const uint32_t* b, size_t n, int f) { VX_WIDE_OR_PLAIN(alfa_avx2, alfa_plain)(a, b, n, f); }

void lumakey_luma(uint32_t* a, const uint32_t* b, size_t n, int f, int key_level) {
  VX_WIDE_OR_PLAIN(lumakey_avx2, lumakey_plain)(a, b, n, f, std::clamp(key_level, 0, kMaxKeyLevel));
}

void lumashade_luma(uint32_t* a, const uint32_t* b, size_t n, int f, int key_level) {
  VX_WIDE_OR_PLAIN(lumashade_avx2, lumashade_plain)(a, b, n, f, std::clamp(key_level, 0, kMaxKeyLevel));
}

// The rgb keys are the rarely used forms; a per-value table keeps them simple.
void lumakey_rgb(uint32_t* a, const uint32_t* b, size_t n, int f, int key_level) {
  uint8_t k[256];
  for (int v = 0; v < 256; ++v) k[v] = static_cast<uint8_t>(key_ramp(2 * f + v, key_level, 127));
  for (size_t i = 0; i < n; ++i) {
    uint32_t pa = a[i], pb = b[i], out = pa & 0xFF000000u;
    for (int s = 0; s < 24; s += 8) {
      uint32_t ca = (pa >> s) & 0xFF, cb = (pb >> s) & 0xFF, kk = k[cb];
      out |= ((scale127(ca, 127 - kk) + scale127(cb, kk)) & 0xFF) << s;
    }
    a[i] = out;
  }
}

void lumashade_rgb(uint32_t* a, const uint32_t* b, size_t n, int f, int key_level) {
  uint8_t k[256];
  for (int v = 0; v < 256; ++v) k[v] = static_cast<uint8_t>(key_ramp(2 * f + v, key_level, 127));
  for (size_t i = 0; i < n; ++i) {
    uint32_t pa = a[i], pb = b[i], out = pa & 0xFF000000u;
    for (int s = 0; s < 24; s += 8) out |= scale127((pa >> s) & 0xFF, 127u - k[(pb >> s) & 0xFF]) << s;
    a[i] = out;
  }
}

VX_KERNEL void lumacut_luma(uint32_t* __restrict a, const uint32_t* __restrict b, size_t n, int f, bool inverse) {
  if (!inverse) {
    const uint32_t t = static_cast<uint32_t>(765 - 3 * f);
    for (size_t i = 0; i < n; ++i) {
      uint32_t pb = b[i];
      uint32_t s = (pb & 0xFF) + ((pb >> 8) & 0xFF) + ((pb >> 16) & 0xFF);
      a[i] = s > t ? pb : a[i];
    }
  } else {
    const uint32_t t = static_cast<uint32_t>(3 * f);
    for (size_t i = 0; i < n; ++i) {
      uint32_t pb = b[i];
      uint32_t s = (pb & 0xFF) + ((pb >> 8) & 0xFF) + ((pb >> 16) & 0xFF);
      a[i] = s < t ? pb : a[i];
    }
  }
}

VX_KERNEL void lumacut_rgb(uint32_t* __restrict a32, const uint32_t* __restrict b32, size_t n, int f, bool inverse) {
  uint8_t* __restrict a = reinterpret_cast<uint8_t*>(a32);
  const uint8_t* __restrict b = reinterpret_cast<const uint8_t*>(b32);
  // Byte 3 of the target stays: every fourth byte is skipped by the mask.
  const int t = inverse ? f : 255 - f;
  for (size_t i = 0; i < n * 4; ++i) {
    const uint8_t va = a[i], vb = b[i];
    const bool colour = (i & 3) != 3;
    const bool pass = inverse ? vb < t : vb > t;
    a[i] = colour && pass ? vb : va;
  }
}

VX_KERNEL void map_wipe(uint32_t* __restrict a, const uint32_t* __restrict b, const uint8_t* __restrict map, size_t n,
                        int f, int rot) {
  const uint32_t base = static_cast<uint32_t>(rot + 255), uf = static_cast<uint32_t>(f);
  for (size_t i = 0; i < n; ++i) {
    const uint32_t pa = a[i], pb = b[i];
    a[i] = ((base - map[i]) & 0xFF) <= uf ? pb : pa;
  }
}

void lookup_bytes_plain(uint8_t* __restrict out, const uint8_t* __restrict in, size_t n, const uint8_t* __restrict table) {
  for (size_t i = 0; i < n; ++i) out[i] = table[in[i]];
}

#if VX_HAVE_AVX512VBMI
// 64 bytes a step: two 128-entry byte permutes, the byte's top bit picks between them.
VX_AVX512VBMI void lookup_bytes_vbmi(uint8_t* out, const uint8_t* in, size_t n, const uint8_t* table) {
  const __m512i t0 = _mm512_loadu_si512(table), t1 = _mm512_loadu_si512(table + 64);
  const __m512i t2 = _mm512_loadu_si512(table + 128), t3 = _mm512_loadu_si512(table + 192);
  size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    const __m512i v = _mm512_loadu_si512(in + i);
    const __m512i lo = _mm512_permutex2var_epi8(t0, v, t1);
    const __m512i hi = _mm512_permutex2var_epi8(t2, v, t3);
    _mm512_storeu_si512(out + i, _mm512_mask_blend_epi8(_mm512_movepi8_mask(v), lo, hi));
  }
  lookup_bytes_plain(out + i, in + i, n - i, table);
}
#endif

void lookup_bytes(uint8_t* out, const uint8_t* in, size_t n, const uint8_t* table) {
#if VX_HAVE_AVX512VBMI
  if (cpu_has_avx512vbmi()) {
    lookup_bytes_vbmi(out, in, n, table);
    return;
  }
#endif
  lookup_bytes_plain(out, in, n, table);
}

namespace {

VX_KERNEL void mix_by_weights(uint32_t* __restrict a, const uint32_t* __restrict b, const uint8_t* __restrict w,
                              size_t n) {
  for (size_t i = 0; i < n; ++i) a[i] = mix_pixel(a[i], b[i], w[i]);
}

}  // namespace

void map_blend(uint32_t* a, const uint32_t* b, const uint8_t* map, size_t n, const uint8_t* weights) {
  // The weights of a stretch of pixels first (a table lookup), then the mix without lookups,
  // which the compiler widens.
  constexpr size_t kChunk = 1024;
  uint8_t w[kChunk];
  for (size_t i = 0; i < n; i += kChunk) {
    const size_t m = n - i < kChunk ? n - i : kChunk;
    lookup_bytes(w, map + i, m, weights);
    mix_by_weights(a + i, b + i, w, m);
  }
}

}  // namespace vx
