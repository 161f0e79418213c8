// The final stage at the render size on one thread: the colour stage, each blur mode and
// time distort. BM_Colour/tint gets the summary line "colour-vs-memcpy" (see scripts/bench).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "bench_common.h"
#include "gfx/frames.h"
#include "mixer/blur.h"
#include "mixer/colour_stage.h"
#include "mixer/faders.h"
#include "mixer/final_stage.h"
#include "mixer/time_distort.h"

namespace {

using namespace vx;

constexpr size_t kPixels = static_cast<size_t>(bench::kWidth) * bench::kHeight;

void setup() {
  bench::setup_frames();
  static bool ready = false;
  if (ready) return;
  ready = true;
  final_stage_init();
  // One time map: a diagonal ramp as fader map 0.
  free_fader_maps();
  fader_map& m = fader_maps[0];
  m = fader_map();
  m.map.format = kPicMask;
  m.map.width = bench::kWidth;
  m.map.height = bench::kHeight;
  m.map.pixels = engine_alloc(kPixels);
  for (int y = 0; y < bench::kHeight; ++y)
    for (int x = 0; x < bench::kWidth; ++x)
      m.map.bytes()[static_cast<size_t>(y) * bench::kWidth + x] = static_cast<uint8_t>((x + y) * 255 / (bench::kWidth + bench::kHeight));
  fader_map_count = 1;
}

void colour(benchmark::State& state, ColourSettings s) {
  setup();
  ColourTables t;
  std::memcpy(work_frame, bench::frame_a(), kPixels * 4);
  for (auto _ : state) {
    build_colour_tables(s, t);
    apply_colour_tables(t, work_frame, output_frame, kPixels);
    benchmark::DoNotOptimize(output_frame);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kPixels));
}

// A tint, a brightness curve, contrast and a key band: every table differs from the identity.
void BM_Colour_tint(benchmark::State& state) {
  ColourSettings s;
  s.colorize = 60;
  s.colorize_color = 40;
  s.brightness = 90;
  s.contrast = 20;
  s.key_down = 100;
  s.key_up = 110;
  colour(state, s);
}
void BM_Colour_identity(benchmark::State& state) { colour(state, ColourSettings()); }
void BM_Colour_grey(benchmark::State& state) {
  ColourSettings s;
  s.gray = true;
  colour(state, s);
}

// One blur frame per iteration on the work frame, as the mixer runs it (blur 40; the motion
// modes carry the blur frame over, the box modes build into the scratch frame).
void BM_Blur(benchmark::State& state, const char* mode) {
  setup();
  final_params = FinalParams();
  final_params.blur = 40;
  select_blur_mode(mode);
  blur_restart();
  std::memcpy(work_frame, bench::frame_a(), kPixels * 4);
  for (auto _ : state) {
    blur_run();
    blur_exchange_back();
    benchmark::DoNotOptimize(work_frame);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kPixels));
}

// Time distort of one frame with a depth that uses the whole ring; the frame copy into the
// ring is part of the operation.
void BM_TimeDistort(benchmark::State& state, int type) {
  setup();
  final_params = FinalParams();
  final_params.time_distort_type = type;
  final_params.time_distort = 127;
  time_distort_restart();
  std::memcpy(output_frame, bench::frame_b(), kPixels * 4);
  for (auto _ : state) {
    time_distort_run(output_frame);
    benchmark::DoNotOptimize(output_frame);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kPixels));
}

const bool registered = [] {
  benchmark::RegisterBenchmark("BM_Colour/tint", BM_Colour_tint)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_Colour/identity", BM_Colour_identity)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_Colour/grey", BM_Colour_grey)->Unit(benchmark::kMillisecond);
  for (const char* mode : blur_mode_names)
    benchmark::RegisterBenchmark((std::string("BM_Blur/") + mode).c_str(), BM_Blur, mode)->Unit(benchmark::kMillisecond);
  static const char* const kTypes[] = {"norm", "fast", "framemap"};
  for (int t = 1; t <= 3; ++t)
    benchmark::RegisterBenchmark((std::string("BM_TimeDistort/") + kTypes[t - 1]).c_str(), BM_TimeDistort, t)
        ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace
