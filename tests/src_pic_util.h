// Shared set-up of the picture source tests: a private data root, a small render size, the
// real picture registry with synthetic pictures, and rows rendered without post-effects.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "config/config.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/random.h"
#include "core/run_state.h"
#include "data/paths.h"
#include "engine/rows.h"
#include "gfx/picture.h"
#include "gfx/registry.h"

namespace vx::pictest {

// A row-effect callback that does nothing, so rendered rows show the source's own output with no
// post-effect applied.
inline void no_effects(int, uint32_t*) {}

// Packs an opaque colour and masks each channel to its low 8 bits; for example, rgb(300, 0, 1)
// gives 0xFF2C0001, since 300 & 255 = 44 = 0x2C.
inline uint32_t rgb(int r, int g, int b) {
  return 0xFF000000u | static_cast<uint32_t>(r & 255) << 16 | static_cast<uint32_t>(g & 255) << 8 |
         static_cast<uint32_t>(b & 255);
}

// A colour that tells where it came from: x in blue and the high bits of red, y in green.
inline uint32_t coord_colour(int x, int y) {
  // The low 8 bits of x go to bits 0..7 and x bits 8..11 go to bits 20..23; the low 8 bits of y go
  // to bits 8..15 and y bits 8..11 go to bits 16..19. Each (x, y) below 4096 therefore gets a
  // distinct colour: (300, 5) gives 0xFF10052C.
  return 0xFF000000u | static_cast<uint32_t>((x >> 8) & 15) << 20 | static_cast<uint32_t>(y & 255) << 8 |
         static_cast<uint32_t>(x & 255) | static_cast<uint32_t>((y >> 8) & 15) << 16;
}

struct PicEnv : ::testing::Test {
  // The current render size, kept equal to render_width and render_height by set_size so that
  // render() and at() index with the same width.
  int w = 64, h = 48;
  // The engine size and data root from before SetUp, put back in TearDown.
  int saved_w = 0, saved_h = 0;
  std::string saved_root;
  std::filesystem::path root;
  // The fixture owns the registered pictures and their pixel buffers until it is destroyed,
  // because each picture's pixels pointer points into a buffer held in storage.
  std::vector<std::unique_ptr<picture>> pics;
  std::vector<std::unique_ptr<std::vector<uint32_t>>> storage;

  void SetUp() override {
    saved_w = render_width;
    saved_h = render_height;
    saved_root = data_root();
    std::random_device rd;
    // Two random_device draws make a directory name unlikely to clash with another run's
    // directory.
    root = std::filesystem::temp_directory_path() / ("vx_srcpic_" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(root);
    set_data_root(root.string());
    config_clear();
    log_reset();
    registry_reset();
    set_size(w, h);
    gfx_init();
    // Every row starts with row effects that do nothing, a fresh clock and an engine RNG seeded
    // with 1, so renders repeat the same way from run to run.
    set_source_table(nullptr, 0);
    set_row_effects(no_effects);
    engine_clock = EngineClock();
    engine_rng.seed(1);
    reseed_rows_for_frame();
  }
  void TearDown() override {
    shutdown_sources();
    registry_reset();
    set_row_effects(nullptr);
    render_width = saved_w;
    render_height = saved_h;
    set_data_root(saved_root);
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::filesystem::remove_all(root, ec);
    config_clear();
    log_reset();
    engine_clock = EngineClock();
  }

  void set_size(int width, int height) {
    w = width;
    h = height;
    render_width = width;
    render_height = height;
  }

  // A colour picture registered under `path` by a test owner.
  picture* add_picture(const std::string& path, int pw, int ph, const std::function<uint32_t(int, int)>& fill) {
    auto px = std::make_unique<std::vector<uint32_t>>(static_cast<size_t>(pw) * ph);
    for (int y = 0; y < ph; ++y)
      for (int x = 0; x < pw; ++x) (*px)[static_cast<size_t>(y) * pw + x] = fill(x, y);
    auto p = std::make_unique<picture>();
    p->format = kPicColour;
    p->width = pw;
    p->height = ph;
    p->pixels = px->data();
    // The picture is registered under the owner name "test".
    register_picture(p.get(), path.c_str(), "test");
    storage.push_back(std::move(px));
    pics.push_back(std::move(p));
    return pics.back().get();
  }

  // Loads the modules (their configuration keys added) and returns the first one's index.
  int load(std::initializer_list<const char*> modules) {
    for (const char* m : modules) config_add_line((std::string("source_") + m).c_str());
    load_sources();
    return find_source(*modules.begin(), kKindSource);
  }

  void place(int row, const char* module, std::initializer_list<const char*> lines = {}) {
    const int index = find_source(module, kKindSource);
    ASSERT_GE(index, 0) << module;
    ASSERT_TRUE(place_source(row, index)) << module;
    for (const char* l : lines) row_parse(row, l);
  }

  std::vector<uint32_t> render(int row) {
    // The buffer is one row taller than the picture and prefilled with a fixed value; the spare
    // row is cut off before returning, so callers always get exactly w x h pixels.
    std::vector<uint32_t> frame(static_cast<size_t>(w) * (h + 1), 0xDEADBEEFu);
    render_row(row, frame.data());
    frame.resize(static_cast<size_t>(w) * h);
    return frame;
  }

  // Reads pixel (x, y) using the current w, so f must come from render() at that same size.
  uint32_t at(const std::vector<uint32_t>& f, int x, int y) const { return f[static_cast<size_t>(y) * w + x]; }
};

}  // namespace vx::pictest
