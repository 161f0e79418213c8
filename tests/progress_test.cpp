// The progress line of headless renders.
#include <gtest/gtest.h>

#include <string>

#include "shell/progress.h"

namespace vx {
namespace {

// done and total are in milliseconds: 192000 is 03:12.0, and tenths are truncated, so 61499 shows
// as 01:01.4. A negative done shows as zero, a done past total as 100 %, and a negative total
// drops the end time and percentage.
TEST(ProgressTest, LineFormats) {
  struct Case {
    int32_t done, total;
    long frames;
    double fps;
    const char* want;
  } cases[] = {
      {0, 192000, 0, 0.0, "show 00:00.0 / 03:12.0    0%  frames 0  0.0 fps"},
      {96000, 192000, 2400, 61.25, "show 01:36.0 / 03:12.0   50%  frames 2400  61.2 fps"},
      {192040, 192000, 4801, 25.0, "show 03:12.0 / 03:12.0  100%  frames 4801  25.0 fps"},  // past the end: 100 %
      {61499, -1, 10, 3.0, "show 01:01.4  frames 10  3.0 fps"},                             // no end event
      {-40, 1000, 1, 1.0, "show 00:00.0 / 00:01.0    0%  frames 1  1.0 fps"},
  };
  for (const auto& c : cases) {
    char buf[128];
    const int n = format_progress(buf, sizeof buf, c.done, c.total, c.frames, c.fps);
    EXPECT_EQ(std::string(buf), c.want);
    // The return value is the length written, excluding the terminator.
    EXPECT_EQ(n, static_cast<int>(std::string(c.want).size()));
  }
}

TEST(ProgressTest, SmallBufferIsCutAndTerminated) {
  char buf[8];
  // An 8-byte buffer keeps 7 characters plus the terminator, and the return value counts the 7
  // characters actually written.
  EXPECT_EQ(format_progress(buf, sizeof buf, 1000, 2000, 5, 1.0), 7);
  EXPECT_EQ(std::string(buf), "show 00");
  // A null buffer of size 0 writes nothing and returns 0.
  EXPECT_EQ(format_progress(nullptr, 0, 0, 0, 0, 0), 0);
}

}  // namespace
}  // namespace vx
