// Blocks cut from a photo, one per period, laid where their source region lies in the photo
// and faded in over the kept background; the overlay frames the last block.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "core/random.h"
#include "gfx/blit.h"
#include "gfx/draw.h"
#include "gfx/picture_directory.h"
#include "sources/modules.h"
#include "sources/pic_common.h"
#include "sources/row_slots.h"
#include "sources/source.h"

namespace vx {

namespace {

// kNumberMax bounds the twelve v parameters; kBlockMax caps a block side and sizes both the slot's
// block buffer (800×800 pixels) and the edge ramp; round blocks are always kRoundSide square.
constexpr int kNumberMax = 100000;
constexpr int kBlockMax = 800;
constexpr int kRoundSide = 320;

struct PicblockParams {
  // As the code uses them: v[0], v[1] base block width and height (and, for round blocks, a tenth
  // of the drift periods), v[2], v[3] random extras, v[4], v[5] fixed and v[6], v[7] sine-swung
  // growth of the source region, v[8] the period length, v[9] the base level, v[10] its wave
  // period and v[11] the wave's full swing.
  int32_t v[12] = {20, 60, 20, 60, 160, 120, 0, 0, 1, 255, 200, 32};
  int32_t photo = 0;
  int32_t overlay = 0, keep_bg = 1, clear_bg = 0, shad = 0, shad_dir = 0, round = 0, fade_pic = 0;
  int32_t col_r = 255, col_g = 255, col_b = 255;
  // Row state: the last cut.
  int32_t cut = 0;
  // Index of the period the last block was cut in; a new cut happens when floor(time / v[8]) moves
  // on.
  int64_t period = 0;
  int32_t block_w = 0, block_h = 0;
  int32_t src_x = 0, src_y = 0, src_w = 0, src_h = 0;
  int32_t frame_x = 0, frame_y = 0;  // the block's place with the quarter-size offset
  // The level the last block was drawn with; the overlay's rings pulse with it.
  int32_t alpha = 0;
};

// The record used when a call brings no params; msg_attach resets it to the defaults.
PicblockParams g_picblock;
picture_bank g_bank;
row_slots g_slots;  // buffer 0: kept background, buffer 1: the block
picture g_round;    // the round mask
bool g_loaded = false;

#define P(f) offsetof(PicblockParams, f)
// V(i) steps four bytes per element, matching the int32_t array.
#define V(i) offsetof(PicblockParams, v) + 4 * (i)
const param_key kKeys[] = {
    pk_int("v1", V(0), 0, kNumberMax),  pk_int("v2", V(1), 0, kNumberMax),  pk_int("v3", V(2), 0, kNumberMax),
    pk_int("v4", V(3), 0, kNumberMax),  pk_int("v5", V(4), 0, kNumberMax),  pk_int("v6", V(5), 0, kNumberMax),
    pk_int("v7", V(6), 0, kNumberMax),  pk_int("v8", V(7), 0, kNumberMax),  pk_int("v9", V(8), 0, kNumberMax),
    pk_int("v10", V(9), 0, kNumberMax), pk_int("v11", V(10), 0, kNumberMax), pk_int("v12", V(11), 0, kNumberMax),
    pk_picture("photo", P(photo), &g_bank, "Picblock: image %s not found"),
    pk_int("overlay", P(overlay), 0, 1),
    pk_int("keep_bg", P(keep_bg), 0, 1),
    pk_int("clear_bg", P(clear_bg), 0, 1),
    pk_int("shad", P(shad), 0, 1),
    pk_int("shad_dir", P(shad_dir), 0, 1),
    pk_int("round", P(round), 0, 1),
    pk_int("fade_pic", P(fade_pic), 0, 1),
    pk_int("col_r", P(col_r), 0, 255),
    pk_int("col_g", P(col_g), 0, 255),
    pk_int("col_b", P(col_b), 0, 255),
};
#undef P
#undef V
constexpr int kKeyCount = static_cast<int>(sizeof kKeys / sizeof kKeys[0]);

// Rows outside the random streams get 0, which drops the random extras and puts a random cut at
// the photo's corner.
int row_random(int row) { return row >= 0 && row < kRowCount ? row_rand(row) : 0; }

// The fourth bytes of the block: the round mask, an edge ramp or opaque.
void block_alpha(uint32_t* block, int bw, int bh, const PicblockParams& p) {
  const size_t n = static_cast<size_t>(bw) * static_cast<size_t>(bh);
  // The edge ramp wins over the round mask; shad_dir 0 ramps across x, any other value down y.
  if (p.shad) {
    const bool down = p.shad_dir != 0;
    const int len = down ? bh : bw, half = len >> 1;
    uint8_t ramp[kBlockMax] = {};
    // The ramp climbs from 0 at both ends toward the middle: len 6 gives 0, 85, 170, 170, 85, 0.
    for (int i = 0; i < half; ++i) ramp[i] = ramp[(len & ~1) - 1 - i] = static_cast<uint8_t>(i * 255 / half);
    for (int y = 0; y < bh; ++y)
      for (int x = 0; x < bw; ++x) {
        uint32_t& px = block[static_cast<size_t>(y) * bw + x];
        px = (px & 0x00FFFFFFu) | static_cast<uint32_t>(ramp[down ? y : x]) << 24;
      }
    return;
  }
  if (p.round && g_round.pixels && g_round.width > 0 && g_round.height > 0) {
    for (int y = 0; y < bh; ++y) {
      // The mask is sampled nearest-neighbour whatever the block size; a one-byte mask gives its
      // byte, a colour mask its lowest byte.
      const int my = static_cast<int>(int64_t{y} * g_round.height / bh);
      for (int x = 0; x < bw; ++x) {
        const int mx = static_cast<int>(int64_t{x} * g_round.width / bw);
        const size_t mi = static_cast<size_t>(my) * g_round.width + mx;
        const uint32_t m = g_round.format == kPicMask ? g_round.bytes()[mi] : g_round.px()[mi] & 0xFF;
        uint32_t& px = block[static_cast<size_t>(y) * bw + x];
        px = (px & 0x00FFFFFFu) | m << 24;
      }
    }
    return;
  }
  // With neither option the block is fully opaque.
  for (size_t i = 0; i < n; ++i) block[i] |= 0xFF000000u;
}

// Cuts a new block from the photo into the slot's block buffer and records where it goes.
void cut_block(const source_call& c, PicblockParams& p, const picture& photo, uint32_t* block, int64_t t) {
  const int pw = photo.width, ph = photo.height;
  int bw, bh;
  // Round blocks have a fixed side; other blocks get a base plus a random extra, so with the
  // defaults widths are 20 plus a random value mod 20.
  if (p.round) {
    bw = bh = kRoundSide;
  } else {
    bw = p.v[0] + (p.v[2] > 0 ? row_random(c.row) % p.v[2] : 0);
    bh = p.v[1] + (p.v[3] > 0 ? row_random(c.row) % p.v[3] : 0);
  }
  bw = std::clamp(bw, 1, kBlockMax);
  bh = std::clamp(bh, 1, kBlockMax);
  // The source region is the block plus v[4], v[5] and a swing of v[6], v[7] on a 7000-unit sine,
  // kept at least one pixel short of the photo so the modulo below never divides by zero; with the
  // defaults a 30-wide block reads 190 photo pixels.
  const double sine = wave(t, 7000);
  const int64_t ws = std::clamp<int64_t>(bw + p.v[4] + p.v[6] / 2 + to_i64(sine * (p.v[6] / 2)), 1, pw - 1);
  const int64_t hs = std::clamp<int64_t>(bh + p.v[5] + p.v[7] / 2 + to_i64(sine * (p.v[7] / 2)), 1, ph - 1);
  int64_t sx, sy;
  if (p.round) {
    // Round blocks drift around the photo's middle on two sines with periods 10·v[0] and 10·v[1];
    // a zero period keeps them centred.
    const int64_t ex = (pw - ws) / 2, ey = (ph - hs) / 2;
    sx = ex + static_cast<int64_t>(std::floor(wave(t, int64_t{10} * p.v[0]) * static_cast<double>(ex)));
    sy = ey + static_cast<int64_t>(std::floor(wave(t, int64_t{10} * p.v[1]) * static_cast<double>(ey)));
  } else {
    sx = row_random(c.row) % (pw - ws);
    sy = row_random(c.row) % (ph - hs);
  }
  // Clamping keeps the region inside the photo whatever the wave or random value gave.
  sx = std::clamp<int64_t>(sx, 0, pw - ws);
  sy = std::clamp<int64_t>(sy, 0, ph - hs);
  // The region is stretched into the bw×bh block; the photo's row stride is its width.
  stretch_frame(block, bw, bh, bw, photo.px() + static_cast<size_t>(sy) * pw + static_cast<size_t>(sx),
                static_cast<int>(ws), static_cast<int>(hs), pw);
  block_alpha(block, bw, bh, p);
  p.block_w = bw;
  p.block_h = bh;
  p.src_x = static_cast<int32_t>(sx);
  p.src_y = static_cast<int32_t>(sy);
  p.src_w = static_cast<int32_t>(ws);
  p.src_h = static_cast<int32_t>(hs);
  p.cut = 1;
}

void draw_block(const source_call& c, PicblockParams& p, const picture& photo, uint32_t* block, int a) {
  const int w = c.width, h = c.height;
  // A block lands at the same fraction of the frame as its region of the photo's spare room: a
  // 640-wide frame, a 1000-wide photo and a 200-wide region at x 400 give 640·400/800 = 320.
  const int64_t fx = int64_t{w} * p.src_x / std::max(1, photo.width - p.src_w);
  const int64_t fy = int64_t{h} * p.src_y / std::max(1, photo.height - p.src_h);
  // Round blocks are centred on that point by half their size, others shifted by a quarter.
  const int k = p.round ? 1 : 2;
  // pic only wraps the slot buffer for the blit; it owns nothing and is never freed.
  picture pic;
  pic.format = kPicColour;
  pic.width = p.block_w;
  pic.height = p.block_h;
  pic.pixels = block;
  blit_alpha(c.frame, static_cast<int>(fx - (p.block_w >> k)), static_cast<int>(fy - (p.block_h >> k)), p.block_w,
             p.block_h, pic, 0, 0, a);
  p.frame_x = static_cast<int32_t>(fx - (p.block_w >> 2));
  p.frame_y = static_cast<int32_t>(fy - (p.block_h >> 2));
  p.alpha = a;
}

void render(const source_call& c, PicblockParams& p) {
  if (!c.frame || c.width <= 0 || c.height <= 0) return;
  const int w = c.width, h = c.height;
  // A frame of another size than the render size cannot use the slot buffers, so it is only
  // cleared.
  if (w != c.render_width || h != c.render_height) {
    clear_frame(c);
    return;
  }
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  uint32_t* kept = row_slot_buffer(g_slots, c.params, 0);
  uint32_t* block = row_slot_buffer(g_slots, c.params, 1);
  // The kept background starts the frame, so earlier blocks stay under new ones.
  if (p.keep_bg && kept)
    std::memcpy(c.frame, kept, n * 4);
  else
    clear_frame(c);
  if (p.clear_bg) clear_frame(c);
  const picture* photo = bank_picture(g_bank, p.photo);
  // Without a colour photo of at least 2×2 pixels or a block buffer the frame is black.
  if (!photo || photo->format != kPicColour || photo->width < 2 || photo->height < 2 || !block) {
    clear_frame(c);
  } else {
    const int64_t t = c.time;
    const int64_t period_len = p.v[8] > 0 ? p.v[8] : 1;
    // period counts whole periods of v[8] time units, floored for negative times; q is the
    // position inside the current one.
    const int64_t period = floor_div(t, period_len), q = pmod(t, period_len);
    // Between cuts nothing is drawn unless fade_pic redraws the same block at a new level every
    // frame.
    if (p.fade_pic || !p.cut || period != p.period) {
      const int64_t half_amp = p.v[11] / 2;
      // The level swings by v[11]/2 around v[9] + v[11]/2 on a v[10]-period sine; the defaults
      // give 271 ± 16, clamped to 255.
      int a = clamp_int(to_i64(std::floor(p.v[9] + half_amp + wave(t, p.v[10]) * half_amp)), 0, 255);
      if (p.fade_pic) {
        const int64_t hh = std::max<int64_t>(1, period_len >> 1);
        // fade_pic ramps the level up over the first half of the period and down over the second:
        // level 200, period 1000 and q 250 or 750 both give 100.
        a = q < hh ? static_cast<int>(a * q / hh) : clamp_int(a - a * (q - hh) / hh, 0, 255);
      }
      if (!p.cut || period != p.period) {
        cut_block(c, p, *photo, block, t);
        p.period = period;
      }
      draw_block(c, p, *photo, block, a);
    }
  }
  // The frame with its new block becomes the kept background for the next frame.
  if (p.keep_bg && kept) std::memcpy(kept, c.frame, n * 4);
}

// Between 1 and 17 nested frames around the last block, pulsing.
void overlay(const source_call& c, const PicblockParams& p) {
  // Drawn only after a first cut and only at render size, since frame_x and frame_y were measured
  // in that frame.
  if (!p.overlay || !p.cut || !c.frame || c.width != c.render_width || c.height != c.render_height) return;
  const int64_t t = c.time;
  const uint32_t colour = static_cast<uint32_t>(p.col_r) << 16 | static_cast<uint32_t>(p.col_g) << 8 |
                          static_cast<uint32_t>(p.col_b);
  // count runs from 1 to 17 on a 3000-unit sine; each ring is 8 pixels larger on every side and
  // its level follows a 4444-unit sine delayed 32 units per ring, scaled by the last block's
  // alpha.
  const double count = 8 * wave(t, 3000) + 9;
  for (int i = 0; i < count; ++i) {
    const int level = static_cast<int>(to_i64(p.alpha * wave(t - 32 * i, 4444)) & 0xFF);
    blend_rect(c.frame, p.frame_x - 1 - 8 * i, p.frame_y - 1 - 8 * i, p.frame_x + p.block_w + 1 + 8 * i,
               p.frame_y + p.block_h + 1 + 8 * i, colour, level);
  }
}

void unload() {
  // Guarded so a second unload, or one after a failed load, frees nothing twice.
  if (!g_loaded) return;
  row_slots_free(g_slots);
  if (g_round.pixels) pictures_dir().release(g_round);
  g_round = picture();
  g_loaded = false;
}

}  // namespace


// The generic panel: the parameter table and the words the module takes besides it.
const param_panel kPanel{kKeys, kKeyCount, ""};

void picblock_proc(int msg, source_call& c) {
  PicblockParams& p = c.params ? *static_cast<PicblockParams*>(c.params) : g_picblock;
  switch (msg) {
    case msg_gui:
      answer_gui(c, kPanel);
      break;
    case msg_load:
      // A repeated load first gives back what the previous one took.
      unload();
      bank_reset(g_bank, "picblock", 256);
      // The second slot buffer holds the largest block; on failure g_loaded stays false.
      if (!row_slots_alloc(g_slots, c, render_frame_pixels(c), size_t{kBlockMax} * kBlockMax)) {
        c.error = 1;
        break;
      }
      g_loaded = true;
      // Without the mask round blocks are drawn square.
      if (pictures_dir().load("picblock\\round.tga", g_round) != 0) {
        pictures_dir().release(g_round);
        g_round = picture();
      }
      break;
    case msg_loaded:
    case msg_picture_added:
      bank_message(g_bank, msg, c, fit_colour);
      break;
    case msg_attach:
      // The module's own record goes back to its defaults before the slot is claimed.
      g_picblock = PicblockParams();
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
    case msg_parse:
      params_parse(kKeys, kKeyCount, &p, c.line);
      break;
    case msg_shutdown:
      unload();
      break;
    default:
      break;
  }
  report_block(c, g_picblock);
}

}  // namespace vx
