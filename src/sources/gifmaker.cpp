// The GIF maker tool: grabs a rectangle of the output into an animated GIF, one frame at a
// time or at a steady rate, and writes it to "test.gif" in the working folder. One tool slot
// exists, so its settings and the file being made are the module's own; every message runs
// on the engine thread while no row renders.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>

#include "core/alloc.h"
#include "core/log.h"
#include "gfx/draw.h"
#include "gfx/gif.h"
#include "sources/modules.h"
#include "sources/source.h"

namespace vx {

namespace {

constexpr const char* kFileName = "test.gif";

struct GifmakerSettings {
  int32_t rect[4] = {0, 0, -1, -1};  // x0, y0, x1, y1; -1 stands for the last column or row
  int32_t auto_grab = 0;
  int32_t rate = 25;                 // grabs per second with auto_grab
  int32_t delay = 25;                // hundredths of a second per frame, unless delay_rate
  int32_t delay_rate = 0;            // the delay follows the rate: 100 / rate
  int32_t loop = 1, loop_forever = 1, loop_count = 0;
};

GifmakerSettings g_set;
std::unique_ptr<gif_file> g_gif;  // the file being made; kept after saving until the next grab
int g_frames = 0;                 // frames grabbed since the file was started
int g_origin_x = 0, g_origin_y = 0;
int32_t g_last_grab = 0;
bool g_dragging = false;
picture g_grab;  // the rectangle of one grab

#define P(f) offsetof(GifmakerSettings, f)
const param_key kKeys[] = {
    pk_ints("rect", P(rect), 4, -1, 65535),
    pk_int("auto", P(auto_grab), 0, 1),
    pk_int("rate", P(rate), 1, 100),
    pk_int("delay", P(delay), 0, 65535),
    pk_int("delay_rate", P(delay_rate), 0, 1),
    pk_int("loop", P(loop), 0, 1),
    pk_int("loop_forever", P(loop_forever), 0, 1),
    pk_int("loop_count", P(loop_count), 0, 65535),
};
#undef P
constexpr int kKeyCount = static_cast<int>(sizeof kKeys / sizeof kKeys[0]);

// The rectangle inside the render size, corners in order (-1 meaning the far edge).
void normalised(const source_call& c, int& x0, int& y0, int& x1, int& y1) {
  const int w = std::max(1, c.render_width), h = std::max(1, c.render_height);
  auto fix = [](int v, int last) { return std::clamp(v < 0 ? last : v, 0, last); };
  x0 = fix(g_set.rect[0], w - 1), y0 = fix(g_set.rect[1], h - 1);
  x1 = fix(g_set.rect[2], w - 1), y1 = fix(g_set.rect[3], h - 1);
  if (x0 > x1) std::swap(x0, x1);
  if (y0 > y1) std::swap(y0, y1);
}

void grab(const source_call& c) {
  const uint32_t* out = c.output_picture ? c.output_picture() : nullptr;
  if (!out || c.render_width <= 0 || c.render_height <= 0) return;
  g_last_grab = c.time;
  if (g_frames == 0) {
    // A new file: the rectangle is put in order and kept for all its frames.
    int x0, y0, x1, y1;
    normalised(c, x0, y0, x1, y1);
    g_set.rect[0] = x0, g_set.rect[1] = y0, g_set.rect[2] = x1, g_set.rect[3] = y1;
    const int loop = !g_set.loop ? -1 : g_set.loop_forever ? 0 : g_set.loop_count;
    g_gif = gif_create(x1 - x0 + 1, y1 - y0 + 1, loop);
    if (!g_gif || !create_picture(g_grab, x1 - x0 + 1, y1 - y0 + 1)) {
      alloc_failed = false;
      log_message("gif alloc error");
      g_gif.reset();
      return;
    }
    g_origin_x = x0;
    g_origin_y = y0;
  }
  // The output may have changed size since the file was started: copy what still lies inside.
  const int w = std::min(g_grab.width, c.render_width - g_origin_x);
  const int h = std::min(g_grab.height, c.render_height - g_origin_y);
  for (int y = 0; y < h; ++y)
    std::memcpy(g_grab.px() + static_cast<size_t>(y) * g_grab.width,
                out + static_cast<size_t>(g_origin_y + y) * c.render_width + g_origin_x, static_cast<size_t>(w) * 4);
  const int delay = g_set.delay_rate ? 100 / std::max(1, g_set.rate) : g_set.delay;
  if (gif_add_frame(*g_gif, g_grab, delay)) ++g_frames;
}

void save() {
  if (!g_gif) return;
  int images = 0;
  for (const gif_block& b : g_gif->blocks) images += b.is_image;
  if (gif_write(kFileName, *g_gif))
    log_message(". gifmaker: %s written, %d frames of %dx%d", kFileName, images, g_gif->width, g_gif->height);
  else
    log_error("!! gifmaker: can't write %s", kFileName);
  g_frames = 0;
}

void input(const source_call& c) {
  const source_input& in = *c.input;
  if (in.kind == kInputMouse) {
    // Dragging on the tool's picture spans the rectangle from where the button went down.
    if (in.left_button && !g_dragging) {
      g_set.rect[0] = in.mouse_x;
      g_set.rect[1] = in.mouse_y;
    }
    if (in.left_button) {
      g_set.rect[2] = in.mouse_x;
      g_set.rect[3] = in.mouse_y;
    }
    g_dragging = in.left_button != 0;
    return;
  }
  if (in.kind != kInputKeyDown) return;
  switch (in.character) {
    case 'G': grab(c); break;
    case 'S': save(); break;
    case 'A':
      g_set.auto_grab = !g_set.auto_grab;
      g_last_grab = c.time;
      break;
    case 'L': g_set.loop = !g_set.loop; break;
    case 'F': g_set.loop_forever = !g_set.loop_forever; break;
    case 'R': g_set = GifmakerSettings{}; break;
    default: break;
  }
}

// The output with the rectangle drawn over it.
void render(const source_call& c) {
  const uint32_t* out = c.output_picture ? c.output_picture() : nullptr;
  if (!c.frame) return;
  if (out && c.width == c.render_width && c.height == c.render_height)
    std::memcpy(c.frame, out, static_cast<size_t>(c.width) * c.height * 4);
  else
    clear_frame(c);
  int x0, y0, x1, y1;
  normalised(c, x0, y0, x1, y1);
  blend_rect(c.frame, x0, y0, x1, y1, 0xFFFFFF, 200);
}

void reset() {
  g_gif.reset();
  free_picture(g_grab);
  g_frames = 0;
  g_set = GifmakerSettings{};
  g_last_grab = 0;
  g_dragging = false;
}

}  // namespace


// The generic panel: the parameter table and the words the module takes besides it.
const param_panel kPanel{kKeys, kKeyCount, "keys G grab, S save, A auto, L loop, F loop forever, R defaults; lines rect, grab, auto, delay, loop, save",
                          &g_set, static_cast<int>(sizeof g_set)};

void gifmaker_proc(int msg, source_call& c) {
  switch (msg) {
    case msg_gui:
      answer_gui(c, kPanel);
      break;
    case msg_load:
      reset();
      c.answer = 1;  // ticks, for grabbing at a rate
      break;
    case msg_tick:
      // The engine time goes back when the timeline restarts: that counts as time passed too.
      if (g_set.auto_grab &&
          (c.time < g_last_grab || c.time - g_last_grab >= 1000 / std::max(1, g_set.rate)))
        grab(c);
      break;
    case msg_input:
      if (c.input) input(c);
      break;
    case msg_render:
      render(c);
      break;
    case msg_parse: {
      if (!c.line) break;
      // Besides its settings the tool takes the two buttons of its panel as words.
      param_line pl;
      split_param_line(c.line, pl);
      if (std::strcmp(pl.key, "grab") == 0)
        grab(c);
      else if (std::strcmp(pl.key, "save") == 0)
        save();
      else
        params_parse(kKeys, kKeyCount, &g_set, c.line);
      break;
    }
    case msg_save:
      params_save(kKeys, kKeyCount, &g_set, c);
      break;
    case msg_shutdown:
      reset();
      break;
    default:
      break;
  }
}

}  // namespace vx
