// Headless backend: a virtual clock that jumps instead of waiting, scripted input and
// in-memory display surfaces with injectable failures. Tests reach it through these types.
#pragma once
#include <deque>
#include <vector>

#include "platform/platform.h"

namespace vx::plat {

class HeadlessClock : public Clock {
 public:
  uint32_t now_ms() override { return t_; }
  void spin_until(uint32_t t) override {
    if (static_cast<int32_t>(t - t_) > 0) t_ = t;
  }
  void sleep_ms(uint32_t n) override { t_ += n; }
  void set(uint32_t t) { t_ = t; }

 private:
  uint32_t t_ = 0;
};

class HeadlessInput : public Input {
 public:
  bool poll(Event& ev) override;
  bool joystick(JoystickState& js) override;
  bool caps_lock() override { return false; }
  void set_cursor_visible(bool) override {}
  void frame_tick(uint32_t frame) override { frame_ = frame; }
  // Events are delivered once the frame counter reaches their at_frame.
  void script(const Event& ev) { events_.push_back(ev); }
  // Joystick states by frame: the last one at or before the current frame applies.
  void script_joystick(uint32_t at_frame, const JoystickState& js) { joy_.push_back({at_frame, js}); }

 private:
  std::deque<Event> events_;
  std::vector<std::pair<uint32_t, JoystickState>> joy_;
  uint32_t frame_ = 0;
};

class HeadlessDisplay : public Display {
 public:
  explicit HeadlessDisplay(int displays) : displays_(displays) {}
  int count() override { return displays_; }
  void set_count(int n) { displays_ = n < 0 ? 0 : n; }
  bool bounds(int index, Rect& r) override;
  int open(int index, int w, int h, bool windowed) override;
  OpenFailure last_open_failure() override { return last_failure_; }
  PresentResult present(int handle, FillFn fill, void* ctx, bool vsync) override;
  bool restore(int handle) override;
  void release(int handle) override;
  bool create_focus_window(const char*) override { return !fail_focus_window; }
  void set_title(const char* title) override { title_ = title; }
  void destroy_windows() override {}
  void message_box(const char* text, const char* caption) override;
  bool splash_show(const uint32_t*, int, int) override { return false; }
  void splash_hide() override {}

  struct Screen {
    bool open = false;
    int index = 0;
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;  // pitch = width * 4 + pad
    int pitch = 0;
    bool windowed = false;
    long presents = 0;
    long vsync_presents = 0;
  };
  std::vector<Screen> screens;
  // Failure injection.
  int fail_open_count = 0;     // the next N opens fail at the device
  int fail_surface_count = 0;  // the next N opens fail creating the surface
  int fail_present_count = 0;  // the next N presents report a lost surface
  int fail_lock_count = 0;     // the next N presents fail to lock
  int fail_restore_count = 0;  // the next N restores fail
  bool fail_focus_window = false;
  int pitch_pad = 0;           // extra bytes per surface row, to test pitch handling
  const std::string& title() const { return title_; }
  std::vector<std::string> message_boxes;

 private:
  int displays_;
  std::string title_;
  OpenFailure last_failure_ = OpenFailure::None;
};

}  // namespace vx::plat
