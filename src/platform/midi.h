// MIDI devices: the ALSA sequencer, or an injection backend without one (tests, machines with
// no /dev/snd/seq). Every opened input port has a thread of its own that turns what arrives into
// short messages and hands them to the port's sink; the sink must not block (the engine's
// queues are lock-free).
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vx::plat {

// A decoded message: channel messages with their data bytes, system real-time messages
// (clock 0xF8, start 0xFA, continue 0xFB, stop 0xFC) with data bytes 0.
struct MidiMessage {
  uint8_t status = 0;
  uint8_t data1 = 0;
  uint8_t data2 = 0;
};

using MidiSink = void (*)(const MidiMessage& m, void* ctx);

// Turns a MIDI byte stream into messages: running status, real-time bytes inside other
// messages, system exclusive and system common messages skipped, stray data bytes dropped.
class MidiByteParser {
 public:
  void reset();
  void feed(const uint8_t* bytes, size_t n, MidiSink sink, void* ctx);

 private:
  uint8_t status_ = 0;  // running status; 0 none
  uint8_t data_[2] = {};
  int have_ = 0;
  int skip_ = 0;        // data bytes of a system common message still to drop
  bool sysex_ = false;
};

// Data bytes that follow a channel status (0 for anything else).
int midi_data_bytes(uint8_t status);

// What the engine asks for: an input port of its own, fed by the devices that `connect` names
// ("" none: only what others connect to the port arrives), or an output port that sends to them.
struct MidiPortRequest {
  std::string label;    // our port's name, e.g. "control"
  std::string connect;  // "client:port", a device index, or part of a client or port name
  bool output = false;
};

struct MidiDeviceInfo {
  std::string name;  // "client name: port name"
  int client = 0, port = 0;
  bool readable = false, writable = false;
};

class MidiBackend {
 public:
  virtual ~MidiBackend() = default;
  // Opens the port and starts its thread (inputs). Returns a handle >= 0, or -1 with the
  // reason in `error` (the sequencer is gone, the device is absent). A port whose device is
  // absent still opens (others may connect to it); `error` then tells what was not found.
  virtual int open(const MidiPortRequest& want, MidiSink sink, void* ctx, std::string* error) = 0;
  // Sends bytes on an output port; false when it cannot.
  virtual bool send(int handle, const uint8_t* bytes, size_t n) = 0;
  // Stops every thread and closes every port.
  virtual void close_all() = 0;
  // Devices the system has (ours excluded).
  virtual std::vector<MidiDeviceInfo> devices() = 0;
  // Our port as others see it, "client:port", or "" (tests connect their own client there).
  virtual std::string address(int handle) = 0;
  virtual const char* kind() const = 0;
};

// The ALSA sequencer, or null with the reason when it cannot be opened.
std::unique_ptr<MidiBackend> make_alsa_midi(std::string* error);

// Without a sequencer: ports open, outputs record what they send, and tests inject bytes as a
// device would, through the same parser and sink.
class InjectMidi : public MidiBackend {
 public:
  int open(const MidiPortRequest& want, MidiSink sink, void* ctx, std::string* error) override;
  bool send(int handle, const uint8_t* bytes, size_t n) override;
  void close_all() override;
  std::vector<MidiDeviceInfo> devices() override { return fake_devices; }
  std::string address(int) override { return ""; }
  const char* kind() const override { return "injection"; }

  // As if the device connected to port `handle` sent these bytes (on the caller's thread,
  // which plays the port's input thread).
  void inject(int handle, const uint8_t* bytes, size_t n);
  // The handle of the port with this label, or -1.
  int find(const std::string& label) const;

  std::vector<MidiDeviceInfo> fake_devices;
  std::vector<uint8_t> sent;  // every byte sent on any output port

 private:
  struct Port {
    MidiPortRequest want;
    MidiSink sink = nullptr;
    void* ctx = nullptr;
    MidiByteParser parser;
    bool open = false;
  };
  std::vector<Port> ports_;
};

}  // namespace vx::plat
