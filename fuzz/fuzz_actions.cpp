// The action dispatcher: every line of the input is scheduled as a script line and the
// replay carries the events out through the same handlers as the engine, for a few frames.
// A leading 0x01 byte repeats the rest into a single line of more than 100 kB.
#include <cstddef>
#include <cstdint>
#include <string>

#include "config/config.h"
#include "control/actions.h"
#include "control/control.h"
#include "control/macros.h"
#include "control/triggers.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/run_state.h"
#include "data/defines.h"
#include "data/paths.h"
#include "engine/rows.h"
#include "mixer/mixer.h"
#include "platform/platform.h"
#include "shell/connect.h"
#include "timeline/events.h"
#include "timeline/replay.h"

namespace {

void setup_once() {
  static bool done = false;
  if (done) return;
  done = true;
  vx::plat::platform_set(vx::plat::make_headless_platform(1));
  // Nothing the input names can be read: inserts meet a missing file.
  vx::set_data_root("/nonexistent-vexmira-fuzz-data");
  vx::render_width = 16;
  vx::render_height = 8;
  vx::config_clear();
  vx::connect_layers();
  vx::load_sources();
  vx::mixer_reset();
  // Room for the event list. No helper thread grows it here, so inside the loop a script that
  // floods the list meets this limit and recording ends, as it would when memory ran out.
  vx::events_reserve(65536, 8u << 20);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setup_once();
  vx::log_reset();
  vx::clear_events();
  vx::clear_defines();
  vx::engine_clock = vx::EngineClock();
  vx::control_reset(8, 4);
  vx::recording_restart();
  vx::engine_loop_running = true;
  std::string text(reinterpret_cast<const char*>(data), size);
  if (size > 1 && data[0] == 1) {
    std::string unit = text.substr(1);
    text.clear();
    while (text.size() < 100 * 1024 + 7) text += unit;
  }
  vx::schedule_script_text(text.data(), text.size(), 0);
  int32_t base = 0;
  vx::schedule_line(base, text.c_str(), true);
  for (int frame = 0; frame < 8; ++frame) {
    vx::engine_clock.time = frame * 40;
    vx::recorder_step();
    vx::triggers_step();
    vx::replay_step(vx::engine_clock.time);
    vx::control_frame_clear();
    vx::timeline_loop_step();
  }
  vx::engine_loop_running = false;
  vx::engine_state = vx::kEngineRunning;
  vx::control_shutdown();
  vx::clear_events();
  return 0;
}
