#include "mixer/faders.h"

namespace vx {

// Filled in when this subsystem lands.
void faders_init() {}
void faders_frame_start() {}
void faders_after_render() {}

}  // namespace vx
