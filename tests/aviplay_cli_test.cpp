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

// The clip page of the GUI: the row's bank as thumbnails by letter, the playing clip's name and
// position; a click on another thumbnail plays that clip (the trace has the line).
TEST(AviplayCli, ClipPageShowsTheBankAndAClickPlaysAClip) {
  if (!vx::test::have_ffmpeg()) GTEST_SKIP() << "ffmpeg is needed to make the clips";
  TestDir scratch;
  const std::string& dir = scratch.path;
  fs::create_directories(dir + "/dat/aviplay");
  fs::create_symlink(std::string(VX_BINARY_DIR) + "/dat/vexmira", dir + "/dat/vexmira");
  for (const char* n : {"red", "blue"})
    ASSERT_EQ(run("ffmpeg -nostdin -v error -y -f lavfi -i color=c=" + std::string(n) +
                  ":s=320x240:r=25:d=2 -c:v mjpeg " + dir + "/dat/aviplay/" + n + ".avi"), 0);
  std::ofstream(dir + "/dat/aviplay/list.txt") << "0 q red.avi\n0 w blue.avi\n";
  std::ofstream(dir + "/dat/show.ctl") << "00:00:00.000,source,down,aviplay\r\n";
  // The first run finds where the tiles lie; the second clicks the W tile.
  const std::string base = "cd " + dir + " && " + kExe +
                           " 0 --headless --data dat -k nosound -k fps25 -k res_x=640 -k res_y=480 --seed 1"
                           " -k source_aviplay -k replay=show.ctl -k gui_panel=clips --frames 30 --dump-gui gui"
                           " --dump-every 29 --trace trace.ctl";
  ASSERT_EQ(run(base + " --instance " + test_instance("aviplay-gui-a") + " >out.txt 2>&1"), 0)
      << read_file(dir + "/out.txt");
  std::vector<std::string> rows;
  {
    std::istringstream in(read_file(dir + "/gui/gui_000029.txt"));
    for (std::string l; std::getline(in, l);) rows.push_back(l);
  }
  int title = -1, name_row = -1, w_col = -1, w_row = -1;
  for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
    if (rows[r].find("CLIPS") != std::string::npos) title = r;
    if (title >= 0 && rows[r].find("red") != std::string::npos && rows[r].find(" : ") != std::string::npos) name_row = r;
    // The letter row under the first row of tiles: "Q  W  E ..."
    const size_t q = rows[r].find("Q  ");
    const size_t w = q == std::string::npos ? q : rows[r].find('W', q);
    if (title >= 0 && w != std::string::npos && w_row < 0 && rows[r].find("E", w) != std::string::npos) {
      w_col = static_cast<int>(w);
      w_row = r;
    }
  }
  ASSERT_GE(title, 0) << read_file(dir + "/gui/gui_000029.txt");
  EXPECT_GT(name_row, title) << read_file(dir + "/gui/gui_000029.txt");
  ASSERT_GT(w_row, title) << read_file(dir + "/gui/gui_000029.txt");
  // The thumbnails were made beside the clips and the cache beside the list.
  EXPECT_TRUE(fs::exists(dir + "/dat/aviplay/blue.tga"));
  EXPECT_TRUE(fs::exists(dir + "/dat/aviplay/list.txt.thumbcache"));
  // Click in the middle of the W tile (two cells above its letter).
  std::ofstream(dir + "/input.txt") << "400 mouse move " << w_col * 8 + 4 << " " << (w_row - 2) * 8 + 4
                                    << "\n440 mouse down left\n480 mouse up left\n";
  ASSERT_EQ(run(base + " --input input.txt --instance " + test_instance("aviplay-gui-b") + " >out2.txt 2>&1"), 0)
      << read_file(dir + "/out2.txt");
  const std::string trace = read_file(dir + "/trace.ctl");
  EXPECT_NE(trace.find("state,down,file,blue.avi"), std::string::npos) << trace;
}

}  // namespace
