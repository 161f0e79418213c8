#include "gfx/text.h"

namespace vx {

// Filled in when this subsystem lands.
void text_init() {}

}  // namespace vx
