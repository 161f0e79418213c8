/*
 * Wraps calloc so that each block it hands out adds its size to memory_total. Each failure is
 * logged and recorded in the failure flag and size.
 */
#include "core/alloc.h"

#include <cstdlib>

#include "core/log.h"

namespace vx {

std::atomic<int64_t> memory_total{0};
std::atomic<bool> alloc_failed{false};
std::atomic<int64_t> alloc_failed_size{0};

void* engine_alloc(size_t size) {
  // A zero size gets no block and is reported as a failure.
  void* p = size ? std::calloc(1, size) : nullptr;
  if (!p) {
    log_message("ALLOC_MEM ERROR [size:%d]", static_cast<int>(size > 0x7FFFFFFF ? 0x7FFFFFFF : size));
    alloc_failed = true;
    alloc_failed_size = static_cast<int64_t>(size);
    return nullptr;
  }
  memory_total += static_cast<int64_t>(size);
  return p;
}

void engine_free(void* p) { std::free(p); }

}  // namespace vx
