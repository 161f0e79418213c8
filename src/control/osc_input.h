// OSC input: messages to "/<osc_address>/<action>" become action lines, which a receiving
// thread hands to the frame loop through a bounded queue.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "control/osc.h"

namespace vx {

// An action line from OSC must read back from a timeline file as one line after its time
// ("hh:mm:ss.mmm,"), so that a recorded performance replays.
constexpr size_t kOscLineMax = 1024 - 13;

// Maps a message to its action line:
//   /<prefix>/<action> a b c    ->  action,a,b,c
// integers as integers, strings as they are, floats and doubles rounded to the nearest
// integer, true and false as 1 and 0;
//   /<prefix>/mixer01 name x    ->  mixer,name,v  with x in 0..1 scaled to the parameter's range;
//   /<prefix>/midi c v          ->  midi,c,v      (controller 0..255, value clamped to 0..127).
// The prefix is compared without regard to case and the action is lower-cased. False (traced)
// for another prefix, an action that is not a plain word, an argument with no action form
// (a blob, a control character, a number that is not finite) or a line over kOscLineMax.
bool osc_action_line(const osc_message& m, const char* prefix, char* out, size_t cap);

// A single-producer, single-consumer queue of action lines that neither side ever waits on:
// a full queue drops the line and counts it.
class OscLineQueue {
 public:
  static constexpr uint32_t kSlots = 512;
  static constexpr size_t kSlotBytes = kOscLineMax + 1;

  // Producer: false (counted as dropped) when the queue is full or the line too long.
  bool push(const char* line, size_t n);
  // Consumer: copies the oldest line into `out` (kSlotBytes); false when empty.
  bool pop(char* out);
  uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }
  uint64_t pushed() const { return pushed_.load(std::memory_order_relaxed); }
  // Empties the queue and its counters (no other thread may use it meanwhile).
  void reset();

 private:
  struct Slot {
    uint32_t len;
    char text[kSlotBytes];
  };
  Slot slots_[kSlots];
  alignas(64) std::atomic<uint32_t> head_{0};  // next slot to read
  alignas(64) std::atomic<uint32_t> tail_{0};  // next slot to write
  std::atomic<uint64_t> dropped_{0};
  std::atomic<uint64_t> pushed_{0};
};

// What the receiving thread does with one datagram: decodes it and queues the action line of
// every message addressed to `prefix`, in order.
void osc_take_packet(const uint8_t* data, size_t size, const char* prefix, OscLineQueue& queue);

// Engine start: opens the receiver when "osc_port" is configured (bound to "osc_ip", by
// default 127.0.0.1, answering to "osc_address", by default "vexmira"; "osc_debug" sends the
// decoder's traces to the log). Logs and runs on when the socket cannot be opened.
void osc_start();
// Engine end: stops the receiver and logs what was received and dropped.
void osc_stop();
// The bound port while the receiver runs, else 0.
int osc_port();
// Control input step: carries out the queued lines (at most one queue's worth per frame)
// as live actions, and logs drops at most once a second.
void osc_step();
// The queue the receiver fills (tests inject here).
OscLineQueue& osc_queue();

}  // namespace vx
