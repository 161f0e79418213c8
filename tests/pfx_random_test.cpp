// Random parameter lines for every key while the chains render: no crash, no hang, nothing
// read or written outside the frames (run it in the sanitizer build).
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <thread>

#include "gfx/registry.h"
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
  auto f = noise(1);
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
    if (frame % 16 == 0) f = noise(static_cast<uint32_t>(frame));
  }
  SUCCEED();
}

}  // namespace
