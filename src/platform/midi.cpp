/*
 * Turns MIDI byte streams into short messages and connects the engine's ports to MIDI devices
 * through two backends. MidiByteParser keeps running status and drop state between feed calls, so
 * each input port owns one parser and must feed it every chunk of its stream in order. InjectMidi
 * keeps its ports in a vector indexed by handle and runs injected bytes through a port's parser on
 * the caller's thread. AlsaMidi opens one sequencer client for each port plus a query client for
 * listing devices. Each of its input ports has a thread that polls the sequencer, decodes events
 * back to bytes and feeds the port's parser, while mutex_ guards only the port list.
 */
#include "platform/midi.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace vx::plat {

int midi_data_bytes(uint8_t status) {
  // The low nibble is the channel, so only the high nibble is compared; 0x93 counts as a note-on
  // with 2 data bytes.
  switch (status & 0xF0) {
    case 0xC0:
    case 0xD0: return 1;
    case 0x80:
    case 0x90:
    case 0xA0:
    case 0xB0:
    case 0xE0: return 2;
    default: return 0;
  }
}

// Going back to a default-constructed parser drops the running status, half-collected data and any
// sysex or skip state.
void MidiByteParser::reset() { *this = MidiByteParser(); }

void MidiByteParser::feed(const uint8_t* bytes, size_t n, MidiSink sink, void* ctx) {
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = bytes[i];
    // Only clock, start, continue and stop are passed on; 0xF9, 0xFD, 0xFE and 0xFF are dropped.
    if (b >= 0xF8) {
      // Real-time bytes may come anywhere, even inside another message, and change nothing.
      if (b == 0xF8 || b == 0xFA || b == 0xFB || b == 0xFC) sink(MidiMessage{b, 0, 0}, ctx);
      continue;
    }
    // Any status byte discards a half-collected message. 0xF7, which ends a sysex, clears sysex_
    // and leaves no running status.
    if (b & 0x80) {
      sysex_ = b == 0xF0;
      have_ = 0;
      skip_ = 0;
      if (b >= 0xF0) {
        // System common messages end the running status; their data bytes are not ours.
        status_ = 0;
        // Song position (0xF2) carries 2 data bytes, time code (0xF1) and song select (0xF3) carry
        // 1. The other system common bytes carry none.
        skip_ = b == 0xF2 ? 2 : (b == 0xF1 || b == 0xF3) ? 1 : 0;
      } else {
        status_ = b;
      }
      continue;
    }
    if (sysex_) continue;
    if (skip_ > 0) {
      --skip_;
      continue;
    }
    // After a system common message status_ is 0, so data bytes beyond its skip count are dropped
    // here too.
    if (!status_) continue;  // a data byte with no status to belong to
    // have_ never exceeds 2, because a message is sent as soon as midi_data_bytes of the status
    // are collected.
    data_[have_++] = b;
    if (have_ < midi_data_bytes(status_)) continue;
    // status_ stays set, so running status works. For example, 0x90 0x3C 0x64 0x3C 0x00 gives
    // (0x90,0x3C,0x64) and then (0x90,0x3C,0x00). A program change, 0xC0 0x05, gives
    // (0xC0,0x05,0).
    sink(MidiMessage{status_, data_[0], have_ > 1 ? data_[1] : uint8_t(0)}, ctx);
    have_ = 0;
  }
}

// ------------------------------------------------------------------ injection

int InjectMidi::open(const MidiPortRequest& want, MidiSink sink, void* ctx, std::string* error) {
  // Every call adds a port and returns its index, even when the named device is absent, as an open
  // ALSA port would be.
  Port p;
  p.want = want;
  p.sink = sink;
  p.ctx = ctx;
  p.open = true;
  ports_.push_back(std::move(p));
  if (!want.connect.empty() && error) {
    bool found = false;
    // Unlike pick, this matches the fake device names as plain substrings with case kept.
    for (const auto& d : fake_devices) found |= d.name.find(want.connect) != std::string::npos;
    if (!found) *error = "no device " + want.connect;
  }
  return static_cast<int>(ports_.size()) - 1;
}

bool InjectMidi::send(int handle, const uint8_t* bytes, size_t n) {
  if (handle < 0 || handle >= static_cast<int>(ports_.size()) || !ports_[handle].open) return false;
  sent.insert(sent.end(), bytes, bytes + n);
  return true;
}

// Clearing the vector makes every earlier handle invalid, so find returns -1 and new opens start
// again at handle 0.
void InjectMidi::close_all() { ports_.clear(); }

void InjectMidi::inject(int handle, const uint8_t* bytes, size_t n) {
  if (handle < 0 || handle >= static_cast<int>(ports_.size())) return;
  Port& p = ports_[handle];
  // Output ports and ports opened without a sink receive nothing.
  if (!p.open || p.want.output || !p.sink) return;
  p.parser.feed(bytes, n, p.sink, p.ctx);
}

int InjectMidi::find(const std::string& label) const {
  for (size_t i = 0; i < ports_.size(); ++i)
    if (ports_[i].open && ports_[i].want.label == label) return static_cast<int>(i);
  return -1;
}

// ------------------------------------------------------------------ ALSA sequencer

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::vector<MidiDeviceInfo> list_ports(snd_seq_t* seq) {
  std::vector<MidiDeviceInfo> out;
  const int self = snd_seq_client_id(seq);
  snd_seq_client_info_t* ci;
  snd_seq_port_info_t* pi;
  snd_seq_client_info_alloca(&ci);
  snd_seq_port_info_alloca(&pi);
  snd_seq_client_info_set_client(ci, -1);
  while (snd_seq_query_next_client(seq, ci) >= 0) {
    const int client = snd_seq_client_info_get_client(ci);
    // Leaves out the query client itself and the system client, and below that any port marked not
    // for export.
    if (client == self || client == SND_SEQ_CLIENT_SYSTEM) continue;
    snd_seq_port_info_set_client(pi, client);
    snd_seq_port_info_set_port(pi, -1);
    while (snd_seq_query_next_port(seq, pi) >= 0) {
      const unsigned caps = snd_seq_port_info_get_capability(pi);
      if (caps & SND_SEQ_PORT_CAP_NO_EXPORT) continue;
      MidiDeviceInfo d;
      d.client = client;
      d.port = snd_seq_port_info_get_port(pi);
      d.name = std::string(snd_seq_client_info_get_name(ci)) + ": " + snd_seq_port_info_get_name(pi);
      // A port counts as readable only when it allows both reading and subscribing for reading.
      // Writable follows the same rule.
      d.readable = (caps & (SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ)) ==
                   (SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ);
      d.writable = (caps & (SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE)) ==
                   (SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE);
      out.push_back(d);
    }
  }
  return out;
}

// "client:port" in numbers, an index among the devices that can play the role, or part of a
// device's name (case ignored).
const MidiDeviceInfo* pick(const std::vector<MidiDeviceInfo>& all, const std::string& want, bool output) {
  std::vector<const MidiDeviceInfo*> fit;
  for (const auto& d : all)
    if (output ? d.writable : d.readable) fit.push_back(&d);
  int c = -1, p = -1;
  char tail = 0;
  // Exactly two numbers with nothing after them. With trailing text the conversion count is 3, so
  // the string falls through to the index and name tests.
  if (std::sscanf(want.c_str(), "%d:%d%c", &c, &p, &tail) == 2) {
    for (const auto* d : fit)
      if (d->client == c && d->port == p) return d;
    return nullptr;
  }
  if (!want.empty() && std::all_of(want.begin(), want.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
    const size_t i = std::strtoul(want.c_str(), nullptr, 10);
    // The index counts only the devices that fit the role; "1" picks the second writable port for
    // an output. Four or more digits are never an index.
    return want.size() < 4 && i < fit.size() ? fit[i] : nullptr;
  }
  const std::string w = lower(want);
  for (const auto* d : fit)
    if (lower(d->name).find(w) != std::string::npos) return d;
  return nullptr;
}

class AlsaMidi : public MidiBackend {
 public:
  explicit AlsaMidi(snd_seq_t* query) : query_(query) {}
  ~AlsaMidi() override {
    close_all();
    snd_seq_close(query_);
  }

  // The Port is built on the heap, so its address stays the same when the unique_ptr moves into
  // ports_. The input thread relies on this, because it holds a reference to it.
  int open(const MidiPortRequest& want, MidiSink sink, void* ctx, std::string* error) override {
    auto port = std::make_unique<Port>();
    Port& p = *port;
    if (snd_seq_open(&p.seq, "default", want.output ? SND_SEQ_OPEN_OUTPUT : SND_SEQ_OPEN_INPUT, 0) < 0) {
      if (error) *error = "the sequencer cannot be opened";
      return -1;
    }
    snd_seq_set_client_name(p.seq, "vexmira");
    // An output port takes read capabilities because devices subscribe to read what it sends. An
    // input port takes write capabilities so that devices can write to it.
    const unsigned caps = want.output ? SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ
                                      : SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
    p.port = snd_seq_create_simple_port(p.seq, want.label.c_str(), caps,
                                        SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    if (p.port < 0 || snd_midi_event_new(256, &p.coder) < 0) {
      if (error) *error = "the sequencer refused a port";
      p.release();
      return -1;
    }
    // This turns off running status in the coder, so every decoded message starts with its own
    // status byte.
    snd_midi_event_no_status(p.coder, 1);
    p.want = want;
    if (!want.connect.empty()) {
      const MidiDeviceInfo* d = pick(list_ports(query_), want.connect, want.output);
      // A failed connection only sets error. The port still opens and its handle is returned, so
      // others can connect to it later.
      const int r = !d ? -1
                    : want.output ? snd_seq_connect_to(p.seq, p.port, d->client, d->port)
                                  : snd_seq_connect_from(p.seq, p.port, d->client, d->port);
      if (r < 0 && error) *error = d ? "cannot connect to " + d->name : "no device " + want.connect;
    }
    if (!want.output) {
      if (::pipe(p.wake) != 0) {
        if (error) *error = "no wake pipe";
        p.release();
        return -1;
      }
      // Nonblocking mode lets the thread's inner read loop end when no event is left instead of
      // blocking there.
      snd_seq_nonblock(p.seq, 1);
      p.sink = sink;
      p.ctx = ctx;
      p.thread = std::thread([&p] { p.loop(); });
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ports_.push_back(std::move(port));
    return static_cast<int>(ports_.size()) - 1;
  }

  bool send(int handle, const uint8_t* bytes, size_t n) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (handle < 0 || handle >= static_cast<int>(ports_.size())) return false;
    Port& p = *ports_[handle];
    if (!p.want.output || !p.seq) return false;
    // The encoder starts fresh on each call, so each call must contain whole messages. A message
    // split over two calls never completes.
    snd_midi_event_reset_encode(p.coder);
    for (size_t i = 0; i < n; ++i) {
      snd_seq_event_t ev;
      snd_seq_ev_clear(&ev);
      // encode_byte returns 1 only when the bytes so far complete an event; until then it only
      // buffers.
      if (snd_midi_event_encode_byte(p.coder, bytes[i], &ev) != 1) continue;
      snd_seq_ev_set_source(&ev, p.port);
      // The event is sent straight to every subscriber rather than through a queue.
      snd_seq_ev_set_subs(&ev);
      snd_seq_ev_set_direct(&ev);
      if (snd_seq_event_output_direct(p.seq, &ev) < 0) return false;
    }
    return true;
  }

  void close_all() override {
    std::vector<std::unique_ptr<Port>> ports;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The ports are taken out under the lock and released after it. Joining the input threads
      // therefore never holds mutex_.
      ports.swap(ports_);
    }
    for (auto& p : ports) p->release();
  }

  std::vector<MidiDeviceInfo> devices() override { return list_ports(query_); }

  std::string address(int handle) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (handle < 0 || handle >= static_cast<int>(ports_.size())) return "";
    const Port& p = *ports_[handle];
    return std::to_string(snd_seq_client_id(p.seq)) + ":" + std::to_string(p.port);
  }

  const char* kind() const override { return "ALSA sequencer"; }

 private:
  struct Port {
    snd_seq_t* seq = nullptr;
    int port = -1;
    snd_midi_event_t* coder = nullptr;
    MidiPortRequest want;
    MidiSink sink = nullptr;
    void* ctx = nullptr;
    MidiByteParser parser;
    int wake[2] = {-1, -1};
    std::thread thread;

    void loop() {
      // The last poll slot is the read end of the wake pipe, which release writes to so that the
      // thread can stop.
      const int n = snd_seq_poll_descriptors_count(seq, POLLIN);
      std::vector<pollfd> fds(static_cast<size_t>(std::max(0, n)) + 1);
      snd_seq_poll_descriptors(seq, fds.data(), static_cast<unsigned>(n), POLLIN);
      fds.back() = pollfd{wake[0], POLLIN, 0};
      uint8_t bytes[256];
      for (;;) {
        // A failed poll, for example one interrupted by a signal, just waits again.
        if (::poll(fds.data(), fds.size(), -1) < 0) continue;
        if (fds.back().revents) return;
        snd_seq_event_t* ev = nullptr;
        // The loop empties what is pending; in nonblocking mode the read returns negative once
        // nothing is left.
        while (snd_seq_event_input(seq, &ev) >= 0 && ev) {
          // Back to bytes, so a device and a test's injected bytes take the same path.
          const long k = snd_midi_event_decode(coder, bytes, sizeof bytes, ev);
          if (k > 0) parser.feed(bytes, static_cast<size_t>(k), sink, ctx);
          ev = nullptr;
        }
      }
    }
    void release() {
      // Only input ports have a thread. A byte on the wake pipe makes loop return, and then the
      // thread is joined before its descriptors close.
      if (thread.joinable()) {
        const char b = 1;
        if (::write(wake[1], &b, 1) != 1) {}
        thread.join();
      }
      for (int& fd : wake)
        if (fd >= 0) ::close(fd), fd = -1;
      if (coder) snd_midi_event_free(coder), coder = nullptr;
      if (seq) snd_seq_close(seq), seq = nullptr;
    }
  };

  snd_seq_t* query_;
  std::mutex mutex_;  // the port list; never held by an input thread
  std::vector<std::unique_ptr<Port>> ports_;
};

// ALSA writes its own complaints to stderr; the engine says what went wrong once, itself.
void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

std::unique_ptr<MidiBackend> make_alsa_midi(std::string* error) {
  // Checking the device node first gives a plain reason when there is no sequencer, before ALSA is
  // touched.
  if (::access("/dev/snd/seq", R_OK | W_OK) != 0) {
    if (error) *error = "no /dev/snd/seq";
    return nullptr;
  }
  snd_lib_error_set_handler(quiet_alsa);
  snd_seq_t* q = nullptr;
  // This duplex client only lists devices. Each port opens a client of its own.
  if (snd_seq_open(&q, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0) {
    if (error) *error = "the sequencer cannot be opened";
    return nullptr;
  }
  snd_seq_set_client_name(q, "vexmira-query");
  return std::make_unique<AlsaMidi>(q);
}

}  // namespace vx::plat
