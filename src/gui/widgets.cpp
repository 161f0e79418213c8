/*
 * Keeps a fixed pool of widgets that panels create, draw and drive with the mouse. Each
 * constructor takes a free slot, fills the fields of its kind and sends kWidgetCreate, which draws
 * it in full. Each frame widgets_run refreshes every widget of an area, redrawing only when its
 * value differs from the one last shown, then hands the mouse to the captured widget or the
 * topmost one under the pointer. Values come from a mixer parameter, a pointer written through an
 * action, or get and set callbacks. One text field at a time holds the keyboard through g_editing,
 * and g_edit_before restores its text on cancel.
 */
#include "gui/widgets.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "control/actions.h"
#include "control/keyboard.h"
#include "core/log.h"
#include "gui/panel.h"
#include "gui/screen.h"

namespace vx {

// Shared pointer state; capture keeps a drag on the widget that took the click even after the
// pointer leaves it.
GuiMouse gui_mouse;
Widget gui_widget_pool[kWidgetPool];

namespace {

// Area stamped on each new widget, set by widgets_begin; -1 means none.
int g_new_area = -1;
Widget* g_editing = nullptr;
char g_edit_before[kWidgetTextMax];

constexpr int kPx = kGuiCellPixels;

const char* const kSwitchOff = "#05#~160~~161~";
const char* const kSwitchOn = "#01#~162~~163~";

// A null source gives an empty string; the result is always terminated and cut to size.
void copy_text(char* dst, const char* src, size_t size) {
  std::snprintf(dst, size, "%s", src ? src : "");
}

// Takes the lowest free slot, resets it to defaults and a one-cell size; when the pool is full it
// logs and returns null, which every constructor checks.
Widget* take(WidgetKind kind, int column, int row) {
  for (Widget& w : gui_widget_pool)
    if (!w.used) {
      w = Widget();
      w.used = true;
      w.kind = kind;
      w.area = static_cast<int8_t>(g_new_area);
      w.column = static_cast<int16_t>(column);
      w.row = static_cast<int16_t>(row);
      w.width = 1;
      w.height = 1;
      return &w;
    }
  log_message("!! gui: no room for another widget");
  return nullptr;
}

Widget* made(Widget* w) {
  if (w) widget_message(*w, kWidgetCreate);
  return w;
}

bool ctrl_held() { return keyboard.lctrl; }
bool alt_held() { return keyboard.lalt; }

// ---- drawing per kind ----------------------------------------------------------------------

void draw_toggle(Widget& w, int32_t v) {
  char text[kWidgetTextMax * 2];
  // Custom on and off texts win when set; otherwise the label is followed by the switch glyphs.
  if (v ? w.text_on : w.text_off)
    copy_text(text, v ? w.text_on : w.text_off, sizeof text);
  else
    std::snprintf(text, sizeof text, "%s~166~%s", w.label, v ? kSwitchOn : kSwitchOff);
  const int end = gui_print_text(w.column, w.row, text);
  // Texts of different widths: what the longer one left behind goes.
  const int width = end - w.column;
  if (width < w.width) gui_clear(end, w.row, w.width - width, 1);
  // The width only grows, so the hit area covers the widest text drawn so far.
  w.width = static_cast<int16_t>(std::max<int>(w.width, width));
}

int float_decimals(float step) {
  // The decimals the step needs to show: 0.1 -> 1, 0.01 -> 2, 0.5 -> 1, 1 -> 0.
  int d = 0;
  double x = 1.0;
  while (x > static_cast<double>(step) * 1.000001 && d < 8) x *= 0.1, ++d;
  return d;
}

// Counts the integer digits of the larger bound's magnitude, e.g. bounds -5 and 250 give 3 digits,
// plus one cell for the sign, so 4.
int float_int_width(const Widget& w) {
  const float big = std::max(std::fabs(w.fmin), std::fabs(w.fmax));
  int digits = 1;
  for (double x = 10.0; x <= static_cast<double>(big) && digits < 9; x *= 10.0) ++digits;
  return digits + 1;  // the sign
}

// The float field's text; `int_cells` gets the cells of the sign and the integer part.
void float_text(const Widget& w, float v, char* out, size_t size, int* int_cells) {
  const int width = float_int_width(w);
  const int d = float_decimals(w.fstep);
  char fmt[16];
  // Builds a format such as "%+04d", giving a forced sign and zero padding, e.g. 12 prints as
  // "+012".
  std::snprintf(fmt, sizeof fmt, "%%+0%dd", width);
  const double av = std::fabs(static_cast<double>(v));
  const int ip = static_cast<int>(av);
  char ipart[24];
  std::snprintf(ipart, sizeof ipart, fmt, v < 0 ? -ip : ip);
  // Values between -1 and 0 print as "+000"; the sign is forced back to '-' by hand.
  if (v < 0 && ip == 0) ipart[0] = '-';
  char frac[32];
  std::snprintf(frac, sizeof frac, "%.8f", av - ip);
  // frac is "0.dddddddd": the first d decimals follow the point.
  char dec[12] = {};
  // The decimals are copied, so they are cut at d places rather than rounded to d.
  std::memcpy(dec, frac + 2, static_cast<size_t>(std::min(d, 8)));
  if (int_cells) *int_cells = static_cast<int>(std::strlen(ipart));
  if (d > 0)
    std::snprintf(out, size, "%s.%s", ipart, dec);
  else
    std::snprintf(out, size, "%s", ipart);
}

// Paints straight into the surface pixels, not the cell grid, and does nothing without a surface;
// the filled length is proportional, e.g. min 0, max 100, v 50 and a width of 80 pixels light 40
// pixels.
void draw_bar(Widget& w, int32_t v) {
  const GuiSurface& s = gui_surface;
  if (!s.pixels) return;
  const int W = w.width * kPx, H = w.height * kPx;
  const int x0 = w.column * kPx, y0 = w.row * kPx;
  const int range = std::max(1, w.max - w.min);
  // pitch is in bytes and each pixel takes four.
  const int pw = s.pitch / 4;
  const uint32_t c = w.bar_colour;
  // Scales each colour channel by level/255; the empty part uses 64 of 255.
  auto tint = [c](int level) {
    return ((((c >> 16) & 255) * level / 255) << 16) | ((((c >> 8) & 255) * level / 255) << 8) | ((c & 255) * level / 255);
  };
  const uint32_t full = tint(255), empty = tint(64);
  const int64_t fill = static_cast<int64_t>(std::clamp(v - w.min, 0, range)) * (w.vertical ? H : W) / range;
  for (int y = 0; y < H; ++y) {
    // Rows and columns outside the surface are skipped, so a bar partly off screen is clipped.
    if (y0 + y < 0 || y0 + y >= s.height) continue;
    uint32_t* row = s.pixels + static_cast<size_t>(y0 + y) * pw;
    for (int x = 0; x < W; ++x) {
      if (x0 + x < 0 || x0 + x >= s.width) continue;
      // Vertical bars fill from the bottom up.
      const bool on = w.vertical ? y >= H - fill : x < fill;
      row[x0 + x] = on ? full : empty;
    }
  }
}

// Items run across per_line at a time, item_width cells each, e.g. per_line 3 puts item 4 one
// item_width in and one row down.
int radio_item_column(const Widget& w, int i) { return w.column + (i % std::max<int>(1, w.per_line)) * w.item_width; }
int radio_item_row(const Widget& w, int i) { return w.row + i / std::max<int>(1, w.per_line); }

void draw_radio_item(const Widget& w, int i, bool selected) {
  const char* item = w.items[i];
  const int col = radio_item_column(w, i), row = radio_item_row(w, i);
  int end;
  // The selected item is drawn in label case with a marker glyph; an unselected one prints a space
  // where the marker was so the old glyph goes.
  if (selected) {
    char upper[kWidgetTextMax];
    gui_label_case(item, upper, sizeof upper);
    end = gui_print(col, row, "#%02x#%s%s", w.selected_colour, upper, w.marker ? "~251~" : "");
  } else {
    end = gui_print(col, row, "#%02x#%s%s", w.colour, item, w.marker ? " " : "");
  }
  (void)end;
}

void draw_radio(Widget& w, int32_t sel, bool all) {
  for (int i = 0; i < w.item_count; ++i) {
    // Unless all is asked, only the old and the new selection are redrawn.
    const bool now = i == sel, before = w.shown_valid && i == w.shown;
    if (all || now != before) draw_radio_item(w, i, now);
  }
}

// Negative times show as 0; e.g. 75500 ms is 00:01:15.500 in long form and 75.500 in short form,
// which counts whole seconds without wrapping to minutes.
void time_text(const Widget& w, int32_t ms, char* out, size_t size) {
  ms = std::max(0, ms);
  const int h = ms / 3600000, m = ms / 60000 % 60, sec = ms / 1000 % 60, milli = ms % 1000;
  if (w.short_form)
    std::snprintf(out, size, "^+#0a#%02d#00#.#0a#%03d#00#%s", ms / 1000, milli, w.label);
  else
    std::snprintf(out, size, "^+#0a#%02d#00#:#0a#%02d#00#:#0a#%02d#00#.#0a#%03d#00#%s", h, m, sec, milli, w.label);
}

// An out-of-range index gives an empty text; items, when set, win over the item_name callback.
const char* stepper_item(const Widget& w, int i) {
  if (i < 0 || i >= w.item_count) return "";
  if (w.items) return w.items[i];
  return w.item_name ? w.item_name(w, i) : "";
}

void draw_stepper(Widget& w, int32_t v) {
  char text[kWidgetTextMax * 2];
  std::snprintf(text, sizeof text, "#0a#~17~~181~#00#%s#0a#~181~~16~", stepper_item(w, v));
  const int end = gui_print_text(w.column, w.row, text);
  const int width = end - w.column;
  if (width < w.width) gui_clear(end, w.row, w.width - width, 1);
  // Unlike the toggle, the width follows the current text exactly after the leftover cells are
  // cleared.
  w.width = static_cast<int16_t>(width);
}

// Choices 0 and 1 take the constructor's names; 2 and 3 are fixed and reachable only with
// touch_pad.
const char* controller_name(const Widget& w, int choice) {
  switch (choice) {
    case 0: return w.names[0] ? w.names[0] : "";
    case 1: return w.names[1] ? w.names[1] : "";
    case 2: return "tpx";
    default: return "tpy";
  }
}

void draw_controller(Widget& w, int32_t choice) {
  const int32_t on = w.assigned ? w.assigned(w) : 0;
  const int end = gui_print(w.column, w.row, "#03#%s~166~%s", controller_name(w, choice), on ? kSwitchOn : kSwitchOff);
  const int width = end - w.column;
  if (width < w.width) gui_clear(end, w.row, w.width - width, 1);
  w.width = static_cast<int16_t>(width);
}

// The text is padded to text_max cells between bracket glyphs and drawn in colour 0b while it is
// being edited; the cursor goes after the label, the opening glyph and the text typed so far.
void draw_text_field(Widget& w) {
  const int end = gui_print(w.column, w.row, "%s#00#~183~#%s#%-*s#00#~182~", w.label, g_editing == &w ? "0b" : "02",
                            static_cast<int>(w.text_max), w.text);
  w.width = static_cast<int16_t>(end - w.column);
  if (g_editing == &w) {
    const int label_cells = gui_text_width(w.label);
    gui_cursor_move(w.column + label_cells + 1 + static_cast<int>(std::strlen(w.text)), w.row);
  }
}

// Create (all) or refresh: draws what the value asks for.
void draw(Widget& w, bool all) {
  // Labels, titles and buttons draw only on create, so a refresh leaves them alone.
  switch (w.kind) {
    case WidgetKind::Label:
    case WidgetKind::FrameTitle:
    case WidgetKind::Button:
      if (all) {
        const char* fmt = w.kind == WidgetKind::FrameTitle ? "#0a#~17~~181~#00#%s#0a#~181~~16~" : "%s";
        w.width = static_cast<int16_t>(gui_print(w.column, w.row, fmt, w.label) - w.column);
      }
      return;
    case WidgetKind::ClickRegions:
      return;
    case WidgetKind::Custom:
      if (w.draw) {
        // After a handled click or wheel, the callback gets kGuiRedrawCount full draws in a row.
        const bool again = w.redraw_left > 0;
        if (again) --w.redraw_left;
        w.draw(w, all || again);
      }
      return;
    case WidgetKind::TextField:
      if (all) draw_text_field(w);
      return;
    case WidgetKind::FloatField: {
      const float v = w.getf ? w.getf(w) : 0.f;
      // Float fields compare against shown_f, not shown.
      if (!all && w.shown_valid && v == w.shown_f) return;
      char text[64];
      float_text(w, v, text, sizeof text, nullptr);
      const int end = gui_print_text(w.column, w.row, text);
      // The label follows the number and is printed only on create; the width covers both.
      if (all) w.width = static_cast<int16_t>(gui_print_text(end, w.row, w.label) - w.column);
      w.shown_f = v;
      w.shown_valid = true;
      return;
    }
    default:
      break;
  }
  // The other kinds read the value once, and an unchanged value that has been drawn costs nothing.
  const int32_t v = widget_read(w);
  if (!all && w.shown_valid && v == w.shown) return;
  switch (w.kind) {
    case WidgetKind::Toggle:
      draw_toggle(w, v);
      break;
    case WidgetKind::IntField:
      // A refresh reprints only the three-digit number and leaves the label in place.
      if (all)
        w.width = static_cast<int16_t>(gui_print(w.column, w.row, "%03d%s", v, w.label) - w.column);
      else
        gui_print(w.column, w.row, "%03d", v);
      break;
    case WidgetKind::FormatField: {
      char text[kWidgetTextMax * 2];
      // The panel's own format, given the value twice.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
      std::snprintf(text, sizeof text, w.label, v, v);
#pragma GCC diagnostic pop
      const int end = gui_print_text(w.column, w.row, text);
      w.width = static_cast<int16_t>(std::max<int>(w.width, end - w.column));
      break;
    }
    case WidgetKind::Bar:
      draw_bar(w, v);
      break;
    case WidgetKind::Radio:
      draw_radio(w, v, all);
      break;
    case WidgetKind::Time: {
      char text[kWidgetTextMax * 2];
      // A value above max shows as max.
      time_text(w, std::min(v, w.max), text, sizeof text);
      const int end = gui_print_text(w.column, w.row, text);
      w.width = static_cast<int16_t>(std::max<int>(w.width, end - w.column));
      break;
    }
    case WidgetKind::Controller:
      draw_controller(w, v);
      break;
    case WidgetKind::Stepper:
      draw_stepper(w, v);
      break;
    default:
      break;
  }
  // Both must be set for the next refresh to compare against.
  w.shown = v;
  w.shown_valid = true;
}

// ---- the mouse per kind --------------------------------------------------------------------

int32_t wrap(int32_t v, int32_t count) {
  if (count <= 0) return 0;
  v %= count;
  return v < 0 ? v + count : v;
}

// rel_x and rel_y are set by widgets_run as pixels from the widget's top-left corner.
void mouse(Widget& w) {
  GuiMouse& m = gui_mouse;
  switch (w.kind) {
    case WidgetKind::Toggle:
      if (m.clicked) widget_write(w, widget_read(w) ? 0 : 1);  // any 'on' value turns off
      break;
    case WidgetKind::IntField:
    // A click captures the field and keeps its y; each held frame adds the pixels moved upward,
    // and each wheel step adds 1, or 4 with ctrl; widget_write clamps the result.
    case WidgetKind::FormatField: {
      int32_t v = widget_read(w);
      int32_t nv = v;
      if (m.clicked) {
        m.capture = &w;
        w.drag_last_y = m.y;
      } else if (m.held && m.capture == &w) {
        nv += w.drag_last_y - m.y;  // up is more
        w.drag_last_y = m.y;
      }
      if (m.wheel) nv += m.wheel * (ctrl_held() ? 4 : 1);
      if (nv != v) widget_write(w, nv);
      break;
    }
    case WidgetKind::FloatField: {
      // Only the wheel works here: over the sign and integer cells it steps by 1, elsewhere by
      // fstep, ten times either with ctrl, e.g. fstep 0.01 and ctrl make one notch over the
      // decimals add 0.1; the result stays in fmin to fmax.
      if (!m.wheel || !w.getf || !w.setf) break;
      int int_cells = 0;
      char text[64];
      float_text(w, w.getf(w), text, sizeof text, &int_cells);
      const float mult = ctrl_held() ? 10.f : 1.f;
      const float add = m.rel_x < int_cells * kPx ? static_cast<float>(m.wheel) * mult : static_cast<float>(m.wheel) * w.fstep * mult;
      const float nv = std::clamp(w.getf(w) + add, w.fmin, w.fmax);
      if (nv != w.getf(w)) w.setf(w, nv);
      break;
    }
    // While held, the pointer position maps onto the range, e.g. a 101-pixel bar with range 100
    // gives min + 50 at x 50; on a vertical bar the top is max.
    case WidgetKind::Bar: {
      const int W = w.width * kPx, H = w.height * kPx;
      const int range = w.max - w.min;
      int32_t v = widget_read(w);
      int32_t nv = v;
      if (m.clicked) m.capture = &w;
      if (m.held && m.capture == &w) {
        if (w.vertical) {
          const int y = std::clamp(m.rel_y, 0, H - 1);
          nv = w.min + static_cast<int32_t>(static_cast<int64_t>(H - 1 - y) * range / std::max(1, H - 1));
        } else {
          const int x = std::clamp(m.rel_x, 0, W - 1);
          nv = w.min + static_cast<int32_t>(static_cast<int64_t>(x) * range / std::max(1, W - 1));
        }
      }
      if (m.wheel) {
        if (alt_held()) {
          nv += m.wheel;
        } else {
          // Without alt, a wheel step is about one pixel's worth of range, at least 1, e.g. range
          // 999 over 100 pixels steps by 10, and ctrl multiplies it by 4.
          const int length = std::max(1, w.vertical ? H : W);
          const int step = std::max(1, (range + 1) / length);
          nv += m.wheel * step * (ctrl_held() ? 4 : 1);
        }
      }
      if (nv != v) widget_write(w, nv);
      break;
    }
    case WidgetKind::Radio: {
      if (!m.clicked) break;
      for (int i = 0; i < w.item_count; ++i) {
        const int x0 = (radio_item_column(w, i) - w.column) * kPx, y0 = (radio_item_row(w, i) - w.row) * kPx;
        // Clicks hit only an item's text and marker, not the whole item_width; a choose callback
        // takes the place of the write.
        const int cells = gui_text_width(w.items[i]) + (w.marker ? 1 : 0);
        if (m.rel_x >= x0 && m.rel_x < x0 + cells * kPx && m.rel_y >= y0 && m.rel_y < y0 + kPx) {
          if (w.choose)
            w.choose(w, i);
          else
            widget_write(w, i);
          break;
        }
      }
      break;
    }
    case WidgetKind::Time: {
      if (!m.wheel) break;
      // Steps per notch are 100 ms with ctrl, 10 with alt and 1 otherwise.
      const int32_t step = ctrl_held() ? 100 : alt_held() ? 10 : 1;
      const int32_t v = widget_read(w);
      const int32_t nv = v + m.wheel * step;
      if (nv != v) widget_write(w, nv);
      break;
    }
    case WidgetKind::Controller: {
      if (!m.clicked) break;
      const int32_t choice = widget_read(w);
      const int name_cells = gui_text_width(controller_name(w, choice));
      // A click on the name cycles the choices, four with touch_pad and two otherwise; past the
      // name and its one separator cell it flips the assignment.
      if (m.rel_x < name_cells * kPx) {
        widget_write(w, wrap(choice + 1, w.touch_pad ? 4 : 2));
      } else if (m.rel_x >= (name_cells + 1) * kPx && w.set_assigned) {
        const int32_t on = w.assigned ? w.assigned(w) : 0;
        w.set_assigned(w, on ? 0 : 1);
        // The switch state is not part of the compared value, so this forces the next refresh to
        // draw.
        w.shown_valid = false;
      }
      break;
    }
    case WidgetKind::Stepper: {
      const int32_t v = widget_read(w);
      int32_t nv = v;
      const int text_cells = gui_text_width(stepper_item(w, v));
      if (m.clicked) {
        // A click at the left end steps back and one from the cell after the text onward steps
        // forward, both wrapping; the wheel counts only over the text.
        if (m.rel_x >= 0 && m.rel_x <= 13)
          nv = wrap(v - 1, w.item_count);
        else if (m.rel_x >= (2 + text_cells) * kPx)
          nv = wrap(v + 1, w.item_count);
      }
      if (m.wheel && m.rel_x >= 2 * kPx && m.rel_x < (2 + text_cells) * kPx) nv = wrap(v + m.wheel, w.item_count);
      if (nv != v) widget_write(w, nv);
      break;
    }
    case WidgetKind::Button:
      if (m.clicked && w.press) w.press(w);
      break;
    case WidgetKind::ClickRegions:
      if (m.clicked && w.region_click)
        for (int k = 0; k < w.region_count; ++k) {
          const PixelRect& r = w.regions[k];
          // Region bounds are inclusive and the first match wins.
          if (m.rel_x >= r.x0 && m.rel_x <= r.x1 && m.rel_y >= r.y0 && m.rel_y <= r.y1) {
            w.region_click(w, k);
            break;
          }
        }
      break;
    case WidgetKind::Custom:
      // The callbacks return true to ask for the repeated full redraws.
      if (m.clicked && w.click && w.click(w)) w.redraw_left = kGuiRedrawCount;
      if (m.wheel && w.wheel && w.wheel(w, m.wheel)) w.redraw_left = kGuiRedrawCount;
      break;
    case WidgetKind::TextField:
      // A click starts editing; another field being edited is cancelled first and gets its old
      // text back, and the current text is kept for a later cancel.
      if (m.clicked && g_editing != &w) {
        if (g_editing) widget_stop_editing(false);
        g_editing = &w;
        copy_text(g_edit_before, w.text, sizeof g_edit_before);
        keyboard.gui_holds_keyboard = true;
        gui_cursor_on();
        draw_text_field(w);
      }
      break;
    default:
      break;
  }
}

// Tests a pixel against the widget's cell rectangle.
bool inside(const Widget& w, int x, int y) {
  return x >= w.column * kPx && x < (w.column + w.width) * kPx && y >= w.row * kPx && y < (w.row + w.height) * kPx;
}

}  // namespace

// ---- value sources ----------------------------------------------------------------------

WidgetValue value_param(const char* name) {
  WidgetValue v;
  v.param = name;
  return v;
}

// Read straight from the pointer and written by sending the action, with fmt, or "%d" when null,
// formatting the value.
WidgetValue value_action(const int32_t* ptr, const char* action, const char* fmt) {
  WidgetValue v;
  v.ptr = ptr;
  v.action = action;
  v.action_fmt = fmt;
  return v;
}

WidgetValue value_fn(WidgetGet get, WidgetSet set, int32_t arg) {
  WidgetValue v;
  v.get = get;
  v.set = set;
  v.arg = arg;
  return v;
}

// param wins over ptr, which wins over get; an unknown parameter or no source reads 0.
int32_t widget_read(const Widget& w) {
  const WidgetValue& v = w.value;
  if (v.param) {
    const mixer_param* p = find_mixer_param(v.param);
    return p ? *p->live : 0;
  }
  if (v.ptr) return *v.ptr;
  if (v.get) return v.get(w);
  return 0;
}

void widget_write(Widget& w, int32_t value) {
  // Radio, stepper and controller values are not clamped; the others are held between min and max
  // in either order.
  const bool limited = w.kind != WidgetKind::Radio && w.kind != WidgetKind::Stepper && w.kind != WidgetKind::Controller;
  if (limited) value = std::clamp(value, std::min(w.min, w.max), std::max(w.min, w.max));
  // Writing the current value sends nothing; a source with none of param, action and set ignores
  // writes.
  if (value == widget_read(w)) return;
  const WidgetValue& v = w.value;
  if (v.param) {
    gui_action("mixer", "%s,%d", v.param, value);
  } else if (v.action) {
    char text[96];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(text, sizeof text, v.action_fmt ? v.action_fmt : "%d", value);
#pragma GCC diagnostic pop
    gui_action(v.action, "%s", text);
  } else if (v.set) {
    v.set(w, value);
  }
}

// ---- constructors -------------------------------------------------------------------------

Widget* gui_add_label(int column, int row, const char* text) {
  Widget* w = take(WidgetKind::Label, column, row);
  if (w) copy_text(w->label, text, sizeof w->label);
  return made(w);
}

Widget* gui_add_toggle(int column, int row, const char* label, const WidgetValue& v, const char* help,
                       const char* help_on) {
  Widget* w = take(WidgetKind::Toggle, column, row);
  if (!w) return nullptr;
  copy_text(w->label, label, sizeof w->label);
  w->value = v;
  w->min = 0;
  w->max = 1;
  w->help = help;
  w->help_on = help_on;
  // Zero so the first draw sets the width to the text drawn.
  w->width = 0;
  return made(w);
}

namespace {
// The number fields: a text (a label, or a format) and a value held to a range.
Widget* ranged(WidgetKind kind, int column, int row, const char* text, const WidgetValue& v, int32_t min, int32_t max) {
  Widget* w = take(kind, column, row);
  if (!w) return nullptr;
  copy_text(w->label, text, sizeof w->label);
  w->value = v;
  w->min = min;
  w->max = max;
  return made(w);
}
}  // namespace

Widget* gui_add_int(int column, int row, const char* label, const WidgetValue& v, int32_t min, int32_t max) {
  return ranged(WidgetKind::IntField, column, row, label, v, min, max);
}

Widget* gui_add_float(int column, int row, const char* label, WidgetGetF get, WidgetSetF set, float min, float max,
                      float step) {
  Widget* w = take(WidgetKind::FloatField, column, row);
  if (!w) return nullptr;
  copy_text(w->label, label, sizeof w->label);
  w->getf = get;
  w->setf = set;
  // The bounds are sorted, and a step of 0 or less becomes 0.01.
  w->fmin = std::min(min, max);
  w->fmax = std::max(min, max);
  w->fstep = step > 0.f ? step : 0.01f;
  return made(w);
}

Widget* gui_add_format(int column, int row, const char* fmt, const WidgetValue& v, int32_t min, int32_t max) {
  return ranged(WidgetKind::FormatField, column, row, fmt, v, min, max);
}

Widget* gui_add_bar(int column, int row, int width, int height, bool vertical, const WidgetValue& v, int32_t min,
                    int32_t max) {
  Widget* w = take(WidgetKind::Bar, column, row);
  if (!w) return nullptr;
  w->width = static_cast<int16_t>(std::max(1, width));
  w->height = static_cast<int16_t>(std::max(1, height));
  w->vertical = vertical;
  w->value = v;
  w->min = min;
  w->max = max;
  // The cells under the picture stay empty so the cell renderer leaves its pixels alone.
  gui_clear(column, row, w->width, w->height);
  return made(w);
}

Widget* gui_add_radio(int column, int row, const char* const* items, int count, int item_width, int per_line,
                      const WidgetValue& v, void (*choose)(Widget& w, int index)) {
  Widget* w = take(WidgetKind::Radio, column, row);
  if (!w) return nullptr;
  w->items = items;
  // The count is held to kRadioMax, and min -1 lets "no selection" be written; the height is the
  // lines rounded up, e.g. 5 items 2 per line make 3 lines.
  w->item_count = static_cast<int16_t>(std::clamp(count, 0, kRadioMax));
  w->item_width = static_cast<int16_t>(std::max(1, item_width));
  w->per_line = static_cast<int16_t>(std::max(1, per_line));
  w->value = v;
  w->choose = choose;
  w->min = -1;
  w->max = w->item_count - 1;
  const int lines = (w->item_count + w->per_line - 1) / w->per_line;
  w->width = static_cast<int16_t>(std::min<int>(w->item_count, w->per_line) * w->item_width);
  w->height = static_cast<int16_t>(std::max(1, lines));
  return made(w);
}

Widget* gui_add_time(int column, int row, const char* label, const WidgetValue& v, int32_t max_ms, bool short_form) {
  Widget* w = take(WidgetKind::Time, column, row);
  if (!w) return nullptr;
  copy_text(w->label, label, sizeof w->label);
  w->value = v;
  w->min = 0;
  w->max = std::max(0, max_ms);
  w->short_form = short_form;
  return made(w);
}

Widget* gui_add_controller(int column, int row, const char* name0, const char* name1, const WidgetValue& choice,
                           WidgetGet assigned, WidgetSet set_assigned) {
  Widget* w = take(WidgetKind::Controller, column, row);
  if (!w) return nullptr;
  w->names[0] = name0;
  w->names[1] = name1;
  w->value = choice;
  w->assigned = assigned;
  w->set_assigned = set_assigned;
  w->min = 0;
  w->max = 3;
  return made(w);
}

Widget* gui_add_title(int column, int row, const char* text) {
  Widget* w = take(WidgetKind::FrameTitle, column, row);
  if (w) copy_text(w->label, text, sizeof w->label);
  return made(w);
}

Widget* gui_add_stepper(int column, int row, int count, const char* const* items, const WidgetValue& v) {
  Widget* w = take(WidgetKind::Stepper, column, row);
  if (!w) return nullptr;
  w->items = items;
  w->item_count = static_cast<int16_t>(std::max(0, count));
  w->value = v;
  w->min = 0;
  // An empty stepper gets max 0.
  w->max = std::max(0, count - 1);
  return made(w);
}

Widget* gui_add_button(int column, int row, const char* text, void (*press)(Widget& w), int32_t arg) {
  Widget* w = take(WidgetKind::Button, column, row);
  if (!w) return nullptr;
  copy_text(w->label, text, sizeof w->label);
  w->press = press;
  w->value.arg = arg;
  return made(w);
}

Widget* gui_add_regions(int column, int row, int width, int height, const PixelRect* regions, int count,
                        void (*click)(Widget& w, int k), int32_t arg) {
  Widget* w = take(WidgetKind::ClickRegions, column, row);
  if (!w) return nullptr;
  w->width = static_cast<int16_t>(std::max(1, width));
  w->height = static_cast<int16_t>(std::max(1, height));
  w->regions = regions;
  w->region_count = static_cast<int16_t>(std::max(0, count));
  w->region_click = click;
  w->value.arg = arg;
  return made(w);
}

Widget* gui_add_text(int column, int row, const char* label, int max_chars, const char* initial,
                     void (*commit)(Widget& w, const char* text), int32_t arg) {
  Widget* w = take(WidgetKind::TextField, column, row);
  if (!w) return nullptr;
  copy_text(w->label, label, sizeof w->label);
  // text_max stays in 1 to kWidgetTextMax - 1, leaving room for the terminator, and the initial
  // text is cut to it.
  w->text_max = static_cast<int16_t>(std::clamp(max_chars, 1, kWidgetTextMax - 1));
  std::snprintf(w->text, static_cast<size_t>(w->text_max) + 1, "%s", initial ? initial : "");
  w->commit = commit;
  w->value.arg = arg;
  return made(w);
}

Widget* gui_add_custom(int column, int row, int width, int height, void (*draw_fn)(Widget& w, bool all),
                       bool (*click)(Widget& w), int32_t arg) {
  Widget* w = take(WidgetKind::Custom, column, row);
  if (!w) return nullptr;
  w->width = static_cast<int16_t>(std::max(1, width));
  w->height = static_cast<int16_t>(std::max(1, height));
  w->draw = draw_fn;
  w->click = click;
  w->value.arg = arg;
  return made(w);
}

// ---- running -------------------------------------------------------------------------------

void widget_message(Widget& w, int message) {
  // On destroy the widget stops editing with its old text, drops any capture, clears its cells at
  // least one cell wide and frees its slot for take.
  switch (message) {
    case kWidgetCreate:
      w.shown_valid = false;
      draw(w, true);
      break;
    case kWidgetRefresh:
      draw(w, false);
      break;
    case kWidgetMouse:
      mouse(w);
      break;
    case kWidgetSpecial:
      // Draw everything again (the picture under the widget was redrawn).
      w.shown_valid = false;
      draw(w, true);
      break;
    case kWidgetDestroy:
      if (g_editing == &w) widget_stop_editing(false);
      if (gui_mouse.capture == &w) gui_mouse.capture = nullptr;
      gui_clear(w.column, w.row, std::max<int>(1, w.width), std::max<int>(1, w.height));
      w.used = false;
      break;
    default:
      break;
  }
}

void widgets_begin(int area) { g_new_area = area; }

// The highest slot wins, and take fills the lowest free one, so a widget in a reused low slot lies
// under those in higher slots.
Widget* widget_at(int x, int y) {
  // The newest widget on top.
  for (int i = kWidgetPool - 1; i >= 0; --i) {
    Widget& w = gui_widget_pool[i];
    if (w.used && inside(w, x, y)) return &w;
  }
  return nullptr;
}

// Refreshes come first, then the mouse; the capture is released once the button is neither held
// nor clicked, an x below 0 means no pointer, and a target outside the given area gets no mouse
// message.
void widgets_run(int area) {
  GuiMouse& m = gui_mouse;
  for (Widget& w : gui_widget_pool)
    if (w.used && (area < 0 || w.area == area)) widget_message(w, kWidgetRefresh);
  if (!m.held && !m.clicked) m.capture = nullptr;
  Widget* target = m.capture;
  if (!target && m.x >= 0 && (m.clicked || m.wheel || m.held)) target = widget_at(m.x, m.y);
  if (!target || (area >= 0 && target->area != area)) return;
  m.rel_x = m.x - target->column * kPx;
  m.rel_y = m.y - target->row * kPx;
  widget_message(*target, kWidgetMouse);
}

void widgets_destroy(int area) {
  for (Widget& w : gui_widget_pool)
    if (w.used && (area < 0 || w.area == area)) widget_message(w, kWidgetDestroy);
}

// A toggle that is on shows help_on when it has one; radio item help is hit by the whole
// item_width, unlike clicks; otherwise the widget's help, which may be null.
const char* widget_help() {
  const Widget* w = gui_mouse.x >= 0 ? widget_at(gui_mouse.x, gui_mouse.y) : nullptr;
  if (!w) return nullptr;
  if (w->kind == WidgetKind::Toggle && w->help_on && widget_read(*w)) return w->help_on;
  if (w->kind == WidgetKind::Radio && w->item_help) {
    for (int i = 0; i < w->item_count; ++i) {
      const int x0 = (radio_item_column(*w, i) - w->column) * kPx, y0 = (radio_item_row(*w, i) - w->row) * kPx;
      const int rx = gui_mouse.x - w->column * kPx, ry = gui_mouse.y - w->row * kPx;
      if (rx >= x0 && rx < x0 + w->item_width * kPx && ry >= y0 && ry < y0 + kPx) return w->item_help[i];
    }
  }
  return w->help;
}

Widget* widget_editing() { return g_editing; }

// g_editing is cleared before the commit callback runs; a cancel puts back the saved text, and the
// field is redrawn only while its slot is still used.
void widget_stop_editing(bool commit) {
  Widget* w = g_editing;
  if (!w) return;
  g_editing = nullptr;
  keyboard.gui_holds_keyboard = false;
  gui_cursor_off();
  if (commit) {
    if (w->commit) w->commit(*w, w->text);
  } else {
    copy_text(w->text, g_edit_before, sizeof w->text);
  }
  if (w->used) draw_text_field(*w);
}

// Returns true whenever a field is being edited, so the key counts as taken: Enter commits, 27
// cancels, 8 removes the last character, and printable characters are added up to text_max; other
// codes are taken but change nothing.
bool widget_text_char(int character) {
  Widget* w = g_editing;
  if (!w) return false;
  if (character == '\r') {
    widget_stop_editing(true);
  } else if (character == 27) {
    widget_stop_editing(false);
  } else if (character == 8) {
    const size_t n = std::strlen(w->text);
    if (n) w->text[n - 1] = 0;
    draw_text_field(*w);
  } else if (character >= 32 && character < 127) {
    const size_t n = std::strlen(w->text);
    // Commas would split the action line the text ends up in.
    if (static_cast<int>(n) < w->text_max && character != ',') {
      w->text[n] = static_cast<char>(character);
      w->text[n + 1] = 0;
    }
    draw_text_field(*w);
  }
  return true;
}

// While a field is being edited, every key counts as taken without doing anything.
bool widget_text_key(int /*vk*/, bool /*press*/) { return g_editing != nullptr; }

}  // namespace vx
