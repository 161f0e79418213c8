// Event recording and replay.
#pragma once

namespace vx {

void timeline_load_replay();
void replay_step(int engine_time);
void timeline_save_record();
void timeline_loop_step();

}  // namespace vx
