#include "timeline/events.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/alloc.h"
#include "core/log.h"
#include "core/run_state.h"
#include "data/datafile.h"
#include "data/defines.h"
#include "data/fields.h"
#include "data/paths.h"
#include "platform/files.h"
#include "timeline/event_store.h"
#include "timeline/journal.h"

namespace vx {

namespace {

// The list links nodes of the event store by index; an index stays valid until its event is
// removed, so a handler may insert while replay holds an event.
EventNode& N(int32_t i) { return event_node(i); }

int32_t g_head = -1, g_tail = -1;
int g_count = 0;
// What a timeline stop took out of the list: kept for the record file, in list order.
int32_t g_retired_head = -1, g_retired_tail = -1;
int g_retired_count = 0;
// The nodes of the last two insertions: scripts insert at the current time while ramps and
// triggers insert ahead of it, so a walk that starts at one of them stays short.
int32_t g_hint[2] = {-1, -1};
uint32_t g_order_generation = 0;  // bumped when events are removed
bool g_recording = true;
bool g_no_record = false;

// Replay starts at the cursor: every event before it is played; -1 when every event is. It
// moves back when an unplayed event goes in before it, on re-arming and on removal, and
// forward as replay passes events, so a frame costs what its due events cost, not the list.
int32_t g_cursor = -1;
// Set when the cursor moved back while replay walked: the walk does not carry it forward.
bool g_moved_back = false;

// Played flags. Re-arming from t and marking played up to t touch every event of a range,
// so they are kept as range operations and applied when a flag is read: an event's flag is
// its own (set when it went in or fired, at its stamp) unless a newer operation covers it.
// Only the operations not covered by a newer one are kept, so both stacks stay short, and
// 20000 "goto" lines in one frame cost what 20000 events cost.
struct RangeOp {
  int32_t t;
  uint64_t epoch;
};
constexpr int kRangeOps = 256;
RangeOp g_rearm[kRangeOps];  // every event at or after t unplayed; t and epoch ascending
int g_rearm_n = 0;
RangeOp g_mark[kRangeOps];  // every event at or before t played; t descending, epoch ascending
int g_mark_n = 0;
uint64_t g_epoch = 0;        // the last stamp or operation
uint64_t g_range_epoch = 0;  // the newest operation

bool is_played(const EventNode& n) {
  if (n.stamp > g_range_epoch) return n.ev.played != 0;
  const int32_t t = n.ev.time;
  uint64_t newest = n.stamp;
  bool played = n.ev.played != 0;
  int lo = 0, hi = g_rearm_n;
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (g_rearm[mid].t <= t) lo = mid + 1;
    else hi = mid;
  }
  if (lo > 0 && g_rearm[lo - 1].epoch > newest) {
    newest = g_rearm[lo - 1].epoch;
    played = false;
  }
  lo = 0;
  hi = g_mark_n;
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (g_mark[mid].t >= t) lo = mid + 1;
    else hi = mid;
  }
  if (lo > 0 && g_mark[lo - 1].epoch > newest) played = true;
  return played;
}

void set_played(EventNode& n, bool played) {
  n.ev.played = played ? 1 : 0;
  n.stamp = ++g_epoch;
}

// Writes every event's flag into the event and forgets the operations.
void settle_flags() {
  const uint64_t stamp = g_epoch + 1;
  for (int32_t i = g_head; i >= 0; i = N(i).next) {
    N(i).ev.played = is_played(N(i)) ? 1 : 0;
    N(i).stamp = stamp;
  }
  g_epoch = stamp;
  g_rearm_n = g_mark_n = 0;
}

void forget_flags() {
  g_rearm_n = g_mark_n = 0;
  g_range_epoch = g_epoch;
}

void push_range(RangeOp* ops, int& n, bool rearm, int32_t t) {
  while (n > 0 && (rearm ? ops[n - 1].t >= t : ops[n - 1].t <= t)) --n;
  if (n == kRangeOps) settle_flags();
  ops[n++] = {t, ++g_epoch};
  g_range_epoch = g_epoch;
}

void link_after(int32_t i, int32_t after) {
  EventNode& n = N(i);
  if (after < 0) {
    n.prev = -1;
    n.next = g_head;
    if (g_head >= 0) N(g_head).prev = i;
    g_head = i;
    if (g_tail < 0) g_tail = i;
  } else {
    n.prev = after;
    n.next = N(after).next;
    if (n.next >= 0) N(n.next).prev = i;
    else g_tail = i;
    N(after).next = i;
  }
  ++g_count;
}

// The event after which one at `time` goes: the last event not later than it.
int32_t insertion_point(int32_t time) {
  // Appending costs one comparison; otherwise the walk starts at the previous insertion,
  // which keeps a ramp of thousands of events, or many events at one time ahead of later
  // ones, linear.
  int32_t at = g_tail;
  if (at < 0 || N(at).ev.time <= time) return at;
  // Forward from the latest hint not later than the new event, else back from the earliest
  // hint later than it (or from the newest event).
  int32_t below = -1, above = at;
  for (int32_t h : g_hint) {
    if (h < 0) continue;
    const int32_t ht = N(h).ev.time;
    if (ht <= time) {
      if (below < 0 || ht > N(below).ev.time) below = h;
    } else if (ht < N(above).ev.time) {
      above = h;
    }
  }
  at = below >= 0 ? below : above;
  if (N(at).ev.time <= time) {
    while (N(at).next >= 0 && N(N(at).next).ev.time <= time) at = N(at).next;
  } else {
    while (at >= 0 && N(at).ev.time > time) at = N(at).prev;
  }
  return at;
}

// Texts longer than any line the engine reads or builds are refused alone; they must not
// end recording.
constexpr size_t kEventTextMax = kEventTextChunk / 4;

bool insert(int32_t time, const char* key, const char* value, uint8_t played) {
  if (!g_recording) return false;
  if (!key) key = "";
  const size_t nk = std::strlen(key), nv = value ? std::strlen(value) : 0;
  if (nk > kEventTextMax || nv > kEventTextMax) {
    log_message("!! event text too long, not recorded");
    return false;
  }
  const int32_t i = event_node_take();
  const char* k = i >= 0 ? event_text_store(key, nk) : nullptr;
  const char* v = (k && value) ? event_text_store(value, nv) : nullptr;
  if (i < 0 || !k || (value && !v)) {
    if (i >= 0) event_nodes_give(i, i, 1);
    g_recording = false;
    log_message("Record ALLOC ERROR - stopping event recording");
    return false;
  }
  EventNode& n = N(i);
  n.ev.time = time;
  n.ev.key = k;
  n.ev.value = v;
  set_played(n, played != 0);
  link_after(i, insertion_point(time));
  if (g_hint[0] != i) {
    g_hint[1] = g_hint[0];
    g_hint[0] = i;
  }
  // An unplayed event before the cursor (equal times go after it) is where replay resumes.
  if (!played && (g_cursor < 0 || time < N(g_cursor).ev.time)) {
    g_cursor = i;
    g_moved_back = true;
  }
  journal_append(time, k, v);
  return true;
}

// The list is empty: nothing refers to a node any more.
void reset_list() {
  g_head = g_tail = -1;
  g_count = 0;
  g_hint[0] = g_hint[1] = -1;
  g_cursor = -1;
  forget_flags();
  ++g_order_generation;
}

}  // namespace

void events_reserve(int nodes, size_t text_bytes) { event_store_reserve(nodes, text_bytes); }
void events_start_helper() { event_store_start_helper(); }
void events_stop_helper() { event_store_stop_helper(); }

void set_no_record(bool on) { g_no_record = on; }
void recording_restart() {
  g_recording = true;
  event_store_clear_failure();
}
bool recording_enabled() { return g_recording && !g_no_record; }

bool record_event(int32_t time, const char* key, const char* value, uint8_t played) {
  // "norecord" stops live input from being recorded; scripted events still get scheduled.
  if (g_no_record && played) return false;
  return insert(time, key, value, played);
}

bool schedule_event(int32_t time, const char* key, const char* value) { return insert(time, key, value, 0); }

bool set_event_value(control_event& ev, const char* value) {
  if (!value) {
    ev.value = nullptr;
    return true;
  }
  const char* v = event_text_store(value, std::strlen(value));
  if (!v) return false;
  ev.value = v;
  return true;
}

void clear_events() {
  if (g_head >= 0) event_nodes_give(g_head, g_tail, g_count);
  if (g_retired_head >= 0) event_nodes_give(g_retired_head, g_retired_tail, g_retired_count);
  g_retired_head = g_retired_tail = -1;
  g_retired_count = 0;
  reset_list();
  event_texts_drop();
}

void retire_events() {
  // Merged into what earlier stops retired, in time order; on equal times the older first.
  int32_t r = g_retired_head, i = g_head, head = -1, tail = -1;
  while (r >= 0 || i >= 0) {
    int32_t& from = (i < 0 || (r >= 0 && N(r).ev.time <= N(i).ev.time)) ? r : i;
    const int32_t x = from;
    from = N(x).next;
    N(x).prev = tail;
    if (tail >= 0) N(tail).next = x;
    else head = x;
    tail = x;
  }
  if (tail >= 0) N(tail).next = -1;
  g_retired_head = head;
  g_retired_tail = tail;
  g_retired_count += g_count;
  reset_list();
}

int event_count() { return g_count; }

int newest_events(int32_t now, const control_event** out, int max) {
  int32_t i = g_cursor >= 0 ? g_cursor : g_tail;
  // Unplayed events after the cursor may be due already; later ones are skipped back over.
  while (i >= 0 && N(i).next >= 0 && N(N(i).next).ev.time <= now) i = N(i).next;
  while (i >= 0 && N(i).ev.time > now) i = N(i).prev;
  int n = 0;
  for (; i >= 0 && n < max; i = N(i).prev) out[n++] = &N(i).ev;
  return n;
}

const control_event* event_at(int idx) {
  int32_t i = g_head;
  while (i >= 0 && idx-- > 0) i = N(i).next;
  if (i < 0) return nullptr;
  // The flag as it stands, written into the event the caller reads.
  set_played(N(i), is_played(N(i)));
  return &N(i).ev;
}

int32_t find_event_time(const char* key) {
  for (int32_t i = g_head; i >= 0; i = N(i).next)
    if (std::strcmp(N(i).ev.key, key) == 0) return N(i).ev.time;
  return -1;
}

void mark_played_until(int32_t t) {
  if (g_head >= 0) push_range(g_mark, g_mark_n, false, t);
}

void rearm_from(int32_t t) {
  if (g_head < 0) return;
  push_range(g_rearm, g_rearm_n, true, t);
  // Back to the first event at or after t, when the cursor lies beyond it. The cursor's own
  // event is re-armed too, so a walk standing on it must not carry the cursor on.
  int32_t c = g_cursor;
  if (c >= 0 && N(c).ev.time < t) return;
  for (int32_t p = c >= 0 ? N(c).prev : g_tail; p >= 0 && N(p).ev.time >= t; p = N(p).prev) c = p;
  g_cursor = c;
  if (c >= 0) g_moved_back = true;
}

void delete_after(int32_t t) {
  int32_t keep = g_tail;
  int n = 0;
  while (keep >= 0 && N(keep).ev.time > t) {
    keep = N(keep).prev;
    ++n;
  }
  if (n == 0) return;
  // Every event after the cursor's is gone, so every one left is played.
  if (g_cursor >= 0 && N(g_cursor).ev.time > t) g_cursor = -1;
  event_nodes_give(keep >= 0 ? N(keep).next : g_head, g_tail, n);
  if (keep >= 0) N(keep).next = -1;
  else g_head = -1;
  g_tail = keep;
  g_count -= n;
  g_hint[0] = g_hint[1] = -1;
  ++g_order_generation;
}

void replay_due(int32_t now, EventHandler first, EventHandler second) {
  // A script that keeps inserting due events cannot hold the frame: the rest fire next frame.
  constexpr int kMaxFiredPerFrame = 20000;
  int fired = 0;
  const uint32_t gen = g_order_generation;
  g_moved_back = false;
  int32_t i = g_cursor;
  while (i >= 0 && N(i).ev.time <= now) {
    // Everything before the walk is played, unless the cursor was moved back behind it.
    if (!g_moved_back) g_cursor = i;
    EventNode& n = N(i);
    if (!is_played(n)) {
      set_played(n, true);
      if (!(first && first(n.ev)) && second) second(n.ev);
      // A handler removed events: the walk cannot trust its position any more.
      if (gen != g_order_generation) return;
      if (++fired >= kMaxFiredPerFrame) return;
    }
    i = N(i).next;
  }
  if (!g_moved_back) g_cursor = i;
}

void format_time(int32_t ms, char out[16]) {
  if (ms < 0) ms = 0;
  std::snprintf(out, 16, "%02d:%02d:%02d.%03d", ms / 3600000 % 100, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
}

bool is_absolute_time(const char* t) {
  return std::strlen(t) > 11 && t[2] == ':' && t[5] == ':' && t[8] == '.';
}

int32_t parse_absolute_time(const char* t) {
  auto digits = [&](int at, int n) {
    int v = 0;
    for (int k = 0; k < n; ++k) {
      char c = t[at + k];
      v = v * 10 + (c >= '0' && c <= '9' ? c - '0' : 0);
    }
    return v;
  };
  return digits(0, 2) * 3600000 + digits(3, 2) * 60000 + digits(6, 2) * 1000 + digits(9, 3);
}

bool add_time_offset(int32_t& base, const char* offset) {
  const int64_t v = read_number_with_defines(offset);
  // The reader saturates at the ends of the range: such an offset was beyond it.
  if (v == INT32_MAX || v == INT32_MIN) return false;
  const int64_t t = base + v;
  if (t > INT32_MAX || t < INT32_MIN) return false;
  base = static_cast<int32_t>(t);
  return true;
}

std::string format_record_file() {
  std::string out;
  char tm[16];
  auto line = [&](const control_event& e) {
    format_time(e.time, tm);
    out += tm;
    out += ',';
    out += e.key;
    if (e.value) {
      out += ',';
      out += e.value;
    }
    out += "\r\n";
  };
  // What a timeline stop took out of the list stays in the record, merged in time order
  // (on equal times it was recorded first).
  int32_t r = g_retired_head, i = g_head;
  while (r >= 0 || i >= 0) {
    if (i < 0 || (r >= 0 && N(r).ev.time <= N(i).ev.time)) {
      line(N(r).ev);
      r = N(r).next;
    } else {
      line(N(i).ev);
      i = N(i).next;
    }
  }
  out += "EOF";
  return out;
}

bool save_record_file(const char* name, std::string* used_name) {
  std::string free_name;
  if (!data_name_is_safe(name) || !(free_name = free_data_name(name)).size()) {
    log_error("error saving records to %s", name);
    return false;
  }
  std::string text = format_record_file();
  std::string path = data_disk_path(free_name.c_str());
  size_t slash = path.rfind('/');
  if (slash != std::string::npos) plat::make_directories(path.substr(0, slash));
  if (!plat::write_file_atomic(path, text.data(), text.size())) {
    log_error("error saving records to %s", name);
    return false;
  }
  if (used_name) *used_name = free_name;
  return true;
}

void parse_record_text(const char* text, size_t size) {
  int32_t prev_time = 0;
  size_t pos = 0;
  int line_no = 0;
  std::vector<char> line(kTimelineLineMax + 2);
  while (pos < size) {
    // One physical line; a line too long for the buffer is dropped whole.
    size_t e = pos;
    while (e < size && text[e] != '\n') ++e;
    size_t len = e - pos;
    ++line_no;
    size_t start = pos;
    pos = e < size ? e + 1 : e;
    if (len > kTimelineLineMax) {
      log_message("!! timeline: line %d longer than %d characters dropped", line_no, static_cast<int>(kTimelineLineMax));
      continue;
    }
    size_t n = 0;
    for (size_t k = start; k < start + len; ++k)
      if (text[k] != '\r' && text[k] != 0) line[n++] = text[k];
    line[n] = 0;
    trim_lower(line.data());
    const char* l = line.data();
    if (!*l || *l == '#' || *l == ';') continue;
    const char* body = l;
    if (std::strlen(l) > 12 && is_absolute_time(l) && l[12] == ',') {
      prev_time = parse_absolute_time(l);
      body = l + 13;
    } else if (*l == '+') {
      const char* comma = std::strchr(l, ',');
      if (!comma) continue;  // an offset with no action
      char num[64];
      size_t k = static_cast<size_t>(comma - l - 1);
      if (k > sizeof num - 1) k = sizeof num - 1;
      std::memcpy(num, l + 1, k);
      num[k] = 0;
      trim_lower(num);
      if (!add_time_offset(prev_time, num)) {
        log_message("!! timeline: line %d: time %s out of range, line dropped", line_no, l);
        continue;
      }
      body = comma + 1;
    }
    const char* comma = std::strchr(body, ',');
    std::string key = comma ? std::string(body, comma) : std::string(body);
    const char* value = comma ? comma + 1 : nullptr;
    char keybuf[128];
    std::snprintf(keybuf, sizeof keybuf, "%s", key.c_str());
    trim_lower(keybuf);
    uint8_t played = 0;
    if (std::strcmp(keybuf, "$define") == 0) {
      if (value) apply_define_action(value);
      played = 1;
    }
    if (!insert(prev_time, keybuf, value, played)) break;
  }
}

bool load_record_file(const char* name) {
  clear_events();
  uint8_t* buf = nullptr;
  int64_t n = read_data_file(name, &buf);
  if (n < 0) return false;
  parse_record_text(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
  engine_free(buf);
  return true;
}

}  // namespace vx
