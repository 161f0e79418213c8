// Shared fixtures of the picture, drawing and registry tests.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "config/config.h"
#include "core/log.h"
#include "core/run_state.h"
#include "data/paths.h"
#include "gfx/colour_table.h"
#include "gfx/picture.h"

namespace vx::test {

// A private data root and a small render size; both restored afterwards.
struct GfxEnv : ::testing::Test {
  static constexpr int kW = 64, kH = 48;
  std::filesystem::path root;
  int saved_w = 0, saved_h = 0;
  std::string saved_root;

  void SetUp() override {
    saved_w = render_width;
    saved_h = render_height;
    saved_root = data_root();
    render_width = kW;
    render_height = kH;
    std::random_device rd;
    root = std::filesystem::temp_directory_path() / ("vx_gfx_" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(root / "vexmira");
    set_data_root(root.string());
    config_clear();
    log_reset();
    colour_table_load();
  }
  void TearDown() override {
    render_width = saved_w;
    render_height = saved_h;
    set_data_root(saved_root);
    config_clear();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }

  void write_file(const std::string& rel, const std::vector<uint8_t>& bytes) {
    std::filesystem::create_directories((root / rel).parent_path());
    std::ofstream(root / rel, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                      static_cast<std::streamsize>(bytes.size()));
  }
  std::vector<uint8_t> read_file(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
  static bool logged(const std::string& line) {
    auto lines = log_lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  static std::vector<uint32_t> frame(uint32_t fill = 0) {
    return std::vector<uint32_t>(static_cast<size_t>(kW) * kH, fill);
  }
};

// An uncompressed TGA: header, optional identifier, then the given pixel bytes as they are.
inline std::vector<uint8_t> make_tga(int type, int bits, int w, int h, const std::vector<uint8_t>& pixels,
                                     int descriptor = 0, int id_len = 0) {
  std::vector<uint8_t> t(18 + static_cast<size_t>(id_len) + pixels.size(), 0xEE);
  std::fill(t.begin(), t.begin() + 18, 0);
  t[0] = static_cast<uint8_t>(id_len);
  t[2] = static_cast<uint8_t>(type);
  t[12] = static_cast<uint8_t>(w & 0xFF);
  t[13] = static_cast<uint8_t>(w >> 8);
  t[14] = static_cast<uint8_t>(h & 0xFF);
  t[15] = static_cast<uint8_t>(h >> 8);
  t[16] = static_cast<uint8_t>(bits);
  t[17] = static_cast<uint8_t>(descriptor);
  for (size_t i = 0; i < pixels.size(); ++i) t[18 + static_cast<size_t>(id_len) + i] = pixels[i];
  return t;
}

inline uint32_t pix(const picture& p, int x, int y) { return p.px()[y * p.width + x]; }

}  // namespace vx::test
