// The effects of the chain (their apply operations) and the pixel kernels behind them.
#pragma once
#include <cstddef>
#include <cstdint>

#include "posteffects/pfx_record.h"

namespace vx {

// ---------------------------------------------------------------- kernels
// Whole-frame passes over n contiguous pixels (or a w x h frame).
void kernel_nega(uint32_t* p, size_t n);
void kernel_gray(uint32_t* p, size_t n);
void kernel_posterize(uint32_t* p, size_t n, int level);
// level 0..127 (64 keeps the frame); sector 0..2 and k 0..127 of the hue turn.
void kernel_saturation(uint32_t* p, size_t n, int level);
void kernel_saturation_plain(uint32_t* p, size_t n, int level);
void kernel_hue(uint32_t* p, size_t n, int sector, int k);
// Luma threshold on the sum of the three colour bytes (> T), and per colour byte (> t).
void threshold_luma(uint32_t* p, size_t n, uint32_t T, uint32_t hi, uint32_t lo);
void threshold_rgb(uint32_t* p, size_t n, int t, uint32_t hi, uint32_t lo);
// Each colour byte through the table (fourth byte kept).
void kernel_lut(uint32_t* p, size_t n, const uint8_t* lut);
// The plain form of kernel_lut, which its wide forms match byte for byte.
void kernel_lut_plain(uint32_t* p, size_t n, const uint8_t* lut);
// Levels: every byte scaled by floor(v * level / 256); blue, green, red 0..255, the fourth 255.
void kernel_levels(uint32_t* p, size_t n, int blue, int green, int red);
// 3 x 3 sharpen (16 x centre less the eight neighbours, over 8) of the inner pixels into dst;
// dst's outer ring takes src's.
void sharpen3x3(const uint32_t* src, uint32_t* dst, int w, int h);
// Median of 2 * radius + 1 pixels per colour byte along rows (mirrored borders).
void median_rows(const uint32_t* src, uint32_t* dst, int w, int h, int radius);
// The same along columns (through tmp, a frame of the same size).
void median_cols(const uint32_t* src, uint32_t* dst, int w, int h, int radius, uint32_t* tmp);
// Box averages of n pixels with mirrored borders (the GAUSIAN rule), through tmp.
void box_horizontal(const uint32_t* src, uint32_t* dst, int w, int h, int n);
void box_vertical(const uint32_t* src, uint32_t* dst, int w, int h, int n);
// The gradient table of GRAP MAP (256 colours).
void build_gradient(uint32_t* out, int interval, int pos, int type, uint32_t lo, uint32_t hi, bool inv,
                    int (*rnd)(void*), void* rnd_ctx);
// Combines the stored frame f with the picture by a feedback rule (0..9 as "feedback_fader").
// up: the picture is the target (result in c.p); down: the stored frame is the target and the
// two change places afterwards (result in c.p, stored frame holds the old picture).
void pfx_mix_stored(pfx_ctx& c, uint32_t*& stored, int rule, int v, bool down);

// ---------------------------------------------------------------- effects
void fx_apply_nega(pfx_ctx& c);
void fx_apply_gray(pfx_ctx& c);
void fx_apply_posterize(pfx_ctx& c);
void fx_apply_threshold(pfx_ctx& c);
void fx_apply_levels(pfx_ctx& c);
void fx_apply_saturation(pfx_ctx& c);
void fx_apply_hue(pfx_ctx& c);
void fx_apply_gamma(pfx_ctx& c);
void fx_apply_modulo(pfx_ctx& c);
void fx_apply_crt(pfx_ctx& c);
void fx_apply_copper(pfx_ctx& c);
void fx_apply_anaglyph(pfx_ctx& c);
void fx_apply_histo(pfx_ctx& c);
void fx_apply_tile(pfx_ctx& c);
void fx_apply_raster(pfx_ctx& c);
void fx_apply_mosaic(pfx_ctx& c);
void fx_apply_mosaic816(pfx_ctx& c);
void fx_apply_gausian(pfx_ctx& c);
void fx_apply_median(pfx_ctx& c);
void fx_apply_sharpen(pfx_ctx& c);

void fx_apply_strobo(pfx_ctx& c);
void fx_apply_gapper(pfx_ctx& c);
void fx_apply_feedback_in(pfx_ctx& c);
void fx_apply_feedback_out(pfx_ctx& c);
void fx_apply_merge_in(pfx_ctx& c);
void fx_apply_merge_out(pfx_ctx& c);
void fx_apply_merge_swap(pfx_ctx& c);
void fx_apply_screenshot(pfx_ctx& c);
void fx_apply_fader_snap(pfx_ctx& c);

void fx_apply_grad_map(pfx_ctx& c);
void fx_apply_overlay(pfx_ctx& c);

}  // namespace vx
