/*
 * Filters for a frame pair: each one reads the picture in f.p and either changes it in place, or
 * writes into the scratch frame f.s and then calls f.exchange() so the scratch becomes the
 * picture. Pixels are 32-bit words whose low three bytes are the colours; the top byte is copied,
 * skipped or cleared depending on the filter. filter_state holds buffers allocated by
 * filter_state_init for one frame width: a 512 x 512 emboss table with its cache key, a sort row,
 * vectorize points and the random dither matrix. flt_emboss needs this state to be set up, and
 * flt_dither uses it for its random type.
 */
#include "posteffects/filters.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/alloc.h"
#include "core/slices.h"
#include "gfx/colour_table.h"

namespace vx {

namespace {

// Byte views of a pixel array: byte 4*i+c is colour byte c of pixel i, and c == 3 is the top byte.
inline uint8_t* bytes(uint32_t* p) { return reinterpret_cast<uint8_t*>(p); }
inline const uint8_t* bytes(const uint32_t* p) { return reinterpret_cast<const uint8_t*>(p); }
// The sum of the three colour bytes, 0..765, so luma3(p) / 3 is their mean.
inline int luma3(uint32_t p) { return int(p & 255) + int((p >> 8) & 255) + int((p >> 16) & 255); }

// The outer n pixels of every side take the pixels mirrored from inside.
void mirror_border(uint32_t* p, int w, int h, int n) {
  // The cap keeps the mirrored source rows (2n-1-i) inside the picture. With n = 2, row 0 takes
  // row 3 and row 1 takes row 2. The rows are done first, so the column pass also covers the
  // corners.
  n = std::min(n, std::min(w, h) / 2);
  if (n <= 0) return;
  for (int i = 0; i < n; ++i) {
    std::memcpy(p + size_t(i) * w, p + size_t(2 * n - 1 - i) * w, size_t(w) * 4);
    std::memcpy(p + size_t(h - 1 - i) * w, p + size_t(h - 2 * n + i) * w, size_t(w) * 4);
  }
  for (int y = 0; y < h; ++y) {
    uint32_t* r = p + size_t(y) * w;
    for (int i = 0; i < n; ++i) {
      r[i] = r[2 * n - 1 - i];
      r[w - 1 - i] = r[w - 2 * n + i];
    }
  }
}

// Copies only the outer ring: the first and last rows, and the first and last pixel of each row
// between them.
void copy_ring(uint32_t* dst, const uint32_t* src, int w, int h) {
  std::memcpy(dst, src, size_t(w) * 4);
  std::memcpy(dst + size_t(h - 1) * w, src + size_t(h - 1) * w, size_t(w) * 4);
  for (int y = 1; y < h - 1; ++y) {
    dst[size_t(y) * w] = src[size_t(y) * w];
    dst[size_t(y) * w + w - 1] = src[size_t(y) * w + w - 1];
  }
}

}  // namespace

bool filter_state_init(filter_state& s, int w, int h) {
  // Freeing first lets a second init for a new size reuse the same state without leaking the old
  // buffers.
  filter_state_free(s);
  if (w < 1 || h < 1) return false;
  // 512 x 512 bytes: flt_emboss indexes this table by two neighbour differences, each in
  // -255..255, offset by 256.
  s.emboss_table = static_cast<uint8_t*>(engine_alloc(512 * 512));
  s.sort_len = w;
  s.sort_tmp = static_cast<uint32_t*>(engine_alloc(size_t(w) * 4));
  s.vec_x = static_cast<float*>(engine_alloc(kVectorizeMaxPoints * sizeof(float)));
  s.vec_y = static_cast<float*>(engine_alloc(kVectorizeMaxPoints * sizeof(float)));
  // If any allocation fails, everything is released and false is returned, so a caller never sees
  // a half-built state.
  if (!s.emboss_table || !s.sort_tmp || !s.vec_x || !s.vec_y) {
    filter_state_free(s);
    return false;
  }
  return true;
}

void filter_state_free(filter_state& s) {
  engine_free(s.emboss_table);
  engine_free(s.sort_tmp);
  engine_free(s.vec_x);
  engine_free(s.vec_y);
  s = filter_state();
}

// Clearing the key makes the next flt_emboss rebuild its table. The key holds only level, ex and
// ey, so this call is needed after the light map or the curve changes.
void filter_state_forget(filter_state& s) { s.emboss_key = -1; }

// ------------------------------------------------------------------ COUNTOUR
void flt_countour(fx_frames& f, int type, int step) {
  const int w = f.w, h = f.h;
  if (w < 3 || h < 3) return;
  step = std::clamp(step, 1, 255);
  std::memset(f.s, 0, f.n() * 4);
  // A pixel is on a contour when its neighbours fall into different bands between levels.
  if (type < 3) {
    // Band of a three-byte sum. With step 10, d = 30: sums 1..30 fall in band 0 and 31..60 in band
    // 1, and the band is capped at 767 / 30 = 25.
    uint8_t band[766];
    const int d = 3 * step;
    const int levels = (767) / d;  // levels d, 2d, ... below 768
    for (int v = 0; v < 766; ++v) band[v] = uint8_t(v == 0 ? 0 : std::min(levels, (v - 1) / d));
    // The range starts at the pixel (1, 1) and stays one pixel away from the first and last rows,
    // so i - w and i + w are always inside the picture.
    const size_t first = size_t(w) + 1, count = size_t(w) * size_t(h - 2) - 2;
    for (size_t i = first; i < first + count; ++i) {
      // Only the right, upper and lower neighbours are compared here, and the contour pixel copies
      // the whole original word.
      const int r = band[luma3(f.p[i + 1])], u = band[luma3(f.p[i - w])], dn = band[luma3(f.p[i + w])];
      if (r != u || u != dn) f.s[i] = f.p[i];
    }
  } else {
    uint8_t band[256];
    const int levels = 255 / step;  // levels s, 2s, ... below 256
    for (int v = 0; v < 256; ++v) band[v] = uint8_t(v == 0 ? 0 : std::min(levels, (v - 1) / step));
    const uint8_t* p = bytes(f.p);
    uint8_t* s = bytes(f.s);
    // In the per-byte variant each colour byte is banded by its own value. Bytes with (i & 3) == 3
    // are skipped and stay 0 in the scratch frame.
    const size_t first = (size_t(w) + 1) * 4, last = (size_t(w) * size_t(h - 1) - 1) * 4, row = size_t(w) * 4;
    for (size_t i = first; i < last; ++i) {
      if ((i & 3) == 3) continue;
      const int l = band[p[i - 4]], r = band[p[i + 4]], u = band[p[i - row]], dn = band[p[i + row]];
      if (l != r || r != u || u != dn) s[i] = p[i];
    }
  }
  // Types 0 and 3 show the contours alone on black. Because s holds p's own values at each
  // contour, type 1 or 4 doubles them (capped at 255), and the other types set them to 0.
  if (type == 0 || type == 3) {
    f.exchange();
    return;
  }
  uint8_t* p = bytes(f.p);
  const uint8_t* s = bytes(f.s);
  const size_t n = f.n() * 4;
  if (type == 1 || type == 4)
    for (size_t i = 0; i < n; ++i) p[i] = uint8_t(std::min(255, p[i] + s[i]));
  else
    for (size_t i = 0; i < n; ++i) p[i] = uint8_t(std::max(0, p[i] - s[i]));
}

// ------------------------------------------------------------------ BLUR
// Sizes 1 and 2: the four and the eight neighbours. Sizes 3 to 6: the eight compass neighbours
// at distance 2 (size 3), at distances 1 and 2 (size 4), 1 to 3 (size 5) and 1 to 4 (size 6),
// so each size reaches as far as its border is wide.
void flt_blur(fx_frames& f, int size) {
  const int w = f.w, h = f.h;
  size = std::clamp(size, 1, 6);
  static const int border_of[7] = {0, 1, 1, 2, 2, 3, 4};
  // The border equals the farthest neighbour distance, so every offset read from the loop below
  // stays inside the picture.
  const int border = border_of[size];
  if (w <= 2 * border || h <= 2 * border) return;
  const int rowb = w * 4;
  int offs[40];
  int count = 0;
  if (size == 1) {
    offs[count++] = -4, offs[count++] = 4, offs[count++] = -rowb, offs[count++] = rowb;
  } else {
    // Distance ranges: size 2 uses d = 1, size 3 uses d = 2 only, and sizes 4, 5 and 6 use d =
    // 1..border. Size 6 gives 4 x 8 = 32 offsets, which fits offs[40].
    int dmin = size == 2 ? 1 : (size == 3 ? 2 : 1), dmax = size == 2 ? 1 : border;
    for (int d = dmin; d <= dmax; ++d)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          if (dx || dy) offs[count++] = (dy * rowb + dx * 4) * d;
  }
  const uint8_t* p = bytes(f.p);
  uint8_t* s = bytes(f.s);
  for (int y = border; y < h - border; ++y) {
    const size_t from = (size_t(y) * w + border) * 4, to = (size_t(y) * w + w - border) * 4;
    for (size_t i = from; i < to; ++i) {
      int sum = 0;
      // The mean leaves out the centre pixel. It runs over every byte, including the top byte.
      for (int k = 0; k < count; ++k) sum += p[ptrdiff_t(i) + offs[k]];
      s[i] = uint8_t(sum / count);
    }
  }
  f.exchange();
  // The loop never writes the border of the scratch frame. After the exchange that border holds
  // stale pixels, and mirroring replaces them.
  mirror_border(f.p, w, h, border);
}

// ------------------------------------------------------------------ DITHER
namespace {

const uint8_t kDither0[16] = {0, 192, 48, 240, 128, 64, 176, 112, 32, 224, 16, 208, 160, 96, 144, 80};
const uint8_t kDither1[16] = {16, 80, 144, 32, 128, 192, 208, 96, 64, 240, 224, 160, 0, 176, 112, 48};

// Clustered dots: 0 at the centre cell, rising with the distance to 255 in the corner.
struct clustered {
  uint8_t m8[64], m16[256];
  clustered() {
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x)
        m8[y * 8 + x] = uint8_t(std::lround(255.0 * std::hypot(x - 4, y - 4) / std::hypot(4, 4)));
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x)
        m16[y * 16 + x] = uint8_t(std::lround(255.0 * std::hypot(x - 8, y - 8) / std::hypot(8, 8)));
  }
};
const clustered kClustered;

}  // namespace

void flt_dither(fx_frames& f, filter_state& st, int type, int level, uint32_t high, uint32_t low,
                const fx_random& rnd) {
  const int w = f.w, h = f.h;
  type = std::clamp(type, 0, 4);
  // The level pulls every threshold toward 128. d = 0 keeps the matrix, and d = 128 turns it into
  // a plain threshold at 128.
  const int d = std::clamp(level, 0, 128);
  const uint8_t* m = nullptr;
  int side = 4;
  bool x_major = false;
  switch (type) {
    case 0: m = kDither0, x_major = true; break;
    case 1: m = kDither1, x_major = true; break;
    case 2: m = kClustered.m8, side = 8; break;
    case 3: m = kClustered.m16, side = 16; break;
    default: {
      // Random type: the values 1..255 are placed in 255 of the 256 cells, and the remaining cell
      // keeps 0 from the memset. One cell is always free, so the linear probe below ends. A new
      // pattern is drawn on each call.
      std::memset(st.dither_rand, 0, 256);
      bool taken[256] = {};
      for (int v = 1; v < 256; ++v) {
        int cell = rnd() & 255;
        // Redrawn while the cell is taken; a generator that keeps repeating itself must not
        // hang the frame, so the next free cell is taken after a bounded number of draws.
        for (int tries = 0; taken[cell] && tries < 4096; ++tries) cell = rnd() & 255;
        while (taken[cell]) cell = (cell + 1) & 255;
        taken[cell] = true;
        st.dither_rand[cell] = uint8_t(v);
      }
      m = st.dither_rand;
      side = 16;
    }
  }
  uint8_t pulled[256];
  // Example: m = 240, d = 64 gives 112 * 64 / 128 + 128 = 184.
  for (int i = 0; i < side * side; ++i) pulled[i] = uint8_t((m[i] - 128) * (128 - d) / 128 + 128);
  high &= 0x00FFFFFFu;
  low &= 0x00FFFFFFu;
  for (int y = 0; y < h; ++y) {
    uint32_t* r = f.p + size_t(y) * w;
    const int ym = y % side;
    for (int x = 0; x < w; ++x) {
      const int xm = x % side;
      // The two fixed tables are read column-major, so x picks the row of the table and y picks
      // the column.
      const int e = x_major ? pulled[xm * side + ym] : pulled[ym * side + xm];
      // Each pixel becomes high where its mean brightness is above the threshold, else low. Both
      // colours were masked to 24 bits, so the top byte ends up 0.
      r[x] = e < luma3(r[x]) / 3 ? high : low;
    }
  }
}

// ------------------------------------------------------------------ FONT
// With "rgb" each colour byte picks its own glyph from its mean and is set where that glyph's
// bit is set.
void flt_font(fx_frames& f, const font_view& font, int mix) {
  // The cell width is counted in whole bytes of glyph bits (cw / 8 per glyph row). Cells that do
  // not fit fully at the right or bottom edge stay unchanged.
  if (!font.data || !font.table || font.glyphs <= 0 || font.cell_w < 8 || font.cell_h < 1) return;
  const int w = f.w, h = f.h, cw = font.cell_w, chh = font.cell_h;
  const int row_bytes = cw / 8, glyph_bytes = row_bytes * chh;
  for (int cy = 0; cy + chh <= h; cy += chh)
    for (int cx = 0; cx + cw <= w; cx += cw) {
      int sum[3] = {};
      for (int y = 0; y < chh; ++y) {
        const uint32_t* r = f.p + size_t(cy + y) * w + cx;
        for (int x = 0; x < cw; ++x) {
          sum[0] += r[x] & 255;
          sum[1] += (r[x] >> 8) & 255;
          sum[2] += (r[x] >> 16) & 255;
        }
      }
      const int area = cw * chh;
      const int mean[3] = {sum[0] / area, sum[1] / area, sum[2] / area};
      const uint32_t colour = uint32_t(mean[0]) | uint32_t(mean[1]) << 8 | uint32_t(mean[2]) << 16;
      const uint8_t* g[3];
      if (mix == 0) {
        // The mean of the three means picks one glyph, with the table's index capped at the last
        // glyph.
        const uint8_t* one = font.data + size_t(std::min<int>(font.table[(mean[0] + mean[1] + mean[2]) / 3],
                                                               font.glyphs - 1)) * glyph_bytes;
        g[0] = g[1] = g[2] = one;
      } else {
        for (int c = 0; c < 3; ++c)
          g[c] = font.data + size_t(std::min<int>(font.table[mean[c]], font.glyphs - 1)) * glyph_bytes;
      }
      for (int y = 0; y < chh; ++y) {
        uint32_t* r = f.p + size_t(cy + y) * w + cx;
        for (int x = 0; x < cw; ++x) {
          // Glyph bits run from the most significant bit down. For x = 10, the byte is y *
          // row_bytes + 1 and the bit is 5.
          const int bit = 7 - (x & 7), at = y * row_bytes + x / 8;
          if (mix == 0) {
            // Set bits take the cell's mean colour; clear bits, including their top byte, become
            // 0.
            r[x] = ((g[0][at] >> bit) & 1) ? colour : 0;
          } else {
            uint32_t v = 0;
            for (int c = 0; c < 3; ++c)
              if ((g[c][at] >> bit) & 1) v |= uint32_t(mean[c]) << (8 * c);
            r[x] = v;
          }
        }
      }
    }
}

// ------------------------------------------------------------------ EMBOSS
void flt_emboss(fx_frames& f, filter_state& st, const uint8_t* light, const uint8_t* curve, int type, int level,
                int ex, int ey) {
  const int w = f.w, h = f.h;
  if (!light || !st.emboss_table || w < 3 || h < 3) return;
  level = std::clamp(level, 0, 127);
  ex = std::clamp(ex, -32, 32);
  ey = std::clamp(ey, -32, 32);
  // The key packs level, ex and ey, so the table is rebuilt only when one of them changes.
  const int key = (level << 16) | ((ex + 64) << 8) | (ey + 64);
  if (key != st.emboss_key) {
    std::memset(st.emboss_table, 0, 512 * 512);
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 256; ++x) {
        const uint8_t v = light[y * 256 + x];
        // The 256 x 256 light map sits at offset (128 + ex, 128 + ey) and the rest of the table
        // stays 0. On a flat area both differences are 0, so the read lands at index (256, 256),
        // which is light[(128 - ey) * 256 + (128 - ex)].
        st.emboss_table[size_t(128 + ey + y) * 512 + size_t(128 + ex + x)] = curve ? curve[v] : v;
      }
    st.emboss_key = key;
  }
  const uint8_t* L = st.emboss_table;
  const uint8_t* p = bytes(f.p);
  uint8_t* e = bytes(f.s);
  const int rowb = w * 4;
  std::memset(f.s, 0, f.n() * 4);
  for (int y = 1; y < h - 1; ++y)
    for (int i = (y * w + 1) * 4; i < (y * w + w - 1) * 4; ++i) {
      if ((i & 3) == 3) continue;
      // The row index is the upper minus the lower neighbour, and the column index is the left
      // minus the right neighbour, each offset by 256. The first and last rows and columns of e
      // stay 0.
      e[i] = L[size_t(256 + p[i - rowb] - p[i + rowb]) * 512 + size_t(256 + p[i - 4] - p[i + 4])];
    }
  uint8_t* q = bytes(f.p);
  const size_t n = f.n() * 4;
  if (type == 0) {
    // fl scales the level to 0..255. At level 127, q = 100 and e = 200 give 100 + (100 * 255 >> 8)
    // = 199.
    const int fl = level * 255 / 127;
    for (size_t i = 0; i < n; ++i) q[i] = uint8_t(q[i] + (((int(e[i]) - int(q[i])) * fl) >> 8));
  } else if (type == 1) {
    for (size_t i = 0; i < n; ++i) q[i] = uint8_t(std::min(255, q[i] + e[i]));
  } else {
    for (size_t i = 0; i < n; ++i) q[i] = uint8_t(std::max(0, q[i] - e[i]));
  }
  // Mirroring replaces the one-pixel border, where e was 0.
  mirror_border(f.p, w, h, 1);
}

// ------------------------------------------------------------------ LUMA PIXEL, LUMA BLUR, EMBOSS BLUR
namespace {

// Block size from brightness, from 1 to size + 1. Type 0 grows with darkness and type 1 with
// brightness, using the three-byte sum. Types 2 and 3 do the same per byte. For example, type 0 at
// size 255: s = 0 gives 256 and s = 765 gives 1.
inline int luma_block(int type, int size, int s) {
  switch (type) {
    case 0: return size * (767 - s) / 767 + 1;
    case 1: return size * s / 767 + 1;
    case 2: return size * (255 - s) / 255 + 1;
    default: return size * s / 255 + 1;
  }
}

}  // namespace

void flt_luma_pixel(fx_frames& f, int type, int size) {
  const int w = f.w, h = f.h;
  size = std::clamp(size, 0, 255);
  type = std::clamp(type, 0, 3);
  if (size == 0) return;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t px = f.p[size_t(y) * w + x];
      if (type < 2) {
        const int e = luma_block(type, size, luma3(px));
        // Each pixel copies the top-left pixel of its own e x e grid block. Since e varies from
        // pixel to pixel, neighbouring pixels can use different grids. Only p is read, so pixels
        // that are already written cannot affect later ones.
        f.s[size_t(y) * w + x] = f.p[size_t(y - y % e) * w + (x - x % e)];
      } else {
        // Per-byte types take each colour byte from a different block and keep the pixel's own top
        // byte.
        uint32_t out = px & 0xFF000000u;
        for (int c = 0; c < 3; ++c) {
          const int e = luma_block(type, size, (px >> (8 * c)) & 255);
          out |= f.p[size_t(y - y % e) * w + (x - x % e)] & (0xFFu << (8 * c));
        }
        f.s[size_t(y) * w + x] = out;
      }
    }
  f.exchange();
}

void flt_luma_blur(fx_frames& f, int type, int size) {
  const int w = f.w, h = f.h;
  size = std::clamp(size, 0, 255);
  type = std::clamp(type, 0, 3);
  if (size == 0) return;
  // The reach for every level, once: types 0 and 1 by the sum of the three bytes, 2 and 3 by
  // each byte.
  int reach[768];
  // 766 covers every three-byte sum, 0..765.
  const int levels = type < 2 ? 766 : 256;
  for (int v = 0; v < levels; ++v) reach[v] = luma_block(type, size, v);
  const uint32_t* p = f.p;
  uint32_t* out = f.s;
  // Every neighbour's bytes divided by 8 stay below 32, so eight of them sum in their own byte
  // of one word without carrying into the next.
  auto eighths = [](uint32_t q) { return (q >> 3) & 0x1F1F1F1Fu; };
  // Each row range reads only p and writes only its own rows of out, so the ranges are
  // independent.
  slice_rows(h, w, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const uint32_t* row = p + size_t(y) * w;
      for (int x = 0; x < w; ++x) {
        const uint32_t px = row[x];
        uint32_t colour = 0;
        for (int c = 0; c < (type < 2 ? 1 : 3); ++c) {
          const int d = type < 2 ? reach[luma3(px)] : reach[(px >> (8 * c)) & 255];
          // A neighbour that would fall outside the picture is replaced by the pixel's own column
          // or row, not by the edge.
          const int xl = x - d >= 0 ? x - d : x, xr = x + d < w ? x + d : x;
          const int yu = y - d >= 0 ? y - d : y, yd = y + d < h ? y + d : y;
          const uint32_t* ru = p + size_t(yu) * w;
          const uint32_t* rd = p + size_t(yd) * w;
          // The eight neighbours at distance d sum to roughly their mean, with the low three bits
          // of each byte lost.
          const uint32_t sum = eighths(row[xl]) + eighths(row[xr]) + eighths(ru[x]) + eighths(rd[x]) +
                               eighths(ru[xl]) + eighths(ru[xr]) + eighths(rd[xl]) + eighths(rd[xr]);
          colour |= type < 2 ? sum & 0x00FFFFFFu : sum & (0xFFu << (8 * c));
        }
        out[size_t(y) * w + x] = (px & 0xFF000000u) | colour;
      }
    }
  });
  f.exchange();
}

void flt_emboss_blur(fx_frames& f, int size) {
  const int w = f.w, h = f.h;
  size = std::clamp(size, 0, 255);
  if (size == 0 || w < 3 || h < 3) return;
  // Maps a difference k in -255..255 to a reach of 0..size. A negative k uses -k - 1, so with size
  // 255, k = -1 gives 0 and k = 10 gives 10.
  auto t = [size](int k) { return k >= 0 ? k * size / 255 : (-k - 1) * size / 255; };
  const uint8_t* p = bytes(f.p);
  uint8_t* s = bytes(f.s);
  // The outer ring is not filtered: it keeps the picture's pixels.
  copy_ring(f.s, f.p, w, h);
  for (int y = 1; y < h - 1; ++y)
    for (int x = 1; x < w - 1; ++x)
      for (int c = 0; c < 4; ++c) {
        const size_t i = (size_t(y) * w + x) * 4 + c;
        if (c == 3) {
          s[i] = p[i];
          continue;
        }
        auto b = [&](int yy, int xx) { return p[(size_t(yy) * w + xx) * 4 + c]; };
        // The reach is half the horizontal plus half the vertical slope of this byte, so flat
        // areas (d = 0) keep their value.
        const int d = t(b(y, x - 1) - b(y, x + 1)) / 2 + t(b(y - 1, x) - b(y + 1, x)) / 2;
        const int xl = x - d >= 0 ? x - d : x, xr = x + d < w ? x + d : x;
        const int yu = y - d >= 0 ? y - d : y, yd = y + d < h ? y + d : y;
        // The weights sum to 8 (the upper-left sample counts twice), and each sample is divided
        // before adding, so the sum stays at most 8 * 31 = 248.
        const int sum = b(y, xl) / 8 + b(y, xr) / 8 + b(yu, x) / 8 + b(yu, xr) / 8 + b(yd, x) / 8 + b(yd, xr) / 8 +
                        2 * (b(yu, xl) / 8);
        s[i] = uint8_t(std::min(255, sum));
      }
  f.exchange();
}

// ------------------------------------------------------------------ PIX. INTERPOL
namespace {

void interpol_region(uint8_t* p, int w, int c, int x0, int y0, int rw, int rh, int size) {
  if (rw <= 0 || rh <= 0) return;
  int lo = 255, hi = 0, sum = 0;
  for (int y = y0; y < y0 + rh; ++y)
    for (int x = x0; x < x0 + rw; ++x) {
      const int v = p[(size_t(y) * w + x) * 4 + c];
      lo = std::min(lo, v);
      hi = std::max(hi, v);
      sum += v;
    }
  // A region whose spread exceeds size is split into four. The right and lower parts take the odd
  // pixel. The split depends only on the width, so the recursion ends as the width halves.
  if (hi - lo > size && rw > 2) {
    const int hw = rw / 2, hh = rh / 2;
    interpol_region(p, w, c, x0, y0, hw, hh, size);
    interpol_region(p, w, c, x0 + hw, y0, rw - hw, hh, size);
    interpol_region(p, w, c, x0, y0 + hh, hw, rh - hh, size);
    interpol_region(p, w, c, x0 + hw, y0 + hh, rw - hw, rh - hh, size);
    return;
  }
  // A narrow region that still spans more than 64 levels is left as it is, instead of being
  // flattened into one mean.
  if (rw <= 2 && hi - lo > 64) return;
  // Example: with size 40, a region holding 10..90 spans 80 and is split, while one holding 50..80
  // is filled with its mean.
  const uint8_t mean = uint8_t(sum / (rw * rh));
  for (int y = y0; y < y0 + rh; ++y)
    for (int x = x0; x < x0 + rw; ++x) p[(size_t(y) * w + x) * 4 + c] = mean;
}

}  // namespace

void flt_pixelate_interpol(fx_frames& f, int size) {
  const int w = f.w, h = f.h;
  size = std::clamp(size, 0, 255);
  if (size == 0) return;
  // A 4 x 4 grid of w / 4 x h / 4 regions. The w % 4 right columns and h % 4 bottom rows are not
  // touched. Only the colour bytes change, in place, with no exchange.
  const int rw = w / 4, rh = h / 4;
  uint8_t* p = bytes(f.p);
  for (int c = 0; c < 3; ++c)
    for (int gy = 0; gy < 4; ++gy)
      for (int gx = 0; gx < 4; ++gx) interpol_region(p, w, c, gx * rw, gy * rh, rw, rh, size);
}

// ------------------------------------------------------------------ DIFFERENCE
// The grey variant takes the difference of the first colour byte and writes it to all three.
void flt_difference(fx_frames& f, uint32_t* prev, int type, bool gray) {
  // prev holds the previous frame's unfiltered pixels. Without it the frame stays unchanged.
  if (!prev) return;
  const size_t n = f.n();
  uint8_t* c = bytes(f.p);
  uint8_t* q = bytes(prev);
  for (size_t i = 0; i < n; ++i) {
    uint8_t* px = c + i * 4;
    uint8_t* pv = q + i * 4;
    uint8_t now[4];
    // The copy keeps the unfiltered bytes: px is overwritten in the loop below, but prev must
    // receive the original values.
    std::memcpy(now, px, 4);
    for (int k = 0; k < 3; ++k) {
      const int src = gray ? 0 : k;
      // Only a rise counts. With prev 100 and now 150, delta is 50, so type 0 gives 50, type 1
      // gives 200 and type 2 gives 100. A fall to 80 gives delta 0.
      const int cur = now[src], delta = std::max(0, int(now[src]) - int(pv[src]));
      px[k] = uint8_t(type == 0 ? delta : type == 1 ? std::min(255, cur + delta) : std::max(0, cur - delta));
    }
    std::memcpy(pv, now, 4);
  }
}

// ------------------------------------------------------------------ VERTICAL 3D
void flt_vertical3d(fx_frames& f, int type, int size) {
  const int w = f.w, h = f.h;
  size = std::clamp(size, 0, 255);
  if (size == 0) return;
  // Bar height in rows, from 0 to size, by the pixel's mean brightness.
  auto hl = [size](uint32_t px) { return size * (luma3(px) / 3) / 255; };
  switch (type) {
    case 1:  // line_rgb
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) {
          int fill = h;  // next row to write, from the bottom
          for (int y = h - 1; y >= 0 && fill > 0; --y) {
            const uint8_t v = bytes(f.p)[(size_t(y) * w + x) * 4 + c];
            // Each channel value draws a bar from y up to y - size * v / 255. Because fill only
            // moves up, a bar from a lower pixel hides the part of any higher bar that would
            // overlap it.
            const int top = std::max(0, y - size * v / 255);
            for (; fill > top; --fill) bytes(f.s)[(size_t(fill - 1) * w + x) * 4 + c] = v;
          }
          // Rows above the tallest bar become 0. The top bytes are copied unchanged once per
          // column.
          for (; fill > 0; --fill) bytes(f.s)[(size_t(fill - 1) * w + x) * 4 + c] = 0;
          if (c == 0)
            for (int y = 0; y < h; ++y) bytes(f.s)[(size_t(y) * w + x) * 4 + 3] = bytes(f.p)[(size_t(y) * w + x) * 4 + 3];
        }
      break;
    case 2:  // wire_luma
    case 3:  // wire_rgb
      std::memset(f.s, 0, f.n() * 4);
      // Wire types sample every fourth row and plot each sample hl rows above the row before it.
      // Everything else stays black.
      for (int y = 0; y < h; y += 4)
        for (int x = 0; x < w; ++x) {
          const uint32_t px = f.p[size_t(y) * w + x];
          if (type == 2) {
            const int row = y - 1 - hl(px);
            if (row >= 0) f.s[size_t(row) * w + x] = px;
          } else {
            for (int c = 0; c < 3; ++c) {
              const int v = (px >> (8 * c)) & 255;
              const int row = y - 1 - size * v / 255;
              if (row >= 0) bytes(f.s)[(size_t(row) * w + x) * 4 + c] = uint8_t(v);
            }
          }
        }
      break;
    case 4:  // alfa_luma
      if (!colour_table) return;
      std::memset(f.s, 0, f.n() * 4);
      for (int x = 0; x < w; ++x)
        for (int i = 0; i < h; ++i) {
          // The i-th row counted from the bottom is drawn at row i and at the hh + 1 rows above
          // it.
          const uint32_t px = f.p[size_t(h - 1 - i) * w + x];
          const int hh = hl(px);
          // The blend weight rises with k. For hh = 3, q = 31 and the weights are 0, 31, 62, 93
          // and 124.
          const int q = 127 / (hh + 1);
          for (int k = 0; k <= hh + 1; ++k) {
            const int row = i - k;
            if (row < 0) break;
            const int wgt = std::min(127, k * q);
            uint8_t* o = bytes(f.s) + (size_t(row) * w + x) * 4;
            for (int c = 0; c < 3; ++c) o[c] = blend_k(wgt, (px >> (8 * c)) & 255, o[c]);
          }
        }
      break;
    default:  // line_luma
      for (int x = 0; x < w; ++x) {
        int fill = h;
        for (int y = h - 1; y >= 0 && fill > 0; --y) {
          const uint32_t px = f.p[size_t(y) * w + x];
          const int top = std::max(0, y - hl(px));
          // Same bottom-up bar fill as line_rgb, but using whole pixels and their mean brightness
          // for the height.
          for (; fill > top; --fill) f.s[size_t(fill - 1) * w + x] = px;
        }
        for (; fill > 0; --fill) f.s[size_t(fill - 1) * w + x] = 0;
      }
      break;
  }
  f.exchange();
}

// ------------------------------------------------------------------ 3D SPHERE
// A disc of radius size / 255 of half the shorter side, centred, shows the picture as if wrapped
// round a ball: magnified in the middle, squeezed towards the rim (source distance
// r * asin(q) / (q * pi / 2), q = r / R). "light" adds a highlight towards the upper left,
// "dark" shades towards the rim. Outside the disc the picture stays.
void flt_sphere3d(fx_frames& f, int type, int size) {
  const int w = f.w, h = f.h;
  size = std::clamp(size, 0, 255);
  const int R = size * (std::min(w, h) / 2) / 255;
  if (R < 2) return;
  // The scratch frame starts as a copy of the picture, so everything outside the disc is kept.
  std::memcpy(f.s, f.p, f.n() * 4);
  float scale[1024];
  const int rmax = std::min(R, 1023);
  for (int r = 0; r <= rmax; ++r) {
    const double q = double(r) / R;
    // For r = R / 2, q = 0.5 and k = 0.5236 / 0.7854 = 0.667, so the middle samples nearer the
    // centre. At q = 1, k = 1, so the rim samples itself. At r = 0 the limit of k is 2 / pi.
    scale[r] = r == 0 ? float(2.0 / M_PI) : float(std::asin(std::min(1.0, q)) / (q * M_PI / 2));
  }
  const int cx = w / 2, cy = h / 2;
  for (int y = std::max(0, cy - rmax); y < std::min(h, cy + rmax + 1); ++y)
    for (int x = std::max(0, cx - rmax); x < std::min(w, cx + rmax + 1); ++x) {
      const int dx = x - cx, dy = y - cy;
      const int r2 = dx * dx + dy * dy;
      if (r2 >= rmax * rmax) continue;
      const int r = int(std::sqrt(float(r2)));
      const float k = scale[std::min(r, rmax)];
      const int sx = std::clamp(cx + int(dx * k), 0, w - 1), sy = std::clamp(cy + int(dy * k), 0, h - 1);
      uint32_t px = f.p[size_t(sy) * w + sx];
      // z is the height of a unit ball above this point: 1 at the centre and 0 at the rim.
      const float z = std::sqrt(std::max(0.0f, 1.0f - float(r2) / float(rmax * rmax)));
      uint8_t* b = reinterpret_cast<uint8_t*>(&px);
      if (type == 0) {
        // The highlight grows toward the upper left (negative dx + dy) and with height. Raising it
        // to the fourth power keeps the gloss in a small spot of at most 160 added levels.
        const float lx = (-dx - dy) / (1.414f * rmax) * 0.5f + 0.5f * z;
        const float hl = std::max(0.0f, lx);
        const float gloss = hl * hl * hl * hl * 160.0f;
        for (int c = 0; c < 3; ++c) b[c] = uint8_t(std::min(255.0f, b[c] + gloss));
      } else {
        for (int c = 0; c < 3; ++c) b[c] = uint8_t(b[c] * z);
      }
      f.s[size_t(y) * w + x] = px;
    }
  f.exchange();
}

}  // namespace vx
