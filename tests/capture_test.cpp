// The capture source: pixel layouts against values worked out by hand, the ring slots a row
// picks, and live input from FFmpeg's lavfi sources through every display path.
#include <chrono>
#include <cstring>
#include <thread>

#include "gfx/registry.h"
#include "shell/engine.h"
#include "sources/capture.h"
#include "sources/modules.h"
#include "src_proc_util.h"

using namespace vx;

namespace {

uint32_t rgb(int r, int g, int b) { return static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b); }

// BT.601 limited range, by hand: C = Y - 16, D = U - 128, E = V - 128;
// R = (298 C + 409 E + 128) >> 8, G = (298 C - 100 D - 208 E + 128) >> 8, B = (298 C + 516 D + 128) >> 8.
//   Y 16,  U 128, V 128: C 0                  -> 0, 0, 0
//   Y 235, U 128, V 128: 298 * 219 + 128 = 65390 -> 255, 255, 255
//   Y 128, U 128, V 128: 298 * 112 + 128 = 33504 -> 130, 130, 130
//   Y 82,  U 90,  V 240: C 66, D -38, E 112: R 65604 -> 256 -> 255; G 300 -> 1; B 188 -> 0
//   Y 41,  U 240, V 110: C 25, D 112, E -18: R (7450 - 7362 + 128) = 216 -> 0;
//                        G (7450 - 11200 + 3744 + 128) = 122 -> 0; B (7450 + 57792 + 128) = 65370 -> 255
TEST(CapturePixels, FourKindsConvertAsWorkedOutByHand) {
  const uint32_t black = 0, white = rgb(255, 255, 255), grey = rgb(130, 130, 130), red = rgb(255, 1, 0),
                 blue = rgb(0, 0, 255);
  // Two rows of two pixels. YUY2: Y0 U Y1 V per pair; UYVY: U Y0 V Y1.
  {
    const uint8_t yuy2[] = {16, 128, 235, 128, /* pad */ 0, 0, 82, 90, 41, 240, 0, 0};
    uint32_t out[4];
    capture::from_yuy2(yuy2, 6, 2, 2, out);
    // A pair shares its chroma: the second row's pixels take U 90 and V 240.
    EXPECT_EQ(out[0], black);
    EXPECT_EQ(out[1], white);
    EXPECT_EQ(out[2], red);
    // Y 41 with U 90, V 240: C 25: R (7450 + 45808 + 128) = 53386 -> 208; G and B below 0 -> 0.
    EXPECT_EQ(out[3], rgb(208, 0, 0));
  }
  {
    const uint8_t uyvy[] = {128, 128, 128, 16, 240, 41, 110, 41};
    uint32_t out[4];
    capture::from_uyvy(uyvy, 4, 2, 2, out);
    EXPECT_EQ(out[0], grey);
    EXPECT_EQ(out[1], black);
    EXPECT_EQ(out[2], blue);
    EXPECT_EQ(out[3], blue);
  }
  {
    // 4 x 2 I420: one chroma sample covers each 2 x 2 block.
    const uint8_t y[] = {82, 82, 41, 41, 82, 82, 128, 235};
    const uint8_t u[] = {90, 240}, v[] = {240, 110};
    uint32_t out[8];
    capture::from_i420(y, 4, u, 2, v, 2, 4, 2, out);
    EXPECT_EQ(out[0], red);
    EXPECT_EQ(out[1], red);
    EXPECT_EQ(out[4], red);
    EXPECT_EQ(out[2], blue);
    EXPECT_EQ(out[3], blue);
    // U 240, V 110 (D 112, E -18) with Y 128 (C 112, 33376): R 26142 -> 102, G 26048 -> 101,
    // B 91296 -> 255; with Y 235 (C 219, 65262): R 58028 -> 226, G 57934 -> 226, B 255.
    EXPECT_EQ(out[6], rgb(102, 101, 255));
    EXPECT_EQ(out[7], rgb(226, 226, 255));
  }
  {
    // RGB555 little-endian: 0x7FFF white, 0x7C00 red, 0x03E0 green, 0x001F blue, 0x4210 one
    // in the top bit of every field; each field moves up 3 bits.
    const uint8_t px[] = {0xFF, 0x7F, 0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00, 0x10, 0x42, 0x00, 0x00};
    uint32_t out[6];
    capture::from_rgb555(px, 12, 6, 1, out);
    EXPECT_EQ(out[0], rgb(0xF8, 0xF8, 0xF8));
    EXPECT_EQ(out[1], rgb(0xF8, 0, 0));
    EXPECT_EQ(out[2], rgb(0, 0xF8, 0));
    EXPECT_EQ(out[3], rgb(0, 0, 0xF8));
    EXPECT_EQ(out[4], rgb(0x80, 0x80, 0x80));
    EXPECT_EQ(out[5], 0u);
  }
}

TEST(CapturePixels, OddWidthsAndOtherLayoutsGoThroughTheScaler) {
  // A 3-pixel YUY2 row: the last pixel takes the luma of its half pair.
  const uint8_t yuy2[] = {235, 128, 16, 128, 82, 90, 0, 240};
  uint32_t out[3];
  capture::from_yuy2(yuy2, 8, 3, 1, out);
  EXPECT_EQ(out[2], rgb(255, 1, 0));
  // A frame of another size than the ring's is scaled: a flat RGB32 2 x 2 to 4 x 4.
  const uint8_t bgr0[] = {0x99, 0x66, 0x33, 0, 0x99, 0x66, 0x33, 0, 0x99, 0x66, 0x33, 0, 0x99, 0x66, 0x33, 0};
  plat::VideoFrame f;
  f.width = f.height = 2;
  f.kind = plat::PixelKind::kRgb32;
  f.plane[0] = bgr0;
  f.stride[0] = 8;
  plat::BgraScaler scaler;
  uint32_t big[16];
  ASSERT_TRUE(capture::convert_frame(f, big, 4, 4, scaler));
  for (uint32_t p : big) EXPECT_EQ(p, 0x336699u);
}

TEST(CaptureRing, DelayAndStepsPickTheRightSlots) {
  struct Case {
    int base, delay, size, slot;
  } cases[] = {
      {5, 0, 16, 5},    // the newest
      {5, 3, 16, 2},    // three frames back
      {5, 16, 16, 5},   // a delay of the ring's size is the newest again
      {5, 6, 16, 15},   // back past the start wraps to the end
      {5, 40, 16, 13},  // several turns
      {0, -1, 16, 1},   // a step forward from the last slot... of slot 0 is slot 1
      {15, -1, 16, 0},  // and from the last slot wraps to the first
      {0, 1, 1, 0},     // a ring of one frame
  };
  for (const Case& c : cases) EXPECT_EQ(capture::pick_slot(c.base, c.delay, c.size), c.slot) << c.base << " " << c.delay;
}

TEST(CaptureLayout, TablesMapRowsAndColumns) {
  // 16:9 at 640 x 480: 60 black rows above and below a 360-row band; the band's rows stretch the
  // whole frame; flipped, the last source row comes first.
  capture::Layout l;
  capture::LayoutOptions o;
  o.wide_16_9 = true;
  ASSERT_TRUE(l.build(640, 480, 640, 480, o));
  EXPECT_EQ(l.path, capture::Path::kTable);
  EXPECT_EQ(l.rows[59], -1);
  EXPECT_EQ(l.rows[60], 0);
  EXPECT_EQ(l.rows[419], 479);
  EXPECT_EQ(l.rows[420], -1);
  EXPECT_EQ(l.cols[639], 639);
  // Wide: the middle 480 x 360 of the frame over the whole row.
  o = capture::LayoutOptions();
  o.wide_full = true;
  o.flip = true;
  ASSERT_TRUE(l.build(640, 480, 640, 480, o));
  EXPECT_EQ(l.cols[0], 80);
  EXPECT_EQ(l.cols[639], 559);
  EXPECT_EQ(l.rows[479], 60);
  EXPECT_EQ(l.rows[0], 419);
  // 720 x 576 at 1280 x 720 and a single-line row: no division by a zero span.
  ASSERT_TRUE(l.build(720, 576, 1280, 720, capture::LayoutOptions()));
  EXPECT_EQ(l.cols[1279], 719);
  EXPECT_EQ(l.rows[719], 575);
  ASSERT_TRUE(l.build(720, 576, 1, 1, capture::LayoutOptions()));
  EXPECT_EQ(l.rows[0], 0);
  EXPECT_EQ(l.cols[0], 0);
  EXPECT_FALSE(l.build(0, 576, 640, 480, capture::LayoutOptions()));
}

TEST(CaptureLayout, DoubledModes) {
  // A 320 x 240 frame with one bright pixel at (10, 20) among black, doubled to 640 x 480.
  std::vector<uint32_t> in(320 * 240, 0), out(640 * 480);
  in[20 * 320 + 10] = 0x00808080u;
  capture::Layout l;
  ASSERT_TRUE(l.build(320, 240, 640, 480, capture::LayoutOptions()));
  ASSERT_EQ(l.path, capture::Path::kDouble);
  auto at = [&](int x, int y) { return out[static_cast<size_t>(y) * 640 + x]; };
  l.place(in.data(), out.data(), capture::kModeNorm);
  EXPECT_EQ(at(20, 40), 0x808080u);
  EXPECT_EQ(at(21, 41), 0x808080u);
  EXPECT_EQ(at(22, 40), 0u);
  l.place(in.data(), out.data(), capture::kModeSmooth);
  EXPECT_EQ(at(20, 40), 0x808080u);
  EXPECT_EQ(at(21, 40), 0x404040u);  // between the pixel and its black right neighbour
  EXPECT_EQ(at(19, 40), 0x404040u);  // between its black left neighbour and the pixel
  EXPECT_EQ(at(21, 41), 0x202020u);
  l.place(in.data(), out.data(), capture::kModeMesh2x2);
  EXPECT_EQ(at(20, 40), 0x808080u);
  EXPECT_EQ(at(21, 41), 0x404040u);
  // Mesh 4 x 4: the pixel at an even column and row keeps its whole 2 x 2 block.
  l.place(in.data(), out.data(), capture::kModeMesh4x4);
  EXPECT_EQ(at(21, 41), 0x808080u);
  in[21 * 320 + 11] = 0x00808080u;  // odd column and row: the block's right column and bottom row darken
  l.place(in.data(), out.data(), capture::kModeMesh4x4);
  EXPECT_EQ(at(22, 42), 0x808080u);
  EXPECT_EQ(at(23, 42), 0x404040u);
  EXPECT_EQ(at(22, 43), 0x404040u);
}

// ------------------------------------------------------------------ the module on rows

struct CaptureModule : vx::test::ProcEnv {
  void TearDown() override { vx::test::ProcEnv::TearDown(); }
  // Loads capture with the given extra lines and puts it on row 0.
  bool start(std::initializer_list<const char*> lines) {
    for (const char* l : lines) config_add_line(l);
    load({"capture"});
    return place(0, "capture") >= 0;
  }
  // Waits (wall time) for the reading thread to bring `n` frames.
  static bool wait_frames(int64_t n) {
    for (int i = 0; i < 500 && capture::frames_received() < n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return capture::frames_received() >= n;
  }
  static int channel_gap(uint32_t a, uint32_t b) {
    int g = 0;
    for (int s = 0; s < 24; s += 8) g = std::max(g, std::abs(static_cast<int>((a >> s) & 255) - static_cast<int>((b >> s) & 255)));
    return g;
  }
};

TEST_F(CaptureModule, StillColourReachesTheRowOnEveryPath) {
  // The lavfi colour source delivers YUV: the colour comes back within a step of rounding.
  struct Case {
    const char* url;
    int w, h;
    const char* mode;
    capture::Path path;
  } cases[] = {
      {"capture_url=lavfi:color=c=0x336699:s=640x480", 640, 480, nullptr, capture::Path::kCopy},
      {"capture_url=lavfi:color=c=0x336699:s=320x240", 640, 480, "320240_display_smooth", capture::Path::kDouble},
      {"capture_url=lavfi:color=c=0x336699:s=640x480", 1280, 720, nullptr, capture::Path::kTable},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.url);
    SetUp();
    W = k.w;
    H = k.h;
    ASSERT_TRUE(start({k.url}));
    ASSERT_TRUE(capture::input_open());
    if (k.mode) {
      ASSERT_TRUE(row_parse(0, k.mode));
    }
    ASSERT_TRUE(wait_frames(2));
    const auto f = render(0);
    int worst = 0;
    for (uint32_t p : f) worst = std::max(worst, channel_gap(p, 0x336699u));
    EXPECT_LE(worst, 2);
    // The registry picture follows once a frame, opaque.
    tick_sources(20);
    picture* live = find_picture("<live-capture>");
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(live->width, k.w);
    EXPECT_EQ(live->px()[0] >> 24, 255u);
    EXPECT_LE(channel_gap(live->px()[0], 0x336699u), 2);
    TearDown();
  }
}

TEST_F(CaptureModule, FrameDelayShowsAnOlderFrame) {
  // testsrc2 draws a moving picture: the newest frame and the one 5 back differ; a delay equal to
  // the ring's size is the newest again.
  ASSERT_TRUE(start({"capture_url=lavfi:testsrc2=s=160x120:r=50", "capture_buffer_size=8"}));
  ASSERT_TRUE(wait_frames(10));
  // The ring keeps filling while the test reads; three renders taken back to back show the
  // same newest frame when no frame arrived between them, which a few tries find.
  bool checked = false;
  for (int attempt = 0; attempt < 50 && !checked; ++attempt) {
    const int64_t before = capture::frames_received();
    ASSERT_TRUE(row_parse(0, "frame_delay,0"));
    const auto now = render(0);
    ASSERT_TRUE(row_parse(0, "frame_delay,8"));
    const auto wrapped = render(0);
    ASSERT_TRUE(row_parse(0, "frame_delay,5"));
    const auto older = render(0);
    if (capture::frames_received() != before) continue;
    EXPECT_EQ(now, wrapped);
    EXPECT_NE(now, older);
    checked = true;
  }
  EXPECT_TRUE(checked);
}

TEST_F(CaptureModule, SavesItsModeAndDelay) {
  ASSERT_TRUE(start({"capture_url=lavfi:color=c=red:s=320x240"}));
  ASSERT_TRUE(row_parse(0, "320240_display_mesh4x4"));
  ASSERT_TRUE(row_parse(0, "frame_delay,3000"));
  std::vector<std::string> lines;
  ASSERT_TRUE(row_save(
      0, [](void* ctx, const char* line) { static_cast<std::vector<std::string>*>(ctx)->push_back(line); }, &lines));
  EXPECT_EQ(lines, (std::vector<std::string>{"320240_display_mesh4x4", "frame_delay,1023"}));
}

// The reading thread fills the ring while two rows render on threads of their own, stepping and
// jumping through it, and the engine thread publishes the registry picture between frames.
TEST_F(CaptureModule, CaptureConcurrencyRowsReadWhileTheRingFills) {
  ASSERT_TRUE(start({"capture_url=lavfi:testsrc2=s=64x48:r=200", "capture_buffer_size=4"}));
  ASSERT_GE(place(1, "capture"), 0);
  ASSERT_TRUE(row_parse(0, "random_frame,1"));
  ASSERT_TRUE(row_parse(1, "step_back,1"));
  ASSERT_TRUE(wait_frames(1));
  const int64_t first = capture::frames_received();
  std::vector<uint32_t> a(static_cast<size_t>(W) * (H + 1)), b(a.size());
  for (int frame = 0; frame < 200; ++frame) {
    engine_clock.time = frame * 20;
    std::thread other([&] { render_row(1, b.data()); });
    render_row(0, a.data());
    other.join();
    tick_sources(20);
    if (frame % 20 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GT(capture::frames_received(), first);
}

TEST_F(CaptureModule, AnInputThatCannotOpenSkipsTheSource) {
  ASSERT_FALSE(start({"capture_url=/nonexistent/stream.ts"}));
  EXPECT_TRUE(logged("capture: cannot open /nonexistent/stream.ts"));
  EXPECT_TRUE(logged("error driver connect"));
  EXPECT_TRUE(logged("source > capture < skipping due to error"));
}

}  // namespace
