// Two rows that name each other as plus chains render on two threads at once: each chain
// (its counters, generators and frames) is only ever touched under its own row's lock.
#include <gtest/gtest.h>

#include <thread>

#include "pfx_test_util.h"

using namespace vx;

namespace {

class PfxConcurrencyTest : public vxtest::PfxFixture {};

TEST_F(PfxConcurrencyTest, PlusChainsOfRowsRenderingAtOnce) {
  for (int r = 0; r < 2; ++r) {
    lines(r, {"strobo", "feedback,128", "gapper,3", "merge_swap", "mosaic,2", "plusfx_on"});
    pfx_parse(r, r == 0 ? "plusfx_pos,1" : "plusfx_pos,0");
  }
  auto a = frame(0x00102030u), b = frame(0x00405060u);
  for (int frame = 0; frame < 200; ++frame) {
    std::thread t([&] { pfx_render_row(1, b.data()); });
    pfx_render_row(0, a.data());
    t.join();
    pfx_tick(0, 1);
    pfx_tick(1, 1);
  }
  // Each row ran its own chain and the other's once per frame: both counters moved twice a frame.
  EXPECT_EQ(pfx_row(0)->st.gapper_count, 400 % 6);
  EXPECT_EQ(pfx_row(1)->st.gapper_count, 400 % 6);
}

}  // namespace
