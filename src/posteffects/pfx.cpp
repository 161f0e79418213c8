#include "posteffects/pfx.h"

namespace vx {

// Filled in when this subsystem lands.
void pfx_init() {}
void pfx_shutdown() {}

}  // namespace vx
