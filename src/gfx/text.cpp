/*
 * Draws text in two ways: a GUI font of one byte per glyph row, copied from a data file into a
 * fixed table with an outlined mask built for each glyph, and outline fonts rendered through
 * FreeType into a mask picture. Until load_gui_font has run, the GUI accessors give only blank
 * glyphs. FreeType faces are opened on first use and cached by name until text_engine_shutdown.
 * One mutex guards the library, the cache and each render_text call, which measures the text,
 * sizes the mask from that, then draws each glyph at a transformed pen position.
 */
#include "gfx/text.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "core/alloc.h"
#include "core/log.h"
#include "data/datafile.h"
#include "data/pack.h"
#include "data/paths.h"

namespace vx {

// ---- The GUI font ---------------------------------------------------------------------

namespace {

// kGuiCell bytes per glyph, one per row, with bit 0x80 as the leftmost pixel.
uint8_t g_gui_bits[kGuiGlyphs * kGuiCell];
picture g_gui_masks[kGuiGlyphs];
const picture g_no_mask{};
int g_gui_columns = 0, g_gui_rows = 0;

// Mask values are 255 for a glyph pixel, set one pixel in from the top-left corner, 1 for its
// outline and 0 for empty.
bool build_mask(const uint8_t* rows, picture& m) {
  if (!create_mask(m, kGuiMaskSide, kGuiMaskSide)) return false;
  uint8_t* px = m.bytes();
  for (int y = 0; y < kGuiCell; ++y)
    for (int x = 0; x < kGuiCell; ++x)
      if (rows[y] & (0x80 >> x)) px[(y + 1) * kGuiMaskSide + x + 1] = 255;
  // The outline leaves out the above-right and below-left diagonals.
  static constexpr int kAround[6][2] = {{0, -1}, {-1, 0}, {-1, -1}, {1, 0}, {0, 1}, {1, 1}};
  for (int y = 1; y <= kGuiCell; ++y)
    for (int x = 1; x <= kGuiCell; ++x) {
      if (px[y * kGuiMaskSide + x] != 255) continue;
      for (const auto& d : kAround) {
        uint8_t& n = px[(y + d[1]) * kGuiMaskSide + x + d[0]];
        // Only empty pixels become outline, so glyph pixels keep 255.
        if (n == 0) n = 1;
      }
    }
  return true;
}

}  // namespace

int load_gui_font(int gui_width, int gui_height) {
  g_gui_columns = std::max(0, gui_width / kGuiCell);
  g_gui_rows = std::max(0, gui_height / kGuiCell);
  std::memset(g_gui_bits, 0, sizeof g_gui_bits);
  uint8_t* buf = nullptr;
  const int64_t n = read_data_file(kGuiFontName, &buf);
  // The table is zeroed first, so a short or missing file leaves the remaining glyphs blank; a
  // longer file is cut to the table size.
  if (n > 0) std::memcpy(g_gui_bits, buf, static_cast<size_t>(std::min<int64_t>(n, sizeof g_gui_bits)));
  engine_free(buf);
  alloc_failed = false;
  for (int g = 0; g < kGuiGlyphs; ++g)
    if (!build_mask(&g_gui_bits[g * kGuiCell], g_gui_masks[g])) {
      alloc_failed = false;
      break;
    }
  // Returns 0 when the font file gave bytes and -1 otherwise; masks are built in both cases.
  return n > 0 ? 0 : -1;
}

// Only the low byte of code picks the glyph.
const uint8_t* gui_glyph(int code) { return &g_gui_bits[(code & 0xFF) * kGuiCell]; }

const picture& gui_glyph_mask(int code) {
  const picture& m = g_gui_masks[code & 0xFF];
  return m.pixels ? m : g_no_mask;
}

int gui_grid_columns() { return g_gui_columns; }
int gui_grid_rows() { return g_gui_rows; }

void gui_font_free() {
  for (picture& m : g_gui_masks) free_picture(m);
}

int draw_gui_text(uint32_t* frame, int width, int height, int x, int y, const char* text, uint32_t colour,
                  uint32_t outline) {
  if (!text) return x;
  // x advances one cell per character even with no frame, so a null frame measures the text; the
  // return value is the x after the last glyph.
  for (; *text; ++text, x += kGuiCell) {
    if (!frame) continue;
    const picture& m = gui_glyph_mask(static_cast<unsigned char>(*text));
    if (!m.pixels) continue;
    // x0..x1 and y0..y1 are the part of the mask inside the frame; for x = -3, drawing starts at
    // mask column 3.
    const int x0 = std::max(0, -x), x1 = std::min(kGuiMaskSide, width - x);
    const int y0 = std::max(0, -y), y1 = std::min(kGuiMaskSide, height - y);
    for (int my = y0; my < y1; ++my) {
      const uint8_t* src = m.bytes() + my * kGuiMaskSide;
      uint32_t* dst = frame + static_cast<size_t>(y + my) * width + x;
      for (int mx = x0; mx < x1; ++mx)
        if (src[mx]) dst[mx] = src[mx] == 255 ? colour : outline;
    }
  }
  return x;
}

// ---- Outline fonts --------------------------------------------------------------------

namespace {

// A face opened from a byte range of a file: the raw pack entry inside the container.
struct FileSlice {
  std::FILE* file = nullptr;
  uint64_t offset = 0;
};

struct CachedFace {
  char path[kFontPathMax + 1] = {};
  FT_Face face = nullptr;
  FT_StreamRec stream{};
  FileSlice slice;
  uint8_t* memory = nullptr;  // the font's bytes when FreeType reads them from memory
};

std::mutex g_text_lock;
FT_Library g_ft = nullptr;
CachedFace g_faces[kFontCacheMax];
int g_face_count = 0;

// Follows FreeType's stream read rule: a zero count is a seek that returns 0 on success and
// non-zero on failure, and any other count returns the bytes read. Offsets are relative to the
// slice, whose start in the file is added.
unsigned long read_slice(FT_Stream stream, unsigned long offset, unsigned char* buffer, unsigned long count) {
  auto* s = static_cast<FileSlice*>(stream->descriptor.pointer);
  if (!s->file || offset > stream->size) return count ? 0 : 1;
  if (std::fseek(s->file, static_cast<long>(s->offset + offset), SEEK_SET) != 0) return count ? 0 : 1;
  if (count == 0) return 0;
  // Cut at the slice end, so a read never reaches the bytes after the entry.
  count = std::min<unsigned long>(count, stream->size - offset);
  return static_cast<unsigned long>(std::fread(buffer, 1, count, s->file));
}

void close_slice(FT_Stream stream) {
  auto* s = static_cast<FileSlice*>(stream->descriptor.pointer);
  if (s && s->file) std::fclose(s->file);
  // Clearing the pointer makes a repeated close do nothing.
  if (s) s->file = nullptr;
}

void release(CachedFace& f) {
  if (f.face) FT_Done_Face(f.face);
  close_slice(&f.stream);
  engine_free(f.memory);
  f = CachedFace();
}

bool open_face(CachedFace& f, const char* name) {
  char lname[kFontPathMax + 1];
  size_t n = 0;
  // The lookup uses the lower-cased name; find_face has already checked that it fits within
  // kFontPathMax.
  for (; name[n]; ++n) lname[n] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[n])));
  lname[n] = 0;
  PackLocation at;
  // Tries three sources in order: a raw pack entry streamed from its container through the slice,
  // a packed entry read whole into memory, then a file on disk.
  if (pack_locate(lname, at) && at.raw) {
    f.slice.file = std::fopen(at.path.c_str(), "rb");
    if (!f.slice.file) return false;
    f.slice.offset = at.offset;
    // The stream points into the same cache slot, whose address in the global array stays fixed
    // while the face is open.
    f.stream.descriptor.pointer = &f.slice;
    f.stream.size = at.size;
    f.stream.read = read_slice;
    f.stream.close = close_slice;
    FT_Open_Args args{};
    args.flags = FT_OPEN_STREAM;
    args.stream = &f.stream;
    return FT_Open_Face(g_ft, &args, 0, &f.face) == 0;
  }
  if (pack_size(lname) >= 0) {
    // The buffer is kept in f.memory for the life of the face, because a memory face reads from it
    // rather than copying it.
    const int64_t size = pack_read(lname, &f.memory);
    return size > 0 && FT_New_Memory_Face(g_ft, f.memory, static_cast<FT_Long>(size), 0, &f.face) == 0;
  }
  return FT_New_Face(g_ft, data_disk_path(lname).c_str(), 0, &f.face) == 0;
}

FT_Face find_face(const char* name) {
  for (int i = 0; i < g_face_count; ++i)
    if (std::strcmp(g_faces[i].path, name) == 0) return g_faces[i].face;
  if (g_face_count >= kFontCacheMax || std::strlen(name) > kFontPathMax || !data_name_is_safe(name)) return nullptr;
  CachedFace& f = g_faces[g_face_count];
  if (!open_face(f, name)) {
    // A failed open is released, so the next attempt reuses this slot.
    release(f);
    alloc_failed = false;
    return nullptr;
  }
  std::strcpy(f.path, name);
  ++g_face_count;
  return f.face;
}

// FreeType's coverage mapped onto the five levels; any coverage at all stays visible.
constexpr uint8_t kLevels[5] = {0, 64, 128, 192, 255};

struct Text {
  const unsigned char* bytes;
  bool two_byte;
  int64_t length;
  // Two-byte text is read as little-endian 16-bit units.
  unsigned at(int64_t i) const { return two_byte ? bytes[2 * i] | bytes[2 * i + 1] << 8 : bytes[i]; }
};

Text make_text(const char* text, bool two_byte, int length) {
  Text t{reinterpret_cast<const unsigned char*>(text), two_byte, length};
  // A negative length means the text runs to its first zero unit.
  if (length < 0) {
    t.length = 0;
    while (t.at(t.length) != 0) ++t.length;
  }
  return t;
}

}  // namespace

int text_engine_init() {
  std::lock_guard<std::mutex> lock(g_text_lock);
  if (g_ft) return 0;
  if (FT_Init_FreeType(&g_ft) != 0) {
    g_ft = nullptr;
    log_message("!! error freetype init !!");
    return -1;
  }
  return 0;
}

void text_engine_shutdown() {
  std::lock_guard<std::mutex> lock(g_text_lock);
  for (int i = 0; i < g_face_count; ++i) release(g_faces[i]);
  g_face_count = 0;
  if (g_ft) FT_Done_FreeType(g_ft);
  g_ft = nullptr;
}

int render_text(const char* text, bool two_byte, int length, const char* font, int size, float scale_x,
                float line_spacing, picture& target, int margin_x, int margin_y, bool reuse) {
  // The lock covers the whole render, because faces, their size and their transform are shared
  // between calls. Returns 0 on success and 1 on any failure.
  std::lock_guard<std::mutex> lock(g_text_lock);
  if (!g_ft) {
    log_message("!! freetype uninitialised !!");
    return 1;
  }
  FT_Face face = font ? find_face(font) : nullptr;
  if (!face) {
    log_error("!! freetype: can't load %s font !!", font ? font : "");
    return 1;
  }
  const Text t = make_text(text ? text : "", two_byte, text ? length : 0);
  // An out-of-range scale_x and a non-finite spacing both fall back to 1.
  size = std::clamp(size, 1, 4096);
  if (!(scale_x > 0.0f && scale_x <= 64.0f)) scale_x = 1.0f;
  if (!std::isfinite(line_spacing)) line_spacing = 1.0f;
  if (FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(size) * 64, 0, 0) != 0) {
    log_error("!! freetype: can't load %s font !!", font);
    return 1;
  }
  FT_Set_Transform(face, nullptr, nullptr);

  // Measure: the advances, stretched and rounded up to whole pixels.
  const int64_t step = static_cast<int64_t>(static_cast<double>(size) * line_spacing);
  // Measures with no transform: the advance is the unstretched one times scale_x, rounded up, and
  // a glyph that fails to load advances 0.
  auto advance = [&](unsigned c) -> int64_t {
    if (FT_Load_Char(face, c, FT_LOAD_DEFAULT) != 0) return 0;
    return static_cast<int64_t>(std::ceil(face->glyph->metrics.horiAdvance / 64.0 * scale_x));
  };
  int64_t widest = 0, line = 0, lines = 1;
  for (int64_t i = 0; i < t.length; ++i) {
    const unsigned c = t.at(i);
    // In both passes, \r is skipped and \n starts a new line.
    if (c == '\r') continue;
    if (c == '\n') {
      ++lines;
      line = 0;
      continue;
    }
    line += advance(c);
    widest = std::max(widest, line);
  }
  // The width is rounded down to a multiple of 4, then 4 is added: widest 37 with margin 2 gives
  // 41, then 40, then 44.
  const int64_t w64 = ((widest + 2 * int64_t{margin_x}) & ~int64_t{3}) + 4;
  // The height is two sizes, one step per extra line, one row and both margins: size 20, three
  // lines, step 30 and margin 0 give 101.
  const int64_t h64 = 2 * int64_t{size} + (lines - 1) * step + 1 + 2 * int64_t{margin_y};
  if (w64 < 1 || h64 < 1 || w64 > kMaxPictureSide || h64 > kMaxPictureSide) {
    log_message("!! freetype: no memory for allocing image (%d x %d)",
                static_cast<int>(std::clamp<int64_t>(w64, INT32_MIN, INT32_MAX)),
                static_cast<int>(std::clamp<int64_t>(h64, INT32_MIN, INT32_MAX)));
    // The target is freed before returning failure.
    free_picture(target);
    return 1;
  }
  const int w = static_cast<int>(w64), h = static_cast<int>(h64);
  // With reuse, a mask of exactly this size is cleared in place instead of being created again.
  if (reuse && target.pixels && target.format == kPicMask && target.width == w && target.height == h) {
    std::memset(target.pixels, 0, static_cast<size_t>(w) * h);
  } else if (!create_mask(target, w, h)) {
    alloc_failed = false;
    log_message("!! freetype: no memory for allocing image (%d x %d)", w, h);
    return 1;
  }

  // Draw: FreeType places each glyph at the pen, in 26.6 units with y pointing up from the
  // bottom row, so a bitmap row r lands in picture row height - bitmap_top + r.
  FT_Matrix stretch{static_cast<FT_Fixed>(scale_x * 65536.0f), 0, 0, 0x10000};
  // The pen starts on the first line, which is highest in FreeType's upward y, and each \n moves
  // it down by step.
  int64_t pen_x = margin_x, pen_y = margin_y + size + 1 + (lines - 1) * step;
  uint8_t* out = target.bytes();
  for (int64_t i = 0; i < t.length; ++i) {
    const unsigned c = t.at(i);
    if (c == '\r') continue;
    if (c == '\n') {
      pen_x = margin_x;
      pen_y -= step;
      continue;
    }
    FT_Vector pen{static_cast<FT_Pos>(pen_x * 64), static_cast<FT_Pos>(pen_y * 64)};
    FT_Set_Transform(face, &stretch, &pen);
    if (FT_Load_Char(face, c, FT_LOAD_RENDER) == 0) {
      const FT_GlyphSlot g = face->glyph;
      const FT_Bitmap& bm = g->bitmap;
      if (bm.pixel_mode == FT_PIXEL_MODE_GRAY && bm.buffer) {
        // Rows and columns that fall outside the picture are skipped pixel by pixel.
        const int64_t top = int64_t{h} - g->bitmap_top;
        for (unsigned r = 0; r < bm.rows; ++r) {
          const int64_t y = top + r;
          if (y < 0 || y >= h) continue;
          const unsigned char* src = bm.buffer + static_cast<ptrdiff_t>(r) * bm.pitch;
          uint8_t* dst = out + y * w;
          for (unsigned x = 0; x < bm.width; ++x) {
            const int64_t px = int64_t{g->bitmap_left} + x;
            if (px < 0 || px >= w || !src[x]) continue;
            // Coverage 1 gives (4 + 254) / 255 = 1, which is level 64; coverage 64 gives 510 / 255
            // = 2, level 128; coverage 255 gives 1274 / 255 = 4, level 255.
            const uint8_t v = kLevels[(src[x] * 4 + 254) / 255];
            // Where glyphs overlap, the stronger level is kept.
            if (v > dst[px]) dst[px] = v;
          }
        }
      }
    }
    // The transform is cleared so that advance loads the glyph as in the measuring pass, and the
    // pen moves by the same width that was measured.
    FT_Set_Transform(face, nullptr, nullptr);
    pen_x += advance(c);
  }
  // Leaves the cached face with no transform for its next use.
  FT_Set_Transform(face, nullptr, nullptr);
  return 0;
}

}  // namespace vx
