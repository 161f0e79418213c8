#include "core/slices.h"

#include <atomic>

namespace vx {

namespace {

std::atomic<slice_runner> g_runner{run_slices_inline};

}  // namespace

void run_slices_inline(int count, slice_fn fn, void* ctx) {
  for (int band = 0; band < count; ++band) fn(band, ctx);
}

void run_slices(int count, slice_fn fn, void* ctx) {
  if (count <= 0 || !fn) return;
  g_runner.load(std::memory_order_acquire)(count, fn, ctx);
}

void set_slice_runner(slice_runner runner) {
  g_runner.store(runner ? runner : run_slices_inline, std::memory_order_release);
}

}  // namespace vx
