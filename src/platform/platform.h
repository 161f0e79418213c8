// The engine's view of the machine: clock, input, displays and windows.
// Backends: SDL2 (real desktop) and headless (virtual clock, scripted input, memory surfaces).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/music.h"

namespace vx::plat {

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic milliseconds, wrapping at 32 bits.
  virtual uint32_t now_ms() = 0;
  // Busy-waits (or, headless, jumps) until now_ms() - t >= 0.
  virtual void spin_until(uint32_t t) = 0;
  virtual void sleep_ms(uint32_t n) = 0;
};

// Key flags as the low-level hook sees them; kKeyFlagRepeat marks a key the window system
// repeats while it is held (it stays within the low four bits the key queue keeps).
enum : uint32_t { kKeyFlagExtended = 0x01, kKeyFlagRepeat = 0x08, kKeyFlagAltDown = 0x20, kKeyFlagUp = 0x80 };

enum class EventType : uint8_t { None, Key, MouseMove, MouseButton, MouseWheel, Close };

struct Event {
  EventType type = EventType::None;
  bool down = false;     // key or button pressed
  uint32_t vk = 0;       // virtual-key code
  uint32_t scan = 0;     // set-1 scan code
  uint32_t flags = 0;    // kKeyFlag*
  int x = 0, y = 0;      // mouse position in output pixels (the surface the display shows)
  int dx = 0, dy = 0;    // mouse motion: the movement, also where the pointer is held
  bool relative = false; // mouse motion: only dx, dy count (the window system holds the pointer)
  int button = 0;        // 0 left, 1 right, 2 middle
  int wheel = 0;         // wheel steps
  uint32_t at_frame = 0; // headless scripts: deliver at this frame
  uint32_t window = 0;   // mouse: the window system's id of the window it happened in, 0 unknown
};

struct JoystickState {
  bool present = false;
  // Axes 0..65535 (centre 32767) and 32 buttons.
  uint32_t x = 32767, y = 32767, z = 32767, r = 32767, u = 32767, v = 32767;
  uint32_t buttons = 0;
};

class Input {
 public:
  virtual ~Input() = default;
  // Next pending event; false when none is left.
  virtual bool poll(Event& ev) = 0;
  virtual bool joystick(JoystickState& js) = 0;
  virtual bool caps_lock() = 0;
  virtual void set_cursor_visible(bool visible) = 0;
  // Headless backends advance their scripted input once per frame.
  virtual void frame_tick(uint32_t /*frame*/) {}
  // The engine time (ms) before the frame's events are read: timed input scripts deliver
  // what is due by then.
  virtual void time_tick(int32_t /*ms*/) {}
  // Full screen: the pointer is held inside the output and moves by relative motion.
  virtual void set_mouse_capture(bool /*on*/) {}
};

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};

// A locked surface: 32-bit pixels (B, G, R, X in memory), rows `pitch` bytes apart.
struct Surface {
  uint8_t* pixels = nullptr;
  int pitch = 0;
  int width = 0;
  int height = 0;
};

using FillFn = void (*)(const Surface& s, void* ctx);

// Lost: the surface went away before the fill (restore() may bring it back);
// Failed: the lock or the present itself failed.
enum class PresentResult : uint8_t { Ok, Lost, Failed };
// Which step of the last failed open() failed.
enum class OpenFailure : uint8_t { None, Device, Surfaces };

class Display {
 public:
  virtual ~Display() = default;
  virtual int count() = 0;
  virtual bool bounds(int index, Rect& r) = 0;
  // Opens display `index` (0-based) with a w x h surface. Full screen: a borderless window
  // covering the display's bounds, the surface scaled onto it. windowed: an ordinary resizable
  // desktop window, the surface scaled to fit with its aspect kept. Returns a handle >= 0 or -1.
  virtual int open(int index, int w, int h, bool windowed) = 0;
  virtual OpenFailure last_open_failure() { return OpenFailure::Device; }
  // Locks the surface, calls fill with it, unlocks and shows it; vsync: wait for the display's
  // refresh (the caller asks it of one display only, so two outputs never wait twice).
  virtual PresentResult present(int handle, FillFn fill, void* ctx, bool vsync) = 0;
  // Brings a lost surface back; false when it stays lost.
  virtual bool restore(int handle) = 0;
  virtual void release(int handle) = 0;
  // The open display whose window has the window system's id `window` (Event::window), or -1.
  virtual int handle_of_window(uint32_t /*window*/) { return -1; }
  // The focus/GUI window: title and, for the windowed GUI, a size.
  virtual bool create_focus_window(const char* title) = 0;
  virtual void set_title(const char* title) = 0;
  virtual void destroy_windows() = 0;
  virtual void message_box(const char* text, const char* caption) = 0;
  // Splash over the desktop: a borderless window showing 32-bit pixels.
  virtual bool splash_show(const uint32_t* pixels, int w, int h) = 0;
  virtual void splash_hide() = 0;
};

struct Platform {
  std::unique_ptr<Clock> clock;
  std::unique_ptr<Input> input;
  std::unique_ptr<Display> display;
  bool headless = false;
  // Made by the sound subsystem when it starts; destroyed first.
  std::unique_ptr<Music> music;
};

// The process's platform; set once at start-up.
Platform& platform();
// Creates the SDL platform; falls back to headless (logged once) when no display opens.
void platform_init(bool headless);
void platform_shutdown();

// Headless platform built directly (tests): `displays` in-memory screens.
std::unique_ptr<Platform> make_headless_platform(int displays = 2);
// Replaces the process platform (tests).
void platform_set(std::unique_ptr<Platform> p);

// Single instance: true when this process holds the lock named `name` (per user).
// The kernel drops the lock when the process dies.
bool acquire_instance_lock(const std::string& name);
void release_instance_lock();

// Replaces this process by the program's own executable (/proc/self/exe) with `args` as its
// arguments (argv[0] is the program path), never through a shell. Returns only on failure,
// with the reason in `why`. Descriptors opened close-on-exec (the instance lock) are released.
void exec_self(const std::vector<std::string>& args, std::string& why);

// SIGINT/SIGTERM call `handler` (which must only set atomics); SIGPIPE is ignored, so a
// write to a reader that went away fails with EPIPE instead of ending the program.
void install_quit_signals(void (*handler)());

// True when the process's standard error goes to a terminal (a line may redraw itself).
bool stderr_is_terminal();

}  // namespace vx::plat
