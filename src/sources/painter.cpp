// The painter: a soft brush ("vexmira\tools\paintblob.tga") painted with the mouse onto a
// picture the row keeps. On a source row it paints over the row's picture; on the tool row
// it paints on a canvas of its own. The left button paints in the colour of the colour tool;
// C clears, + and - change the brush size, digits pick preset colours. Timeline lines:
// "dab,<x>,<y>", "stroke,<x0>,<y0>,<x1>,<y1>", "size,<pixels>", "clear". The brush outline
// follows the pointer, so an empty canvas still shows where the brush is.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "core/log.h"
#include "data/fields.h"
#include "gfx/blit.h"
#include "gfx/draw.h"
#include "gfx/picture.h"
#include "gfx/picture_directory.h"
#include "sources/modules.h"
#include "sources/paint_state.h"
#include "sources/row_slots.h"
#include "sources/source.h"

namespace vx {

namespace {

constexpr const char* kBrushName = "vexmira\\tools\\paintblob.tga";

picture g_blob;      // the brush as loaded (or a soft disc made here)
picture g_brush;     // the brush at the current size
int g_brush_size = 0;
row_slots g_slots;   // the canvases of source rows
picture g_tool;      // the tool row's canvas

struct PainterParams {
  int32_t pointer_x = -1, pointer_y = -1;  // -1: the middle
  int32_t last_x = 0, last_y = 0;
  int32_t down = 0;
  // The row's canvas among the slots, claimed at attach: the parameter copy carries it, so
  // lines and input (which see the module's own record) find it as the render does.
  int32_t slot = -1;
};
PainterParams g_painter;
// The slot each row claimed at its latest attach, for a record put back from a stored copy.
int g_attached_slot[kRowSlots] = {-1, -1, -1, -1};

// The brush is the colour tool's too: both reach the one PaintState.
const param_key kKeys[] = {pk_int("size", offsetof(PaintState, size), kBrushMin, kBrushMax),
                           pk_ints("colour", offsetof(PaintState, rgb), 3, 0, 255)};
constexpr int kKeyCount = 2;
const param_panel kPanel{kKeys, kKeyCount,
                         "mouse paints; keys C clear, + -, 0..9; lines dab, stroke, size, colour, clear", &paint_state,
                         static_cast<int>(sizeof paint_state)};

void make_disc(picture& p, int n) {
  if (!create_picture(p, n, n)) return;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const double d = std::hypot(x - (n - 1) / 2.0, y - (n - 1) / 2.0) / (n / 2.0);
      const double a = d >= 1 ? 0 : (1 - d * d) * (1 - d * d);
      p.px()[static_cast<size_t>(y) * n + x] = static_cast<uint32_t>(a * 255) << 24 | 0xFFFFFFu;
    }
}

void size_brush() {
  const int s = std::clamp(paint_state.size, kBrushMin, kBrushMax);
  if (s == g_brush_size && g_brush.pixels) return;
  g_brush_size = s;
  if (!g_blob.pixels || !create_picture(g_brush, s, s)) return;
  stretch_frame(g_brush.px(), s, s, s, g_blob.px(), g_blob.width, g_blob.height, g_blob.width);
  // stretch_frame keeps the destination's fourth byte: scale the coverage by hand.
  for (int y = 0; y < s; ++y)
    for (int x = 0; x < s; ++x) {
      const int sx = x * g_blob.width / s, sy = y * g_blob.height / s;
      uint32_t& d = g_brush.px()[static_cast<size_t>(y) * s + x];
      d = (d & 0xFFFFFFu) | (g_blob.px()[static_cast<size_t>(sy) * g_blob.width + sx] & 0xFF000000u);
    }
}

// The canvas of the call's row: the row's slot, or the tool's own.
uint32_t* canvas(const source_call& c, const PainterParams& p) {
  if (c.row == 4) return g_tool.pixels && g_tool.width == c.render_width && g_tool.height == c.render_height ? g_tool.px() : nullptr;
  if (p.slot < 0 || p.slot >= kRowSlots || !g_slots.key[p.slot]) return nullptr;
  uint32_t* own = g_slots.buffer[p.slot][0];
  return own && g_slots.width == c.render_width && g_slots.height == c.render_height ? own : nullptr;
}

void dab(uint32_t* px, int x, int y) {
  if (!px || !g_brush.pixels) return;
  blit_alpha_tinted(px, x - g_brush.width / 2, y - g_brush.height / 2, -1, -1, g_brush, 0, 0, paint_colour());
}

// Dabs a quarter of the brush apart along the stroke.
void stroke(uint32_t* px, int x0, int y0, int x1, int y1) {
  const double len = std::hypot(x1 - x0, y1 - y0);
  const double step = std::max(1.0, g_brush_size / 4.0);
  const int n = static_cast<int>(std::min(len / step, 4096.0));
  for (int i = 1; i <= n; ++i) dab(px, x0 + static_cast<int>((x1 - x0) * i / static_cast<double>(n)),
                                   y0 + static_cast<int>((y1 - y0) * i / static_cast<double>(n)));
  if (n == 0) dab(px, x1, y1);
}

void clear_canvas(const source_call& c, const PainterParams& p) {
  if (uint32_t* px = canvas(c, p))
    std::memset(px, 0, static_cast<size_t>(c.render_width) * static_cast<size_t>(c.render_height) * 4);
}

void input(const source_call& c, PainterParams& p) {
  const source_input& in = *c.input;
  if (in.kind == kInputMouse) {
    p.pointer_x = in.mouse_x;
    p.pointer_y = in.mouse_y;
    if (in.left_button) {
      size_brush();
      if (p.down) stroke(canvas(c, p), p.last_x, p.last_y, in.mouse_x, in.mouse_y);
      else dab(canvas(c, p), in.mouse_x, in.mouse_y);
    }
    p.down = in.left_button;
    p.last_x = in.mouse_x;
    p.last_y = in.mouse_y;
    return;
  }
  if (in.kind != kInputKeyDown || in.modifiers & ~static_cast<uint32_t>(kModShift)) return;
  if (in.character == 'C') clear_canvas(c, p);
  if (in.character == '+' || in.character == '=') paint_state.size = std::min(kBrushMax, paint_state.size * 5 / 4 + 1);
  if (in.character == '-') paint_state.size = std::max(kBrushMin, paint_state.size * 4 / 5);
  if (in.character >= '0' && in.character <= '9') paint_set_colour(paint_preset(in.character - '0'));
}

void parse(const source_call& c, const PainterParams& p) {
  param_line pl;
  split_param_line(c.line, pl);
  auto v = [&](int i) { return std::clamp(parse_int(pl.value(i)), -65535, 65535); };
  size_brush();
  if (std::strcmp(pl.key, "dab") == 0) dab(canvas(c, p), v(0), v(1));
  else if (std::strcmp(pl.key, "stroke") == 0) stroke(canvas(c, p), v(0), v(1), v(2), v(3));
  else if (std::strcmp(pl.key, "clear") == 0) clear_canvas(c, p);
  else params_parse(kKeys, kKeyCount, &paint_state, c.line);
}

void render(const source_call& c, const PainterParams& p) {
  if (!c.frame) return;
  const size_t n = static_cast<size_t>(c.width) * static_cast<size_t>(c.height);
  const uint32_t* px = canvas(c, p);
  if (px && c.width == c.render_width && c.height == c.render_height)
    std::memcpy(c.frame, px, n * 4);
  else
    clear_frame(c);
  const int x = p.pointer_x < 0 ? c.width / 2 : p.pointer_x, y = p.pointer_y < 0 ? c.height / 2 : p.pointer_y;
  const uint32_t k = paint_colour();
  blend_circle(c.frame, x, y, std::max(2, paint_state.size / 2), (k >> 16) & 255, (k >> 8) & 255, k & 255, 200);
  blend_circle(c.frame, x, y, std::max(2, paint_state.size / 2) + 1, 0, 0, 0, 120);
}

}  // namespace

void painter_proc(int msg, source_call& c) {
  PainterParams& p = c.params ? *static_cast<PainterParams*>(c.params) : g_painter;
  switch (msg) {
    case msg_load:
      if (pictures_dir().load(kBrushName, g_blob) != 0 || g_blob.format != kPicColour) {
        pictures_dir().release(g_blob);
        g_blob = picture();
        make_disc(g_blob, 64);
      }
      g_brush_size = 0;
      size_brush();
      if (!row_slots_alloc(g_slots, c, render_frame_pixels(c)) || !create_picture(g_tool, c.render_width, c.render_height))
        c.error = 1;
      break;
    case msg_attach:
      g_painter = PainterParams();
      if (c.row < 4) g_painter.slot = g_attached_slot[c.row] = row_slots_message(g_slots, msg, c, SlotCopy::Cleared);
      break;
    case msg_restored:
      // The stored record names the canvas of its own time; the row's is the one just claimed.
      if (c.row >= 0 && c.row < kRowSlots) p.slot = g_attached_slot[c.row];
      break;
    case msg_copy:
      if (c.row < 4) p.slot = row_slots_message(g_slots, msg, c, SlotCopy::Copied);
      break;
    case msg_detach:
      if (c.row < 4) row_slots_message(g_slots, msg, c, SlotCopy::Copied);
      break;
    case msg_input:
      if (c.input) input(c, p);
      break;
    case msg_render:
      render(c, p);
      break;
    case msg_parse:
      if (c.line) parse(c, p);
      break;
    case msg_save:
      params_save(kKeys, kKeyCount, &paint_state, c);
      break;
    case msg_gui:
      answer_gui(c, kPanel);
      break;
    case msg_shutdown:
      row_slots_free(g_slots);
      free_picture(g_tool);
      free_picture(g_brush);
      pictures_dir().release(g_blob);
      g_blob = picture();
      break;
    default:
      break;
  }
  report_block(c, g_painter);
}

}  // namespace vx
