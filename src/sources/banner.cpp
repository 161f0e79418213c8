// The banner: prepared texts typed onto the picture character by character. A letter picks
// the text with that hotkey, S shows it, H fades it out; parameter lines do the same from a
// timeline ("banner,<name>", "show", "time_show,<ms>", "pos_x", "pos_y", "load,<list line>").
// Put on a row, it types its first text.
#include <cstddef>
#include <cstring>
#include <string>

#include "data/fields.h"
#include "gfx/blit.h"
#include "gfx/text.h"
#include "sources/modules.h"
#include "sources/row_slots.h"
#include "sources/source.h"
#include "sources/text_catalogue.h"

namespace vx {

namespace {

// Length of the fade after H, in the same units as the call time: render lowers the level
// linearly, so 250 into the fade gives 255 - 250*255/500 = 255 - 127 = 128.
constexpr int kHideMs = 500;

// One catalogue of texts is shared by every row; it is filled on msg_load and freed by release.
text_catalogue g_cat{"banner", "banner", {}};

struct BannerParams {
  int32_t entry = -1;
  int32_t start = 0;
  int32_t time_show = 5000;
  int32_t state = 0;  // 0 hidden, 1 typing or shown, 2 fading out
  int32_t hide_start = 0;
  int32_t pos_x = -1, pos_y = -1;
};
// Used when a call carries no parameter copy; attach resets it, and it is what every call reports.
BannerParams g_banner;

// Per row: the text typed so far, rendered again whenever it grows.
picture g_typed[kRowSlots];
// Cache key for g_typed: which entry and character count that row's picture holds, -1 meaning
// none.
int g_typed_entry[kRowSlots] = {-1, -1, -1, -1};
int g_typed_count[kRowSlots] = {-1, -1, -1, -1};

#define P(f) offsetof(BannerParams, f)
const param_key kKeys[] = {
    pk_int("time_show", P(time_show), 0, 9999999),
    read_only(pk_int("pos_x", P(pos_x), -1, 65535)),
    read_only(pk_int("pos_y", P(pos_y), -1, 65535)),
};
#undef P
constexpr int kKeyCount = static_cast<int>(sizeof kKeys / sizeof kKeys[0]);
const param_panel kPanel{kKeys, kKeyCount, "keys: a letter picks a text, S shows, H hides; lines banner, show, load"};

// Restarts typing from the first character; it does not touch the chosen entry or the hide time.
void show(BannerParams& p, int32_t now) {
  p.state = 1;
  p.start = now;
}

// The text picture with `count` characters, or null.
const picture* typed(int row, int entry, int count) {
  // The caller must already have checked that entry is in range.
  text_entry& e = g_cat.entries[static_cast<size_t>(entry)];
  // A full-length request uses the catalogue's own rendering and leaves the row cache alone.
  if (count >= e.chars()) return e.rendered.pixels ? &e.rendered : nullptr;
  if (row < 0 || row >= kRowSlots) return nullptr;
  // A partial text is rendered again only when the entry or count changes, so a row re-renders
  // once per added character, not once per frame.
  if (g_typed_entry[row] != entry || g_typed_count[row] != count) {
    free_picture(g_typed[row]);
    g_typed_entry[row] = entry;
    g_typed_count[row] = count;
    if (count > 0)
      render_text(e.text.data(), e.unicode, count, e.font.c_str(), e.size, e.spacing, e.shift, g_typed[row], 0, 0, false);
  }
  return g_typed[row].pixels ? &g_typed[row] : nullptr;
}

void render(const source_call& c, BannerParams& p) {
  clear_frame(c);
  // Clearing comes first, so a hidden or empty banner still leaves a blank picture.
  if (!c.frame || p.state == 0 || p.entry < 0 || p.entry >= static_cast<int>(g_cat.entries.size())) return;
  const text_entry& e = g_cat.entries[static_cast<size_t>(p.entry)];
  if (!e.loaded) return;
  const int n = e.chars();
  const int64_t d = static_cast<int64_t>(c.time) - p.start;
  int count = n;
  // While typing, the count grows from 1 towards n: with n = 10, time_show = 5000 and d = 2500,
  // (25000 - 2500)/5000 + 1 = 5 characters. A negative d shows 1; time_show 0 skips the division
  // and shows all.
  if (d < p.time_show) count = d < 0 ? 1 : static_cast<int>((d * n - d) / p.time_show + 1);
  int level = 255;
  if (p.state == 2) {
    const int64_t h = static_cast<int64_t>(c.time) - p.hide_start;
    // A finished or backwards fade ends here, and render itself writes the hidden state.
    if (h >= kHideMs || h < 0) {
      p.state = 0;
      return;
    }
    level = static_cast<int>(255 - h * 255 / kHideMs);
  }
  const picture* pic = typed(c.row, p.entry, count);
  if (!pic) return;
  // -1 centres horizontally: a width of 640 and a picture 200 wide give x = 220.
  const int x = p.pos_x == -1 ? (c.width - pic->width) / 2 : p.pos_x;
  // If either coordinate is -1, the text sits one pixel above the bottom edge.
  const int y = p.pos_x == -1 || p.pos_y == -1 ? c.height - pic->height - 1 : p.pos_y;
  blit_grey_add_level(c.frame, x, y, -1, -1, *pic, 0, 0, level);
}

void input(const source_call& c, BannerParams& p) {
  const source_input& in = *c.input;
  // Only key presses without modifiers count.
  if (in.kind != kInputKeyDown || in.modifiers != 0) return;
  if (in.character == 'S') {
    show(p, c.time);
  } else if (in.character == 'H') {
    // H works only while typing or shown, so a second H during a fade does not restart it.
    if (p.state == 1) {
      p.state = 2;
      p.hide_start = c.time;
    }
  } else {
    // Any other key picks the text with that hotkey and hides it, with time_show back to 5000; S
    // must follow to show it.
    const int i = catalogue_find_key(g_cat, in.character);
    if (i < 0) return;
    p.entry = i;
    p.state = 0;
    p.time_show = 5000;
  }
}

void parse(const source_call& c, BannerParams& p) {
  param_line pl;
  split_param_line(c.line, pl);
  if (std::strcmp(pl.key, "banner") == 0) {
    // An unknown name is ignored; a known one also puts the text back in its default place.
    const int i = catalogue_find_name(g_cat, pl.value(0));
    if (i >= 0) {
      p.entry = i;
      p.pos_x = p.pos_y = -1;
    }
  } else if (std::strcmp(pl.key, "show") == 0) {
    show(p, c.time);
  } else if (std::strcmp(pl.key, "load") == 0) {
    // Everything after the first comma goes to the catalogue as one list line.
    const char* comma = std::strchr(c.line, ',');
    if (comma) catalogue_add_line(g_cat, comma + 1);
  } else {
    params_parse(kKeys, kKeyCount, &p, c.line);
  }
}

void save(source_call& c, const BannerParams& p) {
  const bool named = p.entry >= 0 && p.entry < static_cast<int>(g_cat.entries.size());
  // With no valid entry this writes "banner," with an empty name.
  write_param(c, "banner,%s", named ? g_cat.entries[static_cast<size_t>(p.entry)].name.c_str() : "");
  params_save(kKeys, kKeyCount, &p, c);
  // Only the shown state is saved, so reading the lines back starts typing again; a fade is not
  // kept.
  if (p.state == 1) write_param(c, "show");
}

// Runs before each load and at shutdown, so the row caches never point at texts from an older
// catalogue.
void release() {
  for (int r = 0; r < kRowSlots; ++r) {
    free_picture(g_typed[r]);
    g_typed_entry[r] = g_typed_count[r] = -1;
  }
  catalogue_free(g_cat);
}

}  // namespace

void banner_proc(int msg, source_call& c) {
  BannerParams& p = c.params ? *static_cast<BannerParams*>(c.params) : g_banner;
  switch (msg) {
    case msg_load:
      release();
      if (!catalogue_load(g_cat, "Banner: error load dat\\banner\\list.txt")) c.error = 1;
      break;
    case msg_attach:
      // On a row it types its first text at once.
      g_banner = BannerParams();
      // With an empty catalogue the entry stays -1 and render draws nothing.
      g_banner.entry = g_cat.entries.empty() ? -1 : 0;
      show(g_banner, c.time);
      break;
    case msg_input:
      if (c.input) input(c, p);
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
  // The global block is reported, even when the call worked on a row's own copy.
  report_block(c, g_banner);
}

}  // namespace vx
