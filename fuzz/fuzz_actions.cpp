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
#include "engine/rows.h"
#include "mixer/mixer.h"
#include "platform/platform.h"
#include "shell/connect.h"
#include "fuzz_engine.h"
#include "timeline/events.h"
#include "timeline/replay.h"

namespace {

void setup_once() {
  static bool done = false;
  if (done) return;
  done = true;
  vxfuzz::start_engine(nullptr, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setup_once();
  vxfuzz::fresh_control();
  vx::clear_defines();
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
