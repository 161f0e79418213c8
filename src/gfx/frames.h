// The engine frame buffers, taken through the engine allocator.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/alloc.h"

namespace vx {

// Frames: width x (height + 1) 32-bit pixels; the spare row keeps bilinear reads inside.
constexpr int kScratchFrames = 20;
extern uint32_t* work_frame;
extern uint32_t* output_frame;
extern uint32_t* scratch_frame[kScratchFrames];
extern uint32_t* row_current[4];
extern uint32_t* row_previous[4];
extern uint32_t* tool_frame;

size_t frame_pixels();  // render_width * (render_height + 1)
size_t frame_bytes();
uint32_t* alloc_frame();
// The 22 frames of the engine settings.
bool alloc_engine_frames();
// The 9 row frames (current and previous rows 0..3, tool row).
bool alloc_row_frames();
void free_engine_frames();

}  // namespace vx
