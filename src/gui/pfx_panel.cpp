// The post-effect pages of the selected row's chain: groups titled with the effect's name,
// holding its switches and values as the catalogue describes them, and two of the chain's six
// generators on each page. Pages 1 to 3 hold the effects in the operator's order; pages 4 to 6
// every other effect of the catalogue (and what did not fit), so each parameter can be reached. Every change is a
// "posteffect,<row>,<key>,<value>" line (the generators: "posteffect,<row>,gen,<n>,<part>,<v>").
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "control/key_state.h"
#include "core/run_state.h"
#include "gui/panel.h"
#include "gui/screen.h"
#include "gui/widgets.h"
#include "posteffects/pfx.h"
#include "posteffects/pfx_catalogue.h"
#include "posteffects/pfx_record.h"

namespace vx {

namespace {

// Pages 0..2 are built from kPageLists and pages 3..5 take the effects assign_pages leaves over;
// kPanels has one record per page.
constexpr int kPages = 6;
// Pipeline names of the effects on pages 1..3; page 4 takes the rest.
const char* const kPage1[] = {"gray",   "nega",       "strobo",   "levels",      "blur",        "zoom2x",
                              "flip",   "mirror",     "mirror_smooth", "emboss", "difference", "shift",
                              "mosaic_8/16", "offset", "feedback_in", "raster",   "font",        "screenshot"};
const char* const kPage2[] = {"merge_in", "merge_swap", "kaleido", "modulo", "gamma", "3dplane"};
const char* const kPage3[] = {"pixel_sort", "crt",     "grad_map", "vectorize", "sharpen", "hue",
                              "saturation", "overlay", "rgb_split", "block_swap"};
// Pairs a list with its length so that the three lists, each a different size, can be indexed by
// page number.
struct PageList {
  const char* const* names;
  int count;
};
const PageList kPageLists[3] = {{kPage1, static_cast<int>(std::size(kPage1))},
                                {kPage2, static_cast<int>(std::size(kPage2))},
                                {kPage3, static_cast<int>(std::size(kPage3))}};

// Titles that differ from the catalogue's label.
struct Title {
  const char* name;
  const char* title;
};
// add_group looks each name up by exact match; effects not listed here keep their catalogue label.
const Title kTitles[] = {
    {"zoom2x", "ZOOM~2~X"},       {"mosaic_8/16", "MOSAIC ~8~/~1~~6~"}, {"shift", "POSITION"},
    {"feedback_in", "FEEDBACK"},  {"merge_in", "MERGE"},                {"3dplane", "~3~D PLANE"},
    {"crt", "CRT RASTER"},        {"grad_map", "GRAD MAP"},             {"vectorize", "VECTOR GRAD"},
    {"rgb_split", "PUSH RGB"},
};

// The page being built; make1..make6 set it just before make_page runs.
int g_page = 0;
int row() { return gui_selected_row(); }
// The tool row (4) has no chain, so this is null there, and word and get_gen then read 0.
pfx* chain() { return row() <= 3 ? pfx_row(row()) : nullptr; }

// What each control stands for; the widgets carry the index in their value's arg.
struct Control {
  // Null for generator controls (add_generator passes nullptr), so get_value and set_value must
  // only see ids made for catalogue keys.
  const key_def* key;
  int element;  // Colour: 0 r, 1 g, 2 b; generators: the part
  int gen;      // generators: 1..6, else 0
};
// Cleared each time a page opens; add_control returns -1 once all 400 are used, and the builders
// then stop adding widgets.
constexpr int kControlsMax = 400;
Control g_controls[kControlsMax];
int g_control_count = 0;

// The items of enumerations, cut into their own strings (filled when a page opens).
constexpr int kItemPool = 4096;
// Item strings point into this pool, so they stay valid only until make_page resets it for the
// next build.
char g_item_text[kItemPool];
int g_item_used = 0;
constexpr int kItemPtrs = 512;
const char* g_items[kItemPtrs];
int g_item_count = 0;
// The stepper carries an index, not a value: value 34 reads as index 8, and choosing index 8 sends
// the text "34".
const char* const kGenItems[10] = {"off", "1", "2", "3", "4", "5", "6", "12", "34", "56"};
const int kGenValues[10] = {0, 1, 2, 3, 4, 5, 6, 12, 34, 56};

// Turns the catalogue's symbolic upper bounds into limits known only at run time; any other value
// is taken as a literal limit. Counts minus one are clamped at 0 so that an empty font or map list
// still gives a usable range.
int resolve(int hi) {
  switch (hi) {
    case kHiW1: return render_width - 1;
    case kHiH1: return render_height - 1;
    case kHiW: return render_width;
    case kHiH: return render_height;
    case kHiFonts: return std::max(0, pfx_font_count - 1);
    case kHiMaps: return std::max(0, pfx_offset_map_count - 1);
    case kHiKaleido: return std::max(render_width, 256);
    default: return hi;
  }
}

// Reads the chain's state as an array of 32-bit words, with field as the word index.
int32_t word(int field) {
  const pfx* p = chain();
  return p ? reinterpret_cast<const int32_t*>(&p->s)[field] : 0;
}

void send(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Drops the line on the tool row and puts the row name in front, so send("%s,%d", "blur", 3) goes
// out as posteffect with "<row>,blur,3". vsnprintf cuts lines longer than 255 characters.
void send(const char* fmt, ...) {
  if (row() > 3) return;
  char line[256];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  gui_action("posteffect", "%s,%s", row_name(row()), line);
}

int32_t get_value(const Widget& w) {
  const Control& c = g_controls[w.value.arg];
  const key_def& k = *c.key;
  // Shared levels live outside the chain: field 0 reads the lens level, and any other field the
  // twirl level.
  if (k.kind == K::Shared) return k.field == 0 ? pfx_lens_level : pfx_twirl_level;
  const int32_t v = word(k.field);
  // Element 0 takes bits 16..23, element 1 bits 8..15, and element 2 bits 0..7; for 0x123456 and
  // element 1 that is 0x34.
  if (k.kind == K::Colour) return (v >> (16 - 8 * c.element)) & 0xFF;
  if (k.kind == K::Gen) {
    for (int i = 0; i < 10; ++i)
      if (kGenValues[i] == v) return i;
    // A value missing from kGenValues shows as index 0.
    return 0;
  }
  return v;
}

// Switch-like kinds go out as on/off text, generator choices as their item text, and everything
// else as a number.
void set_value(Widget& w, int32_t v) {
  const Control& c = g_controls[w.value.arg];
  const key_def& k = *c.key;
  switch (k.kind) {
    case K::Switch:
    case K::OnOff:
    case K::Zoom2x:
    case K::Font:
    case K::Offset:
    case K::Lens:
      send("%s,%s", k.key, v ? "on" : "off");
      break;
    case K::Colour: {
      int rgb[3];
      const int32_t now = word(k.field);
      // A widget changes only one component, so the other two come from the current word; with
      // 0x102030 and g set to 255, the line carries 16,255,48.
      for (int i = 0; i < 3; ++i) rgb[i] = i == c.element ? v : (now >> (16 - 8 * i)) & 0xFF;
      send("%s,%d,%d,%d", k.key, rgb[0], rgb[1], rgb[2]);
      break;
    }
    case K::Gen:
      send("%s,%s", k.key, kGenItems[std::clamp(v, 0, 9)]);
      break;
    default:
      send("%s,%d", k.key, v);
      break;
  }
}

// c.gen runs 1..6 and indexes gen[0..5]; element 3 or above reads hold.
int32_t get_gen(const Widget& w) {
  const Control& c = g_controls[w.value.arg];
  const pfx* p = chain();
  if (!p) return 0;
  const generator& g = p->gen[c.gen - 1];
  switch (c.element) {
    case 0: return g.rand;
    case 1: return g.sine;
    case 2: return g.freq;
    default: return g.hold;
  }
}
void set_gen(Widget& w, int32_t v) {
  static const char* const kParts[4] = {"rand", "sin", "freq", "hold"};
  const Control& c = g_controls[w.value.arg];
  // For generator 3, part 2 and value 40, this sends "gen,3,freq,40".
  send("gen,%d,%s,%d", c.gen, kParts[c.element], v);
}

// The arg given in add_group picks the line: 0 for screenshot, 1 for fader_snap.
void press_oneshot(Widget& w) { send("%s", w.value.arg ? "take_fader_snap" : "take_screenshot"); }

int add_control(const key_def* k, int element, int gen) {
  if (g_control_count >= kControlsMax) return -1;
  g_controls[g_control_count] = {k, element, gen};
  return g_control_count++;
}

// The enumeration's items as strings of their own; returns the first, or null when full.
const char* const* cut_items(const char* items, int* count) {
  const int first = g_item_count;
  const char* p = items ? items : "";
  for (;;) {
    const char* e = std::strchr(p, '|');
    const int n = e ? static_cast<int>(e - p) : static_cast<int>(std::strlen(p));
    if (g_item_count >= kItemPtrs || g_item_used + n + 1 > kItemPool) break;
    std::memcpy(g_item_text + g_item_used, p, static_cast<size_t>(n));
    g_item_text[g_item_used + n] = 0;
    g_items[g_item_count++] = g_item_text + g_item_used;
    g_item_used += n + 1;
    if (!e) break;
    p = e + 1;
  }
  *count = g_item_count - first;
  return *count > 0 ? g_items + first : nullptr;
}

// The key's name inside its group: the effect's name taken off its front.
void short_name(const char* key, const char* effect, char* out, size_t cap) {
  const size_t n = std::strlen(effect);
  if (std::strncmp(key, effect, n) == 0 && key[n] == '_')
    std::snprintf(out, cap, "%s", key + n + 1);
  else if (std::strcmp(key, effect) == 0)
    std::snprintf(out, cap, "on");
  else
    std::snprintf(out, cap, "%s", key);
}

constexpr int kGroupWidth = 26;
// A generator block is its title line plus two rows of two fields.
constexpr int kGenHeight = 3;

// The cell rows a group needs: its title and one per control.
int group_height(const pfx_effect_info& e) {
  int h = 1;
  for (int i = 0; i < e.key_count; ++i) h += e.keys[i].kind == K::Colour ? 3 : e.keys[i].kind == K::RgbLevel ? 0 : 1;
  return std::max(h, 2);
}

// Controls sit one cell in from the title. When the control or item pools run out, the group stops
// short and keeps the widgets made so far.
void add_group(int x, int y, const pfx_effect_info& e) {
  const char* title = e.label;
  for (const Title& t : kTitles)
    if (std::strcmp(t.name, e.name) == 0) title = t.title;
  char text[kWidgetTextMax];
  std::snprintf(text, sizeof text, "#0e#%s", title);
  gui_add_label(x, y++, text);
  if (e.key_count == 0) {
    // The operator's one-shots take a button.
    if (std::strcmp(e.name, "screenshot") == 0) gui_add_button(x + 1, y, "#09#~175~take~134~", press_oneshot, 0);
    if (std::strcmp(e.name, "fader_snap") == 0) gui_add_button(x + 1, y, "#09#~175~snap~134~", press_oneshot, 1);
    return;
  }
  for (int i = 0; i < e.key_count; ++i) {
    const key_def& k = e.keys[i];
    char name[40];
    short_name(k.key, e.name, name, sizeof name);
    switch (k.kind) {
      case K::RgbLevel:
        break;
      case K::Switch:
      case K::OnOff:
      case K::Zoom2x:
      case K::Font:
      case K::Offset:
      case K::Lens: {
        const int id = add_control(&k, 0, 0);
        if (id < 0) return;
        std::snprintf(text, sizeof text, "#03#%.16s", name);
        gui_add_toggle(x + 1, y++, text, value_fn(get_value, set_value, id));
        break;
      }
      case K::Enum:
      case K::EnumNum:
      case K::GenCtl:
      case K::Gen: {
        const int id = add_control(&k, 0, 0);
        if (id < 0) return;
        // 10 matches kGenItems; cut_items overwrites it for the other kinds.
        int count = 10;
        const char* const* items = k.kind == K::Gen ? kGenItems : cut_items(k.items, &count);
        if (!items) return;
        std::snprintf(text, sizeof text, "#02#%.9s", name);
        gui_add_label(x + 1, y, text);
        gui_add_stepper(x + 11, y++, count, items, value_fn(get_value, set_value, id));
        break;
      }
      case K::Colour:
        for (int el = 0; el < 3; ++el) {
          const int id = add_control(&k, el, 0);
          if (id < 0) return;
          static const char* const kRgb[3] = {"r", "g", "b"};
          std::snprintf(text, sizeof text, "#02#~169~%.12s %s", name, kRgb[el]);
          gui_add_int(x + 1, y++, text, value_fn(get_value, set_value, id), 0, 255);
        }
        break;
      default: {
        const int id = add_control(&k, 0, 0);
        if (id < 0) return;
        std::snprintf(text, sizeof text, "#02#~169~%.18s", name);
        // The max keeps the upper bound at or above lo when a resolved bound comes out lower.
        gui_add_int(x + 1, y++, text, value_fn(get_value, set_value, id), k.lo, std::max(k.lo, resolve(k.hi)));
        break;
      }
    }
  }
}

// The four parts form a 2x2 grid: rnd at (x+1, y), sin at (x+13, y), frq at (x+1, y+1), hld at
// (x+13, y+1), each 0..127.
void add_generator(int x, int y, int n) {
  static const char* const kFields[4] = {"#02#~169~rnd", "#02#~169~sin", "#02#~169~frq", "#02#~169~hld"};
  char title[32];
  std::snprintf(title, sizeof title, "#0e#GN~%d~~241~", n);
  gui_add_label(x, y++, title);
  for (int part = 0; part < 4; ++part) {
    const int id = add_control(nullptr, part, n);
    if (id < 0) return;
    gui_add_int(x + 1 + (part % 2) * 12, y + part / 2, kFields[part], value_fn(get_gen, set_gen, id), 0, 127);
  }
}

// Lays the groups out top to bottom in columns of kGroupWidth cells.
struct Flow {
  CellRect r;
  int x, y;
  // A group that does not fit below moves to the top of the next column. x never moves back, so
  // once it passes the right edge every later place fails; a group taller than the area fails on
  // its own.
  bool place(int h, int* gx, int* gy) {
    if (y + h > r.row + r.height) {
      x += kGroupWidth;
      y = r.row;
    }
    if (x + kGroupWidth > r.column + r.width || h > r.height) return false;
    *gx = x;
    *gy = y;
    y += h;
    return true;
  }
};

// Which page each effect of the catalogue is on (-1: none fits), for an area of this size:
// pages 1..3 take their own effects as far as they fit, the pages after them the rest in
// catalogue order, one page after another.
int g_page_of[kPfxEffects];
// Repeats make_page's exact sequence of place calls, two generator blocks first on pages 0..2, so
// the page recorded here is the one where make_page can place the group. An effect that fits on an
// earlier list keeps that page.
void assign_pages(const CellRect& r) {
  for (int& p : g_page_of) p = -1;
  int gx, gy;
  for (int page = 0; page < 3; ++page) {
    Flow f{r, r.column, r.row};
    for (int n = 0; n < 2; ++n) f.place(kGenHeight, &gx, &gy);
    const PageList& l = kPageLists[page];
    for (int i = 0; i < l.count; ++i) {
      const int e = pfx_effect_index(l.names[i]);
      if (e >= 0 && g_page_of[e] < 0 && f.place(group_height(pfx_effect_table[e]), &gx, &gy)) g_page_of[e] = page;
    }
  }
  int page = 3;
  Flow f{r, r.column, r.row};
  for (int e = 0; e < kPfxEffects && page < kPages; ++e) {
    const pfx_effect_info& info = pfx_effect_table[e];
    // Keyless effects are left to the listed pages, except fader_snap, which gets its button here.
    if (g_page_of[e] >= 0 || (info.key_count == 0 && std::strcmp(info.name, "fader_snap") != 0)) continue;
    if (!f.place(group_height(info), &gx, &gy)) {
      if (++page >= kPages) break;
      f = Flow{r, r.column, r.row};
      // An effect taller than an empty page stays unassigned, and the fresh page stays open for
      // the next effect.
      if (!f.place(group_height(info), &gx, &gy)) continue;
    }
    g_page_of[e] = page;
  }
}

// Rebuilds the pools and the page assignment on every open, because the area's size follows the
// GUI size and follows_row reopens the page for each new row.
void make_page(const CellRect& r) {
  g_control_count = 0;
  g_item_count = 0;
  g_item_used = 0;
  if (row() > 3) {
    gui_print(r.column, r.row, "#0f#the tool row has no post-effects");
    return;
  }
  assign_pages(r);
  Flow f{r, r.column, r.row};
  int gx, gy;
  if (g_page < 3) {
    for (int n = 0; n < 2; ++n)
      if (f.place(kGenHeight, &gx, &gy)) add_generator(gx, gy, g_page * 2 + n + 1);
    const PageList& l = kPageLists[g_page];
    for (int i = 0; i < l.count; ++i) {
      const int e = pfx_effect_index(l.names[i]);
      if (e >= 0 && g_page_of[e] == g_page && f.place(group_height(pfx_effect_table[e]), &gx, &gy))
        add_group(gx, gy, pfx_effect_table[e]);
    }
    return;
  }
  // The overflow pages go in catalogue order, placing only the effects assigned to this page.
  for (int e = 0; e < kPfxEffects; ++e)
    if (g_page_of[e] == g_page && f.place(group_height(pfx_effect_table[e]), &gx, &gy))
      add_group(gx, gy, pfx_effect_table[e]);
}

void make1(const CellRect& r) { g_page = 0, make_page(r); }
void make2(const CellRect& r) { g_page = 1, make_page(r); }
void make3(const CellRect& r) { g_page = 2, make_page(r); }
void make4(const CellRect& r) { g_page = 3, make_page(r); }
void make5(const CellRect& r) { g_page = 4, make_page(r); }
void make6(const CellRect& r) { g_page = 5, make_page(r); }

// follows_row is set, so the framework rebuilds the open page for the newly selected row.
const GuiPanel kPanels[kPages] = {
    {"pfx1", kAreaPage, "pfx 1", make1, nullptr, nullptr, true},
    {"pfx2", kAreaPage, "pfx 2", make2, nullptr, nullptr, true},
    {"pfx3", kAreaPage, "pfx 3", make3, nullptr, nullptr, true},
    {"pfx4", kAreaPage, "pfx 4", make4, nullptr, nullptr, true},
    {"pfx5", kAreaPage, "pfx 5", make5, nullptr, nullptr, true},
    {"pfx6", kAreaPage, "pfx 6", make6, nullptr, nullptr, true},
};

}  // namespace

void register_pfx_panels() {
  // Registered in page order, pfx1 to pfx6.
  for (const GuiPanel& p : kPanels) gui_register_panel(&p);
}

}  // namespace vx
