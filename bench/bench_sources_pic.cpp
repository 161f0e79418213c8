// The picture sources rendering one row at 1280 x 720 with show-like settings, one thread.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "config/config.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/random.h"
#include "core/run_state.h"
#include "engine/rows.h"
#include "gfx/picture.h"
#include "gfx/registry.h"
#include "shell/connect.h"

namespace {

using namespace vx;

constexpr int kW = 1280, kH = 720;

void no_effects(int, uint32_t*) {}

// Two opaque test pictures built once and shared by all six benchmarks. One is larger than the
// render size and one matches it exactly.
struct Pictures {
  picture big, fit;
  Pictures() {
    create_picture(big, 1920, 1080);
    create_picture(fit, kW, kH);
    // A gradient in which red rises with x, green with y, and blue is the low byte of x ^ y. For
    // example, x = 960 and y = 540 give red 127, green 127 and blue (0x3C0 ^ 0x21C) & 255 = 220.
    for (int y = 0; y < 1080; ++y)
      for (int x = 0; x < 1920; ++x)
        big.px()[static_cast<size_t>(y) * 1920 + x] =
            0xFF000000u | static_cast<uint32_t>(x * 255 / 1920) << 16 | static_cast<uint32_t>(y * 255 / 1080) << 8 |
            static_cast<uint32_t>((x ^ y) & 255);
    for (int i = 0; i < kW * kH; ++i) fit.px()[i] = 0xFF000000u | (static_cast<uint32_t>(i) * 2654435761u >> 8);
  }
};

// Rebuilds the engine for each benchmark. It clears the registry and config, configures only the
// named module and loads it, so nothing from an earlier benchmark remains.
void BM_Source(benchmark::State& state, const char* module, std::vector<const char*> lines) {
  render_width = kW;
  render_height = kH;
  gfx_init();
  // This static is built on the first call only, but its pictures are registered again on every
  // call because registry_reset runs both here and at the end.
  static Pictures pics;
  registry_reset();
  register_picture(&pics.big, "bench\\big.tga", "bench");
  register_picture(&pics.fit, "bench\\fit.tga", "bench");
  config_clear();
  config_add_line((std::string("source_") + module).c_str());
  connect_layers();
  set_row_effects(no_effects);
  load_sources();
  const int index = find_source(module, kKindSource);
  // The benchmark is skipped, not timed, when the module is not found or cannot be placed on row
  // 0.
  if (index < 0 || !place_source(0, index)) {
    state.SkipWithError("source did not load");
    return;
  }
  // The lines are applied after placement, since they are parsed into row 0.
  for (const char* l : lines) row_parse(0, l);
  std::vector<uint32_t> frame(static_cast<size_t>(kW) * (kH + 1));
  // A fixed seed makes every run draw the same random sequence, with rows reseeded each frame.
  engine_rng.seed(1);
  int32_t t = 0;
  for (auto _ : state) {
    // Engine time and the tick both advance by the same 17 per frame.
    t += 17;
    engine_clock.time = t;
    reseed_rows_for_frame();
    tick_sources(17);
    render_row(0, frame.data());
    benchmark::DoNotOptimize(frame.data());
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
  // Teardown: the next benchmark starts with no sources, no registered pictures, no row effect and
  // an empty log.
  shutdown_sources();
  registry_reset();
  set_row_effects(nullptr);
  log_reset();
}

// BENCHMARK_CAPTURE passes the module name and its lines. The picture names in the lines match the
// two registered above.
BENCHMARK_CAPTURE(BM_Source, rotozoom, "rotozoom",
                  {"p1,bench\\big.tga", "p2,bench\\fit.tga", "alfa,128", "anp1,4000", "zmt1,3000", "zma1,60"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Source, alfapic, "alfapic",
                  {"pic1,bench\\fit.tga", "pic2,bench\\big.tga", "roto1,1", "roto1_angle_add,5000s", "alfa1,200",
                   "blend_mode,1", "level,128", "x2,512", "y2,512"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Source, picblur, "picblur",
                  {"pic,bench\\big.tga", "scale,200", "blur,64", "fire", "rot_size,20", "color_cut,5"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Source, picliner, "picliner", {"photo,bench\\big.tga", "ver,1", "v9,300"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Source, picblock, "picblock", {"photo,bench\\big.tga", "v9,30", "v1,200", "v2,150"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Source, picslicer, "picslicer", {"photo,bench\\big.tga", "v3,40", "photo_alfa,200"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
