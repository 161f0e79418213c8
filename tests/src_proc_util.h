// Shared set-up of the procedural and scheme source tests: a private data tree, a small
// render size, the real registry and rows, and no post-effects.
#pragma once
#include <gtest/gtest.h>

#include <barrier>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/random.h"
#include "core/run_state.h"
#include "data/paths.h"
#include "engine/rows.h"
#include "gfx/colour_table.h"
#include "gfx/frames.h"
#include "gfx/picture.h"
#include "gfx/registry.h"
#include "mixer/mixer.h"

namespace vx::test {

inline void no_effects(int, uint32_t*) {}

struct ProcEnv : ::testing::Test {
  int W = 64, H = 48;
  std::filesystem::path root;
  int saved_w = 0, saved_h = 0;
  std::string saved_root;
  std::vector<picture> owned;  // synthetic pictures registered by the test

  void SetUp() override {
    saved_w = render_width;
    saved_h = render_height;
    saved_root = data_root();
    std::random_device rd;
    root = std::filesystem::temp_directory_path() / ("vx_proc_" + std::to_string(rd()) + std::to_string(rd()));
    for (const char* d : {"noise", "shifter"}) std::filesystem::create_directories(root / d);
    set_data_root(root.string());
    config_clear();
    log_reset();
    registry_reset();
    // The render source reads the mixer's history: none may be left from another test's size.
    mixer_shutdown();
    engine_clock = EngineClock();
    frame_control = FrameControl();
    frame_control.render_threads = 0;
    engine_flags = EngineFlags();
    set_row_effects(no_effects);
    set_source_table(nullptr, 0);
    owned.reserve(64);
  }
  void TearDown() override {
    shutdown_sources();
    registry_reset();
    for (auto& p : owned) free_picture(p);
    owned.clear();
    set_row_effects(nullptr);
    free_engine_frames();
    frame_control = FrameControl();
    engine_clock = EngineClock();
    render_width = saved_w;
    render_height = saved_h;
    set_data_root(saved_root);
    config_clear();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }

  void size(int w, int h) {
    W = w;
    H = h;
    render_width = w;
    render_height = h;
    gfx_init();
  }
  // Loads the named sources as the engine does (nothing else is configured).
  void load(std::initializer_list<const char*> names) {
    if (render_width != W || render_height != H) size(W, H);
    for (const char* n : names) config_add_line((std::string("source_") + n).c_str());
    load_sources();
  }
  int place(int row, const char* name) {
    const int i = find_source(name, kKindSource);
    return i >= 0 && place_source(row, i) ? i : -1;
  }
  std::vector<uint32_t> render(int row) {
    std::vector<uint32_t> f(static_cast<size_t>(W) * (H + 1), 0xDEADBEEFu);
    render_row(row, f.data());
    f.resize(static_cast<size_t>(W) * H);
    return f;
  }
  void at(int32_t t) { engine_clock.time = t; }
  // A colour picture registered under `owner`, kept by the test.
  picture* add_picture(const char* path, const char* owner, int w, int h, uint32_t (*fill)(int x, int y)) {
    owned.emplace_back();
    picture& p = owned.back();
    create_picture(p, w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) p.px()[static_cast<size_t>(y) * w + x] = fill(x, y);
    register_picture(&p, path, owner);
    return &p;
  }
  bool logged(const std::string& text) {
    for (const auto& l : log_lines())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
};

// Puts the source on rows 0..3 with each row's own line (row r applies lines[r]), runs `frames` frames and returns
// every row's pictures. Rows render on four threads at once or one after another.
inline std::vector<std::vector<uint32_t>> run_four_rows(ProcEnv& env, const char* name,
                                                        const std::vector<std::string>& lines, int frames,
                                                        bool threaded) {
  engine_clock.time = 0;
  for (int r = 0; r < 4; ++r) {
    EXPECT_GE(env.place(r, name), 0) << name;
    if (r < static_cast<int>(lines.size()) && !lines[static_cast<size_t>(r)].empty())
      row_parse(r, lines[static_cast<size_t>(r)].c_str());
  }
  const size_t n = static_cast<size_t>(env.W) * (env.H + 1);
  std::vector<std::vector<uint32_t>> out(4 * static_cast<size_t>(frames), std::vector<uint32_t>(n));
  uint32_t seed = 12345;
  auto between = [&]() {
    // The engine thread between frames: clock, row seeds, ticks.
    engine_clock.time += 17;
    engine_rng.seed(seed++);
    reseed_rows_for_frame();
    tick_sources(17);
  };
  between();
  if (threaded) {
    std::barrier sync(4, [&]() noexcept { between(); });
    std::vector<std::thread> threads;
    for (int r = 0; r < 4; ++r)
      threads.emplace_back([&, r] {
        for (int f = 0; f < frames; ++f) {
          render_row(r, out[static_cast<size_t>(f) * 4 + r].data());
          sync.arrive_and_wait();
        }
      });
    for (auto& t : threads) t.join();
  } else {
    for (int f = 0; f < frames; ++f) {
      for (int r = 0; r < 4; ++r) render_row(r, out[static_cast<size_t>(f) * 4 + r].data());
      between();
    }
  }
  for (int r = 0; r < 4; ++r) detach_row(r);
  return out;
}

}  // namespace vx::test
