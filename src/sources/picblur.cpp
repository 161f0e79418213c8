// A catalogue of pictures shown through a feedback trail: the view wanders, scales and
// shakes inside the picture, the trail can burn upward and flash, and a colour cut quantises
// the result. Entries whose names end in ".gif" play their frames. Entries load on the engine
// thread (at load, parse, input and tick), never while rows render.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "config/config.h"
#include "core/log.h"
#include "core/random.h"
#include "data/datafile.h"
#include "data/fields.h"
#include "data/paths.h"
#include "gfx/blit.h"
#include "gfx/draw.h"
#include "gfx/gif.h"
#include "gfx/picture_directory.h"
#include "sources/modules.h"
#include "sources/pic_common.h"
#include "sources/row_slots.h"
#include "sources/source.h"

namespace vx {

namespace {

// kEntriesMax bounds the catalogue, pictures announced by other modules included; kPathMax is the
// size of every path buffer, so join_path refuses any longer result.
constexpr int kEntriesMax = 1024;
constexpr int kPathMax = 300;

struct Entry {
  // Stored upper-case so it compares with the key characters input receives.
  char hotkey = 0;
  int bank = 0;
  char path[kPathMax] = {};    // data path of the picture shown
  char browse[kPathMax] = {};  // folder whose JPG files the entry steps through, or empty
  int browse_index = 0;
  picture own;                 // pixels this module loaded
  picture* pic = nullptr;      // &own, the first frame of anim, or a picture another module announced
  std::unique_ptr<gif_frames> anim;  // an animated GIF's frames, as a viewer shows them
  int known_w = 0, known_h = 0;  // size from the check of an entry that loads later
  // noload entries are only checked at catalogue load; they get pixels when a row first holds them
  // and lose them when the last row lets go. A failed entry is not loaded again unless a browse
  // step succeeds.
  bool noload = false, loaded = false, failed = false, registered = false;
  int users = 0;       // rows showing the entry (engine thread only)
  uint32_t generation = 0;  // counts (re)loads, so cached scaled copies notice new pixels
};

struct PicblurParams {
  // pic is the catalogue index shown; bank is the group that stepping and hotkeys stay within.
  int32_t pic = 0, bank = 0;
  float pos_x = 0.5f, pos_y = 0.5f;
  int32_t scale = 255, scale_wid = 0, scale_hei = 0, scale_anim = 0, scale_anim_time = 1000, scale_anim_min = 0;
  int32_t shift_size = 0, rand_size = 0, rot_size = 0;
  float rot_pos = 0.f;
  int32_t rot_speed = 128, blur = 64;
  // Switches are one byte, toggled between 0 and 1 by the keys.
  uint8_t blur_flash = 0, fire = 0, flash = 0, color_cut_rand = 0;
  uint8_t red_off = 0, green_off = 0, blue_off = 0, pad = 0;
  int32_t color_cut = 7, color_cut_type = 0;
  int32_t gif_speed = 128;
  float gif_pos = 0.f;  // frames of a GIF entry, the shown one its integer part
  int64_t anim_start = 0;
  int32_t held = -1;  // the entry this row counts as a user of
};

// What a slot's scaled copy currently holds.
struct ScaledKey {
  // A slot's scaled copy is reused only while all four fields match; gif_view and attach reset it
  // because they overwrite or claim the buffer.
  int entry = -1;
  uint32_t generation = 0;
  int width = 0, height = 0;
};

PicblurParams g_picblur;
Entry g_entries[kEntriesMax];
int g_count = 0;
// Keeps the catalogue-full message to one per load.
bool g_max_reported = false;
row_slots g_slots;  // buffer 0: trail, buffer 1: scaled copy
ScaledKey g_scaled[kRowSlots];
bool g_loaded = false;

// Indexed by color_cut: mode 0 forces these low bits on and mode 1 clears them, so 7 (mask 0)
// leaves colours whole and 0 (mask 127) keeps only each byte's top bit.
const uint8_t kCutMask[8] = {127, 63, 31, 15, 7, 3, 1, 0};

#define P(f) offsetof(PicblurParams, f)
const param_key kKeys[] = {
    pk_float("pos_x", P(pos_x)),
    pk_float("pos_y", P(pos_y)),
    pk_int("scale", P(scale), 0, 255),
    pk_int("scale_wid", P(scale_wid), 0, kMaxPictureSide),
    pk_int("scale_hei", P(scale_hei), 0, kMaxPictureSide),
    pk_int("scale_anim", P(scale_anim), 0, 1),
    pk_int("scale_anim_time", P(scale_anim_time), 2, 99999),
    pk_int("scale_anim_min", P(scale_anim_min), 0, 255),
    pk_int("shift_size", P(shift_size)),
    pk_int("rand_size", P(rand_size), 0, 1 << 30),
    pk_int("rot_size", P(rot_size)),
    pk_float("rot_pos", P(rot_pos)),
    pk_int("rot_speed", P(rot_speed), 0, 999),
    pk_int("blur", P(blur), 0, 127),
    pk_switch("blur_flash", P(blur_flash)),
    pk_switch("fire", P(fire)),
    pk_switch("flash", P(flash)),
    pk_int("color_cut", P(color_cut), 0, 7),
    pk_int("color_cut_type", P(color_cut_type), 0, 2),
    pk_int("gif_speed", P(gif_speed), 0, 8192),
    pk_switch("color_cut_rand", P(color_cut_rand)),
    pk_switch("red_off", P(red_off)),
    pk_switch("green_off", P(green_off)),
    pk_switch("blue_off", P(blue_off)),
};
#undef P
constexpr int kKeyCount = static_cast<int>(sizeof kKeys / sizeof kKeys[0]);

bool valid_entry(int i) { return i >= 0 && i < g_count; }

// ------------------------------------------------------------- entries (engine thread)

// out = a + '\\' + b; false (out empty) when it does not fit.
bool join_path(char* out, size_t cap, const char* a, const char* b) {
  // Needs room for both parts, the backslash and the terminator: with a 300-byte buffer a
  // 290-character folder takes a name of at most 8 characters.
  const size_t n = std::strlen(a), m = std::strlen(b);
  if (n + 1 + m + 1 > cap) {
    out[0] = 0;
    return false;
  }
  std::memcpy(out, a, n);
  out[n] = '\\';
  std::memcpy(out + n + 1, b, m + 1);
  return true;
}

bool is_gif(const char* path) {
  // The test is case-sensitive; catalogue lines are lowered before their paths are built.
  const size_t n = std::strlen(path);
  return n >= 4 && std::strcmp(path + n - 4, ".gif") == 0;
}

// All frames of a GIF entry; the first stands for the entry where one picture is wanted.
bool load_gif(Entry& e) {
  // The entry changes only once the frames are composed; on failure it keeps its previous state.
  const std::unique_ptr<gif_file> g = gif_read(e.path);
  auto frames = std::make_unique<gif_frames>();
  if (!g || !gif_compose(*g, *frames)) return false;
  e.anim = std::move(frames);
  e.pic = &e.anim->frames[0];
  return true;
}

void load_entry(int i) {
  Entry& e = g_entries[i];
  // Loaded and failed entries return at once, so calling this every tick is a no-op once the
  // outcome is known.
  if (e.loaded || e.failed) return;
  // An entry whose picture belongs to another module, as picture_added makes them, has nothing to
  // load.
  if (e.pic && e.pic != &e.own && !e.anim) {
    e.loaded = true;
    return;
  }
  const picture_directory& d = pictures_dir();
  if (is_gif(e.path)) {
    if (!load_gif(e)) {
      e.failed = true;
      log_error("picblur: load error %s", e.path);
      return;
    }
    e.loaded = true;
    ++e.generation;
    // The first frame is announced to the directory once, and only for entries that are not loaded
    // on demand, whose pixels unload_entry later drops.
    if (!e.noload && !e.registered) e.registered = d.add(e.pic, e.path, "picblur") != 0;
    return;
  }
  // A failed load releases whatever the directory filled in before the entry is marked failed, so
  // own keeps no partial pixels.
  if (d.load(e.path, e.own) != 0 || !e.own.pixels) {
    d.release(e.own);
    e.own = picture();
    e.failed = true;
    log_error("picblur: load error %s", e.path);
    return;
  }
  e.pic = &e.own;
  e.loaded = true;
  ++e.generation;
  if (!e.noload && !e.registered) e.registered = d.add(&e.own, e.path, "picblur") != 0;
}

// An entry checked at load but loaded on first display gives its pixels back when no row shows it.
void unload_entry(int i) {
  Entry& e = g_entries[i];
  // A noload GIF drops its frames and pointer together, so the next hold rebuilds them with a new
  // generation.
  if (e.noload && e.loaded && e.anim) {
    e.anim.reset();
    e.pic = nullptr;
    e.loaded = false;
    return;
  }
  // Only noload entries showing their own pixels give them back; every other entry keeps its
  // pixels until the catalogue is freed.
  if (!e.noload || !e.loaded || e.pic != &e.own) return;
  pictures_dir().release(e.own);
  e.own.pixels = nullptr;
  e.loaded = false;
}

void release_hold(PicblurParams& p) {
  if (valid_entry(p.held)) {
    Entry& e = g_entries[p.held];
    // The count is clamped at 0 so an extra release cannot drive it negative.
    if (--e.users <= 0) {
      e.users = 0;
      unload_entry(p.held);
    }
  }
  p.held = -1;
}

// Makes the row a user of its current entry and loads that entry when needed.
void hold_current(PicblurParams& p) {
  if (!valid_entry(p.pic)) {
    release_hold(p);
    return;
  }
  // Switching releases the old entry before counting the new one, so a shared entry is only
  // dropped when every row holding it lets go.
  if (p.held != p.pic) {
    release_hold(p);
    ++g_entries[p.pic].users;
    p.held = p.pic;
  }
  // Runs on every call, so an entry unloaded or never loaded gets its pixels here on the engine
  // thread before a render needs them.
  load_entry(p.pic);
}

void add_entry(char hotkey, int bank, const char* path, const char* browse, bool noload) {
  // Entries past the limit are dropped without a message.
  if (g_count >= kEntriesMax) return;
  Entry& e = g_entries[g_count];
  e = Entry();
  e.hotkey = static_cast<char>(std::toupper(static_cast<unsigned char>(hotkey)));
  e.bank = bank;
  std::snprintf(e.path, sizeof e.path, "%s", path);
  std::snprintf(e.browse, sizeof e.browse, "%s", browse ? browse : "");
  e.noload = noload;
  // The entry is counted even when the check below fails, so a broken file stays in the catalogue
  // and shows the failure pattern.
  const int index = g_count++;
  // Only the GIF's screen size is read now; a failed read marks the entry so it is never loaded.
  if (noload && is_gif(e.path)) {
    // Checked now by reading the file's screen; the frames are made on first display.
    const std::unique_ptr<gif_file> g = gif_read(e.path);
    if (!g || g->width <= 0 || g->height <= 0) {
      e.failed = true;
      log_error("picblur: load error %s", e.path);
      return;
    }
    e.known_w = g->width;
    e.known_h = g->height;
    return;
  }
  // Other noload pictures record their header size, which scaled_capacity uses to size the scaled
  // copies before any pixels exist.
  if (noload) {
    picture header;
    if (read_picture_header(e.path, header) != 0) {
      e.failed = true;
      log_error("picblur: load error %s", e.path);
      return;
    }
    e.known_w = header.width;
    e.known_h = header.height;
    return;
  }
  // Every other entry loads at once, during msg_load.
  load_entry(index);
}

// The n-th JPG of a browse folder (sorted), or false.
bool browse_file(const char* folder, int n, char* out, size_t cap) {
  // Lists folder\*.jpg through the data files; n counts from 0, and a folder or a missing n-th
  // name gives false.
  char pattern[kPathMax];
  if (!join_path(pattern, sizeof pattern, folder, "*.jpg")) return false;
  bool is_dir = false;
  const char* name = data_file_name(pattern, n, false, &is_dir);
  if (!name || is_dir) return false;
  return join_path(out, cap, folder, name);
}

void read_list(const char* folder, int bank, bool noload, int depth) {
  char list[kPathMax];
  // A list.txt that cannot be read is logged and adds nothing.
  if (!join_path(list, sizeof list, folder, "list.txt")) return;
  std::string text;
  if (!read_data_text(list, text)) {
    log_error("picblur access error: %s", list);
    return;
  }
  const uint8_t* data = reinterpret_cast<const uint8_t*>(text.data());
  size_t pos = 0;
  char line[256];
  char path[kPathMax];
  // Reading stops once the catalogue is full.
  while (g_count < kEntriesMax && next_line(data, text.size(), pos, line, sizeof line, true)) {
    // Lines are trimmed and lowered, so names and hotkeys compare in lower case; blank lines and
    // lines starting with # or ; are skipped.
    trim_lower(line);
    if (!line[0] || line[0] == '#' || line[0] == ';') continue;
    char key[64];
    read_first_field(line, key, sizeof key);
    // A bank line gives, as comma fields, the bank number, a sub-folder with its own list and an
    // optional noload flag; empty or unsafe folder names are skipped.
    if (std::strcmp(key, "bank") == 0) {
      // Sub-lists do not nest further.
      char sub[128], flag[32];
      read_field(line, sub, sizeof sub, 2, ',', true);
      read_field(line, flag, sizeof flag, 3, ',', true);
      if (depth > 0 || !sub[0] || !data_name_is_safe(sub)) continue;
      if (!join_path(path, sizeof path, folder, sub)) continue;
      read_list(path, read_field_number(line, 1, ','), std::strcmp(flag, "noload") == 0, depth + 1);
      continue;
    }
    char word[3][128] = {};
    int words = 0;
    // Other lines hold up to three blank-separated words of at most 127 characters: a hotkey word
    // whose first letter is kept, then a file name, or browse and a folder, as in "a photo.jpg" or
    // "b browse trips".
    for (char* s = line; *s && words < 3;) {
      while (*s == ' ' || *s == '\t') ++s;
      if (!*s) break;
      char* b = s;
      while (*s && *s != ' ' && *s != '\t') ++s;
      std::snprintf(word[words++], sizeof word[0], "%.*s", static_cast<int>(s - b), b);
    }
    if (words < 2) continue;
    // A browse entry starts on the first JPG of its folder and keeps the folder for left Alt with
    // Q and W.
    if (std::strcmp(word[1], "browse") == 0 && words == 3) {
      if (!data_name_is_safe(word[2])) continue;
      char dir[kPathMax];
      if (!join_path(dir, sizeof dir, folder, word[2])) continue;
      if (!browse_file(dir, 0, path, sizeof path)) {
        log_error("picblur: load error %s", dir);
        continue;
      }
      add_entry(word[0][0], bank, path, dir, noload);
      continue;
    }
    if (!data_name_is_safe(word[1])) {
      log_error("picblur: load error %s", word[1]);
      continue;
    }
    if (!join_path(path, sizeof path, folder, word[1])) continue;
    add_entry(word[0][0], bank, path, nullptr, noload);
  }
}

// The scaled copy must hold the largest entry scaled to cover the output; the cap keeps a
// huge picture from taking a huge buffer per row (it is then shown unscaled).
size_t scaled_capacity(const source_call& c) {
  // need starts at a frame plus one row, and at least 32×32, because gif_view also draws
  // frame-sized into this buffer.
  const int64_t w = c.render_width, h = c.render_height;
  const int64_t cap = 4 * w * (h + 1);
  int64_t need = std::max<int64_t>(w * (h + 1), 32 * 32);
  for (int i = 0; i < g_count; ++i) {
    const Entry& e = g_entries[i];
    if (e.anim || is_gif(e.path)) continue;  // drawn unscaled into a frame-sized buffer
    const int64_t pw = e.pic ? e.pic->width : e.known_w, ph = e.pic ? e.pic->height : e.known_h;
    if (pw <= 0 || ph <= 0) continue;
    // A picture larger than the output both ways may be copied at full size; any other is
    // stretched to the output width with its aspect kept, so 320×200 for a 640×480 output needs
    // 640·max(480, 400) pixels.
    if (pw > w && ph > h)
      need = std::max(need, pw * ph);
    else
      need = std::max(need, w * std::max<int64_t>(h, ph * w / pw));
  }
  // A 640×480 output caps the copy at 4·640·481 = 1,231,360 pixels; make_view shows a picture
  // unscaled when its copy would not fit.
  return static_cast<size_t>(std::min(need, cap));
}

void load_catalogue() {
  g_count = 0;
  g_max_reported = false;
  if (config_is("picblur_dir", "<none>")) return;
  char folder[kPathMax] = "pictures";
  if (config_has_value("picblur_dir")) {
    char dir[128];
    std::snprintf(dir, sizeof dir, "%s", config_text("picblur_dir"));
    trim_lower(dir);
    if (!data_name_is_safe(dir)) {
      log_error("picblur access error: %s", dir);
      return;
    }
    if (!join_path(folder, sizeof folder, "pictures", dir)) return;
  }
  read_list(folder, 0, false, 0);
}

void free_catalogue() {
  // Only this module's own pixels are released; resetting each entry also destroys its GIF frames.
  for (int i = 0; i < g_count; ++i)
    if (g_entries[i].own.pixels) pictures_dir().release(g_entries[i].own);
  for (int i = 0; i < kEntriesMax; ++i) g_entries[i] = Entry();
  g_count = 0;
}

void picture_added(picture* pic) {
  if (!pic) return;
  // A picture the catalogue already has, as shown or own picture, is not added twice.
  for (int i = 0; i < g_count; ++i)
    if (g_entries[i].pic == pic || &g_entries[i].own == pic) return;
  if (g_count >= kEntriesMax) {
    if (!g_max_reported) log_message("Picblur: max files reached (%d)", kEntriesMax);
    g_max_reported = true;
    return;
  }
  // Announced pictures go into bank 0 already loaded, with generation 1.
  Entry& e = g_entries[g_count++];
  e = Entry();
  std::snprintf(e.path, sizeof e.path, "%s", pictures_dir().path_of(pic));
  e.pic = pic;
  e.loaded = true;
  e.generation = 1;
}

// The entry a `pic` line names: the registry picture at the path, else an entry with that path.
void parse_picture(PicblurParams& p, const char* path) {
  // The directory's picture for the path is matched by pointer first; failing that, an entry with
  // the same path text.
  picture* found = pictures_dir().find(path);
  for (int i = 0; i < g_count && found; ++i)
    if (g_entries[i].pic == found) {
      p.pic = i;
      p.bank = g_entries[i].bank;
      return;
    }
  for (int i = 0; i < g_count; ++i)
    if (std::strcmp(g_entries[i].path, path) == 0) {
      p.pic = i;
      p.bank = g_entries[i].bank;
      return;
    }
  // An unknown name leaves the row's choice unchanged.
  log_error("Picblur: image %s not found", path);
}

void parse(PicblurParams& p, const char* text, int32_t now) {
  param_line line;
  split_param_line(text, line);
  if (std::strcmp(line.key, "pic") == 0 || std::strcmp(line.key, "load") == 0) {
    parse_picture(p, line.value(0));
  } else {
    // Turning scale_anim on restarts its triangle at the parse time, so the zoom starts from
    // scale.
    const int32_t anim = p.scale_anim;
    params_parse(kKeys, kKeyCount, &p, text);
    if (!anim && p.scale_anim) p.anim_start = now;
  }
  // Whatever the line changed, the row's entry is held and loaded here.
  hold_current(p);
}

void save(source_call& c, const PicblurParams& p) {
  // The entry is saved by path first so a later parse can find it by name; an invalid index writes
  // unknown, which that parse reports as not found.
  write_param(c, "pic,%s", valid_entry(p.pic) ? g_entries[p.pic].path : "unknown");
  params_save(kKeys, kKeyCount, &p, c);
}

// ------------------------------------------------------------------------ input

// Steps through the entries of the row's bank, wrapping.
void step_entry(PicblurParams& p, int by) {
  if (g_count <= 0 || by == 0) return;
  // Each of the |by| moves walks forward or back, wrapping, to the next entry of the row's bank,
  // giving up after one full lap.
  int i = valid_entry(p.pic) ? p.pic : 0;
  const int dir = by > 0 ? 1 : -1;
  for (int moved = 0, n = by > 0 ? by : -by; moved < n; ++moved) {
    for (int k = 0; k < g_count; ++k) {
      // Banks 0, 1, 0, 1, 0 with pic 0 stop on entry 2 for by 1 and wrap to entry 4 for by -1.
      i = static_cast<int>(pmod(i + dir, g_count));
      if (g_entries[i].bank == p.bank) break;
    }
  }
  // If the bank has no entry at all the choice is kept.
  if (g_entries[i].bank == p.bank) p.pic = i;
}

void browse_step(PicblurParams& p, int by) {
  if (!valid_entry(p.pic)) return;
  Entry& e = g_entries[p.pic];
  if (!e.browse[0]) return;
  char pattern[kPathMax];
  if (!join_path(pattern, sizeof pattern, e.browse, "*.jpg")) return;
  // The folder is counted on each step, so files added since are included; the index wraps with
  // pmod.
  const int n = count_data_files(pattern, false);
  if (n <= 0) return;
  const int next = static_cast<int>(pmod(e.browse_index + by, n));
  char path[kPathMax];
  if (!browse_file(e.browse, next, path, sizeof path)) return;
  picture fresh;
  // On failure the entry keeps its current picture and index.
  if (pictures_dir().load(path, fresh) != 0 || !fresh.pixels) {
    pictures_dir().release(fresh);
    log_error("picblur: load error %s", path);
    return;
  }
  // The picture object stays, so banks and the registry that hold it see the new pixels.
  if (e.own.pixels) pictures_dir().release(e.own);
  e.own.format = fresh.format;
  e.own.width = fresh.width;
  e.own.height = fresh.height;
  e.own.pixels = fresh.pixels;
  e.pic = &e.own;
  // The new generation makes every slot rebuild its scaled copy, a failed entry becomes showable
  // again, and the new path is what save writes.
  e.browse_index = next;
  e.loaded = true;
  e.failed = false;
  ++e.generation;
  std::snprintf(e.path, sizeof e.path, "%s", path);
}

void toggle(uint8_t& v) { v = v ? 0 : 1; }

void input(const source_call& c, PicblurParams& p) {
  if (!c.input) return;
  const source_input& in = *c.input;
  if (in.kind == kInputMouse) {
    // The left button sets the view position as a fraction of the frame.
    if (in.left_button && c.render_width > 0 && c.render_height > 0) {
      p.pos_x = static_cast<float>(in.mouse_x) / static_cast<float>(c.render_width);
      p.pos_y = static_cast<float>(in.mouse_y) / static_cast<float>(c.render_height);
    }
  } else if (in.kind == kInputKnobs) {
    // The row's first knob steps through the bank by its turn.
    if (c.row >= 0 && c.row < kKnobGroups && in.knob_changed[c.row][0]) step_entry(p, in.knob_delta[c.row][0]);
  } else if (in.kind == kInputKeyDown) {
    const int ch = in.character;
    const bool lctrl = (in.modifiers & kModLCtrl) != 0, lalt = (in.modifiers & kModLAlt) != 0;
    const bool ctrl = (in.modifiers & (kModCtrl | kModLCtrl | kModRCtrl)) != 0;
    if (ch >= '0' && ch <= '9') {
      // Digits choose a bank, 10 more with left Ctrl and 20 more with left Alt, and show its first
      // entry; a bank with no entries changes nothing.
      const int bank = ch - '0' + (lctrl ? 10 : 0) + (lalt ? 20 : 0);
      for (int i = 0; i < g_count; ++i)
        if (g_entries[i].bank == bank) {
          p.bank = bank;
          p.pic = i;
          break;
        }
    } else if (lctrl) {
      for (int i = 0; i < g_count; ++i)
        if (g_entries[i].bank == p.bank && g_entries[i].hotkey == ch) {
          p.pic = i;
          break;
        }
    } else if (lalt) {
      if (ch == 'Q') browse_step(p, -1);
      if (ch == 'W') browse_step(p, 1);
    } else if (!ctrl) {
      switch (ch) {
        case 'A': p.rand_size = std::max(0, p.rand_size - 2); break;
        case 'S': p.rand_size = static_cast<int32_t>(std::min<int64_t>(int64_t{p.rand_size} + 2, 1 << 30)); break;
        case 'D': p.rot_size = clamp_int(int64_t{p.rot_size} - 2, -(1 << 30), 1 << 30); break;
        case 'F': p.rot_size = clamp_int(int64_t{p.rot_size} + 2, -(1 << 30), 1 << 30); break;
        case 'G': p.shift_size = clamp_int(int64_t{p.shift_size} - 1, -(1 << 30), 1 << 30); break;
        case 'H': p.shift_size = clamp_int(int64_t{p.shift_size} + 1, -(1 << 30), 1 << 30); break;
        case 'X': p.blur = std::clamp(p.blur + 4, 4, 127); break;
        case 'Z': p.blur = std::clamp(p.blur - 4, 4, 127); break;
        case 'M': p.color_cut = std::clamp(p.color_cut + 1, 0, 7); break;
        case 'N': p.color_cut = std::clamp(p.color_cut - 1, 0, 7); break;
        case 'B': p.color_cut_type = (std::clamp(p.color_cut_type, 0, 2) + 1) % 3; break;
        case 'C': toggle(p.blur_flash); break;
        case 'E': toggle(p.fire); break;
        case 'R': toggle(p.flash); break;
        case 'V': toggle(p.color_cut_rand); break;
        case 'J': toggle(p.red_off); break;
        case 'K': toggle(p.green_off); break;
        case 'L': toggle(p.blue_off); break;
        case 'Q': step_entry(p, -1); break;
        case 'W': step_entry(p, 1); break;
        case 'T':
          p.pos_x = p.pos_y = 0.5f;
          p.rand_size = p.rot_size = p.shift_size = 0;
          break;
        case 'Y':
          // Y picks a position from 0.1 to 0.1 + 255·0.003125 = 0.896875 on each axis.
          p.pos_x = 0.1f + static_cast<float>(engine_rand() & 255) * 0.003125f;
          p.pos_y = 0.1f + static_cast<float>(engine_rand() & 255) * 0.003125f;
          break;
        default: break;
      }
    }
  }
  // Held after any input, so a newly chosen entry loads here rather than during a render.
  hold_current(p);
}

// ----------------------------------------------------------------------- render

int effective_scale(const PicblurParams& p, int64_t t) {
  // scale_anim runs a triangle from scale toward scale_anim_min and back: scale 255, min 0 and
  // time 1000 give 255 at g = 0, 128 at g = 250 and 1 at g = 500; past the half g is mirrored so
  // the descent is retraced.
  if (!p.scale_anim) return p.scale;
  const int64_t period = std::max(2, p.scale_anim_time), half = period / 2;
  int64_t g = pmod(t - p.anim_start, period);
  if (g > half) g = period - g - 1;
  return clamp_int(p.scale - g * (p.scale - p.scale_anim_min - 1) / half, 0, 255);
}

// The picture the view moves over: the entry itself, or its scaled copy in the slot.
struct View {
  const void* pixels = nullptr;
  int format = kPicColour;
  int width = 0, height = 0;  // the row stride is the width
};

View make_view(const PicblurParams& p, int slot, int entry, const picture& pic, int64_t t, int w, int h) {
  // The entry's own pixels are the fallback whenever no scaled copy is made.
  View v{pic.pixels, pic.format, pic.width, pic.height};
  if (slot < 0 || slot >= kRowSlots) return v;
  uint32_t* buf = g_slots.buffer[slot][1];
  const size_t cap = g_slots.pixels[1];
  ScaledKey& key = g_scaled[slot];
  const int64_t pw = pic.width, ph = pic.height;
  int64_t sw, sh;
  bool bands = false;
  if (pw >= w && ph >= h) {
    const int k0 = effective_scale(p, t);
    // A picture at least as large as the output is used as it is when it is a mask, matches one
    // side exactly or scale is 255 or more.
    if (pic.format != kPicColour || pw == w || ph == h || k0 >= 255) return v;
    if (p.scale_wid > 0 || p.scale_hei > 0) {
      // scale_wid and scale_hei fix the copy's size, never below the output, the side left at 0
      // following the aspect.
      sw = p.scale_wid > 0 ? std::max<int64_t>(p.scale_wid, w) : std::max<int64_t>(w, pw * std::max(p.scale_hei, h) / ph);
      sh = p.scale_hei > 0 ? std::max<int64_t>(p.scale_hei, h) : std::max<int64_t>(h, ph * sw / pw);
    } else {
      // Otherwise scale interpolates each side between the output fit (width l at output height)
      // and full size, and k rises until the copy covers the output: 1600×1200 into 640×480 at
      // scale 128 gives 1120×840.
      const int64_t l = pw * h / ph;
      int64_t k = k0;
      do {
        sw = l + k * (pw - l) / 256;
        sh = h + k * (ph - h) / 256;
      } while ((sw < w || sh < h) && ++k <= 256);
    }
  } else {
    // Smaller than the output: as wide as the output, the aspect kept, black bands above and below.
    sw = w;
    sh = std::max<int64_t>(1, ph * w / pw);
    bands = sh < h;
  }
  const int64_t bh = bands ? h : sh;
  // A copy that would not fit the slot's buffer falls back to the unscaled entry.
  if (!buf || sw <= 0 || bh <= 0 || static_cast<uint64_t>(sw * bh) > cap) return v;
  // Rebuilt only when the entry, its generation or the size changed since the last build.
  if (key.entry != entry || key.generation != g_entries[entry].generation || key.width != sw || key.height != bh) {
    // A picture still shorter than the output sits centred between black bands: 320×200 into
    // 640×480 becomes 640×400 starting at row 40 of a 480-row copy.
    const int top = bands ? static_cast<int>((h - sh) / 2) : 0;
    if (pic.format == kPicColour) {
      if (bands) std::memset(buf, 0, static_cast<size_t>(sw * bh) * 4);
      stretch_frame(buf + static_cast<size_t>(top) * sw, static_cast<int>(sw), static_cast<int>(sh), static_cast<int>(sw),
                    pic.px(), pic.width, pic.height, pic.width);
    } else {
      // Mask pictures keep one byte per pixel, so the buffer is used as bytes.
      uint8_t* bytes = reinterpret_cast<uint8_t*>(buf);
      if (bands) std::memset(bytes, 0, static_cast<size_t>(sw * bh));
      stretch_mask(bytes + static_cast<size_t>(top) * sw, static_cast<int>(sw), static_cast<int>(sh), static_cast<int>(sw),
                   pic.bytes(), pic.width, pic.height, pic.width);
    }
    key = {entry, g_entries[entry].generation, static_cast<int>(sw), static_cast<int>(bh)};
  }
  v.pixels = buf;
  v.width = static_cast<int>(sw);
  v.height = static_cast<int>(bh);
  return v;
}

// A GIF entry's current frame centred on (W x pos_x, H x pos_y) in the slot's second buffer,
// cleared first: its transparent pixels stay black. An empty view when the slot has no buffer.
View gif_view(const PicblurParams& p, int slot, const Entry& e, int w, int h) {
  // Needs a frame-sized buffer; without one the empty view makes render clear the frame.
  if (slot < 0 || slot >= kRowSlots || !g_slots.buffer[slot][1] ||
      g_slots.pixels[1] < static_cast<size_t>(w) * static_cast<size_t>(h) || e.anim->frames.empty())
    return View();
  uint32_t* buf = g_slots.buffer[slot][1];
  g_scaled[slot] = ScaledKey();  // the buffer no longer holds a scaled copy
  const auto& frames = e.anim->frames;
  // The shown frame is floor(gif_pos) wrapped into the frame count.
  const picture& f = frames[static_cast<size_t>(pmod(to_i64(std::floor(p.gif_pos)), static_cast<int64_t>(frames.size())))];
  std::memset(buf, 0, static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  const int64_t fx = to_i64(static_cast<double>(w) * p.pos_x) - f.width / 2;
  const int64_t fy = to_i64(static_cast<double>(h) * p.pos_y) - f.height / 2;
  // The frame is clipped to the buffer; src is offset by -fx so src[x] is the frame's column x -
  // fx.
  const int64_t x0 = std::max<int64_t>(0, fx), x1 = std::min<int64_t>(w, fx + f.width);
  const int64_t y0 = std::max<int64_t>(0, fy), y1 = std::min<int64_t>(h, fy + f.height);
  for (int64_t y = y0; y < y1; ++y) {
    const uint32_t* src = f.px() + static_cast<size_t>(y - fy) * static_cast<size_t>(f.width) - fx;
    uint32_t* dst = buf + static_cast<size_t>(y) * static_cast<size_t>(w);
    // Pixels with a zero fourth byte stay black, so transparent areas do not show what the buffer
    // held before.
    for (int64_t x = x0; x < x1; ++x) dst[x] = (src[x] >> 24) ? src[x] : 0u;
  }
  View v;
  v.pixels = buf;
  v.width = w;
  v.height = h;
  return v;
}

int row_random(int row) { return row >= 0 && row < kRowCount ? row_rand(row) : 0; }

// trail = T[ks][source] + T[kt][trail] per colour byte (saturating), the fourth byte the source's.
void blend_row(uint32_t* trail, const uint32_t* src, int n, uint32_t ks, uint32_t kt) {
  // ks + kt is 127, or 128 with blur_flash, and ×33027 >> 22 divides by about 127: blur 64 gives
  // ks 63 and kt 64, so source 200 over trail 100 becomes 99 + 50 = 149. blur_flash's extra 1 can
  // pass 255, hence the saturation.
  for (int x = 0; x < n; ++x) {
    const uint32_t s = src[x], d = trail[x];
    uint32_t out = s & 0xFF000000u;
    for (int sh = 0; sh < 24; sh += 8) {
      const uint32_t v = ((((s >> sh) & 0xFF) * ks * 33027u) >> 22) + ((((d >> sh) & 0xFF) * kt * 33027u) >> 22);
      out |= (v > 255 ? 255 : v) << sh;
    }
    trail[x] = out;
  }
}

void blend_row_grey(uint32_t* trail, const uint8_t* src, int n, uint32_t ks, uint32_t kt) {
  for (int x = 0; x < n; ++x) {
    const uint32_t g = src[x], d = trail[x];
    const uint32_t a = (g * ks * 33027u) >> 22;
    // The grey byte also becomes the fourth byte.
    uint32_t out = g << 24;
    for (int sh = 0; sh < 24; sh += 8) {
      const uint32_t v = a + ((((d >> sh) & 0xFF) * kt * 33027u) >> 22);
      out |= (v > 255 ? 255 : v) << sh;
    }
    trail[x] = out;
  }
}

// A black frame crossed by two half-transparent white diagonals marks an entry that cannot be
// shown.
void failure_pattern(const source_call& c) {
  clear_frame(c);
  blend_line(c.frame, 0, 0, 639, 479, 255, 255, 255, 128, false);
  blend_line(c.frame, 0, 479, 639, 0, 255, 255, 255, 128, false);
}

void render(const source_call& c, const PicblurParams& p) {
  if (!c.frame || c.width <= 0 || c.height <= 0) return;
  const int w = c.width, h = c.height;
  // Each row's trail lives in buffer 0 of its slot and is kept from frame to frame.
  const int slot = row_slot_find(g_slots, c.params);
  uint32_t* trail = slot >= 0 ? g_slots.buffer[slot][0] : nullptr;
  if (w != c.render_width || h != c.render_height || !trail || g_count == 0 || !valid_entry(p.pic)) {
    clear_frame(c);
    return;
  }
  const Entry& e = g_entries[p.pic];
  // An entry not loaded, failed or of another format shows the failure pattern rather than a black
  // frame.
  if (e.failed || !e.loaded || !e.pic || !e.pic->pixels || e.pic->width <= 0 || e.pic->height <= 0 ||
      (e.pic->format != kPicColour && e.pic->format != kPicMask)) {
    failure_pattern(c);
    return;
  }
  const int64_t t = c.time;
  const View v = e.anim ? gif_view(p, slot, e, w, h) : make_view(p, slot, p.pic, *e.pic, t, w, h);
  if (!v.pixels) {
    clear_frame(c);
    return;
  }

  // The view's corner inside the (scaled) picture.
  const int64_t room_x = std::max<int64_t>(0, v.width - w), room_y = std::max<int64_t>(0, v.height - h);
  // room is how far the view can pan: pos_x 0.5 over a 1120-wide copy in a 640-wide frame puts the
  // corner at 240.
  double x = static_cast<double>(room_x) * p.pos_x, y = static_cast<double>(room_y) * p.pos_y;
  if (p.rand_size > 0) {
    // rand_size jitters the corner by about ±rand_size/2 each frame, rot_size circles it as
    // rot_pos grows, and shift_size moves it toward the picture's top left.
    x += row_random(c.row) % p.rand_size - p.rand_size / 2;
    y += row_random(c.row) % p.rand_size - p.rand_size / 2;
  }
  x += std::sin(static_cast<double>(p.rot_pos)) * p.rot_size - p.shift_size;
  y += std::cos(static_cast<double>(p.rot_pos)) * p.rot_size - p.shift_size;
  // The corner is clamped so the view stays inside the picture.
  const int64_t x0 = std::clamp<int64_t>(to_i64(x), 0, room_x), y0 = std::clamp<int64_t>(to_i64(y), 0, room_y);
  // A picture narrower or shorter than the frame updates only that part of the trail; the rest is
  // left as it was.
  const int cols = static_cast<int>(std::min<int64_t>(w, v.width)), rows_shown = static_cast<int>(std::min<int64_t>(h, v.height));

  if (p.fire) fire_smear(trail, w, h);  // the trail burns upward
  const int blur = std::clamp(p.blur, 0, 127);
  const uint32_t ks = static_cast<uint32_t>(127 - blur + (p.blur_flash ? 1 : 0)), kt = static_cast<uint32_t>(blur);
  for (int r = 0; r < rows_shown; ++r) {
    uint32_t* d = trail + static_cast<size_t>(r) * w;
    const size_t at = static_cast<size_t>(y0 + r) * static_cast<size_t>(v.width) + static_cast<size_t>(x0);
    if (v.format == kPicColour)
      blend_row(d, static_cast<const uint32_t*>(v.pixels) + at, cols, ks, kt);
    else
      blend_row_grey(d, static_cast<const uint8_t*>(v.pixels) + at, cols, ks, kt);
  }
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  // flash inverts the trail itself, so the inversion feeds into the next frame's blend.
  if (p.flash)
    for (size_t i = 0; i < n; ++i) trail[i] ^= 0xFFFFFFu;

  // color_cut_rand draws the cut afresh each frame from the row's random stream.
  const int cut = p.color_cut_rand ? row_random(c.row) % 4 : std::clamp(p.color_cut, 0, 7);
  const uint32_t m = kCutMask[cut];
  const uint32_t channels = (p.red_off ? 0u : 0xFF0000u) | (p.green_off ? 0u : 0xFF00u) | (p.blue_off ? 0u : 0xFFu);
  uint32_t* out = c.frame;
  switch (std::clamp(p.color_cut_type, 0, 2)) {
    case 0: {
      // Mode 0 ORs the cut's low bits into each byte and zeroes disabled channels, keeping the
      // fourth byte.
      const uint32_t keep = channels | 0xFF000000u, set = m * 0x010101u;
      for (size_t i = 0; i < n; ++i) out[i] = (trail[i] | set) & keep;
      break;
    }
    case 1: {
      // Mode 1 keeps only the high bits the mask leaves, in enabled channels: cut 0 keeps each
      // byte's top bit, 128 or 0.
      const uint32_t keep = ((255 - m) * 0x010101u & channels) | 0xFF000000u;
      for (size_t i = 0; i < n; ++i) out[i] = trail[i] & keep;
      break;
    }
    default: {
      // Mode 2 thresholds the sum of the three bytes: cut 7 gives limit 673, so only pixels
      // summing above it turn white and all others black; channel switches do not apply and the
      // fourth byte is 0.
      const uint32_t limit = static_cast<uint32_t>(cut) * 96 + 1;
      for (size_t i = 0; i < n; ++i) {
        const uint32_t px = trail[i];
        const uint32_t sum = (px & 0xFF) + ((px >> 8) & 0xFF) + ((px >> 16) & 0xFF);
        out[i] = sum > limit ? 0xFFFFFFu : 0u;
      }
      break;
    }
  }
}

void unload() {
  if (!g_loaded) return;
  free_catalogue();
  row_slots_free(g_slots);
  for (auto& k : g_scaled) k = ScaledKey();
  g_loaded = false;
}

}  // namespace


// The generic panel: the parameter table and the words the module takes besides it.
const param_panel kPanel{kKeys, kKeyCount, "letter keys"};

void picblur_proc(int msg, source_call& c) {
  PicblurParams& p = c.params ? *static_cast<PicblurParams*>(c.params) : g_picblur;
  switch (msg) {
    case msg_gui:
      answer_gui(c, kPanel);
      break;
    case msg_load:
      unload();
      load_catalogue();
      // The second buffer is sized for the catalogue as loaded; on failure the catalogue is
      // dropped again and g_loaded stays false.
      if (!row_slots_alloc(g_slots, c, render_frame_pixels(c), scaled_capacity(c))) {
        free_catalogue();
        c.error = 1;
        break;
      }
      g_loaded = true;
      break;
    case msg_loaded: {
      // The pictures every other module registered join the catalogue in bank 0.
      const picture_directory& d = pictures_dir();
      // Pictures other modules own join bank 0 once every module has loaded.
      const int n = d.count_not_owned("picblur");
      for (int i = 0; i < n; ++i) picture_added(d.nth_not_owned(i, "picblur"));
      // The newcomers may need a larger scaled copy; if that allocation fails the slots are asked
      // for again with a scaled size of 0.
      const size_t need = scaled_capacity(c);
      if (g_loaded && need > g_slots.pixels[1] && !row_slots_alloc(g_slots, c, render_frame_pixels(c), need))
        row_slots_alloc(g_slots, c, render_frame_pixels(c), 0);
      break;
    }
    case msg_picture_added:
      picture_added(c.new_picture);
      break;
    case msg_attach:
      // The fresh record shows entry 0, held at once so it loads before the first render.
      g_picblur = PicblurParams();
      if (const int slot = row_slots_message(g_slots, msg, c, SlotCopy::Copied); slot >= 0) g_scaled[slot] = ScaledKey();
      hold_current(g_picblur);
      break;
    case msg_copy: {
      // The copy takes the source slot's key only when the two slots differ.
      const int from = row_slot_find(g_slots, c.copied_from);
      if (const int slot = row_slots_message(g_slots, msg, c, SlotCopy::Copied); slot >= 0)
        g_scaled[slot] = from >= 0 && from != slot ? g_scaled[from] : ScaledKey();
      // The copied record still names the source row's held entry, so that entry is counted once
      // more to balance this row's own later release.
      if (valid_entry(p.held)) ++g_entries[p.held].users;
      hold_current(p);
      break;
    }
    case msg_detach:
      // The hold is released before the slot goes, so a noload entry can unload when this was its
      // last row.
      release_hold(p);
      row_slots_message(g_slots, msg, c, SlotCopy::Copied);
      break;
    case msg_tick:
      // rot_pos grows by step·rot_speed·0.01·0.0078125·0.05, so rot_speed 128 gives 0.0005 radians
      // per step unit.
      p.rot_pos += static_cast<float>(c.step * p.rot_speed * 0.01 * 0.0078125 * 0.05);
      hold_current(p);
      if (valid_entry(p.pic) && g_entries[p.pic].anim && !g_entries[p.pic].anim->frames.empty()) {
        const auto frames = static_cast<float>(g_entries[p.pic].anim->frames.size());
        // gif_speed 8192 advances one frame per step unit and the default 128 a sixty-fourth; fmod
        // wraps the position by the frame count.
        p.gif_pos = std::fmod(p.gif_pos + static_cast<float>(p.gif_speed * c.step) / 8192.0f, frames);
      }
      break;
    case msg_input:
      input(c, p);
      break;
    case msg_render:
      render(c, p);
      break;
    case msg_save:
      save(c, p);
      break;
    case msg_parse:
      parse(p, c.line, c.time);
      break;
    case msg_shutdown:
      unload();
      break;
    default:
      break;
  }
  report_block(c, g_picblur);
}

}  // namespace vx
