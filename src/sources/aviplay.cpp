// The clip player: video clips from the catalogue (sources/clip_catalogue.h) played on rows,
// one decoding thread per row (platform/clip_reader.h), at the clip's own rate scaled by the
// speed control, forward, backward, looping, ping-ponging or chaining to a named clip, under
// keys, MIDI notes, knobs and the touch pad. A row that gets the source starts the first clip
// of bank 0.
//
// On the wall clock a frame the thread has not decoded yet is late: the row shows the frame
// before and the late frame is counted. On the fixed step (and while a video is recorded) the
// row waits for its exact frame, so renders repeat bit for bit.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "core/alloc.h"
#include "core/log.h"
#include "core/random.h"
#include "data/datafile.h"
#include "data/paths.h"
#include "gfx/picture.h"
#include "platform/clip_reader.h"
#include "sources/aviplay.h"
#include "sources/clip_catalogue.h"
#include "sources/modules.h"
#include "sources/row_slots.h"
#include "sources/source.h"

namespace vx {

namespace {

using clips::Catalogue;
using clips::Clip;

struct AviParams {
  int32_t bank = 0;
  int32_t clip = -1;
  int32_t position = 0;
  int32_t base_frame = 0;
  int32_t base_time = 0;
  int32_t dir = 1;  // +1 forward, -1 backward
  int32_t in = 0, out = 0;
  int32_t fps_scale = 0, fps_applied = 0;
  int32_t rewind_forward = 0, rewind_backward = 0;
  int32_t offset = 0;
  int32_t wheel = 0;
  int32_t group_timer = 10000;
  int32_t group_clip = -1;  // the clip whose group plays in group mode
  int32_t shown = 0;        // the frame the render fetches (ticks set it)
  int32_t last_shown = -1;
  int32_t pointer_x = 0;    // 0..639
  int32_t pad_x = -1, pad_y = -1;
  uint8_t paused = 0, rand_frame = 0, mouse_pos = 0, group_mode = 0;
  uint8_t keep_position = 0, started = 0, button = 0, pause_seen = 0;
};

AviParams g_params;
std::unique_ptr<Catalogue> g_cat;

// The decoding thread and placement tables of a row; it belongs to the parameter copy that
// claimed it, so it travels with the row through exchanges. Claimed and released on the
// engine thread; a render only looks its own one up.
struct Player {
  const void* key = nullptr;
  int clip = -1;
  plat::ClipStream stream;
  // The scale map: output column and row to frame column and row.
  std::unique_ptr<int32_t[]> cols, rows;
  int map_w = 0, map_h = 0;
};
Player g_players[kRowSlots];

// The row panel's controls: numbers go out as the player's lines, switches set the row's copy.
const param_key kPanelKeys[] = {
    pk_int("frame", offsetof(AviParams, position), 0, 1 << 30),
    pk_int("fps_scale", offsetof(AviParams, fps_scale), -128, 128),
    pk_int("bank", offsetof(AviParams, bank), 0, clips::kBanks - 1),
    pk_int("rewind_forward", offsetof(AviParams, rewind_forward), 0, 2000),
    pk_int("rewind_backward", offsetof(AviParams, rewind_backward), 0, 2000),
    pk_switch("paused", offsetof(AviParams, paused)),
    pk_switch("rand_frame", offsetof(AviParams, rand_frame)),
    pk_switch("mouse_pos", offsetof(AviParams, mouse_pos)),
    pk_switch("group_mode", offsetof(AviParams, group_mode)),
    pk_switch("keep_position", offsetof(AviParams, keep_position)),
};
const param_panel kPanel{kPanelKeys, static_cast<int>(sizeof kPanelKeys / sizeof kPanelKeys[0]),
                         "letters open the bank's clips, 0..9 banks, - + bank, space direction, alt+space pause; "
                         "lines file,<clip> frame,<n> fps_scale,<-128..128> bank,<n> dir_forward dir_backward loop "
                         "noloop pingpong rewind_forward rewind_backward rand_frame rand_seek mouse_pos load,<line>"};

Player* player_of(const void* key) {
  for (Player& p : g_players)
    if (p.key == key && key) return &p;
  return nullptr;
}

Player* claim_player(const void* key) {
  if (Player* p = player_of(key)) return p;
  for (Player& p : g_players)
    if (!p.key) {
      p.key = key;
      p.clip = -1;
      return &p;
    }
  return nullptr;
}

Clip* clip_at(int i) { return g_cat && i >= 0 && i < g_cat->count ? &g_cat->clips[i] : nullptr; }

double clip_rate(const Clip& c) { return (c.fps > 0. ? c.fps : 25.) * (c.deinterlace ? 2. : 1.); }
int clip_length(const Clip& c) { return c.deinterlace ? c.frames * 2 : c.frames; }

// The row lets go of its clip.
void release_clip(AviParams& p) {
  if (Player* pl = player_of(&p)) {
    const int64_t late = pl->stream.stats().late.load();
    if (late > 0 && clip_at(pl->clip))
      log_message("aviplay: %s: %lld frames came late (the frame before stayed)", clip_at(pl->clip)->file.c_str(),
                  static_cast<long long>(late));
    pl->stream.close();
    pl->clip = -1;
    pl->cols.reset();
    pl->rows.reset();
  }
  if (Clip* c = clip_at(p.clip)) c->users = std::max(0, c->users - 1);
  p.clip = -1;
}

void rebase(AviParams& p, int32_t now) {
  p.base_frame = p.position - p.offset;
  p.base_time = now;
}

// The scale map stretches the whole frame over the whole output: a frame neither of the
// output's width nor of half of it, a frame too high, or zoom_all.
void prepare_map(Player& pl, const Clip& c, int w, int h) {
  pl.cols.reset();
  pl.rows.reset();
  if (c.nostretch && c.width <= w && c.height <= h) return;
  if (!c.zoom_all && c.height <= h && (c.width == w || c.width * 2 == w)) return;
  pl.cols.reset(new int32_t[static_cast<size_t>(w)]);
  pl.rows.reset(new int32_t[static_cast<size_t>(h)]);
  for (int x = 0; x < w; ++x) pl.cols[x] = static_cast<int32_t>(static_cast<int64_t>(x) * c.width / w);
  for (int y = 0; y < h; ++y) pl.rows[y] = static_cast<int32_t>(static_cast<int64_t>(y) * c.height / h);
  pl.map_w = w;
  pl.map_h = h;
}

// Opens clip i on the row. False (the row without a clip) when it is refused.
bool open_clip(const source_call& c, AviParams& p, int i) {
  Clip* clip = clip_at(i);
  if (!clip || clip->failed) return false;
  const int keep = p.last_shown;
  release_clip(p);
  Player* pl = claim_player(&p);
  if (!pl) return false;
  {
    // Preloaded clips open per row too: a row's own reader is what keeps rows independent.
    std::string error;
    plat::ClipReader::OpenError kind = plat::ClipReader::OpenError::kNone;
    if (!pl->stream.open(clip->path, error, &kind)) {
      if (kind == plat::ClipReader::OpenError::kTooShort)
        log_error("AVI AT LEAST 2 FRAMES LONG :-) (%s)", clip->file.c_str());
      else if (kind == plat::ClipReader::OpenError::kCodec)
        log_error("AVI %s UNKNOWN CODEC", clip->file.c_str());
      else
        log_message("AVI %s CANNOT BE OPENED (%s)", clip->file.c_str(), error.c_str());
      clip->failed = true;
      return false;
    }
    const plat::ClipInfo& info = pl->stream.info();
    if (!clip->probed || clip->fps <= 0.) clip->fps = info.fps;
    clip->width = info.width;
    clip->height = info.height;
    clip->frames = info.frames;
    clip->probed = true;
  }
  pl->clip = i;
  prepare_map(*pl, *clip, c.render_width, c.render_height);
  ++clip->users;
  p.clip = i;
  const int len = clip_length(*clip);
  const int mul = clip->deinterlace ? 2 : 1;
  p.in = std::clamp(clip->start_frame >= 0 ? clip->start_frame * mul : 0, 0, len - 1);
  p.out = std::clamp(clip->end_frame >= 0 ? clip->end_frame * mul : len - 1, p.in, len - 1);
  p.dir = 1;
  p.rewind_forward = p.rewind_backward = 0;
  p.offset = 0;
  p.position = p.keep_position && keep >= 0 ? std::clamp(keep, p.in, p.out) : p.in;
  p.shown = p.position;
  rebase(p, c.time);
  return true;
}

// A random clip of the group of clip `of`, or -1.
int random_of_group(int of) {
  const Clip* g = clip_at(of);
  if (!g || g->group.empty()) return -1;
  int n = 0;
  for (int i = 0; i < g_cat->count; ++i) n += g_cat->clips[i].group == g->group && !g_cat->clips[i].failed;
  if (n == 0) return -1;
  int k = engine_rand() % n;
  for (int i = 0; i < g_cat->count; ++i)
    if (g_cat->clips[i].group == g->group && !g_cat->clips[i].failed && k-- == 0) return i;
  return -1;
}

// Past the end (forward) or before the start (backward) of the playing range.
void at_bound(const source_call& c, AviParams& p, bool forward) {
  Clip& clip = *clip_at(p.clip);
  const std::string& chain = forward ? clip.next : clip.prev;
  if (!chain.empty()) {
    const int n = g_cat ? clips::catalogue_find(*g_cat, chain) : -1;
    if (n < 0) {
      if (forward)
        log_error("AVIPLAY: next file %s not found", chain.c_str());
      else
        log_message("AVIPLAY: prev file %s not found for %s", chain.c_str(), clip.file.c_str());
    } else if (open_clip(c, p, n)) {
      if (!forward) {
        p.dir = -1;
        p.position = p.shown = p.out;
        rebase(p, c.time);
      }
      return;
    }
  }
  const int len = p.out - p.in + 1;
  if (clip.loop && clip.pingpong) {
    const int over = forward ? p.position - p.out : p.in - p.position;
    p.dir = forward ? -1 : 1;
    p.position = forward ? std::max(p.in, p.out - over % len) : std::min(p.out, p.in + over % len);
    rebase(p, c.time);
    return;
  }
  if (clip.loop) {
    // Wrapping keeps the overshoot and the timing: the base moves by whole lengths.
    const int64_t rel = static_cast<int64_t>(p.position) - p.in;
    const int64_t wraps = rel >= 0 ? rel / len : -((-rel + len - 1) / len);
    p.base_frame = static_cast<int32_t>(p.base_frame - wraps * len);
    p.position = static_cast<int32_t>(p.position - wraps * len);
    return;
  }
  const int from = p.group_mode ? (p.group_clip >= 0 ? p.group_clip : p.clip) : -1;
  release_clip(p);
  if (from >= 0) {
    const int n = random_of_group(from);
    if (n >= 0) open_clip(c, p, n);
  }
}

void tick(const source_call& c, AviParams& p) {
  const int32_t now = c.time;
  if (p.group_mode) {
    p.group_timer -= c.step;
    if (p.group_timer <= 0) {
      p.group_timer = 10000;
      const int n = random_of_group(p.group_clip >= 0 ? p.group_clip : p.clip);
      if (n >= 0) open_clip(c, p, n);
    }
  }
  const Clip* clip = clip_at(p.clip);
  if (!clip) return;
  if (p.rewind_forward) p.base_time -= p.rewind_forward * p.dir;
  if (p.rewind_backward) p.base_time += p.rewind_backward * p.dir;
  auto advance = [&] {
    const double rate = (p.fps_applied + 128) * clip_rate(*clip) * 0.0078125;
    const double frames = static_cast<double>(now - p.base_time) * rate / 1000.;
    const double moved = std::trunc(std::clamp(frames, -1e9, 1e9));
    p.position = static_cast<int32_t>(p.offset + p.base_frame + static_cast<int64_t>(moved) * p.dir);
  };
  // The pause may be switched from anywhere (a click, alt + space, the panel): it holds the
  // frame it found and lets go from there.
  if (p.paused && !p.pause_seen) p.wheel = p.position;
  if (!p.paused && p.pause_seen) rebase(p, now);
  p.pause_seen = p.paused;
  if (p.paused) {
    p.position = p.wheel;
  } else {
    advance();
    // A new speed starts from where the old one brought the clip.
    if (p.fps_scale != p.fps_applied) {
      rebase(p, now);
      p.fps_applied = p.fps_scale;
    }
  }
  if (p.paused) p.position = std::clamp(p.position, p.in, p.out);
  else if (p.position > p.out && p.dir > 0) at_bound(c, p, true);
  else if (p.position < p.in && p.dir < 0) at_bound(c, p, false);
  if (p.clip < 0) return;
  int shown = p.position;
  if (p.rand_frame) shown += engine_rand() % 32 - 16;
  if (p.mouse_pos) shown = p.in + p.pointer_x * (p.out - p.in) / 639;
  p.shown = std::clamp(shown, p.in, p.out);
  p.last_shown = p.shown;
}

// ------------------------------------------------------------------ the picture

void render(source_call& c, const AviParams& p) {
  const int w = c.width, h = c.height;
  const size_t ow = static_cast<size_t>(w);
  Player* pl = player_of(c.params);
  const Clip* clip = clip_at(p.clip);
  int shown = -1;
  const uint32_t* px = nullptr;
  if (pl && clip && pl->clip == p.clip && pl->stream.is_open()) {
    const int mul = clip->deinterlace ? 2 : 1;
    px = pl->stream.take(p.shown / mul, p.dir * (p.paused ? 0 : 1), p.in / mul, p.out / mul, c.exact != 0, shown);
  }
  if (!px) {
    clear_frame(c);
    return;
  }
  const int fw = clip->width, fh = clip->height;
  // With deinterlace the chosen field (swapped every other frame) is line-doubled.
  const int field = clip->deinterlace ? (clip->field ^ (p.shown & 1)) : -1;
  auto src_row = [&](int y) {
    const int r = field < 0 ? y : std::min(fh - 1, (y & ~1) + field);
    return px + static_cast<size_t>(r) * static_cast<size_t>(fw);
  };
  if (pl->cols && pl->map_w == w && pl->map_h == h) {
    for (int y = 0; y < h; ++y) {
      const uint32_t* s = src_row(pl->rows[y]);
      uint32_t* d = c.frame + static_cast<size_t>(y) * ow;
      const int32_t* cols = pl->cols.get();
      for (int x = 0; x < w; ++x) d[x] = s[cols[x]];
    }
    return;
  }
  clear_frame(c);
  if (fw * 2 == w && !clip->nostretch) {
    // Half the output's width: every pixel becomes 2 x 2, centred vertically, cropped.
    const int top = (h - 2 * fh) / 2;
    for (int y = 0; y < h; ++y) {
      const int sy = (y - top) >> 1;
      if (y - top < 0 || sy >= fh) continue;
      const uint32_t* s = src_row(sy);
      uint32_t* d = c.frame + static_cast<size_t>(y) * ow;
      for (int x = 0; x < fw; ++x) d[2 * x] = d[2 * x + 1] = s[x];
    }
    return;
  }
  // Unscaled, centred (the output's width with bands above and below, or nostretch).
  const int cw = std::min(fw, w), ch = std::min(fh, h);
  const int dx = (w - cw) / 2, dy = (h - ch) / 2, sx = (fw - cw) / 2, sy = (fh - ch) / 2;
  for (int y = 0; y < ch; ++y)
    std::memcpy(c.frame + static_cast<size_t>(y + dy) * ow + dx, src_row(y + sy) + sx, static_cast<size_t>(cw) * 4);
}

// ------------------------------------------------------------------ thumbnails

std::string g_list_name;  // the main list's data name, for the thumbnail cache
bool g_thumbs_done = false;

// The clip's middle frame (or frame `at`) scaled to 36 x 27 into its thumbnail.
bool thumb_from_clip(Clip& clip, int at = -1) {
  plat::ClipReader r;
  std::string error;
  if (!r.open(clip.path, error)) return false;
  const plat::ClipInfo& info = r.info();
  std::vector<uint32_t> px(static_cast<size_t>(info.width) * static_cast<size_t>(info.height));
  const int n = at >= 0 ? std::min(at, info.frames - 1) : info.frames / 2;
  if (!r.read(n, px.data(), error) || !create_picture(clip.thumb, clips::kThumbW, clips::kThumbH)) return false;
  stretch_frame(clip.thumb.px(), clips::kThumbW, clips::kThumbH, clips::kThumbW, px.data(), info.width, info.height,
                info.width);
  return true;
}

bool read_thumb_cache(const std::string& name) {
  picture cache;
  uint8_t* buf = nullptr;
  const int64_t size = data_file_exists(name.c_str()) ? read_data_file(name.c_str(), &buf) : -1;
  if (size < 0) return false;
  const bool decoded = decode_tga(buf, static_cast<size_t>(size), cache);
  engine_free(buf);
  const int n = g_cat->count;
  bool ok = decoded && cache.format == kPicColour && cache.width == clips::kThumbW &&
            cache.height == clips::kThumbH * n + 1;
  if (ok) {
    const uint32_t* h = cache.px();
    const uint32_t sum = (h[0] & 0xFF) | (h[1] & 0xFF) << 8 | (h[2] & 0xFF) << 16 | (h[3] & 0xFF) << 24;
    ok = sum == g_cat->checksum && static_cast<int>((h[4] & 0xFF) | (h[5] & 0xFF) << 8) == n;
  }
  if (ok) {
    log_message("aviplay: thumb cache loading");
    for (int k = 0; k < n; ++k) {
      Clip& clip = g_cat->clips[k];
      if (!create_picture(clip.thumb, clips::kThumbW, clips::kThumbH)) continue;
      std::memcpy(clip.thumb.px(), cache.px() + static_cast<size_t>(1 + clips::kThumbH * k) * clips::kThumbW,
                  sizeof(uint32_t) * clips::kThumbW * clips::kThumbH);
    }
  }
  free_picture(cache);
  return ok;
}

// While the GUI is up (its first look at the player): the thumbnails from the cache, else from
// each clip's own thumbnail file, else made from the clip's middle frame and written beside it;
// then the cache anew.
void make_thumbnails() {
  if (g_thumbs_done || !g_cat || g_list_name.empty()) return;
  g_thumbs_done = true;
  const std::string cache = g_list_name + ".thumbcache";
  if (read_thumb_cache(cache)) return;
  const int n = g_cat->count;
  for (int k = 0; k < n; ++k) {
    Clip& clip = g_cat->clips[k];
    if (read_tga_file(clip.thumb_path.c_str(), 0, clip.thumb) == 0 && clip.thumb.width == clips::kThumbW &&
        clip.thumb.height == clips::kThumbH && clip.thumb.format == kPicColour)
      continue;
    free_picture(clip.thumb);
    if (!thumb_from_clip(clip)) {
      log_error("AVI %s CORRUPTED ? can't create thumbnail..", clip.file.c_str());
      continue;
    }
    save_tga(clip.thumb_path.c_str(), clip.thumb.pixels, clips::kThumbW, clips::kThumbH, 2, false);
  }
  std::vector<uint32_t> px(static_cast<size_t>(clips::kThumbW) * (clips::kThumbH * n + 1), 0);
  for (int b = 0; b < 4; ++b) px[b] = (g_cat->checksum >> (8 * b)) & 0xFF;
  px[4] = n & 0xFF;
  px[5] = (n >> 8) & 0xFF;
  for (int k = 0; k < n; ++k)
    if (g_cat->clips[k].thumb.pixels)
      std::memcpy(px.data() + static_cast<size_t>(1 + clips::kThumbH * k) * clips::kThumbW, g_cat->clips[k].thumb.px(),
                  sizeof(uint32_t) * clips::kThumbW * clips::kThumbH);
  log_message("aviplay: thumb cache saving");
  save_tga(cache.c_str(), px.data(), clips::kThumbW, clips::kThumbH * n + 1, 2, true);
}

// ------------------------------------------------------------------ input

void set_bank(AviParams& p, int b) { p.bank = ((b % clips::kBanks) + clips::kBanks) % clips::kBanks; }

void append_to_own_list(const Clip& clip) {
  if (FILE* f = std::fopen("avi_list.txt", "ab")) {
    std::fprintf(f, "_ _ %s\r\n", clip.file.c_str());
    std::fclose(f);
  }
}

void input(const source_call& c, AviParams& p) {
  const source_input& in = *c.input;
  const uint32_t m = in.modifiers;
  const bool lctrl = m & kModLCtrl, lalt = m & kModLAlt, shift = m & kModShift;
  const bool any = m & (kModShift | kModCtrl | kModAlt | kModLCtrl | kModRCtrl | kModLAlt | kModRAlt);
  Clip* clip = clip_at(p.clip);
  const int ch = in.character;
  if (in.wheel && p.paused) {
    // Paused, the wheel steps the frame: 4 steps a notch with left control, 25 times as many
    // with shift.
    p.wheel += in.wheel * (lctrl ? 4 : 1) * (shift ? 25 : 1);
    if (clip) p.wheel = std::clamp(p.wheel, p.in, p.out);
  }
  if (in.kind == kInputKeyUp) {
    if (ch == 'W') p.rewind_forward = 0;
    if (ch == 'Q') p.rewind_backward = 0;
    if (ch == 'T') p.rand_frame = 0;
    return;
  }
  if (in.kind == kInputMouse) {
    p.pointer_x = c.render_width > 0 ? std::clamp(in.mouse_x * 640 / c.render_width, 0, 639) : 0;
    // A click (the button going down) toggles the pause; moves with the button held do not.
    const bool click = in.left_button && !p.button;
    p.button = in.left_button ? 1 : 0;
    if (click) p.paused = !p.paused;
    return;
  }
  if (in.kind == kInputKnobs) {
    if (in.midi_controller >= 128 && in.midi_value == 127) {
      const int n = g_cat ? clips::catalogue_midi(*g_cat, in.midi_controller - 128) : -1;
      if (n >= 0) open_clip(c, p, n);
    }
    if (c.row >= 0 && c.row < kKnobGroups) {
      if (in.knob_changed[c.row][0]) p.fps_scale = std::clamp(p.fps_scale + in.knob_delta[c.row][0], -128, 128);
      if (in.knob_changed[c.row][2]) {
        p.group_timer += in.knob_delta[c.row][2] * (lctrl ? 1000 : 100);
        if (p.group_timer < 0) p.group_timer = 100;
      }
    }
    if (touch_pad.source_row == c.row) {
      if (touch_pad.x != p.pad_x) {
        p.pad_x = touch_pad.x;
        const int x = touch_pad.x;
        p.rewind_backward = x < 60 ? 180 - 3 * x : 0;
        p.rewind_forward = x > 67 ? 3 * x - 201 : 0;
      }
      if (touch_pad.y != p.pad_y) {
        p.pad_y = touch_pad.y;
        const int y = touch_pad.y;
        p.offset = y <= 48 ? y - 47 : y > 79 ? y - 79 : 0;
      }
    }
    return;
  }
  if (in.kind != kInputKeyDown) return;
  if (ch >= '0' && ch <= '9') {
    const int d = ch - '0';
    if (!any) set_bank(p, d);
    else if (lalt && lctrl && shift) set_bank(p, 50 + d);
    else if (lalt && lctrl) set_bank(p, 30 + d);
    else if (lalt) set_bank(p, 20 + d);
    else if (lctrl) set_bank(p, 10 + d);
    else if (shift) set_bank(p, 40 + d);
    return;
  }
  if (ch == ' ') {
    if (lalt || (m & kModAlt)) {
      p.paused = !p.paused;
    } else {
      p.dir = -p.dir;
      rebase(p, c.time);
    }
    return;
  }
  if (ch == '-' || ch == '+') {
    set_bank(p, p.bank + (ch == '-' ? -1 : 1));
    return;
  }
  if (ch < 'A' || ch > 'Z') return;
  if (!any) {
    const int n = g_cat ? clips::catalogue_hotkey(*g_cat, p.bank, static_cast<char>(ch)) : -1;
    if (n >= 0) open_clip(c, p, n);
    return;
  }
  if (lalt && lctrl && shift) {
    if (ch == 'T' && clip) {
      free_picture(clip->thumb);
      if (thumb_from_clip(*clip, p.shown / (clip->deinterlace ? 2 : 1))) {
        save_tga(clip->thumb_path.c_str(), clip->thumb.pixels, clips::kThumbW, clips::kThumbH, 2, false);
        log_message("recreated thumb");
      }
    }
    return;
  }
  if (!lctrl) return;
  switch (ch) {
    case 'R':
      if (clip) {
        p.position = p.in + (p.out > p.in ? engine_rand() % (p.out - p.in + 1) : 0);
        rebase(p, c.time);
      }
      break;
    case 'W': p.rewind_forward = 250; break;
    case 'Q': p.rewind_backward = 500; break;
    case 'T': p.rand_frame = 1; break;
    case 'X': p.mouse_pos = 1; break;
    case 'P':
      if (clip) clip->pingpong = !clip->pingpong;
      break;
    case 'L':
      if (clip) clip->loop = !clip->loop;
      break;
    case 'G':
      p.group_mode = !p.group_mode;
      p.group_clip = p.clip;
      p.group_timer = 10000;
      break;
    case 'S':
      if (clip) append_to_own_list(*clip);
      break;
    case 'D':
      if (clip) {
        // The rate doubles (halves) and positions count fields (frames).
        const bool on = !clip->deinterlace;
        clip->deinterlace = on;
        auto scale = [on](int32_t& v) { v = on ? v * 2 : v / 2; };
        scale(p.position), scale(p.in), scale(p.out), scale(p.base_frame), scale(p.shown);
        if (Player* pl = player_of(&p)) prepare_map(*pl, *clip, c.render_width, c.render_height);
      }
      break;
    case 'F':
      if (clip) clip->field ^= 1;
      break;
    case 'I':
      if (p.out - p.position >= 2) p.in = p.position;
      break;
    case 'O':
      if (p.position - p.in >= 2) p.out = p.position;
      break;
    case 'Y': p.in = 0; break;
    case 'U':
      if (clip) p.out = clip_length(*clip) - 1;
      break;
    case 'E': p.keep_position = !p.keep_position; break;
    default: break;
  }
}

// ------------------------------------------------------------------ parameter lines

void save(source_call& c, const AviParams& p) {
  const Clip* clip = clip_at(p.clip);
  if (clip)
    write_param(c, "file,%s", clip->file.c_str());
  else
    write_param(c, "nofile");
  write_param(c, "frame,%d", p.position);
  if (p.dir > 0) write_param(c, "dir_forward");
  if (clip) write_param(c, clip->loop ? "loop" : "noloop");
  if (clip && clip->pingpong) write_param(c, "pingpong");
  if (clip && clip->deinterlace) write_param(c, "deinterlace");
  if (p.rewind_forward) write_param(c, "rewind_forward,%d", p.rewind_forward);
  if (p.rewind_backward) write_param(c, "rewind_backward,%d", p.rewind_backward);
  if (p.rand_frame) write_param(c, "rand_frame");
  if (p.mouse_pos) write_param(c, "mouse_pos");
  write_param(c, "fps_scale,%d", p.fps_scale);
  write_param(c, "bank,%d", p.bank);
}

void parse(source_call& c, AviParams& p) {
  param_line l;
  split_param_line(c.line, l);
  const std::string_view key = l.key;
  const char* v = l.value(0);
  Clip* clip = clip_at(p.clip);
  if (key == "nofile") {
    release_clip(p);
  } else if (key == "file") {
    // The value is lower-cased like every parameter line; the catalogue compares without case.
    const int n = g_cat ? clips::catalogue_find(*g_cat, v) : -1;
    if (n >= 0 && n != p.clip) open_clip(c, p, n);
  } else if (key == "frame") {
    p.position = std::atoi(v);
    if (clip) p.position = std::clamp(p.position, p.in, p.out);
    p.shown = p.last_shown = p.position;
    p.wheel = p.position;
    rebase(p, c.time);
  } else if (key == "frame_rate") {
    const double f = parse_float(v);
    if (clip && f > 0.1 && f < 1000.) {
      clip->fps = f;
      rebase(p, c.time);
    }
  } else if (key == "dir_forward" || key == "dir_backward") {
    const int d = key == "dir_forward" ? 1 : -1;
    if (d != p.dir) {
      p.dir = d;
      rebase(p, c.time);
    }
  } else if (key == "loop" || key == "noloop") {
    if (clip) clip->loop = key == "loop";
  } else if (key == "pingpong") {
    if (clip) clip->pingpong = true;
  } else if (key == "deinterlace") {
    if (clip) clip->deinterlace = true;
  } else if (key == "rewind_forward") {
    p.rewind_forward = std::clamp(std::atoi(v), 0, 100000);
  } else if (key == "rewind_backward") {
    p.rewind_backward = std::clamp(std::atoi(v), 0, 100000);
  } else if (key == "rand_frame") {
    p.rand_frame = 1;
  } else if (key == "rand_seek") {
    if (clip) {
      p.position = p.in + (p.out > p.in ? engine_rand() % (p.out - p.in + 1) : 0);
      rebase(p, c.time);
    }
  } else if (key == "mouse_pos") {
    p.mouse_pos = 1;
  } else if (key == "paused") {
    p.paused = 1;
  } else if (key == "group_mode") {
    p.group_mode = 1;
    p.group_clip = p.clip;
  } else if (key == "keep_position") {
    p.keep_position = 1;
  } else if (key == "fps_scale") {
    p.fps_scale = std::clamp(std::atoi(v), -128, 128);
  } else if (key == "bank") {
    set_bank(p, std::atoi(v));
  } else if (key == "load") {
    // A catalogue line from a control line: names inside the data tree only.
    if (g_cat) {
      const char* comma = std::strchr(c.line, ',');
      if (comma) clips::catalogue_line(*g_cat, comma + 1, false);
    }
  } else if (key == "prev") {
    if (clip && !clip->prev.empty()) {
      const int n = clips::catalogue_find(*g_cat, clip->prev);
      if (n >= 0) open_clip(c, p, n);
    }
  }
}

// ------------------------------------------------------------------ load

bool load() {
  if (!g_cat) g_cat = std::make_unique<Catalogue>();
  clips::catalogue_reset(*g_cat);
  if (config_has_value("aviplay_hd_list") && std::string(config_text("aviplay_hd_list")) != "<none>") {
    const std::string name = std::string("aviplay\\") + config_text("aviplay_hd_list");
    log_message("AVIPLAY loading HD list %s", name.c_str());
    if (!data_name_is_safe(name.c_str()) || !clips::catalogue_read_list(*g_cat, name.c_str()))
      log_error("AVIPLAY_HD_LIST file %s NOT found!", name.c_str());
  }
  std::string list = "aviplay\\list.txt";
  bool main_list = true;
  if (config_has("aviplay_list")) {
    const std::string v = config_text("aviplay_list");
    main_list = v != "<none>";
    list = "aviplay\\" + v;
  }
  g_list_name.clear();
  g_thumbs_done = false;
  if (main_list && (!data_name_is_safe(list.c_str()) || !clips::catalogue_read_list(*g_cat, list.c_str())))
    log_error("AVIPLAY_LIST file %s NOT found!", list.c_str());
  else if (main_list)
    g_list_name = list;
  log_message("AVIPLAY: %d clips", g_cat->count);
  return true;
}

void shutdown() {
  for (Player& pl : g_players) {
    pl.stream.close();
    pl.key = nullptr;
    pl.clip = -1;
    pl.cols.reset();
    pl.rows.reset();
  }
  if (g_cat) clips::catalogue_reset(*g_cat);
}

// The first clip of bank 0 (else of the catalogue) that is not refused.
int first_clip() {
  if (!g_cat) return -1;
  for (int i = 0; i < g_cat->count; ++i)
    if (g_cat->clips[i].bank == 0 && !g_cat->clips[i].failed) return i;
  for (int i = 0; i < g_cat->count; ++i)
    if (!g_cat->clips[i].failed) return i;
  return -1;
}

// A row's parameters came from elsewhere (a copy, a stored row): its player follows them.
void follow(const source_call& c, AviParams& p) {
  Player* pl = player_of(&p);
  const int want = p.clip;
  if (pl && pl->clip == want && want >= 0) return;
  const AviParams keep = p;
  p.clip = -1;  // the copy's clip is not this row's yet: nothing to release
  if (pl) {
    // The clip the row played before the parameters came.
    if (Clip* was = clip_at(pl->clip)) was->users = std::max(0, was->users - 1);
    pl->stream.close();
    pl->clip = -1;
  }
  if (want >= 0 && open_clip(c, p, want)) {
    const int32_t clip = p.clip;
    p = keep;
    p.clip = clip;
  }
}

}  // namespace

namespace clips {

const Catalogue* catalogue() { return g_cat.get(); }

RowClipState row_clip_state(const void* params) {
  RowClipState s;
  if (!params) return s;
  const AviParams& p = *static_cast<const AviParams*>(params);
  s.clip = p.clip;
  s.position = p.position;
  s.shown = p.shown;
  s.in = p.in;
  s.out = p.out;
  s.dir = p.dir;
  s.bank = p.bank;
  if (const Player* pl = player_of(params)) {
    const plat::ClipStreamStats& st = pl->stream.stats();
    s.decoded = st.decoded.load();
    s.late = st.late.load();
  }
  return s;
}

}  // namespace clips

void aviplay_proc(int msg, source_call& c) {
  AviParams& p = c.params ? *static_cast<AviParams*>(c.params) : g_params;
  switch (msg) {
    case msg_load:
      if (!load()) c.error = 1;
      break;
    case msg_attach:
      // The engine copies this record into the row after the answer; the row's player is
      // claimed for the row's copy when it first ticks.
      g_params = AviParams();
      break;
    case msg_tick:
      if (!p.started) {
        // A row just attached starts the first clip of bank 0, unless a line chose one.
        p.started = 1;
        const int n = p.clip < 0 ? first_clip() : -1;
        if (n >= 0) open_clip(c, p, n);
      }
      tick(c, p);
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
    case msg_copy:
    case msg_restored:
      follow(c, p);
      break;
    case msg_detach:
      release_clip(p);
      if (Player* pl = player_of(&p)) pl->key = nullptr;
      break;
    case msg_gui:
      make_thumbnails();
      answer_gui(c, kPanel);
      break;
    case msg_shutdown:
      shutdown();
      break;
    default:
      break;
  }
  report_block(c, g_params);
}

}  // namespace vx
