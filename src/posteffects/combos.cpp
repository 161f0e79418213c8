#include "posteffects/combos.h"

namespace vx {

// Filled in when this subsystem lands.
void combos_load() {}

}  // namespace vx
