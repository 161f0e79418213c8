// The GIF maker tool: grabbing rectangles of the output, its settings, keys and mouse, the
// preview, and the whole way from a timeline through the engine to a file FFmpeg reads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "gfx/frames.h"
#include "gfx/gif.h"
#include "gfx/text.h"
#include "headless_engine_util.h"
#include "media_tools_util.h"
#include "src_pic_util.h"

using namespace vx;

namespace {

std::vector<uint8_t> file_bytes(const std::string& path) { return vxtest::read_bytes(path); }

struct GifmakerTest : vx::pictest::PicEnv {
  std::vector<uint32_t> output;
  uint32_t* saved_output = nullptr;
  std::string saved_cwd;

  void SetUp() override {
    PicEnv::SetUp();
    char cwd[4096];
    saved_cwd = getcwd(cwd, sizeof cwd) ? cwd : ".";
    ASSERT_EQ(chdir(root.c_str()), 0);  // the tool writes into the working folder
    // An output of flat blocks of colour, so the quantizer keeps every colour exactly.
    output.assign(static_cast<size_t>(w) * (h + 1), 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) output[static_cast<size_t>(y) * w + x] = (x / 8 + y / 8) % 2 ? 0xFF2040u : 0x10E060u;
    saved_output = output_frame;
    output_frame = output.data();
    config_add_line("tool_gifmaker");
    load_sources();
    ASSERT_TRUE(place_source(kRowTool, find_source("gifmaker", kKindTool)));
  }
  void TearDown() override {
    output_frame = saved_output;
    EXPECT_EQ(chdir(saved_cwd.c_str()), 0);
    PicEnv::TearDown();
  }
  static gif_file saved() {
    const std::vector<uint8_t> bytes = file_bytes("test.gif");
    gif_file g;
    EXPECT_TRUE(gif_parse(bytes.data(), bytes.size(), g));
    return g;
  }
  static int images(const gif_file& g) {
    int n = 0;
    for (const gif_block& b : g.blocks) n += b.is_image;
    return n;
  }
  void key(char ch) {
    source_input in;
    in.kind = kInputKeyDown;
    in.character = ch;
    row_input(kRowTool, in);
  }
  void mouse(int x, int y, bool down) {
    source_input in;
    in.kind = kInputMouse;
    in.mouse_x = x;
    in.mouse_y = y;
    in.left_button = down;
    row_input(kRowTool, in);
  }
};

TEST_F(GifmakerTest, OnePixelRectangleMakesAValidGif) {
  row_parse(kRowTool, "rect,9,3,9,3");
  row_parse(kRowTool, "grab");
  row_parse(kRowTool, "save");
  const gif_file g = saved();
  EXPECT_EQ(g.width, 1);
  EXPECT_EQ(g.height, 1);
  ASSERT_EQ(images(g), 1);
  gif_frames f;
  ASSERT_TRUE(gif_compose(g, f));
  EXPECT_EQ(f.frames[0].px()[0] & 0xFFFFFF, output[3 * w + 9] & 0xFFFFFF);
  for (const auto& l : log_lines()) EXPECT_EQ(l.find("gif alloc error"), std::string::npos) << l;
  if (!vx::test::have_ffmpeg()) GTEST_SKIP() << "FFmpeg not installed";
  const std::vector<uint8_t> ref = vx::test::ffmpeg_decode((root / "test.gif").string(), "bgra");
  ASSERT_EQ(ref.size(), 4u);
  EXPECT_EQ(uint32_t{ref[2]} << 16 | uint32_t{ref[1]} << 8 | ref[0], output[3 * w + 9] & 0xFFFFFF);
}

TEST_F(GifmakerTest, GrabsKeepTheirRectangleAndSavingStartsAnew) {
  // Corners given in reverse are put in order at the first grab.
  row_parse(kRowTool, "rect,40,30,8,6");
  key('G');
  output[static_cast<size_t>(10) * w + 10] = 0xFFFFFF;
  row_parse(kRowTool, "rect,0,0,3,3");  // no effect on the file already started
  key('G');
  key('S');
  gif_file g = saved();
  EXPECT_EQ(g.width, 33);
  EXPECT_EQ(g.height, 25);
  ASSERT_EQ(images(g), 2);
  gif_frames f;
  ASSERT_TRUE(gif_compose(g, f));
  EXPECT_EQ(f.frames[0].px()[4 * 33 + 2] & 0xFFFFFF, 0x10E060u);
  EXPECT_EQ(f.frames[1].px()[4 * 33 + 2] & 0xFFFFFF, 0xFFFFFFu) << "the second grab saw the new pixel";
  EXPECT_EQ(f.delays, (std::vector<int>{25, 25}));

  // Saving again without grabbing writes the same frames again.
  const std::vector<uint8_t> first = file_bytes("test.gif");
  key('S');
  EXPECT_EQ(file_bytes("test.gif"), first);
  // The next grab starts a new file with the rectangle as it is now.
  key('G');
  key('S');
  g = saved();
  EXPECT_EQ(images(g), 1);
  EXPECT_EQ(g.width, 4);
}

TEST_F(GifmakerTest, MouseDragSpansTheRectangle) {
  mouse(30, 20, true);
  mouse(12, 25, true);
  mouse(5, 4, true);
  mouse(50, 50, false);  // the move after release does not count
  key('G');
  key('S');
  const gif_file g = saved();
  EXPECT_EQ(g.width, 26);
  EXPECT_EQ(g.height, 17);
  // R puts everything back: the whole output.
  key('R');
  key('G');
  key('S');
  EXPECT_EQ(saved().width, w);
}

TEST_F(GifmakerTest, LoopSettingsAndDelays) {
  struct Case {
    std::vector<const char*> lines;
    std::vector<uint8_t> loop;  // the application extension's second sub-block; empty: none
    int delay;
  } cases[] = {
      {{}, {1, 0, 0}, 25},
      {{"loop,0"}, {}, 25},
      {{"loop_forever,0", "loop_count,3"}, {1, 3, 0}, 25},
      {{"delay,7"}, {1, 0, 0}, 7},
      {{"rate,20", "delay_rate,1"}, {1, 0, 0}, 5},
  };
  for (const Case& c : cases) {
    key('R');
    for (const char* l : c.lines) row_parse(kRowTool, l);
    key('G');
    key('S');
    const gif_file g = saved();
    std::vector<uint8_t> loop;
    int delay = -1;
    for (const gif_block& b : g.blocks) {
      if (!b.is_image && b.extension.code == 0xFF && b.extension.sub_blocks.size() == 2) loop = b.extension.sub_blocks[1];
      if (!b.is_image && b.extension.code == 0xF9) delay = b.extension.sub_blocks[0][1];
    }
    EXPECT_EQ(loop, c.loop) << (c.lines.empty() ? "defaults" : c.lines[0]);
    EXPECT_EQ(delay, c.delay) << (c.lines.empty() ? "defaults" : c.lines[0]);
  }
  // The settings are saved and read back as lines.
  std::vector<std::string> lines;
  row_save(kRowTool, [](void* ctx, const char* l) { static_cast<std::vector<std::string>*>(ctx)->push_back(l); },
           &lines);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "rate,20"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "delay_rate,1"), lines.end());
}

TEST_F(GifmakerTest, AutoGrabFollowsTheRate) {
  row_parse(kRowTool, "rect,0,0,15,15");
  row_parse(kRowTool, "rate,25");
  key('A');
  // 40 ms a frame for two seconds: one grab every 40 ms.
  for (int i = 0; i < 50; ++i) {
    engine_clock.time += 40;
    tick_sources(40);
  }
  // A restarted timeline takes the engine time back; grabbing goes on.
  engine_clock.time = 0;
  tick_sources(40);
  key('A');
  for (int i = 0; i < 10; ++i) {
    engine_clock.time += 40;
    tick_sources(40);
  }
  key('S');
  EXPECT_EQ(images(saved()), 51);
}

TEST_F(GifmakerTest, PreviewShowsTheOutputWithTheRectangle) {
  row_parse(kRowTool, "rect,4,4,20,12");
  const auto f = render(kRowTool);
  EXPECT_EQ(at(f, 30, 30), output[30 * w + 30]);
  EXPECT_NE(at(f, 4, 8), output[8 * w + 4]) << "the rectangle's edge is drawn over the output";
  EXPECT_NE(at(f, 12, 12), output[12 * w + 12]);
  EXPECT_EQ(at(f, 12, 8), output[8 * w + 12]) << "inside stays as it is";
}

// Whole headless engine runs: how a performer reaches the tool without its panel (timeline
// lines), and the text engine the start-up makes ready.
struct HeadlessShowTest : vxtest::HeadlessEngineTest {
  std::string saved_cwd;
  void SetUp() override {
    HeadlessEngineTest::SetUp();
    set_source_table(nullptr, 0);
    char cwd[4096];
    saved_cwd = getcwd(cwd, sizeof cwd) ? cwd : ".";
    ASSERT_EQ(chdir(data.str().c_str()), 0);  // the tool writes into the working folder
  }
  void TearDown() override {
    EXPECT_EQ(chdir(saved_cwd.c_str()), 0);
    HeadlessEngineTest::TearDown();
  }
};

int g_text_result = -1;
void render_text_probe(long) {
  picture p;
  g_text_result = render_text("probe", false, -1, "fonts\\sans.ttf", 12, 1.0f, 1.0f, p, 0, 0, false);
  free_picture(p);
}

TEST_F(HeadlessShowTest, TextRendersOnceTheEngineHasStarted) {
  if (!std::filesystem::exists("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")) GTEST_SKIP() << "no DejaVu";
  std::filesystem::create_directories(data.path / "fonts");
  std::filesystem::create_symlink("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", data.path / "fonts/sans.ttf");
  for (const char* l : {"fps25", "render_cores=0", "nosound", "sources_off"}) config_add_line(l);
  launch.frames = 2;
  render_width = 64;
  render_height = 48;
  g_text_result = -1;
  engine_frame_probe = render_text_probe;
  run_engine();
  EXPECT_EQ(g_text_result, 0);
  // Shut down with the engine: a later call says so.
  picture p;
  EXPECT_EQ(render_text("x", false, -1, "fonts\\sans.ttf", 12, 1.0f, 1.0f, p, 0, 0, false), 1);
}

TEST_F(HeadlessShowTest, TimelineGrabsTheOutputIntoAFileFfmpegReads) {
  vxtest::write_text(data / "show.ctl",
                     "00:00:00.000,source,down,plasma\r\n"
                     "00:00:00.100,tool,gifmaker,rect,40,30,8,6\r\n"
                     "tool,gifmaker,rate,10\r\n"
                     "tool,gifmaker,delay_rate,1\r\n"
                     "tool,gifmaker,auto,1\r\n"
                     "00:00:01.100,tool,gifmaker,auto,0\r\n"
                     "tool,gifmaker,save\r\n"
                     "tool,nothing\r\n"
                     "00:00:01.200,end\r\n");
  for (const char* l : {"fps25", "render_cores=0", "replay=show.ctl", "source_plasma", "tool_gifmaker", "nosound"})
    config_add_line(l);
  launch.frames = 100;
  render_width = 64;
  render_height = 48;
  run_engine();

  bool can_t_find = false;
  for (const auto& l : log_lines()) can_t_find |= l == "Records: can't find tool nothing";
  EXPECT_TRUE(can_t_find);
  const std::vector<uint8_t> bytes = vxtest::read_bytes(data / "test.gif");
  gif_file g;
  ASSERT_TRUE(gif_parse(bytes.data(), bytes.size(), g)) << [] {
    std::string all;
    for (const auto& l : log_lines()) all += l + "\n";
    return all;
  }();
  EXPECT_EQ(g.width, 33);
  EXPECT_EQ(g.height, 25);
  gif_frames f;
  ASSERT_TRUE(gif_compose(g, f));
  // One grab every 100 ms for a second.
  EXPECT_GE(f.frames.size(), 9u);
  EXPECT_LE(f.frames.size(), 11u);
  for (int d : f.delays) EXPECT_EQ(d, 10);
  if (!vx::test::have_ffmpeg()) GTEST_SKIP() << "FFmpeg not installed";
  const std::vector<uint8_t> ref = vx::test::ffmpeg_decode(data / "test.gif", "bgra");
  EXPECT_EQ(ref.size(), f.frames.size() * 33 * 25 * 4);
}

}  // namespace
