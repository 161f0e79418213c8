/*
 * Loads the post-effect resources into global arrays: fonts and offset maps named in each folder's
 * list.txt, plus the emboss light picture. pfx_load_lists first empties everything through
 * pfx_free_lists, then fills fonts, then offset maps, then the picture, sleeping 1 ms between
 * steps. read_list feeds the first two fields of each usable list line to a lambda that appends to
 * its array and silently stops at the array's maximum. The two counts mark how many entries are
 * valid, and the buffers those entries point to stay owned by the arrays until pfx_free_lists
 * releases them.
 */
#include "posteffects/pfx_load.h"

#include <cstdio>
#include <cstring>

#include "core/alloc.h"
#include "core/log.h"
#include "core/run_state.h"
#include "data/datafile.h"
#include "data/fields.h"
#include "data/paths.h"
#include "platform/platform.h"
#include "posteffects/pfx_record.h"

namespace vx {

// Only entries below pfx_font_count are valid; the offset map array follows the same rule with its
// own count.
pfx_font pfx_fonts[kPfxMaxFonts];
int pfx_font_count = 0;
pfx_offset_map pfx_offset_maps[kPfxMaxOffsetMaps];
int pfx_offset_map_count = 0;
picture pfx_emboss_light;

namespace {

constexpr const char* kFontDir = "vexmira\\posteffects\\font\\";
constexpr const char* kOffsetDir = "vexmira\\posteffects\\offset\\";

// Does nothing when the platform has no clock.
void yield_1ms() {
  auto& p = plat::platform();
  if (p.clock) p.clock->sleep_ms(1);
}

// Every usable line of a list file: fields 0 and 1 into a and b. False when unreadable.
template <class F>
bool read_list(const char* list, F&& each) {
  uint8_t* buf = nullptr;
  int64_t size = read_data_file_checked(list, &buf);
  if (size < 0) return false;
  size_t pos = 0;
  char line[160];
  while (next_line(buf, static_cast<size_t>(size), pos, line, sizeof line, true)) {
    // Lines starting with '#' or ';', and empty lines, are skipped; a line with an empty first
    // field is skipped too, while an empty second field is left to the callback.
    if (line[0] == '#' || line[0] == ';' || line[0] == 0) continue;
    char a[64], b[64];
    read_quoted_field(line, a, sizeof a, 0, ' ', '"');
    read_quoted_field(line, b, sizeof b, 1, ' ', '"');
    if (a[0]) each(a, b);
  }
  engine_free(buf);
  return true;
}

// Brightness to glyph: the first glyph of every mean fills its slot, gaps take the slot below.
void build_font_table(pfx_font& f) {
  // Glyphs are one bit per pixel, cell_w / 8 bytes per row: 8 bytes for 8x8, 32 for 16x16. A
  // glyph's mean byte m (0..255) picks its slot, lo is the smallest nonzero mean and hi the
  // largest.
  const int bytes = (f.cell_w / 8) * f.cell_h;
  int slot[256];
  for (int& s : slot) s = -1;
  int lo = 256, hi = 0;
  for (int g = 0; g < f.glyphs; ++g) {
    int sum = 0;
    const uint8_t* p = f.data + static_cast<size_t>(g) * bytes;
    for (int i = 0; i < bytes; ++i) sum += p[i];
    int m = sum / bytes;
    if (slot[m] < 0) slot[m] = g;
    if (m > 0 && m < lo) lo = m;
    if (m > hi) hi = m;
  }
  // When every glyph has mean 0, lo is still 256 and is pulled down to hi.
  if (lo > hi) lo = hi;
  int last = slot[0] < 0 ? 0 : slot[0];
  for (int m = 0; m <= hi; ++m) {
    if (slot[m] < 0) slot[m] = last;
    last = slot[m];
  }
  // Brightness maps linearly into lo..hi: with lo 10 and hi 60, v = 128 gives slot 10 + 50 * 128 /
  // 255 = 35.
  for (int v = 0; v < 256; ++v) f.table[v] = static_cast<uint8_t>(slot[lo + (hi - lo) * v / 255]);
}

void load_fonts() {
  char list[96];
  std::snprintf(list, sizeof list, "%slist.txt", kFontDir);
  read_list(list, [](const char* file, const char* size) {
    if (pfx_font_count >= kPfxMaxFonts) return;
    pfx_font f;
    if (!std::strcmp(size, "8x8")) {
      f.cell_w = 8, f.cell_h = 8;
    } else if (!std::strcmp(size, "16x16")) {
      f.cell_w = 16, f.cell_h = 16;
    } else if (!std::strcmp(size, "8x16")) {
      f.cell_w = 8, f.cell_h = 16;
    } else {
      log_message("!! posteffects: font %s has no known cell size", file);
      return;
    }
    char path[160];
    std::snprintf(path, sizeof path, "%s%s", kFontDir, file);
    if (!data_name_is_safe(path)) return;
    uint8_t* data = nullptr;
    int64_t n = read_data_file(path, &data);
    const int bytes = (f.cell_w / 8) * f.cell_h;
    // A failed read or a file shorter than one glyph drops the font; any trailing partial glyph is
    // ignored by the division below.
    if (n < bytes) {
      engine_free(data);
      return;
    }
    f.data = data;
    f.glyphs = static_cast<int>(n / bytes);
    size_t k = 0;
    // The font name keeps at most 8 characters, stopping at the first '.'.
    for (; file[k] && file[k] != '.' && k < 8; ++k) f.name[k] = file[k];
    f.name[k] = 0;
    build_font_table(f);
    // The stored copy carries the data pointer, so the array now owns that buffer.
    pfx_fonts[pfx_font_count++] = f;
  });
  if (pfx_font_count == 0) log_message("!! posteffects: no fonts listed, FONT stays off");
}

// The grey bytes of a picture loaded at render size.
uint8_t* load_grey(const char* name, int w, int h) {
  picture p;
  // Null unless the picture loads at exactly w x h; the caller owns the returned buffer.
  if (load_picture(name, p, w, h) != 0 || !p.pixels || p.width != w || p.height != h) {
    free_picture(p);
    return nullptr;
  }
  auto* out = static_cast<uint8_t*>(engine_alloc(static_cast<size_t>(w) * h));
  if (out) {
    const size_t n = static_cast<size_t>(w) * h;
    // Mask pictures are copied byte for byte; other pictures keep the low byte of each 32-bit
    // pixel.
    if (p.format == kPicMask) {
      std::memcpy(out, p.bytes(), n);
    } else {
      const uint32_t* px = p.px();
      for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(px[i] & 0xFF);
    }
  }
  free_picture(p);
  return out;
}

// The smoothed map byte: the mean of 17 bytes around inner pixels.
int smooth_at(const uint8_t* m, int w, int h, int x, int y) {
  // Pixels within 2 of an edge come back unsmoothed. Inner pixels average the 3x3 block (9 bytes),
  // the four axis bytes at distance 2 and the four diagonal bytes at distance 2: 17 in all.
  if (x < 2 || y < 2 || x > w - 3 || y > h - 3) return m[static_cast<size_t>(y) * w + x];
  int sum = 0;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) sum += m[static_cast<size_t>(y + dy) * w + x + dx];
  sum += m[static_cast<size_t>(y) * w + x - 2] + m[static_cast<size_t>(y) * w + x + 2];
  sum += m[static_cast<size_t>(y - 2) * w + x] + m[static_cast<size_t>(y + 2) * w + x];
  sum += m[static_cast<size_t>(y - 2) * w + x - 2] + m[static_cast<size_t>(y - 2) * w + x + 2];
  sum += m[static_cast<size_t>(y + 2) * w + x - 2] + m[static_cast<size_t>(y + 2) * w + x + 2];
  return sum / 17;
}

void load_offset_maps() {
  char list[96];
  std::snprintf(list, sizeof list, "%slist.txt", kOffsetDir);
  // Maps are built for the render size at load time. Lines without a second file, and a size below
  // 1, are skipped.
  const int w = render_width, h = render_height;
  read_list(list, [w, h](const char* f1, const char* f2) {
    if (pfx_offset_map_count >= kPfxMaxOffsetMaps || !f2[0] || w < 1 || h < 1) return;
    char p1[160], p2[160];
    std::snprintf(p1, sizeof p1, "%s%s", kOffsetDir, f1);
    std::snprintf(p2, sizeof p2, "%s%s", kOffsetDir, f2);
    if (!data_name_is_safe(p1) || !data_name_is_safe(p2)) return;
    pfx_offset_map m;
    m.x = load_grey(p1, w, h);
    m.y = load_grey(p2, w, h);
    m.table = static_cast<uint32_t*>(engine_alloc(static_cast<size_t>(w) * h * 4));
    if (!m.x || !m.y || !m.table) {
      engine_free(m.x);
      engine_free(m.y);
      engine_free(m.table);
      return;
    }
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Each smoothed grey byte becomes a source coordinate and the table stores the linear
        // index d * w + e. With w = 320, byte 255 gives x 319 and byte 128 gives 319 * 128 / 255 =
        // 160.
        int e = (w - 1) * smooth_at(m.x, w, h, x, y) / 255;
        int d = (h - 1) * smooth_at(m.y, w, h, x, y) / 255;
        m.table[static_cast<size_t>(y) * w + x] = static_cast<uint32_t>(d * w + e);
      }
    for (int j = 0; j < 24; ++j)
      for (int i = 0; i < 32; ++i) m.icon[j * 32 + i] = m.x[static_cast<size_t>(j * (h / 24)) * w + i * (w / 32)];
    pfx_offset_maps[pfx_offset_map_count++] = m;
  });
  if (pfx_offset_map_count == 0) log_message("!! posteffects: no offset maps listed, OFFSET stays off");
}

}  // namespace

void pfx_load_lists() {
  // Freeing first makes a reload replace the lists rather than append to them.
  pfx_free_lists();
  load_fonts();
  yield_1ms();
  load_offset_maps();
  yield_1ms();
  // A failed load is freed, leaving the picture empty.
  if (load_picture("vexmira\\posteffects\\emboss_light.tga", pfx_emboss_light) != 0) free_picture(pfx_emboss_light);
}

void pfx_free_lists() {
  for (int i = 0; i < pfx_font_count; ++i) {
    engine_free(pfx_fonts[i].data);
    // Entries are reset to default values so no freed pointer stays behind.
    pfx_fonts[i] = pfx_font();
  }
  pfx_font_count = 0;
  for (int i = 0; i < pfx_offset_map_count; ++i) {
    engine_free(pfx_offset_maps[i].table);
    engine_free(pfx_offset_maps[i].x);
    engine_free(pfx_offset_maps[i].y);
    pfx_offset_maps[i] = pfx_offset_map();
  }
  pfx_offset_map_count = 0;
  free_picture(pfx_emboss_light);
  pfx_emboss_light = picture();
}

}  // namespace vx
