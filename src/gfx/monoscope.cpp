#include "gfx/monoscope.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "core/alloc.h"
#include "core/random.h"
#include "gfx/output_stage.h"

namespace vx {

namespace {

constexpr int kCardPixels = kCardWidth * (kCardHeight + 1);
// Digit strip: one byte per pixel, digit d at column d * 50, the colon at 500, glyphs 24 x 40,
// value 127 transparent.
constexpr int kStripWidth = 550;
constexpr int kGlyphW = 24;
constexpr int kGlyphH = 40;
constexpr uint8_t kKey = 127;

uint32_t* g_card = nullptr;   // the finished card, never drawn over
uint32_t* g_work = nullptr;   // the card with this frame's noise and clock
uint8_t* g_strip = nullptr;

void fill_rect(uint32_t* f, int x0, int y0, int w, int h, uint32_t c) {
  int x1 = std::min(x0 + w, kCardWidth), y1 = std::min(y0 + h, kCardHeight);
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) f[y * kCardWidth + x] = c;
}

void ring(uint32_t* f, int cx, int cy, int r_in, int r_out, uint32_t c) {
  for (int y = std::max(0, cy - r_out); y <= std::min(kCardHeight - 1, cy + r_out); ++y)
    for (int x = std::max(0, cx - r_out); x <= std::min(kCardWidth - 1, cx + r_out); ++x) {
      int d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
      if (d2 >= r_in * r_in && d2 <= r_out * r_out) f[y * kCardWidth + x] = c;
    }
}

void build_card(uint32_t* f) {
  fill_rect(f, 0, 0, kCardWidth, kCardHeight, 0x303030);
  // Grid every 40 pixels.
  for (int x = 0; x < kCardWidth; x += 40) fill_rect(f, x, 0, 2, kCardHeight, 0xC0C0C0);
  for (int y = 0; y < kCardHeight; y += 40) fill_rect(f, 0, y, kCardWidth, 2, 0xC0C0C0);
  fill_rect(f, kCardWidth - 2, 0, 2, kCardHeight, 0xC0C0C0);
  fill_rect(f, 0, kCardHeight - 2, kCardWidth, 2, 0xC0C0C0);
  // Colour bars: white, yellow, cyan, green, magenta, red, blue, black.
  static const uint32_t kBars[8] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00, 0xFF00FF, 0xFF0000, 0x0000FF, 0x000000};
  for (int i = 0; i < 8; ++i) fill_rect(f, 80 + i * 60, 160, 60, 120, kBars[i]);
  // Grey steps below the bars.
  for (int i = 0; i < 16; ++i) fill_rect(f, 80 + i * 30, 280, 30, 40, static_cast<uint32_t>(i * 17) * 0x010101u);
  // Fine resolution wedges: alternating columns of 1, 2 and 4 pixels.
  for (int band = 0; band < 3; ++band) {
    int step = 1 << band;
    for (int x = 0; x < 160; ++x)
      fill_rect(f, 80 + band * 160 + x, 320, 1, 40, ((x / step) & 1) ? 0xFFFFFF : 0x000000);
  }
  ring(f, kCardWidth / 2, kCardHeight / 2, 196, 200, 0xFFFFFF);
  // Centre cross.
  fill_rect(f, kCardWidth / 2 - 20, kCardHeight / 2 - 1, 40, 2, 0xFFFFFF);
  fill_rect(f, kCardWidth / 2 - 1, kCardHeight / 2 - 20, 2, 40, 0xFFFFFF);
  // A corner marker shows orientation: red top-left, blue bottom-right.
  fill_rect(f, 8, 8, 24, 24, 0xFF0000);
  fill_rect(f, kCardWidth - 32, kCardHeight - 32, 24, 24, 0x0000FF);
}

void strip_rect(int x0, int y0, int w, int h) {
  for (int y = y0; y < y0 + h; ++y) std::memset(g_strip + y * kStripWidth + x0, 255, static_cast<size_t>(w));
}

// Seven-segment glyphs inside columns 2..19 so that neighbours 20 pixels apart keep a gap.
void build_strip() {
  std::memset(g_strip, kKey, static_cast<size_t>(kStripWidth) * kGlyphH);
  static const uint8_t kSegs[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};
  for (int d = 0; d < 10; ++d) {
    int x = d * 50;
    uint8_t s = kSegs[d];
    if (s & 0x01) strip_rect(x + 4, 0, 14, 4);     // top
    if (s & 0x02) strip_rect(x + 16, 2, 4, 18);    // top right
    if (s & 0x04) strip_rect(x + 16, 20, 4, 18);   // bottom right
    if (s & 0x08) strip_rect(x + 4, 36, 14, 4);    // bottom
    if (s & 0x10) strip_rect(x + 2, 20, 4, 18);    // bottom left
    if (s & 0x20) strip_rect(x + 2, 2, 4, 18);     // top left
    if (s & 0x40) strip_rect(x + 4, 18, 14, 4);    // middle
  }
  strip_rect(500 + 9, 10, 6, 6);
  strip_rect(500 + 9, 24, 6, 6);
}

// Grey keyed copy of one glyph (byte offset `off` in the strip) to card position (x, y).
void draw_glyph(uint32_t* f, int off, int x, int y) {
  for (int gy = 0; gy < kGlyphH; ++gy)
    for (int gx = 0; gx < kGlyphW; ++gx) {
      uint8_t v = g_strip[gy * kStripWidth + off + gx];
      int px = x + gx, py = y + gy;
      if (v != kKey && px >= 0 && px < kCardWidth && py >= 0 && py < kCardHeight)
        f[py * kCardWidth + px] = v * 0x010101u;
    }
}

}  // namespace

bool monoscope_init() {
  if (g_card) return true;
  g_card = static_cast<uint32_t*>(engine_alloc(kCardPixels * 4));
  g_work = static_cast<uint32_t*>(engine_alloc(kCardPixels * 4));
  g_strip = static_cast<uint8_t*>(engine_alloc(static_cast<size_t>(kStripWidth) * kGlyphH));
  if (!g_card || !g_work || !g_strip) {
    monoscope_release();
    return false;
  }
  build_card(g_card);
  build_strip();
  return true;
}

void monoscope_release() {
  engine_free(g_card);
  engine_free(g_work);
  engine_free(g_strip);
  g_card = g_work = nullptr;
  g_strip = nullptr;
}

const uint32_t* monoscope_card() { return g_card; }

void monoscope_draw(uint32_t* out, int render_w, int render_h, bool live, int hour, int minute, int second) {
  if (!out || render_w <= 0 || render_h <= 0) return;
  if (!g_card && !monoscope_init()) return;
  std::memcpy(g_work, g_card, kCardPixels * 4);
  if (live) {
    for (int y = 0; y < 120; ++y)
      for (int x = 480; x < 640; ++x) g_work[y * kCardWidth + x] = static_cast<uint32_t>(engine_rand() & 255) * 0x010101u;
    hour = std::clamp(hour, 0, 23);
    minute = std::clamp(minute, 0, 59);
    draw_glyph(g_work, (hour / 10) * 50, 510, 40);
    draw_glyph(g_work, (hour % 10) * 50, 530, 40);
    if (second % 10 % 2 == 1) draw_glyph(g_work, 500, 550, 40);
    draw_glyph(g_work, (minute / 10) * 50, 570, 40);
    draw_glyph(g_work, (minute % 10) * 50, 590, 40);
  }
  // The card is drawn in its own buffer: a smaller render frame cannot hold it, and a
  // wider one would shear its rows.
  if (render_w == kCardWidth && render_h == kCardHeight)
    std::memcpy(out, g_work, static_cast<size_t>(kCardWidth) * kCardHeight * 4);
  else
    stretch_bilinear(reinterpret_cast<uint8_t*>(out), render_w, render_h, render_w * 4, g_work, kCardWidth,
                     kCardHeight, kCardWidth * 4);
}

void monoscope_draw_now(uint32_t* out, int render_w, int render_h) {
  std::time_t t = std::time(nullptr);
  std::tm lt{};
  if (const std::tm* p = std::localtime(&t)) lt = *p;
  monoscope_draw(out, render_w, render_h, true, lt.tm_hour, lt.tm_min, lt.tm_sec);
}

}  // namespace vx
