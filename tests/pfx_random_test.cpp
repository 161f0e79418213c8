// Random parameter lines for every key while the chains render: no crash, no hang, nothing
// read or written outside the frames (run it in the sanitizer build).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <thread>

#include "control/key_state.h"
#include "gfx/registry.h"
#include "platform/files.h"
#include "posteffects/combos.h"
#include "pfx_test_util.h"

using namespace vx;

namespace vx {
int pfx_key_count();
const char* pfx_key_name(int i);
}  // namespace vx

namespace {

class PfxRandomTest : public vxtest::PfxFixture {
 protected:
  picture pic;
  void prepare() override {
    w = 320, h = 240;
    render_width = w, render_height = h;
    load_fader_maps();
    create_picture(pic, 40, 30);
    for (int i = 0; i < 40 * 30; ++i) pic.px()[i] = 0x80000000u | static_cast<uint32_t>(i * 977);
    register_picture(&pic, "vexmira\\test\\pic.tga", "test");
  }
  void TearDown() override {
    PfxFixture::TearDown();
    registry_reset();
    free_picture(pic);
  }
};

TEST_F(PfxRandomTest, EveryKeyWithRandomValuesForAThousandFrames) {
  static const char* const values[] = {"on", "off", "0", "1", "2", "-1", "5", "12", "34", "56", "77", "127", "128",
                                       "200", "255", "256", "320", "383", "640", "999", "5000", "9999", "-9999",
                                       "2147483647", "-2147483648", "x", "", "hor", "ver", "down", "alfa", "rnd",
                                       "sin", "trg", "sqr", "16_interpol", "8_smooth", "lumakey", "lumashade",
                                       "offset", "lumacutinv", "colorize", "dif", "add", "addsatur", "rgb"};
  const int nv = static_cast<int>(sizeof values / sizeof values[0]);
  std::mt19937 rng(77);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const int keys = pfx_key_count();
  // The row's picture with guard words behind it (w x (h + 1), then the guard).
  const size_t px = static_cast<size_t>(w) * (h + 1), guard = 4096;
  std::vector<uint32_t> f(px + guard, 0xDEADBEEFu);
  auto refresh = [&](uint32_t seed) {
    const auto n = noise(seed);
    std::copy(n.begin(), n.end(), f.begin());
  };
  refresh(1);
  int key = 0;
  for (int frame = 0; frame < 1000; ++frame) {
    const int row = frame % 4;
    if (frame % 48 == row) pfx_parse(row, "init");
    for (int i = 0; i < 3; ++i) {
      std::ostringstream l;
      // Every key in turn with a random value, and now and then a chain-level line.
      switch (pick(8)) {
        case 0: l << "gen," << pick(8) << "," << (const char*[]){"rand", "sin", "freq", "hold"}[pick(4)] << "," << pick(140); break;
        case 1: l << "pipeline," << pfx_effect_table[pick(kPfxEffects)].name << ",0," << pick(360); break;
        case 2: l << (const char*[]){"plusfx_on", "plusfx_off", "allfx_off", "allfx_on"}[pick(4)] << ",plusfx_pos," << pick(4); break;
        default:
          l << pfx_key_name(key) << "," << values[pick(nv)] << "," << values[pick(nv)] << "," << values[pick(nv)];
          key = (key + 1) % keys;
          break;
      }
      pfx_parse(row, l.str().c_str());
      if (pick(2) == 0) pfx_parse(row, (std::string("plusfx_pos,") + std::to_string(pick(4))).c_str());
    }
    if (pick(50) == 0) pfx_screenshot(row);
    if (pick(80) == 0) pfx_fader_snap(row);
    pfx_tick(row, pick(4));
    pfx_render_row(row, f.data());
    // Keep some life in the picture for the effects that only look at it.
    if (frame % 16 == 0) refresh(static_cast<uint32_t>(frame));
  }
  EXPECT_EQ(f.size(), px + guard);
  EXPECT_TRUE(std::all_of(f.begin() + static_cast<std::ptrdiff_t>(px), f.end(), [](uint32_t v) { return v == 0xDEADBEEFu; }))
      << "written behind the frame";
  // After all that, a chain started afresh leaves a known picture as it is.
  for (int row = 0; row < 4; ++row) {
    ASSERT_EQ(pfx_parse(row, "init"), 0);
    auto known = frame(0x00123456u);
    pfx_render_row(row, known.data());
    EXPECT_EQ(known[static_cast<size_t>(h / 2) * w + w / 2], 0x00123456u) << "row " << row;
  }
}


// Combos saved from random chains and faded into each other (plain and deluxe, autochange on),
// while the lens window follows a pointer that wanders off the frame.
TEST_F(PfxRandomTest, CombosFadingBetweenRandomChains) {
  plat::make_directories(root + "/vexmira/combos");
  std::mt19937 rng(91);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const int keys = pfx_key_count();
  static const char* const values[] = {"on", "off", "0", "1", "7", "64", "128", "255", "999", "-40", "x"};
  static const char* const combo_lines[] = {"autochange_fade,on", "autochange_fade,off", "autochange_fade_delux,on",
                                            "autochange_fade_delux,off", "apply,def", "apply,rnd", "apply,0",
                                            "apply,3", "select,all,on", "autochange,on", "autochange,off",
                                            "autochange_mode,rand", "autochange_mode,pingpong", "autochange_time,1"};
  auto f = noise(2);
  int saved = 0;
  for (int frame = 0; frame < 600; ++frame) {
    const int row = frame % 4;
    for (int i = 0; i < 4; ++i) {
      const std::string l = std::string(pfx_key_name(pick(keys))) + "," + values[pick(11)];
      pfx_parse(row, l.c_str());
    }
    if (saved < 6 && pick(40) == 0 &&
        save_combo(row, "random", "", f.data(), w, h, pick(w), pick(h), std::time_t(1700000000 + saved)) >= 0)
      ++saved;
    if (pick(3) == 0) combo_line(pick(4), combo_lines[pick(14)]);
    if (pick(20) == 0) combo_set_fade_length(row, pick(4));
    key_state.mouse_x = pick(w + 600) - 300;
    key_state.mouse_y = pick(h + 600) - 300;
    pfx_tick(row, pick(12));
    pfx_render_row(row, f.data());
    if (frame % 16 == 0) f = noise(static_cast<uint32_t>(frame));
  }
  EXPECT_GT(saved, 0);
  key_state_reset();
}

}  // namespace
