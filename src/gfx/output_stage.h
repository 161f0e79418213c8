// The output stage: what happens to the finished output frame once per frame after the mix
// (cyclic shift, overlay multiply, master level, scanline blanking), and the pixel kernels of
// the output path, with the bilinear stretch into a surface of its own row pitch.
#pragma once
#include <cstddef>
#include <cstdint>

#include "gfx/picture.h"

namespace vx {

// Read with the display settings at start-up; the final mixer stage sets the master level.
struct OutputSettings {
  int shift_x = 0;
  int shift_y = 0;
  int scan_start = 0;         // render rows shown on the output displays, inclusive
  int scan_end = 1 << 30;     // held to the last row where it is used
  picture overlay;            // format 2 at exactly the render size, or no pixels
  bool scan_blank = false;
  int blank_top = 60;
  int blank_bottom = 60;
  int master_level = 255;     // 0..255, 255 leaves the frame alone
};
extern OutputSettings output_settings;

// Shift, overlay, master level and scanline blanking on output_frame, once per frame after
// the mix (the mixer calls it; the monoscope skips it).
void output_stage();
// The level output_stage applies (0..255, clamped).
void output_set_master_level(int level);
// Takes the shift's second frame (start-up), so a shift set while the show runs has it too;
// false when the configured shift cannot have it.
bool output_stage_prepare();
void output_stage_release();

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
