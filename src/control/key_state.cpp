#include "control/key_state.h"

#include <cstring>

#include "engine/rows.h"
#include "mixer/mixer.h"

namespace vx {

KeyState key_state;
int focused_row = 0;

namespace {

struct RowName {
  const char* name;
  int row;
};
constexpr RowName kRowNames[] = {
    {"down", 0}, {"s1", 0},     {"up", 1},     {"s2", 1},     {"right", 2}, {"s3", 2},   {"master", 3},
    {"mst", 3},  {"downup", 4}, {"updown", 4}, {"s1s2", 4},   {"all", kRowAll}, {"tool", 8}, {"tl", 8},
};

// The post-effect chains take key and mouse input once their input entry exists; until
// then a row's input reaches only its source.
void post_effects_input_not_built(int, const source_input&) {}

void to_row(int row, const source_input& in) {
  row_input(row, in);
  if (row < 4) post_effects_input_not_built(row, in);
}

}  // namespace

int row_from_name(const char* name) {
  if (!name) return -1;
  for (const auto& r : kRowNames)
    if (std::strcmp(r.name, name) == 0) return r.row;
  return -1;
}

const char* row_name(int row) {
  static const char* const kNames[5] = {"down", "up", "right", "master", "downup"};
  return row >= 0 && row < 5 ? kNames[row] : "";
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
  return in;
}

void deliver_input(int focus) {
  const source_input in = input_from_key_state();
  if (focus >= 0 && focus <= 3) {
    to_row(focus, in);
  } else if (focus == kFocusBoth) {
    to_row(0, in);
    to_row(1, in);
  } else if (focus >= kFocusStage1 && focus <= kFocusStage3) {
    // Keys for a crossfade go to the operator keyboard map; the pointer reaches its rule.
    if (in.kind == kInputMouse) {
      transmission_input t;
      t.kind = in.kind;
      t.mouse_x = in.mouse_x;
      t.mouse_y = in.mouse_y;
      mixer_stage_input(focus - kFocusStage1, t);
    }
  } else if (focus == kFocusTool) {
    row_input(kRowTool, in);
  }
}

void key_state_reset() {
  key_state = KeyState();
  focused_row = 0;
}

}  // namespace vx
