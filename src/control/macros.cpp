#include "control/macros.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/log.h"
#include "core/random.h"
#include "data/defines.h"
#include "data/fields.h"

namespace vx {

namespace {

// Working buffers: one script line, one expanded value. The frame loop allocates nothing.
char g_line[kTimelineLineMax + 1];
char g_expanded[kMacroValueMax + 64];

// Copies [b, e) into out (capacity cap), trimmed and lower-cased; false when it does not fit.
bool take_lower(const char* b, const char* e, char* out, size_t cap) {
  size_t n = static_cast<size_t>(e - b);
  if (n >= cap) return false;
  std::memcpy(out, b, n);
  out[n] = 0;
  trim_lower(out);
  return true;
}

void schedule_one(int32_t& base, const char* b, const char* e) {
  if (!take_lower(b, e, g_line, sizeof g_line)) {
    log_message("!! script: line longer than %d characters dropped", static_cast<int>(kTimelineLineMax));
    return;
  }
  const char* l = g_line;
  if (!*l || *l == '#' || *l == ';') return;
  const char* body = l;
  if (is_absolute_time(l) && l[12] == ',') {
    base = parse_absolute_time(l);
    body = l + 13;
  } else if (*l == '+') {
    const char* comma = std::strchr(l, ',');
    if (!comma) return;  // an offset with no action
    char num[64];
    if (!take_lower(l + 1, comma, num, sizeof num) || !add_time_offset(base, num)) {
      log_message("!! script: time out of range, line dropped: %s", l);
      return;
    }
    body = comma + 1;
  }
  const char* comma = std::strchr(body, ',');
  char key[128];
  if (!take_lower(body, comma ? comma : body + std::strlen(body), key, sizeof key) || !*key) return;
  schedule_event(base, key, comma ? comma + 1 : nullptr);
}

// "lo,hi" style fields of a macro, read with defines.
int32_t macro_number(const char* macro, int n) {
  char f[64];
  read_field(macro, f, sizeof f, n, ',', true);
  return read_number_with_defines(f);
}

// g_expanded := value with [open, close] replaced by `middle`. False when it does not fit.
bool splice(const char* value, const char* open, const char* close, const char* middle) {
  const size_t pre = static_cast<size_t>(open - value);
  const size_t mid = std::strlen(middle);
  const size_t post = std::strlen(close + 1);
  if (pre + mid + post + 1 > sizeof g_expanded) return false;
  std::memcpy(g_expanded, value, pre);
  std::memcpy(g_expanded + pre, middle, mid);
  std::memcpy(g_expanded + pre + mid, close + 1, post + 1);
  return true;
}

bool splice_number(const char* value, const char* open, const char* close, int32_t v) {
  char num[16];
  std::snprintf(num, sizeof num, "%d", v);
  return splice(value, open, close, num);
}

void expand_for(control_event& ev, const char* value, const char* open, const char* close, const char* macro) {
  const int32_t from = std::clamp(macro_number(macro, 1), -10240, 10240);
  const int32_t to = std::clamp(macro_number(macro, 2), -10240, 10240);
  const int32_t step = std::clamp(macro_number(macro, 3), 0, 512);
  const int32_t t0 = ev.time;
  // The ramp ends by the last engine time there is.
  const int32_t duration = std::clamp(macro_number(macro, 4), 0, static_cast<int32_t>(std::min<int64_t>(65536, int64_t{INT32_MAX} - std::max(t0, 0))));
  const char* key = ev.key;
  // The first value goes on this event. With equal ends or a zero step there is no ramp,
  // only the final event (a zero step would otherwise never reach the end).
  if (step > 0 && from != to) {
    const int32_t dir = from < to ? 1 : -1;
    for (int32_t v = from + dir * step; dir > 0 ? v < to : v > to; v += dir * step) {
      const int64_t at = t0 + static_cast<int64_t>(v - from) * duration / (to - from);
      // A full event list ends the ramp: the rest could not be kept anyway.
      if (!splice_number(value, open, close, v) || !schedule_event(static_cast<int32_t>(at), key, g_expanded)) return;
    }
  }
  if (splice_number(value, open, close, to)) schedule_event(static_cast<int32_t>(t0 + duration), key, g_expanded);
  if (splice_number(value, open, close, from)) set_event_value(ev, g_expanded);
}

}  // namespace

int32_t read_time_field(const char* text, int32_t base) {
  if (!text) return base;
  while (*text == ' ') ++text;
  if (is_absolute_time(text)) return parse_absolute_time(text);
  if (*text == '+' || *text == '-') {
    const int64_t t = static_cast<int64_t>(base) + read_number_with_defines(text);
    return static_cast<int32_t>(std::clamp<int64_t>(t, INT32_MIN, INT32_MAX));
  }
  return read_number_with_defines(text);
}

void schedule_line(int32_t& base, const char* line, bool split) {
  if (!line) return;
  const char* end = line + std::strlen(line);
  if (!split) {
    schedule_one(base, line, end);
    return;
  }
  const char* b = line;
  while (b <= end) {
    const char* e = std::strchr(b, ';');
    if (!e) e = end;
    schedule_one(base, b, e);
    b = e + 1;
  }
}

void schedule_script_text(const char* text, size_t size, int32_t base) {
  size_t pos = 0;
  while (pos < size) {
    size_t e = pos;
    while (e < size && text[e] != '\n') ++e;
    // Carriage returns and zero bytes are not part of a line.
    size_t n = 0;
    bool too_long = false;
    for (size_t k = pos; k < e; ++k) {
      if (text[k] == '\r' || text[k] == 0) continue;
      if (n >= kTimelineLineMax) {
        too_long = true;
        break;
      }
      g_expanded[n++] = text[k];
    }
    g_expanded[n] = 0;
    pos = e < size ? e + 1 : e;
    if (too_long) {
      log_message("!! script: line longer than %d characters dropped", static_cast<int>(kTimelineLineMax));
      continue;
    }
    schedule_line(base, g_expanded, false);
  }
}

void expand_macro(control_event& ev) {
  const char* value = ev.value;
  if (!value || std::strchr(value, ';')) return;
  const size_t len = std::strlen(value);
  if (len > kMacroValueMax) return;
  const char* open = std::strchr(value, '{');
  if (!open) return;
  const char* close = std::strchr(open + 1, '}');
  if (!close) return;
  char macro[256];
  const size_t mlen = static_cast<size_t>(close - open - 1);
  if (mlen >= sizeof macro) return;
  std::memcpy(macro, open + 1, mlen);
  macro[mlen] = 0;
  char word[16];
  read_field(macro, word, sizeof word, 0, ',', true);
  if (std::strcmp(word, "rnd") == 0) {
    const int32_t lo = std::clamp(macro_number(macro, 1), -512, 512);
    const int32_t hi = std::clamp(macro_number(macro, 2), -512, 512);
    if (hi < lo) return;
    const int32_t v = lo + engine_rand() % (hi - lo + 1);
    if (splice_number(value, open, close, v)) set_event_value(ev, g_expanded);
  } else if (std::strcmp(word, "str") == 0) {
    char name[kStringDefineNameMax + 1];
    read_field(macro, name, sizeof name, 1, ',', true);
    const char* text = find_string_define(name);
    if (splice(value, open, close, text ? text : "")) set_event_value(ev, g_expanded);
  } else if (std::strcmp(word, "for") == 0) {
    expand_for(ev, value, open, close, macro);
  }
}

}  // namespace vx
