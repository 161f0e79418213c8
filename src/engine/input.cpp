/*
 * Defines the shared input globals and small helpers over them. The module view of key_state is a
 * field-by-field copy, the knob and touch-pad helpers scale raw input into parameter values, and
 * the reset restores the defaults and the focus.
 */
#include "engine/input.h"

#include <cstring>

namespace vx {

KeyState key_state;
int focused_row = 0;
TouchPad touch_pad;

int knob_step(const source_input& in, int row, int k) {
  if (row < 0 || row >= kKnobGroups || k < 0 || k >= kKnobsPerGroup) return 0;
  if (!in.knob_changed[row][k]) return 0;
  // E.g. a delta of -3 gives -24, or -48 with left control held.
  return in.knob_delta[row][k] * ((in.modifiers & kModLCtrl) ? 16 : 8);
}

bool touchpad_xy(int row, int gen, int lo, int hi, int& out) {
  if (gen != 76 && gen != 77) return false;
  // Returns true for generators 76 and 77 even when another row owns the pad, leaving out
  // unchanged then; e.g. lo 0, hi 254, x 64 gives 128.
  if (row >= 0 && row == touch_pad.source_row) out = lo + (gen == 76 ? touch_pad.x : touch_pad.y) * (hi - lo) / 127;
  return true;
}

uint32_t modifier_mask_from_flags(const KeyState& k) {
  uint32_t m = 0;
  if (k.shift) m |= kModShift;
  if (k.ctrl) m |= kModCtrl;
  if (k.lctrl) m |= kModLCtrl;
  if (k.rctrl) m |= kModRCtrl;
  if (k.alt) m |= kModAlt;
  if (k.lalt) m |= kModLAlt;
  if (k.ralt) m |= kModRAlt;
  return m | (k.modifiers & kModLWin);
}

source_input input_from_key_state() {
  source_input in;
  in.kind = key_state.kind;
  in.character = key_state.character;
  in.modifiers = key_state.modifiers;
  in.mouse_x = key_state.mouse_x;
  in.mouse_y = key_state.mouse_y;
  in.left_button = key_state.left_button;
  in.right_button = key_state.right_button;
  std::memcpy(in.knob_delta, key_state.knob_delta, sizeof in.knob_delta);
  std::memcpy(in.knob_changed, key_state.knob_changed, sizeof in.knob_changed);
  in.outline = key_state.outline;
  in.midi_controller = key_state.midi_controller;
  in.midi_value = key_state.midi_value;
  in.wheel = key_state.wheel;
  return in;
}

void key_state_reset() {
  key_state = KeyState();
  focused_row = 0;
}

}  // namespace vx
