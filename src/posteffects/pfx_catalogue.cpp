// The post-effect catalogue: one row per effect of the chain, in pipeline-table order (a row's
// index is its PfxEffect). Adding an effect takes its fields in the record (pfx_settings), its
// entry procedure and one row here with its keys.
#include "posteffects/pfx_catalogue.h"

#include <cstddef>
#include <cstring>

#include "mixer/faders.h"
#include "posteffects/pfx_effects.h"
#include "posteffects/pfx_geo_fx.h"

namespace vx {

namespace {

// Key tables record a field as its slot in four-byte units, offsetof divided by 4, so a field at
// byte 40 becomes slot 10. For the slot to lead back to the same field, the field's byte offset
// must be a multiple of four. The result must also fit in int16_t.
#define F(x) static_cast<int16_t>(offsetof(pfx_settings, x) / 4)

// Fader choices shared by the feedback, merge and grad-map fader keys, separated by '|'. The
// overlay's fader key spells out the same ten names and adds "alfa" as an eleventh choice.
const char* const kFaders = "cross|lumakey|lumashade|colorize|add|addsatur|dif|offset|lumacut|lumacutinv";
// Four choices shared by luma_pixel_type and luma_blur_type.
const char* const kLumaTypes = "light_luma|dark_luma|light_rgb|dark_rgb";

// Run test for effects that have a level or size. The effect runs only when it is switched on and
// either the level or its generator is nonzero. For example, median on with level 0 and generator
// 0 is skipped. Median on with level 0 and generator 3 still runs, because gen_value then moves
// the level away from 0.
bool sized(int on, int level, int gen) { return on && (level != 0 || gen != 0); }

// The keys of each effect, in their save order.
const key_def kNega[] = {
    {"nega", K::Switch, F(nega), 0, 0},
};
// Each table lists an effect's keys in the order they are saved. Switch rows that carry no range
// use 0, 0.
const key_def kStrobo[] = {
    {"strobo", K::Switch, F(strobo), 0, 0},
    {"strobo_delay", K::Num, F(strobo_delay), 0, 255},
    {"strobo_xfd", K::OnOff, F(strobo_xfd), 0, 1},
};
const key_def kFlip[] = {
    {"flip_hor", K::Switch, F(flip_hor), 0, 0},
    {"flip_ver", K::Switch, F(flip_ver), 0, 0},
};
const key_def kMirror[] = {
    {"mirror_hor", K::Switch, F(mirror_hor), 0, 0},
    {"mirror_ver", K::Switch, F(mirror_ver), 0, 0},
};
const key_def kMirrorSmooth[] = {
    {"mirror_hor_cross", K::Switch, F(mirror_hor_cross), 0, 0},
    {"mirror_ver_cross", K::Switch, F(mirror_ver_cross), 0, 0},
};
// The switch row repeats zoom_size's range, 0..640, and names zoom_size in its last member. Every
// sized switch below does the same with its own level or size field.
const key_def kZoom[] = {
    {"zoom", K::Switch, F(zoom), 0, 640, nullptr, F(zoom_size)},
    {"zoom_size", K::Num, F(zoom_size), 0, 640},
    {"zoom_size_gen", K::Gen, F(zoom_size_gen), 0, 0},
    {"zoom_aa", K::OnOff, F(zoom_aa), 0, 1},
};
// The zoom2x switch is its own key kind instead of a plain Switch. Its run test also stays true
// while st.zoom2x_count is above zero, even with the switch off.
const key_def kZoom2x[] = {
    {"zoom2x", K::Zoom2x, F(zoom2x), 0, 0},
    {"zoom2x_mouse", K::OnOff, F(zoom2x_mouse), 0, 1},
    {"zoom2x_pos_x", K::Num, F(zoom2x_pos_x), 0, kHiW},
    {"zoom2x_pos_y", K::Num, F(zoom2x_pos_y), 0, kHiH},
};
const key_def kMosaic[] = {
    {"mosaic", K::Switch, F(mosaic), 0, 255, nullptr, F(mosaic_size)},
    {"mosaic_type", K::Enum, F(mosaic_type), 0, 0, "sqr|hor|ver"},
    {"mosaic_size", K::Num, F(mosaic_size), 0, 255},
    {"mosaic_size_gen", K::Gen, F(mosaic_size_gen), 0, 0},
};
const key_def kMosaic816[] = {
    {"mosaic816", K::Switch, F(mosaic816), 0, 0},
    {"mosaic816_type", K::Enum, F(mosaic816_type), 0, 0, "8|8_interpol|8_smooth|16|16_interpol|16_smooth"},
};
// Unlike most levels, this range starts at 200. The run test in the table checks only the switch,
// so a zero vectorize_level does not stop the effect.
const key_def kVectorize[] = {
    {"vectorize", K::Switch, F(vectorize), 200, 1000, nullptr, F(vectorize_level)},
    {"vectorize_level", K::Num, F(vectorize_level), 200, 1000},
    {"vectorize_level_gen", K::Gen, F(vectorize_level_gen), 0, 0},
    {"vectorize_type", K::Enum, F(vectorize_type), 0, 0, "wire_luma|flat_luma"},
};
// blur_size runs from 1 to 6. The table runs blur only when both the switch and blur_size are
// nonzero.
const key_def kBlur[] = {
    {"blur", K::Switch, F(blur), 1, 6, nullptr, F(blur_size)},
    {"blur_size", K::Num, F(blur_size), 1, 6},
};
// The shift effect has no switch key: it runs whenever pos_x, pos_y or pos_gen is nonzero.
// pfx_tick adds the shift_x and shift_y steps to the position and wraps it into 0..render_width-1
// and 0..render_height-1.
const key_def kShift[] = {
    {"pos_x", K::Num, F(pos_x), 0, kHiW1},
    {"pos_y", K::Num, F(pos_y), 0, kHiH1},
    {"pos_gen", K::Gen, F(pos_gen), 0, 0},
    {"shift_x", K::Num, F(shift_x), -64, 64},
    {"shift_y", K::Num, F(shift_y), -64, 64},
    {"shift_delay", K::Num, F(shift_delay), 0, 255},
};
const key_def kGray[] = {
    {"gray", K::Switch, F(gray), 0, 0},
};
// These key strings are the words that parameter lines are written and read with, so they keep the
// record's "trashhold" spelling.
const key_def kThreshold[] = {
    {"trashhold", K::Switch, F(trashhold), 0, 255, nullptr, F(trashhold_level)},
    {"trashhold_mix", K::Enum, F(trashhold_mix), 0, 0, "luma|rgb"},
    {"trashhold_level", K::Num, F(trashhold_level), 0, 255},
    {"trashhold_level_gen", K::Gen, F(trashhold_level_gen), 0, 0},
    {"high_color", K::Colour, F(high_color), 0, 255},
    {"low_color", K::Colour, F(low_color), 0, 255},
};
const key_def kPosterize[] = {
    {"posterize", K::Switch, F(posterize), 0, 255, nullptr, F(posterize_level)},
    {"posterize_level", K::Num, F(posterize_level), 0, 255},
    {"posterize_level_gen", K::Gen, F(posterize_level_gen), 0, 0},
};
// dither_type is a plain number from 0 to 4, not a named enum. The run test looks only at the
// switch.
const key_def kDither[] = {
    {"dither", K::Switch, F(dither), 0, 127, nullptr, F(dither_level)},
    {"dither_type", K::Num, F(dither_type), 0, 4},
    {"dither_level", K::Num, F(dither_level), 0, 127},
    {"dither_level_gen", K::Gen, F(dither_level_gen), 0, 0},
};
// Lens and twirl switches each name the other effect in their string member. The two level keys
// are of kind Shared and carry 0 and 1 where other rows carry a record slot. pfx_init keeps those
// levels in the globals pfx_lens_level and pfx_twirl_level, not in the record.
const key_def kLensTwirl[] = {
    {"lens", K::Lens, F(lens), 0, 255, "twirl"},
    {"twirl", K::Lens, F(twirl), 0, 255, "lens"},
    {"lens_level", K::Shared, 0, 0, 255},
    {"twirl_level", K::Shared, 1, 0, 255},
};
// font and font_face share the range 0..kHiFonts. The effect runs only while pfx_font_count is
// above zero.
const key_def kFont[] = {
    {"font", K::Font, F(font), 0, kHiFonts},
    {"font_face", K::Num, F(font_face), 0, kHiFonts},
    {"font_mix", K::Enum, F(font_mix), 0, 0, "luma|rgb"},
};
const key_def kHue[] = {
    {"hue", K::Switch, F(hue), 0, 383, nullptr, F(hue_level)},
    {"hue_level", K::Num, F(hue_level), 0, 383},
    {"hue_level_gen", K::Gen, F(hue_level_gen), 0, 0},
};
// Each channel key names its channel in the string member. rgb_level points at red_level's slot
// with its own kind. The run test treats 255 on all three channels with no generators as nothing
// to do.
const key_def kLevels[] = {
    {"red_level", K::Level, F(red_level), 0, 255, "red"},
    {"red_level_gen", K::Gen, F(red_level_gen), 0, 0},
    {"green_level", K::Level, F(green_level), 0, 255, "green"},
    {"green_level_gen", K::Gen, F(green_level_gen), 0, 0},
    {"blue_level", K::Level, F(blue_level), 0, 255, "blue"},
    {"blue_level_gen", K::Gen, F(blue_level_gen), 0, 0},
    {"rgb_level", K::RgbLevel, F(red_level), 0, 255},
};
const key_def kVertical3d[] = {
    {"vertical3d", K::Switch, F(vertical3d), 0, 255, nullptr, F(vertical3d_size)},
    {"vertical3d_type", K::Enum, F(vertical3d_type), 0, 0, "line_luma|line_rgb|wire_luma|wire_rgb|alfa_luma"},
    {"vertical3d_size", K::Num, F(vertical3d_size), 0, 255},
    {"vertical3d_size_gen", K::Gen, F(vertical3d_size_gen), 0, 0},
};
const key_def kSphere3d[] = {
    {"3dsphere", K::Switch, F(sphere3d), 0, 255, nullptr, F(sphere3d_size)},
    {"3dsphere_type", K::Enum, F(sphere3d_type), 0, 0, "light|dark"},
    {"3dsphere_size", K::Num, F(sphere3d_size), 0, 255},
    {"3dsphere_size_gen", K::Gen, F(sphere3d_size_gen), 0, 0},
};
// The emboss switch names no level field. emboss_x and emboss_y are signed offsets from -32 to 32.
const key_def kEmboss[] = {
    {"emboss", K::Switch, F(emboss), 0, 0},
    {"emboss_type", K::Enum, F(emboss_type), 0, 0, "normal|light|shadow"},
    {"emboss_level", K::Num, F(emboss_level), 0, 127},
    {"emboss_x", K::Num, F(emboss_x), -32, 32},
    {"emboss_y", K::Num, F(emboss_y), -32, 32},
};
const key_def kDifference[] = {
    {"difference", K::Switch, F(difference), 0, 0},
    {"difference_type", K::Enum, F(difference_type), 0, 0, "normal|light|shadow"},
};
const key_def kLumaPixel[] = {
    {"luma_pixel", K::Switch, F(luma_pixel), 0, 255, nullptr, F(luma_pixel_size)},
    {"luma_pixel_type", K::Enum, F(luma_pixel_type), 0, 0, kLumaTypes},
    {"luma_pixel_size", K::Num, F(luma_pixel_size), 0, 255},
    {"luma_pixel_size_gen", K::Gen, F(luma_pixel_size_gen), 0, 0},
};
const key_def kLumaBlur[] = {
    {"luma_blur", K::Switch, F(luma_blur), 0, 255, nullptr, F(luma_blur_size)},
    {"luma_blur_type", K::Enum, F(luma_blur_type), 0, 0, kLumaTypes},
    {"luma_blur_size", K::Num, F(luma_blur_size), 0, 255},
    {"luma_blur_size_gen", K::Gen, F(luma_blur_size_gen), 0, 0},
};
const key_def kEmbossBlur[] = {
    {"emboss_blur", K::Switch, F(emboss_blur), 0, 255, nullptr, F(emboss_blur_size)},
    {"emboss_blur_size", K::Num, F(emboss_blur_size), 0, 255},
    {"emboss_blur_size_gen", K::Gen, F(emboss_blur_size_gen), 0, 0},
};
const key_def kPixelateInterpol[] = {
    {"pixelate_interpol", K::Switch, F(pixelate_interpol), 0, 255, nullptr, F(pixelate_interpol_size)},
    {"pixelate_interpol_size", K::Num, F(pixelate_interpol_size), 0, 255},
    {"pixelate_interpol_size_gen", K::Gen, F(pixelate_interpol_size_gen), 0, 0},
};
// The offset switch is its own kind. The run test also needs pfx_offset_map_count above zero, so
// with no maps loaded the effect never runs, whatever its keys say.
const key_def kOffset[] = {
    {"offset", K::Offset, F(offset), 0, 255, nullptr, F(offset_level)},
    {"offset_antialias", K::OnOff, F(offset_antialias), 0, 1},
    {"offset_map", K::Num, F(offset_map), 0, kHiMaps},
    {"offset_level", K::Num, F(offset_level), 0, 255},
    {"offset_level_gen", K::Gen, F(offset_level_gen), 0, 0},
};
// gausian_type is a plain number from 0 to 2.
const key_def kGausian[] = {
    {"gausian", K::Switch, F(gausian), 0, 255, nullptr, F(gausian_size)},
    {"gausian_size", K::Num, F(gausian_size), 0, 255},
    {"gausian_size_gen", K::Gen, F(gausian_size_gen), 0, 0},
    {"gausian_type", K::Num, F(gausian_type), 0, 2},
};
const key_def kModulo[] = {
    {"modulo", K::Switch, F(modulo), 0, 0},
    {"modulo_type", K::Num, F(modulo_type), 0, 0},
};
const key_def kCountour[] = {
    {"countour", K::Switch, F(countour), 16, 255, nullptr, F(countour_step)},
    {"countour_type", K::Enum, F(countour_type), 0, 0, "cntr_luma|light_luma|dark_luma|cntr_rgb|light_rgb|dark_rgb"},
    {"countour_step", K::Num, F(countour_step), 16, 255},
    {"countour_step_gen", K::Gen, F(countour_step_gen), 0, 0},
};
// The feedback switch also turns on the FEEDBACK OUT row. That row has NO_KEYS, so these keys are
// saved only once.
const key_def kFeedbackIn[] = {
    {"feedback", K::Switch, F(feedback), 0, 255, nullptr, F(feedback_level)},
    {"feedback_fader", K::Enum, F(feedback_fader), 0, 0, kFaders},
    {"feedback_level", K::Num, F(feedback_level), 0, 255},
    {"feedback_level_gen", K::Gen, F(feedback_level_gen), 0, 0},
    {"feedback_level_dir", K::Enum, F(feedback_level_dir), 0, 0, "up|down"},
};
// As with feedback, the merge switch also drives MERGE OUT, whose row carries no keys.
const key_def kMergeIn[] = {
    {"merge", K::Switch, F(merge), 0, 255, nullptr, F(merge_level)},
    {"merge_fader", K::Enum, F(merge_fader), 0, 0, kFaders},
    {"merge_level", K::Num, F(merge_level), 0, 255},
    {"merge_level_gen", K::Gen, F(merge_level_gen), 0, 0},
    {"merge_level_dir", K::Enum, F(merge_level_dir), 0, 0, "up|down"},
};
const key_def kMergeSwap[] = {
    {"merge_swap", K::Switch, F(merge_swap), 0, 0},
};
// The run test skips gamma while gamma_level is 128, even with the switch on.
const key_def kGamma[] = {
    {"gamma", K::Switch, F(gamma), 0, 255, nullptr, F(gamma_level)},
    {"gamma_level", K::Num, F(gamma_level), 0, 255},
    {"gamma_level_gen", K::Gen, F(gamma_level_gen), 0, 0},
};
const key_def kGapper[] = {
    {"gapper", K::Switch, F(gapper), 2, 64, nullptr, F(gapper_frames)},
    {"gapper_frames", K::Num, F(gapper_frames), 2, 64},
    {"gapper_xfd", K::OnOff, F(gapper_xfd), 0, 1},
};
// The run test skips saturation at level 64 unless a generator is set.
const key_def kSaturation[] = {
    {"saturation", K::Switch, F(saturation), 0, 127, nullptr, F(saturation_level)},
    {"saturation_level", K::Num, F(saturation_level), 0, 127},
    {"saturation_level_gen", K::Gen, F(saturation_level_gen), 0, 0},
};
// Angles run from 0 to 511. The angle-control key takes "x", "y" or "z" as a generator-control
// kind.
const key_def kPlane3d[] = {
    {"3dplane", K::Switch, F(plane3d), 0, 0},
    {"3dplane_angle_x", K::Num, F(plane3d_angle_x), 0, 511},
    {"3dplane_angle_y", K::Num, F(plane3d_angle_y), 0, 511},
    {"3dplane_angle_z", K::Num, F(plane3d_angle_z), 0, 511},
    {"3dplane_angle_gen", K::Gen, F(plane3d_angle_gen), 0, 0},
    {"3dplane_angle_control", K::GenCtl, F(plane3d_angle_control), 0, 0, "x|y|z"},
    {"3dplane_scale", K::Num, F(plane3d_scale), 0, 255},
    {"3dplane_pos_x", K::Num, F(plane3d_pos_x), -64, 64},
    {"3dplane_pos_y", K::Num, F(plane3d_pos_y), -64, 64},
};
// The raster switch is tied to raster_type (0..7), not to a level.
const key_def kRaster[] = {
    {"raster", K::Switch, F(raster), 0, 7, nullptr, F(raster_type)},
    {"raster_type", K::Num, F(raster_type), 0, 7},
};
const key_def kStretch[] = {
    {"stretch", K::Switch, F(stretch), 0, 255, nullptr, F(stretch_level)},
    {"stretch_type", K::Enum, F(stretch_type), 0, 0, "hor|ver|skew_hor|skew_ver"},
    {"stretch_level", K::Num, F(stretch_level), 0, 255},
    {"stretch_level_gen", K::Gen, F(stretch_level_gen), 0, 0},
};
const key_def kTile[] = {
    {"tile", K::Switch, F(tile), 0, 255, nullptr, F(tile_size)},
    {"tile_size", K::Num, F(tile_size), 0, 255},
    {"tile_size_gen", K::Gen, F(tile_size_gen), 0, 0},
};
const key_def kCopper[] = {
    {"copper", K::Switch, F(copper), 0, 255, nullptr, F(copper_level)},
    {"copper_type", K::Enum, F(copper_type), 0, 0, "left|right|top|bottom|all|left_right|top_bottom"},
    {"copper_level", K::Num, F(copper_level), 0, 255},
    {"copper_level_gen", K::Gen, F(copper_level_gen), 0, 0},
    {"copper_shade", K::OnOff, F(copper_shade), 0, 1},
};
// The size range starts at 32 for both the switch and kaleido_size.
const key_def kKaleido[] = {
    {"kaleido", K::Switch, F(kaleido), 32, kHiKaleido, nullptr, F(kaleido_size)},
    {"kaleido_type", K::Enum, F(kaleido_type), 0, 0, "v1|v2"},
    {"kaleido_size", K::Num, F(kaleido_size), 32, kHiKaleido},
    {"kaleido_size_gen", K::Gen, F(kaleido_size_gen), 0, 0},
    {"kaleido_rot", K::Num, F(kaleido_rot), -64, 64},
    {"kaleido_pos_x", K::Num, F(kaleido_pos_x), -64, 64},
    {"kaleido_pos_y", K::Num, F(kaleido_pos_y), -64, 64},
};
// The level range here is 0..320 rather than the usual 0..255.
const key_def kHistoDist[] = {
    {"histodistort", K::Switch, F(histodistort), 0, 320, nullptr, F(histodistort_level)},
    {"histodistort_level", K::Num, F(histodistort_level), 0, 320},
    {"histodistort_level_gen", K::Gen, F(histodistort_level_gen), 0, 0},
};
// The run test passes 0 as the generator, so anaglyph_level_gen alone never starts the effect; the
// level itself must be nonzero.
const key_def kAnaglyph[] = {
    {"anaglyph", K::Switch, F(anaglyph), 0, 320, nullptr, F(anaglyph_level)},
    {"anaglyph_level", K::Num, F(anaglyph_level), 0, 320},
    {"anaglyph_level_gen", K::Gen, F(anaglyph_level_gen), 0, 0},
    {"anaglyph_type", K::Enum, F(anaglyph_type), 0, 0, "r-b|r-g"},
};
// The 0..127 range matches the clamp fx_apply_median passes to gen_value. median_type "ver", the
// second choice, is the value 1 that makes fx_apply_median take the column path.
const key_def kMedian[] = {
    {"median", K::Switch, F(median), 0, 127, nullptr, F(median_level)},
    {"median_type", K::Enum, F(median_type), 0, 0, "hor|ver"},
    {"median_level", K::Num, F(median_level), 0, 127},
    {"median_level_gen", K::Gen, F(median_level_gen), 0, 0},
};
// crt_type uses the EnumNum kind with three named choices.
const key_def kCrt[] = {
    {"crt", K::Switch, F(crt), 0, 0},
    {"crt_type", K::EnumNum, F(crt_type), 0, 0, "v1|v2|v3"},
};
const key_def kSharpen[] = {
    {"sharpen", K::Switch, F(sharpen), 0, 0},
};
const key_def kPixelSort[] = {
    {"pixel_sort", K::Switch, F(pixel_sort), 0, 0},
    {"pixel_sort_type", K::Enum, F(pixel_sort_type), 0, 0, "rgb_asc|rgb_dsc|gray_asc|gray_dsc"},
};
// The split offsets allow -9999..9999 per channel. The wrap flags are plain numbers, 0 or 1.
const key_def kRgbSplit[] = {
    {"rgb_split", K::Switch, F(rgb_split), 0, 0},
    {"rgb_split_level", K::Num, F(rgb_split_level), 0, 127},
    {"rgb_split_level_gen", K::Gen, F(rgb_split_level_gen), 0, 0},
    {"rgb_split_level_type", K::Enum, F(rgb_split_level_type), 0, 0, "int|rot|int+rot"},
    {"rgb_split_rx", K::Num, F(rgb_split_rx), -9999, 9999},
    {"rgb_split_ry", K::Num, F(rgb_split_ry), -9999, 9999},
    {"rgb_split_gx", K::Num, F(rgb_split_gx), -9999, 9999},
    {"rgb_split_gy", K::Num, F(rgb_split_gy), -9999, 9999},
    {"rgb_split_bx", K::Num, F(rgb_split_bx), -9999, 9999},
    {"rgb_split_by", K::Num, F(rgb_split_by), -9999, 9999},
    {"rgb_split_r_gen", K::Gen, F(rgb_split_r_gen), 0, 0},
    {"rgb_split_g_gen", K::Gen, F(rgb_split_g_gen), 0, 0},
    {"rgb_split_b_gen", K::Gen, F(rgb_split_b_gen), 0, 0},
    {"rgb_split_r_wrap", K::Num, F(rgb_split_r_wrap), 0, 1},
    {"rgb_split_g_wrap", K::Num, F(rgb_split_g_wrap), 0, 1},
    {"rgb_split_b_wrap", K::Num, F(rgb_split_b_wrap), 0, 1},
};
// The run test also needs fader_map_count above zero.
const key_def kGradMap[] = {
    {"grad_map", K::Switch, F(grad_map), 0, 255, nullptr, F(grad_map_level)},
    {"grad_map_pic", K::MapPic, F(grad_map_pic), 0, 0},
    {"grad_map_inv", K::Num, F(grad_map_inv), 0, 1},
    {"grad_map_level", K::Num, F(grad_map_level), 0, 255},
    {"grad_map_level_gen", K::Gen, F(grad_map_level_gen), 0, 0},
    {"grad_map_level_dir", K::Num, F(grad_map_level_dir), 0, 1},
    {"grad_map_fader", K::Enum, F(grad_map_fader), 0, 0, kFaders},
    {"grad_high_color", K::Colour, F(grad_high_color), 0, 255},
    {"grad_low_color", K::Colour, F(grad_low_color), 0, 255},
    // 256 is the default (one gradient over the whole byte range), so the range takes it.
    {"grad_interval", K::Num, F(grad_interval), 0, 256},
    {"grad_interval_gen", K::Gen, F(grad_interval_gen), 0, 0},
    {"grad_interval_pos", K::Num, F(grad_interval_pos), 0, 255},
    {"grad_interval_pos_gen", K::Gen, F(grad_interval_pos_gen), 0, 0},
    {"grad_interval_type", K::Enum, F(grad_interval_type), 0, 0, "saw|trg|sin|sqr|rnd"},
};
// The overlay runs only while pfx_picture_count() is above zero. That count is the registry's
// count capped at kPfxMaxPictures.
const key_def kOverlay[] = {
    {"overlay", K::Switch, F(overlay), 0, 255, nullptr, F(overlay_level)},
    {"overlay_pic", K::ListPic, F(overlay_pic), 0, 0},
    {"overlay_fader", K::Enum, F(overlay_fader), 0, 0,
     "cross|lumakey|lumashade|colorize|add|addsatur|dif|offset|lumacut|lumacutinv|alfa"},
    {"overlay_level", K::Num, F(overlay_level), 0, 255},
    {"overlay_level_gen", K::Gen, F(overlay_level_gen), 0, 0},
    {"overlay_level_dir", K::Num, F(overlay_level_dir), 0, 1},
    {"overlay_pic_len", K::Num, F(overlay_pic_len), 0, 999},
    {"overlay_pic_len_gen", K::Gen, F(overlay_pic_len_gen), 0, 0},
    {"overlay_pos_x", K::Num, F(overlay_pos_x), -9999, 9999},
    {"overlay_pos_y", K::Num, F(overlay_pos_y), -9999, 9999},
    {"overlay_pos_gen", K::Gen, F(overlay_pos_gen), 0, 0},
};
// The switch is tied to block_swap_rand (0..512), not to the size. block_swap_size has a floor of
// 16.
const key_def kBlockSwap[] = {
    {"block_swap", K::Switch, F(block_swap), 0, 512, nullptr, F(block_swap_rand)},
    {"block_swap_size", K::Num, F(block_swap_size), 16, 512},
    {"block_swap_size_gen", K::Gen, F(block_swap_size_gen), 0, 0},
    {"block_swap_type", K::Enum, F(block_swap_type), 0, 0, "sqr|hor|ver"},
    {"block_swap_rand", K::Num, F(block_swap_rand), 0, 512},
    {"block_swap_rand_gen", K::Gen, F(block_swap_rand_gen), 0, 0},
    {"block_swap_rand_type", K::Enum, F(block_swap_rand_type), 0, 0, "all|hor|ver"},
    {"block_swap_rand_seed", K::Num, F(block_swap_rand_seed), 0, 256},
};
// Keys no effect of the pipeline reads; parsed and saved with every chain, after every effect's.
const key_def kGpf[] = {
    {"gpf_on", K::Switch, F(gpf_on), 0, 0},
    {"gpf_fill", K::Switch, F(gpf_fill), 0, 0},
    {"gpf_shader", K::Num, F(gpf_shader), 0, 4},
    {"gpf_alfa", K::Num, F(gpf_alfa), 0, 255},
    {"gpf_pixel_start_dist", K::Num, F(gpf_pixel_start_dist), 0, 255},
    {"gpf_pixel_dist", K::Num, F(gpf_pixel_dist), 0, 255},
    {"gpf_pixel_similiar", K::Num, F(gpf_pixel_similiar), 1, 128},
    {"gpf_angle_start", K::Num, F(gpf_angle_start), 0, 359},
    {"gpf_angle_start_rand", K::Num, F(gpf_angle_start_rand), 0, 359},
    // The default arc is the full circle, 360.
    {"gpf_arc_length", K::Num, F(gpf_arc_length), 0, 360},
    {"gpf_dist_fade", K::Num, F(gpf_dist_fade), 0, 100},
    {"gpf_steps", K::Num, F(gpf_steps), 0, 5000},
    {"gpf_walk_steps", K::Num, F(gpf_walk_steps), 0, 500},
};

// Expands to the array and its element count cast to int8_t. It works only on a real array, not a
// pointer, and the count must stay below 128; the largest table here, kRgbSplit, has 16 keys.
#define KEYS(a) a, static_cast<int8_t>(sizeof a / sizeof a[0])
// For rows without keys of their own. Every such row also has save order -1, so SavedKeys never
// picks it.
#define NO_KEYS nullptr, 0

}  // namespace

// The array index is the effect's PfxEffect. Run order is not this order: run_chain sorts the rows
// by pipe_y, with ties keeping this order, and runs each row whose test passes. The save-order
// column ranks the rows for SavedKeys.
const pfx_effect_info pfx_effect_table[kPfxEffects] = {
    // label, name, entry procedure, keys, save order; when it runs, by its record fields
    {"ROTATE 90", "rotate_90", fx_apply_rotate90, NO_KEYS, -1,
     [](const pfx& r) { return r.st.rotate90; }},
    {"SCREENSHOT", "screenshot", fx_apply_screenshot, NO_KEYS, -1,
     [](const pfx& r) { return r.st.screenshot_take || r.st.screenshot_show; }},
    {"MERGE IN", "merge_in", fx_apply_merge_in, KEYS(kMergeIn), 33,
     [](const pfx& r) { return r.s.merge != 0; }},
    {"MEDIAN", "median", fx_apply_median, KEYS(kMedian), 46,
     [](const pfx& r) { return sized(r.s.median, r.s.median_level, r.s.median_level_gen); }},
    {"FEEDBACK OUT", "feedback_out", fx_apply_feedback_out, NO_KEYS, -1,
     [](const pfx& r) { return r.s.feedback != 0; }},
    {"RASTER", "raster", fx_apply_raster, KEYS(kRaster), 39,
     [](const pfx& r) { return r.s.raster != 0; }},
    {"LENS/TWIRL", "lens_twirl", fx_apply_lens_twirl, KEYS(kLensTwirl), 16,
     [](const pfx& r) { return r.s.lens || r.s.twirl; }},
    {"FLIP", "flip", fx_apply_flip, KEYS(kFlip), 2,
     [](const pfx& r) { return r.s.flip_hor || r.s.flip_ver; }},
    {"MIRROR", "mirror", fx_apply_mirror, KEYS(kMirror), 3,
     [](const pfx& r) { return r.s.mirror_hor || r.s.mirror_ver; }},
    {"MIRROR SMOOTH", "mirror_smooth", fx_apply_mirror_smooth, KEYS(kMirrorSmooth), 4,
     [](const pfx& r) { return r.s.mirror_hor_cross || r.s.mirror_ver_cross; }},
    {"ZOOM2X", "zoom2x", fx_apply_zoom2x, KEYS(kZoom2x), 6,
     [](const pfx& r) { return r.s.zoom2x || r.st.zoom2x_count > 0; }},
    {"ZOOM", "zoom", fx_apply_zoom, KEYS(kZoom), 5,
     [](const pfx& r) { return sized(r.s.zoom, r.s.zoom_size, r.s.zoom_size_gen); }},
    {"MOSAIC", "mosaic", fx_apply_mosaic, KEYS(kMosaic), 7,
     [](const pfx& r) { return sized(r.s.mosaic, r.s.mosaic_size, r.s.mosaic_size_gen); }},
    {"MOSAIC 8/16", "mosaic_8/16", fx_apply_mosaic816, KEYS(kMosaic816), 8,
     [](const pfx& r) { return r.s.mosaic816 != 0; }},
    {"VECTORIZE", "vectorize", fx_apply_vectorize, KEYS(kVectorize), 9,
     [](const pfx& r) { return r.s.vectorize != 0; }},
    {"BLUR", "blur", fx_apply_blur, KEYS(kBlur), 10,
     [](const pfx& r) { return r.s.blur && r.s.blur_size; }},
    {"GAUSIAN", "gausian", fx_apply_gausian, KEYS(kGausian), 29,
     [](const pfx& r) { return sized(r.s.gausian, r.s.gausian_size, r.s.gausian_size_gen); }},
    {"GRAY", "gray", fx_apply_gray, KEYS(kGray), 12,
     [](const pfx& r) { return r.s.gray != 0; }},
    {"EMBOSS", "emboss", fx_apply_emboss, KEYS(kEmboss), 22,
     [](const pfx& r) { return r.s.emboss != 0; }},
    {"NEGA", "nega", fx_apply_nega, KEYS(kNega), 0,
     [](const pfx& r) { return r.s.nega != 0; }},
    {"STROBO", "strobo", fx_apply_strobo, KEYS(kStrobo), 1,
     [](const pfx& r) { return r.s.strobo != 0; }},
    {"MERGE SWAP", "merge_swap", fx_apply_merge_swap, KEYS(kMergeSwap), 34,
     [](const pfx& r) { return r.s.merge_swap != 0; }},
    {"THRESHOLD", "threshold", fx_apply_threshold_deluxe, KEYS(kThreshold), 13,
     [](const pfx& r) { return r.s.trashhold != 0; }},
    {"POSTERIZE", "posterize", fx_apply_posterize, KEYS(kPosterize), 14,
     [](const pfx& r) { return sized(r.s.posterize, r.s.posterize_level, r.s.posterize_level_gen); }},
    {"DITHER", "dither", fx_apply_dither, KEYS(kDither), 15,
     [](const pfx& r) { return r.s.dither != 0; }},
    {"FONT", "font", fx_apply_font, KEYS(kFont), 17,
     [](const pfx& r) { return r.s.font && pfx_font_count > 0; }},
    {"MODULO", "modulo", fx_apply_modulo, KEYS(kModulo), 30,
     [](const pfx& r) { return r.s.modulo != 0; }},
    {"VERTICAL 3D", "vertical3d", fx_apply_vertical3d, KEYS(kVertical3d), 20,
     [](const pfx& r) { return sized(r.s.vertical3d, r.s.vertical3d_size, r.s.vertical3d_size_gen); }},
    {"LUMA PIXEL", "luma_pixel", fx_apply_luma_pixel, KEYS(kLumaPixel), 24,
     [](const pfx& r) { return r.s.luma_pixel != 0; }},
    {"LUMA BLUR", "luma_blur", fx_apply_luma_blur, KEYS(kLumaBlur), 25,
     [](const pfx& r) { return sized(r.s.luma_blur, r.s.luma_blur_size, r.s.luma_blur_size_gen); }},
    {"EMBOSS BLUR", "emboss_blur", fx_apply_emboss_blur, KEYS(kEmbossBlur), 26,
     [](const pfx& r) { return sized(r.s.emboss_blur, r.s.emboss_blur_size, r.s.emboss_blur_size_gen); }},
    {"PIX. INTERPOL", "pixelate_interpol", fx_apply_pixelate_interpol, KEYS(kPixelateInterpol), 27,
     [](const pfx& r) {
       // Runs when on and sized, like the other sized rows.
       return sized(r.s.pixelate_interpol, r.s.pixelate_interpol_size, r.s.pixelate_interpol_size_gen);
     }},
    {"OFFSET", "offset", fx_apply_offset, KEYS(kOffset), 28,
     [](const pfx& r) {
       // The offset effect also needs at least one offset map loaded.
       return sized(r.s.offset, r.s.offset_level, r.s.offset_level_gen) && pfx_offset_map_count > 0;
     }},
    {"TILE", "tile", fx_apply_tile, KEYS(kTile), 41,
     [](const pfx& r) { return sized(r.s.tile, r.s.tile_size, r.s.tile_size_gen); }},
    {"SHIFT", "shift", fx_apply_shift, KEYS(kShift), 11,
     [](const pfx& r) { return r.s.pos_x || r.s.pos_y || r.s.pos_gen; }},
    {"DIFFERENCE", "difference", fx_apply_difference, KEYS(kDifference), 23,
     [](const pfx& r) { return r.s.difference != 0; }},
    {"HUE", "hue", fx_apply_hue, KEYS(kHue), 18,
     [](const pfx& r) { return sized(r.s.hue, r.s.hue_level, r.s.hue_level_gen); }},
    {"SATURATION", "saturation", fx_apply_saturation, KEYS(kSaturation), 37,
     [](const pfx& r) { return r.s.saturation && (r.s.saturation_level != 64 || r.s.saturation_level_gen); }},
    {"LEVELS", "levels", fx_apply_levels, KEYS(kLevels), 19,
     [](const pfx& r) {
       // Any channel below 255, or any channel with a generator, starts the effect.
       return r.s.red_level < 255 || r.s.green_level < 255 || r.s.blue_level < 255 || r.s.red_level_gen ||
              r.s.green_level_gen || r.s.blue_level_gen;
     }},
    {"3D SPHERE", "3dsphere", fx_apply_sphere3d, KEYS(kSphere3d), 21,
     [](const pfx& r) { return sized(r.s.sphere3d, r.s.sphere3d_size, r.s.sphere3d_size_gen); }},
    {"3D PLANE", "3dplane", fx_apply_plane3d, KEYS(kPlane3d), 38,
     [](const pfx& r) { return r.s.plane3d != 0; }},
    {"STRETCH", "stretch", fx_apply_stretch, KEYS(kStretch), 40,
     [](const pfx& r) { return r.s.stretch != 0; }},
    {"COUNTOUR", "countour", fx_apply_countour, KEYS(kCountour), 31,
     [](const pfx& r) { return r.s.countour != 0; }},
    {"HISTO DIST", "histo_dist", fx_apply_histo, KEYS(kHistoDist), 44,
     [](const pfx& r) { return sized(r.s.histodistort, r.s.histodistort_level, r.s.histodistort_level_gen); }},
    {"FEEDBACK IN", "feedback_in", fx_apply_feedback_in, KEYS(kFeedbackIn), 32,
     [](const pfx& r) { return r.s.feedback != 0; }},
    {"GAPPER", "gapper", fx_apply_gapper, KEYS(kGapper), 36,
     [](const pfx& r) { return r.s.gapper != 0; }},
    {"ANAGLYPH", "anaglyph", fx_apply_anaglyph, KEYS(kAnaglyph), 45,
     [](const pfx& r) { return sized(r.s.anaglyph, r.s.anaglyph_level, 0); }},
    {"GAMMA", "gamma", fx_apply_gamma, KEYS(kGamma), 35,
     [](const pfx& r) { return r.s.gamma && r.s.gamma_level != 128; }},
    {"KALEIDO", "kaleido", fx_apply_kaleido, KEYS(kKaleido), 43,
     [](const pfx& r) { return r.s.kaleido != 0; }},
    {"COPPER", "copper", fx_apply_copper, KEYS(kCopper), 42,
     [](const pfx& r) { return sized(r.s.copper, r.s.copper_level, r.s.copper_level_gen); }},
    {"CRT", "crt", fx_apply_crt, KEYS(kCrt), 47,
     [](const pfx& r) { return r.s.crt != 0; }},
    {"RGB SPLIT", "rgb_split", fx_apply_rgb_split, KEYS(kRgbSplit), 50,
     [](const pfx& r) { return r.s.rgb_split != 0; }},
    {"MERGE OUT", "merge_out", fx_apply_merge_out, NO_KEYS, -1,
     [](const pfx& r) { return r.s.merge != 0; }},
    {"FADER SNAP", "fader_snap", fx_apply_fader_snap, NO_KEYS, -1,
     [](const pfx& r) { return r.st.fader_snap; }},
    {"SHARPEN", "sharpen", fx_apply_sharpen, KEYS(kSharpen), 48,
     [](const pfx& r) { return r.s.sharpen != 0; }},
    {"GRAP MAP", "grad_map", fx_apply_grad_map, KEYS(kGradMap), 51,
     [](const pfx& r) { return r.s.grad_map != 0 && fader_map_count > 0; }},
    {"OVERLAY", "overlay", fx_apply_overlay, KEYS(kOverlay), 52,
     [](const pfx& r) { return r.s.overlay != 0 && pfx_picture_count() > 0; }},
    {"BLOCK SWAP", "block_swap", fx_apply_block_swap, KEYS(kBlockSwap), 53,
     [](const pfx& r) { return r.s.block_swap != 0; }},
    {"PIXEL SORT", "pixel_sort", fx_apply_pixel_sort, KEYS(kPixelSort), 49,
     [](const pfx& r) { return r.s.pixel_sort != 0; }},
};

// Linear search with an exact, case-sensitive strcmp on the name column. It returns the row index,
// or -1 when no row has that name.
int pfx_effect_index(const char* name) {
  // Each step compares the name against one row of the table.
  for (int i = 0; i < kPfxEffects; ++i)
    if (std::strcmp(pfx_effect_table[i].name, name) == 0) return i;
  // -1 means no row has that name.
  return -1;
}

// The gpf keys, exposed on their own. SavedKeys also adds them after every effect's keys.
const key_def* const pfx_unbuilt_keys = kGpf;
// Counted from the array itself, so adding a gpf key needs no change here.
const int pfx_unbuilt_key_count = static_cast<int>(sizeof kGpf / sizeof kGpf[0]);

namespace {

// Room for every key (the catalogue test checks that all of them find a place).
constexpr int kPfxMaxKeys = 320;

// The keys in save order, gathered once from the rows.
struct SavedKeys {
  // Pointers into the static key tables, so they stay valid for the program's life.
  const key_def* key[kPfxMaxKeys];
  // Number of filled slots in key, never above kPfxMaxKeys.
  int count = 0;
  // Walks ranks 0..kPfxEffects-1 and, for each rank, every row with that save_order. Rows at -1
  // never match, a gap in the ranks adds nothing, and two rows sharing a rank both go in table
  // order. Rank 0 is NEGA and rank 1 is STROBO, so the list starts nega, strobo, strobo_delay,
  // strobo_xfd, flip_hor.
  SavedKeys() {
    // The outer loop is over ranks, so the result follows save order, not table order.
    for (int rank = 0; rank < kPfxEffects; ++rank)
      for (const pfx_effect_info& e : pfx_effect_table)
        if (e.save_order == rank)
          for (int k = 0; k < e.key_count && count < kPfxMaxKeys; ++k) key[count++] = &e.keys[k];
    // The gpf keys always come last. At 320 entries, filling stops without a message; the
    // catalogue test checks that every key finds a place.
    for (int k = 0; k < pfx_unbuilt_key_count && count < kPfxMaxKeys; ++k) key[count++] = &pfx_unbuilt_keys[k];
  }
};

// Built on first call as a function-local static, which the language initialises only once even if
// several threads call it first.
const SavedKeys& saved_keys() {
  // Built once and never changed afterwards.
  static const SavedKeys keys;
  return keys;
}

}  // namespace

// Count of keys in save order, the gpf keys included.
int pfx_key_count() { return saved_keys().count; }
// No range check: i must be in 0..pfx_key_count()-1.
const key_def& pfx_key(int i) { return *saved_keys().key[i]; }
// The range-checked form: it returns "" for an index outside 0..count-1 instead of reading past
// the list.
const char* pfx_key_name(int i) { return i >= 0 && i < pfx_key_count() ? pfx_key(i).key : ""; }

#undef KEYS
#undef NO_KEYS
#undef F

}  // namespace vx
