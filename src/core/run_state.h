// Process-wide run state: what the engine is doing and the render size every frame has.
#pragma once
#include <atomic>
#include <cstdint>

namespace vx {

enum : uint8_t { kEngineRunning = 0, kEngineQuitAsked = 1, kEngineQuit = 2 };

// 0 running, 1 quit asked, 2 quit; every loop ends at 2.
extern std::atomic<uint8_t> engine_state;
// The frame loop runs (start-up is over).
extern std::atomic<bool> engine_loop_running;

// Render size and its index in the list of known sizes, fixed at start-up.
extern int render_width;
extern int render_height;
extern int resolution_index;

// Print Screen asked for a snapshot; the frame loop takes it.
extern std::atomic<bool> snapshot_requested;

}  // namespace vx
