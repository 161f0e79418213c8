// The engine as the control fuzzers need it: a headless platform, a tiny render size, a data
// tree where nothing can be read, the sources and mixer loaded and room for the event list; and
// the control state fresh for each input.
#pragma once
#include <cstddef>

#include "config/config.h"
#include "control/control.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/run_state.h"
#include "data/paths.h"
#include "engine/rows.h"
#include "mixer/mixer.h"
#include "platform/platform.h"
#include "shell/connect.h"
#include "timeline/events.h"
#include "timeline/replay.h"

namespace vxfuzz {

// Once per process, with the configuration lines the fuzzer wants.
inline void start_engine(const char* const* config_lines, size_t count) {
  vx::plat::platform_set(vx::plat::make_headless_platform(1));
  // Nothing the input names can be read: inserts meet a missing file.
  vx::set_data_root("/nonexistent-vexmira-fuzz-data");
  vx::render_width = 16;
  vx::render_height = 8;
  vx::config_clear();
  for (size_t i = 0; i < count; ++i) vx::config_add_line(config_lines[i]);
  vx::connect_layers();
  vx::load_sources();
  vx::mixer_reset();
  // Room for the event list. No helper thread grows it here, so inside the loop a script that
  // floods the list meets this limit and recording ends, as it would when memory ran out.
  vx::events_reserve(65536, 8u << 20);
}

// Before each input: an empty log and event list, the clock at zero, the control state new.
inline void fresh_control() {
  vx::log_reset();
  vx::clear_events();
  vx::engine_clock = vx::EngineClock();
  vx::control_reset(8, 4);
  vx::recording_restart();
}

}  // namespace vxfuzz
