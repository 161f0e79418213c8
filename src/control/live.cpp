#include "control/live.h"

#include <cstdarg>
#include <cstdio>

#include "control/actions.h"
#include "control/macros.h"
#include "core/clock.h"
#include "timeline/events.h"

namespace vx {

bool live_action(const char* key, const char* value, bool carry_out) {
  if (!key || !*key) return false;
  if (!carry_out) {
    trace_line(key, value);
    record_event(engine_time(), key, value, 1);
    return true;
  }
  // Carried out like a replayed event, and recorded with its macros already expanded so that
  // the saved performance replays the same values.
  control_event ev;
  ev.time = engine_time();
  ev.key = key;
  ev.value = value;
  ev.played = 1;
  expand_macro(ev);
  record_event(ev.time, ev.key, ev.value, 1);
  return dispatch_action(ev);  // traces what it carries out
}

bool live_record(int32_t time, const char* key, const char* value, uint8_t played) {
  if (played) trace_line(key, value);
  return record_event(time, key, value, played);
}

void live_note(const char* fmt, ...) {
  char text[256];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  trace_note(text);
}

}  // namespace vx
