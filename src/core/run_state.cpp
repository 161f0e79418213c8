/*
 * Storage for the process-wide run state: running, frame loop not yet started, 640 by 480 at index
 * 0.
 */
#include "core/run_state.h"

namespace vx {

std::atomic<uint8_t> engine_state{kEngineRunning};
std::atomic<bool> engine_loop_running{false};
int render_width = 640;
int render_height = 480;
int resolution_index = 0;
std::atomic<bool> snapshot_requested{false};

}  // namespace vx
