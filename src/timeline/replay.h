// Event recording and replay, tied to the engine clock.
#pragma once
#include <cstdint>

#include "timeline/events.h"

namespace vx {

// Reads "replay" (the timeline), "restart"/"restart_time" and "norecord" at engine start.
void timeline_load_replay();
// Fires the events due at the engine time through the installed handlers.
void replay_step(int engine_time);
// Saves the events to the file named by "record" at shutdown (unless "norecord").
void timeline_save_record();
// Loop range: at the end of the input step, jumps back when the end is reached.
void timeline_loop_step();

// The dispatcher installs its handlers here.
void set_replay_handlers(EventHandler first, EventHandler second);

// Jumps the clock: restart offset and time become t, the wall clock restarts now.
void clock_jump(int32_t t);

struct LoopRange {
  bool active = false;
  int32_t start = 0, end = 0;
};
extern LoopRange loop_range;

}  // namespace vx
