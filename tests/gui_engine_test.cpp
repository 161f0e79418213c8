// The GUI inside the engine: a storm of pointer input over the windowed GUI of the built-in
// show, through the platform's input path, changes the mixer through actions and allocates
// nothing in the frame loop.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>

#include "alloc_probe.h"
#include "config/config.h"
#include "core/log.h"
#include "core/run_state.h"
#include "data/paths.h"
#include "gui/gui.h"
#include "headless_engine_util.h"
#include "shell/engine.h"
#include "shell/state.h"

using namespace vx;

namespace {

// Pointer input below the toolbar (which would write snapshots and ask to quit): the monitors,
// the previews, the tab lines and the crossfade panel, where tabs open other panels.
std::string pointer_storm(unsigned seed, int events) {
  std::mt19937 rng(seed);
  std::ostringstream out;
  for (int i = 0; i < events; ++i) {
    const int t = 400 + i * 22000 / events;
    switch (rng() % 6) {
      case 0:
      case 1: out << t << " mouse move " << rng() % 640 << " " << 24 + rng() % 456 << "\n"; break;
      case 2:
      case 3: out << t << " mouse " << ((rng() & 1) ? "down " : "up ") << ((rng() % 3) ? "left" : "right") << "\n"; break;
      case 4: out << t << " mouse wheel " << static_cast<int>(rng() % 7) - 3 << "\n"; break;
      default: out << t << " mouse " << ((rng() & 1) ? "down" : "up") << " middle\n"; break;
    }
  }
  return out.str();
}

std::atomic<long> g_allocs{-1};
void probe(long frame) {
  if (frame == 5) {
    alloc_probe::count = 0;
    alloc_probe::armed = true;
  } else if (frame == 600) {
    alloc_probe::armed = false;
    g_allocs = alloc_probe::count.load();
  }
}

struct GuiEngineTest : vxtest::HeadlessEngineTest {};

TEST_F(GuiEngineTest, PointerStormOverTheWindowedGuiAllocatesNothing) {
  set_data_root("dat");  // the built-in show's data, made by the build
  vxtest::write_text(data / "storm.txt", pointer_storm(7, 10000));
  launch.input_file = data / "storm.txt";
  launch.trace_file = data / "trace.ctl";
  launch.frames = 600;
  for (const char* l : {"res_x=640", "res_y=480", "fps25", "nosound"}) config_add_line(l);
  config_add_builtin_show("0");
  gui_windowed = true;
  render_width = 640;
  render_height = 480;
  g_allocs = -1;
  engine_frame_probe = probe;
  run_engine();
  gui_windowed = false;
  EXPECT_EQ(frames_done.load(), 600);
  EXPECT_FALSE(gui_running()) << "the GUI ends with the engine";
  const auto bytes = vxtest::read_bytes(data / "trace.ctl");
  const std::string trace(bytes.begin(), bytes.end());
  EXPECT_NE(trace.find(" monitor "), std::string::npos) << "the monitor selector was clicked";
  EXPECT_NE(trace.find(",mouse_wheel_button,"), std::string::npos) << "the pointer reached a row's preview";
#if !defined(VX_SANITIZED)
  EXPECT_EQ(g_allocs.load(), 0);
#endif
}

}  // namespace
