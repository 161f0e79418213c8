// Shared set-up for the control and timeline tests: fake modules on a small registry, a
// scratch data root, and helpers that run script text through the replay like the engine does.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/config.h"
#include "control/actions.h"
#include "control/control.h"
#include "control/key_state.h"
#include "control/macros.h"
#include "control/triggers.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/run_state.h"
#include "data/defines.h"
#include "data/paths.h"
#include "data_test_util.h"
#include "engine/rows.h"
#include "mixer/faders.h"
#include "mixer/final_stage.h"
#include "mixer/mixer.h"
#include "mixer/overlays.h"
#include "mixer/scene_fades.h"
#include "shell/state.h"
#include "timeline/events.h"
#include "timeline/replay.h"

namespace vxtest {

using namespace vx;

// What the fake modules received.
struct Received {
  // module is 'a' or 'b'. kind, character and modifiers are filled only for input messages.
  char module;
  int msg;
  int row;
  int kind;
  int character;
  uint32_t modifiers;
  std::string line;
};
// A function-local static shared by every test. The fixture clears it after load_sources, so
// loading messages do not count.
inline std::vector<Received>& received() {
  static std::vector<Received> r;
  return r;
}

struct FakeBlock {
  int32_t v = 0;
};
inline FakeBlock& fake_block(char id) {
  static FakeBlock a, b;
  // Any id other than 'a' gets b's block.
  return id == 'a' ? a : b;
}

inline void fake_module(char id, int msg, source_call& c) {
  // A null line is recorded as an empty string.
  Received r{id, msg, c.row, 0, 0, 0, c.line ? c.line : ""};
  if (msg == msg_input && c.input) {
    r.kind = c.input->kind;
    r.character = c.input->character;
    r.modifiers = c.input->modifiers;
  }
  received().push_back(r);
  report_block(c, fake_block(id));
}
inline void fake_a(int msg, source_call& c) { fake_module('a', msg, c); }
inline void fake_b(int msg, source_call& c) { fake_module('b', msg, c); }

inline const source_entry* fake_table() {
  // Two entries; callers pass the count 2 along with it.
  static const source_entry t[] = {
      {fake_a, "fa", "fa", kKindSource, 0},
      {fake_b, "fb", "fb", kKindSource, 0},
  };
  return t;
}

struct ControlFixture : ::testing::Test {
  ScratchDir data;
  void SetUp() override {
    config_clear();
    log_reset();
    // Points the data root at the scratch directory. TearDown restores "dat".
    set_data_root(data.str());
    render_width = 8;
    render_height = 4;
    // These are globals that persist from test to test, so each is reset before every test.
    engine_state = kEngineRunning;
    engine_clock = EngineClock();
    row_render_state.frame_delta = 0;
    for (int n = 0; n < 3; ++n) row_render_state.fade_set[n] = row_render_state.fade_in_use[n] = 0;
    clear_events();
    clear_defines();
    set_no_record(false);
    mixer_reset();
    final_params = FinalParams();
    overlays_reset();
    scene_fades_reset();
    set_source_table(fake_table(), 2);
    // Both fake sources are enabled in the config before load_sources reads it.
    config_add_line("source_fa");
    config_add_line("source_fb");
    load_sources();
    // Cleared after loading so that each test sees only the messages it causes.
    received().clear();
    control_reset(4, 2);
  }
  void TearDown() override {
    // Control is shut down before the sources are, and the table is removed only after both.
    control_shutdown();
    shutdown_sources();
    set_source_table(nullptr, 0);
    clear_events();
    clear_defines();
    config_clear();
    set_data_root("dat");
    launch = LaunchOptions();
    engine_state = kEngineRunning;
    engine_clock = EngineClock();
  }
  // Loads timeline text into the list (appending) and replays everything due at `now`.
  static void play(const std::string& text, int32_t now, bool record = false) {
    parse_record_text(text.data(), text.size());
    step(now, record);
  }
  // One control step of the engine at `now`: the recorder (when asked), time triggers,
  // replay, frame clear.
  static void step(int32_t now, bool record = false) {
    engine_clock.time = now;
    // The recorder runs before triggers and replay, so it sees values as they stood before this
    // step's actions.
    if (record) recorder_step();
    triggers_step();
    replay_step(now);
    control_frame_clear();
  }
  // Dispatches one action line at `now` as a replayed event would be.
  static void act(const char* line, int32_t now = 0) {
    int32_t base = now;
    // Scheduled with a local copy of now as the base time, then replayed at now.
    schedule_line(base, line, false);
    engine_clock.time = now;
    replay_step(now);
    actions_frame_clear();
  }
  static std::vector<std::string> event_lines() {
    std::vector<std::string> out;
    char t[16];
    for (int i = 0; i < event_count(); ++i) {
      const control_event* e = event_at(i);
      format_time(e->time, t);
      // The key comes first, then the value if there is one. Key "mixer" with value
      // "cross_fade3,77" at 500 ms gives "00:00:00.500,mixer,cross_fade3,77".
      out.push_back(std::string(t) + "," + e->key + (e->value ? std::string(",") + e->value : ""));
    }
    return out;
  }
  static std::vector<std::string> events_with(const std::string& part) {
    std::vector<std::string> out;
    for (const auto& l : event_lines())
      if (l.find(part) != std::string::npos) out.push_back(l);
    return out;
  }
  static bool logged(const std::string& line) {
    for (const auto& l : log_lines())
      if (l == line) return true;
    return false;
  }
  static int32_t param(const char* name) { return *find_mixer_param(name)->live; }
};

}  // namespace vxtest
