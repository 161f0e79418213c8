// The cell screen: the operator's screen as a grid of 8 x 8 character cells, written with a
// small markup language and redrawn cell by cell, only where something changed.
//
// Markup read by gui_print (scanned left to right; colour byte, no-background and forced
// redraw start off for every call):
//   ##        a literal '#'           #xy#   colour byte 0xXY (x background, y foreground)
//   ~~        a literal '~'           ~n~    one cell with glyph n (decimal)
//   ~ unclosed: one cell of glyph 1    ^^     a literal '^'
//   ^+ / ^-   forced redraw on / off (cells get the redraw count in their countdown)
//   ^0 / ^1   no-background mode on / off      ^A / ^a  upper-case mode on / off
//   ^O / ^o   digit-glyph mode on / off (0..9 become glyphs 0..9)
// A '^' before anything else writes nothing.
#pragma once
#include <cstdint>

namespace vx {

constexpr int kGuiCellPixels = 8;
// How many consecutive renders draw a changed cell.
constexpr int kGuiRedrawCount = 2;
constexpr int kGuiPrintMax = 1024;

// Attribute bits of a cell.
enum : uint8_t { kCellNoBackground = 0x80, kCellDimmed = 0x40, kCellCountdown = 0x3F };

struct gui_screen {
  int columns = 0, rows = 0;
  // columns x rows each, row by row.
  uint8_t* character = nullptr;
  uint8_t* colour = nullptr;
  uint8_t* prev_character = nullptr;
  uint8_t* prev_colour = nullptr;
  uint8_t* attribute = nullptr;
  // Cursor: shown (blinking) while on.
  bool cursor_on = false;
  int cursor_column = 0, cursor_row = 0;
};
extern gui_screen gui;

// The GUI picture the cells are rendered into; widgets that draw pixels (bars, previews)
// draw here too. Set by the GUI at start (gui.h) and by tests.
struct GuiSurface {
  uint32_t* pixels = nullptr;
  int pitch = 0;  // bytes
  int width = 0, height = 0;
};
extern GuiSurface gui_surface;

// Palettes (0xRRGGBB). Background entry 7 follows the selected row (gui_set_row_colour).
extern const uint32_t kGuiForeground[16];
extern uint32_t gui_background[16];
void gui_set_row_colour(uint32_t rgb);

// Makes the cell arrays for a GUI of width x height pixels (columns = width / 8, rows =
// height / 8). Characters start at 255, colours at 0: nothing is drawn until written.
// Allocates: call at start-up, never in the frame loop. False when the arrays cannot be had.
bool gui_screen_init(int width, int height);
void gui_screen_free();

// Writes formatted markup text from (column, row) to the right; cells past the last column
// are dropped, a row outside the screen writes nothing. Returns the column after the text.
int gui_print(int column, int row, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// The same with text that is not a format (no '%' processing).
int gui_print_text(int column, int row, const char* text);
// Sets a rectangle of cells to one character and colour, clears their attributes and marks
// them changed.
void gui_fill(int column, int row, int width, int height, uint8_t character, uint8_t colour);
// Empties a rectangle: the cells count as never drawn and are not drawn again.
void gui_clear(int column, int row, int width, int height);
// The cells are drawn again at the next render (empty cells, see gui_clear, stay undrawn).
void gui_invalidate(int column, int row, int width, int height);
// Every cell is drawn again at the next render.
void gui_invalidate_all();

// Redraws the changed cells into the GUI picture (32-bit pixels, pitch in bytes, at least
// columns x 8 by rows x 8 pixels) and runs the cursor on the timeline clock `clock_ms`.
// `under` (same layout, or null for black) is the picture the dimmed cells show through.
// Returns the number of cells drawn.
int gui_render(uint32_t* pixels, int pitch, int32_t clock_ms, const uint32_t* under = nullptr);

// Cells gui_print would write for the text (markup removed).
int gui_text_width(const char* text);

void gui_cursor_on();
void gui_cursor_off();
void gui_cursor_move(int column, int row);

// The highlighted item of a radio list: upper-cases the text and, outside ~...~ sequences,
// writes the digits 1..9 as the markup of glyphs 1..9 and 0 as glyph 10 (the line-break
// code). `out` gets at most `size` - 1 characters and always ends in 0.
void gui_label_case(const char* text, char* out, int size);

// One cell row as plain text (glyphs below 32 and above 126 as '.'), for dumps and tests;
// `out` needs columns + 1 bytes.
void gui_row_text(int row, char* out);

}  // namespace vx
