#include "gfx/gfx3d.h"

namespace vx {

// Filled in when this subsystem lands.
void gfx3d_init() {}

}  // namespace vx
