/*
 * Builds the shared inputs for all benchmark files and holds the main entry point. setup_frames
 * runs its work only once, guarded by g_ready, so every benchmark can call it first. It sets the
 * render size, allocates the engine and row frames, and then fills frames A and B. The frames come
 * from raw files when VX_BENCH_FRAMES names a directory holding both, and otherwise from two drawn
 * patterns. The memcpy benchmark gives the baseline that the per-pixel benchmarks are compared
 * with.
 */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench_common.h"
#include "core/run_state.h"
#include "gfx/frames.h"

namespace vx::bench {

namespace {
std::vector<uint32_t> g_a, g_b;
bool g_ready = false;

// Returns true only when the file opens and fills out completely; a short file gives false, and
// out must already have its final size because fread writes into it in place.
bool read_raw(const char* dir, const char* name, std::vector<uint32_t>& out) {
  char path[512];
  std::snprintf(path, sizeof path, "%s/%s", dir, name);
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  size_t got = std::fread(out.data(), 4, out.size(), f);
  std::fclose(f);
  return got == out.size();
}
}  // namespace

void setup_frames() {
  if (g_ready) return;
  // The flag is set before any work, so a failed file read still ends in the patterns below, and
  // later calls return at once.
  g_ready = true;
  render_width = kWidth;
  render_height = kHeight;
  alloc_engine_frames();
  alloc_row_frames();
  const size_t n = static_cast<size_t>(kWidth) * kHeight;
  g_a.assign(n, 0);
  g_b.assign(n, 0);
  const char* dir = std::getenv("VX_BENCH_FRAMES");
  // If a.bgra loads but b.bgra fails, the pattern loop below rewrites both frames, so A and B
  // always come from the same source.
  if (dir && read_raw(dir, "a.bgra", g_a) && read_raw(dir, "b.bgra", g_b)) return;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      size_t i = static_cast<size_t>(y) * kWidth + x;
      // Red ramps with x, green with y, and blue is the low byte of x ^ y; for example, x = 640
      // and y = 360 give 0xFF7F7FE8.
      g_a[i] = 0xFF000000u | static_cast<uint32_t>((x * 255 / kWidth) << 16 | (y * 255 / kHeight) << 8 | ((x ^ y) & 255));
      // Blocks of 160 x 90 pixels step red and green by 32 (x / 160 runs from 0 to 7, giving 0 to
      // 224), with a diagonal blue ramp.
      g_b[i] = 0xFF000000u | static_cast<uint32_t>(((x / 160) * 32) << 16 | ((y / 90) * 32) << 8 | (x + y) % 256);
    }
}

const uint32_t* frame_a() { return g_a.data(); }
const uint32_t* frame_b() { return g_b.data(); }

}  // namespace vx::bench

// The frame copy every per-pixel cost is compared with: one frame of the render size.
static void BM_FrameMemcpy(benchmark::State& state) {
  vx::bench::setup_frames();
  const size_t bytes = static_cast<size_t>(vx::bench::kWidth) * vx::bench::kHeight * 4;
  // Both scratch frames were allocated by setup_frames, so the copy runs between two engine
  // buffers of the render size.
  uint32_t* dst = vx::scratch_frame[1];
  for (auto _ : state) {
    std::memcpy(dst, vx::scratch_frame[2], bytes);
    benchmark::DoNotOptimize(dst);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_FrameMemcpy)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
