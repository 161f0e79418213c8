#include "timeline/events.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "core/alloc.h"
#include "core/log.h"
#include "core/run_state.h"
#include "data/datafile.h"
#include "data/defines.h"
#include "data/fields.h"
#include "data/paths.h"
#include "platform/files.h"

namespace vx {

namespace {

struct Node {
  control_event ev;
  int prev = -1, next = -1;
};

// Nodes live in a deque so references stay valid while handlers insert during replay.
std::deque<Node> g_nodes;
std::vector<int> g_free;
int g_head = -1, g_tail = -1, g_count = 0;
// The nodes of the last two insertions: scripts insert at the current time while ramps and
// triggers insert ahead of it, so a walk that starts at one of them stays short.
int g_hint[2] = {-1, -1};
uint32_t g_order_generation = 0;  // bumped when events are removed
bool g_recording = true;
bool g_no_record = false;

// Texts: a chunked arena; chunks are added only outside the frame loop. When the list is
// emptied every chunk goes back to the spares, so texts never outgrow what the list holds.
constexpr size_t kChunk = 1 << 20;
using Chunk = std::pair<std::unique_ptr<char[]>, size_t>;
std::vector<Chunk> g_chunks;
size_t g_chunk_used = 0;
std::vector<Chunk> g_spare_chunks;

bool may_grow() { return !engine_loop_running; }

const char* store_text(const char* s) {
  const size_t n = std::strlen(s) + 1;
  if (g_chunks.empty() || g_chunk_used + n > g_chunks.back().second) {
    // A spare that holds the text, else (outside the loop) a new chunk.
    size_t k = g_spare_chunks.size();
    while (k > 0 && g_spare_chunks[k - 1].second < n) --k;
    if (k > 0 && (g_chunks.size() < g_chunks.capacity() || may_grow())) {
      g_chunks.push_back(std::move(g_spare_chunks[k - 1]));
      g_spare_chunks.erase(g_spare_chunks.begin() + static_cast<std::ptrdiff_t>(k - 1));
    } else {
      if (!may_grow()) return nullptr;
      const size_t size = n > kChunk ? n : kChunk;
      char* mem = new (std::nothrow) char[size];
      if (!mem) return nullptr;
      g_chunks.emplace_back(std::unique_ptr<char[]>(mem), size);
    }
    g_chunk_used = 0;
  }
  char* p = g_chunks.back().first.get() + g_chunk_used;
  std::memcpy(p, s, n);
  g_chunk_used += n;
  return p;
}

void recycle_texts() {
  for (auto& c : g_chunks) g_spare_chunks.push_back(std::move(c));
  g_chunks.clear();
  g_chunk_used = 0;
}

int new_node() {
  if (!g_free.empty()) {
    int i = g_free.back();
    g_free.pop_back();
    g_nodes[i] = Node();
    return i;
  }
  if (!may_grow()) return -1;
  g_nodes.emplace_back();
  return static_cast<int>(g_nodes.size()) - 1;
}

void release_node(int i) {
  // free list has its capacity reserved, so this never allocates in the loop
  if (g_free.size() < g_free.capacity() || may_grow()) g_free.push_back(i);
}

void link_after(int i, int after) {
  Node& n = g_nodes[i];
  if (after < 0) {
    n.prev = -1;
    n.next = g_head;
    if (g_head >= 0) g_nodes[g_head].prev = i;
    g_head = i;
    if (g_tail < 0) g_tail = i;
  } else {
    n.prev = after;
    n.next = g_nodes[after].next;
    if (n.next >= 0) g_nodes[n.next].prev = i;
    else g_tail = i;
    g_nodes[after].next = i;
  }
  ++g_count;
}

bool insert(int32_t time, const char* key, const char* value, uint8_t played) {
  if (!g_recording) return false;
  int i = new_node();
  const char* k = i >= 0 ? store_text(key ? key : "") : nullptr;
  const char* v = (k && value) ? store_text(value) : nullptr;
  if (i < 0 || !k || (value && !v)) {
    if (i >= 0) release_node(i);
    g_recording = false;
    log_message("Record ALLOC ERROR - stopping event recording");
    return false;
  }
  Node& n = g_nodes[i];
  n.ev.time = time;
  n.ev.key = k;
  n.ev.value = v;
  n.ev.played = played;
  // The new event goes after the last event not later than it. Appending costs one
  // comparison; otherwise the walk starts at the previous insertion, which keeps a ramp of
  // thousands of events, or many events at one time ahead of later ones, linear.
  int at = g_tail;
  if (at >= 0 && g_nodes[at].ev.time > time) {
    // Forward from the latest hint not later than the new event, else back from the
    // earliest hint later than it (or from the newest event).
    int below = -1, above = at;
    for (int h : g_hint) {
      if (h < 0) continue;
      const int32_t ht = g_nodes[h].ev.time;
      if (ht <= time) {
        if (below < 0 || ht > g_nodes[below].ev.time) below = h;
      } else if (ht < g_nodes[above].ev.time) {
        above = h;
      }
    }
    at = below >= 0 ? below : above;
    if (g_nodes[at].ev.time <= time) {
      while (g_nodes[at].next >= 0 && g_nodes[g_nodes[at].next].ev.time <= time) at = g_nodes[at].next;
    } else {
      while (at >= 0 && g_nodes[at].ev.time > time) at = g_nodes[at].prev;
    }
  }
  link_after(i, at);
  if (g_hint[0] != i) {
    g_hint[1] = g_hint[0];
    g_hint[0] = i;
  }
  return true;
}

}  // namespace

void events_reserve(int nodes, size_t text_bytes) {
  int have = static_cast<int>(g_free.size());
  for (int k = have; k < nodes; ++k) {
    g_nodes.emplace_back();
    g_free.push_back(static_cast<int>(g_nodes.size()) - 1);
  }
  g_free.reserve(g_nodes.size());
  size_t spare = g_chunks.empty() ? 0 : g_chunks.back().second - g_chunk_used;
  for (auto& c : g_spare_chunks) spare += c.second;
  while (spare < text_bytes) {
    g_spare_chunks.emplace_back(std::unique_ptr<char[]>(new char[kChunk]), kChunk);
    spare += kChunk;
  }
  // Room to move every chunk between the two lists without allocating.
  const size_t all = g_chunks.size() + g_spare_chunks.size() + 1;
  g_spare_chunks.reserve(all);
  g_chunks.reserve(all);
}

void set_no_record(bool on) { g_no_record = on; }
void recording_restart() { g_recording = true; }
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
  const char* v = store_text(value);
  if (!v) return false;
  ev.value = v;
  return true;
}

void clear_events() {
  for (int i = g_head; i >= 0;) {
    int n = g_nodes[i].next;
    release_node(i);
    i = n;
  }
  g_head = g_tail = -1;
  g_hint[0] = g_hint[1] = -1;
  g_count = 0;
  ++g_order_generation;
  recycle_texts();
}

int event_count() { return g_count; }

const control_event* event_at(int idx) {
  int i = g_head;
  while (i >= 0 && idx-- > 0) i = g_nodes[i].next;
  return i >= 0 ? &g_nodes[i].ev : nullptr;
}

int32_t find_event_time(const char* key) {
  for (int i = g_head; i >= 0; i = g_nodes[i].next)
    if (std::strcmp(g_nodes[i].ev.key, key) == 0) return g_nodes[i].ev.time;
  return -1;
}

void mark_played_until(int32_t t) {
  for (int i = g_head; i >= 0; i = g_nodes[i].next)
    if (g_nodes[i].ev.time <= t) g_nodes[i].ev.played = 1;
}

void rearm_from(int32_t t) {
  for (int i = g_head; i >= 0; i = g_nodes[i].next)
    if (g_nodes[i].ev.time >= t) g_nodes[i].ev.played = 0;
}

void delete_after(int32_t t) {
  int i = g_head;
  while (i >= 0 && g_nodes[i].ev.time <= t) i = g_nodes[i].next;
  if (i < 0) return;
  int before = g_nodes[i].prev;
  while (i >= 0) {
    int n = g_nodes[i].next;
    release_node(i);
    --g_count;
    i = n;
  }
  if (before >= 0) g_nodes[before].next = -1;
  else g_head = -1;
  g_tail = before;
  g_hint[0] = g_hint[1] = -1;
  ++g_order_generation;
}

void replay_due(int32_t now, EventHandler first, EventHandler second) {
  // A script that keeps inserting due events cannot hold the frame: the rest fire next frame.
  constexpr int kMaxFiredPerFrame = 20000;
  int fired = 0;
  uint32_t gen = g_order_generation;
  for (int i = g_head; i >= 0;) {
    Node& n = g_nodes[i];
    if (!n.ev.played && n.ev.time <= now) {
      n.ev.played = 1;
      if (!(first && first(n.ev)) && second) second(n.ev);
      // A handler removed events: the walk cannot trust its position any more.
      if (gen != g_order_generation) return;
      if (++fired >= kMaxFiredPerFrame) return;
    }
    i = g_nodes[i].next;
  }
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

std::string format_record_file() {
  std::string out;
  char tm[16];
  for (int i = g_head; i >= 0; i = g_nodes[i].next) {
    const control_event& e = g_nodes[i].ev;
    format_time(e.time, tm);
    out += tm;
    out += ',';
    out += e.key;
    if (e.value) {
      out += ',';
      out += e.value;
    }
    out += "\r\n";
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
      prev_time += read_number_with_defines(num);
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
