// The engine allocator: every picture, frame and table of the engine is taken through it,
// so the memory total tells what the engine holds.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace vx {

// Zero-filled block counted into the memory total; null (and "ALLOC_MEM ERROR [size:%d]")
// on failure, which also sets alloc_failed.
void* engine_alloc(size_t size);
void engine_free(void* p);
extern std::atomic<int64_t> memory_total;
extern std::atomic<bool> alloc_failed;
// The size of the last block that could not be had.
extern std::atomic<int64_t> alloc_failed_size;

}  // namespace vx
