/*
 * Keeps the GUI as a grid of 8 x 8 character cells in five parallel byte arrays (character,
 * colour, their previously seen values and an attribute byte), all carved from one allocation. It
 * writes the cells through a small markup language and paints only changed cells into a 32-bit
 * pixel picture. Writers only change character and colour. gui_render compares each cell with its
 * previous copy, gives changed cells a redraw countdown and draws every cell whose countdown is
 * above zero. Invalidation works by making prev_colour differ from colour, and gui_screen_init
 * must run before anything writes.
 */
#include "gui/screen.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/alloc.h"
#include "gfx/text.h"

namespace vx {

gui_screen gui;
GuiSurface gui_surface;

// Foreground palette, indexed by the low nibble of a cell's colour byte.
const uint32_t kGuiForeground[16] = {0xFFFFFF, 0xFFA000, 0xA0E0FF, 0xA0FFCD, 0xCFE477, 0xD0D0D0, 0xFFECAB, 0x000000,
                                     0xD1FDFB, 0xFF0BC8, 0xF1C44B, 0xBAFF00, 0x729370, 0xFFFFFF, 0xFFE0E0, 0x808080};
// Background palette, indexed by the high nibble; not const because gui_set_row_colour replaces
// entry 7.
uint32_t gui_background[16] = {0x000000, 0xC08000, 0x808080, 0xFFA000, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF,
                               0xC00000, 0x008000, 0x0000C0, 0x00A0FF, 0xC600FF, 0x000000, 0xC0C0C0, 0xE8E8E8};

namespace {

// Set only by gui_render and cleared wherever the cursor cell is queued for repainting, so the
// next visible render inverts again.
bool g_cursor_shown = false;  // the inversion is on the picture now

// Row-major with no bounds check: cell (3, 2) on an 80-column screen is index 163.
inline int cell_index(int c, int r) { return r * gui.columns + c; }

// Non-hex characters read as 0, so "#zz#" sets colour 0x00.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

// Queues a repaint without touching the content: the countdown bits become kGuiRedrawCount while
// the no-background and dimmed bits stay. Cells off the screen are ignored.
void mark_cell(int c, int r) {
  if (c < 0 || r < 0 || c >= gui.columns || r >= gui.rows) return;
  const int i = cell_index(c, r);
  gui.attribute[i] = static_cast<uint8_t>((gui.attribute[i] & ~kCellCountdown) | kGuiRedrawCount);
}

}  // namespace

void gui_set_row_colour(uint32_t rgb) {
  // An unchanged colour returns here, so calling this every frame repaints nothing.
  if (gui_background[7] == rgb) return;
  gui_background[7] = rgb;
  // Every cell drawn on background 7 shows the new colour.
  const int n = gui.columns * gui.rows;
  // The bitwise inverse of a byte never equals it, so the next render sees these cells as changed.
  for (int i = 0; i < n; ++i)
    if ((gui.colour[i] >> 4) == 7) gui.prev_colour[i] = static_cast<uint8_t>(~gui.colour[i]);
}

// Frees any earlier screen first, so a failed call leaves no screen. Sizes round down: 100 x 60
// pixels give 12 x 7 cells, and under 8 pixels in either direction gives n = 0 and false.
bool gui_screen_init(int width, int height) {
  gui_screen_free();
  const int columns = std::max(0, width / kGuiCellPixels), rows = std::max(0, height / kGuiCellPixels);
  const size_t n = static_cast<size_t>(columns) * rows;
  if (n == 0) return false;
  // The block's start must stay in gui.character, because gui_screen_free releases the whole block
  // through it.
  uint8_t* block = static_cast<uint8_t*>(engine_alloc(n * 5));
  if (!block) return false;
  gui.columns = columns;
  gui.rows = rows;
  gui.character = block;
  gui.colour = block + n;
  gui.prev_character = block + 2 * n;
  gui.prev_colour = block + 3 * n;
  gui.attribute = block + 4 * n;
  // Current and previous copies start equal, so the first render draws nothing until a cell is
  // written.
  std::memset(gui.character, 255, n);
  std::memset(gui.prev_character, 255, n);
  std::memset(gui.colour, 0, n);
  std::memset(gui.prev_colour, 0, n);
  std::memset(gui.attribute, 0, n);
  gui.cursor_on = false;
  gui.cursor_column = gui.cursor_row = 0;
  g_cursor_shown = false;
  return true;
}

// Resetting to the defaults makes gui.character null, so printing and rendering return early until
// the next init.
void gui_screen_free() {
  engine_free(gui.character);
  gui = gui_screen();
  g_cursor_shown = false;
}

// Scans the markup once, keeping colour and the modes in locals that start off at each call. put
// advances the column even off the screen or on an invalid row, so the return value is the column
// after the text either way; gui_text_width relies on this.
int gui_print_text(int column, int row, const char* text) {
  if (!text || !gui.character) return column;
  const bool row_ok = row >= 0 && row < gui.rows;
  uint8_t colour = 0;
  bool no_bg = false, forced = false, upper = false, digits = false;
  int col = column;
  auto put = [&](int code) {
    if (row_ok && col >= 0 && col < gui.columns) {
      const int i = cell_index(col, row);
      gui.character[i] = static_cast<uint8_t>(code);
      gui.colour[i] = colour;
      // A redraw still pending for the cell is kept.
      uint8_t a = static_cast<uint8_t>(gui.attribute[i] & (kCellCountdown | kCellDimmed));
      // Forced mode raises the countdown to at least kGuiRedrawCount, so the cell is drawn even
      // when its content did not change.
      if (forced) a = static_cast<uint8_t>((a & kCellDimmed) | std::max<int>(a & kCellCountdown, kGuiRedrawCount));
      // The no-background bit is rebuilt on each write: set in ^0 mode and dropped otherwise. The
      // dimmed bit survives only in ^0 mode.
      if (no_bg) a |= kCellNoBackground;
      else a &= static_cast<uint8_t>(~kCellDimmed);
      gui.attribute[i] = a;
    }
    ++col;
  };
  const char* p = text;
  while (*p) {
    const char c = *p;
    if (c == '#') {
      if (p[1] == '#') {
        put('#');
        p += 2;
        continue;
      }
      // #xy#: the first two characters count; the sequence ends at '#', the end or 8 characters.
      const char* q = p + 1;
      int len = 0;
      while (*q && *q != '#' && len < 8) ++q, ++len;
      // "#0a#" gives 0x0a and "#5#" gives 0x50. A lone '#' at the end changes nothing, and
      // characters after the second are passed over.
      if (len >= 1) colour = static_cast<uint8_t>((hex_digit(p[1]) << 4) | (len >= 2 ? hex_digit(p[2]) : 0));
      // Skips the closing '#'. After 8 unclosed characters the scan stops there, and the rest
      // prints as text.
      p = *q == '#' ? q + 1 : q;
      continue;
    }
    if (c == '~') {
      if (p[1] == '~') {
        put('~');
        p += 2;
        continue;
      }
      const char* q = p + 1;
      int len = 0;
      while (*q >= '0' && *q <= '9' && len < 8) ++q, ++len;
      // "~183~" writes glyph 183, and values wrap to a byte, so "~300~" writes 44. Without a '~'
      // right after the digits, only the '~' is consumed (writing glyph 1) and the digits then
      // print as ordinary text.
      if (*q == '~') {
        int v = 0;
        for (const char* d = p + 1; d < q; ++d) v = v * 10 + (*d - '0');
        put(v & 0xFF);
        p = q + 1;
      } else {
        put(1);
        p = p + 1;
      }
      continue;
    }
    if (c == '^') {
      const char m = p[1];
      // A trailing '^' ends the text with nothing written.
      if (m == 0) break;
      switch (m) {
        case '^': put('^'); break;
        case '+': forced = true; break;
        case '-': forced = false; break;
        case '0': no_bg = true; break;
        case '1': no_bg = false; break;
        case 'A': upper = true; break;
        case 'a': upper = false; break;
        case 'O': digits = true; break;
        case 'o': digits = false; break;
        // Unknown modifiers consume both characters and write nothing.
        default: break;
      }
      p += 2;
      continue;
    }
    int code = static_cast<unsigned char>(c);
    // Upper-case mode changes only a..z. Digit mode maps '0'..'9' to codes 0..9, so "^O7" writes
    // glyph 7.
    if (upper && c >= 'a' && c <= 'z') code = c - 'a' + 'A';
    if (digits && c >= '0' && c <= '9') code = c - '0';
    put(code);
    ++p;
  }
  return col;
}

int gui_print(int column, int row, const char* fmt, ...) {
  char text[kGuiPrintMax + 1];
  va_list ap;
  va_start(ap, fmt);
  // vsnprintf cuts longer output at kGuiPrintMax characters.
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  return gui_print_text(column, row, text);
}

// Markup takes no cells: "#0a#AB~7~" is 3 wide.
int gui_text_width(const char* text) {
  if (!text) return 0;
  // Printing off the screen counts without writing anything.
  return gui_print_text(0, -1, text);
}

// Clips the rectangle to the screen; zero or negative sizes change nothing.
void gui_fill(int column, int row, int width, int height, uint8_t character, uint8_t colour) {
  const int c0 = std::max(0, column), r0 = std::max(0, row);
  const int c1 = std::min(gui.columns, column + width), r1 = std::min(gui.rows, row + height);
  for (int r = r0; r < r1; ++r)
    for (int c = c0; c < c1; ++c) {
      const int i = cell_index(c, r);
      gui.character[i] = character;
      gui.colour[i] = colour;
      gui.attribute[i] = 0;
      // Both previous values are made to differ from the new ones (character 0 pairs with 255,
      // anything else with 0). The next render therefore draws every filled cell even though the
      // countdown was cleared.
      gui.prev_colour[i] = static_cast<uint8_t>(~colour);
      gui.prev_character[i] = character == 0 ? 255 : 0;
    }
}

// Current and previous copies get the same empty state and the countdown is zeroed, so no repaint
// is pending and the pixels under the cells stay as they are.
void gui_clear(int column, int row, int width, int height) {
  const int c0 = std::max(0, column), r0 = std::max(0, row);
  const int c1 = std::min(gui.columns, column + width), r1 = std::min(gui.rows, row + height);
  for (int r = r0; r < r1; ++r)
    for (int c = c0; c < c1; ++c) {
      const int i = cell_index(c, r);
      gui.character[i] = gui.prev_character[i] = 255;
      gui.colour[i] = gui.prev_colour[i] = 0;
      gui.attribute[i] = 0;
    }
}

void gui_invalidate(int column, int row, int width, int height) {
  const int c0 = std::max(0, column), r0 = std::max(0, row);
  const int c1 = std::min(gui.columns, column + width), r1 = std::min(gui.rows, row + height);
  for (int r = r0; r < r1; ++r)
    for (int c = c0; c < c1; ++c) {
      const int i = cell_index(c, r);
      // Empty cells stay undrawn: pictures (bars, previews) may lie under them.
      if (gui.character[i] == 255 && gui.colour[i] == 0) continue;
      // Inverted rather than a fixed 255, so a cell whose colour byte is 255 is drawn too.
      gui.prev_colour[i] = static_cast<uint8_t>(~gui.colour[i]);
    }
}

void gui_invalidate_all() { gui_invalidate(0, 0, gui.columns, gui.rows); }

namespace {

// Paints the cell at pixel (c * 8, r * 8), and each glyph row byte has its most significant bit
// leftmost. Opaque cells paint unset bits in the background colour. No-background cells leave
// those pixels alone, unless dimmed, in which case they blend from `under`.
void draw_cell(uint32_t* pixels, int pitch_words, int c, int r, const uint32_t* under) {
  const int i = cell_index(c, r);
  const uint8_t code = gui.character[i], col = gui.colour[i], attr = gui.attribute[i];
  const uint32_t fg = kGuiForeground[col & 15], bg = gui_background[col >> 4];
  const uint8_t* glyph = gui_glyph(code);
  const size_t x0 = static_cast<size_t>(c) * kGuiCellPixels;
  const size_t y0 = static_cast<size_t>(r) * kGuiCellPixels;
  // Each background channel is scaled by 192/256, so 0xFF becomes 0xBF.
  const uint32_t bg34 = (((bg >> 16 & 255) * 192 >> 8) << 16) | (((bg >> 8 & 255) * 192 >> 8) << 8) | ((bg & 255) * 192 >> 8);
  for (int y = 0; y < kGuiCellPixels; ++y) {
    uint32_t* row = pixels + (y0 + y) * pitch_words + x0;
    const uint8_t bits = glyph[y];
    if (!(attr & kCellNoBackground)) {
      for (int x = 0; x < kGuiCellPixels; ++x) row[x] = (bits & (0x80 >> x)) ? fg : bg;
    } else if (!(attr & kCellDimmed)) {
      for (int x = 0; x < kGuiCellPixels; ++x)
        if (bits & (0x80 >> x)) row[x] = fg;
    } else {
      const uint32_t* u = under ? under + (y0 + y) * pitch_words + x0 : nullptr;
      for (int x = 0; x < kGuiCellPixels; ++x) {
        if (bits & (0x80 >> x)) {
          row[x] = fg;
        } else {
          // Adds a quarter of each under channel (the mask stops bits crossing channels) to three
          // quarters of the background. The largest sum is 63 + 191 = 254, so no channel carries
          // into the next.
          const uint32_t v = u ? (u[x] >> 2) & 0x3F3F3F : 0;
          row[x] = v + bg34;
        }
      }
    }
  }
}

// Flips six pixels on the bottom row of the cursor cell. A second flip would undo it, so
// gui_render flips only when no inversion is in the picture.
void invert_cursor(uint32_t* pixels, int pitch_words) {
  if (gui.cursor_column < 0 || gui.cursor_row < 0 || gui.cursor_column >= gui.columns || gui.cursor_row >= gui.rows) return;
  uint32_t* row = pixels + (static_cast<size_t>(gui.cursor_row) * kGuiCellPixels + 7) * pitch_words +
                  static_cast<size_t>(gui.cursor_column) * kGuiCellPixels;
  for (int x = 1; x <= 6; ++x) row[x] ^= 0xFFFFFF;
}

}  // namespace

int gui_render(uint32_t* pixels, int pitch, int32_t clock_ms, const uint32_t* under) {
  if (!pixels || !gui.character) return 0;
  // pitch is in bytes; four bytes per pixel give the row stride in words.
  const int pw = pitch / 4;
  const int n = gui.columns * gui.rows;
  // The cursor's second half: its cell is drawn again, which takes the inversion away.
  const bool cursor_phase = gui.cursor_on && static_cast<uint32_t>(clock_ms) % 1000 < 500;
  // The cursor is visible in the first 500 ms of each second. When that half ends, its cell is
  // queued and repainted in this same render, which covers the inversion.
  if (g_cursor_shown && !cursor_phase) {
    mark_cell(gui.cursor_column, gui.cursor_row);
    g_cursor_shown = false;
  }
  int drawn = 0;
  bool cursor_cell_drawn = false;
  const int cursor_i = cell_index(gui.cursor_column, gui.cursor_row);
  for (int i = 0; i < n; ++i) {
    uint8_t a = gui.attribute[i];
    if (gui.character[i] != gui.prev_character[i] || gui.colour[i] != gui.prev_colour[i]) {
      // A change adds kGuiRedrawCount, capped at the 6-bit maximum 63. With a count of 2, the cell
      // draws on this render and the next, then stops.
      a = static_cast<uint8_t>((a & ~kCellCountdown) | std::min<int>((a & kCellCountdown) + kGuiRedrawCount, kCellCountdown));
      gui.prev_character[i] = gui.character[i];
      gui.prev_colour[i] = gui.colour[i];
    }
    if (a & kCellCountdown) {
      a = static_cast<uint8_t>(a - 1);
      gui.attribute[i] = a;
      draw_cell(pixels, pw, i % gui.columns, i / gui.columns, under);
      ++drawn;
      if (i == cursor_i) cursor_cell_drawn = true;
    } else {
      gui.attribute[i] = a;
    }
  }
  // Inverts when due and either not yet shown or just repainted, since repainting erased the old
  // inversion; otherwise the earlier inversion is still in the picture.
  if (cursor_phase && (!g_cursor_shown || cursor_cell_drawn)) {
    invert_cursor(pixels, pw);
    g_cursor_shown = true;
  }
  return drawn;
}

// The inversion appears at the next render that falls in a visible half-second.
void gui_cursor_on() { gui.cursor_on = true; }

void gui_cursor_off() {
  if (g_cursor_shown) mark_cell(gui.cursor_column, gui.cursor_row);
  g_cursor_shown = false;
  gui.cursor_on = false;
}

// The old cell is repainted whether or not the inversion was visible. The new position is not
// checked here, and off-screen positions draw nothing.
void gui_cursor_move(int column, int row) {
  if (column == gui.cursor_column && row == gui.cursor_row) return;
  mark_cell(gui.cursor_column, gui.cursor_row);
  g_cursor_shown = false;
  gui.cursor_column = column;
  gui.cursor_row = row;
}

// A piece that does not fit whole ends the output, so "~10~" is never cut in half. Size 1 gives an
// empty string, and null text reads as empty. "ch 10" gives "CH ~1~~10~".
void gui_label_case(const char* text, char* out, int size) {
  if (!out || size <= 0) return;
  int n = 0;
  auto add = [&](const char* s) {
    const int len = static_cast<int>(std::strlen(s));
    if (n + len > size - 1) return false;
    std::memcpy(out + n, s, static_cast<size_t>(len));
    n += len;
    return true;
  };
  bool in_glyph = false, in_colour = false;
  for (const char* p = text ? text : ""; *p; ++p) {
    const char c = *p;
    char one[2] = {c, 0};
    // Everything between two '#' passes unchanged, so "#0a#" keeps its lower-case 'a'.
    if (c == '#' && !in_glyph) {
      // Colour sequences pass unchanged ("##" is a literal and opens nothing).
      if (!in_colour && p[1] == '#') {
        if (!add("##")) break;
        ++p;
        continue;
      }
      in_colour = !in_colour;
    } else if (in_colour) {
    } else if (c == '~') {
      // Inside ~...~ the digits stay as written, while letters are still upper-cased.
      in_glyph = !in_glyph;
    } else if (!in_glyph && c >= '1' && c <= '9') {
      char g[4] = {'~', c, '~', 0};
      if (!add(g)) break;
      continue;
    } else if (!in_glyph && c == '0') {
      if (!add("~10~")) break;
      continue;
    } else if (c >= 'a' && c <= 'z') {
      one[0] = static_cast<char>(c - 'a' + 'A');
    }
    if (!add(one)) break;
  }
  out[n] = 0;
}

// Writes exactly columns characters plus the terminator; empty cells (255) read as spaces.
void gui_row_text(int row, char* out) {
  if (!out) return;
  if (row < 0 || row >= gui.rows) {
    out[0] = 0;
    return;
  }
  for (int c = 0; c < gui.columns; ++c) {
    const uint8_t ch = gui.character[cell_index(c, row)];
    out[c] = ch >= 32 && ch <= 126 ? static_cast<char>(ch) : (ch == 255 ? ' ' : '.');
  }
  out[gui.columns] = 0;
}

}  // namespace vx
