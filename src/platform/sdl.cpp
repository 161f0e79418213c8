// SDL2 backend: real windows, displays, keyboard, mouse and joystick.
// Every SDL video call after SDL_Init happens on the engine thread.
#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/keys.h"
#include "platform/platform.h"

namespace vx::plat {

namespace {

// The window system's key: letters and digits by the layout's symbol, so that the A key of any
// layout is A; every other key by its place on the keyboard.
const KeyInfo* map_key(SDL_Scancode sc, SDL_Keycode kc) {
  // Letters go by the layout's symbol: SDL's keycodes a..z and its scan codes A..Z both run in
  // order, so the offset from SDLK_a picks the matching scan code. For example, on a layout where
  // the key in SDL_SCANCODE_Q's place types 'a', kc is SDLK_a and the result is
  // key_by_scancode(SDL_SCANCODE_A).
  if (kc >= SDLK_a && kc <= SDLK_z) return key_by_scancode(SDL_SCANCODE_A + (kc - SDLK_a));
  if (kc >= SDLK_1 && kc <= SDLK_9) return key_by_scancode(SDL_SCANCODE_1 + (kc - SDLK_1));
  // Handled alone because SDL's scan codes put 0 after 9, while the keycode '0' comes before '1',
  // so the offset used for 1..9 cannot reach it.
  if (kc == SDLK_0) return key_by_scancode(SDL_SCANCODE_0);
  // Everything else goes by physical position, including letters of layouts whose symbols fall
  // outside a..z. A null result becomes vk and scan 0 in poll().
  return key_by_scancode(sc);
}

class SdlClock : public Clock {
 public:
  // SDL_GetTicks counts 32-bit milliseconds from SDL's start and wraps after about 49.7 days, as
  // the Clock contract allows.
  uint32_t now_ms() override { return SDL_GetTicks(); }
  void spin_until(uint32_t t) override {
    // The difference is read as signed so a target just past the wrap still compares right: with
    // now 0xFFFFFFF0 and t 0x10 it reads -32 and the loop keeps spinning. The loop never yields
    // the CPU.
    while (static_cast<int32_t>(SDL_GetTicks() - t) < 0) {
    }
  }
  void sleep_ms(uint32_t n) override { SDL_Delay(n); }
};

class SdlInput : public Input {
 public:
  bool poll(Event& ev) override {
    SDL_Event e;
    // Loops because window events other than close, and unmapped event types, are consumed and
    // skipped. The function returns at the first event that maps, and ev is reset each pass so no
    // field of a skipped event leaks through.
    while (SDL_PollEvent(&e)) {
      ev = Event();
      switch (e.type) {
        case SDL_QUIT:
          ev.type = EventType::Close;
          return true;
        case SDL_WINDOWEVENT:
          // A close of any one window, output or splash, is reported as Close; the window id is
          // not passed on.
          if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
            ev.type = EventType::Close;
            return true;
          }
          break;
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
          const KeyInfo* k = map_key(e.key.keysym.scancode, e.key.keysym.sym);
          ev.type = EventType::Key;
          ev.down = e.type == SDL_KEYDOWN;
          ev.vk = k ? k->vk : 0;
          ev.scan = k ? k->scan : 0;
          // Alt comes from the modifier state at the time of the event and Repeat from SDL's own
          // auto-repeat. For example, an extended key released while Alt is held gives 0x01 | 0x20
          // | 0x80 = 0xA1.
          ev.flags = (k && k->extended ? uint32_t{kKeyFlagExtended} : 0u) |
                     ((e.key.keysym.mod & KMOD_ALT) ? uint32_t{kKeyFlagAltDown} : 0u) |
                     (e.key.repeat ? uint32_t{kKeyFlagRepeat} : 0u) | (ev.down ? 0u : uint32_t{kKeyFlagUp});
          return true;
        }
        case SDL_MOUSEMOTION:
          ev.type = EventType::MouseMove;
          ev.x = e.motion.x;
          ev.y = e.motion.y;
          ev.dx = e.motion.xrel;
          ev.dy = e.motion.yrel;
          // Set while set_mouse_capture(true) is in force; the engine should then use only dx and
          // dy.
          ev.relative = SDL_GetRelativeMouseMode() == SDL_TRUE;
          ev.window = e.motion.windowID;
          return true;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
          ev.type = EventType::MouseButton;
          ev.down = e.type == SDL_MOUSEBUTTONDOWN;
          // Any button that is neither left nor right, including SDL's extra buttons, is reported
          // as 2.
          ev.button = e.button.button == SDL_BUTTON_LEFT ? 0 : e.button.button == SDL_BUTTON_RIGHT ? 1 : 2;
          ev.x = e.button.x;
          ev.y = e.button.y;
          ev.window = e.button.windowID;
          return true;
        case SDL_MOUSEWHEEL:
          ev.type = EventType::MouseWheel;
          // Only vertical steps are passed on; horizontal scrolling in e.wheel.x is dropped.
          ev.wheel = e.wheel.y;
          ev.window = e.wheel.windowID;
          return true;
        default:
          break;
      }
    }
    return false;
  }
  // The first joystick is opened on the first call that finds one, with the joystick subsystem
  // started then if needed. Without a device the call returns false and leaves js untouched, so a
  // joystick plugged in later is picked up by a later call.
  bool joystick(JoystickState& js) override {
    if (!joy_) {
      if (SDL_WasInit(SDL_INIT_JOYSTICK) == 0) SDL_InitSubSystem(SDL_INIT_JOYSTICK);
      if (SDL_NumJoysticks() < 1) return false;
      joy_ = SDL_JoystickOpen(0);
      if (!joy_) return false;
    }
    // Refreshes the state from the device here, so the reads below do not depend on joystick
    // events being polled.
    SDL_JoystickUpdate();
    auto axis = [&](int i) -> uint32_t {
      if (i >= SDL_JoystickNumAxes(joy_)) return 32767;
      // SDL axes run -32768..32767, so adding 32768 gives 0..65535. SDL's rest value 0 becomes
      // 32768, one above the 32767 reported for axes the device lacks.
      return static_cast<uint32_t>(SDL_JoystickGetAxis(joy_, i) + 32768);
    };
    js.present = true;
    js.x = axis(0);
    js.y = axis(1);
    js.z = axis(2);
    js.r = axis(3);
    js.u = axis(4);
    js.v = axis(5);
    js.buttons = 0;
    int nb = SDL_JoystickNumButtons(joy_);
    // Buttons beyond the 32 bits of the mask are ignored.
    for (int b = 0; b < nb && b < 32; ++b)
      if (SDL_JoystickGetButton(joy_, b)) js.buttons |= 1u << b;
    return true;
  }
  bool caps_lock() override { return (SDL_GetModState() & KMOD_CAPS) != 0; }
  void set_cursor_visible(bool visible) override { SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE); }
  void set_mouse_capture(bool on) override { SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE); }
  ~SdlInput() override {
    if (joy_) SDL_JoystickClose(joy_);
  }

 private:
  SDL_Joystick* joy_ = nullptr;
};

class SdlDisplay : public Display {
 public:
  int count() override { return SDL_GetNumVideoDisplays(); }
  bool bounds(int index, Rect& r) override {
    SDL_Rect b;
    if (SDL_GetDisplayBounds(index, &b) != 0) return false;
    r = {b.x, b.y, b.w, b.h};
    return true;
  }
  int open(int index, int w, int h, bool windowed) override {
    // failure_ moves from Device to Surfaces once the window exists, and to None only when window,
    // renderer and texture all exist, so last_open_failure() names the step that stopped the open.
    // Every failure frees what was already made.
    failure_ = OpenFailure::Device;
    Rect b;
    if (w <= 0 || h <= 0 || !bounds(index, b)) return -1;
    Out o;
    if (windowed) {
      int ww = w, wh = h;
      // Fit an ordinary window on the chosen display.
      if (ww > b.w - 64 || wh > b.h - 64) {
        // This keeps the window 64 pixels inside the display on each axis. For example, a
        // 1920x1080 surface on a 1280x1024 display gives s = min(1216/1920, 960/1080) = 0.633, so
        // the window is 1216x684.
        double s = std::min((b.w - 64) / static_cast<double>(ww), (b.h - 64) / static_cast<double>(wh));
        // On a display 64 pixels or smaller s is zero or negative, and both sides fall to 1.
        ww = std::max(1, static_cast<int>(ww * s));
        wh = std::max(1, static_cast<int>(wh * s));
      }
      o.win = SDL_CreateWindow(title_.c_str(), SDL_WINDOWPOS_CENTERED_DISPLAY(index), SDL_WINDOWPOS_CENTERED_DISPLAY(index),
                               ww, wh, SDL_WINDOW_RESIZABLE | SDL_WINDOW_SHOWN);
    } else {
      // A borderless window covering the display stands in for a full-screen mode: the
      // surface keeps the asked size and is scaled onto the screen.
      SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
      // The hint set just above keeps this window from minimising when focus moves elsewhere.
      o.win = SDL_CreateWindow(title_.c_str(), b.x, b.y, b.w, b.h, SDL_WINDOW_BORDERLESS | SDL_WINDOW_SHOWN);
      if (o.win) SDL_SetWindowPosition(o.win, b.x, b.y);
    }
    if (!o.win) return -1;
    failure_ = OpenFailure::Surfaces;
    // SDL reads this hint when a texture is created, so it must come before SDL_CreateTexture
    // below; the scaled surface is then filtered linearly.
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
    o.ren = SDL_CreateRenderer(o.win, -1, SDL_RENDERER_ACCELERATED);
    if (!o.ren) o.ren = SDL_CreateRenderer(o.win, -1, SDL_RENDERER_SOFTWARE);
    if (!o.ren) {
      SDL_DestroyWindow(o.win);
      return -1;
    }
    // Letterboxed: the aspect of the surface is kept whatever the window's shape.
    SDL_RenderSetLogicalSize(o.ren, w, h);
    // ARGB8888 lies in memory as B, G, R, A on little-endian machines, matching Surface's B, G, R,
    // X layout. Streaming access is what lets present() lock it.
    o.tex = SDL_CreateTexture(o.ren, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
    if (!o.tex) {
      SDL_DestroyRenderer(o.ren);
      SDL_DestroyWindow(o.win);
      return -1;
    }
    o.w = w;
    o.h = h;
    failure_ = OpenFailure::None;
    // Reuses the first slot release() emptied, so the handles of other open displays never shift.
    for (size_t i = 0; i < outs_.size(); ++i)
      if (!outs_[i].win) {
        outs_[i] = o;
        return static_cast<int>(i);
      }
    outs_.push_back(o);
    return static_cast<int>(outs_.size()) - 1;
  }
  OpenFailure last_open_failure() override { return failure_; }
  PresentResult present(int handle, FillFn fill, void* ctx, bool vsync) override {
    if (handle < 0 || handle >= static_cast<int>(outs_.size()) || !outs_[handle].tex) return PresentResult::Failed;
    Out& o = outs_[handle];
    // vsync starts at -1, so the first present always sets it; after that, only a change calls
    // SDL.
    if (o.vsync != (vsync ? 1 : 0)) {
      SDL_RenderSetVSync(o.ren, vsync ? 1 : 0);
      o.vsync = vsync ? 1 : 0;
    }
    void* px = nullptr;
    int pitch = 0;
    // SDL's locked pixels need not hold the previous frame, so fill is expected to write the whole
    // surface.
    if (SDL_LockTexture(o.tex, nullptr, &px, &pitch) != 0) return PresentResult::Failed;
    Surface s{static_cast<uint8_t*>(px), pitch, o.w, o.h};
    if (fill) fill(s, ctx);
    SDL_UnlockTexture(o.tex);
    SDL_SetRenderDrawColor(o.ren, 0, 0, 0, 255);
    // Clearing to black fills the letterbox bars the logical size leaves around the surface.
    SDL_RenderClear(o.ren);
    // Lock and copy failures both report Failed; this backend never returns Lost.
    if (SDL_RenderCopy(o.ren, o.tex, nullptr, nullptr) != 0) return PresentResult::Failed;
    SDL_RenderPresent(o.ren);
    return PresentResult::Ok;
  }
  bool restore(int handle) override {
    // Creates nothing; it only reports whether the slot still holds a texture.
    return handle >= 0 && handle < static_cast<int>(outs_.size()) && outs_[handle].tex != nullptr;
  }
  void release(int handle) override {
    if (handle < 0 || handle >= static_cast<int>(outs_.size())) return;
    Out& o = outs_[handle];
    if (o.tex) SDL_DestroyTexture(o.tex);
    if (o.ren) SDL_DestroyRenderer(o.ren);
    if (o.win) SDL_DestroyWindow(o.win);
    // Resetting the slot to Out() marks it free for open() and makes a second release of the same
    // handle do nothing.
    o = Out();
  }
  bool create_focus_window(const char* title) override {
    // Makes no window; it stores the title used by outputs and the splash opened later.
    title_ = title;
    return true;
  }
  void set_title(const char* title) override {
    title_ = title;
    for (auto& o : outs_)
      if (o.win) SDL_SetWindowTitle(o.win, title);
    if (splash_) SDL_SetWindowTitle(splash_, title);
  }
  void destroy_windows() override {
    // Each slot is released before the vector is cleared, so handles start again at 0.
    for (int i = 0; i < static_cast<int>(outs_.size()); ++i) release(i);
    outs_.clear();
    splash_hide();
  }
  void message_box(const char* text, const char* caption) override {
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, caption, text, nullptr);
  }
  bool splash_show(const uint32_t* pixels, int w, int h) override {
    splash_ = SDL_CreateWindow(title_.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                               SDL_WINDOW_BORDERLESS | SDL_WINDOW_SHOWN);
    if (!splash_) return false;
    SDL_Surface* ws = SDL_GetWindowSurface(splash_);
    // Pixels are copied only into a 4-byte window surface, unconverted, with rows and widths
    // clipped to the smaller of the two images.
    if (ws && ws->format->BytesPerPixel == 4) {
      SDL_LockSurface(ws);
      for (int y = 0; y < h && y < ws->h; ++y)
        std::memcpy(static_cast<uint8_t*>(ws->pixels) + static_cast<size_t>(y) * ws->pitch, pixels + static_cast<size_t>(y) * w,
                    static_cast<size_t>(std::min(w, ws->w)) * 4);
      SDL_UnlockSurface(ws);
      SDL_UpdateWindowSurface(splash_);
    }
    // Lets the window system show the splash before the caller continues without polling.
    SDL_PumpEvents();
    return true;
  }
  void splash_hide() override {
    if (splash_) SDL_DestroyWindow(splash_);
    splash_ = nullptr;
  }

  int handle_of_window(uint32_t window) override {
    // 0 is Event's "unknown window" and matches no output.
    if (window == 0) return -1;
    for (size_t i = 0; i < outs_.size(); ++i)
      if (outs_[i].win && SDL_GetWindowID(outs_[i].win) == window) return static_cast<int>(i);
    return -1;
  }

 private:
  struct Out {
    SDL_Window* win = nullptr;
    SDL_Renderer* ren = nullptr;
    SDL_Texture* tex = nullptr;
    int w = 0, h = 0;
    int vsync = -1;  // as last set on the renderer
  };
  OpenFailure failure_ = OpenFailure::None;
  std::vector<Out> outs_;
  SDL_Window* splash_ = nullptr;
  std::string title_ = "MOLQA - ORVANE";
};

}  // namespace

std::unique_ptr<Platform> make_sdl_platform() {
  // Keeps SDL from installing its own SIGINT/SIGTERM handlers, leaving those to
  // install_quit_signals.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return nullptr;
  // With no display the platform is dropped and SDL shut down again, so platform_init falls back
  // to headless.
  if (SDL_GetNumVideoDisplays() < 1) {
    SDL_Quit();
    return nullptr;
  }
  auto p = std::make_unique<Platform>();
  p->clock = std::make_unique<SdlClock>();
  p->input = std::make_unique<SdlInput>();
  p->display = std::make_unique<SdlDisplay>();
  p->headless = false;
  return p;
}

// SDL_Quit shuts down every SDL subsystem still running, audio and joystick included.
void sdl_shutdown() { SDL_Quit(); }

}  // namespace vx::plat
