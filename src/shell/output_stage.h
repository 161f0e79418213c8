// Pixel kernels of the output path: cyclic shift, overlay multiply, level, blanking and the
// bilinear stretch into a surface with its own row pitch.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vx {

// dst(x, y) = src((x - sx) mod w, (y + sy) mod h); src and dst are w x h, distinct.
void frame_shift(const uint32_t* src, uint32_t* dst, int w, int h, int sx, int sy);
// Every byte of f times the matching byte of ov, divided by 256.
void frame_overlay(uint32_t* f, const uint32_t* ov, size_t n);
// Every colour byte times level / 256, the fourth byte cleared.
void frame_level(uint32_t* f, size_t n, int level);
// Clears the top `top` and bottom `bottom` rows of a w x h frame.
void frame_blank(uint32_t* f, int w, int h, int top, int bottom);

// Bilinear resize: 16.16 steps of (source size - 2) / destination size, weights in sixteenths
// from the 16 x 16 table, each channel the weighted sum / 256, the fourth byte left 0.
// Strides are in bytes. Sources narrower or lower than 2 pixels repeat their edge.
void stretch_bilinear(uint8_t* dst, int dw, int dh, int dst_stride, const uint32_t* src, int sw, int sh,
                      int src_stride);
// Row-by-row copy of a w x h block.
void copy_rows(uint8_t* dst, int dst_stride, const uint32_t* src, int src_stride, int w, int h);

}  // namespace vx
