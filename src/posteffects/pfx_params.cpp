// Parameter lines of a post-effect chain: the key table in save order, parsing and saving.
#include <cctype>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "config/config.h"
#include "core/log.h"
#include "core/run_state.h"
#include "data/fields.h"
#include "gfx/registry.h"
#include "mixer/faders.h"
#include "posteffects/combos.h"
#include "posteffects/pfx.h"
#include "posteffects/pfx_record.h"
#include "sources/source.h"

namespace vx {

const pfx_effect_info pfx_effect_table[kPfxEffects] = {
    {"ROTATE 90", "rotate_90"},        {"SCREENSHOT", "screenshot"},       {"MERGE IN", "merge_in"},
    {"MEDIAN", "median"},              {"FEEDBACK OUT", "feedback_out"},   {"RASTER", "raster"},
    {"LENS/TWIRL", "lens_twirl"},      {"FLIP", "flip"},                   {"MIRROR", "mirror"},
    {"MIRROR SMOOTH", "mirror_smooth"}, {"ZOOM2X", "zoom2x"},              {"ZOOM", "zoom"},
    {"MOSAIC", "mosaic"},              {"MOSAIC 8/16", "mosaic_8/16"},     {"VECTORIZE", "vectorize"},
    {"BLUR", "blur"},                  {"GAUSIAN", "gausian"},             {"GRAY", "gray"},
    {"EMBOSS", "emboss"},              {"NEGA", "nega"},                   {"STROBO", "strobo"},
    {"MERGE SWAP", "merge_swap"},      {"THRESHOLD", "threshold"},         {"POSTERIZE", "posterize"},
    {"DITHER", "dither"},              {"FONT", "font"},                   {"MODULO", "modulo"},
    {"VERTICAL 3D", "vertical3d"},     {"LUMA PIXEL", "luma_pixel"},       {"LUMA BLUR", "luma_blur"},
    {"EMBOSS BLUR", "emboss_blur"},    {"PIX. INTERPOL", "pixelate_interpol"}, {"OFFSET", "offset"},
    {"TILE", "tile"},                  {"SHIFT", "shift"},                 {"DIFFERENCE", "difference"},
    {"HUE", "hue"},                    {"SATURATION", "saturation"},       {"LEVELS", "levels"},
    {"3D SPHERE", "3dsphere"},         {"3D PLANE", "3dplane"},            {"STRETCH", "stretch"},
    {"COUNTOUR", "countour"},          {"HISTO DIST", "histo_dist"},       {"FEEDBACK IN", "feedback_in"},
    {"GAPPER", "gapper"},              {"ANAGLYPH", "anaglyph"},           {"GAMMA", "gamma"},
    {"KALEIDO", "kaleido"},            {"COPPER", "copper"},               {"CRT", "crt"},
    {"RGB SPLIT", "rgb_split"},        {"MERGE OUT", "merge_out"},         {"FADER SNAP", "fader_snap"},
    {"SHARPEN", "sharpen"},            {"GRAP MAP", "grad_map"},           {"OVERLAY", "overlay"},
    {"BLOCK SWAP", "block_swap"},      {"PIXEL SORT", "pixel_sort"},
};

int pfx_effect_index(const char* name) {
  for (int i = 0; i < kPfxEffects; ++i)
    if (std::strcmp(pfx_effect_table[i].name, name) == 0) return i;
  return -1;
}

int32_t pfx_lens_level = 0, pfx_twirl_level = 0;

namespace {

// Value kinds of the key table.
enum class K : uint8_t {
  Num,       // clamped number
  Switch,    // effect switch; a number also sets the field `level`
  OnOff,     // "off" 0, "on" 1, other text 1 unless it is the number 0
  Enum,      // item name or 0-based index
  EnumNum,   // as Enum, saved as the index
  Gen,       // generator index: off, 1..6, 12, 34, 56
  Colour,    // r,g,b
  Level,     // colour level; saved as a word for 255, 191, 127, 63 and 0
  RgbLevel,  // r,g,b into the three levels (not saved)
  Lens,      // "lens"/"twirl": one replaces the other; a number sets the shared level
  Shared,    // a level shared by all rows
  Font,      // FONT switch: a number selects the face; needs fonts
  Offset,    // OFFSET switch; needs offset maps
  Zoom2x,    // switch that also raises the request flag
  MapPic,    // a fader map by index or name
  ListPic,   // a listed picture by index or name
  GenCtl,    // enumeration written only when the previous key's generator is set
};

// Ranges that depend on the frame or on what was loaded.
constexpr int kHiW1 = -100001, kHiH1 = -100002, kHiW = -100003, kHiH = -100004, kHiFonts = -100005,
              kHiMaps = -100006, kHiKaleido = -100007;

#define F(x) static_cast<int16_t>(offsetof(pfx_settings, x) / 4)

struct key_def {
  const char* key;
  K kind;
  int16_t field;
  int lo, hi;
  const char* items = nullptr;  // Enum: "a|b|c"; Lens: the other switch's key
  int16_t level = -1;           // Switch: the field a number sets
};

const char* const kFaders = "cross|lumakey|lumashade|colorize|add|addsatur|dif|offset|lumacut|lumacutinv";
const char* const kLumaTypes = "light_luma|dark_luma|light_rgb|dark_rgb";

// Catalogue order: the order of the save lines.
const key_def kKeys[] = {
    {"nega", K::Switch, F(nega), 0, 0},
    {"strobo", K::Switch, F(strobo), 0, 0},
    {"strobo_delay", K::Num, F(strobo_delay), 0, 255},
    {"strobo_xfd", K::OnOff, F(strobo_xfd), 0, 1},
    {"flip_hor", K::Switch, F(flip_hor), 0, 0},
    {"flip_ver", K::Switch, F(flip_ver), 0, 0},
    {"mirror_hor", K::Switch, F(mirror_hor), 0, 0},
    {"mirror_ver", K::Switch, F(mirror_ver), 0, 0},
    {"mirror_hor_cross", K::Switch, F(mirror_hor_cross), 0, 0},
    {"mirror_ver_cross", K::Switch, F(mirror_ver_cross), 0, 0},
    {"zoom", K::Switch, F(zoom), 0, 640, nullptr, F(zoom_size)},
    {"zoom_size", K::Num, F(zoom_size), 0, 640},
    {"zoom_size_gen", K::Gen, F(zoom_size_gen), 0, 0},
    {"zoom_aa", K::OnOff, F(zoom_aa), 0, 1},
    {"zoom2x", K::Zoom2x, F(zoom2x), 0, 0},
    {"zoom2x_mouse", K::OnOff, F(zoom2x_mouse), 0, 1},
    {"zoom2x_pos_x", K::Num, F(zoom2x_pos_x), 0, kHiW},
    {"zoom2x_pos_y", K::Num, F(zoom2x_pos_y), 0, kHiH},
    {"mosaic", K::Switch, F(mosaic), 0, 255, nullptr, F(mosaic_size)},
    {"mosaic_type", K::Enum, F(mosaic_type), 0, 0, "sqr|hor|ver"},
    {"mosaic_size", K::Num, F(mosaic_size), 0, 255},
    {"mosaic_size_gen", K::Gen, F(mosaic_size_gen), 0, 0},
    {"mosaic816", K::Switch, F(mosaic816), 0, 0},
    {"mosaic816_type", K::Enum, F(mosaic816_type), 0, 0, "8|8_interpol|8_smooth|16|16_interpol|16_smooth"},
    {"vectorize", K::Switch, F(vectorize), 200, 1000, nullptr, F(vectorize_level)},
    {"vectorize_level", K::Num, F(vectorize_level), 200, 1000},
    {"vectorize_level_gen", K::Gen, F(vectorize_level_gen), 0, 0},
    {"vectorize_type", K::Enum, F(vectorize_type), 0, 0, "wire_luma|flat_luma"},
    {"blur", K::Switch, F(blur), 1, 6, nullptr, F(blur_size)},
    {"blur_size", K::Num, F(blur_size), 1, 6},
    {"pos_x", K::Num, F(pos_x), 0, kHiW1},
    {"pos_y", K::Num, F(pos_y), 0, kHiH1},
    {"pos_gen", K::Gen, F(pos_gen), 0, 0},
    {"shift_x", K::Num, F(shift_x), -64, 64},
    {"shift_y", K::Num, F(shift_y), -64, 64},
    {"shift_delay", K::Num, F(shift_delay), 0, 255},
    {"gray", K::Switch, F(gray), 0, 0},
    {"trashhold", K::Switch, F(trashhold), 0, 255, nullptr, F(trashhold_level)},
    {"trashhold_mix", K::Enum, F(trashhold_mix), 0, 0, "luma|rgb"},
    {"trashhold_level", K::Num, F(trashhold_level), 0, 255},
    {"trashhold_level_gen", K::Gen, F(trashhold_level_gen), 0, 0},
    {"high_color", K::Colour, F(high_color), 0, 255},
    {"low_color", K::Colour, F(low_color), 0, 255},
    {"posterize", K::Switch, F(posterize), 0, 255, nullptr, F(posterize_level)},
    {"posterize_level", K::Num, F(posterize_level), 0, 255},
    {"posterize_level_gen", K::Gen, F(posterize_level_gen), 0, 0},
    {"dither", K::Switch, F(dither), 0, 127, nullptr, F(dither_level)},
    {"dither_type", K::Num, F(dither_type), 0, 4},
    {"dither_level", K::Num, F(dither_level), 0, 127},
    {"dither_level_gen", K::Gen, F(dither_level_gen), 0, 0},
    {"lens", K::Lens, F(lens), 0, 255, "twirl"},
    {"twirl", K::Lens, F(twirl), 0, 255, "lens"},
    {"lens_level", K::Shared, 0, 0, 255},
    {"twirl_level", K::Shared, 1, 0, 255},
    {"font", K::Font, F(font), 0, kHiFonts},
    {"font_face", K::Num, F(font_face), 0, kHiFonts},
    {"font_mix", K::Enum, F(font_mix), 0, 0, "luma|rgb"},
    {"hue", K::Switch, F(hue), 0, 383, nullptr, F(hue_level)},
    {"hue_level", K::Num, F(hue_level), 0, 383},
    {"hue_level_gen", K::Gen, F(hue_level_gen), 0, 0},
    {"red_level", K::Level, F(red_level), 0, 255, "red"},
    {"red_level_gen", K::Gen, F(red_level_gen), 0, 0},
    {"green_level", K::Level, F(green_level), 0, 255, "green"},
    {"green_level_gen", K::Gen, F(green_level_gen), 0, 0},
    {"blue_level", K::Level, F(blue_level), 0, 255, "blue"},
    {"blue_level_gen", K::Gen, F(blue_level_gen), 0, 0},
    {"rgb_level", K::RgbLevel, F(red_level), 0, 255},
    {"vertical3d", K::Switch, F(vertical3d), 0, 255, nullptr, F(vertical3d_size)},
    {"vertical3d_type", K::Enum, F(vertical3d_type), 0, 0, "line_luma|line_rgb|wire_luma|wire_rgb|alfa_luma"},
    {"vertical3d_size", K::Num, F(vertical3d_size), 0, 255},
    {"vertical3d_size_gen", K::Gen, F(vertical3d_size_gen), 0, 0},
    {"3dsphere", K::Switch, F(sphere3d), 0, 255, nullptr, F(sphere3d_size)},
    {"3dsphere_type", K::Enum, F(sphere3d_type), 0, 0, "light|dark"},
    {"3dsphere_size", K::Num, F(sphere3d_size), 0, 255},
    {"3dsphere_size_gen", K::Gen, F(sphere3d_size_gen), 0, 0},
    {"emboss", K::Switch, F(emboss), 0, 0},
    {"emboss_type", K::Enum, F(emboss_type), 0, 0, "normal|light|shadow"},
    {"emboss_level", K::Num, F(emboss_level), 0, 127},
    {"emboss_x", K::Num, F(emboss_x), -32, 32},
    {"emboss_y", K::Num, F(emboss_y), -32, 32},
    {"difference", K::Switch, F(difference), 0, 0},
    {"difference_type", K::Enum, F(difference_type), 0, 0, "normal|light|shadow"},
    {"luma_pixel", K::Switch, F(luma_pixel), 0, 255, nullptr, F(luma_pixel_size)},
    {"luma_pixel_type", K::Enum, F(luma_pixel_type), 0, 0, kLumaTypes},
    {"luma_pixel_size", K::Num, F(luma_pixel_size), 0, 255},
    {"luma_pixel_size_gen", K::Gen, F(luma_pixel_size_gen), 0, 0},
    {"luma_blur", K::Switch, F(luma_blur), 0, 255, nullptr, F(luma_blur_size)},
    {"luma_blur_type", K::Enum, F(luma_blur_type), 0, 0, kLumaTypes},
    {"luma_blur_size", K::Num, F(luma_blur_size), 0, 255},
    {"luma_blur_size_gen", K::Gen, F(luma_blur_size_gen), 0, 0},
    {"emboss_blur", K::Switch, F(emboss_blur), 0, 255, nullptr, F(emboss_blur_size)},
    {"emboss_blur_size", K::Num, F(emboss_blur_size), 0, 255},
    {"emboss_blur_size_gen", K::Gen, F(emboss_blur_size_gen), 0, 0},
    {"pixelate_interpol", K::Switch, F(pixelate_interpol), 0, 255, nullptr, F(pixelate_interpol_size)},
    {"pixelate_interpol_size", K::Num, F(pixelate_interpol_size), 0, 255},
    {"pixelate_interpol_size_gen", K::Gen, F(pixelate_interpol_size_gen), 0, 0},
    {"offset", K::Offset, F(offset), 0, 255, nullptr, F(offset_level)},
    {"offset_antialias", K::OnOff, F(offset_antialias), 0, 1},
    {"offset_map", K::Num, F(offset_map), 0, kHiMaps},
    {"offset_level", K::Num, F(offset_level), 0, 255},
    {"offset_level_gen", K::Gen, F(offset_level_gen), 0, 0},
    {"gausian", K::Switch, F(gausian), 0, 255, nullptr, F(gausian_size)},
    {"gausian_size", K::Num, F(gausian_size), 0, 255},
    {"gausian_size_gen", K::Gen, F(gausian_size_gen), 0, 0},
    {"gausian_type", K::Num, F(gausian_type), 0, 2},
    {"modulo", K::Switch, F(modulo), 0, 0},
    {"modulo_type", K::Num, F(modulo_type), 0, 0},
    {"countour", K::Switch, F(countour), 16, 255, nullptr, F(countour_step)},
    {"countour_type", K::Enum, F(countour_type), 0, 0, "cntr_luma|light_luma|dark_luma|cntr_rgb|light_rgb|dark_rgb"},
    {"countour_step", K::Num, F(countour_step), 16, 255},
    {"countour_step_gen", K::Gen, F(countour_step_gen), 0, 0},
    {"feedback", K::Switch, F(feedback), 0, 255, nullptr, F(feedback_level)},
    {"feedback_fader", K::Enum, F(feedback_fader), 0, 0, kFaders},
    {"feedback_level", K::Num, F(feedback_level), 0, 255},
    {"feedback_level_gen", K::Gen, F(feedback_level_gen), 0, 0},
    {"feedback_level_dir", K::Enum, F(feedback_level_dir), 0, 0, "up|down"},
    {"merge", K::Switch, F(merge), 0, 255, nullptr, F(merge_level)},
    {"merge_fader", K::Enum, F(merge_fader), 0, 0, kFaders},
    {"merge_level", K::Num, F(merge_level), 0, 255},
    {"merge_level_gen", K::Gen, F(merge_level_gen), 0, 0},
    {"merge_level_dir", K::Enum, F(merge_level_dir), 0, 0, "up|down"},
    {"merge_swap", K::Switch, F(merge_swap), 0, 0},
    {"gamma", K::Switch, F(gamma), 0, 255, nullptr, F(gamma_level)},
    {"gamma_level", K::Num, F(gamma_level), 0, 255},
    {"gamma_level_gen", K::Gen, F(gamma_level_gen), 0, 0},
    {"gapper", K::Switch, F(gapper), 2, 64, nullptr, F(gapper_frames)},
    {"gapper_frames", K::Num, F(gapper_frames), 2, 64},
    {"gapper_xfd", K::OnOff, F(gapper_xfd), 0, 1},
    {"saturation", K::Switch, F(saturation), 0, 127, nullptr, F(saturation_level)},
    {"saturation_level", K::Num, F(saturation_level), 0, 127},
    {"saturation_level_gen", K::Gen, F(saturation_level_gen), 0, 0},
    {"3dplane", K::Switch, F(plane3d), 0, 0},
    {"3dplane_angle_x", K::Num, F(plane3d_angle_x), 0, 511},
    {"3dplane_angle_y", K::Num, F(plane3d_angle_y), 0, 511},
    {"3dplane_angle_z", K::Num, F(plane3d_angle_z), 0, 511},
    {"3dplane_angle_gen", K::Gen, F(plane3d_angle_gen), 0, 0},
    {"3dplane_angle_control", K::GenCtl, F(plane3d_angle_control), 0, 0, "x|y|z"},
    {"3dplane_scale", K::Num, F(plane3d_scale), 0, 255},
    {"3dplane_pos_x", K::Num, F(plane3d_pos_x), -64, 64},
    {"3dplane_pos_y", K::Num, F(plane3d_pos_y), -64, 64},
    {"raster", K::Switch, F(raster), 0, 7, nullptr, F(raster_type)},
    {"raster_type", K::Num, F(raster_type), 0, 7},
    {"stretch", K::Switch, F(stretch), 0, 255, nullptr, F(stretch_level)},
    {"stretch_type", K::Enum, F(stretch_type), 0, 0, "hor|ver|skew_hor|skew_ver"},
    {"stretch_level", K::Num, F(stretch_level), 0, 255},
    {"stretch_level_gen", K::Gen, F(stretch_level_gen), 0, 0},
    {"tile", K::Switch, F(tile), 0, 255, nullptr, F(tile_size)},
    {"tile_size", K::Num, F(tile_size), 0, 255},
    {"tile_size_gen", K::Gen, F(tile_size_gen), 0, 0},
    {"copper", K::Switch, F(copper), 0, 255, nullptr, F(copper_level)},
    {"copper_type", K::Enum, F(copper_type), 0, 0, "left|right|top|bottom|all|left_right|top_bottom"},
    {"copper_level", K::Num, F(copper_level), 0, 255},
    {"copper_level_gen", K::Gen, F(copper_level_gen), 0, 0},
    {"copper_shade", K::OnOff, F(copper_shade), 0, 1},
    {"kaleido", K::Switch, F(kaleido), 32, kHiKaleido, nullptr, F(kaleido_size)},
    {"kaleido_type", K::Enum, F(kaleido_type), 0, 0, "v1|v2"},
    {"kaleido_size", K::Num, F(kaleido_size), 32, kHiKaleido},
    {"kaleido_size_gen", K::Gen, F(kaleido_size_gen), 0, 0},
    {"kaleido_rot", K::Num, F(kaleido_rot), -64, 64},
    {"kaleido_pos_x", K::Num, F(kaleido_pos_x), -64, 64},
    {"kaleido_pos_y", K::Num, F(kaleido_pos_y), -64, 64},
    {"histodistort", K::Switch, F(histodistort), 0, 320, nullptr, F(histodistort_level)},
    {"histodistort_level", K::Num, F(histodistort_level), 0, 320},
    {"histodistort_level_gen", K::Gen, F(histodistort_level_gen), 0, 0},
    {"anaglyph", K::Switch, F(anaglyph), 0, 320, nullptr, F(anaglyph_level)},
    {"anaglyph_level", K::Num, F(anaglyph_level), 0, 320},
    {"anaglyph_level_gen", K::Gen, F(anaglyph_level_gen), 0, 0},
    {"anaglyph_type", K::Enum, F(anaglyph_type), 0, 0, "r-b|r-g"},
    {"median", K::Switch, F(median), 0, 127, nullptr, F(median_level)},
    {"median_type", K::Enum, F(median_type), 0, 0, "hor|ver"},
    {"median_level", K::Num, F(median_level), 0, 127},
    {"median_level_gen", K::Gen, F(median_level_gen), 0, 0},
    {"crt", K::Switch, F(crt), 0, 0},
    {"crt_type", K::EnumNum, F(crt_type), 0, 0, "v1|v2|v3"},
    {"sharpen", K::Switch, F(sharpen), 0, 0},
    {"pixel_sort", K::Switch, F(pixel_sort), 0, 0},
    {"pixel_sort_type", K::Enum, F(pixel_sort_type), 0, 0, "rgb_asc|rgb_dsc|gray_asc|gray_dsc"},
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
    {"block_swap", K::Switch, F(block_swap), 0, 512, nullptr, F(block_swap_rand)},
    {"block_swap_size", K::Num, F(block_swap_size), 16, 512},
    {"block_swap_size_gen", K::Gen, F(block_swap_size_gen), 0, 0},
    {"block_swap_type", K::Enum, F(block_swap_type), 0, 0, "sqr|hor|ver"},
    {"block_swap_rand", K::Num, F(block_swap_rand), 0, 512},
    {"block_swap_rand_gen", K::Gen, F(block_swap_rand_gen), 0, 0},
    {"block_swap_rand_type", K::Enum, F(block_swap_rand_type), 0, 0, "all|hor|ver"},
    {"block_swap_rand_seed", K::Num, F(block_swap_rand_seed), 0, 256},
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
constexpr int kKeyCount = static_cast<int>(sizeof kKeys / sizeof kKeys[0]);
#undef F

int32_t& field(pfx& r, int f) { return reinterpret_cast<int32_t*>(&r.s)[f]; }
int32_t field(const pfx& r, int f) { return reinterpret_cast<const int32_t*>(&r.s)[f]; }
int32_t& shared_level(int which) { return which == 0 ? pfx_lens_level : pfx_twirl_level; }

int resolve_hi(int hi) {
  switch (hi) {
    case kHiW1: return render_width - 1;
    case kHiH1: return render_height - 1;
    case kHiW: return render_width;
    case kHiH: return render_height;
    case kHiFonts: return pfx_font_count - 1;
    case kHiMaps: return pfx_offset_map_count - 1;
    // The frame size, but never below the default of 256 (the render clamps it further).
    case kHiKaleido: return render_width > 256 ? render_width : 256;
    default: return hi;
  }
}

int clamp_to(long long v, int lo, int hi) {
  hi = resolve_hi(hi);
  if (hi < lo) hi = lo;
  return static_cast<int>(v < lo ? lo : v > hi ? hi : v);
}

bool is_number(const char* s) {
  if (*s == '-' || *s == '+') ++s;
  if (!*s) return false;
  for (; *s; ++s)
    if (!std::isdigit(static_cast<unsigned char>(*s))) return false;
  return true;
}

// Item `i` of a "|"-list into out; false past the end.
bool enum_item(const char* items, int i, char* out, size_t cap) {
  const char* p = items;
  for (int k = 0; k < i; ++k) {
    p = std::strchr(p, '|');
    if (!p) return false;
    ++p;
  }
  const char* e = std::strchr(p, '|');
  size_t n = e ? static_cast<size_t>(e - p) : std::strlen(p);
  if (n >= cap) n = cap - 1;
  std::memcpy(out, p, n);
  out[n] = 0;
  return true;
}

int enum_count(const char* items) {
  int n = 1;
  for (const char* p = items; *p; ++p) n += *p == '|';
  return n;
}

// The item's index by name, else by its digits; -1 when neither names an item.
int enum_lookup(const char* items, const char* v) {
  const int n = enum_count(items);
  char buf[32];
  for (int i = 0; i < n; ++i)
    if (enum_item(items, i, buf, sizeof buf) && std::strcmp(buf, v) == 0) return i;
  if (is_number(v) && v[0] != '-') {
    int i = parse_int(v);
    if (i >= 0 && i < n) return i;
  }
  return -1;
}

int parse_onoff(const char* v) {
  if (std::strcmp(v, "off") == 0) return 0;
  if (std::strcmp(v, "on") == 0) return 1;
  if (!*v) return 0;
  return is_number(v) && parse_int(v) == 0 ? 0 : 1;
}

int parse_gen(const char* v) {
  if (std::strcmp(v, "off") == 0 || !is_number(v)) return 0;
  int g = parse_int(v);
  if (g == 12 || g == 34 || g == 56) return g;
  // 0 switches the generator off, as "off" does.
  if (g == 0) return 0;
  return g < 1 ? 1 : g > 6 ? 6 : g;
}

int pack_colour(const param_line& l, int start) {
  int c[3];
  for (int i = 0; i < 3; ++i) c[i] = clamp_to(parse_int(l.value(start + i)), 0, 255);
  return c[0] << 16 | c[1] << 8 | c[2];
}

// Switch lines: "on"/"1" on, "off"/"0" off, anything else on; a number is also the level.
void parse_switch(pfx& r, const key_def& k, const param_line& l) {
  const char* v = l.value(0);
  int on = 1;
  if (std::strcmp(v, "off") == 0 || (is_number(v) && parse_int(v) == 0)) on = 0;
  field(r, k.field) = on;
  if (on && k.level >= 0 && is_number(v)) field(r, k.level) = clamp_to(parse_int(v), k.lo, k.hi);
}

const int kLevelValues[5] = {255, 191, 127, 63, 0};
const char* const kLevelWords[5] = {"on", "75%", "50%", "25%", "off"};

// "red_on", "green_50%", ...: the save form of five colour levels.
bool parse_level_word(pfx& r, const char* key) {
  static const char* const colours[3] = {"red_", "green_", "blue_"};
  int32_t* target[3] = {&r.s.red_level, &r.s.green_level, &r.s.blue_level};
  for (int c = 0; c < 3; ++c) {
    size_t n = std::strlen(colours[c]);
    if (std::strncmp(key, colours[c], n) != 0) continue;
    for (int w = 0; w < 5; ++w)
      if (std::strcmp(key + n, kLevelWords[w]) == 0) {
        *target[c] = kLevelValues[w];
        return true;
      }
  }
  return false;
}

void parse_map_pic(pfx& r, const char* v) {
  if (is_number(v)) {
    r.s.grad_map_pic = clamp_to(parse_int(v), 0, fader_map_count - 1);
  } else {
    for (int i = 0; i < fader_map_count; ++i)
      if (std::strcmp(fader_maps[i].name, v) == 0) {
        r.s.grad_map_pic = i;
        r.st.grad_map_cache = -1;
        return;
      }
    log_message("Posteffects grad map: offset map image %s not found", v);
    return;
  }
  r.st.grad_map_cache = -1;
}

void parse_list_pic(pfx& r, const char* v) {
  const int count = pfx_picture_count();
  if (is_number(v)) {
    r.s.overlay_pic = clamp_to(parse_int(v), 0, count - 1);
  } else {
    for (int i = 0; i < count; ++i) {
      const picture* p = registry_picture(i);
      if (p && std::strcmp(path_of(p), v) == 0) {
        r.s.overlay_pic = i;
        r.st.overlay_cache = -1;
        return;
      }
    }
    log_message("Posteffects overlay map: image %s not found", v);
    return;
  }
  r.st.overlay_cache = -1;
}

bool parse_chain_line(pfx& r, const param_line& l) {
  const char* key = l.key;
  if (!std::strcmp(key, "init") || !std::strcmp(key, "reset")) {
    pfx_defaults(r, render_width, render_height);
  } else if (!std::strcmp(key, "allfx_on")) {
    r.s.master_on = 1;
  } else if (!std::strcmp(key, "allfx_off")) {
    r.s.master_on = 0;
  } else if (!std::strcmp(key, "plusfx_on")) {
    r.s.plus_on = 1;
  } else if (!std::strcmp(key, "plusfx_off")) {
    r.s.plus_on = 0;
  } else if (!std::strcmp(key, "plusfx_pos")) {
    r.s.plus_pos = clamp_to(parse_int(l.value(0)), 0, 3);
  } else if (!std::strcmp(key, "gen")) {
    const int n = parse_int(l.value(0));
    if (n < 1 || n > kPfxGens) return true;
    generator& g = r.gen[n - 1];
    const char* what = l.value(1);
    const int v = clamp_to(parse_int(l.value(2)), 0, 127);
    if (!std::strcmp(what, "rand")) g.rand = v;
    else if (!std::strcmp(what, "sin")) g.sine = v;
    else if (!std::strcmp(what, "freq")) g.freq = v;
    else if (!std::strcmp(what, "hold") || !std::strcmp(what, "delay")) g.hold = v;
  } else if (!std::strcmp(key, "pipeline")) {
    const int e = pfx_effect_index(l.value(0));
    if (e < 0) return true;
    r.s.pipe_x[e] = clamp_to(parse_int(l.value(1)), 0, 360);
    r.s.pipe_y[e] = clamp_to(parse_int(l.value(2)), 0, 360);
  } else {
    return false;
  }
  return true;
}

void parse_key(pfx& r, const key_def& k, const param_line& l) {
  const char* v = l.value(0);
  int32_t& f = field(r, k.field);
  switch (k.kind) {
    case K::Num:
    case K::Level: f = clamp_to(parse_int(v), k.lo, k.hi); break;
    case K::Switch: parse_switch(r, k, l); break;
    case K::Zoom2x:
      parse_switch(r, k, l);
      r.st.zoom2x_request = f != 0;
      break;
    case K::OnOff: f = parse_onoff(v); break;
    case K::Enum:
    case K::EnumNum:
    case K::GenCtl: {
      int i = enum_lookup(k.items, v);
      if (i >= 0) f = i;
      break;
    }
    case K::Gen: f = parse_gen(v); break;
    case K::Colour: f = pack_colour(l, 0); break;
    case K::RgbLevel:
      r.s.red_level = clamp_to(parse_int(l.value(0)), 0, 255);
      r.s.green_level = clamp_to(parse_int(l.value(1)), 0, 255);
      r.s.blue_level = clamp_to(parse_int(l.value(2)), 0, 255);
      break;
    case K::Lens: {
      parse_switch(r, key_def{k.key, K::Switch, k.field, 0, 0}, l);
      if (f) {
        if (!std::strcmp(k.key, "lens")) r.s.twirl = 0;
        else r.s.lens = 0;
        if (is_number(v)) shared_level(std::strcmp(k.key, "lens") ? 1 : 0) = clamp_to(parse_int(v), 0, 255);
      }
      break;
    }
    case K::Shared: shared_level(k.field) = clamp_to(parse_int(v), k.lo, k.hi); break;
    case K::Font:
      if (pfx_font_count == 0) {
        log_message("Posteffects: no fonts loaded, font stays off");
        f = 0;
        break;
      }
      parse_switch(r, key_def{k.key, K::Switch, k.field, 0, kHiFonts, nullptr,
                              static_cast<int16_t>(offsetof(pfx_settings, font_face) / 4)},
                   l);
      break;
    case K::Offset:
      if (pfx_offset_map_count == 0) {
        log_message("Posteffects: no offset maps loaded, offset stays off");
        f = 0;
        break;
      }
      parse_switch(r, k, l);
      break;
    case K::MapPic: parse_map_pic(r, v); break;
    case K::ListPic: parse_list_pic(r, v); break;
  }
}

// ------------------------------------------------------------------ saving

struct Out {
  line_writer write;
  void* ctx;
  void operator()(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    char line[160];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    write(ctx, line);
  }
};

const pfx& defaults_for_save() {
  static pfx d;
  pfx_defaults(d, render_width, render_height);
  return d;
}

void save_key(const pfx& r, const pfx& d, const key_def& k, Out& out, int prev_field) {
  const int32_t v = field(r, k.field);
  char item[32];
  switch (k.kind) {
    case K::Num: out("%s,%d", k.key, v); break;
    case K::Switch:
    case K::Zoom2x:
    case K::Font:
    case K::Offset:
    case K::Lens:
      // "init" restores the defaults, so a switch that is on by default is written when off.
      if (v) out("%s", k.key);
      else if (field(d, k.field)) out("%s,off", k.key);
      break;
    case K::OnOff: out("%s,%s", k.key, v ? "on" : "off"); break;
    case K::Enum:
      if (enum_item(k.items, v, item, sizeof item)) out("%s,%s", k.key, item);
      break;
    case K::EnumNum: out("%s,%d", k.key, v); break;
    case K::GenCtl:
      // Written with a generator; also when changed, so a reload keeps it.
      if (((prev_field >= 0 && field(r, prev_field) != 0) || v != field(d, k.field)) &&
          enum_item(k.items, v, item, sizeof item))
        out("%s,%s", k.key, item);
      break;
    case K::Gen:
      if (v) out("%s,%d", k.key, v);
      else if (field(d, k.field)) out("%s,off", k.key);  // "pos_gen" starts at 12
      break;
    case K::Colour: out("%s,%d,%d,%d", k.key, (v >> 16) & 255, (v >> 8) & 255, v & 255); break;
    case K::Level: {
      for (int w = 0; w < 5; ++w)
        if (v == kLevelValues[w]) {
          out("%s_%s", k.items, kLevelWords[w]);
          return;
        }
      out("%s,%d", k.key, v);
      break;
    }
    case K::RgbLevel: break;
    case K::Shared: out("%s,%d", k.key, shared_level(k.field)); break;
    case K::MapPic:
    case K::ListPic: out("%s,%d", k.key, v); break;
  }
}

}  // namespace

void pfx_defaults(pfx& r, int w, int h) {
  std::memset(&r.s, 0, sizeof r.s);
  pfx_settings& s = r.s;
  s.master_on = 1;
  s.mosaic = 1;
  s.zoom = 1;
  s.pos_gen = 12;
  s.zoom2x_pos_x = w / 2;
  s.zoom2x_pos_y = h / 2;
  s.zoom2x_mouse = 1;
  s.vectorize_level = 200;
  s.vectorize_type = 1;
  s.blur_size = 1;
  s.trashhold_level = 128;
  s.high_color = 0xFFFFFF;
  s.posterize_level = 64;
  s.red_level = s.green_level = s.blue_level = 255;
  s.emboss_level = 127;
  s.offset_antialias = 1;
  s.offset_level = 255;
  s.gausian_size = 32;
  s.countour_step = 64;
  s.gapper_frames = 8;
  s.gapper_xfd = 1;
  s.gamma_level = 128;
  s.saturation_level = 64;
  s.rgb_split_level = 127;
  s.grad_high_color = 0xFFFFFF;
  s.grad_interval = 256;
  s.block_swap_size = 64;
  s.block_swap_rand_seed = 23;
  s.kaleido_size = 256;
  s.plane3d_angle_x = s.plane3d_angle_y = s.plane3d_angle_z = 256;
  s.plane3d_scale = 64;
  s.plane3d_angle_control = 2;
  s.stretch_level = 128;
  s.gpf_alfa = 255;
  s.gpf_pixel_start_dist = 8;
  s.gpf_pixel_dist = 64;
  s.gpf_pixel_similiar = 1;
  s.gpf_angle_start_rand = 359;
  s.gpf_arc_length = 360;
  s.gpf_dist_fade = 100;
  s.gpf_steps = 100;
  s.gpf_walk_steps = 50;
  for (auto& g : r.gen) g = generator();
  pfx_state& st = r.st;
  st = pfx_state();
  for (int i = 0; i < kPfxEffects; ++i) st.order[i] = static_cast<uint8_t>(i);
  st.grad_map_cache = st.overlay_cache = -1;
}

bool pfx_same_settings(const pfx& a, const pfx& b) {
  if (std::memcmp(&a.s, &b.s, sizeof a.s) != 0) return false;
  for (int i = 0; i < kPfxGens; ++i) {
    const generator &x = a.gen[i], &y = b.gen[i];
    if (x.rand != y.rand || x.sine != y.sine || x.freq != y.freq || x.hold != y.hold) return false;
  }
  return true;
}

bool pfx_parse_record(pfx& r, const char* text) {
  param_line l;
  split_param_line(text, l);
  if (!l.key[0]) return false;
  if (parse_chain_line(r, l)) return true;
  if (parse_level_word(r, l.key)) return true;
  for (const key_def& k : kKeys)
    if (std::strcmp(k.key, l.key) == 0) {
      parse_key(r, k, l);
      return true;
    }
  return false;
}

void pfx_save_record(const pfx& r, line_writer write, void* ctx) {
  Out out{write, ctx};
  const pfx& d = defaults_for_save();
  out("init");
  if (!r.s.master_on) out("allfx_off");
  if (r.s.plus_on) out("plusfx_on");
  // The row is kept even with the switch off, so the next "plusfx_on" finds it again.
  if (r.s.plus_on || r.s.plus_pos) out("plusfx_pos,%d", r.s.plus_pos);
  for (int i = 0; i < kKeyCount; ++i) save_key(r, d, kKeys[i], out, i > 0 ? kKeys[i - 1].field : -1);
  for (int n = 0; n < kPfxGens; ++n) {
    out("gen,%d,rand,%d", n + 1, r.gen[n].rand);
    out("gen,%d,sin,%d", n + 1, r.gen[n].sine);
    out("gen,%d,freq,%d", n + 1, r.gen[n].freq);
    out("gen,%d,hold,%d", n + 1, r.gen[n].hold);
  }
  for (int e = 0; e < kPfxEffects; ++e)
    out("pipeline,%s,%d,%d", pfx_effect_table[e].name, r.s.pipe_x[e], r.s.pipe_y[e]);
}

int pfx_key_count() { return kKeyCount; }
const char* pfx_key_name(int i) { return i >= 0 && i < kKeyCount ? kKeys[i].key : ""; }

// ------------------------------------------------------------------ combo fades

namespace {

constexpr int kSettingWords = static_cast<int>(sizeof(pfx_settings) / 4);
constexpr int kGenWords = static_cast<int>(sizeof(generator) / 4);
constexpr int kComboWords = kSettingWords + kPfxGens * kGenWords;
static_assert(sizeof(pfx_settings) % 4 == 0 && sizeof(generator) % 4 == 0, "the fade walks 32-bit words");
static_assert(offsetof(pfx, s) == 0 && offsetof(pfx, gen) == sizeof(pfx_settings),
              "the generators follow the settings without a gap");

// The level at which a switched effect leaves the picture alone; the fade moves a level towards it
// on the side where the effect is off. Effects missing here have no such level.
struct neutral_level {
  const char* key;
  int32_t value;
};
const neutral_level kNeutral[] = {
    {"zoom", 0},      {"mosaic", 0},     {"posterize", 0},   {"hue", 0},           {"vertical3d", 0},
    {"3dsphere", 0},  {"luma_pixel", 0}, {"luma_blur", 0},   {"emboss_blur", 0},   {"pixelate_interpol", 0},
    {"offset", 0},    {"gausian", 0},    {"feedback", 0},    {"merge", 0},         {"gamma", 128},
    {"saturation", 64}, {"stretch", 128}, {"tile", 0},       {"copper", 0},        {"histodistort", 0},
    {"anaglyph", 0},  {"median", 0},     {"block_swap", 0},  {"grad_map", 0},      {"overlay", 0},
};

// Numbers that name a choice rather than an amount: types, faces, maps and 0/1 flags.
bool numeric_choice(const key_def& k) {
  return std::string_view(k.key).ends_with("_type") || k.hi == kHiFonts || k.hi == kHiMaps || (k.lo == 0 && k.hi == 1);
}

struct combo_table {
  combo_field f[kComboWords];
  combo_table() {
    // Chain-level switches (master, plus) and everything no key names start as choices.
    for (auto& x : f) x = combo_field{cf_choice, -1, 0};
    for (const key_def& k : kKeys) {
      combo_field& d = f[k.field];
      switch (k.kind) {
        case K::Num: d.kind = numeric_choice(k) ? cf_choice : cf_number; break;
        case K::Level: d.kind = cf_number; break;
        case K::Colour: d.kind = cf_colour; break;
        case K::Shared:    // the field is an index into the shared levels, not a record field
        case K::RgbLevel:  // the three level fields have keys of their own
          break;
        default: d.kind = cf_choice; break;
      }
    }
    // Switches with a level: the level is owned by the switch unless it names a choice.
    for (const key_def& k : kKeys) {
      if (k.level < 0 || (k.kind != K::Switch && k.kind != K::Offset)) continue;
      combo_field& lv = f[k.level];
      if (lv.kind != cf_number) continue;
      lv.kind = cf_level;
      lv.owner = k.field;
      lv.neutral = kComboNoNeutral;
      for (const neutral_level& n : kNeutral)
        if (!std::strcmp(n.key, k.key)) lv.neutral = n.value;
      f[k.field].kind = cf_switch;
    }
    // The shift position has a fade of its own; pipeline positions move like numbers.
    f[offsetof(pfx_settings, pos_x) / 4] = combo_field{cf_fixed, -1, 0};
    f[offsetof(pfx_settings, pos_y) / 4] = combo_field{cf_fixed, -1, 0};
    for (int e = 0; e < kPfxEffects; ++e) {
      f[(offsetof(pfx_settings, pipe_x) / 4) + e].kind = cf_number;
      f[(offsetof(pfx_settings, pipe_y) / 4) + e].kind = cf_number;
    }
    // Generators: their settings move, their running state (phase, hold, outputs) goes on.
    for (int g = 0; g < kPfxGens; ++g) {
      combo_field* w = f + kSettingWords + g * kGenWords;
      for (int i = 0; i < kGenWords; ++i) w[i] = combo_field{cf_fixed, -1, 0};
      w[offsetof(generator, on) / 4].kind = cf_choice;
      w[offsetof(generator, rand) / 4].kind = cf_number;
      w[offsetof(generator, sine) / 4].kind = cf_number;
      w[offsetof(generator, freq) / 4].kind = cf_number;
      w[offsetof(generator, hold) / 4].kind = cf_number;
    }
  }
};

}  // namespace

void pfx_combo_hooks(combo_hooks& h) {
  static const combo_table table;
  h.record_size = sizeof(pfx);
  h.defaults = [](void* r) { pfx_defaults(*static_cast<pfx*>(r), render_width, render_height); };
  h.parse = [](void* r, const char* line) { return pfx_parse_record(*static_cast<pfx*>(r), line); };
  h.save = [](const void* r, line_writer write, void* ctx) { pfx_save_record(*static_cast<const pfx*>(r), write, ctx); };
  h.row_record = [](int row) -> void* { return pfx_row(row); };
  h.restored = pfx_restored;
  h.field_count = kComboWords;
  h.fields = table.f;
  static const size_t deluxe[kComboDeluxe] = {
      offsetof(pfx_settings, flip_hor),         offsetof(pfx_settings, flip_ver),
      offsetof(pfx_settings, mirror_hor),       offsetof(pfx_settings, mirror_ver),
      offsetof(pfx_settings, mirror_hor_cross), offsetof(pfx_settings, mirror_ver_cross),
      offsetof(pfx_settings, difference),       offsetof(pfx_settings, trashhold),
      offsetof(pfx_settings, dither)};
  for (int k = 0; k < kComboDeluxe; ++k) h.deluxe_field[k] = static_cast<int>(deluxe[k] / 4);
  h.pos_x = static_cast<int>(offsetof(pfx_settings, pos_x) / 4);
  h.pos_y = static_cast<int>(offsetof(pfx_settings, pos_y) / 4);
  h.shift_x = static_cast<int>(offsetof(pfx_settings, shift_x) / 4);
  h.shift_y = static_cast<int>(offsetof(pfx_settings, shift_y) / 4);
  h.shift_delay = static_cast<int>(offsetof(pfx_settings, shift_delay) / 4);
}

}  // namespace vx
