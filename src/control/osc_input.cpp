/*
 * Turns OSC messages into the engine's action lines and carries them out. The receiver's callback
 * decodes each datagram against the prefix from "osc_address", builds one line per accepted
 * message through osc_action_line and pushes it onto g_queue, a single-producer single-consumer
 * ring. osc_step pops the lines on the engine side, sending "midi" lines to the MIDI mapper and
 * all others to live_action. osc_start stops any running receiver, clears the queue and the drop
 * counters, and reads the prefix before listening again, so the prefix is never rewritten while
 * packets are being read. Queue overflows and system drops are logged by report_drops.
 */
#include "control/osc_input.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "config/config.h"
#include "control/actions.h"
#include "control/live.h"
#include "control/midi.h"
#include "control/macros.h"
#include "core/clock.h"
#include "core/log.h"
#include "data/fields.h"
#include "platform/datagrams.h"
#include "timeline/events.h"

namespace vx {

namespace {

constexpr int kDefaultPort = 7777;
constexpr const char* kDefaultAddress = "vexmira";

// Appends to a bounded line; false once it would not fit.
struct LineWriter {
  // The destination buffer and its capacity, NUL included.
  char* out;
  size_t cap;
  size_t n = 0;
  bool ok = true;
  void add(const char* s, size_t len) {
    // Needs room for the text plus a NUL: with cap 8 and 5 characters already written, adding 3
    // more fails. Once a write fails, `ok` stays false and later adds write nothing, so an
    // overlong line is detected once at the end.
    if (!ok || n + len + 1 > cap) {
      ok = false;
      return;
    }
    std::memcpy(out + n, s, len);
    n += len;
    out[n] = 0;
  }
  void add(const char* s) { add(s, std::strlen(s)); }
  void number(long long v) {
    // 24 bytes hold any long long in decimal, which takes at most 20 characters including the
    // sign.
    char b[24];
    add(b, static_cast<size_t>(std::snprintf(b, sizeof b, "%lld", v)));
  }
};

// The rounded value of a numeric argument; false for strings, blobs and non-finite numbers.
bool arg_number(const osc_arg& a, long long& v) {
  switch (a.type) {
    case kOscInt:
    case kOscInt64:
      v = a.i;
      return true;
    case kOscFloat:
    case kOscDouble:
      if (!std::isfinite(a.f)) return false;
      // Beyond 32 bits every reader saturates anyway.
      v = std::llround(std::clamp(a.f, -2147483648.0, 2147483647.0));
      return true;
    default:
      return false;
  }
}

// A string argument is copied as it is, but a control character would split the line when the
// performance is saved, so such a message is refused.
bool clean_text(const char* s, size_t n) {
  for (size_t k = 0; k < n; ++k) {
    const auto c = static_cast<unsigned char>(s[k]);
    // Only the first `n` bytes are checked; bytes from 0x80 up pass, so UTF-8 text is kept.
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

// Writes one argument in its text form; false when the type has no text form (a blob) or the text
// holds a control character.
bool add_arg(LineWriter& w, const osc_arg& a) {
  long long v = 0;
  switch (a.type) {
    case kOscString:
      if (!clean_text(a.s, a.size)) return false;
      w.add(a.s, a.size);
      return true;
    case kOscChar: {
      // Only the low byte of a character argument is written.
      const char c = static_cast<char>(a.i & 0xFF);
      if (!clean_text(&c, 1)) return false;
      w.add(&c, 1);
      return true;
    }
    case kOscTimeTag: {
      char b[24];
      // A time tag is written as the unsigned decimal of all 64 bits.
      w.add(b, static_cast<size_t>(std::snprintf(b, sizeof b, "%" PRIu64, static_cast<uint64_t>(a.i))));
      return true;
    }
    default:
      // Ints, 64-bit ints, floats and doubles end here as rounded integers; a blob fails in
      // arg_number.
      if (!arg_number(a, v)) return false;
      w.number(v);
      return true;
  }
}

// "/prefix/" at the start of the address, without regard to case: the action after it, or null.
const char* after_prefix(const char* address, const char* prefix) {
  if (!address || address[0] != '/') return nullptr;
  const size_t n = std::strlen(prefix);
  // "/VexMira/go" with prefix "vexmira" gives "go"; "/vexmiraX/go" fails for want of the slash.
  // strncasecmp stops at the NUL of a shorter address, so address[1 + n] is read only after n
  // characters have matched.
  if (strncasecmp(address + 1, prefix, n) != 0 || address[1 + n] != '/') return nullptr;
  return address + n + 2;
}

// mixer01: the parameter by name and a fraction 0..1 of its range.
bool mixer01_line(const osc_message& m, LineWriter& w) {
  // The first argument must be a name and the second a number; a third argument fails the message.
  if (m.count != 2 || m.args[0].type != kOscString) {
    osc_trace("osc: mixer01 takes a parameter name and a number");
    return false;
  }
  char name[64];
  // Names longer than 63 characters are cut before the lookup, and the name is lowercased so the
  // lookup ignores case.
  std::snprintf(name, sizeof name, "%s", m.args[0].s);
  for (char* c = name; *c; ++c) *c = static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
  const mixer_param* p = find_mixer_param(name);
  double x;
  const osc_arg& a = m.args[1];
  // Any other type becomes NaN, so the check below refuses it.
  if (a.type == kOscFloat || a.type == kOscDouble)
    x = a.f;
  else if (a.type == kOscInt || a.type == kOscInt64)
    x = static_cast<double>(a.i);
  else
    x = NAN;
  if (!p || !std::isfinite(x)) {
    osc_trace("osc: mixer01 %s: no such parameter or not a number", name);
    return false;
  }
  x = std::clamp(x, 0.0, 1.0);
  w.add("mixer,");
  w.add(p->name);
  w.add(",");
  // The fraction is clamped to 0..1 and spread over the range: with min 0 and max 255, 0.5 gives
  // 127.5, which rounds to 128. The line uses the parameter's own name, not the name as sent.
  w.number(p->min + std::llround(x * (p->max - p->min)));
  return true;
}

bool midi_line(const osc_message& m, LineWriter& w) {
  long long c = -1, v = 0;
  // The controller may go up to 255 because notes arrive as 128 + note; a float controller is
  // rounded first, so 3.6 becomes controller 4.
  if (m.count != 2 || !arg_number(m.args[0], c) || !arg_number(m.args[1], v) || c < 0 || c > 255) {
    osc_trace("osc: midi takes a controller 0..255 and a value");
    return false;
  }
  w.add("midi,");
  w.number(c);
  w.add(",");
  // Values are clamped rather than refused: 200 is sent as 127 and -5 as 0.
  w.number(std::clamp(v, 0LL, 127LL));
  return true;
}

// ------------------------------------------------------------------ the receiver

OscLineQueue g_queue;
// Besides delivering datagrams, the receiver counts them and the system drops; osc_stop logs both
// counts.
plat::DatagramReceiver g_receiver;
// The prefix without its slashes; written only by read_prefix, which osc_start calls while no
// receiver runs.
char g_prefix[kConfigTextMax + 1] = "vexmira";
// The totals last logged, so totals that have not changed are not logged again.
uint64_t g_reported_drops = 0, g_reported_system_drops = 0;
// Engine time of the last drop report, used for the once-a-second limit.
int32_t g_last_drop_report = 0;

void log_trace(const char* line) { log_message("%s", line); }

// Runs for each received datagram; every message in it that makes a line is queued.
void on_datagram(const uint8_t* data, size_t size, void*) { osc_take_packet(data, size, g_prefix, g_queue); }

// The prefix as configured, without the slashes around it.
void read_prefix() {
  // "osc_address" without a value, or missing altogether, gives the default.
  const char* p = config_has_value("osc_address") ? config_text("osc_address") : kDefaultAddress;
  while (*p == '/') ++p;
  std::snprintf(g_prefix, sizeof g_prefix, "%s", p);
  size_t n = std::strlen(g_prefix);
  while (n > 0 && g_prefix[n - 1] == '/') g_prefix[--n] = 0;
  // "/show/" becomes "show"; "///" strips to nothing and falls back to the default.
  if (!n) std::snprintf(g_prefix, sizeof g_prefix, "%s", kDefaultAddress);
}

void carry_out(char* line) {
  // The line is split in place at its first comma: "midi,12,64" leaves "midi" as the action and
  // "12,64" as its value.
  char* comma = std::strchr(line, ',');
  const char* value = nullptr;
  if (comma) {
    *comma = 0;
    value = comma + 1;
  }
  if (std::strcmp(line, "midi") == 0) {
    // parse_int gets the whole value text for the controller and the text after its first comma
    // for the value; "midi" with no comma sends an empty text and value 0.
    if (!value) value = "";
    const char* v = std::strchr(value, ',');
    // A controller message for the mapper: recorded and applied as one from a device is.
    midi_take(parse_int(value), v ? parse_int(v + 1) : 0);
    return;
  }
  // Every other line goes to the live actions with its action name and its value text, which is
  // null when the line had no comma.
  live_action(line, value, true);
}

void report_drops(bool final_report) {
  const uint64_t dropped = g_queue.dropped();
  const uint64_t system = g_receiver.system_drops();
  // Nothing is logged when neither total has grown since the last report.
  if (dropped == g_reported_drops && system == g_reported_system_drops) return;
  const int32_t now = engine_time();
  // At most once a second; a clock jumped back by "goto" reports at once.
  const int32_t since = now - g_last_drop_report;
  // The first report after a start always goes out, because both reported totals are still 0; a
  // final report ignores the limit.
  if (!final_report && g_reported_drops + g_reported_system_drops != 0 && since >= 0 && since < 1000) return;
  g_last_drop_report = now;
  log_message("!! osc: %" PRIu64 " messages dropped, the input queue was full; %" PRIu64
              " datagrams dropped by the system",
              dropped, system);
  g_reported_drops = dropped;
  g_reported_system_drops = system;
}

}  // namespace

bool osc_action_line(const osc_message& m, const char* prefix, char* out, size_t cap) {
  // A null or zero-sized buffer fails before anything is written; otherwise `out` is an empty
  // string whenever false is returned.
  if (!out || cap == 0) return false;
  *out = 0;
  // A null prefix matches only addresses that start with "//".
  const char* action = after_prefix(m.address, prefix ? prefix : "");
  if (!action) {
    osc_trace("osc: %s is not for /%s/", m.address ? m.address : "", prefix ? prefix : "");
    return false;
  }
  char key[64];
  size_t n = 0;
  for (const char* c = action; *c; ++c) {
    const char l = static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    // The action name is lowercased and may hold only letters, digits, '_' and '$', at most 63
    // characters; a further '/', as in "/vexmira/go/x", refuses the message.
    if (n + 1 == sizeof key || !((l >= 'a' && l <= 'z') || (l >= '0' && l <= '9') || l == '_' || l == '$')) {
      osc_trace("osc: %s does not name an action", m.address);
      return false;
    }
    key[n++] = l;
  }
  key[n] = 0;
  // "/vexmira/" alone names no action.
  if (!n) {
    osc_trace("osc: %s does not name an action", m.address);
    return false;
  }
  // The line is held to kOscLineMax characters even when the buffer is larger.
  LineWriter w{out, std::min(cap, kOscLineMax + 1)};
  bool ok;
  // mixer01 and midi build their own lines. Any other action becomes its lowercased name followed
  // by ",argument" for each argument, so "/vexmira/Speed" with 1.6 gives "speed,2", and a message
  // without arguments gives the bare name.
  if (std::strcmp(key, "mixer01") == 0) {
    ok = mixer01_line(m, w);
  } else if (std::strcmp(key, "midi") == 0) {
    ok = midi_line(m, w);
  } else {
    w.add(key);
    ok = true;
    for (int k = 0; k < m.count && ok; ++k) {
      w.add(",");
      ok = add_arg(w, m.args[k]);
      if (!ok) osc_trace("osc: %s: argument %d has no action form", m.address, k + 1);
    }
  }
  if (ok && !w.ok) osc_trace("osc: %s: the action line is longer than %zu characters", m.address, kOscLineMax);
  // A refused argument and an overlong line both clear what was written.
  if (!ok || !w.ok) {
    *out = 0;
    return false;
  }
  return true;
}

// Producer side. The indices run freely and wrap as unsigned 32-bit values; tail - head is the
// fill, so all kSlots slots can be used.
bool OscLineQueue::push(const char* line, size_t n) {
  const uint32_t tail = tail_.load(std::memory_order_relaxed);
  // A line needs room for its NUL, so a length of kSlotBytes or more is dropped; an overlong line
  // and a full queue both count as dropped.
  if (n >= kSlotBytes || tail - head_.load(std::memory_order_acquire) >= kSlots) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  // Tail is read and stored without a compare, so calls to push on one queue must come from one
  // thread at a time.
  Slot& s = slots_[tail % kSlots];
  std::memcpy(s.text, line, n);
  s.text[n] = 0;
  s.len = static_cast<uint32_t>(n);
  // The release store publishes the slot's text before the consumer's acquire load can see the new
  // tail.
  tail_.store(tail + 1, std::memory_order_release);
  pushed_.fetch_add(1, std::memory_order_relaxed);
  return true;
}

bool OscLineQueue::pop(char* out) {
  const uint32_t head = head_.load(std::memory_order_relaxed);
  // The acquire load pairs with push's release, so the slot's text is complete when it is read.
  if (head == tail_.load(std::memory_order_acquire)) return false;
  const Slot& s = slots_[head % kSlots];
  // Copies the NUL too, so `out` needs kSlotBytes bytes.
  std::memcpy(out, s.text, s.len + 1);
  // Released only after the copy, so the producer cannot overwrite the slot while it is being
  // read.
  head_.store(head + 1, std::memory_order_release);
  return true;
}

// Plain stores with no ordering against a producer; osc_start calls it after stopping the
// receiver.
void OscLineQueue::reset() {
  head_ = 0;
  tail_ = 0;
  dropped_ = 0;
  pushed_ = 0;
}

void osc_take_packet(const uint8_t* data, size_t size, const char* prefix, OscLineQueue& queue) {
  struct Ctx {
    const char* prefix;
    OscLineQueue* queue;
  } ctx{prefix, &queue};
  // The lambda captures nothing, so it converts to OscMessageFn; the prefix and the queue travel
  // through ctx. A message that makes no line is dropped with only a trace.
  osc_decode_packet(
      data, size,
      [](const osc_message& m, void* c) {
        auto& x = *static_cast<Ctx*>(c);
        char line[OscLineQueue::kSlotBytes];
        if (osc_action_line(m, x.prefix, line, sizeof line)) x.queue->push(line, std::strlen(line));
      },
      &ctx);
}

void osc_start() {
  // Stopping first means read_prefix and the queue reset below never race the receiver's callback.
  osc_stop();
  g_queue.reset();
  g_reported_drops = g_reported_system_drops = 0;
  g_last_drop_report = 0;
  // Without "osc_port" OSC stays off; the key without a value listens on 7777.
  if (!config_has("osc_port")) return;
  const int port = config_has_value("osc_port") ? config_number("osc_port") : kDefaultPort;
  if (port < 1 || port > 65535) {
    log_message("!! osc: port %s out of range 1..65535, not listening", config_text("osc_port"));
    return;
  }
  // Loopback unless an address is named: other machines reach the show only when asked to.
  const char* ip = config_has_value("osc_ip") ? config_text("osc_ip") : "127.0.0.1";
  read_prefix();
  // "osc_debug" routes decoder traces to the log; without it, tracing formats nothing.
  osc_set_trace_sink(config_has("osc_debug") ? log_trace : nullptr);
  std::string error;
  // On failure nothing listens, and osc_port returns 0.
  if (!g_receiver.start(ip, port, on_datagram, nullptr, &error)) {
    log_message("!! osc: can't listen on %s port %d: %s", ip, port, error.c_str());
    return;
  }
  log_message("> osc < listening on %s port %d for /%s/", ip, g_receiver.port(), g_prefix);
}

void osc_stop() {
  if (!g_receiver.running()) return;
  g_receiver.stop();
  // The receiver is stopped first so the counts no longer change during the final report and the
  // summary; the final report ignores the once-a-second limit.
  report_drops(true);
  log_message("> osc < closed: %" PRIu64 " datagrams, %" PRIu64 " actions queued, %" PRIu64 " dropped",
              g_receiver.received(), g_queue.pushed(), g_queue.dropped() + g_receiver.system_drops());
  // Silenced so the decoder logs nothing while OSC is stopped.
  osc_set_trace_sink(nullptr);
}

// 0 while not listening.
int osc_port() { return g_receiver.running() ? g_receiver.port() : 0; }

// Engine side: pops queued lines in order, carries each one out, then reports drops.
void osc_step() {
  char line[OscLineQueue::kSlotBytes];
  // One queue's worth at most: a sender that keeps the queue full cannot hold up the frame.
  for (uint32_t k = 0; k < OscLineQueue::kSlots && g_queue.pop(line); ++k) carry_out(line);
  report_drops(false);
}

// The line queue, shared with the receiver's callback.
OscLineQueue& osc_queue() { return g_queue; }

}  // namespace vx
