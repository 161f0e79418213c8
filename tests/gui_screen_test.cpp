// The cell screen: markup, text width, the redraw model, cell pixels and the cursor.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gfx/text.h"
#include "gfx_test_util.h"
#include "gui/screen.h"

using namespace vx;

namespace {

struct GuiScreenTest : vx::test::GfxEnv {
  static constexpr int kCols = 16, kRows = 4;
  std::vector<uint32_t> pixels;

  void SetUp() override {
    GfxEnv::SetUp();
    // Glyph g: its top row is the code's bits, the rest of the cell a full bar in row 4.
    std::vector<uint8_t> font(2048, 0);
    for (int g = 0; g < 256; ++g) {
      font[g * 8] = static_cast<uint8_t>(g);
      font[g * 8 + 4] = 0xFF;
    }
    write_file("vexmira/gui/guidev6.fnt", font);
    ASSERT_EQ(load_gui_font(kCols * 8, kRows * 8), 0);
    ASSERT_TRUE(gui_screen_init(kCols * 8, kRows * 8));
    pixels.assign(static_cast<size_t>(kCols) * 8 * kRows * 8, 0x123456);
  }
  void TearDown() override {
    gui_screen_free();
    gui_font_free();
    GfxEnv::TearDown();
  }
  int render(int32_t clock = 0, const uint32_t* under = nullptr) {
    return gui_render(pixels.data(), kCols * 8 * 4, clock, under);
  }
  uint32_t px(int x, int y) const { return pixels[static_cast<size_t>(y) * kCols * 8 + x]; }
  uint8_t ch(int c, int r) const { return gui.character[r * kCols + c]; }
  uint8_t col(int c, int r) const { return gui.colour[r * kCols + c]; }
  uint8_t attr(int c, int r) const { return gui.attribute[r * kCols + c]; }
};

struct MarkupCase {
  const char* text;
  std::vector<int> cells;  // glyph codes written from column 0
  uint8_t colour;          // colour byte of the last cell
  uint8_t attr;            // attribute of the last cell
};

TEST_F(GuiScreenTest, MarkupWritesTheCellsItDescribes) {
  const MarkupCase cases[] = {
      {"#0a#AB##C~65~", {'A', 'B', '#', 'C', 65}, 0x0a, 0},
      {"^O12^o3", {1, 2, '3'}, 0x00, 0},
      {"~~x^^", {'~', 'x', '^'}, 0x00, 0},
      {"~7", {1, '7'}, 0x00, 0},                    // a glyph sequence never closed
      {"~300~", {300 & 255}, 0x00, 0},              // codes wrap to a byte
      {"#F1#a#20#b", {'a', 'b'}, 0x20, 0},          // upper-case hex, a second colour
      {"#9#x", {'x'}, 0x90, 0},                     // one digit: the high nibble only
      {"#0a123456z", {'z'}, 0x0a, 0},               // no closing '#': ends after 8 characters
      {"^Aab^ac", {'A', 'B', 'c'}, 0x00, 0},
      {"^0n^1o", {'n', 'o'}, 0x00, 0},
      {"^0n", {'n'}, 0x00, kCellNoBackground},
      {"^+r", {'r'}, 0x00, kGuiRedrawCount},
      {"^+r^-s", {'r', 's'}, 0x00, 0},
      {"a^qb", {'a', 'b'}, 0x00, 0},                // '^' with anything else writes nothing
      {"#0a#", {}, 0x00, 0},                         // colour only: no cell
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    gui_clear(0, 0, kCols, kRows);
    const int end = gui_print_text(0, 0, c.text);
    ASSERT_EQ(end, static_cast<int>(c.cells.size()));
    EXPECT_EQ(gui_text_width(c.text), static_cast<int>(c.cells.size()));
    for (size_t i = 0; i < c.cells.size(); ++i) EXPECT_EQ(ch(static_cast<int>(i), 0), c.cells[i]) << "cell " << i;
    EXPECT_EQ(ch(static_cast<int>(c.cells.size()), 0), 255) << "nothing past the text";
    if (!c.cells.empty()) {
      const int last = static_cast<int>(c.cells.size()) - 1;
      EXPECT_EQ(col(last, 0), c.colour);
      EXPECT_EQ(attr(last, 0), c.attr);
    }
  }
}

TEST_F(GuiScreenTest, PrintClipsAtTheEdgesAndFormats) {
  // Reaching the right edge stops there without wrapping to the next row.
  EXPECT_EQ(gui_print(12, 1, "%s", "abcdefgh"), 20);
  EXPECT_EQ(ch(15, 1), 'd');
  EXPECT_EQ(ch(0, 2), 255);
  // Left of the screen and rows outside it write nothing but still count.
  EXPECT_EQ(gui_print(-2, 0, "xyz"), 1);
  EXPECT_EQ(ch(0, 0), 'z');
  EXPECT_EQ(gui_print(0, kRows, "row"), 3);
  EXPECT_EQ(gui_print(0, -1, "row"), 3);
  EXPECT_EQ(gui_print(0, 3, "%03d%s", 7, "#02#!"), 4);
  EXPECT_EQ(ch(0, 3), '0');
  EXPECT_EQ(ch(2, 3), '7');
  EXPECT_EQ(col(3, 3), 0x02);
  // A text longer than the formatting buffer is cut, not overrun.
  std::string big(3000, 'q');
  EXPECT_EQ(gui_print(0, 0, "%s", big.c_str()), kGuiPrintMax);
}

TEST_F(GuiScreenTest, ChangedCellsAreDrawnOnTheNextRedrawCountFrames) {
  EXPECT_EQ(render(), 0) << "a new screen draws nothing";
  gui_print(0, 0, "ab");
  for (int f = 0; f < kGuiRedrawCount; ++f) EXPECT_EQ(render(), 2) << "frame " << f;
  EXPECT_EQ(render(), 0);
  // Changed and changed back within one frame: nothing to draw.
  gui_print(0, 0, "xy");
  gui_print(0, 0, "ab");
  EXPECT_EQ(render(), 0);
  // A colour change alone counts.
  gui_print(0, 0, "#01#a");
  EXPECT_EQ(render(), 1);
  EXPECT_EQ(render(), 1);
  EXPECT_EQ(render(), 0);
  // Invalidated cells are drawn again, even one whose colour byte is 0xFF.
  gui_print(4, 0, "#ff#q");
  render();
  render();
  gui_invalidate(0, 0, kCols, 1);
  EXPECT_EQ(render(), 3);
  // Fill marks its cells changed, also when it writes what they held.
  render();
  gui_fill(0, 1, 3, 2, 0, 0x00);
  EXPECT_EQ(render(), 6);
  // Clear empties cells without drawing them.
  render();
  gui_clear(0, 0, kCols, kRows);
  EXPECT_EQ(render(), 0);
  EXPECT_EQ(ch(0, 0), 255);
}

TEST_F(GuiScreenTest, ForcedRedrawKeepsDrawingAnUnchangedCell) {
  gui_print(0, 0, "a");
  render();
  render();
  gui_print(0, 0, "^+a");  // the same content, forced
  EXPECT_EQ(render(), 1);
  EXPECT_EQ(render(), 1);
  EXPECT_EQ(render(), 0);
}

TEST_F(GuiScreenTest, CellsDrawOpaqueTransparentOrDimmed) {
  // Glyph 'A' (0x41): top row bits 0100 0001, a full bar in row 4.
  gui_print(0, 0, "#1a#A");
  render();
  const uint32_t fg = kGuiForeground[0xa], bg = gui_background[1];
  EXPECT_EQ(px(0, 0), bg);
  EXPECT_EQ(px(1, 0), fg);
  EXPECT_EQ(px(7, 0), fg);
  EXPECT_EQ(px(3, 4), fg);
  EXPECT_EQ(px(3, 5), bg);
  // No background: only the glyph's pixels change.
  gui_print(1, 0, "^0#1a#A");
  render();
  EXPECT_EQ(px(8, 0), 0x123456u);
  EXPECT_EQ(px(9, 0), fg);
  // Dimmed: the picture underneath at a quarter plus three quarters of the background.
  std::vector<uint32_t> under(pixels.size(), 0x804020);
  gui_print(2, 0, "^0#6a#A");
  gui.attribute[2] |= kCellDimmed;
  render(0, under.data());
  const uint32_t b6 = gui_background[6];  // 0x0000FF
  EXPECT_EQ(px(16, 0), 0x201008u + ((b6 & 255) * 192 >> 8));
  EXPECT_EQ(px(17, 0), fg);
}

TEST_F(GuiScreenTest, RowColourFollowsTheSelectedRow) {
  gui_print(0, 0, "#70#x");
  render();
  render();
  const uint32_t saved = gui_background[7];
  gui_set_row_colour(0x008000);
  EXPECT_EQ(render(), 1) << "cells on background 7 are drawn again";
  EXPECT_EQ(px(0, 1), 0x008000u);
  gui_set_row_colour(saved);
}

TEST_F(GuiScreenTest, CursorInvertsItsBottomRowInTheFirstHalfOfEachSecond) {
  gui_print(3, 1, "#00#   ");
  render();
  render();
  gui_cursor_move(3, 1);
  gui_cursor_on();
  render(1200);  // first half of a second
  const int y = 1 * 8 + 7, x0 = 3 * 8;
  EXPECT_EQ(px(x0, y), 0u) << "pixel 0 stays";
  for (int x = 1; x <= 6; ++x) EXPECT_EQ(px(x0 + x, y), 0xFFFFFFu) << x;
  EXPECT_EQ(px(x0 + 7, y), 0u);
  render(1300);
  EXPECT_EQ(px(x0 + 1, y), 0xFFFFFFu) << "shown once, not flipped every frame";
  render(1700);  // second half: the cell is drawn again
  EXPECT_EQ(px(x0 + 1, y), 0u);
  render(2100);
  EXPECT_EQ(px(x0 + 1, y), 0xFFFFFFu);
  // Moving takes the inversion off the old cell.
  gui_cursor_move(5, 1);
  render(2200);
  EXPECT_EQ(px(x0 + 1, y), 0u);
  EXPECT_EQ(px(5 * 8 + 1, y), 0xFFFFFFu);
  gui_cursor_off();
  render(2300);
  EXPECT_EQ(px(5 * 8 + 1, y), 0u);
}

TEST(GuiLabelCase, UpperCasesAndTurnsDigitsIntoGlyphs) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"crs", "CRS"},
      {"mix1", "MIX~1~"},
      {"a0b", "A~10~B"},
      {"x~17~y", "X~17~Y"},        // digits inside a glyph sequence stay
      {"#0a#lum", "#0a#LUM"},      // and so do colour sequences
      {"##9", "##~9~"},
  };
  for (const auto& c : cases) {
    char out[64];
    gui_label_case(c.in, out, sizeof out);
    EXPECT_STREQ(out, c.out) << c.in;
  }
  char small[5];
  gui_label_case("abc1", small, sizeof small);
  EXPECT_STREQ(small, "ABC") << "a glyph that does not fit is left out whole";
}

}  // namespace
