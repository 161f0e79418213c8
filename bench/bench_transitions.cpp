// One benchmark per transmission at the render size, on the same two frames, one thread.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench_common.h"
#include "gfx/frames.h"
#include "mixer/transitions.h"

namespace {

using namespace vx;

// State read by the stage callbacks, which take no arguments.
uint32_t* g_target = nullptr;
const uint32_t* g_b = nullptr;
int g_fader = 0;
std::vector<uint8_t> g_map;

uint32_t* get_a() { return g_target; }
uint32_t* get_b_apart() { return const_cast<uint32_t*>(g_b); }
// At fader 255 or above this copies B over the target and returns the target. Below 255 it returns
// B's own buffer, and the benchmark's fader of 100 takes that path.
uint32_t* get_b() {
  if (g_fader >= 255) {
    std::memcpy(g_target, g_b, static_cast<size_t>(bench::kWidth) * bench::kHeight * 4);
    return g_target;
  }
  return get_b_apart();
}

void BM_Transition(benchmark::State& state, const transmission* t) {
  bench::setup_frames();
  const size_t n = static_cast<size_t>(bench::kWidth) * bench::kHeight;
  // A diagonal ramp built once: 0 at the top-left and (1279 + 719) * 255 / 2000 = 254 at the
  // bottom-right.
  if (g_map.empty()) {
    g_map.resize(n);
    for (int y = 0; y < bench::kHeight; ++y)
      for (int x = 0; x < bench::kWidth; ++x) g_map[static_cast<size_t>(y) * bench::kWidth + x] = static_cast<uint8_t>((x + y) * 255 / (bench::kWidth + bench::kHeight));
  }
  // The stage target is the work frame holding A; B sits in its own row picture.
  std::memcpy(work_frame, bench::frame_a(), n * 4);
  std::memcpy(row_current[1], bench::frame_b(), n * 4);
  g_target = work_frame;
  g_b = row_current[1];
  g_fader = 100;
  // Resetting the context first keeps fields set by an earlier transmission from carrying over.
  stage_ctx = stage_context();
  stage_ctx.get_a = get_a;
  stage_ctx.get_b = get_b;
  stage_ctx.get_b_apart = get_b_apart;
  stage_ctx.target = &work_frame;
  stage_ctx.scratch = &scratch_frame[0];
  stage_ctx.width = bench::kWidth;
  stage_ctx.height = bench::kHeight;
  stage_ctx.map = g_map.data();
  stage_ctx.mouse_x = bench::kWidth / 2;
  stage_ctx.mouse_y = bench::kHeight / 2;
  transitions_init();
  transmission_call reset;
  // The params filled in by the reset are copied into every run call, so each frame starts from
  // the same parameters.
  t->handler(kTransReset, reset);
  for (auto _ : state) {
    transmission_call c;
    std::memcpy(c.param, reset.param, sizeof c.param);
    c.fader = g_fader;
    // The target is reset to the work frame before each run.
    g_target = work_frame;
    t->handler(kTransRun, c);
    benchmark::DoNotOptimize(work_frame);
    benchmark::ClobberMemory();
  }
  // Items are pixels per frame.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

// Named BM_Transition/<action name>: scripts/bench turns each into "ratio <name>-vs-memcpy".
const bool registered = [] {
  // One benchmark per table entry. The pointer is into the table, which lives for the whole
  // program.
  for (const auto& t : transmission_table)
    benchmark::RegisterBenchmark((std::string("BM_Transition/") + t.name).c_str(), BM_Transition, &t)
        ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace
