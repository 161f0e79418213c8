// The whole engine played from an input script (--input) on the headless platform: keys reach
// a row's post-effects and a crossfade's rule and change the frames; a storm of random input
// runs to its end without allocating in the frame loop.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "alloc_probe.h"
#include "config/config.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/run_state.h"
#include "data/paths.h"
#include "data_test_util.h"
#include "engine/rows.h"
#include "gfx/frames.h"
#include "headless_engine_util.h"
#include "platform/headless.h"
#include "platform/platform.h"
#include "shell/engine.h"
#include "shell/state.h"
#include "timeline/events.h"


using namespace vx;
using namespace vxtest;

namespace {

// Side of the square output every LiveEngineTest run renders; at() indexes captured frames with
// it, so run() must keep render_width at kSide.
constexpr int kSide = 64;

// Row pictures the tests can tell apart: every pixel of the first its own value, the second
// blue on the left half and green on the right, the third plain red.
void pattern_render(int msg, source_call& c, int which) {
  // One counter shared by all three pattern sources, since it lives in this single helper; it goes
  // to report_block on every message, not only on renders.
  static int32_t block = 0;
  if (msg == msg_render && c.frame) {
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) {
        uint32_t& p = c.frame[static_cast<size_t>(y) * c.width + x];
        // The grid packs x into bits 8 to 15 and y into the low byte, so pixel (3, 5) is 0x0305;
        // with a side of 64 no two pixels match, and a turned picture shows where each pixel came
        // from.
        p = which == 0 ? static_cast<uint32_t>(x << 8 | y) : which == 1 ? (x < c.width / 2 ? 0x0000FFu : 0x00FF00u)
                                                                        : 0xFF0000u;
      }
  }
  report_block(c, block);
}
void grid_proc(int msg, source_call& c) { pattern_render(msg, c, 0); }
void halves_proc(int msg, source_call& c) { pattern_render(msg, c, 1); }
void red_proc(int msg, source_call& c) { pattern_render(msg, c, 2); }

const source_entry kPatterns[] = {
    {grid_proc, "grid", "grid", kKindSource, 0},
    {halves_proc, "halves", "halves", kKindSource, 0},
    {red_proc, "red", "red", kKindSource, 0},
};

std::vector<uint32_t> g_before, g_after;
long g_before_frame = 0, g_after_frame = 0;
// Runs as engine_frame_probe after each frame and copies the whole output when the frame number is
// one of the two chosen; a frame the run never reaches leaves its vector empty.
void grab(long frame) {
  const size_t n = static_cast<size_t>(render_width) * render_height;
  if (frame == g_before_frame) g_before.assign(output_frame, output_frame + n);
  if (frame == g_after_frame) g_after.assign(output_frame, output_frame + n);
}

struct LiveEngineTest : HeadlessEngineTest {
  void SetUp() override {
    HeadlessEngineTest::SetUp();
    // Emptied so a run that stops before the chosen frames fails the size assertions instead of
    // reusing the previous test's pictures.
    g_before.clear();
    g_after.clear();
  }
  void TearDown() override {
    // Removes the pattern table so later tests do not see these sources.
    set_source_table(nullptr, 0);
    HeadlessEngineTest::TearDown();
  }
  // Runs the pattern sources for `frames` frames of 40 ms with the timeline and input given.
  void run(const std::string& timeline, const std::string& input, long frames) {
    // The three entries of kPatterns; the source_ lines below name them.
    set_source_table(kPatterns, 3);
    write_text(data / "show.ctl", timeline);
    write_text(data / "input.txt", input);
    launch.input_file = data / "input.txt";
    launch.trace_file = data / "trace.ctl";
    launch.frames = frames;
    for (const char* l : {"fps25", "interactive", "replay=show.ctl", "source_grid", "source_halves", "source_red", "nosound"})
      config_add_line(l);
    // Set after the config lines and before run_engine, so the output matches the kSide indexing
    // used by at().
    render_width = kSide;
    render_height = kSide;
    engine_frame_probe = grab;
    run_engine();
  }
  std::string trace() const {
    const auto b = read_bytes(data / "trace.ctl");
    return std::string(b.begin(), b.end());
  }
  // Row-major index into a kSide-wide frame.
  static uint32_t at(const std::vector<uint32_t>& f, int x, int y) { return f[static_cast<size_t>(y) * kSide + x]; }
};

TEST_F(LiveEngineTest, PostEffectKeysTurnTheRowAQuarter) {
  g_before_frame = 9;
  g_after_frame = 20;
  // Frame n starts at (n - 1) * 40 ms: the keys go down at the start of frame 12.
  run("00:00:00.000,source,down,grid\r\n", "400 key tap rctrl+lalt+r\n", 20);
  ASSERT_EQ(g_before.size(), static_cast<size_t>(kSide * kSide));
  ASSERT_EQ(g_after.size(), g_before.size());
  for (int y = 0; y < kSide; y += 7)
    for (int x = 0; x < kSide; x += 5) {
      EXPECT_EQ(at(g_before, x, y), static_cast<uint32_t>(x << 8 | y)) << x << "," << y;
      // A quarter turn puts input pixel (y, kSide - 1 - x) at output (x, y); for example, output
      // (0, 0) holds grid pixel (0, 63), value 0x003F. Steps of 5 and 7 sample the picture without
      // checking every pixel.
      ASSERT_EQ(at(g_after, x, y), at(g_before, y, kSide - 1 - x)) << x << "," << y;
    }
  EXPECT_NE(trace().find(",key_down,down,rctrllalt-R\r\n"), std::string::npos) << trace();
}

TEST_F(LiveEngineTest, ColorKeyPickedWithThePointerLetsTheOtherRowThrough) {
  g_before_frame = 9;
  g_after_frame = 20;
  run("00:00:00.000,source,down,red\r\n+0,source,up,halves\r\n",
      "200 key tap left\n"  // the first crossfade
      "240 key tap k\n"     // COLORKEY
      "480 key tap x\n"     // its pick mode
      "520 mouse move 10 30\n",
      20);
  ASSERT_FALSE(g_after.empty());
  // The mask drops the top byte, so only the colour is compared.
  EXPECT_EQ(at(g_before, 5, 5) & 0xFFFFFF, 0x0000FFu) << "no key yet: source 2 shows";
  EXPECT_EQ(at(g_after, 5, 5) & 0xFFFFFF, 0xFF0000u) << "blue picked: source 1 shows through";
  // The pick at (10, 30) lies in the left, blue half of the halves row (x < 32), so only blue is
  // keyed out.
  EXPECT_EQ(at(g_after, 50, 5) & 0xFFFFFF, 0x00FF00u) << "green is not keyed";
  const std::string t = trace();
  EXPECT_NE(t.find(",fader,colorkey\r\n"), std::string::npos) << t;
  EXPECT_NE(t.find(",mouse_position,10,30\r\n"), std::string::npos) << t;
}

TEST_F(LiveEngineTest, TheWindowsCloseAsksAndYOrNAnswers) {
  // Close asks; A is swallowed; N declines; B reaches the trace; a second close asks again; Y at
  // 640 ms ends the run at about frame 17 of 100.
  run("00:00:00.000,source,down,grid\r\n",
      "200 close\n"
      "240 key tap a\n"  // while the question is open, keys go nowhere else
      "280 key tap n\n"
      "400 key tap b\n"
      "600 close\n"
      "640 key tap y\n",
      100);
  EXPECT_LT(frames_done.load(), 30) << "Y ended the show";
  const std::string t = trace();
  EXPECT_EQ(t.find(",key_down,down,A\r\n"), std::string::npos) << t;
  EXPECT_NE(t.find(",key_down,down,B\r\n"), std::string::npos) << "N went on: " << t;
  int asked = 0;
  // Searching on from at + 1 counts each occurrence once.
  for (size_t at = t.find("quit asked"); at != std::string::npos; at = t.find("quit asked", at + 1)) ++asked;
  EXPECT_EQ(asked, 2) << t;
}

// 10,000 presses and releases of letters, digits, arrows, function keys and modifiers, and
// 10,000 pointer events, in 600 frames of the built-in show.
std::string storm(unsigned seed) {
  // A fixed seed makes every run produce the same script.
  std::mt19937 rng(seed);
  std::vector<std::string> keys;
  for (char c = 'a'; c <= 'z'; ++c) keys.emplace_back(1, c);
  for (char c = '0'; c <= '9'; ++c) keys.emplace_back(1, c);
  for (const char* k : {"left", "right", "up", "down", "f1", "f2", "f3", "f4", "f5", "f6", "f7", "f8", "f9", "f10"})
    keys.emplace_back(k);
  const std::vector<std::string> mods = {"lshift", "rshift", "lctrl", "rctrl", "lalt", "ralt", "lwin"};
  std::vector<bool> held(mods.size(), false);
  std::ostringstream out;
  const int kEvents = 20000;
  int presses = 0, pointer = 0;
  for (int i = 0; i < kEvents; ++i) {
    // Spreads the 20,000 events from 400 ms to 23,398 ms, inside the 24 s that 600 frames of 40 ms
    // last; for example, event 10,000 falls at 11,900 ms.
    const int t = 400 + i * 23000 / kEvents;
    // A coin flip picks a pointer event until 10,000 have been made; after that every event is a
    // key, so presses make up the rest of the 20,000.
    if ((rng() & 1) && pointer < 10000) {
      ++pointer;
      switch (rng() % 5) {
        // Coordinates run from -50 to 349 and from -50 to 249, which includes points outside the
        // 160 x 120 output.
        case 0: out << t << " mouse move " << static_cast<int>(rng() % 400) - 50 << " " << static_cast<int>(rng() % 300) - 50 << "\n"; break;
        case 1: out << t << " mouse rel " << static_cast<int>(rng() % 41) - 20 << " " << static_cast<int>(rng() % 41) - 20 << "\n"; break;
        case 2: out << t << " mouse " << ((rng() & 1) ? "down " : "up ") << ((rng() & 1) ? "left" : "right") << "\n"; break;
        case 3: out << t << " mouse wheel " << static_cast<int>(rng() % 7) - 3 << "\n"; break;
        default: out << t << " mouse " << ((rng() & 1) ? "down" : "up") << " middle\n"; break;
      }
      continue;
    }
    ++presses;
    // A quarter of key events toggle a modifier; held makes each modifier's up follow its down.
    if (rng() % 4 == 0) {
      const size_t m = rng() % mods.size();
      out << t << " key " << (held[m] ? "up " : "down ") << mods[m] << "\n";
      held[m] = !held[m];
      continue;
    }
    std::string k = keys[rng() % keys.size()];
    // Right control with 1 would recreate the displays.
    if (k == "1" && held[3]) k = "2";
    // Plain keys go up or down at random, so a release can come without a press.
    out << t << " key " << ((rng() & 1) ? "down " : "up ") << k << "\n";
  }
  EXPECT_GE(presses, 10000);
  EXPECT_EQ(pointer, 10000);
  return out.str();
}

// Stays at -1 unless the probe reaches frame 600.
std::atomic<long> g_storm_allocs{-1};
void storm_probe(long frame) {
  // Counting starts at frame 5, so allocations made while starting up are left out; it stops at
  // frame 600.
  if (frame == 5) {
    alloc_probe::count = 0;
    alloc_probe::armed = true;
  } else if (frame == 600) {
    alloc_probe::armed = false;
    g_storm_allocs = alloc_probe::count.load();
  }
}

TEST_F(LiveEngineTest, AStormOfInputRunsToItsEndAndAllocatesNothing) {
  set_data_root("dat");  // the built-in show's data, made by the build
  write_text(data / "storm.txt", storm(24));
  launch.input_file = data / "storm.txt";
  launch.trace_file = data / "trace.ctl";
  launch.frames = 600;
  for (const char* l : {"res_x=160", "res_y=120", "fps25", "nosound"}) config_add_line(l);
  config_add_builtin_show("1");
  render_width = 160;
  render_height = 120;
  g_storm_allocs = -1;
  engine_frame_probe = storm_probe;
  run_engine();
  EXPECT_EQ(frames_done.load(), 600);
  // A line reading "!! input" would mark a storm event that the engine reported.
  for (const auto& l : log_lines()) EXPECT_EQ(l.find("!! input"), std::string::npos) << l;
  EXPECT_NE(trace().find(",key_down,"), std::string::npos);
#if !defined(VX_SANITIZED)
  EXPECT_EQ(g_storm_allocs.load(), 0);
#endif
}

}  // namespace
