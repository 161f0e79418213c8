// The final-stage panel: contrast, brightness, colorize and its colour, gray, blur with its
// mode and sequence, time distort with its type and map, the mouse and shared generators and
// the luma key. Mixer parameters go out as "mixer" lines, the blur mode as "blur", the
// generator switches as "final_gen".
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "mixer/blur.h"
#include "mixer/final_stage.h"
#include "gui/panel.h"
#include "gui/widgets.h"

namespace vx {

namespace {

// A bar with its value field and, when it has one, its generator switch.
struct Level {
  const char* param;
  const char* label;
  int32_t max;
  const char* gen;  // final_gen name, or null
};
const Level kLevels[] = {
    {"contrast", "~169~~167~~167~~167~~167~~170~#08#CONTRAST", 127, "contrast"},
    {"brightness", "~169~~167~~167~~170~#08#BRIGHTNESS", 127, "brightness"},
    {"colorize", "~169~~167~~167~~167~~167~~170~#08#COLORIZE", 127, "colorize"},
    {"colorize_color", "~169~~167~~167~~170~#08#CLRZ COLOR", 255, "colorize_color"},
    {"blur", "~169~~167~~167~~167~~167~~167~~167~~167~~167~~170~#08#BLUR", 127, "blur"},
    {"time_distort", "~169~~170~#08#TIME DISTORT", 127, "time_distort"},
};

int32_t FinalParams::*gen_field(int i) {
  switch (i) {
    case 0: return &FinalParams::gen_contrast;
    case 1: return &FinalParams::gen_brightness;
    case 2: return &FinalParams::gen_colorize;
    case 3: return &FinalParams::gen_colorize_color;
    case 4: return &FinalParams::gen_blur;
    default: return &FinalParams::gen_time_distort;
  }
}
int32_t get_gen(const Widget& w) { return final_params.*gen_field(w.value.arg); }
void set_gen(Widget& w, int32_t v) { gui_action("final_gen", "%s,%s", kLevels[w.value.arg].gen, v ? "on" : "off"); }

// Blur modes in the order of the choice list.
const char* const kBlurItems[kBlurModeCount] = {"mt", "ls", "lm", "hr", "vr", "gs"};
const char* const kBlurHelp[kBlurModeCount] = {"motion blur",     "luma satur motion blur", "luma motion blur",
                                               "horizontal blur", "vertical blur",          "gausian blur"};
int32_t get_blur_mode(const Widget&) {
  for (int i = 0; i < kBlurModeCount; ++i)
    if (std::strcmp(final_params.blur_mode, blur_mode_names[i]) == 0) return i;
  return -1;
}
void choose_blur_mode(Widget&, int index) {
  if (index >= 0 && index < kBlurModeCount) gui_action("blur", "%s", blur_mode_names[index]);
}

// Time distort: the switch sets type 1 or 0; the list picks 1..3 and shows none while off.
int32_t get_td_on(const Widget&) { return final_params.time_distort_type != 0; }
void set_td_on(Widget&, int32_t v) { gui_action("mixer", "time_distort_type,%d", v ? 1 : 0); }
const char* const kTdItems[3] = {"aa", "fs", "fm"};
const char* const kTdHelp[3] = {"antialiased TD with selected map", "fast non-antialised TD with selected map",
                                "antialised TD using first image of frame buffer as map"};
int32_t get_td_type(const Widget&) { return final_params.time_distort_type - 1; }
void choose_td_type(Widget&, int index) { gui_action("mixer", "time_distort_type,%d", index + 1); }

// A generator group: four small bars and four fields, all 0..127.
void generator_group(int column, int y, const char* title, const char* prefix) {
  static const char* const kParts[4] = {"rand", "sin", "freq", "hold"};
  static const char* const kBars[4] = {"#02#r", "#02#s", "#02#f", "#02#h"};
  static const char* const kFields[4] = {"#02#~169~rnd", "#02#~169~sin", "#02#~169~frq", "#02#~169~hld"};
  // The parameter names must outlive the widgets: one table per generator.
  static char names[2][4][24];
  const int g = std::strcmp(prefix, "mouse_gen") == 0 ? 0 : 1;
  gui_add_label(column, y, title);
  for (int i = 0; i < 4; ++i) {
    std::snprintf(names[g][i], sizeof names[g][i], "%s_%s", prefix, kParts[i]);
    gui_add_label(column + i * 2, y + 1, kBars[i]);
    gui_add_bar(column + i * 2, y + 2, 1, 3, true, value_param(names[g][i]), 0, 127);
    gui_add_int(column + 9, y + 1 + i, kFields[i], value_param(names[g][i]), 0, 127);
  }
}

void make(const CellRect& r) {
  int y = r.row;
  const int c = r.column;
  // The bars take what the fields (17 cells) and the switches (6) leave, up to 12 cells.
  const int bar = std::clamp(r.width - 25, 4, 12);
  for (int i = 0; i < static_cast<int>(sizeof kLevels / sizeof kLevels[0]); ++i) {
    const Level& l = kLevels[i];
    gui_add_bar(c, y, bar, 1, false, value_param(l.param), 0, l.max);
    gui_add_int(c + bar + 1, y, l.label, value_param(l.param), 0, l.max);
    gui_add_toggle(c + bar + 19, y, "#03#gen", value_fn(get_gen, set_gen, i));
    ++y;
    if (std::strcmp(l.param, "colorize_color") == 0) gui_add_toggle(c, y++, "#03#gray", value_param("gray"));
    if (std::strcmp(l.param, "blur") == 0) {
      Widget* w = gui_add_radio(c, y, kBlurItems, kBlurModeCount, 3, kBlurModeCount, value_fn(get_blur_mode, nullptr),
                                choose_blur_mode);
      if (w) w->item_help = kBlurHelp;
      gui_add_toggle(c + 3 * kBlurModeCount + 1, y, "#03#seq", value_param("blur_seq_play"),
                     "blur sequencing is turned off", "blur sequencing is turned on");
      ++y;
    }
  }
  Widget* td = gui_add_toggle(c, y, "", value_fn(get_td_on, set_td_on), "time distort is turned off", "TD is ON");
  if (td) {
    td->text_off = "#08#~159~~166~#05#~160~~161~";
    td->text_on = "~159~~166~#01#~162~~163~";
    widget_message(*td, kWidgetSpecial);  // drawn again with its own texts
  }
  Widget* w = gui_add_radio(c + 6, y, kTdItems, 3, 3, 3, value_fn(get_td_type, nullptr), choose_td_type);
  if (w) w->item_help = kTdHelp;
  gui_add_int(c + 16, y, "#02#~169~map~167~", value_param("time_distort_map"), 0, 127);
  y += 2;
  generator_group(c, y, "#04#MOUSE~241~", "mouse_gen");
  generator_group(c + 20, y, "#04#GEN~241~", "gen");
  y += 6;
  gui_add_label(c, y, "#04#KEY");
  static const char* const kKey[3] = {"key_down", "key_up", "key_color"};
  static const char* const kKeyBars[3] = {"#02#dw", "#02#up", "#02#cl"};
  static const char* const kKeyFields[3] = {"#02#~169~down", "#02#~169~up", "#02#~169~color"};
  for (int i = 0; i < 3; ++i) {
    gui_add_label(c, y + 1 + i, kKeyBars[i]);
    Widget* b = gui_add_bar(c + 3, y + 1 + i, 16, 1, false, value_param(kKey[i]), 0, 255);
    if (b && i == 2) {
      b->bar_colour = 0xFF0BC8;
      widget_message(*b, kWidgetSpecial);
    }
    gui_add_int(c + 20, y + 1 + i, kKeyFields[i], value_param(kKey[i]), 0, 255);
  }
  gui_add_toggle(c + 5, y, "#03#clear", value_param("key_level_clear"));
}

const GuiPanel kPanel = {"final", kAreaMixer, "final", make, nullptr, nullptr, false};

}  // namespace

void register_final_panel() { gui_register_panel(&kPanel); }

}  // namespace vx
