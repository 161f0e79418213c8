#include "timeline/replay.h"

#include "config/config.h"
#include "core/clock.h"
#include "core/log.h"
#include "platform/platform.h"
#include "timeline/journal.h"

namespace vx {

LoopRange loop_range;

namespace {
EventHandler g_first = nullptr;
EventHandler g_second = nullptr;
}  // namespace

void set_replay_handlers(EventHandler first, EventHandler second) {
  g_first = first;
  g_second = second;
}

void clock_jump(int32_t t) {
  // The frame before the jump keeps its length, so the measured rate stays sane.
  engine_clock.previous = time_sum(t, -(int64_t{engine_clock.time} - engine_clock.previous));
  engine_clock.restart_offset = t;
  clock_set(engine_clock, t);
  engine_clock.start_stamp = static_cast<int32_t>(plat::platform().clock->now_ms());
}

void timeline_load_replay() {
  journal_close(false);
  clear_events();
  recording_restart();
  set_no_record(config_has("norecord") != 0);
  loop_range = LoopRange();
  if (config_has_value("record")) {
    // A journal from a run that did not end normally becomes a record file first.
    journal_recover(config_text("record"));
    if (!config_has("norecord")) journal_open(config_text("record"));
  }
  if (config_has_value("replay")) {
    const char* name = config_text("replay");
    log_message("> REPLAY < %s", name);
    load_record_file(name);
    int32_t start = find_event_time("start");
    engine_clock.restart_offset = start < 0 ? 0 : start;
  }
  if (config_has("restart")) {
    if (config_has("restart_time")) {
      // Digits only: the setup screen's "00:00:00.000" reads as 0.
      const char* t = config_text("restart_time");
      int32_t v = 0;
      while (*t >= '0' && *t <= '9' && v < 214748364) v = v * 10 + (*t++ - '0');
      engine_clock.restart_offset = v;
      record_event(v, "restart", nullptr, 1);
      log_message(">> RESTART = %d", v);
    } else {
      log_message("!! NO_RESTART_TIME !!");
    }
  }
  if (engine_clock.restart_offset > 0) mark_played_until(engine_clock.restart_offset - 1);
}

void replay_step(int engine_time) { replay_due(engine_time, g_first, g_second); }

void timeline_save_record() {
  if (!config_has_value("record") || config_has("norecord")) return;
  std::string used;
  const bool saved = save_record_file(config_text("record"), &used);
  if (saved) log_message("> timeline < saved %s", used.c_str());
  // Without a saved record file the journal stays, and the next start recovers it.
  journal_close(saved);
}

void timeline_loop_step() {
  if (!loop_range.active || engine_clock.time < loop_range.end) return;
  const int64_t step = int64_t{engine_clock.time} - engine_clock.previous;
  engine_clock.restart_offset = loop_range.start;
  rearm_from(loop_range.start);
  engine_clock.start_stamp = static_cast<int32_t>(plat::platform().clock->now_ms());
  clock_set(engine_clock, loop_range.start);
  engine_clock.previous = time_sum(engine_clock.restart_offset, -step);
}

}  // namespace vx
