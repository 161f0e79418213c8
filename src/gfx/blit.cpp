/*
 * Draws pictures into render-size frames using the engine's blend modes. Each public blit passes a
 * per-row kernel to each_row. each_row checks the picture's format, clips the request through
 * clip_blit against render_width by render_height and the picture, then calls the kernel once per
 * clipped row with matching destination and source pointers. Colour sources use four-byte pixels
 * and mask sources use one byte. The weighting and multiplying blends read the colour table
 * through colour_rows(), so they follow a loaded table. Most kernels keep the destination's fourth
 * byte; copies, keyed copies and grey writes replace it.
 */
#include "gfx/blit.h"

#include <cstring>

#include "core/run_state.h"
#include "gfx/colour_table.h"
#include "gfx/frames.h"

namespace vx {

bool clip_blit(int frame_w, int frame_h, int x, int y, int w, int h, const picture& pic, int sx, int sy,
               BlitRect& out) {
  if (!pic.pixels || pic.width <= 0 || pic.height <= 0) return false;
  // 64-bit so that extreme requests from outside input cannot overflow.
  int64_t X = x, Y = y, W = w < 0 ? pic.width : w, H = h < 0 ? pic.height : h, SX = sx, SY = sy;
  // Source clipping comes first. A negative sx moves the destination right by the same amount:
  // x=10, sx=-4, w=20 gives X=14, W=16, SX=0.
  if (SX < 0) { X -= SX; W += SX; SX = 0; }
  if (SY < 0) { Y -= SY; H += SY; SY = 0; }
  if (SX + W > pic.width) W = pic.width - SX;
  if (SY + H > pic.height) H = pic.height - SY;
  // Destination clipping then moves the source by the same amount and shrinks W, so SX + W stays
  // within the picture. For example, x=-5, w=20, sx=0 gives X=0, SX=5, W=15.
  if (X < 0) { SX -= X; W += X; X = 0; }
  if (Y < 0) { SY -= Y; H += Y; Y = 0; }
  if (X + W > frame_w) W = frame_w - X;
  if (Y + H > frame_h) H = frame_h - Y;
  // Any narrowing step can bring W or H to zero or below, which is the empty result. Surviving
  // values lie inside the frame or the picture, so the int casts keep them.
  if (W <= 0 || H <= 0) return false;
  out = {static_cast<int>(X), static_cast<int>(Y), static_cast<int>(W), static_cast<int>(H),
         static_cast<int>(SX), static_cast<int>(SY)};
  return true;
}

void clear_frame(uint32_t* frame) {
  if (!frame) frame = work_frame;
  if (!frame) return;
  const size_t row = static_cast<size_t>(render_width) * 4;
  for (int y = 0; y < render_height; ++y) std::memset(frame + static_cast<size_t>(y) * render_width, 0, row);
}

namespace {

inline int clamp_level(int level) { return level < 0 ? 0 : level > 255 ? 255 : level; }

// Runs a row kernel over the clipped rectangle: kernel(dst_row, src_row, n).
template <typename Src, typename Kernel>
void each_row(uint32_t* dst, int x, int y, int w, int h, const picture& pic, int sx, int sy, int format,
              Kernel kernel) {
  // Pixel rows are render_width apart in the frame and pic.width apart in the picture.
  if (!dst || pic.format != format) return;
  BlitRect r;
  if (!clip_blit(render_width, render_height, x, y, w, h, pic, sx, sy, r)) return;
  const Src* src = static_cast<const Src*>(pic.pixels);
  for (int row = 0; row < r.h; ++row) {
    uint32_t* d = dst + static_cast<size_t>(r.y + row) * render_width + r.x;
    const Src* s = src + static_cast<size_t>(r.sy + row) * pic.width + r.sx;
    kernel(d, s, r.w);
  }
}

inline uint32_t ch(uint32_t v, int shift) { return (v >> shift) & 0xFFu; }

}  // namespace

// The level and multiply blends read the colour table T (rows 0..127 scale a byte by row / 127,
// T[a][b] multiplies), the loaded one when there is one; a crossfade byte is T[L][s] +
// T[127 - L][d], a byte sum without carry.
inline uint32_t cross_byte(const uint8_t* T, uint32_t l, uint32_t s, uint32_t k, uint32_t d) {
  return (uint32_t{T[l * 256 + s]} + T[k * 256 + d]) & 0xFFu;
}

void blit_copy(uint32_t* dst, int x, int y, int w, int h, const picture& pic, int sx, int sy) {
  each_row<uint32_t>(dst, x, y, w, h, pic, sx, sy, kPicColour,
                     [](uint32_t* d, const uint32_t* s, int n) { std::memcpy(d, s, static_cast<size_t>(n) * 4); });
}

void blit_add(uint32_t* dst, int x, int y, int w, int h, const picture& pic, int sx, int sy) {
  each_row<uint32_t>(dst, x, y, w, h, pic, sx, sy, kPicColour, [](uint32_t* d, const uint32_t* s, int n) {
    for (int i = 0; i < n; ++i) {
      uint32_t out = d[i] & 0xFF000000u;
      for (int sh = 0; sh < 24; sh += 8) {
        const uint32_t v = ch(d[i], sh) + ch(s[i], sh);
        out |= (v > 255 ? 255 : v) << sh;
      }
      d[i] = out;
    }
  });
}

void blit_add_level(uint32_t* dst, int x, int y, int w, int h, const picture& pic, int sx, int sy, int level) {
  const uint32_t l = static_cast<uint32_t>(clamp_level(level));
  each_row<uint32_t>(dst, x, y, w, h, pic, sx, sy, kPicColour, [l](uint32_t* d, const uint32_t* s, int n) {
    for (int i = 0; i < n; ++i) {
      uint32_t out = d[i] & 0xFF000000u;
      for (int sh = 0; sh < 24; sh += 8) {
        // s * l is at most 255 * 255, so the 16-bit cast keeps it whole. s=200 at level 128 adds
        // 100; at full level a source byte of 255 adds only 254.
        const uint32_t v = ch(d[i], sh) + (static_cast<uint16_t>(ch(s[i], sh) * l) >> 8);
        out |= (v > 255 ? 255 : v) << sh;
      }
      d[i] = out;
    }
  });
}

void blit_multiply(uint32_t* dst, int x, int y, int w, int h, const picture& pic, int sx, int sy) {
  const uint8_t* T = colour_rows();
  each_row<uint32_t>(dst, x, y, w, h, pic, sx, sy, kPicColour, [T](uint32_t* d, const uint32_t* s, int n) {
    for (int i = 0; i < n; ++i) {
      uint32_t out = d[i] & 0xFF000000u;
      // Row s, column d. With the built-in table this is min(255, s * d / 127), so s=127 leaves d
      // unchanged and s=254 doubles it.
      for (int sh = 0; sh < 24; sh += 8) out |= uint32_t{T[ch(s[i], sh) * 256 + ch(d[i], sh)]} << sh;
      d[i] = out;
    }
  });
}

void blit_alpha(uint32_t* dst, int x, int y, int w, int h, const picture& pic, int sx, int sy, int level,
                bool blend) {
  // With blend off, the source's fourth byte is copied too and level is not read.
  if (!blend) return blit_copy(dst, x, y, w, h, pic, sx, sy);
  const uint32_t l = static_cast<uint32_t>(clamp_level(level));
  // a = alpha * mul >> shift: alpha / 2 at full level, alpha * level / 512 below it.
  const uint32_t mul = l == 255 ? 1 : l, shift = l == 255 ? 1 : 9;
  const uint8_t* T = colour_rows();
  each_row<uint32_t>(dst, x, y, w, h, pic, sx, sy, kPicColour, [mul, shift, T](uint32_t* d, const uint32_t* s, int n) {
    for (int i = 0; i < n; ++i) {
      // a stays in 0..127 to match the table rows. Alpha 255 at full level gives 127; alpha 200 at
      // level 128 gives 25600 >> 9 = 50.
      const uint32_t a = ((s[i] >> 24) * mul) >> shift;
      uint32_t out = d[i] & 0xFF000000u;
      for (int sh = 0; sh < 24; sh += 8) out |= cross_byte(T, a, ch(s[i], sh), 127 - a, ch(d[i], sh)) << sh;
      d[i] = out;
    }
  });
}

void blit_alpha_tinted(uint32_t* dst, int x, int y, int w, int h, const picture& pic, int sx, int sy,
                       uint32_t tint) {
  const uint32_t tb = tint & 0xFF, tg = (tint >> 8) & 0xFF, tr = (tint >> 16) & 0xFF;
  const uint8_t* T = colour_rows();
  each_row<uint32_t>(dst, x, y, w, h, pic, sx, sy, kPicColour, [=](uint32_t* d, const uint32_t* s, int n) {
    for (int i = 0; i < n; ++i) {
      // The top seven bits (alpha / 2) are the weight. A tint byte of 255 scales a source byte of
      // 255 to 254; the tint's fourth byte is not used.
      const uint32_t a = s[i] >> 25;
      const uint32_t b = (ch(s[i], 0) * tb) >> 8, g = (ch(s[i], 8) * tg) >> 8, r = (ch(s[i], 16) * tr) >> 8;
      const uint32_t k = 127 - a;
      d[i] = (d[i] & 0xFF000000u) | cross_byte(T, a, b, k, ch(d[i], 0)) | cross_byte(T, a, g, k, ch(d[i], 8)) << 8 |
             cross_byte(T, a, r, k, ch(d[i], 16)) << 16;
    }
  });
}

void blit_keyed(uint32_t* dst, int x, int y, int w, int h, const picture& pic, int sx, int sy, uint32_t key) {
  // The key is given a fourth byte of 0xFF, so a source pixel with any other fourth byte never
  // matches and is copied.
  const uint32_t k = 0xFF000000u | (key & 0xFFFFFFu);
  each_row<uint32_t>(dst, x, y, w, h, pic, sx, sy, kPicColour, [k](uint32_t* d, const uint32_t* s, int n) {
    for (int i = 0; i < n; ++i) d[i] = s[i] == k ? d[i] : s[i];
  });
}

void blit_grey(uint32_t* dst, int x, int y, int w, int h, const picture& pic, int sx, int sy) {
  each_row<uint8_t>(dst, x, y, w, h, pic, sx, sy, kPicMask, [](uint32_t* d, const uint8_t* s, int n) {
    // The grey byte fills all three colour bytes, and the fourth byte becomes 0.
    for (int i = 0; i < n; ++i) d[i] = s[i] * 0x010101u;
  });
}

void blit_grey_add_level(uint32_t* dst, int x, int y, int w, int h, const picture& pic, int sx, int sy,
                         int level) {
  const uint32_t l = static_cast<uint32_t>(clamp_level(level));
  each_row<uint8_t>(dst, x, y, w, h, pic, sx, sy, kPicMask, [l](uint32_t* d, const uint8_t* s, int n) {
    for (int i = 0; i < n; ++i) {
      // One amount, s * level / 256, is added to all three colour bytes, each saturating at 255.
      const uint32_t add = static_cast<uint16_t>(s[i] * l) >> 8;
      uint32_t out = d[i] & 0xFF000000u;
      for (int sh = 0; sh < 24; sh += 8) {
        const uint32_t v = ch(d[i], sh) + add;
        out |= (v > 255 ? 255 : v) << sh;
      }
      d[i] = out;
    }
  });
}

void blit_grey_cross(uint32_t* dst, int x, int y, int w, int h, const picture& pic, int sx, int sy, int level) {
  // L in 0..127 is the mask's weight. Level 255 gives L=127 and K=0, so with the built-in table
  // the mask value replaces the colour bytes.
  const uint32_t L = static_cast<uint32_t>(clamp_level(level)) / 2, K = 127 - L;
  const uint8_t* T = colour_rows();
  each_row<uint8_t>(dst, x, y, w, h, pic, sx, sy, kPicMask, [L, K, T](uint32_t* d, const uint8_t* s, int n) {
    for (int i = 0; i < n; ++i) {
      uint32_t out = d[i] & 0xFF000000u;
      for (int sh = 0; sh < 24; sh += 8) out |= cross_byte(T, L, s[i], K, ch(d[i], sh)) << sh;
      d[i] = out;
    }
  });
}

void blit_grey_keyed(uint32_t* dst, int x, int y, int w, int h, const picture& pic, int sx, int sy, int key) {
  each_row<uint8_t>(dst, x, y, w, h, pic, sx, sy, kPicMask, [key](uint32_t* d, const uint8_t* s, int n) {
    // key is compared with a byte, so a key outside 0..255 never matches and every pixel is
    // written as grey.
    for (int i = 0; i < n; ++i) d[i] = s[i] == key ? d[i] : s[i] * 0x010101u;
  });
}

}  // namespace vx
