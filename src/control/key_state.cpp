/*
 * Maps action row names to row numbers and back, and hands the input built from key_state to what
 * the focus selects: a row with its post-effect chain, rows 0 and 1 together, a crossfade stage's
 * rule or the tool row.
 */
#include "control/key_state.h"

#include <cstring>

#include "engine/rows.h"
#include "mixer/mixer.h"
#include "posteffects/pfx.h"

namespace vx {

namespace {

struct RowName {
  const char* name;
  int row;
};
// Several names share a row; row_from_name takes the first exact, case-sensitive match.
constexpr RowName kRowNames[] = {
    {"down", 0}, {"s1", 0},     {"up", 1},     {"s2", 1},     {"right", 2}, {"s3", 2},   {"master", 3},
    {"mst", 3},  {"downup", 4}, {"updown", 4}, {"s1s2", 4},   {"all", kRowAll}, {"tool", 8}, {"tl", 8},
};

void to_row(int row, const source_input& in) {
  row_input(row, in);
  // Only rows 0..3 feed a post-effect chain; higher rows reach their source alone.
  if (row < 4) pfx_input(row, in);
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

void deliver_input(int focus) {
  const source_input in = input_from_key_state();
  if (focus >= 0 && focus <= 3) {
    to_row(focus, in);
  } else if (focus == kFocusBoth) {
    to_row(0, in);
    to_row(1, in);
  } else if (focus >= kFocusStage1 && focus <= kFocusStage3) {
    // The crossfade's rule hears its keys and the pointer (the operator map has the keys too).
    if (in.kind == kInputKeyDown || in.kind == kInputKeyUp || in.kind == kInputMouse) {
      // Only key presses, key releases and the pointer get this far; the character is narrowed to
      // char.
      transmission_input t;
      t.kind = in.kind;
      t.character = static_cast<char>(in.character);
      t.mouse_x = in.mouse_x;
      t.mouse_y = in.mouse_y;
      mixer_stage_input(focus - kFocusStage1, t);
    }
  } else if (focus == kFocusTool) {
    row_input(kRowTool, in);
  }
}

}  // namespace vx
