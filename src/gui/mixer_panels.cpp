// The crossfade panels, one per stage: the fader, its transmission, outline, map, rotation,
// key level and generator.
#include <cstdio>
#include <cstring>

#include "control/actions.h"
#include "engine/rows.h"
#include "gui/midi_page.h"
#include "gui/panel.h"
#include "gui/screen.h"
#include "gui/widgets.h"
#include "mixer/faders.h"
#include "mixer/mixer.h"

namespace vx {

namespace {

// The sixteen transmissions: kTransShort labels the radio, kTransName holds the names sent to and
// read back from the mixer. A radio index picks an entry of each, so both tables must keep the
// same order.
constexpr int kTransItems = 16;
const char* const kTransShort[kTransItems] = {"crs", "lum", "lsh", "col", "add", "ads", "dif", "off",
                                              "map", "mpa", "mar", "box", "lmc", "lci", "str", "fls"};
const char* const kTransName[kTransItems] = {"cross", "lumakey", "lumashade", "colorize", "add",  "addsatur",
                                             "dif",   "offset",  "map",       "mapalfa",  "mapalfarot", "movebox",
                                             "lumacut", "lumacutinv", "strobo", "flash"};

// The mixer parameters of each stage by what they are.
enum P : int {
  // The order of P indexes each row of kParam, and kParams (18) is the row length used to pack a
  // stage and a kind into one widget argument.
  kCross, kGen, kSeq, kOutline, kOutR, kOutG, kOutB, kOutFade, kOutFadeDir, kMap, kRotAdd, kRot, kRotDir, kKeyLevel,
  kGenRand, kGenSin, kGenFreq, kGenHold, kParams
};
// One row of mixer parameter names per stage, in the order of P; every lookup goes through
// find_mixer_param by these names.
const char* const kParam[3][kParams] = {
    {"cross_fade", "cross_fade_gen", "fader_seq_play", "fader_outline", "fader_outline_r", "fader_outline_g",
     "fader_outline_b", "fader_outline_fade", "fader_outline_fade_dir", "fader_map", "fader_rotate_add", "fader_rotate",
     "fader_rotate_dir", "fader_key_level", "cross_fade_gen_rand", "cross_fade_gen_sin", "cross_fade_gen_freq",
     "cross_fade_gen_hold"},
    {"cross_fade2", "cross_fade2_gen", "fader2_seq_play", "fader2_outline", "fader2_outline_r", "fader2_outline_g",
     "fader2_outline_b", "fader2_outline_fade", "fader2_outline_fade_dir", "fader2_map", "fader2_rotate_add",
     "fader2_rotate", "fader2_rotate_dir", "fader2_key_level", "cross_fade2_gen_rand", "cross_fade2_gen_sin",
     "cross_fade2_gen_freq", "cross_fade2_gen_hold"},
    {"cross_fade3", "cross_fade3_gen", "fader3_seq_play", "fader3_outline", "fader3_outline_r", "fader3_outline_g",
     "fader3_outline_b", "fader3_outline_fade", "fader3_outline_fade_dir", "fader3_map", "fader3_rotate_add",
     "fader3_rotate", "fader3_rotate_dir", "fader3_key_level", "cross_fade3_gen_rand", "cross_fade3_gen_sin",
     "cross_fade3_gen_freq", "cross_fade3_gen_hold"},
};
// Action key that sets a stage's transmission by name (see choose_trans).
const char* const kFaderKey[3] = {"fader", "fader2", "fader3"};
const char* const kFaderLabel[3] = {"~169~~167~~167~~170~#06#CROSSFADE#10#~1~", "~169~~167~~167~~170~#06#CROSSFADE#20#~2~",
                                    "~169~~167~~167~~170~#00#MASTER#06#FADE"};
const char* const kFaderHelp[3] = {
    "[s1s2mix] = (source1) <crossfade1> (source2) // transmission with fader1 between source1 and source2",
    "{finalmix} = [s1s2mix] <crossfade2> (source3) // transmission with fader2 between [s1s2mix] and source3 ",
    "master fade: transmission with fader3 between the mix and the master row"};
const char* const kStageLabel[3] = {"~150~~167~~167~~167~~167~~167~~140~fader1", "~150~~167~~167~~167~~167~~167~~140~fader2",
                                    "~150~~167~~167~~167~~167~~167~~140~fader3"};
// The MIDI name taught by the learn indicator beside each stage's title.
const char* const kLearnName[3] = {"midi_mixer_xfade", "midi_mixer_xfade2", "midi_mixer_xfade3"};
// Each stage's tempo toggle is named apart from kParam and is not part of the packed argument
// scheme.
const char* const kGenTempo[3] = {"cross_fade_gen_tempo", "cross_fade2_gen_tempo", "cross_fade3_gen_tempo"};
const char* const kTitle[3] = {"CROSSFADE ~1~", "CROSSFADE ~2~", "MASTER FADE"};
const char* const kGenTitle[3] = {"#04#CF~1~GEN~241~", "#04#CF~2~GEN~241~", "#04#CF~3~GEN~241~"};

// Null when the name is not a known mixer parameter, so every caller must check.
const mixer_param* param(int stage, int what) { return find_mixer_param(kParam[stage][what]); }
// Reads the live value, or 0 for an unknown parameter.
int32_t param_value(int stage, int what) {
  const mixer_param* p = param(stage, what);
  return p ? *p->live : 0;
}
// Upper bound given to fields and bars; 255 when the parameter is unknown.
int32_t param_max(int stage, int what) {
  const mixer_param* p = param(stage, what);
  return p ? p->max : 255;
}

// arg = stage * kParams + what
int stage_of(const Widget& w) { return w.value.arg / kParams; }
// Example: stage 2 with kRot (11) packs as 2 * 18 + 11 = 47; 47 / 18 = 2 and 47 % 18 = 11.
int what_of(const Widget& w) { return w.value.arg % kParams; }

// ---- transmission choice ---------------------------------------------------------------
int32_t get_trans(const Widget& w) {
  // The current transmission is found by comparing the stage's name with kTransName; -1 when none
  // match, so the radio shows no choice.
  const char* name = mixer_state.stage_name[stage_of(w)];
  for (int i = 0; i < kTransItems; ++i)
    if (std::strcmp(name, kTransName[i]) == 0) return i;
  return -1;
}

void choose_trans(Widget& w, int index) {
  // Out-of-range indices are ignored rather than sent.
  if (index < 0 || index >= kTransItems) return;
  gui_action(kFaderKey[stage_of(w)], "%s", kTransName[index]);
}

// ---- direction switches: glyph 24 for 0, 25 for 1 ---------------------------------------
// Direction parameters hold -1 or 1: 1 is shown as 0 (up) and -1 as 1 (down).
bool is_direction(const Widget& w) {
  const mixer_param* p = param(stage_of(w), what_of(w));
  return p && p->range == ParamRange::Direction;
}
// A direction parameter reads 1 when negative and 0 otherwise; any other parameter reads 1 when
// nonzero. Example: -1 reads 1 and shows glyph 25, 1 reads 0 and shows glyph 24.
int32_t get_dir(const Widget& w) {
  const int32_t v = param_value(stage_of(w), what_of(w));
  return is_direction(w) ? (v < 0 ? 1 : 0) : (v ? 1 : 0);
}
void set_dir(Widget& w, int32_t v) {
  // The inverse of get_dir: for a direction parameter the toggle's 1 writes -1 and its 0 writes 1;
  // otherwise it writes 1 or 0.
  const int32_t out = is_direction(w) ? (v ? -1 : 1) : (v ? 1 : 0);
  gui_action("mixer", "%s,%d", kParam[stage_of(w)][what_of(w)], out);
}

// ---- fader map preview -------------------------------------------------------------------
void draw_map(Widget& w, bool all) {
  const int stage = stage_of(w);
  const fader_map* m = selected_map(stage);
  const int32_t index = param_value(stage, kMap);
  if (!all && w.shown_valid && w.shown == index) return;
  w.shown = index;
  w.shown_valid = true;
  const GuiSurface& s = gui_surface;
  const int x0 = w.column * kGuiCellPixels, y0 = w.row * kGuiCellPixels;
  // Nothing is drawn when there is no picture or the icon would cross its right or bottom edge;
  // shown is still updated.
  if (!s.pixels || x0 + kIconW > s.width || y0 + kIconH > s.height) return;
  // pitch counts bytes per line, four to a pixel.
  const int pw = s.pitch / 4;
  for (int y = 0; y < kIconH; ++y) {
    uint32_t* out = s.pixels + static_cast<size_t>(y0 + y) * pw + x0;
    // Each icon byte is spread over the three colour channels (times 0x010101) to make a grey;
    // with no selected map the box is filled with 0x202020.
    for (int x = 0; x < kIconW; ++x) out[x] = m ? m->icon[y * kIconW + x] * 0x010101u : 0x202020u;
  }
}

bool wheel_map(Widget& w, int notches) {
  const int stage = stage_of(w);
  // Returning false leaves the wheel untaken; with no maps loaded there is nothing to step
  // through.
  if (fader_map_count <= 0) return false;
  // On stage 0, with a map selected and "fader_map_3rd" on, the wheel is refused while fade_set[0]
  // lies strictly between 0 and 255.
  if (stage == 0 && param_value(0, kMap) >= 0 && find_mixer_param("fader_map_3rd") &&
      *find_mixer_param("fader_map_3rd")->live) {
    const int32_t f = row_render_state.fade_set[0];
    if (f > 0 && f < 255) return false;
  }
  // Through the loaded maps, wrapping at both ends.
  int32_t v = param_value(stage, kMap) % fader_map_count;
  // The first modulo brings a stored index within the count; the add-and-modulo makes a negative
  // sum wrap. Example: 5 maps, index 1, notches -3: (1 - 3) % 5 = -2, then (-2 + 5) % 5 = 3.
  v = ((v + notches) % fader_map_count + fader_map_count) % fader_map_count;
  gui_action("mixer", "%s,%d", kParam[stage][kMap], v);
  return true;
}

// Sends the same action whatever the widget; the button exists only on stage 0.
void press_invert(Widget&) { gui_action("mixer", "%s", "fader_invert,1"); }

Widget* field(int stage, int what, int col, int row, const char* label) {
  return gui_add_int(col, row, label, value_param(kParam[stage][what]), 0, param_max(stage, what));
}

// The colour and the kWidgetSpecial message are applied only when the bar was created.
Widget* small_bar(int stage, int what, int col, int row, int width, int height, bool vertical, uint32_t colour) {
  Widget* b = gui_add_bar(col, row, width, height, vertical, value_param(kParam[stage][what]), 0, param_max(stage, what));
  if (b) {
    b->bar_colour = colour;
    widget_message(*b, kWidgetSpecial);
  }
  return b;
}

// A direction switch: "dir" with an arrow up or down.
void direction_toggle(int column, int row, int stage, int what) {
  // The argument packs stage and kind so get_dir and set_dir can find the parameter.
  Widget* d = gui_add_toggle(column, row, "#03#dir", value_fn(get_dir, set_dir, stage * kParams + what));
  if (!d) return;
  // The off text shows glyph 24, the on text glyph 25.
  d->text_off = "#03#dir#0a#~24~";
  d->text_on = "#03#dir#0a#~25~";
  widget_message(*d, kWidgetSpecial);
}

// Every position is a cell offset from the rectangle's corner, so all three stages share this
// layout.
void make_stage(int stage, const CellRect& r) {
  const int c = r.column, top = r.row;
  gui_add_title(c, top, kTitle[stage]);
  gui_add_midi_learn(c + 16, top, kLearnName[stage]);
  // The fader: a tall bar and its value.
  small_bar(stage, kCross, c, top + 2, 1, 18, true, 0xFFA000);
  Widget* f = field(stage, kCross, c + 2, top + 2, kFaderLabel[stage]);
  if (f) f->help = kFaderHelp[stage];
  gui_add_label(c + 2, top + 3, kStageLabel[stage]);
  gui_add_toggle(c + 2, top + 4, "#03#seq", value_param(kParam[stage][kSeq]));
  gui_add_toggle(c + 12, top + 4, "#03#gen", value_param(kParam[stage][kGen]));
  // The transmissions.
  Widget* t = gui_add_radio(c + 2, top + 6, kTransShort, kTransItems, 4, 8, value_fn(get_trans, nullptr, stage * kParams),
                            choose_trans);
  if (t) {
    t->colour = 0x02;
    t->selected_colour = 0x30;
    widget_message(*t, kWidgetSpecial);
  }
  // Outline and its colour.
  gui_add_toggle(c + 2, top + 9, "#04#OLN", value_param(kParam[stage][kOutline]));
  gui_add_label(c + 11, top + 9, "#02#r");
  small_bar(stage, kOutR, c + 12, top + 9, 6, 1, false, 0xFF4040);
  gui_add_label(c + 19, top + 9, "#02#g");
  small_bar(stage, kOutG, c + 20, top + 9, 6, 1, false, 0x40FF40);
  gui_add_label(c + 27, top + 9, "#02#b");
  small_bar(stage, kOutB, c + 28, top + 9, 6, 1, false, 0x4080FF);
  gui_add_toggle(c + 2, top + 10, "#03#fad", value_param(kParam[stage][kOutFade]));
  direction_toggle(c + 11, top + 10, stage, kOutFadeDir);
  // The fader map: its number, its icon, and on stage 1 the invert button and the luma switch.
  field(stage, kMap, c + 2, top + 12, "#04#~169~FMAP~167~");
  Widget* icon = gui_add_custom(c + 16, top + 12, kIconW / kGuiCellPixels, kIconH / kGuiCellPixels, draw_map, nullptr,
                                stage * kParams + kMap);
  if (icon) {
    icon->wheel = wheel_map;
    icon->help = "the wheel steps through the fader maps";
  }
  // Only stage 0 gets the invert button and the "fader_map_3rd" toggle, which also gates
  // wheel_map.
  if (stage == 0) {
    if (Widget* inv = gui_add_button(c + 21, top + 12, "#09#~141~", press_invert)) inv->help = "invert the selected map";
    gui_add_toggle(c + 21, top + 13, "#03#ms3", value_param("fader_map_3rd"));
  }
  // Map rotation.
  field(stage, kRotAdd, c + 2, top + 16, "#02#~169~lrot~166~");
  gui_add_toggle(c + 16, top + 16, "", value_param(kParam[stage][kRot]));
  direction_toggle(c + 21, top + 16, stage, kRotDir);
  // Key level.
  gui_add_label(c + 2, top + 18, "#04#KL");
  small_bar(stage, kKeyLevel, c + 5, top + 18, 16, 1, false, 0xFF0000);
  // The generator.
  gui_add_label(c + 2, top + 21, kGenTitle[stage]);
  gui_add_toggle(c + 12, top + 21, "#03#bpm", value_param(kGenTempo[stage]), "the generator runs on its own clock",
                 "the generator follows the tempo: frq beats a turn");
  const char* const bar_label[4] = {"#02#r", "#02#s", "#02#f", "#02#h"};
  const char* const field_label[4] = {"#02#~169~rnd", "#02#~169~sin", "#02#~169~frq", "#02#~169~hld"};
  // kGenRand through kGenHold are consecutive in P, so kGenRand + k walks the four generator
  // parameters: a vertical bar every second column and a field on its own row.
  for (int k = 0; k < 4; ++k) {
    small_bar(stage, kGenRand + k, c + 2 + 2 * k, top + 22, 1, 3, true, 0xA0E0FF);
    gui_add_label(c + 2 + 2 * k, top + 25, bar_label[k]);
    field(stage, kGenRand + k, c + 12, top + 22 + k, field_label[k]);
  }
}

void make_cross1(const CellRect& r) { make_stage(0, r); }
void make_cross2(const CellRect& r) { make_stage(1, r); }
void make_cross3(const CellRect& r) { make_stage(2, r); }

// Three mixer-area panels built by the same make_stage, differing only in the stage passed.
const GuiPanel kCross1 = {"cross1", kAreaMixer, "cross1", make_cross1, nullptr, nullptr, false};
const GuiPanel kCross2 = {"cross2", kAreaMixer, "cross2", make_cross2, nullptr, nullptr, false};
const GuiPanel kCross3 = {"cross3", kAreaMixer, "master fade", make_cross3, nullptr, nullptr, false};

}  // namespace

// Registration keys on the id, so calling this again replaces the three panels in place.
void register_mixer_panels() {
  gui_register_panel(&kCross1);
  gui_register_panel(&kCross2);
  gui_register_panel(&kCross3);
}

}  // namespace vx
