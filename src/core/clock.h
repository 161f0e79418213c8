// The engine clock and frame control: the milliseconds of the current frame and how frames
// are paced and counted.
#pragma once
#include <climits>
#include <cstdint>

namespace vx {

// a + b held to the 32-bit range of engine times: times from files and control lines can sit at
// either end of it, and the arithmetic on them must not overflow.
constexpr int32_t time_sum(int64_t a, int64_t b) {
  const int64_t t = a + b;
  return static_cast<int32_t>(t > INT32_MAX ? INT32_MAX : t < INT32_MIN ? INT32_MIN : t);
}

struct FrameControl {
  uint8_t render_threads = 4;  // 0, 2 or 4; 255 = decide from the processor count
  bool fixed_step = false;
  int video_fps = 25;
  int max_fps = 50;
  bool no_limit = false;
  float current_fps = 0.f;
  float fps_sum = 0.f;
  int frame_count = 0;
};

struct EngineClock {
  int32_t time = 0;
  int32_t previous = 0;
  int32_t start_stamp = -1;
  int32_t restart_offset = 0;
  // The fixed step's carried remainder (0..fps-1), so frame n after a (re)start lies at
  // floor(n * 1000 / fps) ms and the pictures never drift from the music.
  int32_t step_remainder = 0;
  // Raised whenever the time is set rather than advanced (goto, loops, the timeline start):
  // encoders that follow engine time see the jump.
  uint32_t jumps = 0;
  // The last advance took the fixed step (fixed-step flag or recording): media that decode
  // on threads of their own wait for their exact frames, so renders repeat bit for bit.
  bool stepped = false;
};

extern FrameControl frame_control;
extern EngineClock engine_clock;

// The milliseconds of the current frame.
inline int32_t engine_time() { return engine_clock.time; }

// Frame step 3: advances the clock from the system milliseconds. On the fixed step (fixed-step
// flag or recording) frame n lies at floor(n * 1000 / video fps) ms: 16, 17, 17 ms at 60 fps.
void clock_advance(EngineClock& c, const FrameControl& fc, uint32_t system_ms, bool recording, int& frame_delta);
// Per-frame update step 1: frame duration and the current frame rate.
void clock_frame_duration(EngineClock& c, FrameControl& fc);
// Sets the time (a jump): the fixed step starts counting its frames from here.
void clock_set(EngineClock& c, int32_t t);
inline int pacing_slot(int max_fps) { return 1000 / (max_fps < 1 ? 1 : max_fps); }

}  // namespace vx
