// Splitting a per-pixel stage into bands. A stage hands run_slices a band count and a
// procedure; each band is one call with its number. The shell installs a runner that spreads
// the bands over its render workers; until then (and in tools and most tests) the bands run
// one after the other on the calling thread. A band's result must depend only on its number,
// so the frame is the same for any runner and any thread count.
#pragma once

namespace vx {

using slice_fn = void (*)(int band, void* ctx);
// Calls fn(band, ctx) once for every band 0..count - 1 and returns when all are done.
using slice_runner = void (*)(int count, slice_fn fn, void* ctx);

// Runs the bands on the installed runner. Engine thread (or any one thread at a time).
void run_slices(int count, slice_fn fn, void* ctx);
// Installs the runner; null restores the plain loop on the calling thread.
void set_slice_runner(slice_runner runner);
// The plain loop: every band in order on the calling thread.
void run_slices_inline(int count, slice_fn fn, void* ctx);

}  // namespace vx
