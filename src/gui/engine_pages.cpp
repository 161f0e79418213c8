// The runtime page (render threads, size, frame rate with its graph, the master row's place,
// the output shift, the scanline range and stripes, the video frame rate, the mixer reset) and
// the structure page (how the rows flow through the three mixes to the output).
#include <algorithm>
#include <cstdio>

#include "core/clock.h"
#include "core/run_state.h"
#include "engine/rows.h"
#include "gfx/output_stage.h"
#include "gui/panel.h"
#include "gui/screen.h"
#include "gui/widgets.h"

namespace vx {

namespace {

// Argument 0 reads master_with_fx and any other argument master_last; the setter only sends the
// line, and the toggle shows the flag as read back.
int32_t get_flag(const Widget& w) { return w.value.arg == 0 ? engine_flags.master_with_fx : engine_flags.master_last; }
void set_flag(Widget& w, int32_t v) { gui_action(w.value.arg == 0 ? "master_with_fx" : "master_last", "%s", v ? "on" : "off"); }

int32_t get_stripes(const Widget&) { return output_settings.scan_blank; }
void set_stripes(Widget&, int32_t v) { gui_action("scanline_blank", "%s", v ? "on" : "off"); }

// The number fields: what each shows and the line a change sends.
enum Field { kTop, kBottom, kShiftX, kShiftY, kScanStart, kScanEnd, kFps };
// The argument is a Field. Scanline end is shown no further than the last render row: with
// render_height 480, a scan_end of 1000 shows 479.
int32_t get_field(const Widget& w) {
  const OutputSettings& o = output_settings;
  switch (w.value.arg) {
    case kTop: return o.blank_top;
    case kBottom: return o.blank_bottom;
    case kShiftX: return o.shift_x;
    case kShiftY: return o.shift_y;
    case kScanStart: return o.scan_start;
    case kScanEnd: return std::min(o.scan_end, std::max(0, render_height - 1));
    default: return frame_control.video_fps;
  }
}
// Each line carries both values of its pair, so the untouched one comes from the current settings;
// scanline start sends the end clamped the way the field shows it.
void set_field(Widget& w, int32_t v) {
  const OutputSettings& o = output_settings;
  switch (w.value.arg) {
    case kTop: gui_action("scanline_blank_height", "%d,%d", v, o.blank_bottom); break;
    case kBottom: gui_action("scanline_blank_height", "%d,%d", o.blank_top, v); break;
    case kShiftX: gui_action("output_shift", "%d,%d", v, o.shift_y); break;
    case kShiftY: gui_action("output_shift", "%d,%d", o.shift_x, v); break;
    case kScanStart: gui_action("scanline_range", "%d,%d", v, std::min(o.scan_end, std::max(0, render_height - 1))); break;
    case kScanEnd: gui_action("scanline_range", "%d,%d", o.scan_start, v); break;
    default: gui_action("fps_video", "%d", v); break;
  }
}

void press_reset(Widget&) { gui_action("mixer_reset", "%s", ""); }

// The frame-rate graph: 31 columns moving left, one new column a frame.
constexpr int kGraph = 31;
// Rounded rates of the last 31 draws, oldest at index 0.
int g_graph[kGraph] = {};
int g_graph_column = 0, g_graph_row = 0, g_fps_row = 0, g_fps_column = 0;
// -1 matches no rounded rate, so the next draw prints the rate line.
int g_shown_fps = -1;

uint8_t rate_colour(int fps) {
  // Slow frames red, a steady show green.
  static const uint8_t kColours[8] = {0x04, 0x04, 0x08, 0x08, 0x01, 0x0a, 0x0b, 0x05};
  // Eight bands of 4 fps: 20 fps gives 20 * 8 / 32 = 5; 32 and more land in the last band.
  return kColours[std::clamp(fps * 8 / 32, 0, 7)];
}

void runtime_make(const CellRect& r) {
  const int c = r.column;
  int y = r.row;
  gui_print(c, y++, "#20#VEXMIRA RUNTIME SETUP");
  // Zero render threads is shown as 1.
  gui_print(c, y++, "#20#ENGINE CORES: %d", frame_control.render_threads ? frame_control.render_threads : 1);
  gui_print(c, y++, "#20#ENGINE RES: %dx%d", render_width, render_height);
  g_fps_column = c;
  g_fps_row = y++;
  // The graph stands beside the information lines.
  g_graph_column = c + std::max(24, std::min(r.width - kGraph, 32));
  g_graph_row = r.row;
  g_shown_fps = -1;
  gui_add_toggle(c, y++, "#20#master with fx", value_fn(get_flag, set_flag, 0));
  gui_add_toggle(c, y++, "#20#stripes", value_fn(get_stripes, set_stripes));
  // Upper limits for the number fields, with half at least 1 and last at least 0 for tiny heights.
  const int last = std::max(0, render_height - 1), half = std::max(1, render_height / 2);
  struct F {
    const char* fmt;
    int lo, hi;
  } fields[] = {
      {"#20#%04d~169~~170~top height", 0, std::min(255, half)},
      {"#20#%04d~169~~170~bottom height", 0, std::min(255, half)},
      {"#20#%04d~169~~170~shift x", 0, std::min(255, std::max(0, render_width - 1))},
      {"#20#%04d~169~~170~shift y", 0, std::min(255, last)},
      {"#20#%04d~169~~170~scanline start", 0, std::min(255, last)},
      {"#20#%04d~169~~170~scanline end", 0, last},
      {"#20#%04d~169~~170~video fps", 1, 1000},
  };
  // i is passed on as the Field, so the fields array must stay in the enum's order.
  for (int i = 0; i < 7; ++i) gui_add_format(c, y++, fields[i].fmt, value_fn(get_field, set_field, i), fields[i].lo, fields[i].hi);
  gui_add_button(c, y, "#29#~175~MIXER RESET~134~", press_reset);
}

void runtime_draw(const CellRect&) {
  // Rounded to the nearest whole frame rate.
  const int fps = static_cast<int>(frame_control.current_fps + 0.5f);
  if (fps != g_shown_fps) {
    gui_print(g_fps_column, g_fps_row, "#05#%s#0d#%3d#00#~169~~170~#02#FPS", frame_control.fixed_step ? "fix " : "    ", fps);
    g_shown_fps = fps;
  }
  // Shifted on every call, so the graph moves with the draw calls, the newest rate at the right.
  for (int i = 0; i + 1 < kGraph; ++i) g_graph[i] = g_graph[i + 1];
  g_graph[kGraph - 1] = fps;
  // Four cell rows of 8 steps each: a column's height follows the rate (at most 31).
  for (int i = 0; i < kGraph; ++i) {
    // Heights stop at 31 of the four cells' 32 steps; while the current rate is above 31, every
    // column stands at 31.
    const int h = std::min(fps > 31 ? 31 : g_graph[i], 31);
    // Columns above 31 take colour 0x0b, as rates 24 to 27 do.
    const uint8_t colour = g_graph[i] > 31 ? 0x0b : rate_colour(g_graph[i]);
    for (int cell = 0; cell < 4; ++cell) {
      // Cell 3 is the bottom and fills first: h = 13 gives cell 3 eight steps and cell 2 five, and
      // leaves cells 0 and 1 empty; 4 or more steps draw glyph 219, 1 to 3 glyph 220.
      const int filled = std::clamp(h - (3 - cell) * 8, 0, 8);
      gui_fill(g_graph_column + i, g_graph_row + cell, 1, 1, filled >= 4 ? 219 : filled > 0 ? 220 : ' ', colour);
    }
  }
}

// -1 matches neither flag state, so the first draw writes the label.
int g_structure_shown = -1;

// The diagram is drawn once here; only the master label beneath it changes, in structure_draw.
void structure_make(const CellRect& r) {
  g_structure_shown = -1;
  const int c = r.column;
  int y = r.row;
  gui_print(c, y++, "#20#VEXMIRA STRUCTURE");
  ++y;
  gui_print(c, y++, "#80#src1#00# ~196~~191~");
  gui_print(c, y++, "       ~195~#10#mix1#00#~196~~191~");
  gui_print(c, y++, "#90#src2#00# ~196~~217~      ~195~#20#mix2#00#~196~~191~");
  gui_print(c, y++, "#A0#src3#00# ~196~~196~~196~~196~~196~~196~~196~~217~      ~195~#E7#mix3#00#~196~ out");
  gui_print(c, y++, "#F7#mstr#00# ~196~~196~~196~~196~~196~~196~~196~~196~~196~~196~~196~~196~~196~~196~~217~");
  ++y;
  gui_print(c, y++, "#17#tool#00#  #B7#IGUI#00#  #C4#TRIG#00#  none");
  ++y;
  gui_add_toggle(c, y++, "#20#master with fx", value_fn(get_flag, set_flag, 0));
  gui_add_toggle(c, y++, "#20#master last", value_fn(get_flag, set_flag, 1));
}

void structure_draw(const CellRect& r) {
  const int now = engine_flags.master_with_fx ? 1 : 0;
  if (now == g_structure_shown) return;
  g_structure_shown = now;
  // Row + 12 is the line below the two toggles, which sit at row + 10 and row + 11.
  gui_print(r.column + 6, r.row + 12, now ? "#F7#mst#01# pfx" : "#F7#mst#00# #F7#src");
}

const GuiPanel kRuntime = {"runtime", kAreaPage, "runtime", runtime_make, runtime_draw, nullptr, false};
const GuiPanel kStructure = {"structure", kAreaPage, "structure", structure_make, structure_draw, nullptr, false};

}  // namespace

void register_engine_pages() {
  gui_register_panel(&kStructure);
  gui_register_panel(&kRuntime);
}

}  // namespace vx
