// The chain's apply operations of the geometric and filter effects, and their per-row tables.
#pragma once

namespace vx {

struct pfx_ctx;

// Per-row tables for frames of w x h (call when the chain takes its row frames); false when
// memory runs out.
bool pfx_geo_init(int w, int h);
void pfx_geo_shutdown();
// Cached tables of a row are built again (row swap, layout change, restore).
void pfx_geo_forget(int row);

void fx_apply_rotate90(pfx_ctx& c);
void fx_apply_flip(pfx_ctx& c);
void fx_apply_mirror(pfx_ctx& c);
void fx_apply_mirror_smooth(pfx_ctx& c);
void fx_apply_zoom(pfx_ctx& c);
void fx_apply_zoom2x(pfx_ctx& c);
void fx_apply_shift(pfx_ctx& c);
void fx_apply_lens_twirl(pfx_ctx& c);
void fx_apply_offset(pfx_ctx& c);
void fx_apply_stretch(pfx_ctx& c);
void fx_apply_plane3d(pfx_ctx& c);
void fx_apply_kaleido(pfx_ctx& c);
void fx_apply_rgb_split(pfx_ctx& c);
void fx_apply_block_swap(pfx_ctx& c);

void fx_apply_countour(pfx_ctx& c);
void fx_apply_pixel_sort(pfx_ctx& c);
void fx_apply_blur(pfx_ctx& c);
void fx_apply_dither(pfx_ctx& c);
// THRESHOLD with its deluxe combo fade.
void fx_apply_threshold_deluxe(pfx_ctx& c);
void fx_apply_font(pfx_ctx& c);
void fx_apply_emboss(pfx_ctx& c);
void fx_apply_luma_pixel(pfx_ctx& c);
void fx_apply_luma_blur(pfx_ctx& c);
void fx_apply_emboss_blur(pfx_ctx& c);
void fx_apply_pixelate_interpol(pfx_ctx& c);
void fx_apply_difference(pfx_ctx& c);
void fx_apply_vertical3d(pfx_ctx& c);
void fx_apply_sphere3d(pfx_ctx& c);
void fx_apply_vectorize(pfx_ctx& c);

}  // namespace vx
