// Parameter lines of a post-effect chain, parsed and saved by the catalogue's keys, and the
// combos' view of the chain record.
#include <cctype>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "config/config.h"
#include "core/log.h"
#include "core/run_state.h"
#include "data/fields.h"
#include "gfx/registry.h"
#include "mixer/faders.h"
#include "posteffects/combos.h"
#include "posteffects/pfx.h"
#include "posteffects/pfx_catalogue.h"
#include "posteffects/pfx_record.h"
#include "sources/source.h"

namespace vx {

int32_t pfx_lens_level = 0, pfx_twirl_level = 0;

namespace {

// Reads settings word `f` of `r`, where `f` is a 32-bit word index such as key_def.field. This
// relies on pfx_settings being made only of int32_t fields.
int32_t& field(pfx& r, int f) { return reinterpret_cast<int32_t*>(&r.s)[f]; }
int32_t field(const pfx& r, int f) { return reinterpret_cast<const int32_t*>(&r.s)[f]; }
// Index 0 selects the lens level, and any other value selects the twirl level. Both are globals,
// so every row's record reads the same two levels.
int32_t& shared_level(int which) { return which == 0 ? pfx_lens_level : pfx_twirl_level; }

// Turns a catalogue sentinel for the upper bound into a value from the current frame size or
// loaded lists. Any other hi is already a plain bound and is returned as it is.
int resolve_hi(int hi) {
  switch (hi) {
    case kHiW1: return render_width - 1;
    case kHiH1: return render_height - 1;
    case kHiW: return render_width;
    case kHiH: return render_height;
    case kHiFonts: return pfx_font_count - 1;
    case kHiMaps: return pfx_offset_map_count - 1;
    // The frame size, but never below the default of 256 (the render clamps it further).
    case kHiKaleido: return render_width > 256 ? render_width : 256;
    default: return hi;
  }
}

// `hi` is resolved before it is compared. If the resolved hi falls below lo, the result is pinned
// to lo: with no fonts loaded, kHiFonts gives -1, so hi becomes 0 and every value clamps to 0.
// Taking a long long lets a large parsed value be compared before it is narrowed to int.
int clamp_to(long long v, int lo, int hi) {
  hi = resolve_hi(hi);
  if (hi < lo) hi = lo;
  return static_cast<int>(v < lo ? lo : v > hi ? hi : v);
}

// Accepts an optional sign followed by at least one digit and nothing else. "", "-" and "12a" all
// fail.
bool is_number(const char* s) {
  if (*s == '-' || *s == '+') ++s;
  if (!*s) return false;
  for (; *s; ++s)
    if (!std::isdigit(static_cast<unsigned char>(*s))) return false;
  return true;
}

// Item `i` of a "|"-list into out; false past the end.
bool enum_item(const char* items, int i, char* out, size_t cap) {
  // Skips `i` separators. For "a|bb|c" with i = 1, p lands on "bb|c", e stops at the next '|', and
  // out becomes "bb". An item longer than cap - 1 is cut short.
  const char* p = items;
  for (int k = 0; k < i; ++k) {
    p = std::strchr(p, '|');
    if (!p) return false;
    ++p;
  }
  const char* e = std::strchr(p, '|');
  size_t n = e ? static_cast<size_t>(e - p) : std::strlen(p);
  if (n >= cap) n = cap - 1;
  std::memcpy(out, p, n);
  out[n] = 0;
  return true;
}

// Counts separators plus one, so "a|bb|c" gives 3. An empty list counts as one item.
int enum_count(const char* items) {
  int n = 1;
  for (const char* p = items; *p; ++p) n += *p == '|';
  return n;
}

// The item's index by name, else by its digits; -1 when neither names an item.
int enum_lookup(const char* items, const char* v) {
  // A name match is tried before digits, so an item literally named "1" beats index 1. Items are
  // compared after being cut to 31 characters. With three items, "2" gives 2; "3" and "-1" give
  // -1.
  const int n = enum_count(items);
  char buf[32];
  for (int i = 0; i < n; ++i)
    if (enum_item(items, i, buf, sizeof buf) && std::strcmp(buf, v) == 0) return i;
  if (is_number(v) && v[0] != '-') {
    int i = parse_int(v);
    if (i >= 0 && i < n) return i;
  }
  return -1;
}

// "off", "" and numeric zero give 0. Every other text, such as "on", "5" or "yes", gives 1.
int parse_onoff(const char* v) {
  if (std::strcmp(v, "off") == 0) return 0;
  if (std::strcmp(v, "on") == 0) return 1;
  if (!*v) return 0;
  return is_number(v) && parse_int(v) == 0 ? 0 : 1;
}

// Generator numbers 12, 34 and 56 name pairs and are kept as they are. Other values clamp to 1..6,
// so 9 becomes 6 and -3 becomes 1. Text that is not a number gives 0.
int parse_gen(const char* v) {
  if (std::strcmp(v, "off") == 0 || !is_number(v)) return 0;
  int g = parse_int(v);
  if (g == 12 || g == 34 || g == 56) return g;
  // 0 switches the generator off, as "off" does.
  if (g == 0) return 0;
  return g < 1 ? 1 : g > 6 ? 6 : g;
}

// Reads three values starting at `start`, clamps each to 0..255, and packs them as r << 16 | g <<
// 8 | b. For example 255,128,0 becomes 0xFF8000.
int pack_colour(const param_line& l, int start) {
  int c[3];
  for (int i = 0; i < 3; ++i) c[i] = clamp_to(parse_int(l.value(start + i)), 0, 255);
  return c[0] << 16 | c[1] << 8 | c[2];
}

// Switch lines: "on"/"1" on, "off"/"0" off, anything else on; a number is also the level.
void parse_switch(pfx& r, const key_def& k, const param_line& l) {
  // "blur,3" turns the switch on and also stores 3, clamped, into the level word. A bare "blur" or
  // "blur,on" turns it on and leaves the level as it was.
  const char* v = l.value(0);
  int on = 1;
  // Only "off" or a number equal to zero switches off. Any other value, including an empty one,
  // leaves on = 1.
  if (std::strcmp(v, "off") == 0 || (is_number(v) && parse_int(v) == 0)) on = 0;
  field(r, k.field) = on;
  if (on && k.level >= 0 && is_number(v)) field(r, k.level) = clamp_to(parse_int(v), k.lo, k.hi);
}

// Indexed in parallel with kLevelWords: "75%" maps to 191 and "off" maps to 0. save_key writes
// these words only for exact matches.
const int kLevelValues[5] = {255, 191, 127, 63, 0};
const char* const kLevelWords[5] = {"on", "75%", "50%", "25%", "off"};

// "red_on", "green_50%", ...: the save form of five colour levels.
bool parse_level_word(pfx& r, const char* key) {
  // A key such as "green_50%" sets green_level to 127. A colour prefix with an unknown word
  // returns false, so the key can still match a catalogue entry.
  static const char* const colours[3] = {"red_", "green_", "blue_"};
  int32_t* target[3] = {&r.s.red_level, &r.s.green_level, &r.s.blue_level};
  for (int c = 0; c < 3; ++c) {
    size_t n = std::strlen(colours[c]);
    if (std::strncmp(key, colours[c], n) != 0) continue;
    for (int w = 0; w < 5; ++w)
      if (std::strcmp(key + n, kLevelWords[w]) == 0) {
        *target[c] = kLevelValues[w];
        return true;
      }
  }
  return false;
}

// A number clamps into the fader map range. A name must match a fader map name exactly. When no
// name matches, the failure is logged and both the picture and its cache are left untouched.
void parse_map_pic(pfx& r, const char* v) {
  if (is_number(v)) {
    r.s.grad_map_pic = clamp_to(parse_int(v), 0, fader_map_count - 1);
  } else {
    for (int i = 0; i < fader_map_count; ++i)
      if (std::strcmp(fader_maps[i].name, v) == 0) {
        r.s.grad_map_pic = i;
        // Setting the cache to -1 forces the picture lookup to run again on the next render.
        r.st.grad_map_cache = -1;
        return;
      }
    log_message("Posteffects grad map: offset map image %s not found", v);
    return;
  }
  r.st.grad_map_cache = -1;
}

void parse_list_pic(pfx& r, const char* v) {
  // Looks the picture up like parse_map_pic, but matches names against registry picture paths and
  // skips entries the registry returns as null.
  const int count = pfx_picture_count();
  if (is_number(v)) {
    r.s.overlay_pic = clamp_to(parse_int(v), 0, count - 1);
  } else {
    for (int i = 0; i < count; ++i) {
      const picture* p = registry_picture(i);
      if (p && std::strcmp(path_of(p), v) == 0) {
        r.s.overlay_pic = i;
        r.st.overlay_cache = -1;
        return;
      }
    }
    log_message("Posteffects overlay map: image %s not found", v);
    return;
  }
  r.st.overlay_cache = -1;
}

// Returns true for every chain-level key it recognises, even when the line is then ignored (a bad
// gen number or an unknown effect). It returns false only for other keys, which sends the caller
// on to level words and catalogue keys.
bool parse_chain_line(pfx& r, const param_line& l) {
  const char* key = l.key;
  if (!std::strcmp(key, "init") || !std::strcmp(key, "reset")) {
    // "init" and "reset" rebuild the whole record, generators and run state included, for the
    // current render size.
    pfx_defaults(r, render_width, render_height);
  } else if (!std::strcmp(key, "allfx_on")) {
    r.s.master_on = 1;
  } else if (!std::strcmp(key, "allfx_off")) {
    r.s.master_on = 0;
  } else if (!std::strcmp(key, "plusfx_on")) {
    r.s.plus_on = 1;
  } else if (!std::strcmp(key, "plusfx_off")) {
    r.s.plus_on = 0;
  } else if (!std::strcmp(key, "plusfx_pos")) {
    r.s.plus_pos = clamp_to(parse_int(l.value(0)), 0, 3);
  } else if (!std::strcmp(key, "gen")) {
    // Generators are numbered 1..kPfxGens in lines and stored at n - 1. An unknown field name
    // after the number changes nothing.
    const int n = parse_int(l.value(0));
    if (n < 1 || n > kPfxGens) return true;
    generator& g = r.gen[n - 1];
    const char* what = l.value(1);
    const int v = clamp_to(parse_int(l.value(2)), 0, 127);
    if (!std::strcmp(what, "rand")) g.rand = v;
    else if (!std::strcmp(what, "sin")) g.sine = v;
    else if (!std::strcmp(what, "freq")) g.freq = v;
    else if (!std::strcmp(what, "hold") || !std::strcmp(what, "delay")) g.hold = v;
  } else if (!std::strcmp(key, "pipeline")) {
    // Pipeline positions are named by effect, so a saved chain still loads if the effect table's
    // order changes.
    const int e = pfx_effect_index(l.value(0));
    if (e < 0) return true;
    r.s.pipe_x[e] = clamp_to(parse_int(l.value(1)), 0, 360);
    r.s.pipe_y[e] = clamp_to(parse_int(l.value(2)), 0, 360);
  } else {
    return false;
  }
  return true;
}

// `f` is bound before the switch but is only meaningful for kinds whose k.field indexes the
// record. Shared and RgbLevel do not use it.
void parse_key(pfx& r, const key_def& k, const param_line& l) {
  const char* v = l.value(0);
  int32_t& f = field(r, k.field);
  switch (k.kind) {
    case K::Num:
    case K::Level: f = clamp_to(parse_int(v), k.lo, k.hi); break;
    case K::Switch: parse_switch(r, k, l); break;
    case K::Zoom2x:
      parse_switch(r, k, l);
      // Records whether the switch ended up on after the parse, as a one-shot request in the run
      // state.
      r.st.zoom2x_request = f != 0;
      break;
    case K::OnOff: f = parse_onoff(v); break;
    case K::Enum:
    case K::EnumNum:
    case K::GenCtl: {
      // A value that names no item leaves the field unchanged.
      int i = enum_lookup(k.items, v);
      if (i >= 0) f = i;
      break;
    }
    case K::Gen: f = parse_gen(v); break;
    case K::Colour: f = pack_colour(l, 0); break;
    case K::RgbLevel:
      // Sets all three colour levels from one line and ignores k.field.
      r.s.red_level = clamp_to(parse_int(l.value(0)), 0, 255);
      r.s.green_level = clamp_to(parse_int(l.value(1)), 0, 255);
      r.s.blue_level = clamp_to(parse_int(l.value(2)), 0, 255);
      break;
    case K::Lens: {
      // Parsed as a plain switch with a zero range, then lens and twirl are kept mutually
      // exclusive: turning one on clears the other. A numeric value also sets the shared level for
      // that effect, clamped to 0..255.
      parse_switch(r, key_def{k.key, K::Switch, k.field, 0, 0}, l);
      if (f) {
        if (!std::strcmp(k.key, "lens")) r.s.twirl = 0;
        else r.s.lens = 0;
        if (is_number(v)) shared_level(std::strcmp(k.key, "lens") ? 1 : 0) = clamp_to(parse_int(v), 0, 255);
      }
      break;
    }
    // Here k.field selects the lens or twirl global rather than a record word.
    case K::Shared: shared_level(k.field) = clamp_to(parse_int(v), k.lo, k.hi); break;
    case K::Font:
      if (pfx_font_count == 0) {
        log_message("Posteffects: no fonts loaded, font stays off");
        f = 0;
        break;
      }
      // Treated as a switch whose level is the font_face word, bounded by the loaded font count.
      // So "font,2" turns fonts on with face 2, and "font,9" with three fonts loaded picks face 2.
      parse_switch(r, key_def{k.key, K::Switch, k.field, 0, kHiFonts, nullptr,
                              static_cast<int16_t>(offsetof(pfx_settings, font_face) / 4)},
                   l);
      break;
    case K::Offset:
      if (pfx_offset_map_count == 0) {
        log_message("Posteffects: no offset maps loaded, offset stays off");
        f = 0;
        break;
      }
      parse_switch(r, k, l);
      break;
    case K::MapPic: parse_map_pic(r, v); break;
    case K::ListPic: parse_list_pic(r, v); break;
  }
}

// ------------------------------------------------------------------ saving

struct Out {
  // Formats each line into a 160-byte buffer, so longer output is cut short, then hands it to
  // `write` together with `ctx`.
  line_writer write;
  void* ctx;
  void operator()(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    char line[160];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    write(ctx, line);
  }
};

// One static record is refilled on every call, so size-dependent defaults such as the zoom2x
// centre follow the current render size.
const pfx& defaults_for_save() {
  static pfx d;
  pfx_defaults(d, render_width, render_height);
  return d;
}

// `d` holds the defaults that "init" restores, and each case writes only what a load needs after
// "init". `prev_field` is the word of the catalogue key just before this one, or -1 for the first
// key.
void save_key(const pfx& r, const pfx& d, const key_def& k, Out& out, int prev_field) {
  const int32_t v = field(r, k.field);
  char item[32];
  switch (k.kind) {
    // Numbers are always written, even when they equal the default.
    case K::Num: out("%s,%d", k.key, v); break;
    case K::Switch:
    case K::Zoom2x:
    case K::Font:
    case K::Offset:
    case K::Lens:
      // "init" restores the defaults, so a switch that is on by default is written when off.
      if (v) out("%s", k.key);
      else if (field(d, k.field)) out("%s,off", k.key);
      break;
    case K::OnOff: out("%s,%s", k.key, v ? "on" : "off"); break;
    case K::Enum:
      // An index outside the item list writes nothing.
      if (enum_item(k.items, v, item, sizeof item)) out("%s,%s", k.key, item);
      break;
    case K::EnumNum: out("%s,%d", k.key, v); break;
    case K::GenCtl:
      // Written with a generator; also when changed, so a reload keeps it.
      if (((prev_field >= 0 && field(r, prev_field) != 0) || v != field(d, k.field)) &&
          enum_item(k.items, v, item, sizeof item))
        out("%s,%s", k.key, item);
      break;
    case K::Gen:
      if (v) out("%s,%d", k.key, v);
      else if (field(d, k.field)) out("%s,off", k.key);  // "pos_gen" starts at 12
      break;
    // Unpacks r << 16 | g << 8 | b back into the three values that pack_colour reads.
    case K::Colour: out("%s,%d,%d,%d", k.key, (v >> 16) & 255, (v >> 8) & 255, v & 255); break;
    case K::Level: {
      // An exact level such as 127 is saved as k.items + "_50%", the word form parse_level_word
      // reads back. Other values, such as 100, are written as "key,100".
      for (int w = 0; w < 5; ++w)
        if (v == kLevelValues[w]) {
          out("%s_%s", k.items, kLevelWords[w]);
          return;
        }
      out("%s,%d", k.key, v);
      break;
    }
    // Nothing is written here, because each of the three level fields is saved through its own
    // Level key.
    case K::RgbLevel: break;
    // Writes the current global level, so each row's save carries the same shared value.
    case K::Shared: out("%s,%d", k.key, shared_level(k.field)); break;
    case K::MapPic:
    case K::ListPic: out("%s,%d", k.key, v); break;
  }
}

}  // namespace

void pfx_defaults(pfx& r, int w, int h) {
  // Clears every setting to zero first, so only the non-zero defaults below need listing.
  std::memset(&r.s, 0, sizeof r.s);
  pfx_settings& s = r.s;
  s.master_on = 1;
  s.mosaic = 1;
  s.zoom = 1;
  s.pos_gen = 12;
  s.zoom2x_pos_x = w / 2;
  s.zoom2x_pos_y = h / 2;
  s.zoom2x_mouse = 1;
  s.vectorize_level = 200;
  s.vectorize_type = 1;
  s.blur_size = 1;
  s.trashhold_level = 128;
  s.high_color = 0xFFFFFF;
  s.posterize_level = 64;
  s.red_level = s.green_level = s.blue_level = 255;
  s.emboss_level = 127;
  s.offset_antialias = 1;
  s.offset_level = 255;
  s.gausian_size = 32;
  s.countour_step = 64;
  s.gapper_frames = 8;
  s.gapper_xfd = 1;
  s.gamma_level = 128;
  s.saturation_level = 64;
  s.rgb_split_level = 127;
  s.grad_high_color = 0xFFFFFF;
  s.grad_interval = 256;
  s.block_swap_size = 64;
  s.block_swap_rand_seed = 23;
  s.kaleido_size = 256;
  s.plane3d_angle_x = s.plane3d_angle_y = s.plane3d_angle_z = 256;
  s.plane3d_scale = 64;
  s.plane3d_angle_control = 2;
  s.stretch_level = 128;
  s.gpf_alfa = 255;
  s.gpf_pixel_start_dist = 8;
  s.gpf_pixel_dist = 64;
  s.gpf_pixel_similiar = 1;
  s.gpf_angle_start_rand = 359;
  s.gpf_arc_length = 360;
  s.gpf_dist_fade = 100;
  s.gpf_steps = 100;
  s.gpf_walk_steps = 50;
  for (auto& g : r.gen) g = generator();
  pfx_state& st = r.st;
  st = pfx_state();
  // The run order starts as the identity: effect i runs in slot i.
  for (int i = 0; i < kPfxEffects; ++i) st.order[i] = static_cast<uint8_t>(i);
  st.grad_map_cache = st.overlay_cache = -1;
}

// Settings compare byte for byte, which works because they are plain 32-bit words. For generators
// only the four saved fields are compared, so their running state never makes two records differ.
bool pfx_same_settings(const pfx& a, const pfx& b) {
  if (std::memcmp(&a.s, &b.s, sizeof a.s) != 0) return false;
  for (int i = 0; i < kPfxGens; ++i) {
    const generator &x = a.gen[i], &y = b.gen[i];
    if (x.rand != y.rand || x.sine != y.sine || x.freq != y.freq || x.hold != y.hold) return false;
  }
  return true;
}

// Tries chain-level keys first, then colour level words, then the catalogue. An empty key or an
// unknown key returns false and leaves the record unchanged.
bool pfx_parse_record(pfx& r, const char* text) {
  param_line l;
  split_param_line(text, l);
  if (!l.key[0]) return false;
  if (parse_chain_line(r, l)) return true;
  if (parse_level_word(r, l.key)) return true;
  for (int i = 0; i < pfx_key_count(); ++i)
    if (std::strcmp(pfx_key(i).key, l.key) == 0) {
      parse_key(r, pfx_key(i), l);
      return true;
    }
  return false;
}

void pfx_save_record(const pfx& r, line_writer write, void* ctx) {
  Out out{write, ctx};
  const pfx& d = defaults_for_save();
  // "init" always comes first, so a load starts from the defaults and every later line is a change
  // from them.
  out("init");
  // The master switch is on by default, so only its off state needs a line.
  if (!r.s.master_on) out("allfx_off");
  if (r.s.plus_on) out("plusfx_on");
  // The row is kept even with the switch off, so the next "plusfx_on" finds it again.
  if (r.s.plus_on || r.s.plus_pos) out("plusfx_pos,%d", r.s.plus_pos);
  // Keys are saved in catalogue order, which lets a GenCtl key see the word of the key before it.
  for (int i = 0; i < pfx_key_count(); ++i) save_key(r, d, pfx_key(i), out, i > 0 ? pfx_key(i - 1).field : -1);
  for (int n = 0; n < kPfxGens; ++n) {
    // All four generator fields of every generator are written, whatever their values.
    out("gen,%d,rand,%d", n + 1, r.gen[n].rand);
    out("gen,%d,sin,%d", n + 1, r.gen[n].sine);
    out("gen,%d,freq,%d", n + 1, r.gen[n].freq);
    out("gen,%d,hold,%d", n + 1, r.gen[n].hold);
  }
  for (int e = 0; e < kPfxEffects; ++e)
    out("pipeline,%s,%d,%d", pfx_effect_table[e].name, r.s.pipe_x[e], r.s.pipe_y[e]);
}

// ------------------------------------------------------------------ combo fades

namespace {

// The record is treated as an array of 32-bit words: settings words, then kPfxGens generator
// blocks. For each word the table holds how the cross-fade treats it.
constexpr int kSettingWords = static_cast<int>(sizeof(pfx_settings) / 4);
constexpr int kGenWords = static_cast<int>(sizeof(generator) / 4);
constexpr int kComboWords = kSettingWords + kPfxGens * kGenWords;
static_assert(sizeof(pfx_settings) % 4 == 0 && sizeof(generator) % 4 == 0, "the fade walks 32-bit words");
static_assert(offsetof(pfx, s) == 0 && offsetof(pfx, gen) == sizeof(pfx_settings),
              "the generators follow the settings without a gap");

// The level at which a switched effect leaves the picture alone; the fade moves a level towards it
// on the side where the effect is off. Effects missing here have no such level.
struct neutral_level {
  const char* key;
  int32_t value;
};
const neutral_level kNeutral[] = {
    {"zoom", 0},      {"mosaic", 0},     {"posterize", 0},   {"hue", 0},           {"vertical3d", 0},
    {"3dsphere", 0},  {"luma_pixel", 0}, {"luma_blur", 0},   {"emboss_blur", 0},   {"pixelate_interpol", 0},
    {"offset", 0},    {"gausian", 0},    {"feedback", 0},    {"merge", 0},         {"gamma", 128},
    {"saturation", 64}, {"stretch", 128}, {"tile", 0},       {"copper", 0},        {"histodistort", 0},
    {"anaglyph", 0},  {"median", 0},     {"block_swap", 0},  {"grad_map", 0},      {"overlay", 0},
};

// Numbers that name a choice rather than an amount: types, faces, maps and 0/1 flags.
bool numeric_choice(const key_def& k) {
  // "mosaic_type", a font or map index, and any 0..1 range are classed as choices rather than
  // amounts.
  return std::string_view(k.key).ends_with("_type") || k.hi == kHiFonts || k.hi == kHiMaps || (k.lo == 0 && k.hi == 1);
}

struct combo_table {
  combo_field f[kComboWords];
  combo_table() {
    // Chain-level switches (master, plus) and everything no key names start as choices.
    for (auto& x : f) x = combo_field{cf_choice, -1, 0};
    for (int i = 0; i < pfx_key_count(); ++i) {
      const key_def& k = pfx_key(i);
      combo_field& d = f[k.field];
      switch (k.kind) {
        case K::Num: d.kind = numeric_choice(k) ? cf_choice : cf_number; break;
        case K::Level: d.kind = cf_number; break;
        case K::Colour: d.kind = cf_colour; break;
        case K::Shared:    // the field is an index into the shared levels, not a record field
        case K::RgbLevel:  // the three level fields have keys of their own
          break;
        default: d.kind = cf_choice; break;
      }
    }
    // Switches with a level: the level is owned by the switch unless it names a choice.
    for (int i = 0; i < pfx_key_count(); ++i) {
      const key_def& k = pfx_key(i);
      // Only Switch and Offset keys that have a level word are paired here. A level already
      // classed as a choice stays a choice.
      if (k.level < 0 || (k.kind != K::Switch && k.kind != K::Offset)) continue;
      combo_field& lv = f[k.level];
      if (lv.kind != cf_number) continue;
      lv.kind = cf_level;
      lv.owner = k.field;
      lv.neutral = kComboNoNeutral;
      for (const neutral_level& n : kNeutral)
        if (!std::strcmp(n.key, k.key)) lv.neutral = n.value;
      f[k.field].kind = cf_switch;
    }
    // The shift position has a fade of its own; pipeline positions move like numbers.
    f[offsetof(pfx_settings, pos_x) / 4] = combo_field{cf_fixed, -1, 0};
    f[offsetof(pfx_settings, pos_y) / 4] = combo_field{cf_fixed, -1, 0};
    for (int e = 0; e < kPfxEffects; ++e) {
      f[(offsetof(pfx_settings, pipe_x) / 4) + e].kind = cf_number;
      f[(offsetof(pfx_settings, pipe_y) / 4) + e].kind = cf_number;
    }
    // Generators: their settings move, their running state (phase, hold, outputs) goes on.
    for (int g = 0; g < kPfxGens; ++g) {
      combo_field* w = f + kSettingWords + g * kGenWords;
      // Every generator word starts fixed. Then the on word becomes a choice, and the four saved
      // settings become numbers.
      for (int i = 0; i < kGenWords; ++i) w[i] = combo_field{cf_fixed, -1, 0};
      w[offsetof(generator, on) / 4].kind = cf_choice;
      w[offsetof(generator, rand) / 4].kind = cf_number;
      w[offsetof(generator, sine) / 4].kind = cf_number;
      w[offsetof(generator, freq) / 4].kind = cf_number;
      w[offsetof(generator, hold) / 4].kind = cf_number;
    }
  }
};

}  // namespace

void pfx_combo_hooks(combo_hooks& h) {
  // Built once, on the first call, from the catalogue as it stands at that moment.
  static const combo_table table;
  h.record_size = sizeof(pfx);
  // Each hook casts the combos' untyped record pointer back to pfx and forwards to the functions
  // above.
  h.defaults = [](void* r) { pfx_defaults(*static_cast<pfx*>(r), render_width, render_height); };
  h.parse = [](void* r, const char* line) { return pfx_parse_record(*static_cast<pfx*>(r), line); };
  h.save = [](const void* r, line_writer write, void* ctx) { pfx_save_record(*static_cast<const pfx*>(r), write, ctx); };
  h.row_record = [](int row) -> void* { return pfx_row(row); };
  h.restored = pfx_restored;
  h.field_count = kComboWords;
  h.fields = table.f;
  static const size_t deluxe[kComboDeluxe] = {
      offsetof(pfx_settings, flip_hor),         offsetof(pfx_settings, flip_ver),
      offsetof(pfx_settings, mirror_hor),       offsetof(pfx_settings, mirror_ver),
      offsetof(pfx_settings, mirror_hor_cross), offsetof(pfx_settings, mirror_ver_cross),
      offsetof(pfx_settings, difference),       offsetof(pfx_settings, trashhold),
      offsetof(pfx_settings, dither)};
  // The deluxe fields are listed as byte offsets and stored as word indices by dividing by 4, to
  // match the fields table.
  for (int k = 0; k < kComboDeluxe; ++k) h.deluxe_field[k] = static_cast<int>(deluxe[k] / 4);
  h.pos_x = static_cast<int>(offsetof(pfx_settings, pos_x) / 4);
  h.pos_y = static_cast<int>(offsetof(pfx_settings, pos_y) / 4);
  h.shift_x = static_cast<int>(offsetof(pfx_settings, shift_x) / 4);
  h.shift_y = static_cast<int>(offsetof(pfx_settings, shift_y) / 4);
  h.shift_delay = static_cast<int>(offsetof(pfx_settings, shift_delay) / 4);
}

}  // namespace vx
