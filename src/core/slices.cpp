/*
 * Keeps the installed band runner and the band count in atomics; run_slices forwards each request
 * with a positive count and a procedure to whichever runner was stored last, the inline loop by
 * default.
 */
#include "core/slices.h"

#include <atomic>

namespace vx {

namespace {

std::atomic<slice_runner> g_runner{run_slices_inline};
std::atomic<int> g_bands{kSliceBands};

}  // namespace

void run_slices_inline(int count, slice_fn fn, void* ctx) {
  for (int band = 0; band < count; ++band) fn(band, ctx);
}

void run_slices(int count, slice_fn fn, void* ctx) {
  if (count <= 0 || !fn) return;
  g_runner.load(std::memory_order_acquire)(count, fn, ctx);
}

int slice_band_count() { return g_bands.load(std::memory_order_relaxed); }

// Clamps to 1..64: 0 gives 1, 100 gives 64.
void set_slice_band_count(int count) { g_bands.store(count < 1 ? 1 : count > 64 ? 64 : count, std::memory_order_relaxed); }

void set_slice_runner(slice_runner runner) {
  g_runner.store(runner ? runner : run_slices_inline, std::memory_order_release);
}

}  // namespace vx
