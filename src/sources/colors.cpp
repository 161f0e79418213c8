// The colour tool: a palette on the tool row's picture (hues across, brightness down, greys
// at the bottom, the current colour in the corner). A click or drag with the left button
// picks the colour under the pointer; digits pick ten preset colours; "colour,<r>,<g>,<b>"
// sets it from a timeline. The painter paints in this colour.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "data/fields.h"
#include "gfx/draw.h"
#include "sources/modules.h"
#include "sources/paint_state.h"
#include "sources/source.h"

namespace vx {

PaintState paint_state;

uint32_t paint_preset(int digit) {
  static constexpr uint32_t kPresets[10] = {0xFFFFFF, 0xFF3030, 0xFF9020, 0xFFE040, 0x40E060,
                                            0x30D0E0, 0x3070FF, 0xA050FF, 0xFF50C0, 0x000000};
  return kPresets[(digit % 10 + 10) % 10];
}

namespace {

const param_key kKeys[] = {pk_ints("colour", offsetof(PaintState, rgb), 3, 0, 255)};
const param_panel kPanel{kKeys, 1, "mouse picks; keys 0..9 presets; line colour,r,g,b", &paint_state,
                         static_cast<int>(sizeof paint_state)};

uint32_t hsv(double h, double s, double v) {
  const double c = v * s, x = c * (1 - std::fabs(std::fmod(h * 6, 2.0) - 1)), m = v - c;
  double r = 0, g = 0, b = 0;
  const int k = static_cast<int>(h * 6) % 6;
  if (k == 0) r = c, g = x;
  if (k == 1) r = x, g = c;
  if (k == 2) g = c, b = x;
  if (k == 3) g = x, b = c;
  if (k == 4) r = x, b = c;
  if (k == 5) r = c, b = x;
  auto byte = [](double f) { return static_cast<uint32_t>(std::clamp(f, 0.0, 1.0) * 255 + 0.5); };
  return byte(r + m) << 16 | byte(g + m) << 8 | byte(b + m);
}

// The palette's colour at (x, y) of a w x h picture; the bottom eighth is the grey ramp.
uint32_t palette_at(int x, int y, int w, int h) {
  if (w <= 0 || h <= 0) return 0;
  const double u = std::clamp(static_cast<double>(x) / w, 0.0, 0.999);
  const int grey_top = h - h / 8;
  if (y >= grey_top) return static_cast<uint32_t>(u * 256) * 0x010101u;
  const double v = static_cast<double>(y) / (grey_top > 0 ? grey_top : 1);
  // Pale at the top, full in the middle, dark at the bottom.
  return v < 0.5 ? hsv(u, v * 2, 1.0) : hsv(u, 1.0, 1.0 - (v - 0.5) * 1.6);
}

// The palette at the render size, made once at load: a colour per pixel is too dear per frame.
std::vector<uint32_t> g_palette;
int g_palette_w = 0, g_palette_h = 0;

void make_palette(int w, int h) {
  g_palette_w = g_palette_h = 0;
  g_palette.clear();
  if (w <= 0 || h <= 0) return;
  g_palette.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) g_palette[static_cast<size_t>(y) * w + x] = palette_at(x, y, w, h);
  g_palette_w = w;
  g_palette_h = h;
}

void render(const source_call& c) {
  if (!c.frame || c.width <= 0 || c.height <= 0) return;
  if (c.width == g_palette_w && c.height == g_palette_h)
    std::memcpy(c.frame, g_palette.data(), g_palette.size() * sizeof(uint32_t));
  else
    clear_frame(c);
  const int s = std::max(8, c.height / 8);
  const uint32_t k = paint_colour();
  fill_rect(c.frame, 4, 4, 4 + s, 4 + s, (k >> 16) & 255, (k >> 8) & 255, k & 255);
  draw_rect(c.frame, 3, 3, 5 + s, 5 + s, 0xFFFFFF);
}

}  // namespace

void colors_proc(int msg, source_call& c) {
  switch (msg) {
    case msg_load:
      paint_state = PaintState();
      make_palette(c.render_width, c.render_height);
      break;
    case msg_shutdown:
      g_palette = std::vector<uint32_t>();
      g_palette_w = g_palette_h = 0;
      break;
    case msg_input: {
      if (!c.input) break;
      const source_input& in = *c.input;
      if (in.kind == kInputMouse && in.left_button)
        paint_set_colour(palette_at(in.mouse_x, in.mouse_y, c.render_width, c.render_height));
      if (in.kind == kInputKeyDown && in.modifiers == 0 && in.character >= '0' && in.character <= '9')
        paint_set_colour(paint_preset(in.character - '0'));
      break;
    }
    case msg_render:
      render(c);
      break;
    case msg_parse: {
      if (!c.line) break;
      // "color" is the spelling many performers type.
      if (std::strncmp(c.line, "color,", 6) == 0) {
        char line[96] = "colour,";
        std::strncat(line, c.line + 6, sizeof line - 8);
        params_parse(kKeys, 1, &paint_state, line);
      } else {
        params_parse(kKeys, 1, &paint_state, c.line);
      }
      break;
    }
    case msg_save:
      params_save(kKeys, 1, &paint_state, c);
      break;
    case msg_gui:
      answer_gui(c, kPanel);
      break;
    default:
      break;
  }
}

}  // namespace vx
