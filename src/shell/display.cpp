#include "shell/display.h"

#include <cstring>

#include "config/config.h"
#include "gfx/frames.h"
#include "platform/platform.h"
#include "shell/log.h"
#include "shell/state.h"

namespace vx {

namespace {
int g_handle = -1;

void fill_output(const plat::Surface& s, void*) {
  if (!output_frame) return;
  // Nearest-neighbour fit; the full output stage replaces this.
  for (int y = 0; y < s.height; ++y) {
    auto* dst = reinterpret_cast<uint32_t*>(s.pixels + static_cast<size_t>(y) * s.pitch);
    int sy = static_cast<int>(static_cast<int64_t>(y) * render_height / s.height);
    const uint32_t* src = output_frame + static_cast<size_t>(sy) * render_width;
    if (s.width == render_width) {
      std::memcpy(dst, src, static_cast<size_t>(s.width) * 4);
    } else {
      for (int x = 0; x < s.width; ++x) dst[x] = src[static_cast<int64_t>(x) * render_width / s.width];
    }
  }
}
}  // namespace

void display_read_settings() {}
void display_load_overlay() {}
void render_window_create() {}

void displays_init() {
  auto& d = *plat::platform().display;
  int index = config_is("display_secondary", "output") ? 1 : 0;
  if (index >= d.count()) index = 0;
  g_handle = d.open(index, render_width, render_height, launch.window || gui_windowed);
  if (g_handle < 0) log_message("!! display: cannot open display %d", index + 1);
}

void display_present() {
  if (g_handle < 0) return;
  plat::platform().display->present(g_handle, fill_output, nullptr, true);
}

void displays_release() {
  if (g_handle >= 0) plat::platform().display->release(g_handle);
  g_handle = -1;
}

}  // namespace vx
