// The text, slide, mapping and data-driven sources rendering one row at 1280 x 720, one
// thread, on the shipped data (the build tree's dat/ beside the benchmark), through the rows as
// the engine drives them (tick, then render).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_common.h"
#include "config/config.h"
#include "core/clock.h"
#include "data/paths.h"
#include "engine/rows.h"
#include "gfx/picture.h"
#include "gfx/text.h"
#include "mixer/faders.h"
#include "mixer/mixer.h"
#include "shell/connect.h"

namespace {

void no_effects(int, uint32_t*) {}

constexpr const char* kNames[] = {"banner", "poemviz", "typer",   "slider", "mapping", "solar",
                                  "earth",  "starfield", "stellar", "vecwrl", "spectrum"};

struct DataSources {
  std::vector<uint32_t> frame;
  DataSources() {
    vx::bench::setup_frames();
    frame.assign(static_cast<size_t>(vx::bench::kWidth) * (vx::bench::kHeight + 1), 0);
    char exe[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    const std::filesystem::path dir = n > 0 ? std::filesystem::path(exe).parent_path() : ".";
    vx::set_data_root((dir / "dat").string());
    vx::gfx_init();
    vx::text_engine_init();
    vx::faders_init();
    vx::mixer_init();
    vx::frame_control.render_threads = 0;
    vx::set_row_effects(no_effects);
    for (const char* name : kNames) vx::config_add_line((std::string("source_") + name).c_str());
    vx::connect_layers();
    vx::load_sources();
  }
};

DataSources& sources() {
  static DataSources s;
  return s;
}

void run(benchmark::State& state, const char* name, std::vector<const char*> lines) {
  auto& s = sources();
  const int index = vx::find_source(name, vx::kKindSource);
  vx::engine_clock.time = 0;
  if (index < 0 || !vx::place_source(0, index)) {
    state.SkipWithError("source not loaded (is the shipped data built?)");
    return;
  }
  for (const char* l : lines) vx::row_parse(0, l);
  for (auto _ : state) {
    vx::engine_clock.time += 17;
    vx::tick_sources(17);
    vx::render_row(0, s.frame.data());
    benchmark::DoNotOptimize(s.frame.data());
    benchmark::ClobberMemory();
  }
  vx::detach_row(0);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * vx::bench::kWidth * vx::bench::kHeight * 4);
}

// Defaults as put on a row, which show each source at once; the typing banner renders its
// text again for every new character.
const bool registered = [] {
  auto add = [](const char* label, const char* name, std::vector<const char*> lines) {
    benchmark::RegisterBenchmark((std::string("BM_Source/") + label).c_str(),
                                 [name, lines](benchmark::State& st) { run(st, name, lines); })
        ->Unit(benchmark::kMillisecond);
  };
  for (const char* name : kNames) add(name, name, {});
  add("banner-shown", "banner", {"time_show,0"});
  add("vecwrl-flat", "vecwrl", {"v4,1"});
  add("stellar-trails", "stellar", {"clear,0", "lvl,200"});
  add("spectrum-model", "spectrum", {"mode,4"});
  return true;
}();

}  // namespace
