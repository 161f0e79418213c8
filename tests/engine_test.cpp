/*
 * Tests the engine shell: how config lines map to render-thread counts and frame rates, how the
 * engine clock advances on the fixed step and on the wall clock, and whole headless runs of the
 * engine. A global operator new counts allocations while alloc_probe::armed is set. The headless
 * runs install a per-frame probe that arms the counter at frame 10 and reads it at frame 60, so no
 * allocation may happen in the frame loop between them. Config lines accumulate across calls, so
 * each run clears the config before HeadlessRun::run adds its own lines.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "alloc_probe.h"
#include "config/config.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/run_state.h"
#include "engine/rows.h"
#include "gfx/frames.h"
#include "headless_engine_util.h"
#include "platform/headless.h"
#include "shell/engine.h"
#include "shell/state.h"

using namespace vx;

// Counts heap allocations while armed, to prove the frame loop allocates nothing.
// The sanitizer builds bring their own allocator, so the probe is left out there.
namespace alloc_probe {
// Read with a relaxed load on every allocation and flipped only from the frame probe, so counting
// covers whole frames between the two probe calls.
std::atomic<bool> armed{false};
// Zeroed when the probe arms; its value at frame 60 is the number of allocations in those 50
// frames.
std::atomic<long> count{0};
}  // namespace alloc_probe

#if !defined(VX_SANITIZED)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Counts only while armed, then forwards to malloc. A zero-size request asks for one byte so a
// null from malloc(0) is never taken as failure, and a real failure throws bad_alloc as the
// standard operator new does.
void* operator new(std::size_t n) {
  if (alloc_probe::armed.load(std::memory_order_relaxed)) alloc_probe::count++;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Both delete forms free with free() to pair with the malloc above; the sized form ignores the
// size.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#endif

namespace {

// render_cores: no line gives 4, "auto" in either case gives 255, below 2 gives 0, 2 and 3 give 2,
// 4 and above give 4. render_mth is read the same way.
TEST(EngineTest, RenderThreadMapping) {
  struct Case {
    const char* line;
    uint8_t configured;
  } cases[] = {
      {nullptr, 4},           {"render_cores=auto", 255}, {"render_cores=AUTO", 255}, {"render_cores=0", 0},
      {"render_cores=1", 0},  {"render_cores=2", 2},      {"render_cores=3", 2},      {"render_cores=4", 4},
      {"render_cores=5", 4},  {"render_cores=8", 4},      {"render_cores=99", 4},     {"render_cores=-3", 0},
      {"render_mth=2", 2},    {"render_mth=auto", 255},
  };
  for (const auto& c : cases) {
    config_clear();
    if (c.line) config_add_line(c.line);
    EXPECT_EQ(render_threads_from_config(), c.configured) << (c.line ? c.line : "(none)");
  }
  config_clear();
  config_add_line("render_cores=1");
  config_add_line("render_mth=4");
  EXPECT_EQ(render_threads_from_config(), 0) << "render_cores wins over render_mth";
  config_clear();

  // Auto (255) is resolved from the CPU count, 1 giving 0, 2 or 3 giving 2 and 4 or more giving 4;
  // a concrete count such as 2 passes through whatever the CPU count.
  const int cpus[] = {1, 2, 3, 4, 8};
  const uint8_t expect[] = {0, 2, 2, 4, 4};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(resolve_render_threads(255, cpus[i]), expect[i]) << cpus[i];
  EXPECT_EQ(resolve_render_threads(2, 8), 2);
}

// Defaults are 50 fps max and 25 video fps. fps_max is kept within 1..99, and the pacing slot is
// 1000 / max_fps in whole ms, so 60 gives 16 and 1 gives 1000. fps_video wins over saveavi_fps,
// which is capped at 1000, and a video rate of 0 becomes 1.
TEST(EngineTest, FrameSettingsAndPacing) {
  struct Case {
    std::vector<const char*> lines;
    int max_fps, video_fps, slot;
  } cases[] = {
      {{}, 50, 25, 20},
      {{"fps_max=60"}, 60, 25, 16},
      {{"fps_max=0"}, 1, 25, 1000},
      {{"fps_max=200"}, 99, 25, 10},
      {{"fps_video=30", "saveavi_fps=50"}, 50, 30, 20},
      {{"saveavi_fps=5000"}, 50, 1000, 20},
      {{"fps_video=0"}, 50, 1, 20},
  };
  for (const auto& c : cases) {
    config_clear();
    for (const char* l : c.lines) config_add_line(l);
    FrameControl fc;
    read_frame_settings(fc);
    EXPECT_EQ(fc.max_fps, c.max_fps);
    EXPECT_EQ(fc.video_fps, c.video_fps);
    EXPECT_EQ(pacing_slot(fc.max_fps), c.slot);
  }
  config_clear();
}

TEST(EngineTest, ClockFixedStepAndWallClock) {
  FrameControl fc;
  fc.fixed_step = true;
  fc.video_fps = 25;
  EngineClock c;
  int delta = 0;
  // The passed milliseconds change on every call, yet on the fixed step each frame is 1000 / 25 =
  // 40 ms.
  for (int i = 0; i < 25; ++i) clock_advance(c, fc, 123456u + i * 7u, false, delta);
  EXPECT_EQ(c.time, 1000);  // 25 frames of 40 ms regardless of real time
  EXPECT_EQ(delta, 40);

  // Recording implies the fixed step.
  FrameControl wall;
  EngineClock r;
  // Recording forces the fixed step even with the default FrameControl, whose 25 video fps gives
  // 40 ms.
  clock_advance(r, wall, 5000, true, delta);
  EXPECT_EQ(r.time, 40);

  // Wall clock: first frame stamps the start; restart offset is added.
  EngineClock w;
  w.restart_offset = 65500;
  delta = 7;
  // The first wall-clock frame only stamps its start, so the time is the restart offset alone and
  // the delta is that whole offset.
  clock_advance(w, wall, 1000, false, delta);
  EXPECT_EQ(w.time, 65500);
  EXPECT_EQ(delta, 65500);
  clock_advance(w, wall, 1016, false, delta);
  EXPECT_EQ(w.time, 65516);
  EXPECT_EQ(delta, 16);
  clock_advance(w, wall, 1016, false, delta);
  EXPECT_EQ(delta, 16) << "an unchanged time keeps the last delta";
  // The millisecond clock wraps at 32 bits.
  EngineClock z;
  // 0xFFFFFFF0 to 0x10 is 0x20 ms when subtracted as unsigned 32-bit values.
  clock_advance(z, wall, 0xFFFFFFF0u, false, delta);
  clock_advance(z, wall, 0x10u, false, delta);
  EXPECT_EQ(z.time, 0x20);

  // A frame shorter than 1 ms counts as 1 ms.
  FrameControl f2;
  EngineClock d;
  d.time = d.previous = 500;
  // time equal to previous is counted as 1 ms, giving 1000 fps; the later 40 ms gap gives 25 fps.
  clock_frame_duration(d, f2);
  EXPECT_FLOAT_EQ(f2.current_fps, 1000.f);
  d.time = 540;
  clock_frame_duration(d, f2);
  EXPECT_FLOAT_EQ(f2.current_fps, 25.f);
}

// On the fixed step frame n lies at floor(n * 1000 / fps) ms from the last time the clock was
// set: no drift against the music, whatever the rate.
TEST(EngineTest, ClockFixedStepCarriesTheRemainder) {
  // Each rate runs a 192 s show and must end exactly at 192000 ms, so the rounding remainder is
  // carried and never accumulates.
  for (int fps : {60, 30, 25, 7, 59, 1000, 1}) {
    FrameControl fc;
    fc.fixed_step = true;
    fc.video_fps = fps;
    EngineClock c;
    int delta = 0;
    const long frames = 192L * fps;  // the length of the show
    for (long n = 1; n <= frames; ++n) {
      const int32_t before = c.time;
      clock_advance(c, fc, 0, false, delta);
      ASSERT_EQ(c.time, n * 1000 / fps) << fps << " fps, frame " << n;
      ASSERT_EQ(delta, c.time - before);
    }
    EXPECT_EQ(c.time, 192000) << fps;
  }
  FrameControl fc;
  fc.video_fps = 60;
  EngineClock c;
  int delta = 0;
  std::vector<int32_t> steps;
  for (int i = 0; i < 4; ++i) {
    clock_advance(c, fc, 0, true, delta);
    steps.push_back(delta);
  }
  // At 60 fps the frame times are floor(n * 1000 / 60): 16, 33, 50 and 66 ms, so the deltas are
  // 16, 17, 17 and 16.
  EXPECT_EQ(steps, (std::vector<int32_t>{16, 17, 17, 16}));
  // Setting the time restarts the count and is seen as a jump.
  const uint32_t jumps = c.jumps;
  // The count restarts from the set time: 5000 + 16, then 5000 + 33.
  clock_set(c, 5000);
  EXPECT_EQ(c.jumps, jumps + 1);
  clock_advance(c, fc, 0, true, delta);
  EXPECT_EQ(c.time, 5016);
  clock_advance(c, fc, 0, true, delta);
  EXPECT_EQ(c.time, 5033);
}

// Runs the whole engine in-process on the headless platform.
struct HeadlessRun : vxtest::HeadlessEngineTest {
  void run(std::vector<const char*> lines, long frames) {
    for (const char* l : lines) config_add_line(l);
    // Every run plays built-in show "1" on a 320x240 frame and stops after the given number of
    // frames.
    config_add_builtin_show("1");
    engine_state = kEngineRunning;
    render_width = 320;
    render_height = 240;
    launch.frames = frames;
    run_engine();
  }
};

TEST_F(HeadlessRun, LogsStartAndEndInOrderAndStopsAfterFrames) {
  run({"fps25", "sources_off"}, 25);
  EXPECT_EQ(frames_done.load(), 25);
  EXPECT_EQ(engine_time(), 1000);
  auto lines = log_lines();
  // Returns the index of the first log line that starts with the prefix (rfind at position 0), or
  // -1 when none does.
  auto pos = [&](const std::string& prefix) {
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i].rfind(prefix, 0) == 0) return static_cast<long>(i);
    return -1L;
  };
  long banner = pos("*     build: 0.78.9.7 beta");
  long init = pos("> engine < init 320x240");
  long threads = pos("> core < using 4 render threats");
  long loop = pos("> VEXMIRA < inner loop start");
  long fps = pos("> core < average fps: ");
  ASSERT_GE(banner, 0);
  EXPECT_LT(banner, init);
  EXPECT_LT(init, threads);
  EXPECT_LT(threads, loop);
  EXPECT_LT(loop, fps);
  // 25 frames in 1000 engine ms must report an average of 25.0 fps.
  EXPECT_NE(lines[fps].find("25.0"), std::string::npos) << lines[fps];
  // Every log line must fit in 255 characters.
  for (const auto& l : lines) EXPECT_LE(l.size(), 255u);
}

// -1 means the probe never reached frame 60, so a run that ended early fails the zero check.
std::atomic<long> g_probe_allocs{-1};
void probe(long frame) {
  if (frame == 10) {
    alloc_probe::count = 0;
    alloc_probe::armed = true;
  } else if (frame == 60) {
    alloc_probe::armed = false;
    g_probe_allocs = alloc_probe::count.load();
  }
}

TEST_F(HeadlessRun, FrameLoopAllocatesNothing) {
#if defined(VX_SANITIZED)
  GTEST_SKIP() << "the allocation probe needs the plain allocator";
#endif
  // The three thread settings cover the four-thread, two-thread and zero-thread paths.
  for (const char* threads : {"render_cores=4", "render_cores=2", "render_cores=0"}) {
    g_probe_allocs = -1;
    engine_frame_probe = probe;
    config_clear();
    run({"fps25", threads}, 70);
    EXPECT_EQ(g_probe_allocs.load(), 0) << threads;
  }
  // A recording hands its frames to the encoder through memory taken when it opened.
  const std::string mp4 = "/tmp/vexmira-alloc-" + std::to_string(getpid()) + ".mp4";
  launch.record_mp4 = mp4;
  g_probe_allocs = -1;
  engine_frame_probe = probe;
  config_clear();
  run({"fps_video=60"}, 70);
  EXPECT_EQ(g_probe_allocs.load(), 0) << "recording";
  std::remove(mp4.c_str());
}

TEST_F(HeadlessRun, EscapeKeyEndsTheShow) {
  // The cast holds only on the headless platform this fixture runs on.
  auto& in = static_cast<plat::HeadlessInput&>(*plat::platform().input);
  plat::Event esc;
  esc.type = plat::EventType::Key;
  esc.vk = 0x1B;
  esc.down = true;
  // The key is delivered on frame 5, and the run of 1000 frames must end after 6 frames.
  esc.at_frame = 5;
  in.script(esc);
  run({"fps25"}, 1000);
  EXPECT_EQ(frames_done.load(), 6);
}

}  // namespace

namespace {

// The worker hand-off: every row is rendered exactly once per frame, on 4 and 2 threads.
struct EngineConcurrency : HeadlessRun {};

std::atomic<long> g_rendered_rows{0};
// Adds the four rows' render counts as they stand after each frame; the test expects 300 frames
// times the rows per frame.
void count_rows(long) {
  for (int r = 0; r < 4; ++r) g_rendered_rows += row_render_state.rendered[r];
}

TEST_F(EngineConcurrency, WorkersRenderEachRowOncePerFrame) {
  struct Case {
    const char* threads;
    long rows_per_frame;
  } cases[] = {{"render_cores=4", 4}, {"render_cores=2", 3}};
  for (const auto& c : cases) {
    g_rendered_rows = 0;
    engine_frame_probe = count_rows;
    config_clear();
    run({"fps25", c.threads}, 300);
    EXPECT_EQ(frames_done.load(), 300);
    // Two-thread mode renders rows 0, 1 and 3 (row 2 only when its fade needs it).
    EXPECT_EQ(g_rendered_rows.load(), 300 * c.rows_per_frame) << c.threads;
  }
}

}  // namespace
