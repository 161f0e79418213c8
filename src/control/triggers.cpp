/*
 * Keeps the triggers in a fixed table in insertion order and turns their conditions into scheduled
 * events. trigger_add parses "type,data" and appends an entry, and evaluate_triggers runs the test
 * of every unfired entry of one type. Each test reads comma fields from the entry's data and, when
 * its condition holds, calls record_event at the current engine time with a key field and the rest
 * of the line as value. The returned flag decides whether the entry is tested again, and
 * trigger_remove either sets that flag or erases an entry.
 */
#include "control/triggers.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "config/config.h"
#include "control/key_state.h"
#include "control/macros.h"
#include "core/clock.h"
#include "core/log.h"
#include "data/fields.h"
#include "sound/beat.h"
#include "timeline/events.h"

namespace vx {

// Read by the module tests, which clear an instrument's hit flag once it has been acted on.
ModuleState module_state;
// Indexed by button number minus one.
uint8_t joystick_button_events[32] = {};

namespace {

// Insertion order is table order; removal closes the gap.
trigger g_triggers[kMaxTriggers];
// Entries at index g_count and above are stale and are overwritten by the next add.
int g_count = 0;

struct TypeName {
  const char* word;
  uint8_t type;
};
// A word missing from this table makes trigger_add and trigger_remove log and refuse the line.
constexpr TypeName kTypes[] = {
    {"time", kTrigTime},
    {"module_instrument", kTrigModuleInstrument},
    {"module_position", kTrigModulePosition},
    {"key_down", kTrigKeyDown},
    {"key_up", kTrigKeyUp},
    {"joy_button_down", kTrigJoyButtonDown},
    {"joy_button_up", kTrigJoyButtonUp},
    {"joy_analog", kTrigJoyAnalog},
    {"beat", kTrigBeat},
};

// Exact, case-sensitive match; -1 for any other word.
int type_from_word(const char* w) {
  for (const auto& t : kTypes)
    if (std::strcmp(t.word, w) == 0) return t.type;
  return -1;
}

// Text after the n-th comma (n >= 1), or null when there are fewer commas.
const char* after_comma(const char* s, int n) {
  // For example, after_comma("a,b,c", 2) gives "c", and n = 0 returns s unchanged.
  for (; n > 0; --n) {
    s = std::strchr(s, ',');
    if (!s) return nullptr;
    ++s;
  }
  return s;
}

// Field n counts from 0, with commas as separators.
void field(const char* data, int n, char* out, size_t cap) { read_field(data, out, cap, n, ',', true); }

// Schedules the action whose key is field `n` of the data; the value is everything after it.
void schedule_action(const char* data, int n) {
  char key[128];
  field(data, n, key, sizeof key);
  // An empty key schedules nothing. The value is null when no field follows the key: for data
  // "5,fade,1,2" and n = 1, the key is "fade" and the value is "1,2".
  if (!*key) return;
  record_event(engine_time(), key, after_comma(data, n + 1), 0);
}

bool key_field_empty(const char* data, int n) {
  // Only emptiness matters, so a few bytes are enough.
  char key[4];
  field(data, n, key, sizeof key);
  return !*key;
}

// The trigger test: returns the new fired flag.
uint8_t test(trigger& t) {
  char a[64], b[64];
  switch (t.type) {
    // Returning 1 retires the entry. A missing time does this at once, and a reached time does it
    // after scheduling, so a time trigger acts once.
    case kTrigTime: {
      field(t.data, 0, a, sizeof a);
      if (!*a) {
        log_message("bad trigger data");
        return 1;
      }
      if (key_field_empty(t.data, 1)) return 0;
      if (engine_time() < read_time_field(a, t.time)) return 0;
      schedule_action(t.data, 1);
      return 1;
    }
    // Returns 0 even after acting, so every new hit of the instrument schedules again. Clearing
    // hit makes one hit schedule only once. An index outside 0..255 is ignored.
    case kTrigModuleInstrument: {
      field(t.data, 0, a, sizeof a);
      if (!*a) {
        log_message("bad trigger data");
        return 1;
      }
      const int n = parse_int(a);
      if (n < 0 || n >= kModuleInstruments || !module_state.instrument[n].hit) return 0;
      module_state.instrument[n].hit = 0;
      schedule_action(t.data, 1);
      return 0;
    }
    // Data "3,7,key,value" acts on every evaluation while the position is (3, 7), with the key in
    // field 2.
    case kTrigModulePosition: {
      field(t.data, 0, a, sizeof a);
      field(t.data, 1, b, sizeof b);
      if (!*a || !*b) {
        log_message("bad trigger data");
        return 1;
      }
      if (parse_int(a) == module_state.position[0] && parse_int(b) == module_state.position[1]) schedule_action(t.data, 2);
      return 0;
    }
    case kTrigKeyDown: {
      if (key_field_empty(t.data, 1)) return 1;
      field(t.data, 0, a, sizeof a);
      // A character of 0 means no key, so nothing matches. The stored first character is compared
      // as written with the lower-cased key.
      const int c = std::tolower(key_state.character & 0xFF);
      if (*a && c && static_cast<unsigned char>(a[0]) == c) schedule_action(t.data, 1);
      return 0;
    }
    case kTrigJoyButtonDown:
    case kTrigJoyButtonUp: {
      if (key_field_empty(t.data, 1)) return 1;
      field(t.data, 0, a, sizeof a);
      // Out-of-range numbers land on the ends: "0" reads button 1 and "40" reads button 32.
      const int n = std::clamp(parse_int(a), 1, 32);
      if (joystick_button_events[n - 1] == (t.type == kTrigJoyButtonDown ? 1 : 2)) schedule_action(t.data, 1);
      return 0;
    }
    case kTrigBeat: {
      field(t.data, 0, a, sizeof a);
      if (!*a) {
        log_message("bad trigger data");
        return 1;
      }
      if (key_field_empty(t.data, 1)) return 1;
      // The count that triggers the action is clamped to 1..65536.
      const uint32_t every = static_cast<uint32_t>(std::clamp(parse_int(a), 1, 65536));
      // Several beats in one frame only come after a stall; each still counts. A count that
      // went back (the sound started over) counts from there.
      const uint32_t heard = beat_clock.count >= t.beats_seen ? beat_clock.count - t.beats_seen : 0;
      // At most 64 beats are taken per pass. Example with every = 4, beats = 6 and three new
      // beats: beats becomes 7, 8, 9, and only 8 schedules.
      for (uint32_t k = std::min<uint32_t>(heard, 64); k > 0; --k)
        if (++t.beats % every == 0) schedule_action(t.data, 1);
      // Storing the count makes the next pass see only newer beats. After a count that went back,
      // heard is 0 and this resets the baseline.
      t.beats_seen = beat_clock.count;
      return 0;
    }
    // Types with no test here keep their flag and schedule nothing.
    default:
      return t.fired;
  }
}

// Shifts later entries down by one to keep table order.
void erase(int i) {
  for (int k = i; k + 1 < g_count; ++k) g_triggers[k] = g_triggers[k + 1];
  --g_count;
}

// Splits "type,data": the type word and the data after the first comma (null when absent).
const char* split_type(const char* value, char* word, size_t cap) {
  // A null value gives an empty word, which callers refuse.
  if (!value) {
    *word = 0;
    return nullptr;
  }
  read_field(value, word, cap, 0, ',', true);
  const char* data = after_comma(value, 1);
  // An empty remainder counts as absent: "beat," gives the word "beat" and null data.
  return data && *data ? data : nullptr;
}

}  // namespace

void trigger_add(int32_t time, const char* value) {
  char word[32];
  const char* data = split_type(value, word, sizeof word);
  if (!*word || !data) {
    log_message("!! error insert trigger");
    return;
  }
  const int type = type_from_word(word);
  if (type < 0) {
    log_message("trigger: unknown type '%s'", word);
    return;
  }
  const size_t n = std::strlen(data);
  // n + 1 bytes, terminator included, must fit data, so at most 1023 characters.
  if (n > kTriggerDataMax || g_count >= kMaxTriggers) {
    log_message("!! error insert trigger");
    return;
  }
  trigger& t = g_triggers[g_count++];
  t.time = time;
  t.type = static_cast<uint8_t>(type);
  t.fired = 0;
  // Beats counted before creation are not counted.
  t.beats_seen = beat_clock.count;
  t.beats = 0;
  std::memcpy(t.data, data, n + 1);
}

// Module and beat entries are retired by setting fired, which leaves them in the table. Every
// match is retired, and position entries must match both fields. Key entries are erased, but only
// the first match. Other types change nothing.
void trigger_remove(const char* value) {
  char word[32];
  const char* data = split_type(value, word, sizeof word);
  if (!*word || !data) {
    log_message("!! error trigger remove");
    return;
  }
  const int type = type_from_word(word);
  if (type < 0) {
    log_message("trigger: unknown type '%s'", word);
    return;
  }
  char a[64], b[64], ta[64], tb[64];
  read_field(data, a, sizeof a, 0, ',', true);
  read_field(data, b, sizeof b, 1, ',', true);
  if (type == kTrigModuleInstrument || type == kTrigModulePosition || type == kTrigBeat) {
    for (int i = 0; i < g_count; ++i) {
      trigger& t = g_triggers[i];
      if (t.type != type) continue;
      read_field(t.data, ta, sizeof ta, 0, ',', true);
      read_field(t.data, tb, sizeof tb, 1, ',', true);
      if (std::strcmp(ta, a) == 0 && (type != kTrigModulePosition || std::strcmp(tb, b) == 0)) t.fired = 1;
    }
  } else if (type == kTrigKeyDown || type == kTrigKeyUp) {
    // The lower-cased first character of the request is compared with each stored first character
    // as written.
    const int c = std::tolower(static_cast<unsigned char>(a[0]));
    for (int i = 0; i < g_count; ++i) {
      const trigger& t = g_triggers[i];
      if (t.type != type) continue;
      read_field(t.data, ta, sizeof ta, 0, ',', true);
      if (static_cast<unsigned char>(ta[0]) == c) {
        erase(i);
        return;
      }
    }
  }
}

// Entries already fired stay in the table and are skipped.
void evaluate_triggers(int type) {
  // A fired action only schedules an event, so the table does not change under the walk.
  for (int i = 0; i < g_count; ++i) {
    trigger& t = g_triggers[i];
    if (t.type == type && !t.fired) t.fired = test(t);
  }
  // The frame's time pass also hands the frame's beats to the beat triggers.
  if (type == kTrigTime) evaluate_triggers(kTrigBeat);
}

// Only the count is reset, and later adds overwrite the old entries.
void triggers_clear() { g_count = 0; }
int trigger_count() { return g_count; }
// Null for any index outside the live entries.
const trigger* trigger_at(int i) { return i >= 0 && i < g_count ? &g_triggers[i] : nullptr; }

// Position goes back to (-1, -1) and every instrument field to 0.
void module_state_reset() { module_state = ModuleState(); }

}  // namespace vx
