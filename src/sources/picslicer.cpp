// The photo cut into strips whose width and source offset wander with sine waves; an
// optional diamond mesh that bends with the picture's brightness is its overlay.
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "config/config.h"
#include "data/fields.h"
#include "gfx/blit.h"
#include "gfx/draw.h"
#include "sources/modules.h"
#include "sources/pic_common.h"
#include "sources/row_slots.h"
#include "sources/source.h"

namespace vx {

namespace {

// Holds one row's settings. The key table below reads and writes these fields by byte offset, so a
// field is saved and parsed only if it has an entry there.
struct PicslicerParams {
  int32_t v1 = 16, v2 = 1000, v3 = 0, v4 = 200, v5 = 10000, v6 = 1, v7 = 6000, v8 = 2, v9 = 16;
  int32_t photo = 0, photo_alfa = 255;
  int32_t dir_h = 0, dir_v = 1;
  int32_t skip = 0, skip_add = 0;
  int32_t levels = 255;
  int32_t keep_bg = 0, shade = 0, overlay = 0, overlay_alfa = 255;
  int32_t pos_x = 0, pos_y = 0, level_x = 128, level_y = 128;
  int32_t pos2_x = 5, pos2_y = 5, level2_x = 128, level2_y = 128;
  int32_t col_r = 255, col_g = 255, col_b = 255;
};

// Settings used when a call carries no params of its own; msg_attach resets them to the struct's
// defaults.
PicslicerParams g_picslicer;
// Pictures the "photo" key indexes. msg_load resets it, and the loaded and picture-added messages
// update it.
picture_bank g_bank;
row_slots g_slots;  // buffer 0: the row's kept picture
// True only between a successful msg_load and the next unload, so the row slots are freed at most
// once.
bool g_loaded = false;

#define P(f) offsetof(PicslicerParams, f)
// Each entry ties a saved key to a field offset; a pair of numbers after the offset gives that
// key's range.
const param_key kKeys[] = {
    pk_int("v1", P(v1)), pk_int("v2", P(v2)), pk_int("v3", P(v3)), pk_int("v4", P(v4)), pk_int("v5", P(v5)),
    pk_int("v6", P(v6)), pk_int("v7", P(v7)), pk_int("v8", P(v8)), pk_int("v9", P(v9)),
    pk_picture("photo", P(photo), &g_bank, "Picslicer: image %s not found"),
    pk_int("photo_alfa", P(photo_alfa), 0, 255),
    pk_int("dir_h", P(dir_h), 0, 1),
    pk_int("dir_v", P(dir_v), 0, 1),
    pk_int("skip", P(skip)),
    pk_int("skip_add", P(skip_add)),
    pk_int("levels", P(levels), 0, 255),
    pk_int("keep_bg", P(keep_bg), 0, 1),
    pk_int("shade", P(shade), 0, 1),
    pk_int("overlay", P(overlay), 0, 1),
    pk_int("overlay_alfa", P(overlay_alfa), 0, 255),
    pk_int("pos_x", P(pos_x)),
    pk_int("pos_y", P(pos_y)),
    pk_int("level_x", P(level_x)),
    pk_int("level_y", P(level_y)),
    pk_int("pos2_x", P(pos2_x)),
    pk_int("pos2_y", P(pos2_y)),
    pk_int("level2_x", P(level2_x)),
    pk_int("level2_y", P(level2_y)),
    pk_int("col_r", P(col_r), 0, 255),
    pk_int("col_g", P(col_g), 0, 255),
    pk_int("col_b", P(col_b), 0, 255),
};
#undef P
constexpr int kKeyCount = static_cast<int>(sizeof kKeys / sizeof kKeys[0]);

// Shade lines reach at most this far from an edge, and no further than the strip is wide:
// beyond that they land in the neighbouring strips, and a huge count would stall the frame.
constexpr int kMaxShades = 64;

// Blends the low three bytes of s into d with weight a out of 127 (d gets 127 - a) and keeps d's
// top byte. a must be at most 127, which is why put_run passes alpha halved.
inline uint32_t mix(uint32_t d, uint32_t s, uint32_t a) {
  const uint32_t ia = 127 - a;
  const uint32_t b0 = (((s & 0xFF) * a * 33027u) >> 22) + (((d & 0xFF) * ia * 33027u) >> 22);
  const uint32_t b1 = ((((s >> 8) & 0xFF) * a * 33027u) >> 22) + ((((d >> 8) & 0xFF) * ia * 33027u) >> 22);
  const uint32_t b2 = ((((s >> 16) & 0xFF) * a * 33027u) >> 22) + ((((d >> 16) & 0xFF) * ia * 33027u) >> 22);
  return (d & 0xFF000000u) | b2 << 16 | b1 << 8 | b0;
}

// Copies (alpha 255) or blends n pixels of photo row sy from column sx on, wrapping.
void put_run(uint32_t* d, const picture& ph, int64_t sx, int64_t sy, int n, int alpha) {
  const int pw = ph.width;
  // pmod brings the start column into 0..pw-1 even for negative or oversized offsets, and the loop
  // wraps it back to 0 at the right edge, so a run may cover any number of photo widths.
  int x = static_cast<int>(pmod(sx, pw));
  const size_t row = static_cast<size_t>(pmod(sy, ph.height)) * static_cast<size_t>(pw);
  const uint32_t a = static_cast<uint32_t>(alpha / 2);
  for (int i = 0; i < n; ++i) {
    // A mask picture has one byte per pixel; multiplying by 0x010101 copies that byte into all
    // three colour bytes as grey.
    const uint32_t s = ph.format == kPicMask ? ph.bytes()[row + x] * 0x010101u : ph.px()[row + x];
    // Alpha 255 copies exactly; below that mix gets alpha / 2, so 200 becomes weight 100.
    d[i] = alpha >= 255 ? s : mix(d[i], s, a);
    if (++x == pw) x = 0;
  }
}

// With skip 0 every strip is drawn. Otherwise only strips whose count plus skip_add is a multiple
// of |skip| are drawn: skip 3 and skip_add 1 draw strips 2, 5, 8 and so on.
bool strip_drawn(const PicslicerParams& p, int64_t count) {
  if (p.skip == 0) return true;
  return pmod(count + p.skip_add, std::llabs(static_cast<long long>(p.skip))) == 0;
}

// The strip starting at position `at` is v1 plus a share of v3 that swings with a wave of period
// v2, phase-shifted by v4 per pixel. With the default v3 = 0 every strip is 16 wide. The floor of
// 1 keeps the strip loops advancing.
int64_t strip_size(const PicslicerParams& p, int64_t t, int at) {
  return std::max<int64_t>(1, to_i64(p.v1 + p.v3 / 2.0 * (1.0 + wave(t, p.v2, static_cast<double>(p.v4) * at))));
}

// Two waves of periods v5 and v7, each scaled by quarter. With both waves at zero the result is 2
// * quarter, which centres the frame in the photo's spare length.
double strip_offset(const PicslicerParams& p, int64_t t, double quarter, int at) {
  return quarter * (1.0 + wave(t, p.v5, static_cast<double>(p.v6) * at)) +
         quarter * (1.0 + wave(t, p.v7, static_cast<double>(p.v8) * at));
}

// Vertical strips: columns x .. x + size - 1 over the full height.
void vertical_strips(const source_call& c, const PicslicerParams& p, const picture& ph, int64_t t) {
  const int w = c.width, h = c.height;
  // The photo's spare height over the frame, quartered. It is negative when the photo is shorter
  // than the frame; put_run then wraps rows.
  const double quarter = (static_cast<double>(ph.height) - h) / 4.0;
  // A v9 of zero or less gives no shade lines, so the division by v9 below never runs with zero.
  const int shades = std::clamp(p.v9, 0, kMaxShades);
  int64_t count = 0;
  // count numbers every strip, drawn or skipped, so skip selects strips by their position.
  for (int x = 0; x < w; ++count) {
    const int64_t size = strip_size(p, t, x);
    if (strip_drawn(p, count)) {
      const int64_t off = to_i64(strip_offset(p, t, quarter, x));
      if (!p.shade) {
        // The last strip is cut at the frame's right edge.
        const int run = static_cast<int>(std::min<int64_t>(size, w - x));
        // The photo column equals the frame column; only the vertical source offset changes from
        // strip to strip.
        for (int y = 0; y < h; ++y) put_run(c.frame + static_cast<size_t>(y) * w + x, ph, x, off + y, run, p.photo_alfa);
      } else {
        // Shade mode draws only 2 * min(shades, size) single columns per strip, fading away from
        // the strip's left edge.
        for (int k = 0; k < std::min<int64_t>(shades, size); ++k) {
          // Fades linearly from photo_alfa at the edge: with v9 16 and photo_alfa 255, k = 8 gives
          // 127.
          const int alpha = static_cast<int>(int64_t{p.photo_alfa} * (p.v9 - k) / p.v9);
          // One column inside the strip, and its mirror just left of the edge, which falls in the
          // previous strip.
          for (const int col : {x + k, x - 1 - k}) {
            if (col < 0 || col >= w) continue;
            for (int y = 0; y < h; ++y) put_run(c.frame + static_cast<size_t>(y) * w + col, ph, col, off + y, 1, alpha);
          }
        }
      }
    }
    // The next strip starts where this one ended; the min keeps x from passing w and ends the
    // loop.
    x = static_cast<int>(std::min<int64_t>(w, x + size));
  }
}

// Horizontal strips: rows y .. y + size - 1 across the full width.
void horizontal_strips(const source_call& c, const PicslicerParams& p, const picture& ph, int64_t t) {
  const int w = c.width, h = c.height;
  // Horizontal strips spare photo width instead: the offset shifts columns, while the photo row
  // equals the frame row.
  const double quarter = (static_cast<double>(ph.width) - w) / 4.0;
  const int shades = std::clamp(p.v9, 0, kMaxShades);
  int64_t count = 0;
  for (int y = 0; y < h; ++count) {
    const int64_t size = strip_size(p, t, y);
    if (strip_drawn(p, count)) {
      const int64_t off = to_i64(strip_offset(p, t, quarter, y));
      if (!p.shade) {
        const int y1 = static_cast<int>(std::min<int64_t>(h, y + size));
        for (int r = y; r < y1; ++r) put_run(c.frame + static_cast<size_t>(r) * w, ph, off, r, w, p.photo_alfa);
      } else {
        for (int k = 0; k < std::min<int64_t>(shades, size); ++k) {
          const int alpha = static_cast<int>(int64_t{p.photo_alfa} * (p.v9 - k) / p.v9);
          // Row y + k lies inside the strip and row y - 1 - k above it; each is drawn across the
          // full width.
          for (const int r : {y + k, y - 1 - k})
            if (r >= 0 && r < h) put_run(c.frame + static_cast<size_t>(r) * w, ph, off, r, w, alpha);
        }
      }
    }
    y = static_cast<int>(std::min<int64_t>(h, y + size));
  }
}

void render(const source_call& c, const PicslicerParams& p) {
  if (!c.frame || c.width <= 0 || c.height <= 0) return;
  const int w = c.width, h = c.height;
  // A frame whose size differs from the render size is left blank, since the kept buffer holds a
  // render-size frame.
  if (w != c.render_width || h != c.render_height) {
    clear_frame(c);
    return;
  }
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  // Slot 0 holds this row's last finished frame; it may be null.
  uint32_t* kept = row_slot_buffer(g_slots, c.params, 0);
  // With keep_bg the strips are drawn over the previous frame, so skipped strips and shade gaps
  // keep their old pixels instead of going black.
  if (p.keep_bg && kept)
    std::memcpy(c.frame, kept, n * 4);
  else
    clear_frame(c);
  // With no picture at the photo index the frame is blank, even over a kept background.
  const picture* photo = bank_picture(g_bank, p.photo);
  if (!photo) {
    clear_frame(c);
  } else {
    const int64_t t = c.time;
    // Both directions can be on at once; horizontal strips are then drawn over the vertical ones.
    if (p.dir_v) vertical_strips(c, p, *photo, t);
    if (p.dir_h) horizontal_strips(c, p, *photo, t);
    if (p.levels < 255) scale_levels(c.frame, n, p.levels);
  }
  // Stored after scale_levels, so the next frame starts from the levelled result.
  if (p.keep_bg && kept) std::memcpy(kept, c.frame, n * 4);
}

struct MeshPoint {
  int x, y;
};

// Mesh coordinates far off the frame are pulled in so line drawing stays short.
int mesh_coord(int64_t v, int size) { return clamp_int(v, -4 * size, 5 * size); }

// Needs the overlay key, a frame at render size, and at least 2 by 2 pixels.
void overlay(const source_call& c, const PicslicerParams& p) {
  if (!p.overlay || !c.frame || c.width != c.render_width || c.height != c.render_height || c.width < 2 || c.height < 2)
    return;
  const int w = c.width, h = c.height;
  // a is the 49 by 65 grid of cell corners and b the 48 by 64 grid of cell centres. thread_local
  // gives each rendering thread its own copy.
  static thread_local MeshPoint a[49][65], b[48][64];
  // Reads the frame as already rendered, clamped to its edges, and maps the channel sum 0..765 to
  // -19..19.
  auto brightness = [&](int64_t row, int64_t col) {
    const uint32_t px = c.frame[static_cast<size_t>(std::clamp<int64_t>(row, 0, h - 1)) * w +
                                static_cast<size_t>(std::clamp<int64_t>(col, 0, w - 1))];
    return static_cast<int64_t>(((px & 0xFF) + ((px >> 8) & 0xFF) + ((px >> 16) & 0xFF)) / 20) - 19;
  };
  for (int j = 0; j <= 48; ++j)
    for (int k = 0; k <= 64; ++k) {
      const int64_t v = brightness(int64_t{j} * (h - 1) / 48, int64_t{k} * (w - 1) / 64);
      // Each corner sits at its grid position plus pos, moved by level * v / 256. With level 128,
      // the brightest v (19) moves it 9 pixels and the darkest (-19) moves it -10, because
      // floor_div rounds down.
      a[j][k] = {mesh_coord(p.pos_x + floor_div(int64_t{k} * w - 1, 64) + floor_div(p.level_x * v, 256), w),
                 mesh_coord(p.pos_y + floor_div(int64_t{j} * h - 1, 48) + floor_div(p.level_y * v, 256), h)};
    }
  for (int j = 0; j < 48; ++j)
    for (int k = 0; k < 64; ++k) {
      // Centres sample half a cell further in (h / 96, w / 128) and use the second set of position
      // and level values.
      const int64_t v = brightness(h / 96 + int64_t{j} * (h - 1) / 48, w / 128 + int64_t{k} * (w - 1) / 64);
      b[j][k] = {mesh_coord(p.pos2_x + floor_div(int64_t{k} * w - 1, 64) + floor_div(p.level2_x * v, 256), w),
                 mesh_coord(p.pos2_y + floor_div(int64_t{j} * h - 1, 48) + floor_div(p.level2_y * v, 256), h)};
    }
  // Lines are blended in colour col_r, col_g, col_b at overlay_alfa.
  auto line = [&](MeshPoint from, MeshPoint to) {
    blend_line(c.frame, from.x, from.y, to.x, to.y, p.col_r, p.col_g, p.col_b, p.overlay_alfa, false);
  };
  // Each cell draws a diamond from corner a[j][k+1] down to a[j+1][k+1], passing through the
  // centres b[j][k] and b[j][k+1] on either side.
  for (int j = 0; j < 48; ++j)
    for (int k = 0; k < 63; ++k) {
      const MeshPoint top = a[j][k + 1], bottom = a[j + 1][k + 1];
      line(top, b[j][k]);
      line(b[j][k], bottom);
      line(top, b[j][k + 1]);
      line(b[j][k + 1], bottom);
    }
}

void unload() {
  if (!g_loaded) return;
  row_slots_free(g_slots);
  g_loaded = false;
}

}  // namespace


// The generic panel: the parameter table and the words the module takes besides it.
const param_panel kPanel{kKeys, kKeyCount, ""};

void picslicer_proc(int msg, source_call& c) {
  // Uses the row's own params when the call carries them, else the module's g_picslicer.
  PicslicerParams& p = c.params ? *static_cast<PicslicerParams*>(c.params) : g_picslicer;
  switch (msg) {
    case msg_gui:
      answer_gui(c, kPanel);
      break;
    case msg_load:
      // A reload first frees the slots from an earlier load.
      unload();
      bank_reset(g_bank, "picslicer", kBankMax);
      // The slots are sized to one render frame. On failure the error is reported and g_loaded
      // stays false.
      if (!row_slots_alloc(g_slots, c, render_frame_pixels(c))) {
        c.error = 1;
        break;
      }
      g_loaded = true;
      break;
    case msg_loaded:
    case msg_picture_added:
      bank_message(g_bank, msg, c, fit_colour);
      break;
    case msg_attach:
      g_picslicer = PicslicerParams();
      row_slots_message(g_slots, msg, c, SlotCopy::Copied);
      break;
    case msg_copy:
    case msg_detach:
      row_slots_message(g_slots, msg, c, SlotCopy::Copied);
      break;
    case msg_render:
      render(c, p);
      break;
    case msg_overlay:
      overlay(c, p);
      break;
    case msg_save:
      params_save(kKeys, kKeyCount, &p, c);
      break;
    case msg_parse: {
      // The older single direction key: 0 vertical strips, anything else horizontal ones.
      param_line line;
      split_param_line(c.line, line);
      if (std::strcmp(line.key, "dir") == 0) {
        // Any non-zero value selects horizontal strips only. The line is consumed here and never
        // reaches params_parse.
        const bool horizontal = parse_int(line.value(0)) != 0;
        p.dir_h = horizontal ? 1 : 0;
        p.dir_v = horizontal ? 0 : 1;
        break;
      }
      params_parse(kKeys, kKeyCount, &p, c.line);
      break;
    }
    case msg_shutdown:
      unload();
      break;
    default:
      break;
  }
  // Runs after every message, whatever msg is.
  report_block(c, g_picslicer);
}

}  // namespace vx
