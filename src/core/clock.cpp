/*
 * Defines the shared clock and frame control. It advances time either in fixed steps of 1000/fps
 * with a carried remainder, or from system milliseconds since the first stamp plus the restart
 * offset.
 */
#include "core/clock.h"

namespace vx {

FrameControl frame_control;
EngineClock engine_clock;

void clock_advance(EngineClock& c, const FrameControl& fc, uint32_t system_ms, bool recording, int& frame_delta) {
  int32_t before = c.time;
  c.stepped = fc.fixed_step || recording;
  if (c.stepped) {
    const int32_t fps = fc.video_fps < 1 ? 1 : fc.video_fps;
    // At 60 fps the step is 16 and the remainder grows by 40: 40 gives 16, 80 gives 17 with 20
    // kept, and 60 gives 17 with 0 kept.
    int32_t step = 1000 / fps;
    c.step_remainder += 1000 % fps;
    if (c.step_remainder >= fps) {
      c.step_remainder -= fps;
      ++step;
    }
    c.time = time_sum(c.time, step);
  } else {
    if (c.start_stamp == -1) c.start_stamp = static_cast<int32_t>(system_ms);
    // Unsigned subtraction keeps the elapsed time right across a wrap of the system counter.
    c.time = time_sum(static_cast<int32_t>(system_ms - static_cast<uint32_t>(c.start_stamp)), c.restart_offset);
  }
  // frame_delta is left untouched when the time did not move.
  if (c.time != before) frame_delta = time_sum(c.time, -int64_t{before});
}

void clock_set(EngineClock& c, int32_t t) {
  c.time = t;
  c.step_remainder = 0;
  ++c.jumps;
}

void clock_frame_duration(EngineClock& c, FrameControl& fc) {
  int32_t d = time_sum(c.time, -int64_t{c.previous});
  // A zero duration counts as 1 ms, so the division stays finite.
  if (d == 0) d = 1;
  c.previous = c.time;
  fc.current_fps = 1000.f / static_cast<float>(d);
}

}  // namespace vx
