// Rows and their sources (engine side).
#pragma once
#include <cstdint>

namespace vx {

constexpr int kRowMaster = 3;
constexpr int kRowTool = 4;

void load_sources();
// Renders row `row` into `dst` (a frame of the render size): the source, then its post-effects.
void render_row(int row, uint32_t* dst);
// The row operation and tool request recorded during a frame.
void rows_do_pending();
void shutdown_sources();

}  // namespace vx
