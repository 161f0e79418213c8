/*
 * Implements the overlay effects. Each type owns one slot of overlays, indexed by its type number;
 * start_overlay fills that slot from the parsed envelope and parameter, end_overlay clears it, and
 * both keep overlay_active_count in step. overlay_command parses the "fx_overlay" text and routes
 * it to start, show/hide or end. read_overlay_param turns each type's parameter text into one
 * packed int32 (positions, flags, colours), and for "pic" also a picture pointer; the draw
 * functions decode the same packing. The draw functions change the output frame in place, each
 * scaling its strength by the level turned into a byte 0..255.
 */
#include "mixer/overlays.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/random.h"
#include "core/run_state.h"
#include "data/defines.h"
#include "data/fields.h"
#include "gfx/draw.h"
#include "gfx/output_stage.h"
#include "gfx/picture.h"
#include "gfx/registry.h"
#include "mixer/mixer.h"
#include "sound/spectrum.h"

namespace vx {

// The order must match the enum and kDraw, because the index find_overlay_type returns here is
// used by start_overlay for both the slot and the draw function.
const char* const overlay_type_names[kOverlayTypes] = {"fade", "rgb_split", "fft_osci", "fft_hex",
                                                       "fft_lines", "flash", "pic"};

namespace {

using DrawFn = void (*)(uint32_t*, const void*, int, int);
// Indexed by overlay type; an entry out of step with overlay_type_names would draw the wrong
// effect for a name.
constexpr DrawFn kDraw[kOverlayTypes] = {overlay_fade,      overlay_rgb_split, overlay_fft_osci, overlay_fft_hex,
                                         overlay_fft_lines, overlay_flash,     overlay_pic};

// Clamps first, then scales: 2047 gives 255, 1024 gives 127, and any negative level gives 0.
int level_byte(int level) { return std::clamp(level, 0, 2047) * 255 / 2047; }

// Digits, point and minus, 5 x 7 in an 8 x 8 cell: the number printing of "fft_hex".
constexpr uint8_t kGlyphs[12][7] = {
    {14, 17, 19, 21, 25, 17, 14}, {4, 12, 4, 4, 4, 4, 14},   {14, 17, 1, 2, 4, 8, 31},   {30, 1, 1, 14, 1, 1, 30},
    {2, 6, 10, 18, 31, 2, 2},     {31, 16, 30, 1, 1, 17, 14}, {6, 8, 16, 30, 17, 17, 14}, {31, 1, 2, 4, 8, 8, 8},
    {14, 17, 17, 14, 17, 17, 14}, {14, 17, 17, 15, 1, 2, 12}, {0, 0, 0, 0, 0, 12, 12},    {0, 0, 0, 31, 0, 0, 0}};

// Each character takes 8 pixels from x, and characters other than digits, '.' and '-' leave a
// blank cell. In each glyph row the value 16 marks the leftmost of the five columns, so 14 (binary
// 01110) lights the middle three.
void draw_number_text(uint32_t* frame, int x, int y, const char* text, int level) {
  for (; *text; ++text, x += 8) {
    int g = -1;
    if (*text >= '0' && *text <= '9') g = *text - '0';
    if (*text == '.') g = 10;
    if (*text == '-') g = 11;
    if (g < 0) continue;
    for (int r = 0; r < 7; ++r)
      for (int c = 0; c < 5; ++c)
        if (kGlyphs[g][r] & (16 >> c)) blend_pixel(frame, x + c, y + r, 0xFFFFFF, level);
  }
}

// A packed value of 0 after masking stands for no position, so the defaults dx, dy apply. The mask
// keeps the low 24 bits and drops the kOsciCircle and kOsciLine flags.
void unpack_xy(int param, int* x, int* y, int dx, int dy) {
  const int p = param & (kPackY * kPackY - 1);
  *x = p == 0 ? dx : p % kPackY;
  *y = p == 0 ? dy : p / kPackY;
}

// Each coordinate is clamped to 0..4095 so that it fits its 12 bits; "100" and "50" give 100 +
// 4096 * 50 = 204900.
int32_t pack_xy(const char* xs, const char* ys) {
  const int x = std::clamp(read_number_with_defines(xs), 0, kPackY - 1);
  const int y = std::clamp(read_number_with_defines(ys), 0, kPackY - 1);
  return x + kPackY * y;
}

// An out-of-range index reads the nearest end of the spectrum, so fft_hex's count of up to 512 and
// fft_osci's i + 1 stay inside the array.
float spectrum_at(int i) { return audio_spectrum[std::clamp(i, 0, kSpectrumSize - 1)]; }

// One byte of every pixel in a row, by byte index 0..2.
inline uint8_t* byte_at(uint32_t* row, int x, int b) { return reinterpret_cast<uint8_t*>(row + x) + b; }

}  // namespace

// An exact, case-sensitive match against overlay_type_names; null or an unknown name gives -1,
// which the range checks of start, show and end reject.
int find_overlay_type(const char* name) {
  if (!name) return -1;
  for (int i = 0; i < kOverlayTypes; ++i)
    if (std::strcmp(name, overlay_type_names[i]) == 0) return i;
  return -1;
}

// Negative, zero and NaN values give 0 (NaN fails the > test), and values above 1 count as 1.
// Example: v = 0.04 with scale 180 gives sqrt 0.2 x 180 = 36 pixels.
int spectrum_amplitude(float v, int scale) {
  if (!(v > 0.f)) return 0;  // also NaN
  return static_cast<int>(std::sqrt(std::min(v, 1.f)) * static_cast<float>(scale));
}

// Each case yields the int32 that the matching draw function decodes. pic is cleared first, so
// every type except "pic" leaves it null, and a null text reads as empty.
int32_t read_overlay_param(int type, const char* text, const void** pic) {
  if (pic) *pic = nullptr;
  if (!text) text = "";
  char part[4][32];
  switch (type) {
    case kOverlayRgbSplit:
      // "rnd" sets only the random bit and so selects pair 0; any other text is read as a number
      // and passed on as it is.
      return std::strcmp(text, "rnd") == 0 ? kRgbSplitRandom : read_number_with_defines(text);
    case kOverlayFftOsci: {
      // The form is "x-y-circ-line"; for example "100-50-circ" gives 204900 | kOsciCircle. Fields
      // 2 and 3 may each name either flag, in either order.
      for (int i = 0; i < 4; ++i) read_field(text, part[i], sizeof part[i], i, '-', true);
      int32_t v = pack_xy(part[0], part[1]);
      for (int i = 2; i < 4; ++i) {
        if (std::strcmp(part[i], "circ") == 0) v |= kOsciCircle;
        if (std::strcmp(part[i], "line") == 0) v |= kOsciLine;
      }
      return v;
    }
    case kOverlayFftHex:
    case kOverlayFftLines:
      // fft_hex and fft_lines take only the position pair.
      read_field(text, part[0], sizeof part[0], 0, '-', true);
      read_field(text, part[1], sizeof part[1], 1, '-', true);
      return pack_xy(part[0], part[1]);
    case kOverlayPic: {
      char name[160];
      // The text is copied so that the "+col:" suffix can be cut off before the name lookup.
      // "logo+col:ff8000" looks up "logo" and returns kPicTinted | 0xFF8000; only the low 24 bits
      // of the hex number are kept.
      std::snprintf(name, sizeof name, "%s", text);
      int32_t colour = 0;
      if (char* col = std::strstr(name, "+col:")) {
        colour = kPicTinted | static_cast<int32_t>(std::strtoul(col + 5, nullptr, 16) & 0xFFFFFFu);
        *col = 0;
      }
      if (pic) *pic = find_picture(name);
      // Without "+col:" this is 0, and overlay_pic then draws the picture untinted.
      return colour;
    }
    default:
      // fade, flash and any other type take a plain number with defines.
      return read_number_with_defines(text);
  }
}

// Each type has a single slot, so a second start while one is running is refused rather than
// restarting it. The slot is reset first, which also leaves visible and started false. Lengths are
// clamped to 0..9999999 ms and levels to 0..100 percent.
bool start_overlay(int type, int32_t in, int32_t hold, int32_t out, int32_t a, int32_t b, const char* param) {
  if (type < 0 || type >= kOverlayTypes) return false;
  overlay_effect& o = overlays[type];
  if (o.active) return false;
  o = overlay_effect();
  o.in = std::clamp(in, 0, 9999999);
  o.hold = std::clamp(hold, 0, 9999999);
  o.out = std::clamp(out, 0, 9999999);
  o.a = std::clamp(a, 0, 100);
  o.b = std::clamp(b, 0, 100);
  o.param = read_overlay_param(type, param, &o.pic);
  o.draw = kDraw[type];
  o.start = -1;
  o.active = true;
  // The count is raised only here and lowered in end_overlay; overlays_reset sets it back to 0.
  ++overlay_active_count;
  return true;
}

bool set_overlay_visible(int type, bool visible) {
  if (type < 0 || type >= kOverlayTypes || !overlays[type].active) return false;
  overlays[type].visible = visible;
  return true;
}

bool end_overlay(int type) {
  if (type < 0 || type >= kOverlayTypes || !overlays[type].active) return false;
  overlays[type].active = false;
  overlays[type].started = false;
  // This guard keeps the count from going below 0.
  if (overlay_active_count > 0) --overlay_active_count;
  return true;
}

// The first comma field decides the action: "on,flash" shows, "off,flash" hides, "end,flash" ends,
// and anything else starts an overlay. Example: "500-1000-500,0-100,pic,logo" means times
// 500/1000/500 ms, levels 0 and 100 percent, type "pic" and parameter "logo".
bool overlay_command(const char* value) {
  if (!value) return false;
  char f0[64], f1[64], f2[32];
  read_field(value, f0, sizeof f0, 0, ',', true);
  read_field(value, f1, sizeof f1, 1, ',', true);
  if (std::strcmp(f0, "on") == 0 || std::strcmp(f0, "off") == 0)
    return set_overlay_visible(find_overlay_type(f1), f0[1] == 'n');
  if (std::strcmp(f0, "end") == 0) return end_overlay(find_overlay_type(f1));
  read_field(value, f2, sizeof f2, 2, ',', true);
  // The parameter is everything after the third comma.
  const char* rest = value;
  // Stops just past the third comma, or at the end of the string when there are fewer than three
  // commas, which gives an empty parameter.
  for (int commas = 0; *rest && commas < 3; ++rest)
    if (*rest == ',') ++commas;
  char param[160];
  std::snprintf(param, sizeof param, "%s", rest);
  // The parameter is lowercased before parsing, so picture names are looked up in lowercase.
  trim_lower(param);
  char t[3][32], ab[2][32];
  for (int i = 0; i < 3; ++i) read_field(f0, t[i], sizeof t[i], i, '-', true);
  for (int i = 0; i < 2; ++i) read_field(f1, ab[i], sizeof ab[i], i, '-', true);
  return start_overlay(find_overlay_type(f2), read_number_with_defines(t[0]), read_number_with_defines(t[1]),
                       read_number_with_defines(t[2]), read_number_with_defines(ab[0]),
                       read_number_with_defines(ab[1]), param);
}

void overlays_reset() {
  // Puts every slot, including slots no type uses, back to its defaults.
  for (auto& o : overlays) o = overlay_effect();
  overlay_active_count = 0;
}

// ---- Draw operations ---------------------------------------------------------------------

void overlay_fade(uint32_t* frame, const void*, int level, int) {
  if (!frame) return;
  // Scales the whole frame by the level byte.
  frame_level(frame, static_cast<size_t>(render_width) * render_height, level_byte(level));
}

// Adds the level byte to the first three bytes of every pixel, saturating at 255, and leaves the
// fourth byte as it is. At level 1024 a byte of 200 becomes min(327, 255) = 255.
void overlay_flash(uint32_t* frame, const void*, int level, int) {
  if (!frame) return;
  const uint16_t m = static_cast<uint16_t>(level_byte(level));
  const uint16_t add[4] = {m, m, m, 0};
  auto* __restrict bytes = reinterpret_cast<uint8_t*>(frame);
  const size_t n = static_cast<size_t>(render_width) * render_height * 4;
  for (size_t i = 0; i < n; ++i) {
    const uint16_t v = static_cast<uint16_t>(bytes[i] + add[i & 3]);
    bytes[i] = static_cast<uint8_t>(v > 255 ? 255 : v);
  }
}

// In every row, one colour byte is shifted left and another right by s pixels, so the two channels
// drift apart. At level 2047, s is 255 pixels, capped at the frame width. In random mode s is
// picked anew on each call, from 0 up to about the level byte.
void overlay_rgb_split(uint32_t* frame, const void*, int level, int param) {
  if (!frame) return;
  static const int kPairs[3][2] = {{0, 2}, {0, 1}, {1, 2}};  // blue-red, blue-green, green-red
  const bool random = (param & kRgbSplitRandom) != 0;
  const int pair = param & ~kRgbSplitRandom;
  // A pair index outside 0..2 draws nothing.
  if (pair < 0 || pair > 2) return;
  const int l = std::clamp(level, 0, 2047);
  const int w = render_width, h = render_height;
  int s = random ? (l == 0 ? 0 : (engine_rand() % l) * 255 / 2047) : level_byte(l);
  s = std::min(s, w);
  if (s <= 0) return;
  const int first = kPairs[pair][0], second = kPairs[pair][1];
  for (int y = 0; y < h; ++y) {
    // The left shift copies from left to right so that each source is read before it is
    // overwritten; the right shift runs from right to left for the same reason.
    uint32_t* row = frame + static_cast<size_t>(y) * w;
    // The first byte moves left, the row's end mirrored in.
    for (int x = 0; x <= w - s - 1; ++x) *byte_at(row, x, first) = *byte_at(row, x + s, first);
    for (int j = 0; j < s; ++j) *byte_at(row, w - s + j, first) = *byte_at(row, w - 1 - j, first);
    // The second byte moves right, the row's start mirrored in.
    for (int x = w - 1; x >= s; --x) *byte_at(row, x, second) = *byte_at(row, x - s, second);
    for (int j = 0; j < s; ++j) *byte_at(row, s - 1 - j, second) = *byte_at(row, j, second);
  }
}

// Draws two figures, chosen by flags. Bars mirrored left and right of the centre are drawn by
// default, and whenever kOsciLine is set or kOsciCircle is not; concentric circles are drawn with
// kOsciCircle. Both can appear together.
void overlay_fft_osci(uint32_t* frame, const void*, int level, int param) {
  if (!frame) return;
  const int m = level_byte(level);
  int cx, cy;
  unpack_xy(param, &cx, &cy, render_width / 2, render_height / 2);
  const int scale = std::max(1, render_height / 4);
  const bool circle = (param & kOsciCircle) != 0;
  const bool line = param == 0 || (param & kOsciLine) != 0 || !circle;
  if (line) {
    for (int i = 0; i < 128; ++i) {
      const int a = spectrum_amplitude(spectrum_at(i), scale), b = spectrum_amplitude(spectrum_at(i + 1), scale);
      // Brightness falls from m at the centre to about 0 at bar 127, which is 508 pixels out on
      // each side.
      const int v = m * (127 - i) / 128;
      for (int side = -1; side <= 1; side += 2) {
        const int x = cx + side * 4 * i, x2 = x + side * 4;
        blend_line(frame, x, cy - a, x, cy + a, 255, 255, 255, v, false);
        blend_line(frame, x, cy - a, x2, cy - b, 255, 255, 255, v, true);
        blend_line(frame, x, cy + a, x2, cy + b, 255, 255, 255, v, true);
      }
    }
  }
  if (circle) {
    for (int i = 0; i < 512; ++i) {
      const int r = spectrum_amplitude(spectrum_at(i), scale);
      // Opacity grows with the radius up to 255 pixels, so louder bands draw stronger rings; for
      // example r = 64 at m = 255 gives 63.
      if (r > 0) blend_circle(frame, cx, cy, r, 255, 255, 255, std::min(r, 255) * m / 256);
    }
  }
}

// Prints up to 512 spectrum values as decimal text from ox, oy (default 8, 8), in columns of 48
// lines that are 8 pixels high and 128 pixels apart. The count follows the level: at 1024, 256
// values appear.
void overlay_fft_hex(uint32_t* frame, const void*, int level, int param) {
  if (!frame) return;
  const int m = level_byte(level);
  int ox, oy;
  unpack_xy(param, &ox, &oy, 8, 8);
  const int count = std::clamp(level, 0, 2047) * 512 / 2047;
  char text[32];
  for (int i = 0; i < count; ++i) {
    std::snprintf(text, sizeof text, "%.7f", static_cast<double>(spectrum_at(i)));
    draw_number_text(frame, ox + (i / 48) * 128, oy + (i % 48) * 8, text, m);
  }
}

// Eight spokes from the centre: along each, the lowest 64 values as a curve whose sideways
// deflection is the value's amplitude (40 pixels at most), 4 pixels per value outwards.
void overlay_fft_lines(uint32_t* frame, const void*, int level, int param) {
  // Each segment joins the previous point, starting at the centre, so the 64 points form one
  // polyline per spoke, 256 pixels long when the music is silent.
  if (!frame) return;
  const int m = level_byte(level);
  int cx, cy;
  unpack_xy(param, &cx, &cy, render_width / 2, render_height / 2);
  for (int k = 0; k < 8; ++k) {
    // Spokes are 45 degrees apart, one for each k.
    const double angle = k * 0.7853981633974483;
    const double ux = std::cos(angle), uy = std::sin(angle);
    int px = cx, py = cy;
    for (int j = 0; j < 64; ++j) {
      const double along = 4.0 * (j + 1), side = spectrum_amplitude(spectrum_at(j), 40);
      const int x = cx + static_cast<int>(std::lround(ux * along - uy * side));
      const int y = cy + static_cast<int>(std::lround(uy * along + ux * side));
      blend_line(frame, px, py, x, y, 255, 255, 255, m, j > 0);
      px = x;
      py = y;
    }
  }
}

// Draws the picture centred and clipped, mixed with the frame per colour byte by m / 256, and
// keeps the frame's top byte. A mask picture becomes grey from its single byte. With kPicTinted
// each channel is scaled by the tint's channel / 255.
void overlay_pic(uint32_t* frame, const void* pic, int level, int param) {
  const auto* p = static_cast<const picture*>(pic);
  if (!frame || !p || !p->pixels || p->width <= 0 || p->height <= 0) return;
  if (p->format != kPicColour && p->format != kPicMask) return;
  const uint32_t m = static_cast<uint32_t>(level_byte(level));
  const bool tint = (param & kPicTinted) != 0;
  const uint32_t tr = (param >> 16) & 0xFF, tg = (param >> 8) & 0xFF, tb = param & 0xFF;
  const int w = render_width, h = render_height;
  // Centred, clipped to the frame.
  const int ox = (w - p->width) / 2, oy = (h - p->height) / 2;
  // Only picture columns that land inside the frame are drawn: a 1920-wide picture on a 1280-wide
  // frame has ox = -320, so columns 320..1599 are drawn.
  const int x0 = std::max(0, -ox), x1 = std::min(p->width, w - ox);
  const int y0 = std::max(0, -oy), y1 = std::min(p->height, h - oy);
  for (int y = y0; y < y1; ++y) {
    uint32_t* row = frame + static_cast<size_t>(oy + y) * w;
    for (int x = x0; x < x1; ++x) {
      const size_t si = static_cast<size_t>(y) * p->width + x;
      uint32_t c = p->format == kPicColour ? p->px()[si] & 0xFFFFFFu : p->bytes()[si] * 0x010101u;
      if (tint)
        c = (((c >> 16) & 0xFF) * tr / 255) << 16 | (((c >> 8) & 0xFF) * tg / 255) << 8 | ((c & 0xFF) * tb / 255);
      const uint32_t o = row[ox + x];
      uint32_t out = o & 0xFF000000u;
      for (int sh = 0; sh < 24; sh += 8) {
        const uint32_t a = (o >> sh) & 0xFF, b = (c >> sh) & 0xFF;
        // At the full level byte of 255 the frame keeps 1/256 of its value; at 0 the frame is
        // unchanged.
        out |= ((a * (256 - m) + b * m) >> 8) << sh;
      }
      row[ox + x] = out;
    }
  }
}

}  // namespace vx
