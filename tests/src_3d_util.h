// Shared fixtures of the 3D view, table source and blow tests: a private data tree, a small
// render size, and a module driven directly through its entry procedure with a row's copy.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "config/config.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/run_state.h"
#include "data/paths.h"
#include "engine/rows.h"
#include "gfx/colour_table.h"
#include "gfx/frames.h"
#include "gfx/gfx3d.h"
#include "gfx/picture.h"
#include "gfx/registry.h"
#include "sound/spectrum.h"
#include "sources/source.h"

namespace vx::test {

struct SourceEnv : ::testing::Test {
  std::filesystem::path root;
  int saved_w = 0, saved_h = 0;
  std::string saved_root;

  void use_size(int w, int h) {
    render_width = w;
    render_height = h;
    gfx3d_init();
  }
  void SetUp() override {
    saved_w = render_width;
    saved_h = render_height;
    saved_root = data_root();
    std::random_device rd;
    root = std::filesystem::temp_directory_path() / ("vx_src3d_" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(root / "vexmira");
    set_data_root(root.string());
    config_clear();
    log_reset();
    colour_table_load();
    registry_reset();
    use_size(160, 120);
    gfx_init();
    std::memset(audio_spectrum, 0, sizeof audio_spectrum);
    engine_clock.time = 0;
    std::memset(row_render_state.request, 0, sizeof row_render_state.request);
  }
  void TearDown() override {
    registry_reset();
    free_engine_frames();
    render_width = saved_w;
    render_height = saved_h;
    gfx3d_init();
    set_data_root(saved_root);
    config_clear();
    engine_clock.time = 0;
    std::memset(row_render_state.request, 0, sizeof row_render_state.request);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  void write_file(const std::string& rel, const std::vector<uint8_t>& bytes) {
    std::filesystem::create_directories((root / rel).parent_path());
    std::ofstream(root / rel, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  void write_text(const std::string& rel, const std::string& text) {
    write_file(rel, std::vector<uint8_t>(text.begin(), text.end()));
  }
  static bool logged(const std::string& part) {
    for (const auto& l : log_lines())
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
};

// A module on one row: its own parameter copy, driven message by message, each call filled
// as the registry fills it.
struct ModuleRow {
  source_proc proc;
  int row;
  std::vector<uint8_t> params;

  ModuleRow(source_proc p, int r) : proc(p), row(r) {
    source_call c;
    proc(msg_shutdown + 100, c);  // any unhandled message reports the record size
    params.assign(size_t(c.block_size), 0);
  }
  source_call call(int msg) {
    source_call c;
    fill_call(c);
    c.row = row;
    c.params = params.data();
    proc(msg, c);
    return c;
  }
  // As the engine attaches: the module's block, as the attach message left it, becomes the row's
  // parameters (a module that wrote its defaults only into the row's copy loses them here).
  int attach() {
    source_call c = call(msg_attach);
    if (c.block && c.block_size == int(params.size())) std::memcpy(params.data(), c.block, params.size());
    return c.answer;
  }
  void parse(const std::string& line) {
    source_call c;
    fill_call(c);
    c.row = row;
    c.params = params.data();
    c.line = line.c_str();
    proc(msg_parse, c);
  }
  void tick(int step) {
    source_call c;
    fill_call(c);
    c.row = row;
    c.params = params.data();
    c.step = uint8_t(step);
    proc(msg_tick, c);
  }
  void input(const source_input& in) {
    source_call c;
    fill_call(c);
    c.row = row;
    c.params = params.data();
    c.input = &in;
    proc(msg_input, c);
  }
  std::vector<uint32_t> render(int w = render_width, int h = render_height, uint32_t fill = 0x00123456) {
    std::vector<uint32_t> frame(size_t(w) * size_t(h + 1), fill);
    render_into(frame.data(), w, h);
    frame.resize(size_t(w) * size_t(h));
    return frame;
  }
  void render_into(uint32_t* frame, int w, int h) {
    source_call c;
    fill_call(c);
    c.row = row;
    c.params = params.data();
    c.frame = frame;
    c.width = w;
    c.height = h;
    proc(msg_render, c);
  }
  std::vector<std::string> save() {
    std::vector<std::string> out;
    source_call c;
    fill_call(c);
    c.row = row;
    c.params = params.data();
    c.write = [](void* ctx, const char* line) { static_cast<std::vector<std::string>*>(ctx)->push_back(line); };
    c.write_ctx = &out;
    proc(msg_save, c);
    return out;
  }
};

inline source_call load_module(source_proc p) {
  source_call c;
  fill_call(c);
  p(msg_load, c);
  return c;
}

// The call record as the registry fills it (render size, engine time, the other rows).
inline source_call& filled(source_call& c) {
  fill_call(c);
  return c;
}

inline int lit_pixels(const std::vector<uint32_t>& f) {
  int n = 0;
  for (uint32_t v : f) n += (v & 0xFFFFFF) != 0;
  return n;
}

}  // namespace vx::test
