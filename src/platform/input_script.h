// Timed platform input from a text file (--input): keys, mouse and joystick, delivered through
// the same Input interface as the window system's events, headless or not.
//
// One item a line: a time in milliseconds of engine time (or "+N", N after the previous line's
// time), a device and what it does. Blank lines and lines starting with "#" are skipped.
//
//   1000 key down lctrl+a      press left control, then A (names: platform/keys.cpp)
//   1040 key up lctrl+a        release A, then left control
//   1100 key tap rctrl+right   press and release in one go
//   1200 key repeat a          an auto-repeated press of a held key
//   2000 mouse move 320 200    pointer to (x, y) in output pixels
//   2040 mouse rel -5 3        pointer moved by (dx, dy)
//   2100 mouse down left       left, right or middle button
//   2140 mouse up left
//   2200 mouse wheel -1        wheel notches
//   3000 joy axis 1 -32768     axis 0..5 to -32768..32767
//   3040 joy button 0 down     button 0..31
//   4000 close                 the window's close request
//
// A line that cannot be read is reported with its number and skipped.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace vx::plat {

struct ScriptItem {
  int32_t time = 0;
  enum Kind : uint8_t { Event, JoyAxis, JoyButton } kind = Event;
  plat::Event event;       // Event
  int index = 0, value = 0;  // JoyAxis: axis, -32768..32767; JoyButton: button, 1 down / 0 up
  int line = 0;
};

struct ScriptError {
  int line = 0;
  std::string message;
};

// Reads script text; items come out in time order (lines of equal time in file order).
std::vector<ScriptItem> parse_input_script(const std::string& text, std::vector<ScriptError>& errors);

// Wraps the platform's input: due script items first, then whatever the inner input has.
class ScriptedInput : public Input {
 public:
  ScriptedInput(std::unique_ptr<Input> inner, std::vector<ScriptItem> items);
  bool poll(Event& ev) override;
  bool joystick(JoystickState& js) override;
  bool caps_lock() override { return inner_->caps_lock(); }
  void set_cursor_visible(bool visible) override { inner_->set_cursor_visible(visible); }
  void frame_tick(uint32_t frame) override { inner_->frame_tick(frame); }
  void time_tick(int32_t ms) override;
  void set_mouse_capture(bool on) override { inner_->set_mouse_capture(on); }
  // The wrapped input, handed back when the script is taken away.
  std::unique_ptr<Input> release_inner() { return std::move(inner_); }
  size_t pending() const { return items_.size() - next_; }

 private:
  std::unique_ptr<Input> inner_;
  std::vector<ScriptItem> items_;
  size_t next_ = 0;
  bool started_ = false;
  int32_t now_ = 0;
  bool joy_scripted_ = false;
  JoystickState joy_;
  int mouse_x_ = 0, mouse_y_ = 0;
  unsigned alt_held_ = 0;  // bit 0 left, bit 1 right alt held by the script: events carry the alt flag
};

}  // namespace vx::plat
