#include "gfx/picture.h"

namespace vx {

// Filled in when this subsystem lands.
void gfx_init() {}

}  // namespace vx
