#include "engine/rows.h"

#include <cstring>

#include "gfx/frames.h"
#include "shell/state.h"

namespace vx {

// Rows render black until sources exist.
void load_sources() {}

void render_row(int, uint32_t* dst) {
  std::memset(dst, 0, static_cast<size_t>(render_width) * static_cast<size_t>(render_height) * 4);
}

void rows_do_pending() {}
void shutdown_sources() {}

}  // namespace vx
