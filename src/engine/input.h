// The input record: the latest keyboard, mouse, knob and touch-pad input and the focused row.
// Plain data: control/ writes it, the sources (through msg_input) and the post-effects read it.
#pragma once
#include <cstdint>

namespace vx {

enum : int { kInputNone = -1, kInputKeyUp = 1, kInputKeyDown = 2, kInputMouse = 3, kInputKnobs = 4 };
enum : uint32_t {
  kModShift = 1,
  kModCtrl = 2,
  kModLCtrl = 4,
  kModRCtrl = 8,
  kModAlt = 16,
  kModLAlt = 32,
  kModRAlt = 64,
  kModLWin = 128,
};
constexpr int kKnobGroups = 4;  // source rows 1..3 and the master row
constexpr int kKnobsPerGroup = 8;

struct KeyState {
  int kind = kInputNone;  // -1 nothing, 1 key released, 2 key pressed, 3 mouse
  int character = 0;
  int code = 0;  // platform key code; -1 when the key came from an event
  uint32_t modifiers = 0;
  bool ctrl = false, lctrl = false, rctrl = false;
  bool alt = false, lalt = false, ralt = false;
  bool shift = false, enter = false, caps = false;
  int mouse_x = 0, mouse_y = 0;
  uint8_t left_button = 0, right_button = 0;
  int wheel = 0;
  uint8_t wheel_button = 0;
  // Encoder turns of this frame (kind 4) by group and encoder, and the outline control's new
  // value (0..127, -1 unchanged); the MIDI input writes them.
  int8_t knob_delta[kKnobGroups][kKnobsPerGroup] = {};
  uint8_t knob_changed[kKnobGroups][kKnobsPerGroup] = {};
  int outline = -1;
  // The last MIDI message (kind 4): controller 0..127, or 128 + note for notes, and its value.
  int midi_controller = -1, midi_value = 0;
};

extern KeyState key_state;

// What receives key input: 0..3 rows, 4 rows 0 and 1, 5..7 crossfades 1..3, 8 the tool row.
enum : int { kFocusBoth = 4, kFocusStage1 = 5, kFocusStage3 = 7, kFocusTool = 8 };
extern int focused_row;

// The touch pad: the row whose post-effect generators 76 and 77 it drives (-1 none) and its
// position, 0..127 on each axis.
struct TouchPad {
  int row = -1;
  int source_row = -1;  // the row whose source reads the pad through touchpad_xy (-1 none)
  uint8_t x = 0, y = 0;
};
extern TouchPad touch_pad;

// What a module sees of the latest control input when it receives msg_input.
struct source_input {
  int kind = kInputNone;
  int character = 0;  // key press: upper-case letter, digit or sign
  uint32_t modifiers = 0;
  int mouse_x = 0, mouse_y = 0;
  uint8_t left_button = 0, right_button = 0;
  int8_t knob_delta[kKnobGroups][kKnobsPerGroup] = {};
  uint8_t knob_changed[kKnobGroups][kKnobsPerGroup] = {};
  int outline = -1;  // the outline control's value when it changed with this input, else -1
  int midi_controller = -1, midi_value = 0;  // kind 4: the message (128 + note for notes)
  int wheel = 0;  // wheel steps delivered with this input (the mouse_wheel action), else 0
};

// A source parameter whose generator number is 76 or 77 follows the touch pad's x or y: when the
// pad drives the source on `row`, out := lo + position x (hi - lo) / 127. Returns whether `gen`
// was 76 or 77 (the parameter belongs to the pad, driven or not).
bool touchpad_xy(int row, int gen, int lo, int hi, int& out);

// Knob k (0-based) of the call's row, as a level step: delta x 8, x 16 with left control.
// 0 when the knob did not move or the row has no knobs.
int knob_step(const source_input& in, int row, int k);

// The modifier mask recomputed from the flags.
uint32_t modifier_mask_from_flags(const KeyState& k);
// The module view of key_state.
source_input input_from_key_state();
// Forgets the input and the focus (engine start).
void key_state_reset();

}  // namespace vx
