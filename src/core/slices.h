// Splitting a per-pixel stage into bands. A stage hands run_slices a band count and a
// procedure; each band is one call with its number. The shell installs a runner that spreads
// the bands over its render workers; until then (and in tools and most tests) the bands run
// one after the other on the calling thread. A band's result must depend only on its number,
// so the frame is the same for any runner and any thread count.
#pragma once
#include <cstddef>
#include <type_traits>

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

// The number of bands a frame splits into. Fixed (not the thread count), so a band's rows never
// depend on how many workers there are. 1 gives the one-band form that tests compare against.
constexpr int kSliceBands = 16;
int slice_band_count();
void set_slice_band_count(int count);

// Where band `band` of `count` over [0, n) starts, rounded down to a multiple of `align`.
inline size_t slice_band_start(size_t n, int band, int count, size_t align) {
  if (band >= count) return n;
  size_t s = n / static_cast<size_t>(count) * static_cast<size_t>(band) +
             n % static_cast<size_t>(count) * static_cast<size_t>(band) / static_cast<size_t>(count);
  return align > 1 ? s / align * align : s;
}

// Splits [0, n) into the fixed band count and calls fn(begin, end) for every non-empty band.
// Band edges fall on multiples of `align` (16 pixels keep two bands off one cache line; 1 for
// rows). Ranges below `min_split` run as one band on the calling thread: waking the workers
// costs more than they save there.
template <class F>
void slice_range(size_t n, size_t align, F&& fn, size_t min_split = 4096) {
  if (n == 0) return;
  const int count = n < min_split ? 1 : slice_band_count();
  if (count <= 1) {
    fn(size_t{0}, n);
    return;
  }
  using Fn = std::remove_reference_t<F>;
  struct Ctx {
    Fn* f;
    size_t n, align;
    int count;
  } ctx{&fn, n, align, count};
  run_slices(
      count,
      [](int band, void* p) {
        const Ctx& c = *static_cast<const Ctx*>(p);
        const size_t b0 = slice_band_start(c.n, band, c.count, c.align);
        const size_t b1 = slice_band_start(c.n, band + 1, c.count, c.align);
        if (b1 > b0) (*c.f)(b0, b1);
      },
      &ctx);
}

// Rows [0, height) of a frame in bands: fn(y0, y1).
template <class F>
void slice_rows(int height, int width, F&& fn) {
  if (height <= 0 || width <= 0) return;
  // A band of fewer than a few thousand pixels is not worth a hand-off.
  const size_t min_rows = 4096 / static_cast<size_t>(width) + 2;
  slice_range(static_cast<size_t>(height), 1,
              [&fn](size_t y0, size_t y1) { fn(static_cast<int>(y0), static_cast<int>(y1)); }, min_rows);
}

// n contiguous pixels in bands of whole cache lines: fn(i0, i1).
template <class F>
void slice_pixels(size_t n, F&& fn) {
  slice_range(n, 16, fn);
}

}  // namespace vx
