#include "mixer/blend.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VX_HAVE_AVX2 1
#else
#define VX_HAVE_AVX2 0
#endif

namespace vx {

// Hot kernels get an AVX2 copy picked at load time; the plain copy stays correct on any x86-64.
#if defined(__x86_64__) && !defined(VX_SANITIZED) && defined(__GNUC__) && !defined(__clang__)
#define VX_KERNEL __attribute__((target_clones("avx2", "default")))
#else
#define VX_KERNEL
#endif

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

}  // namespace

VX_KERNEL void blend_cross(uint32_t* __restrict a32, const uint32_t* __restrict b32, size_t n, int f) {
  uint8_t* __restrict a = reinterpret_cast<uint8_t*>(a32);
  const uint8_t* __restrict b = reinterpret_cast<const uint8_t*>(b32);
  const uint16_t wf = static_cast<uint16_t>(f), wa = static_cast<uint16_t>(256 - f);
  for (size_t i = 0; i < n * 4; ++i)
    a[i] = static_cast<uint8_t>((static_cast<uint16_t>(a[i] * wa) + static_cast<uint16_t>(b[i] * wf)) >> 8);
}

VX_KERNEL void blend_add(uint32_t* __restrict a32, const uint32_t* __restrict b32, size_t n, int f, int split) {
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

VX_KERNEL void blend_dif(uint32_t* __restrict a32, const uint32_t* __restrict b32, size_t n, int f) {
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

VX_KERNEL void blend_colorize(uint32_t* __restrict a32, const uint32_t* __restrict b32, size_t n, int f) {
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
// AVX2 forms of the per-pixel-weight rules: eight pixels per step, every byte in a 16-bit
// lane. Each gives exactly the plain form's result; the last n % 8 pixels go to the plain form.
#define VX_AVX2 __attribute__((target("avx2")))

// floor(x / 127) in 16-bit lanes, x <= 32385: 33027 / 2^22 lies close enough above 1/127.
VX_AVX2 inline __m256i div127_epi16(__m256i x) {
  return _mm256_srli_epi16(_mm256_mulhi_epu16(x, _mm256_set1_epi16(static_cast<short>(33027))), 6);
}

// Byte 0 of each 32-bit lane (a weight) copied into the 16-bit lanes of that pixel's bytes, in
// the order unpacklo/unpackhi_epi8 put the pixels' bytes; with `all` the fourth byte gets it
// too, otherwise 0.
struct wide_weight {
  __m256i lo, hi;
};
VX_AVX2 inline wide_weight widen_weight(__m256i w, bool all) {
  const char x = all ? 0 : -128, y = all ? 4 : -128, u = all ? 8 : -128, v = all ? 12 : -128;
  const __m256i mlo = _mm256_setr_epi8(0, -128, 0, -128, 0, -128, x, -128, 4, -128, 4, -128, 4, -128, y, -128,  //
                                       0, -128, 0, -128, 0, -128, x, -128, 4, -128, 4, -128, 4, -128, y, -128);
  const __m256i mhi = _mm256_setr_epi8(8, -128, 8, -128, 8, -128, u, -128, 12, -128, 12, -128, 12, -128, v, -128,  //
                                       8, -128, 8, -128, 8, -128, u, -128, 12, -128, 12, -128, 12, -128, v, -128);
  return {_mm256_shuffle_epi8(w, mlo), _mm256_shuffle_epi8(w, mhi)};
}

// The key ramp's constants: n = clamp(mean + j0 - lo, 0, d) and floor(n * full / d) as
// (n * k) >> 16. With k = ceil(full * 65536 / d) the product lies less than n / 65536 <= 1/256
// above the true quotient, whose fraction is 0 or at most 1 - 1/d: the floor stays exact.
struct ramp_consts {
  __m256i up, down, d, k;
};
VX_AVX2 inline ramp_consts ramp_setup(int f, int key_level, int full) {
  const int shift = 2 * f - (256 + key_level), d = 256 - 2 * key_level;
  return {_mm256_set1_epi32(shift > 0 ? shift : 0), _mm256_set1_epi32(shift < 0 ? -shift : 0), _mm256_set1_epi32(d),
          _mm256_set1_epi32((full * 65536 + d - 1) / d)};
}

// The mean of B's three colour bytes, placed on the key's ramp and scaled to 0..full.
VX_AVX2 inline __m256i ramp_avx2(__m256i pb, const ramp_consts& r) {
  // (b + g, r) per pixel in 16-bit lanes, then sum * 683 in 32 bits: >> 11 is sum / 3.
  const __m256i pairs = _mm256_maddubs_epi16(pb, _mm256_set1_epi32(0x00010101));
  const __m256i mean = _mm256_srli_epi32(_mm256_madd_epi16(pairs, _mm256_set1_epi16(683)), 11);
  // Saturating steps in the low 16 bits clamp at 0; the high halves stay 0.
  const __m256i n = _mm256_min_epi32(_mm256_subs_epu16(_mm256_adds_epu16(mean, r.up), r.down), r.d);
  return _mm256_srli_epi32(_mm256_mullo_epi32(n, r.k), 16);
}

VX_AVX2 void alfa_avx2(uint32_t* a, const uint32_t* b, size_t n, int f) {
  const __m256i vf = _mm256_set1_epi32(f), c127 = _mm256_set1_epi16(127), z = _mm256_setzero_si256();
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i pa = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
    const __m256i pb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
    // alpha * f >> 9 is 0..127; the fourth byte gets weight 0 and so keeps A's.
    const wide_weight w = widen_weight(_mm256_srli_epi32(_mm256_mullo_epi16(_mm256_srli_epi32(pb, 24), vf), 9), false);
    const __m256i rl = _mm256_add_epi16(
        div127_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(pa, z), _mm256_sub_epi16(c127, w.lo))),
        div127_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(pb, z), w.lo)));
    const __m256i rh = _mm256_add_epi16(
        div127_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(pa, z), _mm256_sub_epi16(c127, w.hi))),
        div127_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(pb, z), w.hi)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(a + i), _mm256_packus_epi16(rl, rh));
  }
  alfa_plain(a + i, b + i, n - i, f);
}

VX_AVX2 void lumakey_avx2(uint32_t* a, const uint32_t* b, size_t n, int f, int key_level) {
  const ramp_consts r = ramp_setup(f, key_level, 255);
  const __m256i m = _mm256_set1_epi32(0x00FF00FF), c256 = _mm256_set1_epi16(256);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i pa = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
    const __m256i pb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
    const __m256i w32 = ramp_avx2(pb, r);
    // The pixel's weight in both 16-bit halves; even and odd bytes each sit in 16-bit lanes,
    // where a * (256 - w) + b * w <= 65280 stays exact.
    const __m256i w = _mm256_or_si256(w32, _mm256_slli_epi32(w32, 16)), iw = _mm256_sub_epi16(c256, w);
    const __m256i even = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_and_si256(pa, m), iw),
                                                            _mm256_mullo_epi16(_mm256_and_si256(pb, m), w)),
                                           8);
    const __m256i odd = _mm256_andnot_si256(m, _mm256_add_epi16(_mm256_mullo_epi16(_mm256_srli_epi16(pa, 8), iw),
                                                                _mm256_mullo_epi16(_mm256_srli_epi16(pb, 8), w)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(a + i), _mm256_or_si256(even, odd));
  }
  lumakey_plain(a + i, b + i, n - i, f, key_level);
}

VX_AVX2 void lumashade_avx2(uint32_t* a, const uint32_t* b, size_t n, int f, int key_level) {
  const ramp_consts r = ramp_setup(f, key_level, 127);
  const __m256i c127 = _mm256_set1_epi32(127), z = _mm256_setzero_si256();
  // The fourth byte is scaled by 127/127: kept.
  const __m256i keep = _mm256_setr_epi16(0, 0, 0, 127, 0, 0, 0, 127, 0, 0, 0, 127, 0, 0, 0, 127);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i pa = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
    const __m256i pb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
    const wide_weight w = widen_weight(_mm256_sub_epi32(c127, ramp_avx2(pb, r)), false);
    const __m256i rl = div127_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(pa, z), _mm256_or_si256(w.lo, keep)));
    const __m256i rh = div127_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(pa, z), _mm256_or_si256(w.hi, keep)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(a + i), _mm256_packus_epi16(rl, rh));
  }
  lumashade_plain(a + i, b + i, n - i, f, key_level);
}

const bool g_avx2 = __builtin_cpu_supports("avx2");
#endif

}  // namespace

void blend_alfa(uint32_t* a, const uint32_t* b, size_t n, int f) {
#if VX_HAVE_AVX2
  if (g_avx2) return alfa_avx2(a, b, n, f);
#endif
  alfa_plain(a, b, n, f);
}

void lumakey_luma(uint32_t* a, const uint32_t* b, size_t n, int f, int key_level) {
#if VX_HAVE_AVX2
  if (g_avx2) return lumakey_avx2(a, b, n, f, key_level);
#endif
  lumakey_plain(a, b, n, f, key_level);
}

void lumashade_luma(uint32_t* a, const uint32_t* b, size_t n, int f, int key_level) {
#if VX_HAVE_AVX2
  if (g_avx2) return lumashade_avx2(a, b, n, f, key_level);
#endif
  lumashade_plain(a, b, n, f, key_level);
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

void map_blend(uint32_t* __restrict a, const uint32_t* __restrict b, const uint8_t* __restrict map, size_t n,
               const uint8_t* __restrict weights) {
  for (size_t i = 0; i < n; ++i) a[i] = mix_pixel(a[i], b[i], weights[map[i]]);
}

}  // namespace vx
