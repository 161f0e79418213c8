// Widgets: small records that write markup into a rectangle of cells and react to the mouse.
// They live in one fixed pool (no allocation when a panel opens inside the frame loop); a
// panel makes them with the gui_add_* constructors while it is being created (panel.h), and
// they go when the panel closes.
//
// Messages a widget handles: 0 create (draw everything), 1 refresh (draw what changed),
// 2 mouse, 3 nothing, 4 kind-specific, 5 destroy.
//
// Values: a widget reads its value on every refresh and redraws only when it changed. It never
// writes engine state itself: a change goes out as an action (gui_action), so it is traced,
// recorded and replayed like any other.
#pragma once
#include <cstdint>

namespace vx {

enum : int { kWidgetCreate = 0, kWidgetRefresh = 1, kWidgetMouse = 2, kWidgetNothing = 3, kWidgetSpecial = 4, kWidgetDestroy = 5 };

enum class WidgetKind : uint8_t {
  Label,        // fixed markup
  Toggle,       // off text / on text; a click flips the value
  IntField,     // "%03d" and the label; drag up/down, wheel (x4 with left control)
  FloatField,   // sign, integer part, decimals by the step; wheel over either part
  FormatField,  // a format given the value twice; as the integer field
  Bar,          // a w x h cell picture, vertical (filled from the bottom) or horizontal
  Radio,        // items at their own cells; a click chooses one
  Time,         // milliseconds as hh:mm:ss.mmm (or ss.mmm); wheel
  Controller,   // one of two controller names (four with the touch pad) and an assign switch
  FrameTitle,   // "#0a#~17~~181~#00#text#0a#~181~~16~"
  Stepper,      // the frame-title form of a list's item; ends step, wheel steps
  Button,       // fixed text; a click runs its press
  ClickRegions, // pixel rectangles over a picture; a click in rectangle k calls back with k
  Custom,       // its own draw and click
  TextField,    // a line of text: a click starts editing, and while edited it holds the
                // keyboard (Enter commits, Escape cancels, Backspace deletes)
};

struct Widget;
using WidgetGet = int32_t (*)(const Widget& w);
using WidgetSet = void (*)(Widget& w, int32_t value);
using WidgetGetF = float (*)(const Widget& w);
using WidgetSetF = void (*)(Widget& w, float value);

// Where a widget's value comes from and where a change goes. Exactly one way of reading:
//   param : a mixer parameter by name ("cross_fade"): read live, written as "mixer,<param>,<v>";
//   ptr   : an engine value read directly, written with `action` (value text from
//           `action_fmt`, default "%d"), e.g. ptr = &x, action = "fader", action_fmt = ...;
//   get   : a getter; `set` (which must go through gui_action) takes a change.
// `arg` is free for the panel (a row, a stage, an index).
struct WidgetValue {
  const char* param = nullptr;
  const int32_t* ptr = nullptr;
  const char* action = nullptr;
  const char* action_fmt = nullptr;
  WidgetGet get = nullptr;
  WidgetSet set = nullptr;
  int32_t arg = 0;
};
WidgetValue value_param(const char* name);
WidgetValue value_action(const int32_t* ptr, const char* action, const char* fmt = nullptr);
WidgetValue value_fn(WidgetGet get, WidgetSet set, int32_t arg = 0);

// A pixel rectangle inside a widget (click regions), inclusive.
struct PixelRect {
  int16_t x0, y0, x1, y1;
};

constexpr int kWidgetTextMax = 128;
constexpr int kWidgetPool = 768;
constexpr int kRadioMax = 32;

struct Widget {
  bool used = false;
  WidgetKind kind = WidgetKind::Label;
  int8_t area = -1;            // the panel area that owns it (panel.h)
  int16_t column = 0, row = 0; // cells
  int16_t width = 0, height = 0;
  WidgetValue value;
  int32_t min = 0, max = 255;
  char label[kWidgetTextMax] = {};
  // Toggle: texts replacing the standard "label~166~#05#~160~~161~" / "...#01#~162~~163~",
  // and help texts (shown in the help line while the pointer is over the widget).
  const char* text_off = nullptr;
  const char* text_on = nullptr;
  const char* help = nullptr;
  const char* help_on = nullptr;
  // Float field.
  WidgetGetF getf = nullptr;
  WidgetSetF setf = nullptr;
  float fmin = 0.f, fmax = 1.f, fstep = 0.01f;
  // Radio list and stepper: the items; radio items sit `item_width` cells apart, `per_line`
  // to a line. The selected item is drawn "#%02x#%s" in `selected_colour` (upper-cased with
  // gui_label_case, with glyph 251 when `marker`), the others "#%x#%s" in `colour`.
  const char* const* items = nullptr;
  const char* const* item_help = nullptr;
  int16_t item_count = 0, item_width = 4, per_line = 16;
  uint8_t colour = 0x00, selected_colour = 0x01;
  bool marker = false;
  void (*choose)(Widget& w, int index) = nullptr;  // radio: the item clicked
  const char* (*item_name)(const Widget& w, int index) = nullptr;  // stepper, when no items
  // Bar: vertical fills from the bottom; the colour it is tinted with (0xRRGGBB).
  bool vertical = true;
  uint32_t bar_colour = 0xFFA000;
  // Time field.
  bool short_form = false;
  // Controller selector: the two names and the touch pad's two.
  const char* names[2] = {};
  bool touch_pad = false;
  WidgetGet assigned = nullptr;    // the assign switch
  WidgetSet set_assigned = nullptr;
  // Click regions.
  const PixelRect* regions = nullptr;
  int16_t region_count = 0;
  void (*region_click)(Widget& w, int k) = nullptr;
  // Button.
  void (*press)(Widget& w) = nullptr;
  // Custom: draw (all = draw everything, else what changed) and click (true: it changed and is
  // drawn again for the next redraw-count frames).
  void (*draw)(Widget& w, bool all) = nullptr;
  bool (*click)(Widget& w) = nullptr;
  bool (*wheel)(Widget& w, int notches) = nullptr;  // custom: the wheel over it (true: changed)
  // Text field: the text being shown or edited, its most characters, and what Enter does.
  char text[kWidgetTextMax] = {};
  int16_t text_max = 16;
  void (*commit)(Widget& w, const char* text) = nullptr;
  // What is shown.
  int32_t shown = 0;
  float shown_f = 0.f;
  bool shown_valid = false;
  int8_t redraw_left = 0;
  int32_t drag_last_y = 0;
};

// The mouse as every widget sees it this frame.
struct GuiMouse {
  int x = -1, y = -1;          // GUI pixels, -1 when the pointer is off the GUI
  int rel_x = 0, rel_y = 0;    // relative to the widget being handled
  bool held = false;           // left button held
  bool clicked = false;        // left button pressed this frame
  bool right_held = false, right_clicked = false;
  bool middle_held = false;    // the wheel button
  int wheel = 0;               // notches this frame
  Widget* capture = nullptr;   // the widget that started a drag keeps the mouse while held
};
extern GuiMouse gui_mouse;

// The pool (tests and the panel framework walk it).
extern Widget gui_widget_pool[kWidgetPool];

// Constructors: they take a widget from the pool for the panel being created (or the area set
// with widgets_begin), draw it (message 0) and return it; null when the pool is full (logged).
Widget* gui_add_label(int column, int row, const char* text);
Widget* gui_add_toggle(int column, int row, const char* label, const WidgetValue& v, const char* help = nullptr,
                       const char* help_on = nullptr);
Widget* gui_add_int(int column, int row, const char* label, const WidgetValue& v, int32_t min, int32_t max);
Widget* gui_add_float(int column, int row, const char* label, WidgetGetF get, WidgetSetF set, float min, float max,
                      float step);
Widget* gui_add_format(int column, int row, const char* fmt, const WidgetValue& v, int32_t min, int32_t max);
Widget* gui_add_bar(int column, int row, int width, int height, bool vertical, const WidgetValue& v, int32_t min,
                    int32_t max);
Widget* gui_add_radio(int column, int row, const char* const* items, int count, int item_width, int per_line,
                      const WidgetValue& v, void (*choose)(Widget& w, int index));
Widget* gui_add_time(int column, int row, const char* label, const WidgetValue& v, int32_t max_ms, bool short_form);
Widget* gui_add_controller(int column, int row, const char* name0, const char* name1, const WidgetValue& choice,
                           WidgetGet assigned, WidgetSet set_assigned);
Widget* gui_add_title(int column, int row, const char* text);
Widget* gui_add_stepper(int column, int row, int count, const char* const* items, const WidgetValue& v);
Widget* gui_add_button(int column, int row, const char* text, void (*press)(Widget& w), int32_t arg = 0);
Widget* gui_add_regions(int column, int row, int width, int height, const PixelRect* regions, int count,
                        void (*click)(Widget& w, int k), int32_t arg = 0);
Widget* gui_add_text(int column, int row, const char* label, int max_chars, const char* initial,
                      void (*commit)(Widget& w, const char* text), int32_t arg = 0);
Widget* gui_add_custom(int column, int row, int width, int height, void (*draw)(Widget& w, bool all),
                       bool (*click)(Widget& w), int32_t arg = 0);

// The widget's value through its value source, and a change sent out (clamped to its limits;
// nothing is sent when it equals the value read).
int32_t widget_read(const Widget& w);
void widget_write(Widget& w, int32_t value);

// Runs one message on one widget.
void widget_message(Widget& w, int message);
// Every widget of `area` (-1: all): refresh, then the mouse for the one under the pointer or
// holding the capture. Once per frame.
void widgets_run(int area);
// Destroys every widget of `area` (-1: all) with message 5 and clears their cells.
void widgets_destroy(int area);
// The area new widgets belong to (the panel framework sets it while a panel is created).
void widgets_begin(int area);
// The widget under the GUI pixel (x, y), or null.
Widget* widget_at(int x, int y);
// The help text of the widget under the pointer, or null.
const char* widget_help();

// The text field being edited (it holds the keyboard), or null. Typed characters and keys
// reach it through these two (the keyboard's GUI hooks); true when it took the key.
Widget* widget_editing();
bool widget_text_char(int character);
bool widget_text_key(int vk, bool press);
void widget_stop_editing(bool commit);

// The GUI pixel surface widgets that draw pictures (bars, custom) draw into: gfx/draw.h's
// gui_set_surface, set by the GUI each frame before widgets run.

}  // namespace vx
