#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/random.h"
#include "core/run_state.h"
#include "gfx/gfx3d.h"
#include "mixer/scene_fade_blow.h"

using namespace vx;

namespace {

struct Blow : ::testing::Test {
  int saved_w = 0, saved_h = 0;
  void SetUp() override {
    saved_w = render_width;
    saved_h = render_height;
  }
  void TearDown() override {
    render_width = saved_w;
    render_height = saved_h;
  }
  static std::vector<uint32_t> pattern(int w, int h, uint32_t salt) {
    std::vector<uint32_t> f(size_t(w) * size_t(h + 1));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) f[size_t(y) * w + x] = (uint32_t(x * 7 + y * 13) ^ salt) & 0xFFFFFF;
    return f;
  }
};

// The mesh is laid out for 1280 x 720 and scaled to other sizes: at the start the triangles
// cover the frame with the old picture; at the end only the new picture is left.
TEST_F(Blow, BreaksIntoItsTrianglesAndEndsOnTheNewPicture) {
  for (auto [w, h] : {std::pair{1280, 720}, std::pair{320, 240}}) {
    render_width = w;
    render_height = h;
    const auto old_frame = pattern(w, h, 0x00FF00FF), new_frame = pattern(w, h, 0x0000FF00);
    std::vector<uint32_t> out(size_t(w) * size_t(h + 1));
    scene_fade_blow_start(nullptr);
    EXPECT_EQ(scene_fade_blow_sized(out.data(), old_frame.data(), new_frame.data(), w, h, 0, 2000), kBlowTriangles);
    size_t same = 0;
    for (size_t i = 0; i < size_t(w) * h; ++i) same += out[i] == old_frame[i];
    EXPECT_GT(same, size_t(w) * h * 98 / 100) << w;

    // Early on the pieces have moved apart: both pictures show.
    scene_fade_blow(out.data(), old_frame.data(), new_frame.data(), 60, 2000, 0);
    size_t news = 0;
    for (size_t i = 0; i < size_t(w) * h; ++i) news += out[i] == new_frame[i];
    EXPECT_GT(news, size_t(w) * h / 20);
    EXPECT_LT(news, size_t(w) * h);

    EXPECT_EQ(scene_fade_blow_sized(out.data(), old_frame.data(), new_frame.data(), w, h, 2000, 2000), 0);
    for (size_t i = 0; i < size_t(w) * h; ++i) ASSERT_EQ(out[i], new_frame[i]);
  }
}

// Far-flung triangles and odd durations stay inside the frame.
TEST_F(Blow, LongElapsedAndBadDurationsAreSafe) {
  render_width = 64;
  render_height = 48;
  const auto a = pattern(64, 48, 1), b = pattern(64, 48, 2);
  std::vector<uint32_t> out(64 * 49);
  scene_fade_blow_start(nullptr);
  EXPECT_EQ(scene_fade_blow_sized(out.data(), a.data(), b.data(), 64, 48, 1 << 30, int64_t(1) << 40), kBlowTriangles);
  EXPECT_EQ(scene_fade_blow_sized(out.data(), a.data(), b.data(), 64, 48, 5, 0), 0);
  EXPECT_EQ(scene_fade_blow_sized(out.data(), a.data(), b.data(), 64, 48, -5, 10), kBlowTriangles);
}

}  // namespace
