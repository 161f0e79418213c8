#include "shell/splash.h"

#include <vector>

#include "config/config.h"
#include "gfx/picture.h"
#include "platform/platform.h"

namespace vx {

namespace {
constexpr int kSplashW = 384, kSplashH = 256;
bool g_shown = false;
std::vector<uint32_t> g_pixels;
}  // namespace

// The desktop behind the splash cannot be grabbed portably, so the splash composites over
// black: rows 64..255 add the picture with saturation, rows 0..63 add it weighted by the
// inverted mask. Start-up goes on without the pictures when they are missing.
void start_splash() {
  if (config_has("noloader") || plat::platform().headless) return;
  picture pic, mask;
  bool have_pic = load_picture("vexmira\\splash.tga", pic) == 0 && pic.format == kPicColour &&
                  pic.width == kSplashW && pic.height == kSplashH;
  bool have_mask = load_picture("vexmira\\splash_mask.tga", mask) == 0 && mask.format == kPicMask &&
                   mask.width == kSplashW && mask.height == kSplashH;
  g_pixels.assign(static_cast<size_t>(kSplashW) * kSplashH, 0);
  if (have_pic) {
    const uint8_t* s = pic.bytes();
    auto* d = reinterpret_cast<uint8_t*>(g_pixels.data());
    for (int y = 0; y < kSplashH; ++y)
      for (int x = 0; x < kSplashW; ++x) {
        size_t i = static_cast<size_t>(y) * kSplashW + x;
        int m = (y < 64 && have_mask) ? 255 - mask.bytes()[i] : 256;
        for (int c = 0; c < 3; ++c) {
          int v = y < 64 ? s[i * 4 + c] * m / 256 : s[i * 4 + c];
          d[i * 4 + c] = static_cast<uint8_t>(v > 255 ? 255 : v);
        }
      }
  }
  free_picture(pic);
  free_picture(mask);
  g_shown = plat::platform().display->splash_show(g_pixels.data(), kSplashW, kSplashH);
}

void splash_clear_background() {}

void stop_splash() {
  if (!g_shown) return;
  plat::platform().display->splash_hide();
  g_shown = false;
  g_pixels.clear();
  g_pixels.shrink_to_fit();
}

}  // namespace vx
