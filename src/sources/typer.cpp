// The typer: two lines of text typed live, drawn with an outline font. Without its panel the
// keyboard types into it (letters, digits and signs; Enter goes to the next line and from the
// second back to a fresh first) and lines set it from a timeline: "text1,<text>",
// "text2,<text>" (the text keeps its case; "^" breaks the line), "size,<points>",
// "center,<0|1>", "pos_x", "pos_y", "clear". The font is "typer\<typer_font>", or
// "typer\default.ttf" without that key.
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "config/config.h"
#include "data/paths.h"
#include "gfx/blit.h"
#include "gfx/text.h"
#include "sources/modules.h"
#include "sources/row_slots.h"
#include "sources/source.h"

namespace vx {

namespace {

constexpr int kLineMax = 127;
char g_font[300] = "typer\\default.ttf";

struct TyperParams {
  char line[2][kLineMax + 1] = {{"VEXMIRA"}, {}};
  int32_t current = 0;   // the line being typed
  int32_t fresh = 1;     // the shown text is the default: the first key replaces it
  int32_t size = 32;
  int32_t center = 1;
  int32_t pos_x = 0, pos_y = 0;
};
TyperParams g_typer;

#define P(f) offsetof(TyperParams, f)
const param_key kKeys[] = {
    pk_int("size", P(size), 4, 400),
    pk_int("center", P(center), 0, 1),
    pk_int("pos_x", P(pos_x), -65535, 65535),
    pk_int("pos_y", P(pos_y), -65535, 65535),
};
#undef P
constexpr int kKeyCount = static_cast<int>(sizeof kKeys / sizeof kKeys[0]);
const param_panel kPanel{kKeys, kKeyCount, "lines text1, text2, clear; keys type, Enter next line"};

// Per row: the text as last rendered and its picture.
picture g_pic[kRowSlots];
char g_rendered[kRowSlots][2 * kLineMax + 2] = {};
int g_rendered_size[kRowSlots] = {};

// The text the two lines make: "^" and the gap between the lines break it.
void text_of(const TyperParams& p, char (&out)[2 * kLineMax + 2]) {
  if (p.line[1][0])
    std::snprintf(out, sizeof out, "%.*s\n%.*s", kLineMax, p.line[0], kLineMax, p.line[1]);
  else
    std::snprintf(out, sizeof out, "%.*s", kLineMax, p.line[0]);
  for (char* ch = out; *ch; ++ch)
    if (*ch == '^') *ch = '\n';
}

void render(const source_call& c, const TyperParams& p) {
  clear_frame(c);
  if (!c.frame || c.row < 0 || c.row >= kRowSlots) return;
  char t[2 * kLineMax + 2];
  text_of(p, t);
  if (!t[0]) return;
  picture& pic = g_pic[c.row];
  if (std::strcmp(t, g_rendered[c.row]) != 0 || p.size != g_rendered_size[c.row]) {
    // Only a change renders again.
    free_picture(pic);
    std::memcpy(g_rendered[c.row], t, sizeof t);
    g_rendered_size[c.row] = p.size;
    render_text(t, false, -1, g_font, p.size, 1.0f, 1.3f, pic, 0, 0, false);
  }
  if (!pic.pixels) return;
  const int x = p.center ? (c.width - pic.width) / 2 : p.pos_x;
  const int y = p.center ? (c.height - pic.height) / 2 : p.pos_y;
  blit_grey_add_level(c.frame, x, y, -1, -1, pic, 0, 0, 255);
}

void set_line(TyperParams& p, int k, const char* text) {
  std::snprintf(p.line[k], sizeof p.line[k], "%s", text);
  p.fresh = 0;
}

void type(TyperParams& p, int ch) {
  if (p.fresh) {
    p.line[0][0] = p.line[1][0] = 0;
    p.current = 0;
    p.fresh = 0;
  }
  if (ch == '\r') {
    if (p.current == 0) {
      p.current = 1;
      p.line[1][0] = 0;
    } else {
      p.current = 0;
      p.line[0][0] = p.line[1][0] = 0;
    }
    return;
  }
  if (ch < 32 || ch > 126) return;
  char* l = p.line[p.current];
  const size_t n = std::strlen(l);
  if (n < kLineMax) {
    l[n] = static_cast<char>(ch);
    l[n + 1] = 0;
  }
}

void parse(const source_call& c, TyperParams& p) {
  param_line pl;
  split_param_line(c.line, pl);
  // The texts keep their case and their commas: everything after the first comma.
  const char* comma = std::strchr(c.line, ',');
  const char* rest = comma ? comma + 1 : "";
  if (std::strcmp(pl.key, "text1") == 0) set_line(p, 0, rest);
  else if (std::strcmp(pl.key, "text2") == 0) set_line(p, 1, rest);
  else if (std::strcmp(pl.key, "clear") == 0) set_line(p, 0, ""), set_line(p, 1, ""), p.current = 0;
  else params_parse(kKeys, kKeyCount, &p, c.line);
}

void save(source_call& c, const TyperParams& p) {
  write_param(c, "text1,%s", p.line[0]);
  write_param(c, "text2,%s", p.line[1]);
  params_save(kKeys, kKeyCount, &p, c);
}

void release() {
  for (int r = 0; r < kRowSlots; ++r) {
    free_picture(g_pic[r]);
    g_rendered[r][0] = 0;
    g_rendered_size[r] = 0;
  }
}

}  // namespace

void typer_proc(int msg, source_call& c) {
  TyperParams& p = c.params ? *static_cast<TyperParams*>(c.params) : g_typer;
  switch (msg) {
    case msg_load: {
      release();
      const char* font = config_text("typer_font");
      // The key names a file in the typer folder; anything reaching out of it is refused.
      if (font && *font && data_name_is_safe(font))
        std::snprintf(g_font, sizeof g_font, "typer\\%s", font);
      else
        std::snprintf(g_font, sizeof g_font, "typer\\default.ttf");
      break;
    }
    case msg_attach:
      g_typer = TyperParams();
      break;
    case msg_input:
      if (c.input && c.input->kind == kInputKeyDown && (c.input->modifiers & ~static_cast<uint32_t>(kModShift)) == 0)
        type(p, c.input->character);
      break;
    case msg_render:
      render(c, p);
      break;
    case msg_save:
      save(c, p);
      break;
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
  report_block(c, g_typer);
}

}  // namespace vx
