// The text sources (banner, poemviz, typer), the slide show and the mapping source, with
// small data trees of their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/rows.h"
#include "gfx/picture.h"
#include "gfx/text.h"
#include "src_proc_util.h"

namespace vx::test {
namespace {

// A system font path; fixtures that need a font copy it into the data tree, and they skip the test
// when it is missing.
constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

struct TextSourceTest : ProcEnv {
  void SetUp() override {
    ProcEnv::SetUp();
    // The text engine starts after ProcEnv's setup and stops after ProcEnv's teardown, so it is
    // running throughout both.
    text_engine_init();
  }
  void TearDown() override {
    ProcEnv::TearDown();
    text_engine_shutdown();
  }
  void write(const std::string& name, const std::string& text) {
    const std::filesystem::path p = root / name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  bool font(const std::string& name) {
    if (!std::filesystem::exists(kDejaVu)) return false;
    std::filesystem::create_directories((root / name).parent_path());
    std::filesystem::copy_file(kDejaVu, root / name);
    return true;
  }
  static int lit(const std::vector<uint32_t>& f) {
    // Counts pixels with any nonzero colour channel; the top byte is ignored.
    return static_cast<int>(std::count_if(f.begin(), f.end(), [](uint32_t v) { return (v & 0xFFFFFFu) != 0; }));
  }
  void key(int row, char ch) {
    source_input in;
    in.kind = kInputKeyDown;
    in.character = ch;
    // Sends a single key-down event to the given row, the way a performer's key reaches the row.
    row_input(row, in);
  }
};

// ------------------------------------------------------------------------------ banner

struct BannerTest : TextSourceTest {
  void SetUp() override {
    TextSourceTest::SetUp();
    if (!font("banner/sans.ttf")) GTEST_SKIP() << "no DejaVu font";
    // Each entry has a key letter, a file and options. The "m" entry names a file that is never
    // written, so it fails to load, and its key later has no effect.
    write("banner/list.txt",
          "; texts\n"
          "a hello.txt name=hello size=20\n"
          "b bom.txt name=bom unicode\n"
          "w wide.txt name=wide size=40\n"
          "m missing.txt name=gone\n");
    write("banner/hello.txt", "HELLO WORLD");
    // The file holds just a UTF-16 byte order mark and the entry is flagged "unicode", so its text
    // is empty.
    write("banner/bom.txt", std::string("\xFF\xFE", 2));
    write("banner/wide.txt", "WWWWWWWWWWWW");
    W = 320;
    H = 120;
    at(0);
    load({"banner"});
    ASSERT_GE(place(0, "banner"), 0);
  }
};

TEST_F(BannerTest, TypesOverTimeShowAndTimeShowZeroShowsAllAtOnce) {
  // The total lit count of the fully typed first text, taken long after it started at time 0; the
  // rest of the test measures against it.
  const int whole = lit([&] {
    at(100000);
    return render(0);
  }());
  ASSERT_GT(whole, 0) << "put on a row it types its first text";
  at(0);
  // The clock goes back to 0 before "show" restarts typing, so the part count at 1000 covers a
  // quarter of the 4000 ms show time.
  row_parse(0, "time_show,4000");
  row_parse(0, "show");
  at(1000);
  const int part = lit(render(0));  // 3 of 11 characters
  EXPECT_GT(part, 0);
  EXPECT_LT(part, whole / 2);
  row_parse(0, "time_show,0");
  // With time_show at 0 the whole text is drawn in the same frame, matching the fully typed count.
  EXPECT_EQ(lit(render(0)), whole);
}

TEST_F(BannerTest, KeysPickShowAndHideAndUnknownNamesChangeNothing) {
  at(100000);
  // A key picks the text but does not show it; S is needed as well.
  key(0, 'W');  // picks the wide text, hidden until S
  EXPECT_EQ(lit(render(0)), 0);
  key(0, 'S');
  at(200000);
  const auto wide = render(0);
  EXPECT_GT(lit(wide), 0);
  key(0, 'M');  // the missing file's entry is not loaded: its key does nothing
  // An unknown name also leaves the frame unchanged.
  row_parse(0, "banner,nosuchname");
  EXPECT_EQ(render(0), wide);
  key(0, 'H');  // fades out over half a second
  at(200250);
  // 250 ms into the half-second fade some pixels are still lit, and by 600 ms none are.
  const int fading = lit(render(0));
  EXPECT_GT(fading, 0);
  at(200600);
  EXPECT_EQ(lit(render(0)), 0);
}

TEST_F(BannerTest, AByteOrderMarkAloneIsAnEmptyTextAndAWideTextIsClipped) {
  row_parse(0, "banner,bom");
  row_parse(0, "show");
  at(50000);
  EXPECT_EQ(lit(render(0)), 0);
  // Wider than the 320-pixel picture: centred at a negative x and cut at both edges.
  row_parse(0, "banner,wide");
  row_parse(0, "time_show,0");
  row_parse(0, "show");
  const auto f = render(0);
  bool left = false, right = false;
  for (int y = 0; y < H; ++y) {
    // Checks the leftmost and rightmost columns of every row; text touching both edges means the
    // text was clipped on both sides.
    left |= (f[static_cast<size_t>(y) * W] & 0xFFFFFFu) != 0;
    right |= (f[static_cast<size_t>(y) * W + W - 1] & 0xFFFFFFu) != 0;
  }
  EXPECT_TRUE(left && right);
}

TEST_F(TextSourceTest, BannerAndPoemWithoutTheirListsSaySoAndStayOff) {
  load({"banner", "poemviz"});
  // The logged path uses backslashes and the "dat" prefix, whatever the test's own root is.
  EXPECT_TRUE(logged("Banner: error load dat\\banner\\list.txt"));
  EXPECT_TRUE(logged("Poemviz: error load dat\\poemviz\\list.txt"));
  EXPECT_EQ(find_source("banner", kKindSource), -1);
  EXPECT_EQ(find_source("poemviz", kKindSource), -1);
}

// ----------------------------------------------------------------------------- poemviz

TEST_F(TextSourceTest, PoemShowsItsTextInBothLayoutsAndHides) {
  if (!font("fonts/sans.ttf")) GTEST_SKIP() << "no DejaVu font";
  W = 320;
  H = 240;
  write("poemviz/list.txt", "a tide.txt name=tide size=24 font=sans.ttf\n");
  write("poemviz/tide.txt", "the tide\ngoes out");
  at(0);
  load({"poemviz"});
  ASSERT_GE(place(0, "poemviz"), 0);
  at(10000);
  const auto lines = render(0);
  ASSERT_GT(lit(lines), 0);
  // Key '2' switches to the second layout and '1' returns to the first, whose frame must match
  // exactly.
  key(0, '2');
  const auto helix = render(0);
  EXPECT_GT(lit(helix), 0);
  EXPECT_NE(helix, lines);
  key(0, '1');
  EXPECT_EQ(render(0), lines);
  row_parse(0, "c_spin,4000");  // the presentation values are lines too: upside down now
  const auto turned = render(0);
  EXPECT_GT(lit(turned), 0);
  EXPECT_NE(turned, lines);
  key(0, 'H');  // fades out over half a second
  EXPECT_GT(lit(render(0)), 0);
  at(10600);
  EXPECT_EQ(lit(render(0)), 0);
}

// ------------------------------------------------------------------------------- typer

TEST_F(TextSourceTest, TyperShowsItsLinesAndTypedKeys) {
  if (!font("typer/default.ttf")) GTEST_SKIP() << "no DejaVu font";
  W = 320;
  H = 240;
  load({"typer"});
  ASSERT_GE(place(0, "typer"), 0);
  const auto first = render(0);
  ASSERT_GT(lit(first), 0) << "a word to start with";
  // Each text line adds to the drawing, and "clear" empties it, including the starting word.
  row_parse(0, "text1,One");
  const int one = lit(render(0));
  row_parse(0, "text2,two^three");  // "^" breaks the line
  EXPECT_GT(lit(render(0)), one);
  row_parse(0, "clear");
  EXPECT_EQ(lit(render(0)), 0);
  // Typed keys, with a carriage return, build a fresh text after the clear.
  for (char ch : {'A', 'B', '\r', 'C'}) key(0, ch);
  const auto typed = render(0);
  EXPECT_GT(lit(typed), 0);
  row_parse(0, "size,64");
  EXPECT_GT(lit(render(0)), lit(typed));
}

// ------------------------------------------------------------------------------ slider

struct SliderTest : TextSourceTest {
  // Pure colours, so middle() can compare them exactly and read the channels of a blend.
  static constexpr uint32_t kRed = 0xFF0000u, kBlue = 0x0000FFu, kGreen = 0x00FF00u;
  void picture_file(const std::string& name, uint32_t colour) {
    std::vector<uint32_t> px(static_cast<size_t>(W) * H, colour);
    std::filesystem::create_directories((root / name).parent_path());
    std::string dname = name;
    // Saved through the engine with a backslash path, so forward slashes are swapped first.
    std::replace(dname.begin(), dname.end(), '/', '\\');
    ASSERT_EQ(save_tga(dname.c_str(), px.data(), W, H, 2, true), 0);
  }
  void SetUp() override {
    TextSourceTest::SetUp();
    picture_file("slider/two/r.tga", kRed);
    picture_file("slider/two/b.tga", kBlue);
    picture_file("slider/one/g.tga", kGreen);
    write("slider/two/list.txt", "r.tga\nb.tga\nmissing.tga\n");
    write("slider/one/list.txt", "g.tga\n");
    // Each bank line gives a key, a folder and two times; bank 1 holds and crossfades for 1000 ms
    // each, bank 3 uses the same folder with 0, and "#" starts a comment.
    write("slider/list.txt", "# banks\n1 two 1000 1000\n2 one 1000 1000\n3 two 1000 0\n- two 1 1\n");
    // The missing.tga entry is logged at load time and left out, so bank "two" has just red and
    // blue.
    load({"slider"});
    ASSERT_GE(place(0, "slider"), 0);
  }
  uint32_t middle() {
    const auto f = render(0);
    // The centre pixel, without the top byte.
    return f[static_cast<size_t>(H / 2) * W + W / 2] & 0xFFFFFFu;
  }
};

TEST_F(SliderTest, HoldsThenCrossfadesIntoTheNextSlide) {
  EXPECT_TRUE(logged("!slider! file slider\\two\\missing.tga doesn't exist!"));
  row_parse(0, "time,500");
  EXPECT_EQ(middle(), kRed);
  row_parse(0, "time,1500");
  const uint32_t mix = middle();
  // Halfway through the crossfade, at 1500, both red and blue are above 60.
  EXPECT_GT((mix >> 16) & 255, 60u);
  EXPECT_GT(mix & 255, 60u);
  row_parse(0, "time,2500");
  EXPECT_EQ(middle(), kBlue);
  // Negative times count from the end: the last moment fades blue back into red.
  row_parse(0, "time,-1");
  EXPECT_GT((middle() >> 16) & 255, 200u);
  // Ticks move the time on, and the pictures are ready when the row renders.
  row_parse(0, "time,900");
  // Twelve ticks of 100 take the time from 900 to 2100, beyond the crossfade from 1000 to 2000.
  for (int i = 0; i < 12; ++i) tick_sources(100);
  EXPECT_EQ(middle(), kBlue);
}

TEST_F(SliderTest, OnePictureFadesIntoItselfAndTransitionZeroIsOneMillisecond) {
  // Key '2' selects bank 2, whose single green picture fades into itself and stays green.
  key(0, '2');
  row_parse(0, "time,1500");
  EXPECT_EQ(middle(), kGreen);
  row_parse(0, "bank,3");
  row_parse(0, "time,1000");  // the 1 ms transition from red to blue
  EXPECT_EQ(middle(), kRed);
  row_parse(0, "time,1001");
  EXPECT_EQ(middle(), kBlue);
  row_parse(0, "bank,<none>");
  EXPECT_EQ(middle(), 0u);
}

// ----------------------------------------------------------------------------- mapping

TEST_F(TextSourceTest, MappingDrawsItsTrianglesWithRegistryPicturesInPerspective) {
  W = 160;
  H = 120;
  size(W, H);
  // A 16x16 registry picture filled with one colour, so any textured pixel reads 0x123456.
  add_picture("pictures\\flat.tga", "pictures", 16, 16, [](int, int) { return 0xFF123456u; });
  // One triangle round the middle at focal depth, one with a corner behind the eye.
  write("mapping/list.txt", "1 one.txt\n2 behind.txt\n");
  write("mapping/one.txt", "0  0 0 -60 -50 256  1 0 200 -50 256  0 1 -60 200 256\n");
  write("mapping/behind.txt", "0  0 0 -60 -50 256  1 0 200 -50 0  0 1 -60 200 256\n");
  load({"mapping"});
  ASSERT_GE(place(0, "mapping"), 0);
  const auto f = render(0);
  EXPECT_EQ(f[static_cast<size_t>(H / 2) * W + W / 2] & 0xFFFFFFu, 0x123456u);
  // The corner pixel lies outside the triangle and stays black.
  EXPECT_EQ(f[0] & 0xFFFFFFu, 0u);
  // Saved as lines, read back on another row: the same picture.
  std::vector<std::string> saved;
  // Collects each saved line through the callback's context pointer into the vector.
  row_save(0, [](void* ctx, const char* l) { static_cast<std::vector<std::string>*>(ctx)->push_back(l); }, &saved);
  ASSERT_GE(place(1, "mapping"), 0);
  // The second row starts from "tris,0" and then replays row 0's lines, so matching frames show
  // the saved lines rebuild the whole triangle set.
  row_parse(1, "tris,0");
  for (const auto& l : saved) row_parse(1, l.c_str());
  EXPECT_EQ(render(1), f);
  key(0, '2');
  EXPECT_EQ(lit(render(0)), 0) << "a corner behind the eye: the triangle is left out";
  // After 'R' the frame must equal the original render exactly.
  key(0, 'R');  // back to the stored set
  EXPECT_EQ(render(0), f);
}

}  // namespace
}  // namespace vx::test
