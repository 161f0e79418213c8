// Lines cut from a photo: one-pixel columns (hor) or 11-pixel strips (ver) that scroll and
// swing with sine waves, each taking its picture from a wandering place in the photo.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "config/config.h"
#include "data/paths.h"
#include "gfx/blit.h"
#include "sources/modules.h"
#include "sources/pic_common.h"
#include "sources/row_slots.h"
#include "sources/source.h"

namespace vx {

namespace {

struct PiclinerParams {
  int32_t v1 = 16, v2 = 1000, v3 = 1, v4 = 200, v5 = 0, v6 = 0, v7 = 0, v8 = 1, v9 = 0;
  int32_t v9_m = 0, v9_s = 1, v9_a = 0;
  int32_t v10 = 255, v11 = 1000, v12 = 128, v13 = 0;
  int32_t photo = 0;
  int32_t hor = 1, ver = 0, dirh = 0, dirv = 0, keep_bg = 1;
};

PiclinerParams g_picliner;
picture_bank g_bank;
row_slots g_slots;  // buffer 0: the row's kept picture
bool g_loaded = false;

constexpr int kStripHeight = 11;

#define P(f) offsetof(PiclinerParams, f)
const param_key kKeys[] = {
    pk_int("v1", P(v1)),     pk_int("v2", P(v2)),     pk_int("v3", P(v3)),     pk_int("v4", P(v4)),
    pk_int("v5", P(v5)),     pk_int("v6", P(v6)),     pk_int("v7", P(v7)),     pk_int("v8", P(v8)),
    pk_int("v9", P(v9)),     pk_int("v9_m", P(v9_m)), pk_int("v9_s", P(v9_s)), pk_int("v9_a", P(v9_a)),
    pk_int("v10", P(v10)),   pk_int("v11", P(v11)),   pk_int("v12", P(v12)),   pk_int("v13", P(v13)),
    pk_picture("photo", P(photo), &g_bank, "Picliner: image %s not found"),
    pk_int("hor", P(hor), 0, 1),
    pk_int("ver", P(ver), 0, 1),
    pk_int("dirh", P(dirh), 0, 1),
    pk_int("dirv", P(dirv), 0, 1),
    pk_int("keep_bg", P(keep_bg), 0, 1),
};
#undef P
constexpr int kKeyCount = static_cast<int>(sizeof kKeys / sizeof kKeys[0]);

inline uint32_t photo_pixel(const picture& ph, int64_t x, int64_t y) {
  const size_t i = static_cast<size_t>(pmod(y, ph.height)) * static_cast<size_t>(ph.width) +
                   static_cast<size_t>(pmod(x, ph.width));
  return ph.format == kPicMask ? ph.bytes()[i] * 0x010101u : ph.px()[i];
}

// a = level / 2 as in the alpha blit: d = T[a][s] + T[127 - a][d] per colour byte.
inline uint32_t mix(uint32_t d, uint32_t s, uint32_t a) {
  const uint32_t ia = 127 - a;
  const uint32_t b0 = (((s & 0xFF) * a * 33027u) >> 22) + (((d & 0xFF) * ia * 33027u) >> 22);
  const uint32_t b1 = ((((s >> 8) & 0xFF) * a * 33027u) >> 22) + ((((d >> 8) & 0xFF) * ia * 33027u) >> 22);
  const uint32_t b2 = ((((s >> 16) & 0xFF) * a * 33027u) >> 22) + ((((d >> 16) & 0xFF) * ia * 33027u) >> 22);
  return (d & 0xFF000000u) | b2 << 16 | b1 << 8 | b0;
}

// Where line i lies along an axis of `size` pixels.
int64_t line_place(const PiclinerParams& p, int64_t t, int i, int size) {
  double pos = p.v4 / 2.0 * (1.0 + wave(t, p.v3, static_cast<double>(p.v5) * i));
  if (p.v2 > 0) pos += static_cast<double>(size) * static_cast<double>(pmod(t, p.v2)) / p.v2;
  pos += static_cast<double>(p.v6) + static_cast<double>(i) * p.v7;
  return pmod(to_i64(pos), size);
}

void render(const source_call& c, const PiclinerParams& p) {
  if (!c.frame || c.width <= 0 || c.height <= 0) return;
  const int w = c.width, h = c.height;
  if (w != c.render_width || h != c.render_height) {
    clear_frame(c);
    return;
  }
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  uint32_t* kept = row_slot_buffer(g_slots, c.params, 0);
  if (p.keep_bg && kept)
    std::memcpy(c.frame, kept, n * 4);
  else
    clear_frame(c);
  const picture* photo = bank_picture(g_bank, p.photo);
  if (!photo) {
    clear_frame(c);
    if (p.keep_bg && kept) std::memcpy(kept, c.frame, n * 4);
    return;
  }
  const int64_t t = c.time;
  // The free direction: down a photo exactly as wide as the output, else across.
  const bool vertical_free = photo->width == w;
  const int64_t excess = std::max<int64_t>(0, vertical_free ? photo->height - h : photo->width - w);
  const double f = static_cast<double>(excess) * p.v9 / 1024.0;
  const double m = p.v9_a / 2.0 * (1.0 + wave(t, p.v9_s));
  // More lines than the frame is wide or high only paint over each other; the cap keeps a
  // huge count from stalling the frame.
  const int lines = std::min(p.v1, std::max(w, h));
  for (int i = 0; i < lines; ++i) {
    const int64_t off = to_i64(f * (1.0 + wave(t, p.v8, static_cast<double>(i) * p.v9_m + i * m)));
    const int64_t ox = vertical_free ? 0 : off, oy = vertical_free ? off : 0;
    const int alpha = clamp_int(to_i64(p.v10 + p.v12 / 2.0 * (1.0 + wave(t, p.v11, static_cast<double>(p.v13) * i))), 0, 255);
    if (alpha == 0) continue;
    const uint32_t a = static_cast<uint32_t>(alpha / 2);
    if (p.hor) {
      int64_t x = line_place(p, t, i, w);
      if (p.dirh) x = w - 1 - x;
      for (int y = 0; y < h; ++y) {
        uint32_t& d = c.frame[static_cast<size_t>(y) * w + static_cast<size_t>(x)];
        const uint32_t s = photo_pixel(*photo, ox + x, oy + y);
        d = alpha >= 255 ? s : mix(d, s, a);
      }
    }
    if (p.ver) {
      int64_t y0 = line_place(p, t, i, h);
      if (p.dirv) y0 = h - 1 - y0;
      const int64_t y1 = std::min<int64_t>(y0 + kStripHeight, h);
      for (int64_t y = y0; y < y1; ++y) {
        uint32_t* row = c.frame + static_cast<size_t>(y) * w;
        for (int x = 0; x < w; ++x) {
          const uint32_t s = photo_pixel(*photo, ox + x, oy + y);
          row[x] = alpha >= 255 ? s : mix(row[x], s, a);
        }
      }
    }
  }
  if (p.keep_bg && kept) std::memcpy(kept, c.frame, n * 4);
}

void unload() {
  if (!g_loaded) return;
  bank_release(g_bank);
  row_slots_free(g_slots);
  g_loaded = false;
}

}  // namespace


// The generic panel: the parameter table and the words the module takes besides it.
const param_panel kPanel{kKeys, kKeyCount, ""};

void picliner_proc(int msg, source_call& c) {
  PiclinerParams& p = c.params ? *static_cast<PiclinerParams*>(c.params) : g_picliner;
  switch (msg) {
    case msg_gui:
      answer_gui(c, kPanel);
      break;
    case msg_load: {
      unload();
      bank_reset(g_bank, "picliner", kBankMax);
      if (!row_slots_alloc(g_slots, c, render_frame_pixels(c))) {
        c.error = 1;
        break;
      }
      g_loaded = true;
      char list[300] = "picliner\\list.txt";
      // Another list of the same folder may be named; anything reaching outside it is refused.
      if (config_has_value("picliner_list") && data_name_is_safe(config_text("picliner_list")))
        std::snprintf(list, sizeof list, "picliner\\%s", config_text("picliner_list"));
      bank_load_list(g_bank, "picliner", list, "picliner error load %s", "picliner error access %s");
      break;
    }
    case msg_loaded:
    case msg_picture_added:
      bank_message(g_bank, msg, c, fit_colour);
      break;
    case msg_attach:
      g_picliner = PiclinerParams();
      row_slots_message(g_slots, msg, c, SlotCopy::Copied);
      break;
    case msg_copy:
    case msg_detach:
      row_slots_message(g_slots, msg, c, SlotCopy::Copied);
      break;
    case msg_render:
      render(c, p);
      break;
    case msg_save:
      params_save(kKeys, kKeyCount, &p, c);
      break;
    case msg_parse:
      params_parse(kKeys, kKeyCount, &p, c.line);
      break;
    case msg_shutdown:
      unload();
      break;
    default:
      break;
  }
  report_block(c, g_picliner);
}

}  // namespace vx
