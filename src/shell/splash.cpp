#include "shell/splash.h"

#include <vector>

#include "config/config.h"
#include "platform/platform.h"
#include "shell/state.h"

namespace vx {

namespace {
constexpr int kSplashW = 384, kSplashH = 256;
bool g_shown = false;
std::vector<uint32_t> g_pixels;
}  // namespace

// The desktop cannot be grabbed portably, so the splash composites over black; its
// pictures ("vexmira\splash.tga", "vexmira\splash_mask.tga") are drawn once they load.
void start_splash() {
  if (config_has("noloader") || plat::platform().headless) return;
  g_pixels.assign(static_cast<size_t>(kSplashW) * kSplashH, 0);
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
