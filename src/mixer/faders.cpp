/*
 * Holds the three faders, their generators and the list of grey fader maps, and steps them over
 * time. load_fader_maps reads a list file of key and picture pairs, loads each map, fits it to the
 * render width and samples a small icon. When nothing loads it falls back to a mask picture and
 * then to a generated ramp. faders_frame_start copies each fader's set value to its in-use value,
 * then runs the shared generator on the elapsed milliseconds and the fade generators in 20 ms
 * steps. faders_after_render exchanges the two values, and faders_modifier_step handles rotation,
 * the mouse generator, one-shot inversion, sequences and outline colours.
 */
#include "mixer/faders.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "config/config.h"
#include "core/log.h"
#include "core/run_state.h"
#include "data/datafile.h"
#include "data/fields.h"
#include "data/paths.h"
#include "engine/rows.h"
#include "gfx/frames.h"
#include "mixer/fadermap_file.h"
#include "mixer/mixer.h"

namespace vx {

fader_map fader_maps[kMaxFaderMaps];
int fader_map_count = 0;
fader_settings fader[3];
generator fade_gen[3];
generator mouse_gen;
generator shared_gen;

namespace {

int gen_carry = 0;  // the crossfade generators step in 20 ms units; the rest carries over

// The caller must leave room: the entry at fader_map_count is written, but counted only on
// success, so a failure leaves the count as it was. The name is cut to fit m.name.
bool add_map(char hotkey, const char* name, const char* file, bool fit) {
  int w = 0, h = 0;
  uint8_t* grey = load_grey_map(file, &w, &h);
  if (!grey) return false;
  fader_map& m = fader_maps[fader_map_count];
  m = fader_map();
  m.hotkey = hotkey;
  std::snprintf(m.name, sizeof m.name, "%s", name);
  // A map already at render size is kept as it is; any other map is rescaled to render_width, and
  // the unscaled bytes are freed.
  if (fit && (w != render_width || h != render_height)) {
    int fh = 0;
    uint8_t* fitted = fit_fader_map(grey, w, h, render_width, render_height, &fh);
    engine_free(grey);
    if (!fitted) return false;
    grey = fitted;
    w = render_width;
    h = fh;
  }
  m.map.format = kPicMask;
  m.map.width = w;
  m.map.height = h;
  m.map.pixels = grey;
  build_map_icon(grey, w, h, m.icon);
  ++fader_map_count;
  return true;
}

}  // namespace

uint8_t* fit_fader_map(const uint8_t* src, int w, int h, int W, int H, int* out_h) {
  if (!src || w <= 0 || h <= 0 || W <= 0 || H <= 0) return nullptr;
  // Nearest-neighbour scale to width W that keeps the aspect: sh = h * W / w, at least 1 row and
  // at most 16 * H. The output is max(H, sh) rows tall, and a shorter map is centred. Example: 400
  // x 100 into 800 x 600 gives sh = 200 and 600 rows, with rows 200..399 filled.
  long long scaled = static_cast<long long>(h) * W / w;
  if (scaled < 1) scaled = 1;
  if (scaled > 16 * static_cast<long long>(H)) scaled = 16LL * H;  // a sliver map stays bounded
  const int sh = static_cast<int>(scaled);
  const int oh = std::max(H, sh);
  auto* dst = static_cast<uint8_t*>(engine_alloc(static_cast<size_t>(W) * oh));
  if (!dst) return nullptr;
  const int top = sh < H ? (H - sh) / 2 : 0;
  for (int y = 0; y < sh; ++y) {
    const uint8_t* srow = src + static_cast<size_t>(static_cast<long long>(y) * h / sh) * w;
    uint8_t* drow = dst + static_cast<size_t>(top + y) * W;
    for (int x = 0; x < W; ++x) drow[x] = srow[static_cast<long long>(x) * w / W];
  }
  *out_h = oh;
  return dst;
}

void build_map_icon(const uint8_t* map, int W, int H, uint8_t* icon) {
  // Point samples every sx-th column of every sy-th row into kIconW by kIconH bytes.
  const int sx = W / kIconW, sy = H / kIconH;
  for (int j = 0; j < kIconH; ++j)
    for (int i = 0; i < kIconW; ++i) icon[j * kIconW + i] = map[static_cast<size_t>(j * sy) * W + i * sx];
}

void load_fader_maps() {
  // Frees the previous maps first, so reloading does not leak them.
  free_fader_maps();
  char list[160] = "vexmira\\fadermaps\\list.txt";
  // The config entry fader_list replaces the list file name within the same folder.
  if (config_has("fader_list")) std::snprintf(list, sizeof list, "vexmira\\fadermaps\\%s", config_text("fader_list"));
  uint8_t* buf = nullptr;
  int64_t size = read_data_file_checked(list, &buf);
  // A missing list is logged, and the fallbacks below still run.
  if (size < 0) {
    log_message("faders: load error");
  } else {
    size_t pos = 0;
    char line[129];
    while (fader_map_count < kMaxFaderMaps && next_line(buf, static_cast<size_t>(size), pos, line, sizeof line, true)) {
      // Lines starting with # or ; and empty lines are skipped. Field 0 is the key and field 1 the
      // file; a line without a file is skipped.
      if (line[0] == '#' || line[0] == ';' || line[0] == 0) continue;
      char key[33], file[33];
      read_quoted_field(line, key, sizeof key, 0, ' ', '"');
      read_quoted_field(line, file, sizeof file, 1, ' ', '"');
      if (!file[0]) continue;
      // The key is upper-cased; its first character becomes the hotkey and the whole key becomes
      // the map name.
      for (char* p = key; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
      char path[96];
      std::snprintf(path, sizeof path, "vexmira\\fadermaps\\%s", file);
      // Paths that data_name_is_safe rejects are logged and skipped.
      if (!data_name_is_safe(path)) {
        log_message("!! faders: refused map name %s", file);
        continue;
      }
      add_map(key[0], key, path, true);
    }
    engine_free(buf);
  }
  // Without any map the map transmissions would have nothing to read: one map is always there.
  // It is fitted like the others, since the map rules read a whole frame of it.
  if (fader_map_count == 0) add_map('q', "Q", "vexmira\\motionblur\\mask.tga", true);
  if (fader_map_count == 0) {
    // Not even the fallback picture: a plain ramp keeps the map rules working.
    const int w = std::max(1, render_width), h = std::max(1, render_height);
    auto* ramp = static_cast<uint8_t*>(engine_alloc(static_cast<size_t>(w) * h));
    if (ramp) {
      // x * 256 / w runs from 0 at the left edge up to 255 at the right; w = 640 gives 255 at x =
      // 639.
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ramp[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(x * 256 / w);
      fader_map& m = fader_maps[0];
      m = fader_map();
      m.hotkey = 'q';
      std::snprintf(m.name, sizeof m.name, "Q");
      m.map.format = kPicMask;
      m.map.width = w;
      m.map.height = h;
      m.map.pixels = ramp;
      build_map_icon(ramp, w, h, m.icon);
      fader_map_count = 1;
    }
  }
}

void free_fader_maps() {
  for (int i = 0; i < fader_map_count; ++i) {
    engine_free(fader_maps[i].map.pixels);
    fader_maps[i] = fader_map();
  }
  fader_map_count = 0;
}

const fader_map* selected_map(int n) {
  // n must be 0..2. A stale map index is clamped into the list, and an empty list gives null.
  if (fader_map_count == 0 || n < 0 || n > 2) return nullptr;
  return &fader_maps[std::clamp(fader[n].map, 0, fader_map_count - 1)];
}

void faders_init() {
  log_message("> faders < init");
  // Row frames come first, then the maps, which are fitted to the render size, then the fader
  // defaults.
  alloc_row_frames();
  load_fader_maps();
  faders_reset();
}

void faders_reset() {
  for (auto& f : fader) {
    f = fader_settings();
    // Every sequence slot starts as "cross".
    for (int s = 0; s < kSeqSlots; ++s) std::snprintf(f.seq_name[s], kTransNameMax, "cross");
  }
  for (auto& g : fade_gen) {
    g = generator();
    // The fade generators start switched on; the other two keep their defaults.
    g.on = 1;
  }
  mouse_gen = generator();
  shared_gen = generator();
  gen_carry = 0;
  for (int n = 0; n < 3; ++n) row_render_state.fade_set[n] = row_render_state.fade_in_use[n] = 0;
}

void faders_frame_start() {
  auto& rs = row_render_state;
  const int dt = std::max(0, rs.frame_delta);
  // The value set during the last frame becomes the one in use, before the generators change
  // fade_set.
  for (int n = 0; n < 3; ++n) rs.fade_in_use[n] = rs.fade_set[n];
  run_generator(shared_gen, dt, 1);
  // 20 ms steps with the rest carried, so the generators keep their speed at 60 fps too.
  gen_carry += dt;
  // Example: dt = 33 gives one step with 13 carried; the next 33 makes 46, which is two steps with
  // 6 carried.
  const int steps = gen_carry / 20;
  gen_carry %= 20;
  for (int n = 0; n < 3; ++n) {
    run_generator(fade_gen[n], steps, 2);
    // A running fade generator moves the set value by its x once per frame, clamped to 0..255.
    if (fade_gen[n].on && fade_gen[n].x != 0) rs.fade_set[n] = std::clamp(rs.fade_set[n] + fade_gen[n].x, 0, 255);
  }
}

void faders_after_render() {
  auto& rs = row_render_state;
  for (int n = 0; n < 3; ++n) std::swap(rs.fade_set[n], rs.fade_in_use[n]);
}

void faders_modifier_step(int ticks) {
  // Rotation of the map levels.
  for (auto& f : fader) {
    if (f.rotate) {
      // Moves ticks * rotate_add * 0.02 in the sign of the direction, wrapping by 255; one tick at
      // rotate_add 100 and direction 1 adds 2.0.
      f.rot_pos += static_cast<float>(ticks * std::clamp(f.rotate_add, 0, 127) * 0.02 * std::clamp(f.rotate_dir, -1, 1));
      if (f.rot_pos < 0) f.rot_pos += 255.f;
      if (f.rot_pos > 255) f.rot_pos -= 255.f;
      f.rot_pos = std::clamp(f.rot_pos, 0.f, 255.f);
    }
    // rot_value follows rot_pos even while rotation is off.
    f.rot_value = static_cast<int>(std::lround(f.rot_pos));
  }
  // Mouse generator.
  run_generator(mouse_gen, ticks, 2);
  if (mouse_gen.x != 0 || mouse_gen.y != 0) mixer_move_mouse(mouse_gen.x, mouse_gen.y);
  // One-shot map inversion of faders 1 and 2.
  for (int n = 0; n < 2; ++n) {
    // The flag is cleared first, so each request inverts once. Both the map and its icon flip,
    // with v becoming 255 - v, so two faders on the same map undo each other.
    if (!fader[n].invert) continue;
    fader[n].invert = 0;
    const fader_map* cm = selected_map(n);
    if (!cm) continue;
    // selected_map hands out a const pointer into the global array, which this step writes
    // through.
    fader_map& m = const_cast<fader_map&>(*cm);
    const size_t count = static_cast<size_t>(m.map.width) * m.map.height;
    for (size_t i = 0; i < count; ++i) m.map.bytes()[i] ^= 0xFF;
    for (auto& b : m.icon) b ^= 0xFF;
  }
  // Sequences.
  for (int n = 0; n < 3; ++n) {
    fader_settings& f = fader[n];
    // Without a sequence, the fader follows the mixer's own stage name and parameter.
    if (!f.seq_play) {
      f.frame_name = mixer_state.stage_name[n];
      f.frame_param = mixer_state.stage_param[n];
      continue;
    }
    int slot = std::clamp(static_cast<int>(std::lround(f.seq_pos)), 0, kSeqSlots - 1);
    f.frame_name = f.seq_name[slot];
    f.frame_param = f.seq_param[slot];
    // The position advances 1 - seq_delay / 127 per step: delay 0 moves one slot each step, and
    // 127 holds the slot. Past 7 it wraps by 7.
    f.seq_pos += 1.f - static_cast<float>(std::clamp(f.seq_delay, 0, 127)) * (1.f / 127.f);
    if (f.seq_pos > 7.f) f.seq_pos -= 7.f;
  }
  // Effective outline colours follow the in-use fader value when the outline fades.
  for (int n = 0; n < 3; ++n) {
    fader_settings& f = fader[n];
    int r = std::clamp(f.outline_r, 0, 255), g = std::clamp(f.outline_g, 0, 255), b = std::clamp(f.outline_b, 0, 255);
    if (f.outline_fade) {
      // With outline fading, each channel is scaled by the in-use fade value over 255; the result
      // is packed as 0x00RRGGBB.
      int v = std::clamp(row_render_state.fade_in_use[n], 0, 255);
      r = r * v / 255;
      g = g * v / 255;
      b = b * v / 255;
    }
    f.outline_colour = static_cast<uint32_t>(r << 16 | g << 8 | b);
  }
}

}  // namespace vx
