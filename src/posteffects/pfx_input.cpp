// Live input of a row's post-effect chain: the key groups (right control with shift, alt or
// neither, and space), the ZOOM2X pointer, the encoders of the row's group and the outline
// control. Runs on the engine thread while no row renders.
#include <algorithm>

#include "core/random.h"
#include "core/run_state.h"
#include "posteffects/pfx.h"
#include "posteffects/pfx_record.h"

namespace vx {

namespace {

// Any nonzero value counts as on, so a field holding 2 is switched to 0, not to 1.
void flip(int32_t& v) { v = v ? 0 : 1; }

// An effect with a type: off -> on with the type; on with the type -> off; on -> the type.
void with_type(int32_t& on, int32_t& type, int want) {
  if (!on) {
    on = 1;
    type = want;
  } else if (type == want) {
    on = 0;
  } else {
    type = want;
  }
}

// A negative value is treated as 0 before stepping, so -3 with n = 5 becomes 1 and 4 wraps to 0;
// with n > 0 the result is always in 0..n-1.
void next_mod(int32_t& v, int n) { v = ((v < 0 ? 0 : v) + 1) % n; }

// Switched on when its tables were loaded (fonts, offset maps); off always.
void flip_if(int32_t& v, bool can) { v = v ? 0 : can ? 1 : 0; }

// Right control alone.
bool right_control_key(pfx& r, int row, int c) {
  // Returns true when the key belongs to this group, which stops pfx_input from trying the later
  // groups and the space key; false lets them try.
  pfx_settings& s = r.s;
  switch (c) {
    case '0':
      // LENS and TWIRL exclude each other: switching one on clears the other, while switching it
      // off leaves the other as it was.
      flip(s.lens);
      if (s.lens) s.twirl = 0;
      return true;
    case 'J':
      flip(s.twirl);
      if (s.twirl) s.lens = 0;
      return true;
    case '1': case '2': case '3': case '4': case '5':
      // Digits 1..5 pick dither types 0..4 only while DITHER is on; the key is consumed either
      // way.
      if (s.dither) s.dither_type = c - '1';
      return true;
    case '6': s.blur_size = 1; return true;
    case '7': s.blur_size = 3; return true;
    case '8': s.blur_size = 5; return true;
    case '9':
      // The clamp pulls a face left out of range back into the list before stepping: with 3 fonts
      // and face 7, clamp gives 2 and the step wraps to 0.
      if (pfx_font_count > 0) s.font_face = (std::clamp(s.font_face, 0, pfx_font_count - 1) + 1) % pfx_font_count;
      return true;
    case 'A':
      // POSTERIZE, THRESHOLD (trashhold) and DITHER exclude each other; toggling any one clears
      // the other two, even when the toggle switches it off.
      flip(s.posterize);
      s.trashhold = s.dither = 0;
      return true;
    case 'B': flip(s.blur); return true;
    case 'C': flip(s.vectorize); return true;
    case 'D':
      flip(s.dither);
      s.posterize = s.trashhold = 0;
      return true;
    case 'E': s.shift_x = 0; return true;
    case 'F': flip_if(s.font, pfx_font_count > 0); return true;
    case 'G': flip(s.gray); return true;
    case 'H': flip(s.flip_hor); return true;
    case 'I': pfx_parse(row, "init"); return true;
    case 'K': flip(s.mirror_hor_cross); return true;
    case 'L': flip(s.mirror_ver_cross); return true;
    case 'M': flip(s.mirror_ver); return true;
    case 'N': flip(s.mirror_hor); return true;
    case 'P': flip(s.mosaic); return true;
    case 'Q': s.pos_x = 0; return true;
    case 'R': s.shift_y = 0; return true;
    case 'S': pfx_screenshot(row); return true;
    case 'T':
      flip(s.trashhold);
      s.posterize = s.dither = 0;
      return true;
    case 'V': flip(s.flip_ver); return true;
    case 'W': s.pos_y = 0; return true;
    case 'X':
      flip(s.zoom2x);
      // The request flag in the row state follows the new ZOOM2X setting.
      r.st.zoom2x_request = s.zoom2x != 0;
      return true;
    case 'Z': flip(s.zoom); return true;
    default: return false;
  }
}

// Right control and shift.
bool right_control_shift_key(pfx& r, int c) {
  pfx_settings& s = r.s;
  switch (c) {
    case '0': r.st.panel_mark = !r.st.panel_mark; return true;
    // Steps down and wraps 0 or a negative value to 4; key 2 steps up modulo 5, so both keys cycle
    // through 0..4.
    case '1': s.vertical3d_type = s.vertical3d_type <= 0 ? 4 : s.vertical3d_type - 1; return true;
    case '2': next_mod(s.vertical3d_type, 5); return true;
    case '3': flip(s.vertical3d); return true;
    // Each key pair drives one effect through with_type: with SPHERE3D off, key 4 switches it on
    // with type 0, key 5 then moves it to type 1, and key 5 again switches it off.
    case '4': with_type(s.sphere3d, s.sphere3d_type, 0); return true;
    case '5': with_type(s.sphere3d, s.sphere3d_type, 1); return true;
    case '6': s.blur_size = 2; return true;
    case '7': s.blur_size = 4; return true;
    case '8': s.blur_size = 6; return true;
    case 'B': with_type(s.emboss, s.emboss_type, 0); return true;
    case 'N': with_type(s.emboss, s.emboss_type, 1); return true;
    case 'M': with_type(s.emboss, s.emboss_type, 2); return true;
    case 'J': with_type(s.difference, s.difference_type, 0); return true;
    case 'K': with_type(s.difference, s.difference_type, 1); return true;
    case 'L': with_type(s.difference, s.difference_type, 2); return true;
    case 'D': next_mod(s.feedback_fader, 10); return true;
    // The luma blur type saturates at 0 and 3 instead of wrapping.
    case 'E': s.luma_blur_type = std::min(3, s.luma_blur_type + 1); return true;
    case 'W': s.luma_blur_type = std::max(0, s.luma_blur_type - 1); return true;
    case 'F': flip(s.feedback); return true;
    case 'G': flip(s.gausian); return true;
    case 'H': flip(s.hue); return true;
    case 'O':
    // Two keys share each action; map selection only moves when at least one offset map loaded. Y
    // steps back, wrapping 0 to the last map.
    case 'T': flip_if(s.offset, pfx_offset_map_count > 0); return true;
    case 'P':
    case 'U':
      if (pfx_offset_map_count > 0) next_mod(s.offset_map, pfx_offset_map_count);
      return true;
    case 'Y':
      if (pfx_offset_map_count > 0) s.offset_map = s.offset_map <= 0 ? pfx_offset_map_count - 1 : s.offset_map - 1;
      return true;
    case 'Q': flip(s.luma_blur); return true;
    case 'R': flip(s.pixelate_interpol); return true;
    case 'S': flip(s.saturation); return true;
    case 'V': flip(s.emboss_blur); return true;
    case 'X':
      // Each of the four flags is flipped on its own when the low bit of its random draw is 1.
      for (int32_t* f : {&s.flip_hor, &s.flip_ver, &s.mirror_hor_cross, &s.mirror_ver_cross})
        if (engine_rand() & 1) flip(*f);
      return true;
    default: return false;
  }
}

// Right control and alt.
bool right_control_alt_key(pfx& r, int row, int c) {
  pfx_settings& s = r.s;
  pfx_state& st = r.st;
  switch (c) {
    case '0': flip(s.anaglyph); return true;
    case '3': flip(s.plane3d); return true;
    case '8': flip(s.kaleido); return true;
    case '9': s.kaleido_type = s.kaleido_type ? 0 : 1; return true;
    case 'A': flip(s.gamma); return true;
    case 'B': flip(s.copper_shade); return true;
    case 'C': flip(s.copper); return true;
    case 'V': next_mod(s.copper_type, 7); return true;
    case 'F': flip(s.gapper_xfd); return true;
    case 'G': flip(s.gapper); return true;
    case 'H': flip(s.histodistort); return true;
    case 'J': s.luma_pixel_type = std::max(0, s.luma_pixel_type - 1); return true;
    case 'K': s.luma_pixel_type = std::min(3, s.luma_pixel_type + 1); return true;
    case 'L': flip(s.luma_pixel); return true;
    case 'M': flip(s.merge); return true;
    case 'N': next_mod(s.merge_fader, 10); return true;
    case 'O': flip(s.countour); return true;
    case 'P': next_mod(s.countour_type, 6); return true;
    case 'Q': flip(s.stretch); return true;
    case 'W': next_mod(s.stretch_type, 4); return true;
    // The rotate90 switches live in the row state, not in the settings.
    case 'R': st.rotate90 = !st.rotate90; return true;
    case 'T': st.rotate90_dir = !st.rotate90_dir; return true;
    case 'Y': st.rotate90_mode = !st.rotate90_mode; return true;
    case 'S': pfx_fader_snap(row); return true;
    case 'U': flip(s.modulo); return true;
    case 'X': flip(s.tile); return true;
    default: return false;
  }
}

// Shift 0, 8 or 16 selects one byte of the colour; set_colour_byte clamps the new byte, so 250
// stepped by +16 stops at 255.
int colour_byte(int32_t colour, int shift) { return (colour >> shift) & 255; }
void set_colour_byte(int32_t& colour, int shift, int v) {
  colour = (colour & ~(255 << shift)) | (std::clamp(v, 0, 255) << shift);
}
void add_within(int32_t& v, int d, int lo, int hi) { v = std::clamp(v + d, lo, hi); }

// Encoders 4..8 of the row's group: the first rule whose modifiers fit.
void encoder(pfx_settings& s, int e, int d, uint32_t m) {
  const bool shift = m & kModShift, ctrl = m & kModCtrl, rctrl = m & kModRCtrl, alt = m & kModAlt,
             lalt = m & kModLAlt, ralt = m & kModRAlt;
  // Holding left control makes the steps that use k four times coarser.
  const int k = (m & kModLCtrl) ? 4 : 1;
  const bool rcs = rctrl && shift && !alt;
  switch (e) {
    // Unlike the other fields here, sphere3d under shift wraps through &255 instead of being
    // clamped.
    case 8:
      if (rcs) add_within(s.countour_step, d, 16, 255);
      else if (lalt && !shift && !ctrl) set_colour_byte(s.high_color, 0, colour_byte(s.high_color, 0) + 16 * d);
      else if (lalt && shift && !ctrl) set_colour_byte(s.low_color, 0, colour_byte(s.low_color, 0) + 16 * d);
      else if (shift && !ctrl && !alt) s.sphere3d = (s.sphere3d + k * d) & 255;
      else if (rctrl && !shift && !alt) add_within(s.blue_level, 4 * d, 0, 255);
      else add_within(s.zoom_size, d, 0, 320);
      break;
    case 7:
      if (rcs) add_within(s.luma_pixel_size, 2 * d, 0, 127);
      else if (lalt && !shift && !ctrl) set_colour_byte(s.high_color, 8, colour_byte(s.high_color, 8) + 16 * d);
      else if (lalt && shift && !ctrl) set_colour_byte(s.low_color, 8, colour_byte(s.low_color, 8) + 16 * d);
      else if (rctrl && !shift && !alt) add_within(s.green_level, 4 * d, 0, 255);
      else if (shift && !ctrl && !alt) add_within(s.vertical3d_size, k * d, 0, 255);
      else add_within(s.mosaic_size, k * d, 0, 255);
      break;
    // Without modifiers encoder 6 moves pos_y against the delta, while encoder 5 moves pos_x with
    // it; shift_y is also stepped negatively.
    case 6:
      if (rcs) add_within(s.pixelate_interpol_size, 2 * d, 0, 255);
      else if (shift && !ctrl && !alt) add_within(s.shift_y, -k * d, -64, 64);
      else if (lalt && !shift && !ctrl) set_colour_byte(s.high_color, 16, colour_byte(s.high_color, 16) + 16 * d);
      else if (lalt && shift && !ctrl) set_colour_byte(s.low_color, 16, colour_byte(s.low_color, 16) + 16 * d);
      else if (rctrl) add_within(s.red_level, 4 * d, 0, 255);
      else s.pos_y -= k * d;
      break;
    case 5:
      if (rcs) add_within(s.luma_blur_size, d, 0, 127);
      else if (shift) add_within(s.shift_x, k * d, -64, 64);
      else if (rctrl) add_within(s.saturation_level, 2 * d, 0, 127);
      else if (ralt) add_within(s.gausian_size, d, 0, 239);
      else s.pos_x += k * d;
      break;
    case 4:
      if (rcs) {
        add_within(s.emboss_blur_size, d, 0, 255);
      } else if (rctrl) {
        // The hue wraps around 0..383: 382 stepped by +4 gives 386, then 2. The clamp covers a
        // delta larger than one turn.
        s.hue_level += 2 * d;
        if (s.hue_level < 0) s.hue_level += 384;
        else if (s.hue_level > 383) s.hue_level -= 384;
        s.hue_level = std::clamp(s.hue_level, 0, 383);
      } else if (shift) {
        // Shift adjusts the level of each of THRESHOLD, POSTERIZE and DITHER that is on; the
        // posterize floor is 2.
        if (s.trashhold) add_within(s.trashhold_level, k * d, 0, 255);
        if (s.posterize) add_within(s.posterize_level, k * d, 2, 255);
        if (s.dither) add_within(s.dither_level, k * d, 0, 127);
      } else {
        add_within(s.feedback_level, 2 * d, 0, 255);
      }
      break;
    default: break;
  }
}

// The positions wrap at render (SHIFT); keep them from running away.
void wrap_positions(pfx_settings& s) {
  // max(1, ...) keeps the modulo away from zero when the render size is unset. With w = 320, pos_x
  // = -5 gives -5 % 320 = -5, corrected to 315.
  const int w = std::max(1, render_width), h = std::max(1, render_height);
  s.pos_x %= w;
  if (s.pos_x < 0) s.pos_x += w;
  s.pos_y %= h;
  if (s.pos_y < 0) s.pos_y += h;
}

}  // namespace

void pfx_input(int row, const source_input& in) {
  pfx* rec = pfx_row(row);
  // A row with no chain ignores input.
  if (!rec) return;
  pfx& r = *rec;
  pfx_settings& s = r.s;
  const uint32_t m = in.modifiers;
  const bool shift = m & kModShift, rctrl = m & kModRCtrl, lctrl = m & kModLCtrl, alt = m & kModAlt;
  if (in.kind == kInputKeyDown) {
    const int c = in.character;
    bool done = false;
    // Groups are tried in turn: right control alone, then with shift, then with alt (shift
    // allowed). A key none of them take falls through to the space check.
    if (rctrl && !shift && !alt) done = right_control_key(r, row, c);
    if (!done && rctrl && shift && !alt) done = right_control_shift_key(r, c);
    if (!done && rctrl && alt) done = right_control_alt_key(r, row, c);
    if (!done && c == ' ') {
      // Left control is tested first, so space with both controls toggles NEGA. Right control
      // space toggles STROBO and sets its direction to 1 when on, -1 when off.
      if (lctrl) {
        flip(s.nega);
      } else if (rctrl) {
        flip(s.strobo);
        r.st.strobo_dir = s.strobo ? 1 : -1;
      }
    }
  } else if (in.kind == kInputMouse) {
    if (s.zoom2x && s.zoom2x_mouse) {
      // max(0, ...) keeps the clamp bounds ordered when the render size is 0, pinning the pointer
      // to 0.
      s.zoom2x_pos_x = std::clamp(in.mouse_x, 0, std::max(0, render_width - 1));
      s.zoom2x_pos_y = std::clamp(in.mouse_y, 0, std::max(0, render_height - 1));
    }
  } else if (in.kind == kInputKnobs && row < kKnobGroups) {
    for (int e = 4; e <= 8; ++e)
      if (in.knob_changed[row][e - 1]) encoder(s, e, in.knob_delta[row][e - 1], m);
    wrap_positions(s);
  }
  // Applies for any input kind whenever the outline value is not negative, clamped to the same
  // 16..255 range encoder 8 uses.
  if (in.outline >= 0) s.countour_step = std::clamp(in.outline, 16, 255);
}

}  // namespace vx
