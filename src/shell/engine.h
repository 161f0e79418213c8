// The engine thread, its render workers, the engine clock and frame pacing.
#pragma once
#include <atomic>
#include <cstdint>

namespace vx {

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
};

struct RowRenderState {
  std::atomic<uint8_t> rendered[4];
  uint8_t request[4][4] = {};
  uint8_t needed[4] = {};
  int fade_set[3] = {};
  int fade_in_use[3] = {};
  int frame_delta = 0;
};

extern FrameControl frame_control;
extern EngineClock engine_clock;
extern RowRenderState row_render_state;
extern bool render_all_rows;
// Engine flags read with the engine settings.
struct EngineFlags {
  bool interactive = false, norecord = false, app_switch_on = false, mac_keyb = false,
       master_with_fx = false, master_last = false;
};
extern EngineFlags engine_flags;

inline int32_t engine_time() { return engine_clock.time; }

// "render_cores" / "render_mth" to 0, 2, 4 or 255 (auto).
uint8_t render_threads_from_config();
// Resolves 255 by the processor count: >= 4 gives 4, 2 or 3 gives 2, else 0.
uint8_t resolve_render_threads(uint8_t configured, int processors);
// Reads fps25, fps_nolimit, fps_max, fps_video/saveavi_fps and the render threads.
void read_frame_settings(FrameControl& fc);

// Frame step 3: advances the clock from the system milliseconds.
void clock_advance(EngineClock& c, const FrameControl& fc, uint32_t system_ms, bool recording, int& frame_delta);
// Per-frame update step 1: frame duration and the current frame rate.
void clock_frame_duration(EngineClock& c, FrameControl& fc);
inline int pacing_slot(int max_fps) { return 1000 / (max_fps < 1 ? 1 : max_fps); }

// Main thread: starts the engine thread and waits for it. Returns when engine_state is 2.
void run_engine();

// Frames rendered so far in this run (for --frames).
extern std::atomic<long> frames_done;
// Called at the end of every frame with its number (tests).
extern void (*engine_frame_probe)(long frame);

}  // namespace vx
