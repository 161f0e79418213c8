// Set-up shared by the post-effect tests: a data root of their own, a small render size and
// the chains loaded.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "config/config.h"
#include "core/log.h"
#include "core/run_state.h"
#include "data/paths.h"
#include "mixer/faders.h"
#include "platform/files.h"
#include "posteffects/pfx.h"
#include "posteffects/pfx_catalogue.h"
#include "posteffects/pfx_record.h"

namespace vxtest {

class PfxFixture : public ::testing::Test {
 protected:
  std::string root;
  int w = 16, h = 16;

  void SetUp() override {
    // A fresh folder per test: tests run in parallel processes, and files a test leaves
    // behind would be loaded by the next one (combos, fonts, maps).
    std::string tmpl = ::testing::TempDir() + "vx_pfx_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root = tmpl;
    vx::plat::make_directories(root + "/vexmira/posteffects/font");
    vx::plat::make_directories(root + "/vexmira/posteffects/offset");
    vx::set_data_root(root);
    vx::config_clear();
    vx::log_reset();
    vx::render_width = w;
    vx::render_height = h;
    prepare();
    vx::pfx_init();
  }
  void TearDown() override {
    vx::pfx_shutdown();
    vx::free_fader_maps();
    vx::set_data_root("dat");
    vx::config_clear();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  // Files a test wants in place before the chains load.
  virtual void prepare() {}

  void file(const std::string& name, const std::vector<uint8_t>& bytes) {
    vx::plat::write_file_atomic(root + "/" + name, bytes.data(), bytes.size());
  }
  void text(const std::string& name, const std::string& t) {
    vx::plat::write_file_atomic(root + "/" + name, t.data(), t.size());
  }
  static std::vector<uint8_t> grey_tga(int tw, int th, uint8_t v) {
    std::vector<uint8_t> f(18 + static_cast<size_t>(tw) * th, v);
    const uint8_t head[18] = {0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(tw), 0, static_cast<uint8_t>(th), 0, 8, 0x20};
    std::copy(head, head + 18, f.begin());
    return f;
  }
  bool logged(const char* t) {
    for (const auto& l : vx::log_lines())
      if (l.find(t) != std::string::npos) return true;
    return false;
  }
  void lines(int row, std::initializer_list<const char*> ls) {
    for (const char* l : ls) ASSERT_EQ(vx::pfx_parse(row, l), 0) << l;
  }
  std::vector<uint32_t> frame(uint32_t v) { return std::vector<uint32_t>(static_cast<size_t>(w) * (h + 1), v); }
  std::vector<uint32_t> noise(uint32_t seed) {
    std::vector<uint32_t> f(static_cast<size_t>(w) * (h + 1));
    uint32_t x = seed * 2654435761u + 1;
    for (auto& p : f) {
      x = x * 1664525u + 1013904223u;
      p = x;
    }
    return f;
  }
};

}  // namespace vxtest
