// Poems in space: a prepared text laid out as a chain of letters (in lines, or round a helix
// with key 2) that wobbles, turns and zooms as its presentation values say. Letters appear one
// by one over `time_show`, joined by faint lines. Keys and lines as the banner's; the
// presentation values are lines that states do not save ("zoom", "zoom_period", "x_base",
// "a_spin", "level", ...).
#include <cmath>
#include <cstddef>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "data/fields.h"
#include "gfx/draw.h"
#include "gfx/text.h"
#include "sources/modules.h"
#include "sources/row_slots.h"
#include "sources/source.h"
#include "sources/text_catalogue.h"

namespace vx {

namespace {

// The module's texts. Entry indices also index g_layout, and msg_load fills the catalogue.
text_catalogue g_cat{"poemviz", "fonts", {}};
constexpr int kHideMs = 500;

// One laid-out character in poem space, with z as depth. Blanks and line breaks stay as items, so
// they count toward the reveal and break the joins.
struct Item {
  float x, y, z;
  const picture* glyph;  // null for blanks and line breaks
  bool joins;            // joined by a line to the next item
};
// Per entry, the items of both layout styles.
std::vector<Item> g_layout[kTextEntries][2];
// Glyph pictures by font, size and character.
std::map<std::pair<std::string, uint32_t>, picture> g_glyphs;

// An offset along one axis: render uses 0.1 * base plus amp times a sine of period.
struct Axis {
  int32_t base = 0, period = 1, amp = 0;
};
// An angle in which base 1024 is one full turn; a positive spin adds one more full turn every spin
// time units.
struct Angle {
  int32_t base = 0, period = 1, amp = 0, spin = 0;
};

struct PoemParams {
  // -1 means no text is selected, and render then draws nothing.
  int32_t entry = -1;
  // The time at which the letters start appearing.
  int32_t start = 0;
  int32_t time_show = 5000;
  // 0 hidden, 1 shown, 2 fading out after H.
  int32_t state = 0;
  int32_t pos_x = -1, pos_y = -1;
  int32_t style = 0;
  // Presentation values.
  int32_t zoom = 512, zoom_period = 0, zoom_amp = 0;
  Axis ax[3];
  Angle an[3];
  int32_t level = 128;
  int32_t hide_start = 0;  // when H asked to hide: the poem fades out over kHideMs
};
PoemParams g_poem;

#define P(f) offsetof(PoemParams, f)
#define AX(i, n) read_only(pk_int(n "_base", P(ax[i].base))), read_only(pk_int(n "_period", P(ax[i].period))), \
                 read_only(pk_int(n "_amp", P(ax[i].amp)))
#define AN(i, n) read_only(pk_int(n "_base", P(an[i].base))), read_only(pk_int(n "_period", P(an[i].period))), \
                 read_only(pk_int(n "_amp", P(an[i].amp))), read_only(pk_int(n "_spin", P(an[i].spin), 0, 3600000))
// Every key but time_show is read_only.
const param_key kKeys[] = {
    pk_int("time_show", P(time_show), 0, 9999999),
    read_only(pk_int("pos_x", P(pos_x), -1, 65535)),
    read_only(pk_int("pos_y", P(pos_y), -1, 65535)),
    read_only(pk_int("zoom", P(zoom), 1, 65535)),
    read_only(pk_int("zoom_period", P(zoom_period), 0, 3600000)),
    read_only(pk_int("zoom_amp", P(zoom_amp))),
    AX(0, "x"), AX(1, "y"), AX(2, "z"), AN(0, "a"), AN(1, "b"), AN(2, "c"),
    read_only(pk_int("level", P(level), 0, 255)),
};
#undef AN
#undef AX
#undef P
constexpr int kKeyCount = static_cast<int>(sizeof kKeys / sizeof kKeys[0]);
const param_panel kPanel{kKeys, kKeyCount, "keys: a letter picks a text, S shows, H hides, 1 and 2 the layouts"};

// Returns the cached glyph for a character in the entry's font and size, or null when the glyph
// has no pixels.
const picture* glyph(const text_entry& e, uint32_t ch) {
  const auto key = std::make_pair(e.font + "@" + std::to_string(e.size), ch);
  auto it = g_glyphs.find(key);
  if (it == g_glyphs.end()) {
    picture p;
    // The character as two bytes, low byte first; render_text reads them under the entry's unicode
    // flag.
    const char two[2] = {static_cast<char>(ch & 0xFF), static_cast<char>(ch >> 8)};
    // A failed render is cached as an empty picture, so it is not retried and glyph returns null
    // for it.
    if (render_text(two, e.unicode, 1, e.font.c_str(), e.size, 1.0f, 1.0f, p, 0, 0, false) != 0) p = picture();
    it = g_glyphs.emplace(key, p).first;
  }
  return it->second.pixels ? &it->second : nullptr;
}

// Style 0: the lines of the text side by side on a plane at depth 512; style 1: the letters
// round a helix turning about the vertical axis.
void lay_out(int index) {
  const text_entry& e = g_cat.entries[static_cast<size_t>(index)];
  for (auto& l : g_layout[index]) l.clear();
  // An entry that is not loaded keeps empty layouts, which render treats as nothing to draw.
  if (!e.loaded) return;
  const int n = e.chars();
  std::vector<uint32_t> chars(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i)
    chars[static_cast<size_t>(i)] = e.unicode ? static_cast<uint8_t>(e.text[2 * i]) | static_cast<uint8_t>(e.text[2 * i + 1]) << 8
                                              : static_cast<uint8_t>(e.text[static_cast<size_t>(i)]);
  // Line widths for centring.
  const float blank = e.size * 0.35f;
  // One width per line. Each '\n' starts a new entry and '\r' adds nothing; a glyph adds its width
  // minus 4, while a space or a missing glyph adds blank.
  std::vector<float> widths(1, 0.0f);
  for (uint32_t ch : chars) {
    if (ch == '\n') widths.push_back(0.0f);
    else if (ch != '\r') widths.back() += ch == ' ' ? blank : (glyph(e, ch) ? glyph(e, ch)->width - 4.0f : blank);
  }
  const float step = e.size * e.shift;
  // Line spacing is step, and top puts the block's middle at y = 0: three lines with step 20 sit
  // at 20, 0 and -20.
  const float top = (widths.size() - 1) * step / 2;
  float x = -widths[0] / 2, y = top;
  size_t line = 0;
  // Each character except '\r' adds one item to each style, so both lists share length and
  // indices.
  for (int i = 0; i < n; ++i) {
    const uint32_t ch = chars[static_cast<size_t>(i)];
    if (ch == '\r') continue;
    const picture* g = ch == '\n' || ch == ' ' ? nullptr : glyph(e, ch);
    const float adv = ch == '\n' ? 0.0f : g ? g->width - 4.0f : blank;
    // The item centre is half its advance right of the pen. Each line's pen starts at minus half
    // the line's width, so lines are centred on x = 0.
    g_layout[index][0].push_back(Item{x + adv / 2, y, 512.0f, g, false});
    const float a = i * 0.32f;
    // Radius 300 around the axis at depth 512, turning 0.32 radians and dropping 6 units per
    // character index.
    g_layout[index][1].push_back(Item{300.0f * std::sin(a), 180.0f - i * 6.0f, 512.0f + 300.0f * std::cos(a), g, false});
    if (ch == '\n') {
      ++line;
      x = -(line < widths.size() ? widths[line] : 0.0f) / 2;
      y -= step;
    } else {
      x += adv;
    }
  }
  // Letters of a word are joined.
  for (auto& items : g_layout[index])
    for (size_t k = 0; k + 1 < items.size(); ++k) items[k].joins = items[k].glyph && items[k + 1].glyph;
}

void release() {
  for (auto& e : g_layout)
    for (auto& l : e) l.clear();
  for (auto& [k, p] : g_glyphs) free_picture(p);
  g_glyphs.clear();
  catalogue_free(g_cat);
}

// Adds a format-1 glyph scaled by `s` and centred on (cx, cy) at the level.
void blit_scaled(const source_call& c, const picture& g, int cx, int cy, float s, int level) {
  const int w = static_cast<int>(g.width * s), h = static_cast<int>(g.height * s);
  if (w <= 0 || h <= 0 || w > 4 * c.width || h > 4 * c.height) return;
  const int x0 = cx - w / 2, y0 = cy - h / 2;
  for (int j = 0; j < h; ++j) {
    const int y = y0 + j;
    if (y < 0 || y >= c.height) continue;
    const uint8_t* src = g.bytes() + static_cast<size_t>(j * g.height / h) * g.width;
    uint32_t* dst = c.frame + static_cast<size_t>(y) * c.width;
    for (int i = 0; i < w; ++i) {
      const int x = x0 + i;
      if (x < 0 || x >= c.width) continue;
      // Adds the glyph byte scaled by level / 256 to each colour channel, saturating at 255 and
      // keeping the top byte. For example, 200 at level 128 adds 100.
      const int v = src[i * g.width / w] * level >> 8;
      if (!v) continue;
      uint32_t p = dst[x];
      uint32_t r = ((p >> 16) & 255) + v, gg = ((p >> 8) & 255) + v, b = (p & 255) + v;
      r = r > 255 ? 255 : r, gg = gg > 255 ? 255 : gg, b = b > 255 ? 255 : b;
      dst[x] = (p & 0xFF000000u) | r << 16 | gg << 8 | b;
    }
  }
}

// Radians: (amp * sine + base * 2π) / 1024. Base 256 with amp 0 and no spin gives π/2.
double angle(const Angle& a, int64_t t) {
  const double tau = 6.283185306;
  double v = (a.amp * period_sine(t, a.period) + a.base * tau) / 1024;
  if (a.spin > 0) v += static_cast<double>(t % a.spin) * tau / a.spin;
  return v;
}

void render(const source_call& c, const PoemParams& p) {
  // The frame is cleared first, so every early return leaves it blank.
  clear_frame(c);
  if (!c.frame || p.state == 0 || p.entry < 0 || p.entry >= static_cast<int>(g_cat.entries.size())) return;
  // A hide request fades the poem out, as the banner does.
  int fade = 256;
  // State 2 fades from 256 to 0 over kHideMs after hide_start; 250 in gives 128. Before hide_start
  // or once the fade ends, nothing is drawn.
  if (p.state == 2) {
    const int64_t h = static_cast<int64_t>(c.time) - p.hide_start;
    if (h < 0 || h >= kHideMs) return;
    fade = static_cast<int>(256 - h * 256 / kHideMs);
  }
  const std::vector<Item>& items = g_layout[p.entry][p.style == 1 ? 1 : 0];
  if (items.empty()) return;
  const int64_t t = c.time;
  const int n = static_cast<int>(items.size());
  const int64_t d0 = t - p.start;
  // Letters revealed: 1 before start, all n once time_show has passed, else d0 * (n - 1) /
  // time_show + 1. With n 11, time_show 5000 and d0 2500 that gives 6. A time_show of 0 never
  // reaches the division.
  const int shown = d0 < p.time_show ? (d0 < 0 ? 1 : static_cast<int>((d0 * n - d0) / p.time_show + 1)) : n;
  const double ox = 0.1 * p.ax[0].base + period_sine(t, p.ax[0].period) * p.ax[0].amp;
  const double oy = 0.1 * p.ax[1].base + period_sine(t, p.ax[1].period) * p.ax[1].amp;
  const double oz = 0.1 * p.ax[2].base + period_sine(t, p.ax[2].period) * p.ax[2].amp;
  const double Z = p.zoom_period ? p.zoom + period_sine(t, p.zoom_period) * p.zoom_amp / 2048.0 : p.zoom;
  const double A = angle(p.an[0], t), B = angle(p.an[1], t), C = angle(p.an[2], t);
  const double sa = std::sin(A), ca = std::cos(A), sb = std::sin(B), cb = std::cos(B), sc = std::sin(C), cc = std::cos(C);
  int px = 0, py = 0;
  bool prev_ok = false, prev_joins = false;
  for (int i = 0; i < shown && i < n; ++i) {
    const Item& it = items[static_cast<size_t>(i)];
    // Turns by B in the x-z plane, then by A in the y-z plane, then by C in the screen plane; d is
    // the depth.
    const double x1 = it.x * cb - it.z * sb, z1 = it.z * cb + it.x * sb;
    double d = z1 * ca - it.y * sa;
    const double y1 = it.y * ca + z1 * sa;
    double X = y1 * sc + x1 * cc, Y = y1 * cc - x1 * sc;
    X += ox, Y += oy, d -= oz;
    // Items at or behind the eye are not drawn.
    const bool ok = d > 16;
    int sx = 0, sy = 0;
    if (ok) {
      // Perspective scales by Z / d about the frame centre, with y pointing up. At zoom 512, an
      // item at depth 512 keeps its size.
      sx = trunc_int(X * Z / d + c.width / 2);
      sy = trunc_int(c.height / 2 - Y * Z / d);
      // A line joins this item to the previous one only when both are in front of the eye and the
      // previous item joins. Its alpha of 128 fades with the poem.
      if (prev_ok && prev_joins) blend_line(c.frame, px, py, sx, sy, 255, 255, 255, 128 * fade >> 8, false);
      if (it.glyph) blit_scaled(c, *it.glyph, sx, sy, static_cast<float>(Z / d), p.level * fade >> 8);
    }
    // The screen position is kept even for a hidden item; prev_ok stops it from being used.
    px = sx, py = sy, prev_ok = ok, prev_joins = it.joins;
  }
}

// Changes only the entry and the position values; state and start are untouched.
void select(PoemParams& p, int i) {
  p.entry = i;
  p.pos_x = p.pos_y = -1;
}

void input(const source_call& c, PoemParams& p) {
  const source_input& in = *c.input;
  // Only key-downs without modifiers are handled.
  if (in.kind != kInputKeyDown || in.modifiers != 0) return;
  switch (in.character) {
    // S restarts the reveal from the first letter.
    case 'S': p.state = 1, p.start = c.time; break;
    case 'H':
      // H starts the fade only from the shown state, so a repeated H keeps the first hide_start.
      if (p.state == 1) p.state = 2, p.hide_start = c.time;
      break;
    case '1': p.style = 0; break;
    case '2': p.style = 1; break;
    default: {
      // Any other key that names a catalogue entry picks it, hides the poem until S, and sets
      // time_show back to 5000.
      const int i = catalogue_find_key(g_cat, in.character);
      if (i >= 0) {
        select(p, i);
        p.state = 0;
        p.time_show = 5000;
      }
    }
  }
}

void parse(const source_call& c, PoemParams& p) {
  param_line pl;
  split_param_line(c.line, pl);
  if (std::strcmp(pl.key, "banner") == 0) {
    const int i = catalogue_find_name(g_cat, pl.value(0));
    if (i >= 0) select(p, i);
  } else if (std::strcmp(pl.key, "show") == 0) {
    p.state = 1;
    p.start = c.time;
  } else if (std::strcmp(pl.key, "load") == 0) {
    const char* comma = std::strchr(c.line, ',');
    // Adds the text after the first comma to the catalogue and lays out that new last entry.
    if (comma && catalogue_add_line(g_cat, comma + 1)) lay_out(static_cast<int>(g_cat.entries.size()) - 1);
  } else {
    params_parse(kKeys, kKeyCount, &p, c.line);
  }
}

}  // namespace

void poemviz_proc(int msg, source_call& c) {
  PoemParams& p = c.params ? *static_cast<PoemParams*>(c.params) : g_poem;
  switch (msg) {
    case msg_load:
      // A reload drops the old layouts, glyphs and catalogue first.
      release();
      if (!catalogue_load(g_cat, "Poemviz: error load dat\\poemviz\\list.txt")) {
        c.error = 1;
        break;
      }
      for (int i = 0; i < static_cast<int>(g_cat.entries.size()); ++i) lay_out(i);
      break;
    case msg_attach:
      // On a row it shows its first poem at once.
      g_poem = PoemParams();
      // -1 when the catalogue is empty, which render treats as nothing to show.
      g_poem.entry = g_cat.entries.empty() ? -1 : 0;
      g_poem.state = 1;
      g_poem.start = c.time;
      break;
    case msg_input:
      if (c.input) input(c, p);
      break;
    case msg_render:
      render(c, p);
      break;
    case msg_save: {
      // Saves the text's name as a "banner" line ahead of the keys, empty when no valid entry is
      // selected.
      const bool named = p.entry >= 0 && p.entry < static_cast<int>(g_cat.entries.size());
      write_param(c, "banner,%s", named ? g_cat.entries[static_cast<size_t>(p.entry)].name.c_str() : "");
      params_save(kKeys, kKeyCount, &p, c);
      break;
    }
    case msg_parse:
      if (c.line) parse(c, p);
      break;
    case msg_gui:
      answer_gui(c, kPanel);
      break;
    case msg_shutdown:
      release();
      break;
    default:
      break;
  }
  // Runs after every message.
  report_block(c, g_poem);
}

}  // namespace vx
