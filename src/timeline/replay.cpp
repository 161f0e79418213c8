#include "timeline/replay.h"

namespace vx {

// Filled in when this subsystem lands.
void timeline_load_replay() {}
void replay_step(int) {}
void timeline_save_record() {}
void timeline_loop_step() {}

}  // namespace vx
