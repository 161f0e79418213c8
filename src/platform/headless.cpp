/*
 * Test doubles driven by plain queues and counters: HeadlessInput hands out scripted events and
 * joystick states by the frame last given to frame_tick, and HeadlessDisplay keeps each opened
 * screen as a byte vector whose slot index is its handle, failing opens, presents and restores
 * while the matching fail_ counter is positive and decrementing it on each such failure.
 */
#include "platform/headless.h"

#include <cstdio>

namespace vx::plat {

bool HeadlessInput::poll(Event& ev) {
  // Only the front is checked, so an event queued behind one with a later at_frame waits too;
  // events must be scripted in frame order.
  if (events_.empty() || events_.front().at_frame > frame_) return false;
  ev = events_.front();
  events_.pop_front();
  return true;
}

bool HeadlessInput::joystick(JoystickState& js) {
  if (joy_.empty()) return false;
  const JoystickState* cur = nullptr;
  // The last matching entry in insertion order wins, so states must be scripted in frame order.
  for (const auto& [f, s] : joy_)
    if (f <= frame_) cur = &s;
  if (!cur) return false;
  js = *cur;
  // A state scripted with present false is still copied out but reports no joystick.
  return js.present;
}

bool HeadlessDisplay::bounds(int index, Rect& r) {
  if (index < 0 || index >= displays_) return false;
  // Displays sit side by side: index 2 gives {3840, 0, 1920, 1080}.
  r = {index * 1920, 0, 1920, 1080};
  return true;
}

int HeadlessDisplay::open(int index, int w, int h, bool windowed) {
  // Set before the checks so that invalid arguments also report Device.
  last_failure_ = OpenFailure::Device;
  if (index < 0 || index >= displays_ || w <= 0 || h <= 0) return -1;
  if (fail_open_count > 0) {
    --fail_open_count;
    return -1;
  }
  if (fail_surface_count > 0) {
    --fail_surface_count;
    last_failure_ = OpenFailure::Surfaces;
    return -1;
  }
  last_failure_ = OpenFailure::None;
  Screen s;
  s.open = true;
  s.windowed = windowed;
  s.index = index;
  s.width = w;
  s.height = h;
  // With w 640 and pitch_pad 16, each row spans 2576 bytes.
  s.pitch = w * 4 + pitch_pad;
  s.pixels.assign(static_cast<size_t>(s.pitch) * h, 0);
  screens.push_back(std::move(s));
  // Released screens keep their slots, so handles are never reused.
  return static_cast<int>(screens.size()) - 1;
}

PresentResult HeadlessDisplay::present(int handle, FillFn fill, void* ctx, bool vsync) {
  if (handle < 0 || handle >= static_cast<int>(screens.size()) || !screens[handle].open) return PresentResult::Failed;
  // A pending lost-surface failure is taken before a lock failure, and neither calls fill nor
  // counts a present.
  if (fail_present_count > 0) {
    --fail_present_count;
    return PresentResult::Lost;
  }
  if (fail_lock_count > 0) {
    --fail_lock_count;
    return PresentResult::Failed;
  }
  Screen& s = screens[handle];
  Surface surf{s.pixels.data(), s.pitch, s.width, s.height};
  if (fill) fill(surf, ctx);
  ++s.presents;
  if (vsync) ++s.vsync_presents;
  return PresentResult::Ok;
}

bool HeadlessDisplay::restore(int handle) {
  if (handle < 0 || handle >= static_cast<int>(screens.size())) return false;
  if (fail_restore_count > 0) {
    --fail_restore_count;
    return false;
  }
  return true;
}

void HeadlessDisplay::release(int handle) {
  if (handle >= 0 && handle < static_cast<int>(screens.size())) screens[handle].open = false;
}

void HeadlessDisplay::message_box(const char* text, const char* caption) {
  message_boxes.push_back(std::string(caption) + ": " + text);
}

std::unique_ptr<Platform> make_headless_platform(int displays) {
  auto p = std::make_unique<Platform>();
  p->clock = std::make_unique<HeadlessClock>();
  p->input = std::make_unique<HeadlessInput>();
  p->display = std::make_unique<HeadlessDisplay>(displays);
  p->headless = true;
  return p;
}

}  // namespace vx::plat
