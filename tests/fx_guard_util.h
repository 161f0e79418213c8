// Three effect frames of w x (h + 1) with guard words on both sides: after any run of effects
// (which may exchange the frames) the guards must be untouched and the three frames the same
// three, so a write outside a frame or a lost frame fails the test without a sanitizer.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "posteffects/geometric.h"

namespace vxtest {

struct GuardedFrames {
  static constexpr size_t kGuard = 1024;
  static constexpr uint32_t kMark = 0xDEADBEEFu;
  size_t n;
  std::vector<uint32_t> buf[3];
  GuardedFrames(int w, int h) : n(size_t(w) * size_t(h + 1)) {
    for (auto& b : buf) {
      b.assign(n + 2 * kGuard, kMark);
      std::fill(b.begin() + kGuard, b.begin() + kGuard + n, 0u);
    }
  }
  uint32_t* base(int i) { return buf[i].data() + kGuard; }
  void attach(vx::fx_frames& f) {
    f.p = base(0);
    f.s = base(1);
    f.s2 = base(2);
  }
  ::testing::AssertionResult intact(const vx::fx_frames& f, int w, int h) {
    if (f.w != w || f.h != h) return ::testing::AssertionFailure() << "the frame size changed to " << f.w << "x" << f.h;
    std::vector<uint32_t*> now = {f.p, f.s, f.s2}, was = {base(0), base(1), base(2)};
    std::sort(now.begin(), now.end());
    std::sort(was.begin(), was.end());
    if (now != was) return ::testing::AssertionFailure() << "a frame was lost in the exchanges";
    for (int i = 0; i < 3; ++i)
      for (size_t k = 0; k < kGuard; ++k)
        if (buf[i][k] != kMark || buf[i][kGuard + n + k] != kMark)
          return ::testing::AssertionFailure() << "frame " << i << " written outside its bounds";
    return ::testing::AssertionSuccess();
  }
};

}  // namespace vxtest
