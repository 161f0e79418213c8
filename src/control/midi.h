// MIDI: the mapper that turns controller messages into mixer changes, encoder steps, touch-pad
// gestures and source input; the devices that feed it; MIDI learn; the MIDI clock; and the
// launch pad's requests.
//
// Devices run on their own threads and only append to lock-free queues; everything else runs
// on the engine thread in the control input step. Notes enter as controller 128 + note with
// the velocity as value (0 for a note-off).
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/midi.h"

namespace vx {

// ---- the name table

constexpr int kMidiNames = 98;
constexpr int kMidiNameMax = 40;
struct midi_name {
  char name[kMidiNameMax];
  int controller = 0;  // 0..255 (128 + note for notes)
  bool enabled = false;
};
extern midi_name midi_names[kMidiNames];
// The first entry with that name, or null.
midi_name* midi_find(const char* name);

// ---- controller state

struct MidiControllers {
  uint8_t value[256] = {};
  uint8_t changed[256] = {};  // set for the message being applied
  int last_controller = -1, last_value = 0;
};
extern MidiControllers midi_ctl;

constexpr int kRelativeGroups = 4;
struct MidiRelative {
  bool enabled = false;
  int base = 0;
};
extern MidiRelative midi_relative[kRelativeGroups];

struct MidiTouchPad {
  bool on = false;      // "midi_touchpad_on"
  bool active = false;  // switched by the on/off control
  int pending = 0;      // button 1..12 waiting to become a mode
  int mode = 0;         // 0..13
};
extern MidiTouchPad midi_touch;

// ---- value readers: each acts only when the name is enabled and its controller changed in
// the message being applied.
bool midi_changed(const char* name);
int midi_raw(const char* name);                                   // 0..127, or -1
bool midi_scale255(const char* name, int32_t& target);            // 127 -> 255, else v x 2
bool midi_range(const char* name, int lo, int hi, int32_t& target);  // lo + (hi - lo) v / 127
bool midi_toggle(const char* name, int32_t& target);              // 1 - target
bool midi_toggle_byte(const char* name, bool& target);
bool midi_store_byte(const char* name, uint8_t& target);

// ---- the input queue: one producer (the control port's thread), one consumer (the engine).

class MidiQueue {
 public:
  static constexpr uint32_t kSlots = 1024;  // one slot stays free: 1023 messages in flight
  bool push(uint16_t controller, uint8_t value, uint8_t device);
  bool pop(uint16_t& controller, uint8_t& value, uint8_t& device);
  uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }
  void reset();

 private:
  struct Entry {
    uint16_t controller;
    uint8_t value, device;
  };
  Entry slots_[kSlots] = {};
  alignas(64) std::atomic<uint32_t> read_{0};
  alignas(64) std::atomic<uint32_t> write_{0};
  std::atomic<uint64_t> dropped_{0};
};
extern MidiQueue midi_queue;

// Beats from a MIDI clock: 24 ticks a quarter note, the tempo from the mean of the last four
// quarters. Fed by one thread with its own millisecond clock.
class MidiClockCounter {
 public:
  void tick(uint32_t ms);
  void start() { ticks_ = 0, quarters_seen_ = 0; }
  float bpm() const { return bpm_.load(std::memory_order_relaxed); }
  uint32_t quarters() const { return quarters_.load(std::memory_order_relaxed); }
  void reset();

 private:
  int ticks_ = 0;
  int quarters_seen_ = 0;
  uint32_t quarter_start_[5] = {};
  std::atomic<float> bpm_{0.f};
  std::atomic<uint32_t> quarters_{0};
};

// ---- the mapper

// Engine start: reads the name table, the touch pad and the relative groups from the
// configuration ("> midi_mapper < init").
void midi_mapper_init();
// Control input step: the launch pad's messages and requests, the clock, then every queued
// message in order: recorded as a "midi" event, then applied.
void midi_poll();
// Applies one message (also what a replayed "midi" event does).
void midi_apply(int controller, int value);
// Records and applies one message that arrived on the engine thread (OSC).
void midi_take(int controller, int value);
// The "midi" action: "name-or-number,[modifiers-]value" with the modifiers held for the call.
void midi_action(const char* value);

// ---- devices

// Engine start: the mapper, then the devices named by "midi_control_device",
// "midi_launch_device", "midi_launch_device_out" and "midi_clock_device", and the launch pad
// when it has a device. Without a sequencer the engine says so once and runs on.
void midi_init();
void midi_step();
// Stops and closes every device.
void midi_close();
// Left Windows + M and the GUI's "refresh midi": close, then open the configured devices again.
void midi_reconnect();
// Tests: the backend the next midi_init uses (null: the ALSA sequencer when it can be opened,
// else the injection backend). The injection backend in use, or null.
void midi_use_backend(std::unique_ptr<plat::MidiBackend> b);
plat::InjectMidi* midi_injector();
plat::MidiBackend* midi_backend();
// Port handles of the open ports (-1 when not open).
int midi_control_port();
int midi_launch_in_port();
int midi_clock_port();
// "midi_sync,on|off": whether a MIDI clock sets the show's tempo (on at start).
void midi_set_clock_follow(bool on);
bool midi_clock_follow();

// ---- for the GUI: the MIDI page, the devices line and the learn indicators

struct MidiRecent {
  int controller, value, device;
  int32_t time;
};
// The newest `max` messages, newest first; returns how many.
int midi_recent(MidiRecent* out, int max);
// Devices the system offers, and their names.
int midi_device_count();
const char* midi_device_name(int i);
// Frames left of the ">RECONNECTING MIDI DEVICE(S)<" notice.
int midi_reconnect_frames();

// ---- MIDI learn: the next controller that moves steadily becomes the name's controller, is
// saved into the configuration file and holds after a restart.

// Starts learning for a table name; false for an unknown name or while learning runs.
bool midi_learn_start(const char* name);
// 0 idle, 1 learning, 2 learnt (for 7 s), for that name.
int midi_learn_state(const char* name);
// Engine time at which learning started.
int32_t midi_learn_started();
// Where a learnt controller goes: null writes it into the configuration file; the setup
// screens take it into the item they edit instead.
extern void (*midi_learnt_hook)(const char* name, int controller);
// Setup mode: the queued messages are listed (midi_recent) and learnt from, never applied.
void midi_monitor_step();

}  // namespace vx
