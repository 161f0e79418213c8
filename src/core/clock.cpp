#include "core/clock.h"

namespace vx {

FrameControl frame_control;
EngineClock engine_clock;

void clock_advance(EngineClock& c, const FrameControl& fc, uint32_t system_ms, bool recording, int& frame_delta) {
  int32_t before = c.time;
  if (fc.fixed_step || recording) {
    c.time = time_sum(c.time, 1000 / fc.video_fps);
  } else {
    if (c.start_stamp == -1) c.start_stamp = static_cast<int32_t>(system_ms);
    c.time = time_sum(static_cast<int32_t>(system_ms - static_cast<uint32_t>(c.start_stamp)), c.restart_offset);
  }
  if (c.time != before) frame_delta = time_sum(c.time, -int64_t{before});
}

void clock_frame_duration(EngineClock& c, FrameControl& fc) {
  int32_t d = time_sum(c.time, -int64_t{c.previous});
  if (d == 0) d = 1;
  c.previous = c.time;
  fc.current_fps = 1000.f / static_cast<float>(d);
}

}  // namespace vx
