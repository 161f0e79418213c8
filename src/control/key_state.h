// Delivering the input record to what the focus names, and the row names used in actions.
#pragma once
#include "engine/input.h"

namespace vx {

// Row names of action values: "down"/"s1" 0, "up"/"s2" 1, "right"/"s3" 2, "master"/"mst" 3,
// "downup"/"updown"/"s1s2" 4, "all" 5, "tool"/"tl" 8; -1 for anything else.
constexpr int kRowAll = 5;
int row_from_name(const char* name);
// "down", "up", "right", "master", "downup" for 0..4; "" otherwise.
const char* row_name(int row);

// Hands key_state to what the focus names: the row's source and, for rows 0..3, its
// post-effect chain; focus 4 rows 0 and 1; 5..7 the crossfade's rule (keys and the pointer);
// 8 the tool row's source.
void deliver_input(int focus);

}  // namespace vx
