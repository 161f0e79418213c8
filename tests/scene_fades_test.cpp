#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "config/config.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/random.h"
#include "core/run_state.h"
#include "engine/rows.h"
#include "gfx/frames.h"
#include "gfx/output_stage.h"
#include "gfx/picture.h"
#include "gfx/registry.h"
#include "mixer/faders.h"
#include "mixer/mixer.h"
#include "mixer/overlays.h"
#include "mixer/scene_fade_blow.h"
#include "mixer/scene_fades.h"
#include "sound/spectrum.h"

using namespace vx;

namespace {

constexpr int W = 32, H = 16;
constexpr size_t N = static_cast<size_t>(W) * H;

uint32_t grey(int v) { return static_cast<uint32_t>(v) * 0x010101u; }
uint32_t colour_of(uint32_t p) { return p & 0xFFFFFFu; }
bool logged(const char* text) {
  for (const auto& l : log_lines())
    if (l.find(text) != std::string::npos) return true;
  return false;
}

// The mixer with row 0 as the whole mix: each frame shows what live() put into row 0.
class SceneFadeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_clear();
    log_reset();
    mixer_shutdown();
    free_engine_frames();
    render_width = W;
    render_height = H;
    alloc_engine_frames();
    faders_init();
    mixer_init();
    mixer_hooks = MixerHooks();
    output_settings = OutputSettings();
    frame_control.render_threads = 2;
    engine_flags = EngineFlags();
    overlays_reset();
    std::fill(std::begin(audio_spectrum), std::end(audio_spectrum), 0.f);
    engine_clock.time = 10000;
    engine_rng.seed(5);
  }
  void TearDown() override {
    overlays_reset();
    mixer_shutdown();
    free_engine_frames();
    frame_control = FrameControl();
    engine_clock = EngineClock();
    for (auto& f : row_render_state.rendered) f = 0;
    std::fill(std::begin(audio_spectrum), std::end(audio_spectrum), 0.f);
  }
  // One mixer frame at engine time t showing v (a grey level, or a frame to copy).
  static void frame_at(int32_t t, uint32_t v) {
    engine_clock.time = t;
    std::fill_n(work_frame, N, v);
    std::fill_n(row_current[0], N, v);
    for (auto& f : row_render_state.rendered) f = 1;
    mixer_step(20);
  }
  static uint32_t out(size_t i = N / 2) { return colour_of(output_frame[i]); }
};

// ---- scene fades -----------------------------------------------------------------------

TEST_F(SceneFadeTest, CrossAndAddsBlendTheLastFrameIntoTheLiveOne) {
  struct Case {
    const char* action;
    int32_t at;
    uint32_t expect;
  } cases[] = {
      {"1000,cross", 0, grey(0)},
      {"1000,cross", 500, grey(99)},  // p = 127: 200 * 127 / 256
      {"1000,cross", 999, grey(198)},
      {"1000,cross", 1000, grey(200)},  // ended: the live output
      {"1000,adds", 250, grey(200 * 63 / 128)},
      {"1000,adds", 750, grey(std::min(255, 200 + 0 * (255 - 191) / 128))},
  };
  for (const auto& c : cases) {
    frame_at(10000, grey(0));  // the last frame before the start
    ASSERT_TRUE(scene_fade_action(c.action));
    frame_at(20000, grey(200));  // first frame of the fade: its start time
    if (c.at > 0) frame_at(20000 + c.at, grey(200));
    EXPECT_EQ(out(), c.expect) << c.action << " at " << c.at;
    frame_at(30000, grey(200));  // let it end
  }
}

TEST_F(SceneFadeTest, DurationsAndTypesAreGuarded) {
  frame_at(10000, grey(40));
  // Zero and negative durations end at once: the live frame, nothing divided.
  for (const char* action : {"0,cross", "-50,adds", "0,motion", "0,block_move,9", "0,stripe_shift,ver"}) {
    ASSERT_TRUE(scene_fade_action(action)) << action;
    frame_at(10020, grey(90));
    EXPECT_EQ(out(), grey(90)) << action;
    EXPECT_FALSE(scene_fade.running) << action;
  }
  EXPECT_FALSE(scene_fade_action("1000,nosuchfade,1"));
  EXPECT_FALSE(start_scene_fade(6, 1000, ""));
  EXPECT_FALSE(scene_fade_action(nullptr));
  // Parameters: stripe_shift reads its direction, the others a number.
  ASSERT_TRUE(scene_fade_action("500,stripe_shift,ver"));
  EXPECT_EQ(scene_fade.param, 1);
  ASSERT_TRUE(scene_fade_action("500,stripe_shift,anything"));
  EXPECT_EQ(scene_fade.param, 0);
  ASSERT_TRUE(scene_fade_action("500,block_move,37"));
  EXPECT_EQ(scene_fade.param, 37);
  EXPECT_EQ(scene_fade.duration, 500);
  // A new start while one runs starts over from the frame before it.
  frame_at(11000, grey(10));  // runs out the block_move above
  frame_at(11600, grey(10));
  ASSERT_TRUE(scene_fade_action("1000,cross"));
  frame_at(12000, grey(200));
  frame_at(12500, grey(200));
  ASSERT_TRUE(scene_fade_action("1000,cross"));
  frame_at(13000, grey(0));
  EXPECT_EQ(out(), grey((10 * 129 + 200 * 127) >> 8));  // the snapshot: the half mix of 12500
}

TEST_F(SceneFadeTest, MotionRecordsFiftyFramesAndPlaysThemBackwards) {
  frame_at(10000, grey(0));
  ASSERT_TRUE(scene_fade_action("2000,motion"));
  // First half (1000 ms): 60 frames of 10 ms, frame k showing k.
  for (int k = 0; k < 60; ++k) {
    frame_at(20000 + 10 * k, grey(k));
    ASSERT_EQ(out(), grey(k));
  }
  EXPECT_EQ(motion_frames_stored(), kMotionFrames);  // only the first 50
  // Second half, e = 0: the newest stored frame (49), the live picture added at fader 0.
  frame_at(21000, grey(100));
  EXPECT_EQ(out(), grey(49));
  // e = 200: the frames stored at 0..200 ms are 0..20: the mirrored one is 49 - 20.
  frame_at(21200, grey(0));
  EXPECT_EQ(out(), grey(29));
  // Late in the second half the oldest frame shows, still inside the buffer.
  frame_at(21990, grey(0));
  EXPECT_EQ(out(), grey(0));
  EXPECT_FALSE(logged("full motion buffer"));
}

TEST_F(SceneFadeTest, MotionWithoutAFittingFrameLogsOnceAndShowsTheLiveFrame) {
  // A zero-length fade runs only the start operation: the buffer is emptied.
  ASSERT_TRUE(start_scene_fade(kFadeMotion, 0, ""));
  frame_at(10000, grey(1));
  EXPECT_EQ(motion_frames_stored(), 0);
  std::vector<uint32_t> live(N, grey(70)), target(N, 0);
  // Stored at elapsed 30 only: at e = 10 and 11 no stored frame is old enough.
  fade_motion_frame(target.data(), nullptr, live.data(), 30, 100, 0);
  std::fill(live.begin(), live.end(), grey(80));
  fade_motion_frame(target.data(), nullptr, live.data(), 60, 100, 0);
  EXPECT_EQ(target[0], grey(80));
  fade_motion_frame(target.data(), nullptr, live.data(), 61, 100, 0);
  size_t count = 0;
  for (const auto& l : log_lines()) count += l.find("full motion buffer") != std::string::npos;
  EXPECT_EQ(count, 1u);
  // e = 30: the stored frame, the live one added at fader 153: 80 + 70 * 102 / 128.
  fade_motion_frame(target.data(), nullptr, live.data(), 80, 100, 0);
  EXPECT_EQ(target[0], grey(80 + 70 * 102 / 128));
}

TEST_F(SceneFadeTest, BlockMoveAndStripeShiftStayInsideTheFrame) {
  // Blocks: at the start the shaded snapshot covers the frame; far travel leaves the live picture.
  frame_at(10000, grey(200));
  ASSERT_TRUE(scene_fade_action("1000,block_move,100000"));
  frame_at(20000, grey(40));
  // 200 * 224 / 256 = 175 at opacity 255; blocks are 1 x 1 at this size, so each one is also
  // its own top edge line (black at opacity 127).
  EXPECT_EQ(out(W * 5 + 5), grey(((40 + 175 * 255) >> 8) * 129 >> 8));
  frame_at(20900, grey(40));
  EXPECT_EQ(out(W * 5 + 5), grey(40));
  frame_at(30000, grey(40));
  // Stripes: every phase and both directions, with small and huge shifts.
  for (const char* action : {"1000,stripe_shift,hor", "1000,stripe_shift,ver", "7,stripe_shift,ver"}) {
    frame_at(40000, grey(200));
    ASSERT_TRUE(scene_fade_action(action));
    for (int t = 0; t < 1000; t += 37) frame_at(50000 + t, grey(40));
    frame_at(60000, grey(40));
    EXPECT_EQ(out(), grey(40)) << action;
  }
  // At elapsed 0 nothing has moved yet: the shaded snapshot over the live picture.
  frame_at(70000, grey(200));
  ASSERT_TRUE(scene_fade_action("1000,stripe_shift,hor"));
  frame_at(80000, grey(40));
  EXPECT_EQ(out(), grey((40 + 175 * 255) >> 8));
}

int g_blow_starts = 0;
uint32_t g_blow_first = 0;
void test_blow_start(uint32_t* snapshot) {
  ++g_blow_starts;
  g_blow_first = snapshot[0];
}
void test_blow_frame(uint32_t* target, const uint32_t*, const uint32_t* live, int64_t, int64_t, int32_t) {
  for (size_t i = 0; i < N; ++i) target[i] = live[i] ^ 0xFFFFFFu;
}

TEST_F(SceneFadeTest, BlowRunsWhatTheRendererInstalls) {
  set_scene_fade_ops(kFadeBlow, nullptr, nullptr);
  frame_at(10000, grey(30));
  ASSERT_TRUE(scene_fade_action("1000,blow"));
  frame_at(20000, grey(60));
  EXPECT_EQ(out(), grey(60));  // nothing installed: the live picture
  set_scene_fade_ops(kFadeBlow, test_blow_start, test_blow_frame);
  frame_at(21000, grey(30));
  ASSERT_TRUE(scene_fade_action("1000,blow"));
  frame_at(22000, grey(60));
  EXPECT_EQ(g_blow_starts, 1);
  EXPECT_EQ(colour_of(g_blow_first), grey(30));
  EXPECT_EQ(out(), grey(195));
  set_scene_fade_ops(kFadeBlow, scene_fade_blow_start, scene_fade_blow);
}

// ---- overlays ----------------------------------------------------------------------------

TEST_F(SceneFadeTest, OverlayEnvelopeLevelsShowInTheFade) {
  ASSERT_TRUE(overlay_command("1000-0-1000,0-100,fade"));
  EXPECT_EQ(overlay_active_count, 1);
  // level l: 200 * (l * 255 / 2047) / 256
  struct Step {
    int32_t t;
    uint32_t expect;
  } steps[] = {{0, grey(0)},
               {500, grey(200 * (1023 * 255 / 2047) / 256)},
               {1000, grey(200 * 255 / 256)},
               {1500, grey(200 * (1024 * 255 / 2047) / 256)},
               {1999, grey(200 * (3 * 255 / 2047) / 256)},
               {2000, grey(200)}};
  for (const auto& s : steps) {
    frame_at(20000 + s.t, grey(200));
    EXPECT_EQ(out(), s.expect) << s.t;
  }
  EXPECT_EQ(overlay_active_count, 0);
  EXPECT_FALSE(overlays[kOverlayFade].active);
}

TEST_F(SceneFadeTest, FlashFadeAndTheirLifecycle) {
  ASSERT_TRUE(overlay_command("0-1000-0,50-50,flash"));
  frame_at(20000, grey(100));
  EXPECT_EQ(out(), grey(227));
  frame_at(20999, grey(200));
  EXPECT_EQ(out(), grey(255));
  // An active type is not restarted; hiding it keeps it running.
  EXPECT_FALSE(overlay_command("0-5000-0,100-100,flash"));
  EXPECT_TRUE(overlay_command("off,flash"));
  frame_at(20500, grey(100));
  EXPECT_EQ(out(), grey(100));
  EXPECT_TRUE(overlay_command("on,flash"));
  EXPECT_TRUE(overlay_command("end,flash"));
  EXPECT_EQ(overlay_active_count, 0);
  frame_at(20600, grey(100));
  EXPECT_EQ(out(), grey(100));
  // on / off / end of an inactive overlay change nothing; unknown types start nothing.
  EXPECT_FALSE(overlay_command("on,flash"));
  EXPECT_FALSE(overlays[kOverlayFlash].active);
  EXPECT_FALSE(overlay_command("end,flash"));
  EXPECT_FALSE(overlay_command("100-100-100,0-100,sparkle"));
  EXPECT_EQ(overlay_active_count, 0);
  // Fade at full level for one second: each byte loses at most one.
  ASSERT_TRUE(overlay_command("0-1000-0,0-100,fade"));
  frame_at(30000, grey(100));
  EXPECT_EQ(out(), grey(99));
  frame_at(31000, grey(100));
  EXPECT_EQ(out(), grey(100));
  // Lengths and levels are clamped.
  ASSERT_TRUE(overlay_command("0-99999999-0,0-400,fade"));
  EXPECT_EQ(overlays[kOverlayFade].hold, 9999999);
  EXPECT_EQ(overlays[kOverlayFade].b, 100);
}

TEST_F(SceneFadeTest, RgbSplitMovesBlueLeftAndRedRight) {
  std::vector<uint32_t> row(W);
  auto setup = [&] {
    for (int x = 0; x < W; ++x) row[x] = static_cast<uint32_t>((100 + x) << 16 | (50 + x) << 8 | x);
    for (int y = 0; y < H; ++y) std::copy(row.begin(), row.end(), output_frame + y * W);
  };
  const int level = 4 * 2047 / 255 + 1;  // m = 4
  setup();
  overlay_rgb_split(output_frame, nullptr, level, 0);
  // The edges are filled in place, pixel by pixel from the mirrored end: the second half of
  // each edge reads what its first half just wrote.
  const int blue_tail[4] = {31, 30, 30, 31};
  const int red_head[4] = {100, 101, 101, 100};
  for (int y : {0, H - 1}) {
    const uint32_t* r = output_frame + y * W;
    for (int x = 0; x < W; ++x) {
      const int blue = x < W - 4 ? x + 4 : blue_tail[x - (W - 4)];
      const int red = x >= 4 ? 100 + x - 4 : red_head[x];
      EXPECT_EQ(r[x] & 0xFF, static_cast<uint32_t>(blue)) << x;
      EXPECT_EQ((r[x] >> 16) & 0xFF, static_cast<uint32_t>(red)) << x;
      EXPECT_EQ((r[x] >> 8) & 0xFF, static_cast<uint32_t>(50 + x)) << x;  // green stays
    }
  }
  // Pair 2 moves green and red; other pairs draw nothing; random with level 0 moves nothing.
  setup();
  overlay_rgb_split(output_frame, nullptr, level, 2);
  EXPECT_EQ(output_frame[0] & 0xFF, 0u);
  EXPECT_EQ((output_frame[0] >> 8) & 0xFF, 54u);
  setup();
  overlay_rgb_split(output_frame, nullptr, level, 3);
  overlay_rgb_split(output_frame, nullptr, 0, kRgbSplitRandom);
  EXPECT_TRUE(std::equal(row.begin(), row.end(), output_frame));
  // Shifts wider than the frame stay inside it.
  overlay_rgb_split(output_frame, nullptr, 2047, 1);
  EXPECT_EQ(read_overlay_param(kOverlayRgbSplit, "rnd", nullptr), kRgbSplitRandom);
  EXPECT_EQ(read_overlay_param(kOverlayRgbSplit, "2", nullptr), 2);
}

TEST_F(SceneFadeTest, SpectrumOverlaysDrawInsideTheFrame) {
  // Packing of positions and modes.
  EXPECT_EQ(read_overlay_param(kOverlayFftOsci, "10-5-circ", nullptr), 10 + kPackY * 5 + kOsciCircle);
  EXPECT_EQ(read_overlay_param(kOverlayFftOsci, "1279-700-line-circ", nullptr),
            1279 + kPackY * 700 + kOsciLine + kOsciCircle);
  EXPECT_EQ(read_overlay_param(kOverlayFftLines, "7-3", nullptr), 7 + kPackY * 3);
  EXPECT_EQ(read_overlay_param(kOverlayFftHex, "99999-0", nullptr), kPackY - 1);
  EXPECT_EQ(spectrum_amplitude(0.f, 40), 0);
  EXPECT_EQ(spectrum_amplitude(0.25f, 40), 20);
  EXPECT_EQ(spectrum_amplitude(4.f, 40), 40);
  // Silence: the circles have no radius.
  std::fill_n(output_frame, N, 0u);
  overlay_fft_osci(output_frame, nullptr, 2047, read_overlay_param(kOverlayFftOsci, "5-5-circ", nullptr));
  EXPECT_EQ(std::count(output_frame, output_frame + N, 0u), static_cast<long>(N));
  // Loud bands, centres at the edges and far outside: the drawings are clipped.
  std::fill(std::begin(audio_spectrum), std::end(audio_spectrum), 0.9f);
  for (const char* where : {"0", "0-0", "31-15", "4095-4095", "16-8-line-circ"}) {
    overlay_fft_osci(output_frame, nullptr, 2047, read_overlay_param(kOverlayFftOsci, where, nullptr));
    overlay_fft_lines(output_frame, nullptr, 2047, read_overlay_param(kOverlayFftLines, where, nullptr));
    overlay_fft_hex(output_frame, nullptr, 2047, read_overlay_param(kOverlayFftHex, where, nullptr));
  }
  EXPECT_LT(std::count(output_frame, output_frame + N, 0u), static_cast<long>(N));
  // The numbers: a value 0.5 prints "0.5000000" at the offset, white where the glyphs are.
  std::fill(std::begin(audio_spectrum), std::end(audio_spectrum), 0.5f);
  std::fill_n(output_frame, N, 0u);
  overlay_fft_hex(output_frame, nullptr, 2047, read_overlay_param(kOverlayFftHex, "1-1", nullptr));
  EXPECT_EQ(output_frame[1 * W + 1], 0u);  // "0": its top row starts one pixel in
  EXPECT_NE(output_frame[1 * W + 2], 0u);
  EXPECT_EQ(output_frame[1 * W + 5], 0u);
}

TEST_F(SceneFadeTest, PictureOverlayByNameWithColour) {
  registry_reset();
  picture p;
  ASSERT_TRUE(create_picture(p, 4, 2));
  std::fill_n(p.px(), 8, 0x00FFFFFFu);
  ASSERT_EQ(register_picture(&p, "logo.tga", "test"), 1);
  ASSERT_TRUE(overlay_command("0-1000-0,100-100,pic,logo.tga+col:ff8000"));
  EXPECT_EQ(overlays[kOverlayPic].pic, &p);
  frame_at(20000, grey(0));
  // Centred: columns 14..17 of rows 7..8 take the colour at opacity 255 / 256.
  EXPECT_EQ(out(7 * W + 14), static_cast<uint32_t>((255 * 255 >> 8) << 16 | (128 * 255 >> 8) << 8));
  EXPECT_EQ(out(7 * W + 13), 0u);
  EXPECT_EQ(out(9 * W + 14), 0u);
  ASSERT_TRUE(overlay_command("end,pic"));
  // Unknown names draw nothing; a picture larger than the frame is clipped.
  ASSERT_TRUE(overlay_command("0-1000-0,100-100,pic,nosuch.tga"));
  EXPECT_EQ(overlays[kOverlayPic].pic, nullptr);
  frame_at(30000, grey(9));
  EXPECT_EQ(out(), grey(9));
  picture big;
  ASSERT_TRUE(create_picture(big, W * 3, H * 3));
  std::fill_n(big.px(), W * H * 9, 0x00FFFFFFu);
  overlay_pic(output_frame, &big, 2047, 0);
  EXPECT_EQ(out(0), grey(254));
  EXPECT_EQ(out(N - 1), grey(254));
  registry_reset();
  free_picture(p);
  free_picture(big);
}

}  // namespace
