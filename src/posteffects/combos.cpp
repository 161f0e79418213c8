/*
 * Keeps a table of saved effect combos, each a name, a description, an icon and one fixed-size
 * settings record, and moves them into per-row live records. The record size, the field layout and
 * the callbacks come from the installed hooks, so combos_set_hooks must run before combos_load;
 * until it has sized the buffers, ready() fails and every public call returns at once. A row takes
 * a combo either by a whole-record copy or by a cross-fade that combo_tick advances from the
 * snapshot in g_from toward the target slot. Autochange steps through a row's selected slots,
 * combo_line turns text commands into these calls, and save_combo writes the live record out as a
 * new file with an icon cut from the frame.
 */
#include "posteffects/combos.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "config/config.h"
#include "core/log.h"
#include "core/random.h"
#include "core/run_state.h"
#include "data/datafile.h"
#include "data/fields.h"
#include "data/paths.h"
#include "gfx/frames.h"
#include "mixer/mixer.h"

namespace vx {

namespace {

// Supplies the record size, the field descriptions and the callbacks; everything below reads its
// fields.
combo_hooks g_hooks;
combo g_combos[kComboSlots];
// 451 records: the slots and the default record; one "from" record per row.
std::vector<uint8_t> g_records;
// The row's live record as it was when its fade started; fade_step blends from this toward the
// target slot's record.
std::vector<uint8_t> g_from[kComboRows];
combo_row_state g_rows[kComboRows];
// Raised by load_file and save_combo, lowered by delete_selected, cleared by free_slots.
int g_used = 0;

const char* const kFolder = "vexmira\\combos\\";

// True only once combos_set_hooks has sized g_records for the current record_size; combos_free
// keeps that size, so the table stays ready.
bool ready() {
  return g_hooks.record_size > 0 && g_hooks.defaults && g_hooks.parse && g_records.size() ==
                                                                           g_hooks.record_size * (kComboSlots + 1);
}

uint8_t* record_at(int slot) { return g_records.data() + size_t(slot) * g_hooks.record_size; }
bool valid_row(int row) { return row >= 0 && row < kComboRows; }

// Copies at most cap - 1 characters and always terminates, so cap must be at least 1; with upper,
// "warp" becomes "WARP".
void copy_text(char* dst, size_t cap, const char* src, bool upper) {
  size_t n = 0;
  for (; src[n] && n + 1 < cap; ++n) dst[n] = upper ? char(std::toupper(uint8_t(src[n]))) : src[n];
  dst[n] = 0;
}

// Everything after the first comma, trimmed.
std::string rest_after_comma(const char* line) {
  // "$combo_desc, soft, blue\r" gives "soft, blue": the inner commas stay, only the outer blanks
  // and line ends go.
  const char* c = std::strchr(line, ',');
  if (!c) return std::string();
  std::string v(c + 1);
  size_t a = v.find_first_not_of(" \t");
  size_t b = v.find_last_not_of(" \t\r\n");
  return a == std::string::npos ? std::string() : v.substr(a, b - a + 1);
}

// Records are read as arrays of 32-bit fields, indexed by the field positions the hooks give.
int32_t* words(void* rec) { return static_cast<int32_t*>(rec); }

// The lowest unused slot, or -1 when every slot is taken.
int first_free() {
  for (int i = 0; i < kComboSlots; ++i)
    if (!g_combos[i].used) return i;
  return -1;
}

// Releases every icon and blanks every slot; the slot records themselves are left as they are.
void free_slots() {
  for (combo& c : g_combos) {
    free_picture(c.icon);
    c = combo();
  }
  g_used = 0;
}

void load_icon(combo& c, const std::string& icon) {
  // An empty icon name falls back to the shared no-icon picture; any other name is looked up in
  // the combo folder.
  std::string name = icon.empty() ? std::string("vexmira\\gui\\wpe_combo_noicon.tga") : kFolder + icon;
  // The icon name comes from a file: a name that could leave the data tree is not read.
  if (!data_name_is_safe(name.c_str())) return;
  load_picture(name.c_str(), c.icon);
}

// One combo file into the slots. The record starts from the defaults, so a file never carries
// settings over from the file read before it.
void load_file(const char* file, void* scratch) {
  // A name that holds a backslash is taken as a full data path; a bare name is looked up in the
  // combo folder.
  std::string path = std::strchr(file, '\\') ? std::string(file) : kFolder + std::string(file);
  std::string text;
  if (!data_name_is_safe(path.c_str()) || !read_data_text(path.c_str(), text)) {
    log_message("> error loading %s combo", file);
    return;
  }
  g_hooks.defaults(scratch);
  char name[64] = {}, desc[64] = {};
  std::string icon;
  int want = -1;
  size_t pos = 0;
  char line[129];
  const auto* buf = reinterpret_cast<const uint8_t*>(text.data());
  // Blank lines and lines starting with # or ; are skipped, $ lines set the header values, and
  // every other line goes to the parse hook, which fills the scratch record.
  while (next_line(buf, text.size(), pos, line, sizeof line, true)) {
    if (!line[0] || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '$') {
      char key[32];
      read_field(line, key, sizeof key, 0, ',', true);
      const std::string value = rest_after_comma(line);
      if (!std::strcmp(key, "$combo_name")) copy_text(name, sizeof name, value.c_str(), true);
      else if (!std::strcmp(key, "$combo_desc")) copy_text(desc, sizeof desc, value.c_str(), false);
      else if (!std::strcmp(key, "$combo_pos")) {
        char v[32];
        read_field(line, v, sizeof v, 1, ',', true);
        // "<free>" asks for the first free slot; anything else is the wanted slot number.
        want = !std::strcmp(v, "<free>") ? -1 : parse_int(v);
      } else if (!std::strcmp(key, "$combo_icon")) {
        char v[80];
        read_field(line, v, sizeof v, 1, ',', true);
        icon = v;
      }
      continue;
    }
    g_hooks.parse(scratch, line);
  }
  int slot = want;
  // When two files both ask for slot 3, the one read first in the sorted listing keeps it and the
  // second is dropped rather than moved.
  if (want == -1) slot = first_free();
  else if (want < 0 || want >= kComboSlots || g_combos[want].used) slot = -1;
  if (slot < 0) {
    log_message("> combo %s dropped: slot %d is taken or out of range", file, want);
    return;
  }
  combo& c = g_combos[slot];
  c.used = true;
  std::memcpy(c.name, name, sizeof name);
  std::memcpy(c.desc, desc, sizeof desc);
  load_icon(c, icon);
  // The parsed settings become the slot's record only now that a slot is known.
  std::memcpy(record_at(slot), scratch, g_hooks.record_size);
  ++g_used;
}

// The k-th (0-based) selected, used slot of a row, or -1.
int nth_selected(const combo_row_state& r, int k) {
  // k counts down over the selected, used slots; with slots 2, 7 and 9 selected, k = 1 gives 7.
  for (int i = 0; i < kComboSlots; ++i)
    if (r.selected[i] && g_combos[i].used && k-- == 0) return i;
  return -1;
}

int count_selected(const combo_row_state& r) {
  int n = 0;
  for (int i = 0; i < kComboSlots; ++i) n += r.selected[i] && g_combos[i].used;
  return n;
}

// wrap(-5, 640) is 635 and wrap(700, 640) is 60; a size of 0 or less gives 0.
int wrap(int v, int m) {
  if (m <= 0) return 0;
  v %= m;
  return v < 0 ? v + m : v;
}

int onoff(const char* v) {
  if (!std::strcmp(v, "off")) return 0;
  if (!std::strcmp(v, "on")) return 1;
  // A value parse_int reads as 0 counts as off only when it begins with 0, + or -, so "0" and "-0"
  // are off while other text that reads as 0 stays on.
  return (parse_int(v) == 0 && (v[0] == '0' || v[0] == '-' || v[0] == '+')) ? 0 : 1;
}

// The deluxe state of a switch: 1 fading out, 2 fading in, 0 when both sides agree.
int8_t deluxe_state(int32_t a, int32_t b) {
  // a is the field before the fade, b its target: a = 1, b = 0 gives 1; a = 0, b = 5 gives 2; 3
  // and 5 give 0.
  if ((a != 0) == (b != 0)) return 0;
  return a ? 1 : 2;
}

void end_fade(int row) {
  combo_row_state& r = g_rows[row];
  // The whole target record goes in, then the position is set to the end point start_combo worked
  // out, where the target's shift speeds would have carried it.
  apply_combo(row, r.target);
  int32_t* live = words(g_hooks.row_record(row));
  if (g_hooks.pos_x >= 0) live[g_hooks.pos_x] = r.end_x;
  if (g_hooks.pos_y >= 0) live[g_hooks.pos_y] = r.end_y;
  r.running = false;
  r.fade_pos = 0;
  r.fade_level = 0;
  std::memset(r.deluxe_state, 0, sizeof r.deluxe_state);
}

// One step of the cross-fade at t of T.
void fade_step(int row, int ticks) {
  combo_row_state& r = g_rows[row];
  // T is fade_length tenths, counted in ticks: fade_length 3 gives T = 30, and at elapsed 15,
  // fade_pos is 15 * 255 / 30 = 127 and a number field going from 100 to 200 reads 150.
  const int T = std::max(1, r.fade_length) * 10;
  const int t = std::min(r.elapsed, T);
  r.fade_pos = t * 255 / T;
  const int32_t* F = words(g_from[row].data());
  const int32_t* G = words(record_at(r.target));
  int32_t* out = words(g_hooks.row_record(row));
  const bool late = t >= T / 2;
  for (int i = 0; i < g_hooks.field_count; ++i) {
    const combo_field& d = g_hooks.fields[i];
    switch (d.kind) {
      case cf_number: out[i] = F[i] + int32_t((int64_t(G[i]) - F[i]) * t / T); break;
      // Choices flip at the halfway point of the fade.
      case cf_choice: out[i] = late ? G[i] : F[i]; break;
      // A switch that is on before the fade stays on until end_fade; one that turns on does so
      // from the first step.
      case cf_switch: out[i] = F[i] ? F[i] : G[i]; break;
      case cf_level: {
        const int o = d.owner;
        const bool off_f = o >= 0 && !F[o], off_g = o >= 0 && !G[o];
        int32_t a = F[i], b = G[i];
        // Without a neutral value the side whose owner switch is off takes the other side's level,
        // so the level holds still; with one, the off side counts as that value, so a level fading
        // in from an off owner rises from neutral.
        if (d.neutral == kComboNoNeutral) {
          if (off_f && !off_g) a = b;
          else if (off_g && !off_f) b = a;
        } else {
          if (off_f) a = d.neutral;
          if (off_g) b = d.neutral;
        }
        out[i] = a + int32_t((int64_t(b) - a) * t / T);
        break;
      }
      case cf_colour: {
        int32_t v = 0;
        // Each of the low three bytes moves on its own and the top byte is always 0: 0x0000FF to
        // 0x00FF00 at 15 of 30 gives 0x007F80.
        for (int sh = 0; sh < 24; sh += 8) {
          const int a = (F[i] >> sh) & 255, b = (G[i] >> sh) & 255;
          v |= (a + (b - a) * t / T) << sh;
        }
        out[i] = v;
        break;
      }
      default: break;
    }
  }
  // Deluxe fields whose on-ness differs are held at 1 through the fade, and their state and the
  // fade level are published in the row state for readers of combo_row; indices outside the record
  // are skipped.
  if (r.deluxe) {
    r.fade_level = r.fade_pos;
    for (int k = 0; k < kComboDeluxe; ++k) {
      const int fi = g_hooks.deluxe_field[k];
      if (fi < 0 || fi >= g_hooks.field_count) continue;
      r.deluxe_state[k] = deluxe_state(F[fi], G[fi]);
      out[fi] = r.deluxe_state[k] ? 1 : F[fi];
    }
  }
  if (g_hooks.pos_x >= 0) out[g_hooks.pos_x] = r.start_x + int32_t(int64_t(r.end_x - r.start_x) * t / T);
  if (g_hooks.pos_y >= 0) out[g_hooks.pos_y] = r.start_y + int32_t(int64_t(r.end_y - r.start_y) * t / T);
  // Elapsed moves only after the fields are written, so the first step shows the snapshot itself
  // and the step that reaches T hands over to end_fade.
  r.elapsed += std::max(0, ticks);
  if (r.elapsed >= T) end_fade(row);
}

// combo_tick calls this only while no fade runs, so the timer stands still during a fade.
void autochange_step(int row, int ticks) {
  combo_row_state& r = g_rows[row];
  r.timer += std::max(0, ticks);
  const int n = count_selected(r);
  if (n == 0) return;
  // Each step lasts 50 ticks per unit of autochange_time, and a cycle has n steps, or 2n - 1 for
  // pingpong.
  const int period = 50 * std::clamp(r.autochange_time, 1, 255);
  const int cycle = period * (r.mode == mode_pingpong ? 2 * n - 1 : n);
  if (r.timer >= cycle) r.timer = 0;
  int k = r.timer / period;
  // A combo starts only when the step index changes, not on every tick of a step.
  if (k == r.last) return;
  r.last = k;
  // Downward reverses the order: with three selected slots, steps 0, 1, 2 pick the third, second
  // and first.
  if (r.mode == mode_downward) k = n - k - 1;
  else if (r.mode == mode_pingpong && k >= n) k = 2 * n - k - 1;
  else if (r.mode == mode_rand) k = engine_rand() % n;
  const int slot = nth_selected(r, k);
  if (slot >= 0) start_combo(row, slot);
}

}  // namespace

// Setting the hooks again discards every loaded combo, since the records are resized to the new
// record_size.
void combos_set_hooks(const combo_hooks& h) {
  free_slots();
  g_hooks = h;
  g_records.assign(h.record_size * (kComboSlots + 1), 0);
  for (int r = 0; r < kComboRows; ++r) {
    g_from[r].assign(h.record_size, 0);
    combo_row_reset(r);
  }
  // The default record is filled here so that it can be applied even before any file is loaded.
  if (h.defaults && h.record_size) h.defaults(record_at(kComboDefault));
}

// After the files are read, the default record is filled again and copied into row 0's live
// record, and every row's selection, autochange and fade state is reset.
void combos_load() {
  if (!ready()) return;
  log_message(". loading combos");
  free_slots();
  std::vector<uint8_t> scratch(g_hooks.record_size);
  const char* pattern = "vexmira\\combos\\*.cmb";
  const int files = count_data_files(pattern, false);
  // The listing is sorted; names are copied because the next lookup reuses the buffer.
  for (int i = 0; i < files; ++i) {
    bool dir = false;
    const char* name = data_file_name(pattern, i, false, &dir);
    // Directories in the listing are skipped.
    if (!name || dir) continue;
    const std::string file(name);
    load_file(file.c_str(), scratch.data());
  }
  void* row0 = g_hooks.row_record ? g_hooks.row_record(0) : nullptr;
  g_hooks.defaults(record_at(kComboDefault));
  if (row0) std::memcpy(row0, record_at(kComboDefault), g_hooks.record_size);
  for (int r = 0; r < kComboRows; ++r) combo_row_reset(r);
}

void load_combos() { combos_load(); }

// The size of g_records is kept, so ready() stays true while every slot and the default record are
// zeroed.
void combos_free() {
  free_slots();
  g_records.assign(g_records.size(), 0);
}

const combo* combo_slot(int slot) { return slot >= 0 && slot < kComboSlots ? &g_combos[slot] : nullptr; }

// Unlike combo_slot, this also accepts the default record's index.
const void* combo_record(int slot) {
  if (!ready() || slot < 0 || slot > kComboDefault) return nullptr;
  return record_at(slot);
}

int combo_used_count() { return g_used; }

combo_row_state* combo_row(int row) { return valid_row(row) ? &g_rows[row] : nullptr; }

void combo_row_reset(int row) {
  if (valid_row(row)) g_rows[row] = combo_row_state();
}

// Only the row state and the fade snapshots move; the live records belong to the hooks and stay
// where they are.
void combo_exchange_rows(int a, int b) {
  if (!valid_row(a) || !valid_row(b) || a == b) return;
  std::swap(g_rows[a], g_rows[b]);
  std::swap(g_from[a], g_from[b]);
}

// Moves row `last` to row 0 and shifts the rows before it down by one: rows A, B, C with last = 2
// become C, A, B.
void combo_rotate_rows(int last) {
  if (last < 1 || last >= kComboRows) return;
  for (int r = last; r > 0; --r) combo_exchange_rows(r, r - 1);
}

void apply_combo(int row, int slot) {
  if (!ready() || !valid_row(row) || slot < 0 || slot > kComboDefault || !g_hooks.row_record) return;
  if (slot < kComboSlots && !g_combos[slot].used) return;
  void* live = g_hooks.row_record(row);
  if (!live) return;
  // A whole-record copy, after which the restored hook lets the owner react to the new settings.
  std::memcpy(live, record_at(slot), g_hooks.record_size);
  if (g_hooks.restored) g_hooks.restored(row);
}

void start_combo(int row, int slot) {
  if (!ready() || !valid_row(row) || slot < 0 || slot > kComboDefault || !g_hooks.row_record) return;
  if (slot < kComboSlots && !g_combos[slot].used) return;
  combo_row_state& r = g_rows[row];
  // With fading off, a start is the same as an immediate apply.
  if (!r.fade) {
    apply_combo(row, slot);
    return;
  }
  void* live = g_hooks.row_record(row);
  if (!live) return;
  // A start during a running fade snapshots the current blend, so the new fade begins from where
  // the old one stood.
  std::memcpy(g_from[row].data(), live, g_hooks.record_size);
  r.target = slot;
  r.elapsed = 0;
  r.fade_pos = 0;
  r.running = true;
  // Where the target's own shift speeds take its position over the fade.
  const int32_t* G = words(record_at(slot));
  const int32_t* F = words(live);
  const int L = std::max(1, r.fade_length) * 10;
  const int w = std::max(1, render_width), h = std::max(1, render_height);
  auto end = [&](int pos, int speed) {
    if (pos < 0) return 0;
    const int delay = g_hooks.shift_delay >= 0 ? G[g_hooks.shift_delay] : 0;
    const int v = speed >= 0 ? G[speed] : 0;
    // The end is the target's position plus the distance shift_distance gives for L ticks at the
    // target's speed and delay; at width 640, x = 600 plus 100 wraps to 60.
    return G[pos] + shift_distance(L, v, delay);
  };
  r.start_x = g_hooks.pos_x >= 0 ? F[g_hooks.pos_x] : 0;
  r.start_y = g_hooks.pos_y >= 0 ? F[g_hooks.pos_y] : 0;
  r.end_x = wrap(end(g_hooks.pos_x, g_hooks.shift_x), w);
  r.end_y = wrap(end(g_hooks.pos_y, g_hooks.shift_y), h);
  if (g_hooks.restored) g_hooks.restored(row);
}

// True when a fade ran this tick, including the tick that ends it, or when autochange started one.
bool combo_tick(int row, int ticks) {
  if (!ready() || !valid_row(row) || !g_hooks.row_record) return false;
  combo_row_state& r = g_rows[row];
  if (r.running) {
    fade_step(row, ticks);
    return true;
  }
  if (r.autochange) autochange_step(row, ticks);
  return r.running;
}

void combo_set_fade_length(int row, int units) {
  if (valid_row(row)) g_rows[row].fade_length = std::clamp(units, 1, 255);
}

// Returns true for every known command, even one that changed nothing, and false for anything
// else.
bool combo_line(int row, const char* line) {
  if (!valid_row(row) || !line) return false;
  char f0[32], f1[32], f2[32];
  read_field(line, f0, sizeof f0, 0, ',', true);
  read_field(line, f1, sizeof f1, 1, ',', true);
  read_field(line, f2, sizeof f2, 2, ',', true);
  combo_row_state& r = g_rows[row];
  if (!std::strcmp(f0, "apply")) {
    if (!f1[0]) return true;
    if (!std::strcmp(f1, "rnd") || !std::strcmp(f1, "rnd_sel")) {
      // Candidates from all 450 slots.
      const bool sel = f1[3] == '_';
      for (int tries = 0; tries < 100; ++tries) {
        const int s = engine_rand() % kComboSlots;
        if (g_combos[s].used && (!sel || r.selected[s])) {
          start_combo(row, s);
          break;
        }
      }
    } else if (!std::strcmp(f1, "def")) {
      start_combo(row, kComboDefault);
    } else {
      // The number is clamped to the first page, so "apply,75" applies slot 49 when it is used.
      const int s = std::clamp(parse_int(f1), 0, 49);
      if (g_combos[s].used) start_combo(row, s);
    }
    return true;
  }
  if (!std::strcmp(f0, "select")) {
    // The on or off value is the third field, as in "select,all,on".
    const bool on = onoff(f2) != 0;
    if (!std::strcmp(f1, "all")) {
      for (int i = 0; i < kComboSlots; ++i)
        if (g_combos[i].used) r.selected[i] = on;
    } else {
      const int s = std::clamp(parse_int(f1), 0, 49);
      if (g_combos[s].used) r.selected[s] = on;
    }
    return true;
  }
  // The panel's pages reach every slot, where "apply" and "select" keep to the first page.
  if (!std::strcmp(f0, "apply_slot")) {
    const int s = parse_int(f1);
    if (f1[0] && s >= 0 && s < kComboSlots && g_combos[s].used) start_combo(row, s);
    return true;
  }
  if (!std::strcmp(f0, "select_slot")) {
    const int s = parse_int(f1);
    if (f1[0] && s >= 0 && s < kComboSlots && g_combos[s].used) r.selected[s] = onoff(f2) != 0;
    return true;
  }
  if (!std::strcmp(f0, "autochange")) {
    const bool was = r.autochange;
    r.autochange = onoff(f1) != 0;
    // Switched on, the cycle starts from its first step.
    if (r.autochange && !was) {
      r.timer = 0;
      r.last = -1;
    }
    return true;
  }
  if (!std::strcmp(f0, "autochange_fade_time")) {
    combo_set_fade_length(row, parse_int(f1));
    return true;
  }
  if (!std::strcmp(f0, "delete")) {
    delete_selected(row);
    return true;
  }
  if (!std::strcmp(f0, "save")) {
    // save,<name>,<description>: the description may hold commas of its own.
    const char* desc = line;
    // "save,Warm,soft, blue" gives the description "soft, blue", untrimmed and cut to 63
    // characters.
    for (int k = 0; k < 2 && desc; ++k) {
      desc = std::strchr(desc, ',');
      if (desc) ++desc;
    }
    char d[64];
    copy_text(d, sizeof d, desc ? desc : "", false);
    // An empty name saves nothing.
    if (!f1[0]) return true;
    // The icon: the mix at the pointer.
    save_combo(row, f1, d, work_frame, render_width, render_height, mixer_state.mouse_x, mixer_state.mouse_y,
               std::time(nullptr));
    return true;
  }
  if (!std::strcmp(f0, "autochange_time")) {
    r.autochange_time = std::clamp(parse_int(f1), 1, 255);
    return true;
  }
  if (!std::strcmp(f0, "autochange_mode")) {
    static const char* const modes[] = {"upward", "downward", "pingpong", "rand"};
    for (int i = 0; i < 4; ++i)
      if (!std::strcmp(f1, modes[i])) r.mode = i;
    return true;
  }
  if (!std::strcmp(f0, "autochange_fade")) {
    r.fade = onoff(f1) != 0;
    return true;
  }
  if (!std::strcmp(f0, "autochange_fade_delux")) {
    r.deluxe = onoff(f1) != 0;
    return true;
  }
  return false;
}

void delete_selected(int row) {
  if (!valid_row(row)) return;
  combo_row_state& r = g_rows[row];
  for (int i = 0; i < kComboSlots; ++i) {
    if (!r.selected[i]) continue;
    r.selected[i] = false;
    if (!g_combos[i].used) continue;
    free_picture(g_combos[i].icon);
    g_combos[i] = combo();
    --g_used;
  }
}

// Two-digit day, month and year, a dash, then hour, minute and second; if localtime fails, the
// zeroed time gives "000100-000000".
std::string combo_stem(std::time_t when) {
  std::tm tm{};
  if (const std::tm* t = std::localtime(&when)) tm = *t;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d%02d%02d-%02d%02d%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year % 100, tm.tm_hour,
                tm.tm_min, tm.tm_sec);
  return buf;
}

// Returns the slot the combo went into, or -1 when the table is full or the file cannot be
// created.
int save_combo(int row, const char* name, const char* desc, const uint32_t* frame, int w, int h, int mx, int my,
               std::time_t when) {
  if (!ready() || !valid_row(row) || !g_hooks.row_record || !g_hooks.save) return -1;
  const int slot = first_free();
  if (slot < 0) {
    log_message("ERROR (combo_save) >> maximum %d combos", kComboSlots);
    return -1;
  }
  // A file of the same name is never replaced: the data tree hands out the next free name,
  // and the icon follows that name.
  const std::string wanted = std::string(kFolder) + "vexm-" + combo_stem(when) + ".cmb";
  std::string used;
  FILE* out = create_data_file(wanted.c_str(), false, &used);
  if (!out) {
    log_message("ERROR (combo_save) >> can't create %s file", wanted.c_str());
    return -1;
  }
  // The stem comes from the name the data tree actually used, so the header's icon name and the
  // saved icon match the file.
  std::string stem = used;
  const size_t slash = stem.find_last_of("\\/");
  if (slash != std::string::npos) stem = stem.substr(slash + 1);
  if (stem.size() > 4) stem = stem.substr(0, stem.size() - 4);  // ".cmb"
  if (stem.rfind("vexm-", 0) == 0) stem = stem.substr(5);
  combo& c = g_combos[slot];
  c.used = true;
  copy_text(c.name, sizeof c.name, name ? name : "", true);
  copy_text(c.desc, sizeof c.desc, desc ? desc : "", true);
  const void* live = g_hooks.row_record(row);
  std::memcpy(record_at(slot), live, g_hooks.record_size);
  ++g_used;
  // $combo_pos records the slot, so a reload puts the combo back in the same place.
  std::fprintf(out, "$combo_name,%s\r\n$combo_desc,%s\r\n$combo_pos,%d\r\n$combo_icon,vexm-%s.tga\r\n", c.name, c.desc,
               slot, stem.c_str());
  // The save hook writes the record's own lines after the header, each ending in CR LF.
  g_hooks.save(
      live,
      [](void* ctx, const char* line) {
        std::fputs(line, static_cast<FILE*>(ctx));
        std::fputs("\r\n", static_cast<FILE*>(ctx));
      },
      out);
  std::fclose(out);
  // The icon: a 64 x 24 block of the frame at the mouse, moved so that it fits.
  uint32_t icon[64 * 24] = {};
  if (frame && w > 0 && h > 0) {
    // The block is moved inside the frame: at width 640, a mouse x of 620 gives x0 = 576; in a
    // frame smaller than the block, the part not covered stays 0.
    const int x0 = std::clamp(mx, 0, std::max(0, w - 64)), y0 = std::clamp(my, 0, std::max(0, h - 24));
    for (int y = 0; y < 24 && y0 + y < h; ++y)
      for (int x = 0; x < 64 && x0 + x < w; ++x) icon[y * 64 + x] = frame[size_t(y0 + y) * size_t(w) + size_t(x0 + x)];
  }
  const std::string icon_name = std::string(kFolder) + "vexm-" + stem + ".tga";
  save_tga(icon_name.c_str(), icon, 64, 24, 2, true);
  free_picture(c.icon);
  // The slot keeps the same pixels in memory that were written to the icon file.
  if (create_picture(c.icon, 64, 24)) std::memcpy(c.icon.pixels, icon, sizeof icon);
  log_message("> COMBO SAVE < %s", icon_name.c_str());
  return slot;
}

}  // namespace vx
