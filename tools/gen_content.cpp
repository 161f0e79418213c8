// Generates the show's own pictures, maps, fonts and list files into a data tree.
//
//   gen_content DAT_DIR            everything below, except the 3D catalogue
//   gen_content --list3d DAT_DIR   writes 3dview/list.txt from the models found in DAT_DIR/3dview
//
// Everything is computed from code (gradients, noise fields, patterns and text set with a
// Debian font), deterministic from fixed seeds, so two builds give identical files.
// show/content.md describes every file and the formats the engine expects.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "content_files.h"
#include "platform/files.h"

namespace {

// Full-frame maps, overlays and most pictures below are built at this size.
constexpr int kW = 1280;  // the show's render size
constexpr int kH = 720;
constexpr float kTau = 6.28318530718f;

// Root of the data tree that every write_file path is joined to; main sets it before any generator
// runs.
std::string g_root;
// g_files counts successful writes for the closing summary. g_failed is set by any failed write or
// unopenable font and makes main exit with 1, while generation carries on with the remaining
// files.
int g_files = 0;
bool g_failed = false;

// ---------------------------------------------------------------------------------------------
// Pictures and files

struct Rgba {
  // Channels are unclamped floats: glow and add can push them past 1, and only to_byte clamps them
  // when a picture is saved. Alpha defaults to opaque.
  float r = 0, g = 0, b = 0, a = 1;
};

// Pixels are row-major at index y * w + x; at() does no bounds check, so callers clip coordinates
// themselves.
struct Image {  // colour, straight (not premultiplied) alpha
  int w = 0, h = 0;
  std::vector<Rgba> px;
  Image(int w_, int h_, Rgba fill = {}) : w(w_), h(h_), px(size_t(w_) * h_, fill) {}
  Rgba& at(int x, int y) { return px[size_t(y) * w + x]; }
};

// One float channel, used for coverage masks, glow strengths and the grey maps that are saved as
// they are.
struct Grey {
  int w = 0, h = 0;
  std::vector<float> v;  // 0..1
  Grey(int w_, int h_, float fill = 0) : w(w_), h(h_), v(size_t(w_) * h_, fill) {}
  float& at(int x, int y) { return v[size_t(y) * w + x]; }
  // Coordinates are clamped to the nearest edge pixel, so reads outside the mask repeat the
  // border; blur depends on this at the image edges.
  float get(int x, int y) const {
    x = std::clamp(x, 0, w - 1);
    y = std::clamp(y, 0, h - 1);
    return v[size_t(y) * w + x];
  }
};

// Clamps to 0..1, then rounds to the nearest byte: 0.5 gives 127.5 and lround gives 128;
// overbright values saturate at 255.
uint8_t to_byte(float f) { return uint8_t(std::lround(std::clamp(f, 0.0f, 1.0f) * 255.0f)); }

// A failure only raises g_failed, so one run reports every path it could not write.
void write_file(const std::string& name, const std::vector<uint8_t>& bytes) {
  if (write_content_file("gen_content", g_root + "/" + name, bytes)) ++g_files;
  else g_failed = true;
}

void write_text(const std::string& name, const std::string& text) {
  write_file(name, std::vector<uint8_t>(text.begin(), text.end()));
}

// An 18-byte TGA header with no ID and no colour map. Width and height are stored little-endian in
// bytes 12..15. The descriptor carries the alpha bit count and leaves the top-left-origin bit
// clear, which is why the save loops emit rows from the bottom up.
std::vector<uint8_t> tga_header(int w, int h, int type, int bits, int descriptor) {
  std::vector<uint8_t> out(18, 0);
  out[2] = uint8_t(type);
  out[12] = uint8_t(w & 255);
  out[13] = uint8_t(w >> 8);
  out[14] = uint8_t(h & 255);
  out[15] = uint8_t(h >> 8);
  out[16] = uint8_t(bits);
  out[17] = uint8_t(descriptor);
  return out;
}

// Uncompressed TGA, rows bottom-up: 24-bit colour, or 32-bit when the alpha matters.
void save_colour(const std::string& name, const Image& img, bool with_alpha = false) {
  // A descriptor of 8 declares 8 alpha bits for the 32-bit form; the 24-bit form declares none.
  const int bpp = with_alpha ? 4 : 3;
  std::vector<uint8_t> out = tga_header(img.w, img.h, 2, bpp * 8, with_alpha ? 8 : 0);
  out.reserve(18 + size_t(img.w) * img.h * bpp);
  for (int y = img.h - 1; y >= 0; --y) {
    for (int x = 0; x < img.w; ++x) {
      const Rgba& p = img.px[size_t(y) * img.w + x];
      // TGA pixels are stored blue, green, red (then alpha).
      out.push_back(to_byte(p.b));
      out.push_back(to_byte(p.g));
      out.push_back(to_byte(p.r));
      if (with_alpha) out.push_back(to_byte(p.a));
    }
  }
  write_file(name, out);
}

void save_grey(const std::string& name, const Grey& img) {
  // Type 3 is uncompressed greyscale, at one byte per pixel.
  std::vector<uint8_t> out = tga_header(img.w, img.h, 3, 8, 0);
  out.reserve(18 + size_t(img.w) * img.h);
  for (int y = img.h - 1; y >= 0; --y)
    for (int x = 0; x < img.w; ++x) out.push_back(to_byte(img.v[size_t(y) * img.w + x]));
  write_file(name, out);
}

// ---------------------------------------------------------------------------------------------
// Numbers, noise and colour

uint32_t hash3(int x, int y, uint32_t seed) {
  // Hashes lattice coordinates and a seed with 32-bit unsigned arithmetic, which wraps by
  // definition. Equal inputs give equal output on every run, and that is what keeps the generated
  // files identical between builds.
  uint32_t h = uint32_t(x) * 0x8da6b343u ^ uint32_t(y) * 0xd8163841u ^ seed * 0xcb1ab31fu;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return h;
}
// Keeps the low 24 bits so the quotient lies in 0..1 inclusive and each step is exactly
// representable in a float.
float hashf(int x, int y, uint32_t seed) { return float(hash3(x, y, seed) & 0xFFFFFF) / float(0xFFFFFF); }

struct Rng {  // small deterministic generator for layouts
  uint64_t s;
  // Maps the seed to a nonzero start for small seeds (seed 0 gives state 1); a xorshift state of
  // zero would stay zero forever.
  explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
  // Xorshift with shifts 13, 7, 17; the result is bits 16..47 of the state.
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return uint32_t(s >> 16);
  }
  float f() { return float(next() & 0xFFFFFF) / float(0xFFFFFF); }
  // Inclusive range: range(3, 9) gives one of 3..9. It needs hi >= lo.
  int range(int lo, int hi) { return lo + int(next() % uint32_t(hi - lo + 1)); }
};

// Cubic ease 3t^2 - 2t^3: slope zero at both ends, and 0.5 maps to 0.5.
float smooth(float t) { return t * t * (3 - 2 * t); }
// Maps x from a..b onto 0..1 before easing. With a > b, as scene_dusk and the dusk grid pass, the
// result falls instead of rising.
float smoothstep(float a, float b, float x) { return smooth(std::clamp((x - a) / (b - a), 0.0f, 1.0f)); }
float mixf(float a, float b, float t) { return a + (b - a) * t; }
Rgba mix(const Rgba& a, const Rgba& b, float t) {
  return {mixf(a.r, b.r, t), mixf(a.g, b.g, t), mixf(a.b, b.b, t), mixf(a.a, b.a, t)};
}
// Takes a 0xRRGGBB value; alpha is always 1.
Rgba rgb(int hex) { return {((hex >> 16) & 255) / 255.0f, ((hex >> 8) & 255) / 255.0f, (hex & 255) / 255.0f, 1}; }
// Both helpers leave alpha alone; add keeps the first argument's alpha.
Rgba scale(const Rgba& c, float k) { return {c.r * k, c.g * k, c.b * k, c.a}; }
Rgba add(const Rgba& a, const Rgba& b) { return {a.r + b.r, a.g + b.g, a.b + b.b, a.a}; }

// Hue wraps into [0, 1). The offsets 5, 3, 1 give red, green and blue. For h = 0, s = 1, v = 1,
// red has kk = 5 and clamps to 0, giving 1, while green and blue clamp to 1, giving 0: pure red.
Rgba hsv(float h, float s, float v) {
  h = h - std::floor(h);
  const float k[3] = {5, 3, 1};
  float c[3];
  for (int i = 0; i < 3; ++i) {
    const float kk = std::fmod(k[i] + h * 6, 6.0f);
    c[i] = v - v * s * std::clamp(std::min(kk, 4 - kk), 0.0f, 1.0f);
  }
  return {c[0], c[1], c[2], 1};
}

// Colour ramp through evenly spaced stops.
Rgba ramp(const std::vector<Rgba>& stops, float t) {
  // Scales t into stop-index space. With 5 stops, t = 0.6 becomes 2.4, so stops 2 and 3 are
  // blended at 0.4. The min keeps t = 1 in the last segment at fraction 1, so at least two stops
  // are needed.
  t = std::clamp(t, 0.0f, 1.0f) * float(stops.size() - 1);
  const int i = std::min(int(t), int(stops.size()) - 2);
  return mix(stops[i], stops[i + 1], t - float(i));
}

// Value noise on a lattice; `period` > 0 makes it tile with that many cells.
float vnoise(float x, float y, uint32_t seed, int period = 0) {
  // Uses the four corners of the lattice cell holding (x, y), with the in-cell fractions eased so
  // the value has no kinks at cell borders.
  const int xi = int(std::floor(x)), yi = int(std::floor(y));
  const float fx = smooth(x - float(xi)), fy = smooth(y - float(yi));
  auto h = [&](int a, int b) {
    if (period > 0) {
      // Wraps lattice indices into 0..period-1, also for negative ones. With period 4, index -1
      // gives ((-1 % 4) + 4) % 4 = 3, so the noise repeats every period cells.
      a = ((a % period) + period) % period;
      b = ((b % period) + period) % period;
    }
    return hashf(a, b, seed);
  };
  const float top = mixf(h(xi, yi), h(xi + 1, yi), fx);
  const float bot = mixf(h(xi, yi + 1), h(xi + 1, yi + 1), fx);
  return mixf(top, bot, fy);
}

// Each octave doubles the frequency, halves the weight and shifts the seed so the octaves differ.
// Dividing by the weight sum keeps the result in 0..1: for 3 octaves that sum is 0.875. The period
// doubles along with the frequency so tiling noise stays tiling.
float fbm(float x, float y, uint32_t seed, int octaves, int period = 0) {
  float sum = 0, amp = 0.5f, norm = 0;
  for (int o = 0; o < octaves; ++o) {
    sum += amp * vnoise(x, y, seed + uint32_t(o) * 101u, period);
    norm += amp;
    x *= 2;
    y *= 2;
    if (period > 0) period *= 2;
    amp *= 0.5f;
  }
  return sum / norm;
}

// Separable box blur, repeated: a cheap soft glow.
void blur(Grey& g, int radius, int passes) {
  // Scratch buffer reused by every pass; each swap makes g.v the newest result.
  std::vector<float> tmp(g.v.size());
  for (int p = 0; p < passes; ++p) {
    for (int y = 0; y < g.h; ++y) {
      float acc = 0;
      // Fills the window centred on x = 0 from edge-clamped reads, then slides it one pixel per
      // step, adding the entering sample and dropping the leaving one, so each output is the mean
      // of 2 * radius + 1 samples.
      for (int x = -radius; x <= radius; ++x) acc += g.get(x, y);
      for (int x = 0; x < g.w; ++x) {
        tmp[size_t(y) * g.w + x] = acc / float(2 * radius + 1);
        acc += g.get(x + radius + 1, y) - g.get(x - radius, y);
      }
    }
    // The horizontal result must be in g.v before the vertical pass, because that pass reads
    // through g.get.
    g.v.swap(tmp);
    for (int x = 0; x < g.w; ++x) {
      float acc = 0;
      for (int y = -radius; y <= radius; ++y) acc += g.get(x, y);
      for (int y = 0; y < g.h; ++y) {
        tmp[size_t(y) * g.w + x] = acc / float(2 * radius + 1);
        acc += g.get(x, y + radius + 1) - g.get(x, y - radius);
      }
    }
    g.v.swap(tmp);
  }
}

// ---------------------------------------------------------------------------------------------
// Drawing

// Coverage of an anti-aliased round-capped segment of width `wd`, added into a mask.
void stroke(Grey& m, float x0, float y0, float x1, float y1, float wd, float level = 1) {
  // Half the width sets the reach. The bounding box is padded by the radius plus a pixel and
  // clamped to the mask.
  const float r = wd * 0.5f;
  const int bx0 = std::max(0, int(std::floor(std::min(x0, x1) - r - 1)));
  const int bx1 = std::min(m.w - 1, int(std::ceil(std::max(x0, x1) + r + 1)));
  const int by0 = std::max(0, int(std::floor(std::min(y0, y1) - r - 1)));
  const int by1 = std::min(m.h - 1, int(std::ceil(std::max(y0, y1) + r + 1)));
  const float dx = x1 - x0, dy = y1 - y0;
  // The floor avoids a division by zero when both ends coincide; such a segment then draws a disc
  // around its start.
  const float len2 = std::max(dx * dx + dy * dy, 1e-6f);
  for (int y = by0; y <= by1; ++y) {
    for (int x = bx0; x <= bx1; ++x) {
      const float px = float(x) + 0.5f - x0, py = float(y) + 0.5f - y0;
      // Projects the pixel centre onto the segment and clamps to its ends, so the ends come out
      // round.
      const float t = std::clamp((px * dx + py * dy) / len2, 0.0f, 1.0f);
      const float ex = px - t * dx, ey = py - t * dy;
      // Coverage ramps over one pixel, from full at distance r - 0.5 to zero at r + 0.5. With wd =
      // 1, a centre on the line gets 1 and one half a pixel away gets 0.5.
      const float cov = std::clamp(r + 0.5f - std::sqrt(ex * ex + ey * ey), 0.0f, 1.0f) * level;
      float& d = m.at(x, y);
      // Taking the maximum, not the sum, keeps joints between chained segments and grid crossings
      // from doubling in brightness.
      d = std::max(d, cov);
    }
  }
}

void disc(Grey& m, float cx, float cy, float r, float level = 1) {
  // Box padded by two pixels and clamped to the mask.
  const int x0 = std::max(0, int(cx - r - 2)), x1 = std::min(m.w - 1, int(cx + r + 2));
  const int y0 = std::max(0, int(cy - r - 2)), y1 = std::min(m.h - 1, int(cy + r + 2));
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) {
      // The same one-pixel edge ramp as stroke, measured from pixel centres.
      const float d = std::hypot(float(x) + 0.5f - cx, float(y) + 0.5f - cy);
      float& v = m.at(x, y);
      v = std::max(v, std::clamp(r + 0.5f - d, 0.0f, 1.0f) * level);
    }
}

void rect(Grey& m, int x0, int y0, int x1, int y1, float level = 1) {
  // Fills the half-open box [x0, x1) x [y0, y1), clipped to the mask, keeping the brighter of old
  // and new.
  for (int y = std::max(0, y0); y < std::min(m.h, y1); ++y)
    for (int x = std::max(0, x0); x < std::min(m.w, x1); ++x) m.at(x, y) = std::max(m.at(x, y), level);
}

// Paints colour c over the image where the mask covers it.
void paint(Image& img, const Grey& m, const Rgba& c, int ox = 0, int oy = 0) {
  // Mask pixel (x, y) lands at (x + ox, y + oy); anything outside the image is skipped, so masks
  // may be smaller than the image or placed partly off it.
  for (int y = 0; y < m.h; ++y) {
    const int ty = y + oy;
    if (ty < 0 || ty >= img.h) continue;
    for (int x = 0; x < m.w; ++x) {
      const int tx = x + ox;
      if (tx < 0 || tx >= img.w) continue;
      const float a = m.v[size_t(y) * m.w + x];
      if (a <= 0) continue;
      Rgba& d = img.at(tx, ty);
      // Blends toward the colour by coverage and keeps the destination's own alpha.
      d = mix(d, {c.r, c.g, c.b, d.a}, a);
    }
  }
}

// Adds colour c scaled by the mask (light).
void glow(Image& img, const Grey& m, const Rgba& c, int ox = 0, int oy = 0) {
  // Additive: nothing clamps the sums here, so bright overlaps saturate only when saved.
  for (int y = 0; y < m.h; ++y) {
    const int ty = y + oy;
    if (ty < 0 || ty >= img.h) continue;
    for (int x = 0; x < m.w; ++x) {
      const int tx = x + ox;
      if (tx < 0 || tx >= img.w) continue;
      const float a = m.v[size_t(y) * m.w + x];
      Rgba& d = img.at(tx, ty);
      d.r += c.r * a;
      d.g += c.g * a;
      d.b += c.b * a;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Text (FreeType with the Debian DejaVu fonts)

const char* kFontDir = "/usr/share/fonts/truetype/dejavu/";
// Null until main initializes FreeType; a Face made while it is null reports failure.
FT_Library g_ft = nullptr;

struct Face {
  FT_Face face = nullptr;
  // Opens a DejaVu file from kFontDir. On failure it prints the package to install, raises
  // g_failed and leaves face null, which callers test.
  explicit Face(const char* file) {
    const std::string path = std::string(kFontDir) + file;
    if (!g_ft || FT_New_Face(g_ft, path.c_str(), 0, &face) != 0) {
      std::fprintf(stderr, "gen_content: cannot open font %s (package fonts-dejavu-core)\n", path.c_str());
      g_failed = true;
      face = nullptr;
    }
  }
  // Releases the face; copying is deleted so one face is never freed twice.
  ~Face() {
    if (face) FT_Done_Face(face);
  }
  Face(const Face&) = delete;
  Face& operator=(const Face&) = delete;
};

// Renders one line of text into a mask just large enough to hold it (plus a margin).
Grey text_mask(const char* font_file, int px, const std::string& s, int margin = 0, float spacing = 0) {
  // Opens the font file anew on each call.
  Face f(font_file);
  // Without a font the result is an empty 1 x 1 mask, which callers can still place and paint with
  // no visible effect.
  if (!f.face) return Grey(1, 1);
  FT_Set_Pixel_Sizes(f.face, 0, FT_UInt(px));
  // Size metrics are 26.6 fixed point, so >> 6 gives whole pixels. The descender is negative,
  // hence the negation.
  const int asc = int(f.face->size->metrics.ascender >> 6);
  const int desc = int(-(f.face->size->metrics.descender >> 6));
  // The first pass loads metrics only (no bitmap) to size the mask before rendering. Each byte of
  // s is looked up as its own character code, and a byte that fails to load adds nothing in either
  // pass.
  int width = 0;
  for (unsigned char ch : s) {
    if (FT_Load_Char(f.face, ch, FT_LOAD_DEFAULT) == 0) width += int(f.face->glyph->advance.x >> 6) + int(spacing);
  }
  // Two spare pixels per axis and a pen starting one pixel in leave a one-pixel border beyond the
  // margin.
  Grey m(width + 2 * margin + 2, asc + desc + 2 * margin + 2);
  int pen = margin + 1;
  for (unsigned char ch : s) {
    if (FT_Load_Char(f.face, ch, FT_LOAD_RENDER) != 0) continue;
    const FT_GlyphSlot g = f.face->glyph;
    const FT_Bitmap& bm = g->bitmap;
    for (unsigned r = 0; r < bm.rows; ++r)
      for (unsigned c = 0; c < bm.width; ++c) {
        const int x = pen + g->bitmap_left + int(c);
        // The baseline sits at margin + 1 + ascender; bitmap_top is the glyph's height above it.
        const int y = margin + 1 + asc - g->bitmap_top + int(r);
        if (x < 0 || y < 0 || x >= m.w || y >= m.h) continue;
        float& d = m.at(x, y);
        // The rendered bitmap holds 0..255 grey with pitch bytes per row; taking the maximum
        // merges glyphs that overlap.
        d = std::max(d, bm.buffer[r * unsigned(bm.pitch) + c] / 255.0f);
      }
    pen += int(g->advance.x >> 6) + int(spacing);
  }
  return m;
}

// One glyph as 1-bit rows of a cell (MSB = leftmost pixel), baseline placed at `base`.
void glyph_bits(FT_Face face, unsigned ch, int cw, int chh, int base, uint8_t* out) {
  // Bytes per cell row; cell widths here are multiples of 8 (8 and 16).
  const int bpr = cw / 8;
  std::memset(out, 0, size_t(bpr) * chh);
  // The cell is cleared first, so a character that fails to load leaves a blank cell.
  if (FT_Load_Char(face, ch, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0) return;
  const FT_GlyphSlot g = face->glyph;
  const FT_Bitmap& bm = g->bitmap;
  const int adv = int(g->advance.x >> 6);
  // Centres the glyph's advance in the cell, then applies its left bearing: an advance of 5 in an
  // 8-wide cell starts at column 1.
  const int xoff = (cw - adv) / 2 + g->bitmap_left;
  for (unsigned r = 0; r < bm.rows; ++r)
    for (unsigned c = 0; c < bm.width; ++c) {
      // Mono bitmaps pack 8 pixels per byte, leftmost in bit 7; a bitmap in any other mode is read
      // as grey and thresholded above 127.
      const bool on = bm.pixel_mode == FT_PIXEL_MODE_MONO
                          ? (bm.buffer[r * unsigned(bm.pitch) + c / 8] >> (7 - c % 8)) & 1
                          : bm.buffer[r * unsigned(bm.pitch) + c] > 127;
      if (!on) continue;
      const int x = xoff + int(c), y = base - g->bitmap_top + int(r);
      if (x < 0 || y < 0 || x >= cw || y >= chh) continue;
      // Column x goes to byte x / 8 at bit 7 - x % 8: x = 10 in a 16-wide cell sets 0x20 in byte
      // 1.
      out[y * bpr + x / 8] |= uint8_t(0x80 >> (x % 8));
    }
}

// ---------------------------------------------------------------------------------------------
// picblur catalogue: large scenes to wander over (larger than the output)

constexpr int kBigW = 1600, kBigH = 900;

// Layers are drawn back to front: sky, stars, sun, two mountain ranges, then the grid floor, each
// covering what came before.
Image scene_dusk() {
  Image img(kBigW, kBigH);
  // 900 * 62 / 100 = 558 rows of sky; everything below is the floor.
  const int horizon = kBigH * 62 / 100;
  const std::vector<Rgba> sky = {rgb(0x0b0630), rgb(0x3a0f5c), rgb(0x9c1f6e), rgb(0xf0633c), rgb(0xffc46b)};
  for (int y = 0; y < horizon; ++y) {
    const Rgba c = ramp(sky, float(y) / float(horizon));
    for (int x = 0; x < kBigW; ++x) img.at(x, y) = c;
  }
  // stars in the upper sky
  for (int y = 0; y < horizon / 2; ++y)
    for (int x = 0; x < kBigW; ++x)
      if (hash3(x, y, 7) % 1500 == 0) img.at(x, y) = add(img.at(x, y), scale(rgb(0xffffff), 1 - float(y) / float(horizon / 2)));
  // striped sun
  const float scx = kBigW * 0.5f, scy = float(horizon) - 40, sr = 230;
  // The sun centre is at row 518 with radius 230, and only rows 288..557 are drawn, so the sun is
  // cut at the horizon.
  for (int y = int(scy - sr); y < horizon; ++y)
    for (int x = int(scx - sr); x < int(scx + sr); ++x) {
      const float d = std::hypot(float(x) - scx, float(y) - scy);
      // The stripes start 23 pixels above the sun centre and repeat every 28 rows. Each gap is 4 +
      // 0.06 * band rows, widening downward: at band 200 the remainder 4 is below 16, so that row
      // is a gap.
      const float band = float(y) - (scy - sr * 0.1f);
      const bool gap = band > 0 && std::fmod(band, 28.0f) < 4 + band * 0.06f;
      if (d < sr && !gap) img.at(x, y) = mix(rgb(0xfff27a), rgb(0xff3d7f), std::clamp((float(y) - (scy - sr)) / (2 * sr), 0.0f, 1.0f));
    }
  // two mountain ranges
  for (int layer = 0; layer < 2; ++layer) {
    const Rgba col = layer == 0 ? rgb(0x2a1040) : rgb(0x12061f);
    for (int x = 0; x < kBigW; ++x) {
      // Each range samples its own noise row and seed; squaring n sharpens the peaks. Layer 1,
      // darker and lower, is drawn second and covers layer 0.
      const float n = fbm(float(x) / (layer ? 260.0f : 180.0f), float(layer) * 9, 40 + layer, 5);
      const int top = horizon - int((layer ? 150.0f : 210.0f) * n * n);
      for (int y = std::max(0, top); y < horizon; ++y) img.at(x, y) = col;
    }
  }
  // perspective grid floor
  for (int y = horizon; y < kBigH; ++y) {
    // z falls from 1 on the horizon row toward 0 at the bottom. It scales x into a floor
    // coordinate u and gives depth v = 3000 z, a cheap perspective.
    const float z = 1.0f / (float(y - horizon) + 1.0f);
    for (int x = 0; x < kBigW; ++x) {
      const float u = (float(x) - kBigW * 0.5f) * z;
      const float v = 3000.0f * z;
      const float gu = std::abs(u * 0.9f - std::round(u * 0.9f));
      const float gv = std::abs(v * 0.05f - std::round(v * 0.05f));
      // A line shows where u or v sits near an integer. The u threshold widens by z, so lines near
      // the horizon stay visible, and smoothstep with falling bounds gives 1 on the line.
      const float line = std::max(smoothstep(0.06f + z, 0.0f, gu), smoothstep(0.12f, 0.0f, gv));
      const Rgba base = mix(rgb(0x1a0830), rgb(0x05010c), float(y - horizon) / float(kBigH - horizon));
      img.at(x, y) = mix(base, rgb(0xff2fd0), line * 0.9f);
    }
  }
  return img;
}

Image scene_nebula() {
  Image img(kBigW, kBigH);
  const std::vector<Rgba> pal = {rgb(0x000004), rgb(0x140a3c), rgb(0x5a1a7a), rgb(0xd2418c), rgb(0x7fe0ff), rgb(0xffffff)};
  for (int y = 0; y < kBigH; ++y)
    for (int x = 0; x < kBigW; ++x) {
      const float fx = float(x) / 300.0f, fy = float(y) / 300.0f;
      // Domain warp: two noise fields displace the lookup of a third, which gives the swirling
      // shapes.
      const float wx = fbm(fx, fy, 11, 4), wy = fbm(fx + 5.2f, fy + 1.3f, 12, 4);
      const float n = fbm(fx + 2.2f * wx, fy + 2.2f * wy, 13, 5);
      // Noise below 0.3 stays black. The rest is stretched by 1.8 and raised to 1.4, which darkens
      // the middle of the palette.
      Rgba c = ramp(pal, std::pow(std::clamp((n - 0.3f) * 1.8f, 0.0f, 1.0f), 1.4f));
      const uint32_t h = hash3(x, y, 99);
      // Roughly one pixel in 700 gets a star of brightness 0.5..0.99.
      if (h % 700 == 0) c = add(c, scale(rgb(0xffffff), 0.5f + float(h % 50) / 100.0f));
      img.at(x, y) = c;
    }
  Grey big(kBigW, kBigH);
  Rng rng(5);
  // Forty bright stars of radius 1.5..3.5; a blurred copy times 6 makes the halo and the sharp
  // copy is added over it.
  for (int i = 0; i < 40; ++i) disc(big, rng.f() * kBigW, rng.f() * kBigH, 1.5f + rng.f() * 2.0f);
  Grey halo = big;
  blur(halo, 6, 2);
  glow(img, halo, scale(rgb(0xbfe8ff), 6));
  glow(img, big, rgb(0xffffff));
  return img;
}

Image scene_skyline() {
  Image img(kBigW, kBigH);
  for (int y = 0; y < kBigH; ++y) {
    const Rgba c = ramp({rgb(0x02030c), rgb(0x0c1b3e), rgb(0x2b3f7a), rgb(0x7a4a7a)}, float(y) / float(kBigH));
    for (int x = 0; x < kBigW; ++x) img.at(x, y) = c;
  }
  Grey moon(kBigW, kBigH);
  // Moon disc of radius 70 at (1240, 170). Its halo is added before the disc is painted, so the
  // disc stays a flat colour.
  disc(moon, 1240, 170, 70);
  Grey halo = moon;
  blur(halo, 20, 3);
  glow(img, halo, rgb(0x8090c0));
  paint(img, moon, rgb(0xf4f0dc));
  Rng rng(17);
  for (int layer = 0; layer < 3; ++layer) {
    // Brightness factors 2.2, 1.6 and 1.0 for layers 0, 1, 2. Each later layer is up to 140 pixels
    // taller per step and is drawn over the ones before.
    const Rgba body = scale(rgb(0x0a0c18), 1.0f + float(2 - layer) * 0.6f);
    // Starts up to 60 pixels left of the edge, so the first building of a row may be cut off.
    int x = -rng.range(0, 60);
    while (x < kBigW) {
      const int bw = rng.range(50, 140);
      const int bh = rng.range(120, 300) + layer * 140;
      const int top = kBigH - bh;
      for (int y = std::max(0, top); y < kBigH; ++y)
        for (int xx = std::max(0, x); xx < std::min(kBigW, x + bw); ++xx) img.at(xx, y) = body;
      // Layer 2 always gets windows; the others get them on about 60% of buildings.
      if (layer == 2 || rng.f() < 0.6f) {
        const float warm = rng.f();
        for (int wy = top + 14; wy < kBigH - 10; wy += 18)
          for (int wx = x + 8; wx < x + bw - 10; wx += 14) {
            // A window slot is lit when its hash mod 100 is at most 35, about 36% of slots.
            if (hash3(wx, wy, uint32_t(layer)) % 100 > 35) continue;
            const Rgba lit = mix(rgb(0xffd27a), rgb(0x9fe6ff), warm) ;
            // Window brightness factor: 0.5 for layer 0, 0.75 for layer 1, 1.5 for layer 2.
            for (int yy = wy; yy < wy + 8 && yy < kBigH; ++yy)
              for (int xx = wx; xx < wx + 6 && xx < kBigW; ++xx)
                if (xx >= 0) img.at(xx, yy) = scale(lit, 0.5f + 0.5f * float(2 - layer == 0) + 0.25f * float(layer));
          }
      }
      // Gaps between buildings are 0..30 pixels.
      x += bw + rng.range(0, 30);
    }
  }
  return img;
}

Image scene_aurora() {
  Image img(kBigW, kBigH);
  for (int y = 0; y < kBigH; ++y)
    for (int x = 0; x < kBigW; ++x) {
      Rgba c = mix(rgb(0x01040c), rgb(0x081a2c), float(y) / float(kBigH));
      if (hash3(x, y, 3) % 900 == 0) c = add(c, rgb(0xb0b0b0));
      img.at(x, y) = c;
    }
  for (int band = 0; band < 3; ++band) {
    const Rgba col = band == 0 ? rgb(0x3dff9a) : band == 1 ? rgb(0x33c8ff) : rgb(0xc05cff);
    for (int x = 0; x < kBigW; ++x) {
      // Per column, each band's centre row is 30%, 42% or 54% of the height, moved up or down by
      // as much as 160 pixels by slow noise.
      const float centre = kBigH * (0.3f + 0.12f * float(band)) + 160 * (fbm(float(x) / 400.0f, float(band), 60 + band, 3) - 0.5f) * 2;
      const float rays = 0.4f + 0.6f * fbm(float(x) / 9.0f, float(band) * 3, 70 + band, 2);
      for (int y = 0; y < kBigH; ++y) {
        const float d = float(y) - centre;
        // Gaussian falloff that is uneven: sigma 110 above the centre makes tall curtains, sigma
        // 18 below makes a sharp lower edge.
        float k = d < 0 ? std::exp(-d * d / (2 * 110.0f * 110.0f)) : std::exp(-d * d / (2 * 18.0f * 18.0f));
        // Band strengths are 0.55, 0.43 and 0.31, times the ray noise of 0.4..1.0.
        k *= rays * (0.55f - 0.12f * float(band));
        Rgba& p = img.at(x, y);
        p = add(p, scale(col, k));
      }
    }
  }
  // a dark hill line at the bottom
  for (int x = 0; x < kBigW; ++x) {
    // The hill top lies 60..130 pixels above the bottom.
    const int top = kBigH - 60 - int(70 * fbm(float(x) / 300.0f, 0, 80, 4));
    for (int y = top; y < kBigH; ++y) img.at(x, y) = rgb(0x020306);
  }
  return img;
}

Image scene_lava() {
  Image img(kBigW, kBigH);
  const std::vector<Rgba> pal = {rgb(0x000000), rgb(0x3a0000), rgb(0xb01000), rgb(0xff6a00), rgb(0xffd040), rgb(0xfffff0)};
  for (int y = 0; y < kBigH; ++y)
    for (int x = 0; x < kBigW; ++x) {
      const float fx = float(x) / 220.0f, fy = float(y) / 220.0f;
      const float w = fbm(fx, fy, 21, 3);
      // The first field warps where the second is sampled.
      const float n = fbm(fx + 3 * w, fy - 2 * w, 22, 4);
      // |sin| drops to zero along contours of the mixed field; 1 - cracks then brightens those
      // lines.
      const float cracks = std::abs(std::sin((n * 9 + w * 4) * 3.14159f));
      img.at(x, y) = ramp(pal, std::clamp(n * 1.2f - 0.15f + (1 - cracks) * 0.35f, 0.0f, 1.0f));
    }
  return img;
}

Image scene_title() {
  Image img(kW, kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      // Distances are divided by width and height separately, so the darkening follows an ellipse
      // matching the frame.
      const float d = std::hypot(float(x - kW / 2) / kW, float(y - kH / 2) / kH);
      img.at(x, y) = mix(rgb(0x1b2a6b), rgb(0x05060e), std::clamp(d * 1.6f, 0.0f, 1.0f));
    }
  Grey grid(kW, kH);
  // Faint one-pixel lines every 40 pixels, at level 0.25.
  for (int x = 0; x < kW; x += 40) stroke(grid, float(x), 0, float(x), float(kH), 1, 0.25f);
  for (int y = 0; y < kH; y += 40) stroke(grid, 0, float(y), float(kW), float(y), 1, 0.25f);
  glow(img, grid, rgb(0x3050a0));
  const Grey title = text_mask("DejaVuSans-Bold.ttf", 190, "VEXMIRA", 0, 6);
  const int tx = (kW - title.w) / 2, ty = kH / 2 - title.h / 2 - 40;
  // The title is copied into a full-frame mask so the blur can spread its halo past the text box;
  // pixels off the frame are dropped.
  Grey t = Grey(kW, kH);
  for (int y = 0; y < title.h; ++y)
    for (int x = 0; x < title.w; ++x)
      if (tx + x >= 0 && tx + x < kW && ty + y >= 0 && ty + y < kH) t.at(tx + x, ty + y) = title.v[size_t(y) * title.w + x];
  Grey halo = t;
  blur(halo, 14, 3);
  glow(img, halo, scale(rgb(0xff40c0), 2.2f));
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const float a = t.at(x, y);
      // The fill runs from cyan at the top of the text box to pink at its bottom.
      if (a > 0) img.at(x, y) = mix(img.at(x, y), mix(rgb(0x7ff6ff), rgb(0xff8ae0), float(y - ty) / float(title.h)), a);
    }
  const Grey sub = text_mask("DejaVuSans.ttf", 38, "real-time visual engine", 0, 4);
  // The subtitle sits 10 pixels below the title box.
  paint(img, sub, rgb(0xd0e0ff), (kW - sub.w) / 2, ty + title.h + 10);
  return img;
}

// ---------------------------------------------------------------------------------------------
// rotozoom: seamless 512 x 512 tiles (they repeat when zoomed out)

constexpr int kTile = 512;

Image tile_checker() {
  Image img(kTile, kTile);
  for (int y = 0; y < kTile; ++y)
    for (int x = 0; x < kTile; ++x) {
      // 64-pixel cells, 8 per 512 side. Because 8 divides into both the hue cycle and the light
      // and dark parity, column 7 meets column 0 seamlessly.
      const int cx = x / 64, cy = y / 64;
      const float h = float((cx + cy) % 8) / 8.0f;
      const bool dark = ((cx + cy) & 1) != 0;
      const float fx = float(x % 64) / 63.0f, fy = float(y % 64) / 63.0f;
      // Shading across each cell, from 0.7 at the top-left corner to 1.0 at the bottom-right.
      const float bevel = 0.85f + 0.15f * (fx + fy - 1);
      img.at(x, y) = dark ? scale(hsv(h + 0.5f, 0.8f, 0.25f), bevel) : scale(hsv(h, 0.7f, 1.0f), bevel);
    }
  return img;
}

Image tile_eggcrate() {
  Image img(kTile, kTile);
  for (int y = 0; y < kTile; ++y)
    for (int x = 0; x < kTile; ++x) {
      // u and v span exactly one period across the tile, and every frequency used is whole, so
      // opposite edges match.
      const float u = kTau * float(x) / kTile, v = kTau * float(y) / kTile;
      const float s = std::sin(u * 4) * std::sin(v * 4) + 0.5f * std::sin(u * 2 + v * 6) + 0.3f * std::cos((u - v) * 8);
      img.at(x, y) = hsv(0.55f + 0.18f * s, 0.8f, 0.55f + 0.35f * std::sin(s * 3));
    }
  return img;
}

Image tile_truchet() {
  Image img(kTile, kTile, rgb(0x101028));
  Grey m(kTile, kTile);
  const int cell = 64;
  for (int cy = 0; cy < kTile / cell; ++cy)
    for (int cx = 0; cx < kTile / cell; ++cx) {
      // One hash bit per cell picks which pair of opposite corners the two quarter arcs circle.
      // Every arc meets its cell's edges at their midpoints, so neighbouring cells connect.
      const bool flip = hash3(cx, cy, 31) & 1;
      const float x0 = float(cx * cell), y0 = float(cy * cell), r = cell * 0.5f;
      for (int k = 0; k <= 24; ++k) {
        const float a0 = float(k) / 24 * (kTau / 4), a1 = float(k + 1) / 24 * (kTau / 4);
        if (!flip) {
          // The unflipped cell circles the top-left and bottom-right corners; the flipped one
          // circles top-right and bottom-left.
          stroke(m, x0 + r * std::cos(a0), y0 + r * std::sin(a0), x0 + r * std::cos(a1), y0 + r * std::sin(a1), 9);
          stroke(m, x0 + cell - r * std::cos(a0), y0 + cell - r * std::sin(a0), x0 + cell - r * std::cos(a1), y0 + cell - r * std::sin(a1), 9);
        } else {
          stroke(m, x0 + cell - r * std::cos(a0), y0 + r * std::sin(a0), x0 + cell - r * std::cos(a1), y0 + r * std::sin(a1), 9);
          stroke(m, x0 + r * std::cos(a0), y0 + cell - r * std::sin(a0), x0 + r * std::cos(a1), y0 + cell - r * std::sin(a1), 9);
        }
      }
    }
  Grey halo = m;
  blur(halo, 5, 2);
  // The blurred glow goes down first, then the lines are painted over it in a hue that changes
  // along x + y.
  glow(img, halo, rgb(0x30ffb0));
  for (int y = 0; y < kTile; ++y)
    for (int x = 0; x < kTile; ++x)
      img.at(x, y) = mix(img.at(x, y), hsv(float(x + y) / (2.0f * kTile), 0.6f, 1.0f), m.at(x, y));
  return img;
}

Image tile_tartan() {
  Image img(kTile, kTile);
  // Period 128, so 4 repeats per tile. Positions 0..39 give colour 0, 40..47 colour 1, 48..87
  // colour 2, 88..91 colour 3 and 92..127 colour 0.
  auto stripe = [](int p) {
    const int q = p % 128;
    if (q < 40) return 0;
    if (q < 48) return 1;
    if (q < 88) return 2;
    if (q < 92) return 3;
    return 0;
  };
  const Rgba cols[4] = {rgb(0x1b3d2f), rgb(0xe8c547), rgb(0x7a1024), rgb(0xf4f4f4)};
  for (int y = 0; y < kTile; ++y)
    for (int x = 0; x < kTile; ++x) {
      // Alternates the stripe along columns or rows per two-pixel diagonal step, for a twill look;
      // the blend then pulls it 35% toward the mix of both.
      const bool warp = ((x + y) / 2) & 1;
      Rgba c = warp ? cols[stripe(x)] : cols[stripe(y)];
      c = mix(c, mix(cols[stripe(x)], cols[stripe(y)], 0.5f), 0.35f);
      // Per-pixel grain of up to 10%.
      img.at(x, y) = scale(c, 0.9f + 0.1f * hashf(x, y, 4));
    }
  return img;
}

Image tile_vx() {
  Image img(kTile, kTile);
  for (int y = 0; y < kTile; ++y)
    for (int x = 0; x < kTile; ++x) {
      // The vertical gradient repeats every 256 rows, twice per tile.
      const float fy = float(y % 256) / 255.0f;
      img.at(x, y) = mix(rgb(0xff5a1f), rgb(0x6a0dad), fy);
    }
  const Grey vx = text_mask("DejaVuSans-Bold.ttf", 150, "VX", 0, 0);
  Grey shadow(kTile, kTile), ink(kTile, kTile);
  for (int q = 0; q < 4; ++q) {
    // One copy centred in each 256-pixel quadrant.
    const int ox = (q & 1) * 256 + (256 - vx.w) / 2, oy = (q >> 1) * 256 + (256 - vx.h) / 2;
    for (int y = 0; y < vx.h; ++y)
      for (int x = 0; x < vx.w; ++x) {
        const float a = vx.v[size_t(y) * vx.w + x];
        // Masking with kTile - 1 wraps coordinates, which works because 512 is a power of two, so
        // anything spilling over one edge returns on the opposite one and the tile stays seamless.
        // The shadow is offset 8 pixels down and right the same way.
        const int tx = (ox + x) & (kTile - 1), ty = (oy + y) & (kTile - 1);
        ink.at(tx, ty) = std::max(ink.at(tx, ty), a);
        const int sx = (tx + 8) & (kTile - 1), sy = (ty + 8) & (kTile - 1);
        shadow.at(sx, sy) = std::max(shadow.at(sx, sy), a);
      }
  }
  paint(img, shadow, rgb(0x1a0020));
  paint(img, ink, rgb(0xfff4d0));
  Grey frame(kTile, kTile);
  // Black bands three pixels wide at rows and columns 0..2 and 255..257 outline each quadrant.
  for (int i = 0; i < kTile; ++i)
    for (int k : {0, 1, 2, 255, 256, 257}) {
      frame.at(i, k) = 1;
      frame.at(k, i) = 1;
    }
  paint(img, frame, rgb(0x000000));
  return img;
}

// ---------------------------------------------------------------------------------------------
// alfapic: layers with alpha

Image alpha_logo() {
  // The 40-pixel margin leaves room for the blurred halo around the letters.
  const Grey t = text_mask("DejaVuSans-Bold.ttf", 150, "VEXMIRA", 40, 4);
  Image img(t.w, t.h, {0, 0, 0, 0});
  Grey halo = t;
  blur(halo, 10, 3);
  for (int y = 0; y < t.h; ++y)
    for (int x = 0; x < t.w; ++x) {
      const float a = t.v[size_t(y) * t.w + x];
      const float g = std::min(1.0f, halo.v[size_t(y) * t.w + x] * 1.8f);
      const Rgba fill = mix(rgb(0x40f0ff), rgb(0xff40d0), float(x) / float(t.w));
      // Outside the letters the colour is the pink glow; inside, a left-to-right gradient.
      Rgba c = mix(rgb(0xff60e0), fill, a);
      // Alpha is the larger of the letter coverage and 70% of the boosted halo, so the glow stays
      // partly opaque around the letters.
      c.a = std::max(a, g * 0.7f);
      img.at(x, y) = c;
    }
  return img;
}

Image alpha_ring() {
  const int s = 512;
  Image img(s, s, {0, 0, 0, 0});
  for (int y = 0; y < s; ++y)
    for (int x = 0; x < s; ++x) {
      // The half-pixel offset centres the pattern exactly between pixels 255 and 256.
      const float dx = float(x) - s / 2.0f + 0.5f, dy = float(y) - s / 2.0f + 0.5f;
      const float r = std::hypot(dx, dy);
      // A bright core ring at radius 190, width scale 10, over a half-strength haze of width scale
      // 45; hue follows the angle.
      const float core = std::exp(-std::pow((r - 190) / 10.0f, 2.0f));
      const float haze = std::exp(-std::pow((r - 190) / 45.0f, 2.0f)) * 0.5f;
      const float ang = std::atan2(dy, dx) / kTau;
      Rgba c = mix(hsv(ang, 0.8f, 1.0f), rgb(0xffffff), core * 0.6f);
      c.a = std::clamp(core + haze, 0.0f, 1.0f);
      img.at(x, y) = c;
    }
  return img;
}

Image alpha_burst() {
  const int s = 512;
  Image img(s, s, {0, 0, 0, 0});
  for (int y = 0; y < s; ++y)
    for (int x = 0; x < s; ++x) {
      const float dx = float(x) - s / 2.0f + 0.5f, dy = float(y) - s / 2.0f + 0.5f;
      const float r = std::hypot(dx, dy) / (s / 2.0f);
      const float ang = std::atan2(dy, dx);
      // High powers of |cos| make narrow rays, from two angular frequencies laid over each other.
      const float rays = std::pow(std::abs(std::cos(ang * 8)), 12.0f) * 0.8f + std::pow(std::abs(std::cos(ang * 3 + 0.4f)), 30.0f);
      // Alpha is cut to zero outside the inscribed circle; exp(-40 r^2) adds a bright centre.
      const float a = std::clamp((rays * (1 - r) + std::exp(-r * r * 40)) * (r < 1 ? 1.0f : 0.0f), 0.0f, 1.0f);
      Rgba c = mix(rgb(0xffe070), rgb(0xffffff), std::exp(-r * r * 20));
      c.a = a;
      img.at(x, y) = c;
    }
  return img;
}

Image alpha_dots() {
  Image img(kW, kH, {0, 0, 0, 0});
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      // 40-pixel cells, 32 across and 18 down.
      const int cx = x / 40, cy = y / 40;
      const float dx = float(x % 40) - 19.5f, dy = float(y % 40) - 19.5f;
      const float wave = 0.5f + 0.5f * std::sin(float(cx) * 0.35f + float(cy) * 0.5f);
      // Radius 4..16 and opacity 0.4..1.0 follow the same sine across cell indices; hue runs from
      // 0.5 to about 0.79 across the columns.
      const float rad = 4 + 12 * wave;
      const float d = std::hypot(dx, dy);
      Rgba c = hsv(0.5f + 0.3f * float(cx) / 32.0f, 0.7f, 1.0f);
      c.a = std::clamp(rad - d, 0.0f, 1.0f) * (0.4f + 0.6f * wave);
      img.at(x, y) = c;
    }
  return img;
}

Image alpha_frame() {  // larger than the output: a film strip border, transparent in the middle
  const int w = 1600, h = 900;
  Image img(w, h, {0, 0, 0, 0});
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The top and bottom 110 rows are opaque film strip.
      const bool strip = y < 110 || y >= h - 110;
      Rgba c = rgb(0x101010);
      if (strip) {
        const int sy = y < 110 ? y : y - (h - 110);
        const int hx = x % 64;
        // Sprocket holes at a 64-pixel pitch cover strip rows 36..74 and columns 15..49 of each
        // pitch and are fully transparent. Rows 34 and 76 are drawn lighter as hole rims.
        const bool hole = sy > 35 && sy < 75 && hx > 14 && hx < 50;
        c.a = hole ? 0.0f : 1.0f;
        if (!hole && (sy == 34 || sy == 76)) c = rgb(0x303030);
      } else {
        // In the middle, alpha is 0.85 at the side edges and next to the strips, reaching zero 200
        // pixels in from the sides and 120 from the strips.
        const float ex = std::min(float(x), float(w - 1 - x)) / 200.0f;
        const float ey = std::min(float(y - 110), float(h - 111 - y)) / 120.0f;
        c.a = std::clamp(1.0f - std::min(ex, ey), 0.0f, 1.0f) * 0.85f;
      }
      img.at(x, y) = c;
    }
  // The label's bottom sits 30 pixels above the bottom edge, inside the lower strip; columns past
  // the right edge are skipped.
  const Grey label = text_mask("DejaVuSansMono-Bold.ttf", 26, "VXM 400  >>  14A  >>  15  >>  VXM 400  >>  16A", 0, 0);
  for (int y = 0; y < label.h; ++y)
    for (int x = 0; x < label.w && x + 40 < w; ++x) {
      const float a = label.v[size_t(y) * label.w + x];
      Rgba& d = img.at(x + 40, y + h - 30 - label.h);
      d = mix(d, rgb(0xffa030), a);
    }
  return img;
}

// A large blueprint drawing (also a pan and zoom target for the scheme source).
Image alpha_blueprint() {
  const int w = 2048, h = 1536;
  Image img(w, h, rgb(0x0d3a78));
  Grey fine(w, h), bold(w, h);
  // Grid lines every 32 pixels, with every 256th one brighter (0.8 against 0.35).
  for (int x = 0; x < w; x += 32) stroke(fine, float(x), 0, float(x), float(h), 1, x % 256 ? 0.35f : 0.8f);
  for (int y = 0; y < h; y += 32) stroke(fine, 0, float(y), float(w), float(y), 1, y % 256 ? 0.35f : 0.8f);
  Rng rng(44);
  for (int i = 0; i < 14; ++i) {  // gears and circles
    // Centres are kept 150 pixels from the edges; radii run 40..180.
    const float cx = 150 + rng.f() * (w - 300), cy = 150 + rng.f() * (h - 300), r = 40 + rng.f() * 140;
    const int teeth = rng.range(8, 24);
    for (int k = 0; k < teeth * 8; ++k) {
      const float a0 = kTau * float(k) / float(teeth * 8), a1 = kTau * float(k + 1) / float(teeth * 8);
      // The rim is teeth * 8 chords. The radius steps out by 12 on alternate runs of 4 chords, so
      // a tooth and a gap each span 4 chords; using k + 1 for the far end makes each step a
      // slanted flank.
      const float r0 = r + ((k / 4) % 2 ? 12.0f : 0.0f), r1 = r + (((k + 1) / 4) % 2 ? 12.0f : 0.0f);
      stroke(bold, cx + r0 * std::cos(a0), cy + r0 * std::sin(a0), cx + r1 * std::cos(a1), cy + r1 * std::sin(a1), 3);
    }
    // A hub circle at 30% of the radius, drawn as 64 chords.
    for (int k = 0; k < 64; ++k) {
      const float a0 = kTau * float(k) / 64, a1 = kTau * float(k + 1) / 64;
      stroke(bold, cx + r * 0.3f * std::cos(a0), cy + r * 0.3f * std::sin(a0), cx + r * 0.3f * std::cos(a1), cy + r * 0.3f * std::sin(a1), 2);
    }
    // Crosshair lines reach 40 pixels past the rim.
    stroke(fine, cx - r - 40, cy, cx + r + 40, cy, 1, 1);
    stroke(fine, cx, cy - r - 40, cx, cy + r + 40, 1, 1);
  }
  for (int i = 0; i < 10; ++i) {  // boxes with dimension lines
    const float x0 = rng.f() * (w - 400), y0 = rng.f() * (h - 300), bw = 120 + rng.f() * 260, bh = 80 + rng.f() * 200;
    stroke(bold, x0, y0, x0 + bw, y0, 3);
    stroke(bold, x0 + bw, y0, x0 + bw, y0 + bh, 3);
    stroke(bold, x0 + bw, y0 + bh, x0, y0 + bh, 3);
    stroke(bold, x0, y0 + bh, x0, y0, 3);
    stroke(fine, x0, y0 - 24, x0 + bw, y0 - 24, 1, 1);
    stroke(fine, x0, y0 - 32, x0, y0 - 16, 1, 1);
    stroke(fine, x0 + bw, y0 - 32, x0 + bw, y0 - 16, 1, 1);
  }
  // The fine lines are added as dim light; the bold lines are painted opaque over them.
  glow(img, fine, rgb(0x5a8fd0));
  paint(img, bold, rgb(0xe8f4ff));
  const Grey title = text_mask("DejaVuSansMono-Bold.ttf", 48, "VEXMIRA / SHEET 7 / REV C", 8, 2);
  // The title block sits 60 pixels from the right edge and 50 from the bottom.
  paint(img, title, rgb(0xffffff), w - title.w - 60, h - title.h - 50);
  return img;
}

// ---------------------------------------------------------------------------------------------
// picliner: photos exactly as wide as the output, taller than it

Image photo_strata() {
  const int h = 1440;
  Image img(kW, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < kW; ++x) {
      // Layer boundaries are bent by as much as 90 pixels of noise.
      const float warp = 90 * fbm(float(x) / 350.0f, float(y) / 500.0f, 51, 4);
      const float layer = (float(y) + warp) / 37.0f;
      const float band = layer - std::floor(layer);
      // Each 37-pixel layer takes its hue from a hash of its index plus a slow drift; the
      // brightness ramp over the first 20% of each band leaves dark seams.
      const Rgba c = hsv(hashf(int(std::floor(layer)), 0, 52) * 0.35f + std::floor(layer) * 0.013f, 0.55f + 0.3f * band, 0.45f + 0.5f * smoothstep(0.0f, 0.2f, band));
      img.at(x, y) = scale(c, 0.85f + 0.15f * hashf(x, y, 53));
    }
  return img;
}

Image photo_rainbow() {
  const int h = 1024;
  Image img(kW, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < kW; ++x) {
      // Diagonal stripes of period 48: the first half at full value, the second at 0.72.
      const float d = std::fmod(float(x + y) / 48.0f, 1.0f);
      // Hue follows the row, swayed by up to 0.1 along x.
      const Rgba c = hsv(float(y) / float(h) + 0.1f * std::sin(float(x) / 200.0f), 0.85f, d < 0.5f ? 1.0f : 0.72f);
      img.at(x, y) = c;
    }
  return img;
}

// A circuit board, tall: the scheme that scrolls.
Image photo_circuit() {
  const int h = 2160;
  Image img(kW, h, rgb(0x06261a));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < kW; ++x) img.at(x, y) = scale(rgb(0x0a3324), 0.85f + 0.25f * fbm(float(x) / 90.0f, float(y) / 90.0f, 61, 3));
  Grey traces(kW, h), pads(kW, h);
  Rng rng(62);
  // Traces start on 16-pixel grid points at least two cells in from the edges.
  const int g = 16;
  for (int i = 0; i < 260; ++i) {  // traces: runs along the grid with 45 degree bends
    float x = float(rng.range(2, kW / g - 2) * g), y = float(rng.range(2, h / g - 2) * g);
    int dir = rng.range(0, 3);
    for (int seg = 0; seg < rng.range(3, 9); ++seg) {
      const float len = float(rng.range(3, 14) * g);
      const float dx[4] = {1, 0, -1, 0}, dy[4] = {0, 1, 0, -1};
      // Ends are clamped one grid cell inside the picture.
      float nx = std::clamp(x + dx[dir] * len, float(g), float(kW - g));
      float ny = std::clamp(y + dy[dir] * len, float(g), float(h - g));
      stroke(traces, x, y, nx, ny, 4);
      x = nx;
      y = ny;
      // The diagonal step adds the direction vector and its swap, 32 pixels each way: rightward or
      // downward gives (+32, +32), leftward or upward gives (-32, -32).
      if (rng.f() < 0.5f) {  // diagonal step
        const float d = float(2 * g);
        nx = std::clamp(x + d * (dx[dir] + dy[dir]), float(g), float(kW - g));
        ny = std::clamp(y + d * (dy[dir] + dx[dir]), float(g), float(h - g));
        stroke(traces, x, y, nx, ny, 4);
        x = nx;
        y = ny;
      }
      // Turns left or right with equal odds: +1 or +3, mod 4.
      dir = (dir + (rng.f() < 0.5f ? 1 : 3)) % 4;
    }
    // Each trace ends in a round pad.
    disc(pads, x, y, 7);
  }
  // Traces are painted before the chips so the chips cover them; pads and pins come last so they
  // show over everything.
  paint(img, traces, rgb(0x2fa36b));
  const std::vector<std::string> names = {"VX-7400", "MQ-12", "ORV 3", "DSP-48", "CLK", "RAM 64K", "MUX", "ADC-9", "PWM", "LUT-A"};
  for (int i = 0; i < 36; ++i) {  // chips with their pins and labels, over the traces
    // Chips are 96..256 pixels wide and 64..128 tall, placed on the grid.
    const int cw = rng.range(6, 16) * g, chh = rng.range(4, 8) * g;
    const int x0 = rng.range(1, (kW - cw) / g - 1) * g, y0 = rng.range(1, (h - chh) / g - 1) * g;
    // The mask has 10 spare rows above the body and is placed 10 rows up, so the body lands at
    // y0..y0 + chh.
    Grey chip(cw + 2, chh + 22);
    rect(chip, 0, 10, cw, chh + 10);
    paint(img, chip, rgb(0x15151a), x0, y0 - 10);
    // Pins 5 wide, every 12 pixels, stick 10 pixels out above and below the body; they go into the
    // pad mask to get the pad colour.
    for (int px = x0 + 8; px < x0 + cw - 4; px += 12) {
      rect(pads, px, y0 - 10, px + 5, y0, 1);
      rect(pads, px, y0 + chh, px + 5, y0 + chh + 10, 1);
    }
    // Labels cycle through the names: chip i uses names[i % 10].
    const Grey label = text_mask("DejaVuSansMono-Bold.ttf", 18, names[size_t(i) % names.size()], 0, 0);
    paint(img, label, rgb(0xd8d8d8), x0 + (cw - label.w) / 2, y0 + (chh - label.h) / 2);
  }
  paint(img, pads, rgb(0xd9b45a));
  return img;
}

// ---------------------------------------------------------------------------------------------
// noise: pictures streamed through the row, at least as wide as the output

constexpr int kNoiseH = 1024;

Image noise_static() {
  Image img(kW, kNoiseH);
  for (int y = 0; y < kNoiseH; ++y) {
    // Each row is dimmed to 0.8..1.0 by its own hash; blue is raised 5% and clamped only when
    // saved.
    const float line = 0.8f + 0.2f * hashf(0, y, 71);
    for (int x = 0; x < kW; ++x) {
      const float v = hashf(x, y, 72) * line;
      img.at(x, y) = {v, v, v * 1.05f, 1};
    }
  }
  return img;
}

Image noise_colour() {
  Image img(kW, kNoiseH);
  for (int y = 0; y < kNoiseH; ++y)
    for (int x = 0; x < kW; ++x) {
      // Low-frequency noise doubled sets the hue (hsv wraps it); the value is random per pixel.
      const float h = fbm(float(x) / 64.0f, float(y) / 64.0f, 73, 2);
      img.at(x, y) = hsv(h * 2, 0.9f, 0.3f + 0.7f * hashf(x, y, 74));
    }
  return img;
}

Image noise_bands() {
  Image img(kW, kNoiseH);
  for (int y = 0; y < kNoiseH; ++y) {
    // A fast sine times a slow one, giving bands of 0..1 whose strength comes and goes down the
    // picture.
    const float band = 0.5f + 0.5f * std::sin(float(y) * 0.07f) * std::sin(float(y) * 0.011f);
    // Six-row groups share a horizontal shift of up to 20 pixels either way, like tearing.
    const float shift = 40 * (hashf(1, y / 6, 75) - 0.5f);
    for (int x = 0; x < kW; ++x) {
      // Noise cells 6 pixels wide and 2 rows tall give streaks.
      const float v = band * (0.6f + 0.4f * vnoise((float(x) + shift) / 6.0f, float(y) / 2.0f, 76));
      img.at(x, y) = {v * 0.6f, v, v * 0.85f, 1};
    }
  }
  return img;
}

Image noise_sparks() {
  Image img(kW, kNoiseH, rgb(0x000000));
  Grey m(kW, kNoiseH);
  // About one pixel in 400 becomes a spark of 0.5..1.
  for (int y = 0; y < kNoiseH; ++y)
    for (int x = 0; x < kW; ++x)
      if (hash3(x, y, 77) % 400 == 0) m.at(x, y) = 0.5f + 0.5f * hashf(x, y, 78);
  Grey halo = m;
  blur(halo, 2, 1);
  glow(img, halo, scale(rgb(0xffb040), 4));
  glow(img, m, rgb(0xffffff));
  return img;
}

// ---------------------------------------------------------------------------------------------
// Grey maps

Grey radial_map(int w, int h) {
  Grey m(w, h);
  // Distance from each pixel centre over half the diagonal: 0 at the centre, nearly 1 in the
  // corners.
  const float cx = w / 2.0f, cy = h / 2.0f, rmax = std::hypot(cx, cy);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) m.at(x, y) = std::hypot(float(x) + 0.5f - cx, float(y) + 0.5f - cy) / rmax;
  return m;
}

struct MapDef {
  char key;
  const char* file;
};

// Fader maps: where the wipe uncovers B first (dark first, bright last).
void fader_maps() {
  const std::string dir = "vexmira/fadermaps/";
  std::string list =
      "# fader maps: <hotkey> <file>; a wipe uncovers the dark parts of a map first\n";
  // Saves a map and adds its line to the list, which is written only after all maps.
  auto put = [&](char key, const char* file, const Grey& m) {
    save_grey(dir + file, m);
    list += std::string(1, key) + " " + file + "\n";
  };
  const float cx = kW / 2.0f, cy = kH / 2.0f;
  Grey m(kW, kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) m.at(x, y) = float(x) / float(kW - 1);
  put('l', "left.tga", m);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) m.at(x, y) = float(y) / float(kH - 1);
  put('t', "top.tga", m);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) m.at(x, y) = (float(x) + float(y)) / float(kW + kH - 2);
  put('d', "diagonal.tga", m);
  put('c', "circle.tga", radial_map(kW, kH));
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      // atan2(dx, -dy) measures angle clockwise from straight up, so a point above the centre
      // gives 0 and one to its right 0.25; negative values are moved into 0..1 so the sweep starts
      // at twelve o'clock.
      const float a = std::atan2(float(x) - cx, cy - float(y)) / kTau;
      m.at(x, y) = a < 0 ? a + 1 : a;
    }
  put('a', "clock.tga", m);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const float a = std::atan2(float(y) - cy, float(x) - cx) / kTau + 0.5f;
      const float r = std::hypot(float(x) - cx, float(y) - cy) / std::hypot(cx, cy);
      // Angle plus three turns per unit radius, wrapped, makes the spiral arms; the 30% radius
      // term opens the centre earlier.
      m.at(x, y) = std::fmod(a + r * 3, 1.0f) * 0.7f + r * 0.3f;
    }
  put('s', "spiral.tga", m);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) m.at(x, y) = (std::abs(float(x) - cx) / cx + std::abs(float(y) - cy) / cy) * 0.5f;
  put('m', "diamond.tga", m);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) m.at(x, y) = float(y % 48) / 47.0f;
  // Slats 48 rows tall, each uncovered from its top row down.
  put('b', "blinds.tga", m);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) m.at(x, y) = float(x % 64) / 63.0f * 0.8f + float(y) / float(kH) * 0.2f;
  put('v', "venetian.tga", m);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) m.at(x, y) = hashf(x / 80, y / 80, 81);
  put('k', "blocks.tga", m);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) m.at(x, y) = hashf(x / 16, y / 16, 82) * 0.6f + float(x) / float(kW) * 0.4f;
  put('p', "pixels.tga", m);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) m.at(x, y) = std::clamp((fbm(float(x) / 220.0f, float(y) / 220.0f, 83, 5) - 0.25f) * 2, 0.0f, 1.0f);
  put('n', "clouds.tga", m);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const float r = std::hypot(float(x) - cx, float(y) - cy);
      // Rings 60 pixels apart, with 25% of the radius added so inner rings lead.
      m.at(x, y) = std::fmod(r / 60.0f, 1.0f) * 0.75f + r / std::hypot(cx, cy) * 0.25f;
    }
  put('r', "rings.tga", m);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) m.at(x, y) = 0.5f + 0.25f * std::sin(float(x) / 70.0f + 2 * std::sin(float(y) / 90.0f)) + 0.25f * (float(y) / kH * 2 - 1);
  put('w', "waves.tga", m);
  {  // the name first, then the rest
    // Starts at 1, the value uncovered last.
    Grey t(kW, kH, 1.0f);
    const Grey txt = text_mask("DejaVuSans-Bold.ttf", 220, "VEXMIRA", 0, 0);
    Grey soft(kW, kH);
    const int ox = (kW - txt.w) / 2, oy = (kH - txt.h) / 2;
    for (int y = 0; y < txt.h; ++y)
      for (int x = 0; x < txt.w; ++x)
        if (ox + x >= 0 && ox + x < kW && oy + y >= 0 && oy + y < kH) soft.at(ox + x, oy + y) = txt.v[size_t(y) * txt.w + x];
    Grey spread = soft;
    // With t = 0.3 + 0.7 * (1 - min(1, 3 * spread)) - 0.3 * soft, letter cores come to 0 and open
    // first, the blurred zone around them lands near 0.3, and areas far from the text stay at 1.
    blur(spread, 40, 3);
    for (size_t i = 0; i < t.v.size(); ++i)
      t.v[i] = std::clamp(0.3f + 0.7f * (1 - std::min(1.0f, spread.v[i] * 3)) - soft.v[i] * 0.3f, 0.0f, 1.0f);
    put('x', "name.tga", t);
  }
  write_text(dir + "list.txt", list);
}

// Offset maps for the post-effects: X and Y give each pixel's source column and row, scaled
// to 0..255 across the frame.
void offset_maps() {
  const std::string dir = "vexmira/posteffects/offset/";
  std::string list = "# offset maps: <x map> <y map> (source column and row, 0..255 across the frame)\n";
  // Runs fn on u, v in 0..1, exact at both edges, with su and sv starting as the identity; the
  // clamped results become the x and y maps, saved side by side and listed as a pair.
  auto put = [&](const char* name, auto&& fn) {
    Grey mx(kW, kH), my(kW, kH);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const float u = float(x) / float(kW - 1), v = float(y) / float(kH - 1);
        float su = u, sv = v;
        fn(u, v, su, sv);
        mx.at(x, y) = std::clamp(su, 0.0f, 1.0f);
        my.at(x, y) = std::clamp(sv, 0.0f, 1.0f);
      }
    const std::string fx = std::string(name) + "_x.tga", fy = std::string(name) + "_y.tga";
    save_grey(dir + fx, mx);
    save_grey(dir + fy, my);
    list += fx + " " + fy + "\n";
  };
  const float aspect = float(kW) / float(kH);
  put("swirl", [&](float u, float v, float& su, float& sv) {
    const float dx = (u - 0.5f) * aspect, dy = v - 0.5f;
    const float r = std::hypot(dx, dy);
    // Rotation of 2.5 * (0.6 - r) radians inside radius 0.6 and none outside. dx is scaled by the
    // aspect ratio so the swirl is round on screen, then divided back.
    const float a = 2.5f * std::max(0.0f, 0.6f - r);
    su = 0.5f + (dx * std::cos(a) - dy * std::sin(a)) / aspect;
    sv = 0.5f + dx * std::sin(a) + dy * std::cos(a);
  });
  put("lens", [&](float u, float v, float& su, float& sv) {
    const float dx = u - 0.5f, dy = v - 0.5f;
    const float r = std::hypot(dx * aspect, dy);
    // Inside radius 0.45 the source point is pulled toward the centre (k = 0.55 at the middle, 1
    // at the rim), which magnifies the middle.
    const float k = r < 0.45f ? 0.55f + 0.45f * (r / 0.45f) * (r / 0.45f) : 1.0f;
    su = 0.5f + dx * k;
    sv = 0.5f + dy * k;
  });
  put("wave", [&](float u, float v, float& su, float& sv) {
    su = u + 0.03f * std::sin(v * kTau * 3);
    sv = v + 0.04f * std::sin(u * kTau * 4);
  });
  put("tiles", [&](float u, float v, float& su, float& sv) {
    // A 4 x 3 repeat; since fmod(4, 1) is 0, the last column samples source column 0.
    su = std::fmod(u * 4, 1.0f);
    sv = std::fmod(v * 3, 1.0f);
  });
  put("mirror", [&](float u, float v, float& su, float& sv) {
    // The right half mirrors the left.
    su = u < 0.5f ? u : 1 - u;
    sv = v;
  });
  put("polar", [&](float u, float v, float& su, float& sv) {
    const float dx = (u - 0.5f) * aspect, dy = v - 0.5f;
    // x holds the angle as 0..1; y holds the radius times 1.6, capped at 1.
    su = std::atan2(dy, dx) / kTau + 0.5f;
    sv = std::min(1.0f, std::hypot(dx, dy) * 1.6f);
  });
  write_text(dir + "list.txt", list);
}

// Bitmap fonts for the post-effects' character mosaic: cell rows of cell_w / 8 bytes each.
void effect_fonts() {
  const std::string dir = "vexmira/posteffects/font/";
  std::string list = "# post-effect fonts: <file> <cell size>\n";
  // Each face is opened once for all its fonts; one that fails to open has its fonts skipped
  // below.
  Face mono("DejaVuSansMono.ttf");
  Face bold("DejaVuSansMono-Bold.ttf");
  struct Def {
    const char* file;
    FT_Face face;
    int cw, chh, px, base;
  };
  // Cell width, cell height, pixel size and baseline row; mono8 renders 8-pixel glyphs in an 8 x 8
  // cell with the baseline at row 7.
  const Def defs[] = {
      {"mono8.fnt", mono.face, 8, 8, 8, 7},
      {"tall.fnt", mono.face, 8, 16, 13, 12},
      {"bold16.fnt", bold.face, 16, 16, 17, 13},
  };
  for (const Def& d : defs) {
    if (!d.face) continue;
    FT_Set_Pixel_Sizes(d.face, 0, FT_UInt(d.px));
    // Bytes per glyph: 8 for mono8, 16 for tall, 32 for bold16.
    const int bytes = d.cw / 8 * d.chh;
    std::vector<uint8_t> out(size_t(95) * bytes);
    // The 95 printable characters 32..126; character ch starts at (ch - 32) * bytes.
    for (unsigned ch = 32; ch < 127; ++ch) glyph_bits(d.face, ch, d.cw, d.chh, d.base, &out[size_t(ch - 32) * bytes]);
    write_file(dir + d.file, out);
    list += std::string(d.file) + " " + std::to_string(d.cw) + "x" + std::to_string(d.chh) + "\n";
  }
  {  // ordered-dither halftone: 65 density steps
    // Each of 0..63 appears exactly once, so level L sets exactly L of the 64 pixels.
    static const int bayer[8][8] = {{0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
                                    {12, 44, 4, 36, 14, 46, 6, 38},  {60, 28, 52, 20, 62, 30, 54, 22},
                                    {3, 35, 11, 43, 1, 33, 9, 41},   {51, 19, 59, 27, 49, 17, 57, 25},
                                    {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21}};
    // 65 glyphs of 8 rows, from level 0 (blank) to level 64 (solid).
    std::vector<uint8_t> out(65 * 8, 0);
    for (int level = 0; level <= 64; ++level)
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
          if (bayer[y][x] < level) out[size_t(level) * 8 + y] |= uint8_t(0x80 >> x);
    write_file(dir + "dither.fnt", out);
    list += "dither.fnt 8x8\n";
  }
  write_text(dir + "list.txt", list);
}

// ---------------------------------------------------------------------------------------------
// Single pictures

void overlay() {
  // The output is multiplied by this: a soft vignette and a faint scanline grain.
  Grey m(kW, kH);
  const float cx = kW / 2.0f, cy = kH / 2.0f;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const float dx = (float(x) + 0.5f - cx) / cx, dy = (float(y) + 0.5f - cy) / cy;
      // Weighting x by 0.8 makes the vignette slightly wider than tall.
      const float r2 = dx * dx * 0.8f + dy * dy;
      // Darkening begins at r2 = 0.35 and reaches its full 42% at r2 = 1.8, which is about where
      // the corners are: a corner pixel gets about 0.58.
      const float vignette = 1.0f - 0.42f * smoothstep(0.35f, 1.8f, r2);
      // Every third row is 7% darker.
      const float scan = (y % 3 == 2) ? 0.93f : 1.0f;
      m.at(x, y) = vignette * scan;
    }
  Image img(kW, kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const float v = m.at(x, y);
      img.at(x, y) = {v, v * 0.985f + 0.015f, v, 1};  // a hint of phosphor green in the dark corners
    }
  save_colour("bigoverlay.tga", img);
}

void splash() {
  const int w = 384, h = 256;
  Image img(w, h, rgb(0x000000));
  Grey frame(w, h);
  // A one-pixel frame set 8 pixels in: rows 8 and h - 9, columns 8 and w - 9.
  for (int x = 8; x < w - 8; ++x) {
    frame.at(x, 8) = 1;
    frame.at(x, h - 9) = 1;
  }
  for (int y = 8; y < h - 8; ++y) {
    frame.at(8, y) = 1;
    frame.at(w - 9, y) = 1;
  }
  glow(img, frame, rgb(0x405080));
  const Grey name = text_mask("DejaVuSans-Bold.ttf", 64, "VEXMIRA", 0, 2);
  Grey halo(w, h);
  const int nx = (w - name.w) / 2, ny = 70;
  // The name starts 70 rows down and is clipped only at the right and bottom edges.
  for (int y = 0; y < name.h; ++y)
    for (int x = 0; x < name.w; ++x)
      if (nx + x < w && ny + y < h) halo.at(nx + x, ny + y) = name.v[size_t(y) * name.w + x];
  Grey blurred = halo;
  blur(blurred, 6, 2);
  glow(img, blurred, scale(rgb(0xff40c0), 1.5f));
  glow(img, halo, rgb(0xc0f8ff));
  const Grey sub = text_mask("DejaVuSans.ttf", 16, "loading the show ...", 0, 1);
  // The subtitle is added as light rather than painted, so it brightens the black background.
  glow(img, sub, rgb(0xa0a8c0), (w - sub.w) / 2, 180);
  // top band (rows 0..63 are blended through the inverted mask): a title strip
  const Grey top = text_mask("DejaVuSansMono-Bold.ttf", 14, "MOLQA - ORVANE", 0, 1);
  glow(img, top, rgb(0xffd080), (w - top.w) / 2, 24);
  save_colour("vexmira/splash.tga", img);

  // The mask darkens the desktop behind the splash: dark inside a rounded box, clear outside.
  Grey mask(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // dx and dy are distances outside an inner box inset 40 pixels, so d is 0 inside it and
      // grows toward the rounded corners.
      const float dx = std::max(0.0f, std::abs(float(x) + 0.5f - w / 2.0f) - (w / 2.0f - 40));
      const float dy = std::max(0.0f, std::abs(float(y) + 0.5f - h / 2.0f) - (h / 2.0f - 40));
      const float d = std::hypot(dx, dy);
      // 0.12 inside the box, rising to 1 at 38 pixels beyond it.
      mask.at(x, y) = 0.12f + 0.88f * smoothstep(0.0f, 38.0f, d);
    }
  save_grey("vexmira/splash_mask.tga", mask);
}

void small_pictures() {
  {  // the icon of a combo that has none
    Image icon(64, 24, rgb(0x202028));
    Grey cross(64, 24);
    // Two diagonals cross the icon corner to corner.
    stroke(cross, 1, 1, 63, 23, 1.2f);
    stroke(cross, 1, 23, 63, 1, 1.2f);
    paint(icon, cross, rgb(0x484858));
    const Grey t = text_mask("DejaVuSansMono-Bold.ttf", 10, "NO ICON", 0, 0);
    paint(icon, t, rgb(0xc8c8d8), (64 - t.w) / 2, (24 - t.h) / 2);
    Grey border(64, 24);
    // One-pixel border on all four sides.
    for (int x = 0; x < 64; ++x) border.at(x, 0) = border.at(x, 23) = 1;
    for (int y = 0; y < 24; ++y) border.at(0, y) = border.at(63, y) = 1;
    paint(icon, border, rgb(0x8080a0));
    save_colour("vexmira/gui/wpe_combo_noicon.tga", icon);
  }
  // the fallback fader map
  save_grey("vexmira/motionblur/mask.tga", radial_map(kW, kH));
  {  // emboss light: a soft spot, brightest at the centre
    Grey light(256, 256);
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 256; ++x) {
        const float r = std::hypot(float(x) - 127.5f, float(y) - 127.5f) / 128.0f;
        // A linear cone at 90% plus 10% of 1 - r^2: exactly 1 at the centre, 0 from radius 128
        // out.
        light.at(x, y) = std::clamp(1.0f - r, 0.0f, 1.0f) * 0.9f + 0.1f * std::clamp(1.0f - r * r, 0.0f, 1.0f);
      }
    save_grey("vexmira/posteffects/emboss_light.tga", light);
  }
  {  // the round block mask: a disc with a soft rim
    Grey round(320, 320);
    for (int y = 0; y < 320; ++y)
      for (int x = 0; x < 320; ++x) {
        const float r = std::hypot(float(x) + 0.5f - 160, float(y) + 0.5f - 160);
        // Fully opaque out to radius 130, falling to 0 at 158, inside a 320-pixel square.
        round.at(x, y) = 1.0f - smoothstep(130.0f, 158.0f, r);
      }
    save_grey("picblock/round.tga", round);
  }
}

// The feedback source's maps (1280 x 720, grey): twirl_x / twirl_y hold a signed displacement
// (value - 128 pixels) naming each pixel's source; shift holds a backward offset 0..255.
void shifter_maps() {
  Grey tx(kW, kH), ty(kW, kH), sh(kW, kH);
  const float cx = kW / 2.0f, cy = kH / 2.0f;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const float dx = float(x) - cx, dy = float(y) - cy;
      const float r = std::hypot(dx, dy);
      // The twist is about 0.07 radians at the centre and fades toward 0.01 far out.
      const float a = 0.06f * std::exp(-r / 260.0f) + 0.01f;
      const float k = 0.992f;  // a slight pull toward the centre as well
      // Rotates the offset from the centre by a, then shrinks it by 0.992.
      const float sx = (dx * std::cos(a) - dy * std::sin(a)) * k, sy = (dx * std::sin(a) + dy * std::cos(a)) * k;
      // Stores the rounded displacement, clamped to ±127 and biased by 128, over 255, so to_byte
      // returns the biased value exactly: a displacement of -3 becomes byte 125.
      tx.at(x, y) = (std::clamp(std::round(sx - dx), -127.0f, 127.0f) + 128) / 255.0f;
      ty.at(x, y) = (std::clamp(std::round(sy - dy), -127.0f, 127.0f) + 128) / 255.0f;
      const float rings = 0.5f + 0.5f * std::sin(r / 24.0f);
      // rings and the noise each lie in 0..1, so the stored shift is 1 + round(0..7), that is
      // 1..8, and it comes back out as that same byte.
      sh.at(x, y) = (1 + std::round(5 * rings + 2 * fbm(float(x) / 80.0f, float(y) / 80.0f, 95, 2))) / 255.0f;
    }
  save_grey("shifter/twirl_x.tga", tx);
  save_grey("shifter/twirl_y.tga", ty);
  save_grey("shifter/shift.tga", sh);
}

// ---------------------------------------------------------------------------------------------
// Banks and their lists

void banks() {
  {
    std::string list = "# picblur catalogue: <hotkey> <file>\n";
    const std::pair<const char*, Image (*)()> scenes[] = {{"dusk.tga", scene_dusk},     {"nebula.tga", scene_nebula},
                                                          {"skyline.tga", scene_skyline}, {"aurora.tga", scene_aurora},
                                                          {"lava.tga", scene_lava},       {"title.tga", scene_title}};
    // Hotkeys follow the list order: dusk gets 'a', and title gets 'f'.
    char key = 'a';
    for (const auto& [file, fn] : scenes) {
      // Each scene is built and saved as a 24-bit picture in turn.
      save_colour(std::string("pictures/") + file, fn());
      list += std::string(1, key++) + " " + file + "\n";
    }
    write_text("pictures/list.txt", list);
  }
  // Lists files without hotkeys; alpha selects 32-bit saving for the whole bank.
  auto bank = [](const char* dir, const char* comment, std::initializer_list<std::pair<const char*, Image (*)()>> items,
                 bool alpha) {
    std::string list = std::string("# ") + comment + "\n";
    for (const auto& [file, fn] : items) {
      save_colour(std::string(dir) + "/" + file, fn(), alpha);
      list += std::string(file) + "\n";
    }
    write_text(std::string(dir) + "/list.txt", list);
  };
  bank("rotozoom", "rotozoom tiles (512 x 512, seamless)",
       {{"checker.tga", tile_checker}, {"eggcrate.tga", tile_eggcrate}, {"truchet.tga", tile_truchet},
        {"tartan.tga", tile_tartan}, {"vx.tga", tile_vx}},
       false);
  bank("alfapic", "alfapic layers (32-bit, with alpha)",
       {{"logo.tga", alpha_logo}, {"ring.tga", alpha_ring}, {"burst.tga", alpha_burst}, {"dots.tga", alpha_dots},
        {"frame.tga", alpha_frame}, {"blueprint.tga", alpha_blueprint}},
       true);
  bank("picliner", "picliner photos (1280 wide, taller than the output)",
       {{"strata.tga", photo_strata}, {"circuit.tga", photo_circuit}, {"rainbow.tga", photo_rainbow}}, false);
  bank("noise", "noise pictures (1280 wide)",
       {{"static.tga", noise_static}, {"colour.tga", noise_colour}, {"bands.tga", noise_bands}, {"sparks.tga", noise_sparks}},
       false);
}

// ---------------------------------------------------------------------------------------------
// The 3D catalogue, written from the models that are present

struct ModelInfo {
  std::string file;
  std::vector<uint32_t> shape;  // vertex and face count per mesh; equal shapes can morph
};

// Reads a u32 mesh count of 1..100, then for each mesh a vertex count, a face count and v * 20 + f
// * 8 bytes it skips. memcpy uses host byte order. A truncated file returns false, possibly after
// pushing some counts, and the caller clears them.
bool read_3d_shape(const std::string& path, std::vector<uint32_t>& shape) {
  std::string data;
  if (!vx::plat::read_file_whole(path, data) || data.size() < 4) return false;
  auto u32 = [&](size_t at, uint32_t& out) {
    if (at + 4 > data.size()) return false;
    std::memcpy(&out, data.data() + at, 4);
    return true;
  };
  uint32_t meshes = 0;
  if (!u32(0, meshes) || meshes == 0 || meshes > 100) return false;
  size_t at = 4;
  for (uint32_t m = 0; m < meshes; ++m) {
    uint32_t v = 0, f = 0;
    if (!u32(at, v) || !u32(at + 4, f)) return false;
    shape.push_back(v);
    shape.push_back(f);
    // size_t arithmetic keeps a large count from wrapping before the bounds check.
    at += 8 + size_t(v) * 20 + size_t(f) * 8;
    if (at > data.size()) return false;
  }
  return true;
}

int list_3d() {
  const std::string dir = g_root + "/3dview";
  std::vector<ModelInfo> models;
  // A missing folder still gives a catalogue, one holding only its header.
  if (vx::plat::is_directory(dir)) {
    std::vector<std::string> names = vx::plat::list_directory(dir);
    // Names are lowercased once; the lowercase forms are used both for matching and for the lines
    // that are written.
    for (std::string& name : names)
      for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const std::string& lower : names) {
      const bool is3d = lower.size() > 3 && lower.compare(lower.size() - 3, 3, ".3d") == 0;
      const bool is3ds = lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".3ds") == 0;
      if (!is3d && !is3ds) continue;
      // A model written in both formats is listed once, from its own ".3d".
      if (is3ds && std::find(names.begin(), names.end(), lower.substr(0, lower.size() - 1)) != names.end()) continue;
      ModelInfo mi{lower, {}};
      // An unreadable ".3d" and every ".3ds" keep an empty shape, which never joins a morph set.
      if (is3d && !read_3d_shape(dir + "/" + lower, mi.shape)) mi.shape.clear();
      models.push_back(mi);
    }
  }
  // Preferred order: the simple solids first, so the first catalogue model (the default) reads well.
  const char* preferred[] = {"cube.3d", "torus.3d", "knot.3d", "sphere.3d"};
  // Preferred files rank 0..3 and the rest 4; the stable sort keeps directory order within a rank.
  std::stable_sort(models.begin(), models.end(), [&](const ModelInfo& a, const ModelInfo& b) {
    auto rank = [&](const std::string& f) {
      for (size_t i = 0; i < std::size(preferred); ++i)
        if (f == preferred[i]) return int(i);
      return int(std::size(preferred));
    };
    return rank(a.file) < rank(b.file);
  });
  // The catalogue keeps at most 100 models.
  if (models.size() > 100) models.resize(100);
  std::string list =
      "; 3D catalogue: <file>[,<set keyword>[,<duration ms>[,once]]]\n"
      "; models of equal mesh shape form a looping morph set (is = first member, if = next)\n";
  std::vector<bool> done(models.size(), false);
  for (size_t i = 0; i < models.size(); ++i) {
    if (done[i]) continue;
    std::vector<size_t> set = {i};
    // Models whose shape vectors match exactly, same mesh count and the same counts per mesh, join
    // the first such model's set.
    if (!models[i].shape.empty())
      for (size_t j = i + 1; j < models.size(); ++j)
        if (!done[j] && models[j].shape == models[i].shape) set.push_back(j);
    if (set.size() < 2) {
      list += models[i].file + "\n";
      done[i] = true;
      continue;
    }
    // Up to 20 members are written: the first with "is", the rest with "if". Members past 20 stay
    // unmarked and begin another set when the loop reaches them.
    for (size_t k = 0; k < set.size() && k < 20; ++k) {
      list += models[set[k]].file + (k == 0 ? ",is,3000\n" : ",if,3000\n");
      done[set[k]] = true;
    }
  }
  // Written under g_root, next to the models.
  write_text("3dview/list.txt", list);
  std::printf("gen_content: 3dview/list.txt lists %zu models\n", models.size());
  return g_failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool only3d = false;
  int a = 1;
  // The flag is recognised only as the first argument.
  if (a < argc && std::strcmp(argv[a], "--list3d") == 0) {
    only3d = true;
    ++a;
  }
  if (a >= argc) {
    std::fprintf(stderr, "usage: gen_content [--list3d] DAT_DIR\n");
    return 2;
  }
  g_root = argv[a];
  // Listing models needs no fonts, so FreeType is never started for it.
  if (only3d) return list_3d();
  if (FT_Init_FreeType(&g_ft) != 0) {
    std::fprintf(stderr, "gen_content: FreeType init failed\n");
    return 1;
  }
  // Each generator writes its own files and lists; a failure in one does not stop the others.
  overlay();
  splash();
  small_pictures();
  shifter_maps();
  fader_maps();
  offset_maps();
  effect_fonts();
  banks();
  FT_Done_FreeType(g_ft);
  // Counts only the files that were written successfully.
  std::printf("gen_content: %d files in %s\n", g_files, g_root.c_str());
  return g_failed ? 1 : 0;
}
