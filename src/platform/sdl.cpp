// SDL2 backend: real windows, displays, keyboard, mouse and joystick.
// Every SDL video call after SDL_Init happens on the engine thread.
#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace vx::plat {

namespace {

// SDL scancode (USB usage) -> Windows virtual-key code and set-1 scan code.
struct KeyMap {
  uint16_t vk, set1;
};

KeyMap map_key(SDL_Scancode sc, SDL_Keycode kc) {
  if (kc >= SDLK_a && kc <= SDLK_z) {
    static const uint8_t kLetterScan[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
                                            0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
    int i = kc - SDLK_a;
    return {static_cast<uint16_t>('A' + i), kLetterScan[i]};
  }
  if (kc >= SDLK_1 && kc <= SDLK_9) return {static_cast<uint16_t>('1' + (kc - SDLK_1)), static_cast<uint16_t>(0x02 + (kc - SDLK_1))};
  if (kc == SDLK_0) return {'0', 0x0B};
  if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F10)
    return {static_cast<uint16_t>(0x70 + (sc - SDL_SCANCODE_F1)), static_cast<uint16_t>(0x3B + (sc - SDL_SCANCODE_F1))};
  if (sc >= SDL_SCANCODE_KP_1 && sc <= SDL_SCANCODE_KP_9) {
    static const uint8_t kPadScan[9] = {0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49};
    return {static_cast<uint16_t>(0x61 + (sc - SDL_SCANCODE_KP_1)), kPadScan[sc - SDL_SCANCODE_KP_1]};
  }
  switch (sc) {
    case SDL_SCANCODE_F11: return {0x7A, 0x57};
    case SDL_SCANCODE_F12: return {0x7B, 0x58};
    case SDL_SCANCODE_ESCAPE: return {0x1B, 0x01};
    case SDL_SCANCODE_RETURN: return {0x0D, 0x1C};
    case SDL_SCANCODE_KP_ENTER: return {0x0D, 0x1C};
    case SDL_SCANCODE_SPACE: return {0x20, 0x39};
    case SDL_SCANCODE_TAB: return {0x09, 0x0F};
    case SDL_SCANCODE_BACKSPACE: return {0x08, 0x0E};
    case SDL_SCANCODE_PRINTSCREEN: return {0x2C, 0x37};
    case SDL_SCANCODE_INSERT: return {0x2D, 0x52};
    case SDL_SCANCODE_DELETE: return {0x2E, 0x53};
    case SDL_SCANCODE_HOME: return {0x24, 0x47};
    case SDL_SCANCODE_END: return {0x23, 0x4F};
    case SDL_SCANCODE_PAGEUP: return {0x21, 0x49};
    case SDL_SCANCODE_PAGEDOWN: return {0x22, 0x51};
    case SDL_SCANCODE_LEFT: return {0x25, 0x4B};
    case SDL_SCANCODE_UP: return {0x26, 0x48};
    case SDL_SCANCODE_RIGHT: return {0x27, 0x4D};
    case SDL_SCANCODE_DOWN: return {0x28, 0x50};
    case SDL_SCANCODE_LSHIFT: return {0xA0, 0x2A};
    case SDL_SCANCODE_RSHIFT: return {0xA1, 0x36};
    case SDL_SCANCODE_LCTRL: return {0xA2, 0x1D};
    case SDL_SCANCODE_RCTRL: return {0xA3, 0x1D};
    case SDL_SCANCODE_LALT: return {0xA4, 0x38};
    case SDL_SCANCODE_RALT: return {0xA5, 0x38};
    case SDL_SCANCODE_LGUI: return {0x5B, 0x5B};
    case SDL_SCANCODE_RGUI: return {0x5C, 0x5C};
    case SDL_SCANCODE_CAPSLOCK: return {0x14, 0x3A};
    case SDL_SCANCODE_MINUS: return {0xBD, 0x0C};
    case SDL_SCANCODE_EQUALS: return {0xBB, 0x0D};
    case SDL_SCANCODE_LEFTBRACKET: return {0xDB, 0x1A};
    case SDL_SCANCODE_RIGHTBRACKET: return {0xDD, 0x1B};
    case SDL_SCANCODE_SEMICOLON: return {0xBA, 0x27};
    case SDL_SCANCODE_APOSTROPHE: return {0xDE, 0x28};
    case SDL_SCANCODE_GRAVE: return {0xC0, 0x29};
    case SDL_SCANCODE_BACKSLASH: return {0xDC, 0x2B};
    case SDL_SCANCODE_COMMA: return {0xBC, 0x33};
    case SDL_SCANCODE_PERIOD: return {0xBE, 0x34};
    case SDL_SCANCODE_SLASH: return {0xBF, 0x35};
    case SDL_SCANCODE_KP_0: return {0x60, 0x52};
    case SDL_SCANCODE_KP_PLUS: return {0x6B, 0x4E};
    case SDL_SCANCODE_KP_MINUS: return {0x6D, 0x4A};
    case SDL_SCANCODE_KP_MULTIPLY: return {0x6A, 0x37};
    case SDL_SCANCODE_KP_DIVIDE: return {0x6F, 0x35};
    default: return {0, 0};
  }
}

bool is_extended(SDL_Scancode sc) {
  switch (sc) {
    case SDL_SCANCODE_RCTRL: case SDL_SCANCODE_RALT: case SDL_SCANCODE_INSERT: case SDL_SCANCODE_DELETE:
    case SDL_SCANCODE_HOME: case SDL_SCANCODE_END: case SDL_SCANCODE_PAGEUP: case SDL_SCANCODE_PAGEDOWN:
    case SDL_SCANCODE_LEFT: case SDL_SCANCODE_RIGHT: case SDL_SCANCODE_UP: case SDL_SCANCODE_DOWN:
    case SDL_SCANCODE_KP_ENTER: case SDL_SCANCODE_KP_DIVIDE: case SDL_SCANCODE_LGUI: case SDL_SCANCODE_RGUI:
      return true;
    default: return false;
  }
}

class SdlClock : public Clock {
 public:
  uint32_t now_ms() override { return SDL_GetTicks(); }
  void spin_until(uint32_t t) override {
    while (static_cast<int32_t>(SDL_GetTicks() - t) < 0) {
    }
  }
  void sleep_ms(uint32_t n) override { SDL_Delay(n); }
};

class SdlInput : public Input {
 public:
  bool poll(Event& ev) override {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      ev = Event();
      switch (e.type) {
        case SDL_QUIT:
          ev.type = EventType::Close;
          return true;
        case SDL_WINDOWEVENT:
          if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
            ev.type = EventType::Close;
            return true;
          }
          break;
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
          KeyMap k = map_key(e.key.keysym.scancode, e.key.keysym.sym);
          ev.type = EventType::Key;
          ev.down = e.type == SDL_KEYDOWN;
          ev.vk = k.vk;
          ev.scan = k.set1;
          ev.flags = (is_extended(e.key.keysym.scancode) ? uint32_t{kKeyFlagExtended} : 0u) |
                     ((e.key.keysym.mod & KMOD_ALT) ? uint32_t{kKeyFlagAltDown} : 0u) |
                     (ev.down ? 0u : uint32_t{kKeyFlagUp});
          return true;
        }
        case SDL_MOUSEMOTION:
          ev.type = EventType::MouseMove;
          ev.x = e.motion.x;
          ev.y = e.motion.y;
          return true;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
          ev.type = EventType::MouseButton;
          ev.down = e.type == SDL_MOUSEBUTTONDOWN;
          ev.button = e.button.button == SDL_BUTTON_LEFT ? 0 : e.button.button == SDL_BUTTON_RIGHT ? 1 : 2;
          ev.x = e.button.x;
          ev.y = e.button.y;
          return true;
        case SDL_MOUSEWHEEL:
          ev.type = EventType::MouseWheel;
          ev.wheel = e.wheel.y;
          return true;
        default:
          break;
      }
    }
    return false;
  }
  bool joystick(JoystickState& js) override {
    if (!joy_) {
      if (SDL_WasInit(SDL_INIT_JOYSTICK) == 0) SDL_InitSubSystem(SDL_INIT_JOYSTICK);
      if (SDL_NumJoysticks() < 1) return false;
      joy_ = SDL_JoystickOpen(0);
      if (!joy_) return false;
    }
    SDL_JoystickUpdate();
    auto axis = [&](int i) -> uint32_t {
      if (i >= SDL_JoystickNumAxes(joy_)) return 32767;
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
    for (int b = 0; b < nb && b < 32; ++b)
      if (SDL_JoystickGetButton(joy_, b)) js.buttons |= 1u << b;
    return true;
  }
  bool caps_lock() override { return (SDL_GetModState() & KMOD_CAPS) != 0; }
  void set_cursor_visible(bool visible) override { SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE); }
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
    failure_ = OpenFailure::Device;
    Rect b;
    if (w <= 0 || h <= 0 || !bounds(index, b)) return -1;
    Out o;
    if (windowed) {
      int ww = w, wh = h;
      // Fit an ordinary window on the chosen display.
      if (ww > b.w - 64 || wh > b.h - 64) {
        double s = std::min((b.w - 64) / static_cast<double>(ww), (b.h - 64) / static_cast<double>(wh));
        ww = std::max(1, static_cast<int>(ww * s));
        wh = std::max(1, static_cast<int>(wh * s));
      }
      o.win = SDL_CreateWindow(title_.c_str(), SDL_WINDOWPOS_CENTERED_DISPLAY(index), SDL_WINDOWPOS_CENTERED_DISPLAY(index),
                               ww, wh, SDL_WINDOW_RESIZABLE | SDL_WINDOW_SHOWN);
    } else {
      // A borderless window covering the display stands in for a full-screen mode: the
      // surface keeps the asked size and is scaled onto the screen.
      SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
      o.win = SDL_CreateWindow(title_.c_str(), b.x, b.y, b.w, b.h, SDL_WINDOW_BORDERLESS | SDL_WINDOW_SHOWN);
      if (o.win) SDL_SetWindowPosition(o.win, b.x, b.y);
    }
    if (!o.win) return -1;
    failure_ = OpenFailure::Surfaces;
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
    o.ren = SDL_CreateRenderer(o.win, -1, SDL_RENDERER_ACCELERATED);
    if (!o.ren) o.ren = SDL_CreateRenderer(o.win, -1, SDL_RENDERER_SOFTWARE);
    if (!o.ren) {
      SDL_DestroyWindow(o.win);
      return -1;
    }
    // Letterboxed: the aspect of the surface is kept whatever the window's shape.
    SDL_RenderSetLogicalSize(o.ren, w, h);
    o.tex = SDL_CreateTexture(o.ren, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
    if (!o.tex) {
      SDL_DestroyRenderer(o.ren);
      SDL_DestroyWindow(o.win);
      return -1;
    }
    o.w = w;
    o.h = h;
    failure_ = OpenFailure::None;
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
    if (o.vsync != (vsync ? 1 : 0)) {
      SDL_RenderSetVSync(o.ren, vsync ? 1 : 0);
      o.vsync = vsync ? 1 : 0;
    }
    void* px = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(o.tex, nullptr, &px, &pitch) != 0) return PresentResult::Failed;
    Surface s{static_cast<uint8_t*>(px), pitch, o.w, o.h};
    if (fill) fill(s, ctx);
    SDL_UnlockTexture(o.tex);
    SDL_SetRenderDrawColor(o.ren, 0, 0, 0, 255);
    SDL_RenderClear(o.ren);
    if (SDL_RenderCopy(o.ren, o.tex, nullptr, nullptr) != 0) return PresentResult::Failed;
    SDL_RenderPresent(o.ren);
    return PresentResult::Ok;
  }
  bool restore(int handle) override {
    return handle >= 0 && handle < static_cast<int>(outs_.size()) && outs_[handle].tex != nullptr;
  }
  void release(int handle) override {
    if (handle < 0 || handle >= static_cast<int>(outs_.size())) return;
    Out& o = outs_[handle];
    if (o.tex) SDL_DestroyTexture(o.tex);
    if (o.ren) SDL_DestroyRenderer(o.ren);
    if (o.win) SDL_DestroyWindow(o.win);
    o = Out();
  }
  bool create_focus_window(const char* title) override {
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
    if (ws && ws->format->BytesPerPixel == 4) {
      SDL_LockSurface(ws);
      for (int y = 0; y < h && y < ws->h; ++y)
        std::memcpy(static_cast<uint8_t*>(ws->pixels) + static_cast<size_t>(y) * ws->pitch, pixels + static_cast<size_t>(y) * w,
                    static_cast<size_t>(std::min(w, ws->w)) * 4);
      SDL_UnlockSurface(ws);
      SDL_UpdateWindowSurface(splash_);
    }
    SDL_PumpEvents();
    return true;
  }
  void splash_hide() override {
    if (splash_) SDL_DestroyWindow(splash_);
    splash_ = nullptr;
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
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return nullptr;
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

void sdl_shutdown() { SDL_Quit(); }

}  // namespace vx::plat
