// Whole headless runs of the program on the shipped data: each text, slide, mapping and
// data-driven source put on a row by a timeline draws at once, and the clipboard puts a
// changed setup back exactly.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gfx/picture.h"
#include "instance_util.h"

namespace vx {
namespace {

// Every path to the program, its built data and the stamp is built from this directory.
const std::string kBinary = VX_BINARY_DIR;

// A file that cannot be opened gives an empty string, so a run that failed shows up as an empty
// log or a failed PNG decode.
std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Both the build stamp and an executable program must exist; otherwise each test skips rather than
// fails.
bool shipped_data_present() {
  return access((kBinary + "/sourcedata.stamp").c_str(), R_OK) == 0 &&
         access((kBinary + "/vexmira").c_str(), X_OK) == 0;
}

// Owns the decoded dumps and frees them on destruction; crcs holds one line of frames.crc per
// frame.
struct Played {
  std::vector<std::string> crcs;
  std::vector<picture> dumps;  // every 20th frame
  ~Played() {
    for (auto& p : dumps) free_picture(p);
  }
};

// Plays `timeline` for `frames` frames at 25 fps and 640 x 360 on the shipped data, with the
// modules named in `load` ("source_banner", "tool_clipboard").
void play(const std::string& timeline, int frames, const std::vector<std::string>& load, const std::string& tag,
          Played& out) {
  // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array; ASSERT_NE
  // returns from play early if it fails.
  char tmpl[] = "/tmp/vexmira-srcrun-XXXXXX";
  const char* d = mkdtemp(tmpl);
  ASSERT_NE(d, nullptr);
  const std::string dir = d;
  // The shipped tree with the test's timeline beside it.
  std::string cmd = "mkdir " + dir + "/dat && ln -s " + kBinary + "/dat/* " + dir + "/dat/";
  // Symlinks each shipped entry into a private dat directory, so run.ctl can sit beside them
  // without writing into the shipped tree.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ofstream(dir + "/dat/run.ctl") << timeline;
  // The fixed seed and frame rate make runs repeatable, so CRCs from separate runs can be compared
  // frame by frame.
  cmd = "cd " + dir + " && " + kBinary + "/vexmira 1 --headless --data " + dir + "/dat --frames " +
        std::to_string(frames) + " --seed 99 -k fps25 -k nosound -k res_x=640 -k res_y=360 -k replay=run.ctl";
  for (const auto& l : load) cmd += " -k " + l;
  cmd += " --dump " + dir + "/d --dump-every 20 --instance " + vxtest::test_instance("srcrun-" + tag) + " >out.txt 2>&1";
  // std::system returns a wait status, decoded with WIFEXITED and WEXITSTATUS; on failure the
  // program's captured output is printed.
  const int rc = std::system(cmd.c_str());
  EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << read_file(dir + "/out.txt");
  std::istringstream in(read_file(dir + "/d/frames.crc"));
  for (std::string l; std::getline(in, l);) out.crcs.push_back(l);
  // Dumps are read at frames 0, 20, 40 and so on; for 41 frames that gives three. A picture is
  // kept even if its decode fails.
  for (int f = 0; f < frames; f += 20) {
    char name[64];
    std::snprintf(name, sizeof name, "/d/frame_%06d.png", f);
    const std::string bytes = read_file(dir + name);
    picture p;
    EXPECT_TRUE(decode_png(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), p)) << name;
    out.dumps.push_back(p);
  }
  std::system(("rm -rf " + dir).c_str());
}

// Counts pixels whose low 24 bits are non-zero, ignoring the top byte; an empty or non-colour
// picture counts as zero.
int lit_pixels(const picture& p) {
  if (!p.pixels || p.format != kPicColour) return 0;
  int n = 0;
  for (int i = 0; i < p.width * p.height; ++i) n += (p.px()[i] & 0xFFFFFFu) != 0;
  return n;
}

TEST(SourceShowRun, EverySourceDrawsItsShippedDataAtOnce) {
  if (!shipped_data_present()) GTEST_SKIP() << "the sources' data is not built";
  struct Case {
    const char* source;
    bool moves;  // frames change over time without any further line
  };
  const Case cases[] = {{"banner", true},  {"poemviz", true},  {"typer", false},   {"slider", false},
                        {"mapping", false}, {"solar", true},    {"earth", true},    {"starfield", true},
                        {"stellar", false}, {"vecwrl", true},   {"spectrum", false}, {"painter", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    std::string timeline = std::string("00:00:00.000,source,down,") + c.source + "\n";
    // painter gets one stroke line after its source line, since by itself it draws nothing.
    if (std::string(c.source) == "painter") timeline += "state,down,stroke,100,100,500,260\n";
    timeline += "00:00:02.000,end\n";
    Played r;
    // 41 frames at 25 fps span 0 to 1.6 s, which is before the end line at 2 s.
    play(timeline, 41, {std::string("source_") + c.source}, c.source, r);
    ASSERT_EQ(r.crcs.size(), 41u);
    ASSERT_EQ(r.dumps.size(), 3u);
    const int lit = lit_pixels(r.dumps[1]);
    // 640 * 360 / 400 = 576 lit pixels, a quarter of a percent of the frame.
    EXPECT_GT(lit, 640 * 360 / 400) << "frame 20 shows the source";
    if (c.moves) {
      EXPECT_NE(r.crcs[20], r.crcs[40]) << "it moves by itself";
    }
  }
}

TEST(SourceShowRun, ClipboardPutsAChangedSetupBackToTheSameFrames) {
  if (!shipped_data_present()) GTEST_SKIP() << "the sources' data is not built";
  const std::string setup =
      "00:00:00.000,source,down,copper\n"
      "source,up,rotozoom\n"
      "mixer,cross_fade,90\n"
      "tool,clipboard\n";
  const std::string change =
      "00:00:00.800,tool,clipboard,copy\n"
      "source,down,plasma\n"
      "source,up,<none>\n"
      "mixer,cross_fade,200\n";
  const std::vector<std::string> load = {"tool_clipboard"};
  Played plain, changed, pasted;
  // At 25 fps the change at 0.8 s lands on frame 20 and the paste at 1.2 s on frame 30, so frame
  // 25 lies between them.
  play(setup + "00:00:02.000,end\n", 50, load, "plain", plain);
  play(setup + change + "00:00:02.000,end\n", 50, load, "changed", changed);
  play(setup + change + "00:00:01.200,tool,clipboard,paste\n00:00:02.000,end\n", 50, load, "pasted", pasted);
  ASSERT_EQ(plain.crcs.size(), 50u);
  ASSERT_EQ(changed.crcs.size(), 50u);
  ASSERT_EQ(pasted.crcs.size(), 50u);
  EXPECT_NE(changed.crcs[25], plain.crcs[25]) << "the change shows";
  EXPECT_NE(pasted.crcs[25], plain.crcs[25]);
  // From the frame after the paste on, the frames are the plain run's.
  for (int f = 32; f < 50; ++f) EXPECT_EQ(pasted.crcs[f], plain.crcs[f]) << "frame " << f;
  // Without a paste, the changed setup still shows at frame 40.
  EXPECT_NE(changed.crcs[40], plain.crcs[40]);
}

}  // namespace
}  // namespace vx
