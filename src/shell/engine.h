// The engine thread, its render workers, the engine settings and frame pacing.
#pragma once
#include <atomic>
#include <cstdint>

#include "core/clock.h"

namespace vx {

extern bool render_all_rows;

// "render_cores" / "render_mth" to 0, 2, 4 or 255 (auto).
uint8_t render_threads_from_config();
// Resolves 255 by the processor count: >= 4 gives 4, 2 or 3 gives 2, else 0.
uint8_t resolve_render_threads(uint8_t configured, int processors);
// Reads fps25, fps_nolimit, fps_max, fps_video/saveavi_fps and the render threads.
void read_frame_settings(FrameControl& fc);

// Main thread: starts the engine thread and waits for it. Returns when engine_state is 2,
// false when the start stopped because the frames could not be allocated.
bool run_engine();
// --input: the script's events replace the platform's input (and are taken out again); the
// engine and setup mode both play it.
void install_input_script();
void remove_input_script();

// Frames rendered so far in this run (for --frames).
extern std::atomic<long> frames_done;
// Called at the end of every frame with its number (tests).
extern void (*engine_frame_probe)(long frame);

}  // namespace vx
