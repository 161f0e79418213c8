/*
 * Keeps the engine's frame buffers as globals and takes them through the engine allocator, sized
 * for the current render size plus one spare row. alloc_engine_frames and alloc_row_frames each
 * remember the pixel count they last allocated for. When that count changes they release their
 * whole group first, and then they fill only the null slots, so calling them again at the same
 * size keeps the existing frames. Each reports whether every slot of its group is now allocated,
 * and free_engine_frames releases both groups.
 */
#include "gfx/frames.h"

#include "core/run_state.h"

namespace vx {

uint32_t* work_frame = nullptr;
uint32_t* output_frame = nullptr;
uint32_t* scratch_frame[kScratchFrames] = {};
uint32_t* row_current[4] = {};
uint32_t* row_previous[4] = {};
uint32_t* tool_frame = nullptr;

size_t frame_pixels() {
  // The + 1 is the spare row: a 320 x 240 render gives 320 * 241 = 77120 pixels, or 308480 bytes
  // from frame_bytes. Casting both factors first keeps the product out of int arithmetic.
  return static_cast<size_t>(render_width) * static_cast<size_t>(render_height + 1);
}
size_t frame_bytes() { return frame_pixels() * 4; }

uint32_t* alloc_frame() { return static_cast<uint32_t*>(engine_alloc(frame_bytes())); }

namespace {

// Takes the slot by reference so that the global pointer is nulled; the alloc functions refill
// only null slots.
void release(uint32_t*& f) {
  engine_free(f);
  f = nullptr;
}

// The render size the frames were made for: a frame kept from an earlier, smaller size
// would be written past its end, so a changed size makes them again.
size_t engine_frames_for = 0, row_frames_for = 0;

void release_engine_frames() {
  release(work_frame);
  release(output_frame);
  for (auto& f : scratch_frame) release(f);
}

void release_row_frames() {
  for (int r = 0; r < 4; ++r) {
    release(row_current[r]);
    release(row_previous[r]);
  }
  release(tool_frame);
}

}  // namespace

bool alloc_engine_frames() {
  if (engine_frames_for != frame_pixels()) release_engine_frames();
  engine_frames_for = frame_pixels();
  if (!work_frame) work_frame = alloc_frame();
  if (!output_frame) output_frame = alloc_frame();
  bool all = work_frame && output_frame;
  for (auto& f : scratch_frame) {
    if (!f) f = alloc_frame();
    all = all && f;
  }
  return all;
}

bool alloc_row_frames() {
  if (row_frames_for != frame_pixels()) release_row_frames();
  row_frames_for = frame_pixels();
  bool all = true;
  for (int r = 0; r < 4; ++r) {
    if (!row_current[r]) row_current[r] = alloc_frame();
    if (!row_previous[r]) row_previous[r] = alloc_frame();
    all = all && row_current[r] && row_previous[r];
  }
  if (!tool_frame) tool_frame = alloc_frame();
  return all && tool_frame;
}

void free_engine_frames() {
  release_engine_frames();
  release_row_frames();
}

}  // namespace vx
