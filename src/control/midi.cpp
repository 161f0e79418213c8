#include "control/midi.h"

namespace vx {

// Filled in when this subsystem lands.
void midi_init() {}
void launchpad_init() {}
void midi_step() {}
void midi_close() {}

}  // namespace vx
