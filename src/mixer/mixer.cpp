#include "mixer/mixer.h"

namespace vx {

// Filled in when this subsystem lands.
void mixer_init() {}
void mixer_step(int) {}
void mixer_shutdown() {}

}  // namespace vx
