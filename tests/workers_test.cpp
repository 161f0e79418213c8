// The render workers run the bands of a split stage: every band once, whatever the thread
// count, and a band that splits again runs its own bands in place.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "core/slices.h"
#include "shell/workers.h"

using namespace vx;

namespace {

// Per-band run counters; they are atomic because bands of one call may run on several threads at
// once, and each starts at zero.
struct Bands {
  std::vector<std::atomic<int>> runs;
  explicit Bands(int n) : runs(n) {}
  // Matches the slice callback shape: a band index and an opaque context, which is cast back to
  // the Bands that was passed in.
  static void count(int band, void* ctx) { static_cast<Bands*>(ctx)->runs[band]++; }
};

TEST(WorkersConcurrency, EveryBandRunsOnceForEveryMode) {
  for (int mode : {0, 2, 4}) {
    WorkerPool pool;
    pool.start(mode);
    // The counts cover a single band, small odd counts and 257, one past a power of two.
    for (int count : {1, 3, 16, 257}) {
      Bands b(count);
      pool.run_slices(count, Bands::count, &b);
      for (int i = 0; i < count; ++i) ASSERT_EQ(b.runs[i], 1) << "mode " << mode << ", band " << i << " of " << count;
    }
    pool.stop();
  }
}

TEST(WorkersConcurrency, BandsThatSplitAgainRunInPlace) {
  WorkerPool pool;
  pool.start(4);
  struct Nested {
    WorkerPool* pool;
    Bands inner{8 * 8};
    // Outer band o splits into 8 inner bands on the same pool, and inner band b counts into slot o
    // * 8 + b. Outer 3, inner 5 lands in slot 29, so all 64 slots at 1 means no nested band was
    // lost or repeated.
    static void outer(int band, void* ctx) {
      auto* n = static_cast<Nested*>(ctx);
      struct Part {
        Nested* n;
        int band;
      } part{n, band};
      n->pool->run_slices(
          8, [](int b, void* p) { static_cast<Part*>(p)->n->inner.runs[static_cast<Part*>(p)->band * 8 + b]++; },
          &part);
    }
  } nested{&pool};
  pool.run_slices(8, Nested::outer, &nested);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(nested.inner.runs[i], 1) << i;
  pool.stop();
}

TEST(WorkersConcurrency, InstalledRunnerAndThePlainLoopGiveTheSameBands) {
  Bands plain(5);
  run_slices(5, Bands::count, &plain);  // nothing installed: the calling thread
  for (int i = 0; i < 5; ++i) EXPECT_EQ(plain.runs[i], 1);
  static WorkerPool pool;
  pool.start(2);
  set_slice_runner([](int n, slice_fn fn, void* ctx) { pool.run_slices(n, fn, ctx); });
  Bands spread(40);
  run_slices(40, Bands::count, &spread);
  set_slice_runner(nullptr);
  pool.stop();
  for (int i = 0; i < 40; ++i) EXPECT_EQ(spread.runs[i], 1);
}

}  // namespace
