// The latest keyboard and mouse input, the focused row and the row names used in actions.
#pragma once
#include <cstdint>

#include "sources/source.h"

namespace vx {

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
};

extern KeyState key_state;

// What receives key input: 0..3 rows, 4 rows 0 and 1, 5..7 crossfades 1..3, 8 the tool row.
enum : int { kFocusBoth = 4, kFocusStage1 = 5, kFocusStage3 = 7, kFocusTool = 8 };
extern int focused_row;

// Row names of action values: "down"/"s1" 0, "up"/"s2" 1, "right"/"s3" 2, "master"/"mst" 3,
// "downup"/"updown"/"s1s2" 4, "all" 5, "tool"/"tl" 8; -1 for anything else.
constexpr int kRowAll = 5;
int row_from_name(const char* name);
// "down", "up", "right", "master", "downup" for 0..4; "" otherwise.
const char* row_name(int row);

// The module view of key_state.
source_input input_from_key_state();
// Hands key_state to what the focus names: the row's source and, for rows 0..3, its
// post-effect chain; focus 4 rows 0 and 1; 5..7 the crossfade (mouse input only here);
// 8 the tool row's source.
void deliver_input(int focus);

// The modifier mask recomputed from the flags.
uint32_t modifier_mask_from_flags(const KeyState& k);

void key_state_reset();

}  // namespace vx
