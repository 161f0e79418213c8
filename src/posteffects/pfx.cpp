#include "posteffects/pfx.h"

namespace vx {

// Filled in when this subsystem lands.
void pfx_init() {}
void pfx_shutdown() {}
void pfx_render_row(int, uint32_t*) {}
void pfx_copy_row(int, int) {}
void pfx_exchange_rows(int, int) {}
void pfx_rotate_rows(int, bool) {}

}  // namespace vx
