// The event list's cost per frame against its length. One iteration is 1000 frames of a show
// that loops over 100 events (25 frames a second, the loop 4 s long, re-armed at every turn).
// The list holds those 100 events alone, or a million: half of them recorded before the loop,
// as hours of performance leave them, half scheduled after it, as a long timeline does.
// "ratio replay-1m-vs-100" in the summary is the second's time over the first's.
//
// BM_TimelineGoto20000: one frame in which 20000 "goto" lines, all at one time, jump back
// through the dispatcher, each re-arming what lies after its target.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "config/config.h"
#include "control/control.h"
#include "core/clock.h"
#include "core/log.h"
#include "platform/platform.h"
#include "timeline/events.h"
#include "timeline/replay.h"

namespace {

long g_fired = 0;
bool count_event(vx::control_event&) {
  ++g_fired;
  return true;
}

void replay_frames(benchmark::State& state, int total) {
  constexpr int32_t kLoop = 600000, kLoopMs = 4000;
  vx::clear_events();
  vx::recording_restart();
  vx::set_no_record(false);
  const int loop_events = 100, others = total - loop_events;
  char value[32];
  for (int i = 0; i < others / 2; ++i) {
    std::snprintf(value, sizeof value, "cross_fade,%d", i & 255);
    vx::record_event(i * (kLoop / (others / 2 + 1)), "mixer", value, 1);
  }
  for (int i = 0; i < loop_events; ++i) vx::schedule_event(kLoop + i * kLoopMs / loop_events, "nop", nullptr);
  for (int i = 0; i < others - others / 2; ++i) {
    std::snprintf(value, sizeof value, "blur,%d", i & 127);
    vx::schedule_event(kLoop + kLoopMs + 40 + i, "mixer", value);
  }
  vx::rearm_from(kLoop);
  int32_t now = kLoop;
  g_fired = 0;
  for (auto _ : state) {
    for (int f = 0; f < 1000; ++f) {
      now += 40;
      if (now >= kLoop + kLoopMs) {
        now = kLoop;
        vx::rearm_from(kLoop);
      }
      vx::replay_due(now, count_event, nullptr);
    }
  }
  // A label, not a counter: the CSV report needs the same counters on every benchmark.
  state.SetLabel(std::to_string(static_cast<double>(g_fired) / static_cast<double>(state.iterations() * 1000)) +
                 " events fired a frame");
  vx::clear_events();
}

}  // namespace

static void BM_TimelineReplay_100(benchmark::State& state) { replay_frames(state, 100); }
BENCHMARK(BM_TimelineReplay_100)->Unit(benchmark::kMillisecond);

static void BM_TimelineReplay_1m(benchmark::State& state) { replay_frames(state, 1000000); }
BENCHMARK(BM_TimelineReplay_1m)->Unit(benchmark::kMillisecond);

static void BM_TimelineGoto20000(benchmark::State& state) {
  static bool ready = false;
  if (!ready) {
    vx::plat::platform_set(vx::plat::make_headless_platform(1));
    ready = true;
  }
  vx::config_clear();
  vx::control_reset(0, 0);
  vx::clear_events();
  vx::recording_restart();
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "00:00:01.000,goto,00:00:00.500\n";
  vx::parse_record_text(text.data(), text.size());
  for (auto _ : state) {
    vx::engine_clock.time = 1000;
    vx::replay_step(1000);
  }
  if (vx::engine_clock.time != 500) state.SkipWithError("the goto lines did not jump");
  vx::clear_events();
  vx::engine_clock = vx::EngineClock();
}
BENCHMARK(BM_TimelineGoto20000)->Unit(benchmark::kMillisecond);
