/*
 * Turns per-frame colour settings into byte tables and runs pixels through them. The hue wheel and
 * the two brightness curves are built once, on first use, in a function-local Tables.
 * build_colour_tables composes the tint, then contrast with brightness, then the key clear and key
 * band, into one table per colour byte plus a grey table. The colour tables are stored
 * pre-shifted, so a lookup is three loads ORed together. apply_colour_tables picks the grey
 * lookup, a plain copy when nothing changes, or the three-table lookup. colour_settings_now
 * supplies the settings from final_params and the shared generator.
 */
#include "mixer/colour_stage.h"

#include <algorithm>
#include <cmath>

#include "gfx/simd.h"
#include "mixer/faders.h"
#include "mixer/final_stage.h"

namespace vx {

namespace {

struct Knot {
  int x, y;
};

// Monotone cubic through the knots (Fritsch-Butland slopes, which keep every segment within
// its end values), floored; the knots themselves come out exactly.
void monotone_curve(const Knot* k, int count, uint8_t* out) {
  double d[8], m[8];
  for (int i = 0; i + 1 < count; ++i) d[i] = static_cast<double>(k[i + 1].y - k[i].y) / (k[i + 1].x - k[i].x);
  // Each end slope takes the neighbouring secant.
  m[0] = d[0];
  m[count - 1] = d[count - 2];
  for (int i = 1; i + 1 < count; ++i) {
    // A flat neighbour or a change of direction gets slope 0, so the curve does not overshoot at a
    // local extreme.
    if (d[i - 1] * d[i] <= 0) {
      m[i] = 0;
      continue;
    }
    const double h0 = k[i].x - k[i - 1].x, h1 = k[i + 1].x - k[i].x;
    // Weighted harmonic mean of the two secants, weighted by the interval widths.
    m[i] = 3 * (h0 + h1) / ((2 * h1 + h0) / d[i - 1] + (h1 + 2 * h0) / d[i]);
  }
  for (int s = 0; s + 1 < count; ++s) {
    const double h = k[s + 1].x - k[s].x;
    for (int x = k[s].x; x <= k[s + 1].x; ++x) {
      const double t = (x - k[s].x) / h, t2 = t * t, t3 = t2 * t;
      const double v = (2 * t3 - 3 * t2 + 1) * k[s].y + (t3 - 2 * t2 + t) * h * m[s] + (-2 * t3 + 3 * t2) * k[s + 1].y +
                       (t3 - t2) * h * m[s + 1];
      // The 1e-9 keeps a value that rounding error leaves a hair below a whole number on that
      // number before flooring.
      out[x] = static_cast<uint8_t>(std::clamp(std::floor(v + 1e-9), 0.0, 255.0));
    }
    out[k[s].x] = static_cast<uint8_t>(k[s].y);
    out[k[s + 1].x] = static_cast<uint8_t>(k[s + 1].y);
  }
}

struct Tables {
  uint8_t hue[256][3];
  uint8_t brighten[256];
  uint8_t darken[256];
  Tables() {
    // The wheel walks the edge of the colour cube, 255 steps per edge (1530 in all); the
    // positions of the named colours are pinned, the rest interpolated.
    static const Knot wheel[] = {{0, 0}, {32, 211}, {80, 493}, {128, 757}, {160, 960}, {208, 1235}, {255, 1526}};
    for (int s = 0; s + 1 < 7; ++s)
      for (int i = wheel[s].x; i <= wheel[s + 1].x; ++i) {
        const int span = wheel[s + 1].x - wheel[s].x;
        // Rounded linear interpolation between the pinned wheel positions. Example: i = 16 between
        // {0, 0} and {32, 211} gives (211 * 16 * 2 + 32) / 64 = 106, which is edge 0, so r 255, g
        // 106, b 0.
        const int p = wheel[s].y + ((wheel[s + 1].y - wheel[s].y) * (i - wheel[s].x) * 2 + span) / (2 * span);
        const int edge = std::min(p / 255, 5), f = p - edge * 255;
        int r = 0, g = 0, b = 0;
        // Edges 0..5 run red to yellow, yellow to green, green to cyan, cyan to blue, blue to
        // magenta and magenta back to red.
        switch (edge) {
          case 0: r = 255, g = f; break;
          case 1: r = 255 - f, g = 255; break;
          case 2: g = 255, b = f; break;
          case 3: g = 255 - f, b = 255; break;
          case 4: r = f, b = 255; break;
          default: r = 255, b = 255 - f; break;
        }
        hue[i][0] = static_cast<uint8_t>(r);
        hue[i][1] = static_cast<uint8_t>(g);
        hue[i][2] = static_cast<uint8_t>(b);
      }
    // Brighten lifts the mid-tones (64 to 98) and saturates from 241; darken pins 0..52 at 0 and
    // pulls the mid-tones down.
    static const Knot up[] = {{0, 0}, {64, 98}, {128, 206}, {192, 249}, {241, 255}, {255, 255}};
    static const Knot down[] = {{0, 0}, {52, 0}, {64, 2}, {128, 45}, {192, 153}, {255, 255}};
    monotone_curve(up, 6, brighten);
    monotone_curve(down, 6, darken);
  }
};

const Tables& tables() {
  // Built on the first call; C++ runs this initialisation once, even with concurrent first calls.
  static const Tables t;
  return t;
}

}  // namespace

// index & 255 wraps any int onto the wheel: 256 reads entry 0 and -1 reads entry 255.
const uint8_t* hue_wheel(int index) { return tables().hue[index & 255]; }
const uint8_t* brighten_curve() { return tables().brighten; }
const uint8_t* darken_curve() { return tables().darken; }

void brightness_curve(int brightness, uint8_t out[256]) {
  brightness = std::clamp(brightness, 0, 127);
  const uint8_t* curve = brightness < 64 ? darken_curve() : brighten_curve();
  // d is the distance from the neutral 64, and each output moves d / 63 of the way from i to the
  // chosen curve. So 64 gives the identity, and 0 or 127 give the full curve. Example: brightness
  // 96 and i = 64 give 64 + (98 - 64) * 32 / 63 = 81.
  const int d = brightness < 64 ? 63 - brightness : brightness - 64;
  for (int i = 0; i < 256; ++i) out[i] = static_cast<uint8_t>(i + (curve[i] - i) * d / 63);
}

void build_colour_tables(const ColourSettings& s, ColourTables& t) {
  const int z = std::clamp(s.colorize, 0, 127);
  const int brightness = std::clamp(s.brightness, 0, 127);
  const int c = std::clamp(s.contrast, 0, 127);
  const int key_down = std::clamp(s.key_down, 0, 255), key_up = std::clamp(s.key_up, 0, 255);
  // A band needs key_down below key_up; equal values key nothing.
  const bool band = key_down < key_up;
  t.gray = s.gray;
  // With every setting neutral, apply_colour_tables copies the colour bytes instead of looking
  // them up.
  t.identity = z == 0 && brightness == 64 && c == 0 && !s.gray && !s.key_level_clear && !band;

  const uint8_t* tint = hue_wheel(std::clamp(s.colorize_color, 0, 255));
  int tab[3][256];
  // Each byte is scaled by the tint's matching channel and blended in by z / 127. At z = 127 with
  // a red tint (255, 0, 0), table 2 keeps i while tables 0 and 1 go to 0.
  for (int i = 0; i < 256; ++i) {
    // Byte 0 is blue: the tint's blue drives table 0, red table 2.
    tab[0][i] = i + (i * tint[2] / 255 - i) * z / 127;
    tab[1][i] = i + (i * tint[1] / 255 - i) * z / 127;
    tab[2][i] = i + (i * tint[0] / 255 - i) * z / 127;
  }
  uint8_t bc[256];
  int cc[256];
  brightness_curve(brightness, bc);
  // Contrast c maps bytes below c to 0 and stretches the rest over 0..255 before the brightness
  // curve; with c = 51, byte 153 reads bc[102 * 255 / 204] = bc[127].
  for (int i = 0; i < 256; ++i) cc[i] = i < c ? 0 : bc[(i - c) * 255 / (255 - c)];
  // Entries 3i..3i+2 share one value, so a byte sum s reads the entry of s / 3, floored.
  // Multiplying by 0x010101 puts the grey into all three colour bytes, with the fourth byte 0.
  for (int i = 0; i < 256; ++i) {
    // Grey sees neither the key band nor the key clear below.
    const uint32_t g = static_cast<uint32_t>(cc[cc[tab[0][i]]]) * 0x010101u;
    t.grey[3 * i] = t.grey[3 * i + 1] = t.grey[3 * i + 2] = g;
  }
  // Contrast and brightness act after the tint.
  for (auto& row : tab)
    for (int& v : row) v = cc[v];
  // Clearing zeroes every table, so with a band set only the band's colours survive.
  if (s.key_level_clear)
    for (auto& row : tab)
      for (int& v : row) v = 0;
  if (band) {
    const uint8_t* kc = hue_wheel(std::clamp(s.key_color, 0, 255));
    // Reordered to pixel byte order: blue, green, red.
    const int col[3] = {kc[2], kc[1], kc[0]};
    for (int n = 0; n < 3; ++n) {
      for (int i = key_down; i <= key_up; ++i) tab[n][i] = col[n];
      // Fifteen entries on each side fade towards the key colour, with weights from 16/17 down to
      // 2/17. The fade below stops at index 1 and the one above at 254, so 0 and 255 keep their
      // values outside the band.
      for (int i = key_down - 1, w = 16; i >= 1 && i >= key_down - 15; --i, --w)
        tab[n][i] += (col[n] - tab[n][i]) * w / 17;
      for (int i = key_up + 1, w = 16; i < 255 && i <= key_up + 15; ++i, --w) tab[n][i] += (col[n] - tab[n][i]) * w / 17;
    }
  }
  for (int i = 0; i < 256; ++i) {
    // Pre-shifted to their byte positions, so lookup_colour only ORs the three words.
    t.t0[i] = static_cast<uint32_t>(tab[0][i]);
    t.t1[i] = static_cast<uint32_t>(tab[1][i]) << 8;
    t.t2[i] = static_cast<uint32_t>(tab[2][i]) << 16;
  }
}

namespace {

VX_KERNEL void copy_colour(const uint32_t* __restrict in, uint32_t* __restrict out, size_t n) {
  // The output keeps its fourth byte; only the colour bytes come from in.
  for (size_t i = 0; i < n; ++i) out[i] = (out[i] & 0xFF000000u) | (in[i] & 0x00FFFFFFu);
}

VX_KERNEL void lookup_colour(const uint32_t* __restrict in, uint32_t* __restrict out, size_t n,
                             const uint32_t* __restrict t0, const uint32_t* __restrict t1,
                             const uint32_t* __restrict t2) {
  for (size_t i = 0; i < n; ++i) {
    const uint32_t p = in[i];
    out[i] = (out[i] & 0xFF000000u) | t0[p & 0xFF] | t1[(p >> 8) & 0xFF] | t2[(p >> 16) & 0xFF];
  }
}

VX_KERNEL void lookup_grey(const uint32_t* __restrict in, uint32_t* __restrict out, size_t n,
                           const uint32_t* __restrict grey) {
  for (size_t i = 0; i < n; ++i) {
    const uint32_t p = in[i];
    // The index runs 0..765, the three colour bytes summed; the table entry replaces the whole
    // word.
    out[i] = grey[(p & 0xFF) + ((p >> 8) & 0xFF) + ((p >> 16) & 0xFF)];
  }
}

}  // namespace

void apply_colour_tables(const ColourTables& t, const uint32_t* in, uint32_t* out, size_t n) {
  if (!in || !out) return;
  // Grey takes precedence over the identity copy.
  if (t.gray)
    lookup_grey(in, out, n, t.grey);
  else if (t.identity)
    copy_colour(in, out, n);
  else
    lookup_colour(in, out, n, t.t0, t.t1, t.t2);
}

ColourSettings colour_settings_now() {
  const FinalParams& p = final_params;
  const int gx = shared_gen.x;
  ColourSettings s;
  // The hue wraps by 255 once in each direction: 250 + 10 gives 5 and -3 gives 252. Anything
  // further off is clamped.
  int hue = p.colorize_color + (p.gen_colorize_color ? gx : 0);
  if (hue < 0) hue += 255;
  if (hue > 255) hue -= 255;
  s.colorize_color = std::clamp(hue, 0, 255);
  s.colorize = std::clamp(p.colorize + (p.gen_colorize ? gx : 0), 0, 127);
  s.brightness = std::clamp(p.brightness + (p.gen_brightness ? gx : 0), 0, 127);
  s.contrast = std::clamp(p.contrast + (p.gen_contrast ? gx : 0), 0, 127);
  s.gray = p.gray != 0;
  s.key_down = p.key_down;
  s.key_up = p.key_up;
  s.key_color = p.key_color;
  s.key_level_clear = p.key_level_clear != 0;
  return s;
}

}  // namespace vx
