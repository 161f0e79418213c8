// The clip player in the program: a headless run whose timeline puts the clip player on a row
// with a list naming one clip shows the clip's frames moving, and two runs on the fixed step
// write the same frame checksums.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "cli_test_util.h"
#include "instance_util.h"
#include "media_tools_util.h"

using namespace vxtest;
namespace fs = std::filesystem;

namespace {

// Runs the program on the tree in `dir` and returns the frame checksums it wrote.
std::string run_clip_show(const std::string& dir, const std::string& out, const std::string& tag) {
  const int rc = run("cd " + dir + " && " + kExe + " 1 --headless --frames 60 --seed 5 --data dat --dump " + out +
                     " --dump-every 1000 --instance " + test_instance(tag) +
                     " -k fps25 -k nosound -k res_x=320 -k res_y=240 -k source_aviplay -k replay=show.ctl"
                     " -k log > " + out + ".txt 2>&1");
  EXPECT_EQ(rc, 0) << read_file(dir + "/" + out + ".txt");
  return read_file(dir + "/" + out + "/frames.crc");
}

TEST(AviplayCli, TimelineClipMovesAndFixedStepRunsRepeat) {
  if (!vx::test::have_ffmpeg()) GTEST_SKIP() << "ffmpeg is needed to make the clip";
  TestDir scratch;
  const std::string& dir = scratch.path;
  fs::create_directories(dir + "/dat/aviplay");
  fs::create_symlink(std::string(VX_BINARY_DIR) + "/dat/vexmira", dir + "/dat/vexmira");
  ASSERT_EQ(run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=320x240:r=25:d=3 -c:v libx264 -bf 3 -g 25 "
                "-pix_fmt yuv420p " + dir + "/dat/aviplay/moving.mp4"), 0);
  std::ofstream(dir + "/dat/aviplay/list.txt") << "_ _ moving.mp4\n";
  std::ofstream(dir + "/dat/show.ctl") << "00:00:00.000,source,down,aviplay\r\n";
  const std::string a = run_clip_show(dir, "a", "aviplay-cli-a");
  const std::string b = run_clip_show(dir, "b", "aviplay-cli-b");
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(a, b);
  std::set<std::string> distinct;
  std::istringstream in(a);
  for (std::string line; std::getline(in, line);) distinct.insert(line);
  // Sixty frames of 40 ms over a clip of 25 frames a second: nearly every frame differs.
  EXPECT_GT(distinct.size(), 40u) << a;
}

}  // namespace
