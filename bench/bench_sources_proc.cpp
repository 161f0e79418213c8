// The procedural and scheme sources rendering one row at 1280 x 720, one thread, through the
// rows as the engine drives them (tick, then render).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_common.h"
#include "config/config.h"
#include "core/clock.h"
#include "data/paths.h"
#include "engine/rows.h"
#include "gfx/frames.h"
#include "gfx/picture.h"
#include "gfx/registry.h"
#include "mixer/faders.h"
#include "mixer/mixer.h"
#include "shell/connect.h"

namespace {

// A row-effect hook that leaves the frame untouched.
void no_effects(int, uint32_t*) {}

// A shared engine with six procedural and scheme sources loaded, built once on the first run. It
// has its own data tree under the temp directory and a large registered scheme picture.
struct ProcSources {
  vx::picture scheme;
  std::vector<uint32_t> frame;
  ProcSources() {
    vx::bench::setup_frames();
    const int W = vx::bench::kWidth, H = vx::bench::kHeight;
    // The frame is one row taller than the render size.
    frame.assign(static_cast<size_t>(W) * (H + 1), 0);
    // A private data tree: one noise picture, the shifter maps.
    const auto root = std::filesystem::temp_directory_path() / "vx_bench_proc";
    std::filesystem::create_directories(root / "noise");
    std::filesystem::create_directories(root / "shifter");
    vx::set_data_root(root.string());
    // Noise from a linear congruential step, keeping the top 24 bits of each state. Starting from
    // x = 1, the first value is 1015568748 >> 8 = 3967065. The picture is 1024 rows, taller than
    // the 720-row frame.
    std::vector<uint32_t> noise(static_cast<size_t>(W) * 1024);
    uint32_t x = 1;
    for (auto& v : noise) v = (x = x * 1664525u + 1013904223u) >> 8;
    vx::save_tga("noise\\n.tga", noise.data(), W, 1024, 2, true);
    // The list names the one noise picture written above.
    std::ofstream(root / "noise" / "list.txt") << "n.tga\n";
    std::vector<uint8_t> map(static_cast<size_t>(W) * H);
    // Map bytes stay within 112..144, since (i * 7) % 33 ranges over 0..32. For example, i = 5
    // gives 112 + 35 % 33 = 114.
    for (size_t i = 0; i < map.size(); ++i) map[i] = static_cast<uint8_t>(112 + (i * 7) % 33);
    // One map saved under the three shifter names.
    vx::save_tga("shifter\\twirl_x.tga", map.data(), W, H, 1, true);
    vx::save_tga("shifter\\twirl_y.tga", map.data(), W, H, 1, true);
    vx::save_tga("shifter\\shift.tga", map.data(), W, H, 1, true);
    // The scheme: a large picture of others.
    vx::create_picture(scheme, 2560, 1440);
    // 2560 x 1440 is twice the render size each way.
    for (int i = 0; i < 2560 * 1440; ++i) scheme.px()[i] = 0xFF000000u | static_cast<uint32_t>(i * 2654435761u) >> 8;
    vx::register_picture(&scheme, "bench\\scheme.tga", "bench");

    vx::gfx_init();
    vx::faders_init();
    vx::mixer_init();
    vx::frame_control.render_threads = 0;
    vx::set_row_effects(no_effects);
    // Each name becomes a "source_<name>" config line before connect_layers and load_sources.
    for (const char* n : {"plasma", "copper", "shifter", "noise", "render", "qz-schm"})
      vx::config_add_line((std::string("source_") + n).c_str());
    vx::connect_layers();
    vx::load_sources();
  }
};

// A function-local static, so every benchmark reuses the sources loaded the first time.
ProcSources& sources() {
  static ProcSources s;
  return s;
}

void run(benchmark::State& state, const char* name, std::vector<const char*> lines) {
  auto& s = sources();
  const int index = vx::find_source(name, vx::kKindSource);
  // The benchmark is skipped, not timed, when the name was not loaded or row 0 cannot take it.
  if (index < 0 || !vx::place_source(0, index)) {
    state.SkipWithError("source not loaded");
    return;
  }
  for (const char* l : lines) vx::row_parse(0, l);
  // The clock is reset here because the engine is shared, so each benchmark starts at time 0 and
  // advances 17 per frame.
  vx::engine_clock.time = 0;
  for (auto _ : state) {
    vx::engine_clock.time += 17;
    vx::tick_sources(17);
    vx::render_row(0, s.frame.data());
    benchmark::DoNotOptimize(s.frame.data());
    benchmark::ClobberMemory();
  }
  // Detaching row 0 lets the next benchmark place its own source there.
  vx::detach_row(0);
  // Bytes are 1280 * 720 * 4 = 3 686 400 per frame.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * vx::bench::kWidth * vx::bench::kHeight * 4);
}

// Defaults unless noted; the feedback sources with their heavier steps on.
const bool registered = [] {
  // The source name and lines are captured by value, so each registration keeps its own copy.
  auto add = [](const char* label, const char* name, std::vector<const char*> lines) {
    benchmark::RegisterBenchmark((std::string("BM_Source/") + label).c_str(),
                                 [name, lines](benchmark::State& st) { run(st, name, lines); })
        ->Unit(benchmark::kMillisecond);
  };
  add("plasma", "plasma", {});
  add("copper", "copper", {"dir_v,1", "shade,1", "levels,200", "erase,0"});
  add("shifter", "shifter", {"step_x,1.5", "step_y,0.5", "fade_speed,120", "twirl", "shift", "fire"});
  add("noise", "noise", {"attr_blur,64", "attr_hadd,3"});
  add("render", "render", {"render_pos,3"});
  add("qz-schm", "qz-schm", {"type,1"});
  // The same source registered again under its own label with a different set of lines.
  add("qz-schm-tiles", "qz-schm", {"type,6", "v1,256", "v2,4", "v3,3"});
  return true;
}();

}  // namespace
