#include "gfx/frames.h"

#include <cstdlib>
#include <new>

#include "shell/log.h"
#include "shell/state.h"

namespace vx {

std::atomic<int64_t> memory_total{0};
std::atomic<bool> alloc_failed{false};

uint32_t* work_frame = nullptr;
uint32_t* output_frame = nullptr;
uint32_t* scratch_frame[kScratchFrames] = {};
uint32_t* row_current[4] = {};
uint32_t* row_previous[4] = {};
uint32_t* tool_frame = nullptr;

void* engine_alloc(size_t size) {
  void* p = size ? std::calloc(1, size) : nullptr;
  if (!p) {
    log_message("ALLOC_MEM ERROR [size:%d]", static_cast<int>(size > 0x7FFFFFFF ? 0x7FFFFFFF : size));
    alloc_failed = true;
    return nullptr;
  }
  memory_total += static_cast<int64_t>(size);
  return p;
}

void engine_free(void* p) { std::free(p); }

size_t frame_pixels() {
  return static_cast<size_t>(render_width) * static_cast<size_t>(render_height + 1);
}
size_t frame_bytes() { return frame_pixels() * 4; }

uint32_t* alloc_frame() { return static_cast<uint32_t*>(engine_alloc(frame_bytes())); }

bool alloc_engine_frames() {
  if (!work_frame) work_frame = alloc_frame();
  if (!output_frame) output_frame = alloc_frame();
  for (auto& f : scratch_frame)
    if (!f) f = alloc_frame();
  return !alloc_failed;
}

bool alloc_row_frames() {
  for (int r = 0; r < 4; ++r) {
    if (!row_current[r]) row_current[r] = alloc_frame();
    if (!row_previous[r]) row_previous[r] = alloc_frame();
  }
  if (!tool_frame) tool_frame = alloc_frame();
  return !alloc_failed;
}

void free_engine_frames() {
  auto rel = [](uint32_t*& f) {
    engine_free(f);
    f = nullptr;
  };
  rel(work_frame);
  rel(output_frame);
  for (auto& f : scratch_frame) rel(f);
  for (int r = 0; r < 4; ++r) {
    rel(row_current[r]);
    rel(row_previous[r]);
  }
  rel(tool_frame);
}

}  // namespace vx
