// Noise pictures streamed through the row: each frame the rows of a noise picture are read
// from a wandering position and faded into the row's trail.
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "config/config.h"
#include "core/alloc.h"
#include "core/log.h"
#include "core/random.h"
#include "data/datafile.h"
#include "data/paths.h"
#include "gfx/colour_table.h"
#include "gfx/picture_directory.h"
#include "sources/modules.h"
#include "sources/row_slots.h"
#include "sources/source.h"

namespace vx {

namespace {

// Sets the bank's capacity, the size of the owned picture array and the upper limit the parser
// allows for each seq entry. A seq entry can still point past the pictures actually loaded, which
// render checks.
constexpr int kNoiseBank = 256;

picture_bank g_bank;
row_slots g_slots;
// Recomputed after every load, registry fill or added picture. While it is true, attach refuses
// rows, and shutdown sets it back to true.
bool g_empty = true;

// Each row gets its own record through c.params, and g_noise is used when there is none. tick
// moves attr_pos, counted in picture widths, and render reads it as the start offset into the
// picture.
struct NoiseParams {
  int32_t pic = 0;
  int32_t pic_rand = 0, pic_seq = 0;
  int32_t seq[2] = {0, 0};
  float attr_pos = 0.f;
  int32_t attr_add = 1, attr_addw = 0;
  int32_t attr_hadd = 0, attr_hadd_rand = 0;
  int32_t attr_blur = 64, attr_blur_type = 0;
};

NoiseParams g_noise;

constexpr int kBig = 100000;
#define OFF(f) offsetof(NoiseParams, f)
const param_key kKeys[] = {
    pk_picture("pic", OFF(pic), &g_bank, "Noise: image %s not found"),
    pk_int("pic_rand", OFF(pic_rand), 0, 1),
    pk_int("pic_seq", OFF(pic_seq), 0, 1),
    pk_ints("seq", OFF(seq), 2, 0, kNoiseBank - 1),
    pk_float("attr_pos", OFF(attr_pos)),
    pk_int("attr_add", OFF(attr_add), -kBig, kBig),
    pk_int("attr_addw", OFF(attr_addw), -kBig, kBig),
    pk_int("attr_hadd", OFF(attr_hadd), -kBig, kBig),
    pk_int("attr_hadd_rand", OFF(attr_hadd_rand), 0, 1),
    pk_int("attr_blur", OFF(attr_blur), 0, 127),
    pk_int("attr_blur_type", OFF(attr_blur_type), 0, 1),
};
#undef OFF
constexpr int kKeyCount = static_cast<int>(sizeof kKeys / sizeof kKeys[0]);

// A colour picture narrower than the output (w x h) is widened to the output width, keeping its
// shape, when it is then at least as high as the output; anything else is left out.
bool make_fit(picture& p, int w, int h) {
  if (p.format != kPicColour || !p.pixels || p.width <= 0 || p.height <= 0) return false;
  if (p.width >= w) return true;
  // The picture is scaled by the ratio of the two widths. For a 320x200 picture and 640x400
  // output, tall = 200 * 640 / 320 = 400, which is not below 400, so it becomes 640x400. A 320x150
  // picture gives 300, which is too short, and is dropped.
  const int64_t tall = static_cast<int64_t>(p.height) * w / p.width;
  if (tall < h || tall > kMaxPictureSide) return false;
  picture wide;
  if (!create_picture(wide, w, static_cast<int>(tall))) return false;
  stretch_frame(wide.px(), wide.width, wide.height, wide.width, p.px(), p.width, p.height, p.width);
  // The narrow original goes back to the directory before p takes over the widened picture, so
  // each slot holds exactly one picture.
  pictures_dir().release(p);
  p = wide;
  return true;
}

void load_bank(const source_call& c) {
  bank_release(g_bank);
  bank_reset(g_bank, "noise", kNoiseBank);
  const char* list_name = config_has_value("noise_list") ? config_text("noise_list") : "list.txt";
  char list[600];
  std::snprintf(list, sizeof list, "noise\\%s", list_name);
  std::string text;
  if (!data_name_is_safe(list_name) || !read_data_text(list, text)) {
    log_error("noise error access %s", list);
    return;
  }
  // The raw block is constructed in place, picture by picture, so that every slot starts as an
  // empty default picture before any load writes into it.
  g_bank.owned = static_cast<picture*>(engine_alloc(sizeof(picture) * kNoiseBank));
  if (!g_bank.owned) return;
  for (int i = 0; i < kNoiseBank; ++i) new (&g_bank.owned[i]) picture();
  const picture_directory& d = pictures_dir();
  const uint8_t* data = reinterpret_cast<const uint8_t*>(text.data());
  size_t pos = 0;
  char line[512];
  char path[600];
  // Loading stops at kNoiseBank pictures or at the end of the list. Blank lines and lines starting
  // with '#' or ';' are skipped.
  while (g_bank.count < kNoiseBank && next_line(data, text.size(), pos, line, sizeof line, true)) {
    if (!line[0] || line[0] == '#' || line[0] == ';') continue;
    std::snprintf(path, sizeof path, "noise\\%s", line);
    // The slot at owned_count is reused until a load succeeds. A failed or unfit picture is
    // released and reset, and owned_count only moves past a slot that was kept.
    picture& p = g_bank.owned[g_bank.owned_count];
    if (!data_name_is_safe(line) || d.load(path, p) != 0) {
      d.release(p);
      p = picture();
      log_error("noise error load %s", path);
      continue;
    }
    if (!make_fit(p, c.render_width, c.render_height)) {
      d.release(p);
      p = picture();
      continue;
    }
    ++g_bank.owned_count;
    d.add(&p, path, g_bank.name);
    bank_add(g_bank, &p);
  }
}

void tick(NoiseParams& p, int units, int render_w) {
  const double w = render_w > 0 ? render_w : 1;
  // For example, attr_pos 0.5, units 2, attr_add 1, attr_addw 320 and a width of 640 give 0.5 + 2
  // * (1 + 0.5) = 3.5.
  double pos = static_cast<double>(p.attr_pos) + units * (p.attr_add + p.attr_addw / w);
  // Only the position within a picture matters; keep the float where it is exact enough.
  if (!std::isfinite(pos)) pos = 0;
  // fmod keeps the sign, so a backward drift stays negative. render folds a negative offset back
  // into the picture.
  pos = std::fmod(pos, 1048576.0);
  p.attr_pos = static_cast<float>(pos);
}

uint8_t table(int row, int v) {
  // The colour table is used when it exists. Otherwise the same weighting is computed from
  // coltab_rule.
  return colour_table ? coltab(row, v) : static_cast<uint8_t>(coltab_rule(static_cast<uint32_t>(row), static_cast<uint32_t>(v)));
}

void render(const source_call& c, const NoiseParams& p) {
  if (!c.frame || c.width <= 0 || c.height <= 0) return;
  const int W = c.width, H = c.height;
  const size_t n = static_cast<size_t>(W) * static_cast<size_t>(H);
  uint32_t* trail = row_slot_buffer(g_slots, c.params, 0);
  if (!trail || g_slots.width != W || g_slots.height != H || g_bank.count <= 0) {
    clear_frame(c);
    return;
  }
  // A row number outside 0..kRowCount-1 is treated as row 0 for the random draws.
  const int row = c.row >= 0 && c.row < kRowCount ? c.row : 0;
  int index = p.pic;
  // pic_rand takes precedence over pic_seq. pic_seq picks one of the two seq entries using the low
  // bit of the row's random value.
  if (p.pic_rand)
    index = row_rand(row) % g_bank.count;
  else if (p.pic_seq)
    index = p.seq[row_rand(row) & 1];
  // A seq entry beyond the loaded pictures falls back to the first picture.
  if (index < 0 || index >= g_bank.count) index = 0;
  const picture& pic = *g_bank.items[index];
  const int64_t total = static_cast<int64_t>(pic.width) * pic.height;
  if (!pic.pixels || total <= 0) {
    clear_frame(c);
    return;
  }
  // With attr_hadd_rand set, a nonnegative draw gives a stride change of -4..5 per row.
  const int stride_add = p.attr_hadd_rand ? row_rand(row) % 10 - 4 : p.attr_hadd;
  // e weights the new noise and 127 - e weights the old trail, so the two weights always add up to
  // 127. Both lookup tables are built once per frame.
  const int e = p.attr_blur_type ? row_rand(row) % 128 : (p.attr_blur < 0 ? 0 : p.attr_blur > 127 ? 127 : p.attr_blur);
  uint8_t fresh[256], kept[256];
  for (int v = 0; v < 256; ++v) {
    fresh[v] = table(e, v);
    kept[v] = table(127 - e, v);
  }

  const uint32_t* src = pic.px();
  // Each output row starts step pixels further along the picture's flat pixel run. A step equal to
  // the width reads straight down the picture, and stride_add shears it.
  const int64_t step = static_cast<int64_t>(pic.width) + stride_add;
  // For a 640x480 picture and attr_pos 3.5, o = 2240, which is row 3, column 320.
  int64_t o = static_cast<int64_t>(std::floor(static_cast<double>(p.attr_pos) * pic.width)) % total;
  if (o < 0) o += total;
  // Output rows wider than the buffer are processed in chunks of 4096 pixels.
  uint32_t line[4096];
  for (int y = 0; y < H; ++y) {
    uint32_t* t = trail + static_cast<size_t>(y) * W;
    for (int x0 = 0; x0 < W; x0 += 4096) {
      const int len = W - x0 < 4096 ? W - x0 : 4096;
      // The noise row, wrapping to the picture's top when it runs past the end.
      int got = 0;
      int64_t at = (o + x0) % total;
      while (got < len) {
        // Each copy stops at the end of the pixel array or at the end of the chunk. With total
        // 1000, at 900 and len 300, 100 pixels are copied first, then 200 from offset 0.
        const int64_t run64 = total - at < len - got ? total - at : len - got;
        const int run = static_cast<int>(run64);
        std::memcpy(line + got, src + at, static_cast<size_t>(run) * 4);
        got += run;
        at = 0;
      }
      uint32_t* tp = t + x0;
      for (int x = 0; x < len; ++x) {
        const uint32_t a = line[x], b = tp[x];
        // Each channel adds the weighted noise to the weighted trail and saturates at 255. The top
        // byte of the result is always zero.
        uint32_t r = static_cast<uint32_t>(fresh[(a >> 16) & 0xFF]) + kept[(b >> 16) & 0xFF];
        uint32_t g = static_cast<uint32_t>(fresh[(a >> 8) & 0xFF]) + kept[(b >> 8) & 0xFF];
        uint32_t bl = static_cast<uint32_t>(fresh[a & 0xFF]) + kept[b & 0xFF];
        r = r > 255 ? 255 : r;
        g = g > 255 ? 255 : g;
        bl = bl > 255 ? 255 : bl;
        tp[x] = r << 16 | g << 8 | bl;
      }
    }
    // The second modulo brings o back into 0..total-1 when step is negative.
    o = ((o + step) % total + total) % total;
  }
  // The trail persists with the row, so this frame's output is the kept part of the next frame.
  std::memcpy(c.frame, trail, n * 4);
}

}  // namespace


// The generic panel: the parameter table and the words the module takes besides it.
const param_panel kPanel{kKeys, kKeyCount, ""};

void noise_proc(int msg, source_call& c) {
  NoiseParams& p = c.params ? *static_cast<NoiseParams*>(c.params) : g_noise;
  switch (msg) {
    case msg_gui:
      answer_gui(c, kPanel);
      break;
    case msg_load:
      load_bank(c);
      // An empty bank fails the load and frees it. Trail buffers are only allocated once pictures
      // exist.
      g_empty = g_bank.count == 0;
      if (g_empty) {
        log_message("no noise pics");
        bank_release(g_bank);
        c.error = 1;
      } else if (!row_slots_alloc(g_slots, c, render_frame_pixels(c))) {
        c.error = 1;
      }
      break;
    case msg_loaded:
      // After the registry has loaded, and whenever a picture is added, the bank is refilled with
      // pictures fitted to the render width.
      bank_fill_from_registry(g_bank, fit_render_width, c);
      g_empty = g_bank.count == 0;
      break;
    case msg_picture_added:
      bank_picture_added(g_bank, c.new_picture, fit_render_width, c);
      g_empty = g_bank.count == 0;
      break;
    case msg_attach:
      g_noise = NoiseParams();
      // Without pictures the source stays off every row.
      if (g_empty)
        c.error = 1;
      else
        row_slots_message(g_slots, msg, c, SlotCopy::Cleared);
      break;
    case msg_copy:
    case msg_detach:
      row_slots_message(g_slots, msg, c, SlotCopy::Cleared);
      break;
    case msg_tick:
      tick(p, c.step, c.render_width);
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
    // Frees the trail buffers and the pictures, then resets the bank so a later load starts clean.
    case msg_shutdown:
      row_slots_free(g_slots);
      bank_release(g_bank);
      bank_reset(g_bank, "noise", kNoiseBank);
      g_empty = true;
      break;
    default:
      break;
  }
  report_block(c, g_noise);
}

}  // namespace vx
