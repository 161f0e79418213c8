/*
 * Tests the two text paths. The first is the GUI bitmap font: a file of 8-byte rows per glyph, 256
 * glyphs in 2048 bytes, turned into 10×10 masks that hold the glyph (255) and its outline (1). The
 * second is outline fonts rendered by `render_text` through FreeType. `GuiFontTest` writes font
 * files under the test root and frees the GUI font afterwards. `TextTest` links the system DejaVu
 * font into `fonts/`, skips when that font is not installed, and starts and stops the text engine
 * around each test. `freetype_ink` and `text_advance` call FreeType directly, so rendered pixels
 * and picture sizes are checked against an independent layout.
 */
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "console_font.h"
#include "data/pack.h"
#include "gfx/text.h"
#include "gfx_test_util.h"

using namespace vx;

namespace {

const char* kSystemFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// ---- The GUI font -----------------------------------------------------------------------

struct GuiFontTest : vx::test::GfxEnv {
  void TearDown() override {
    gui_font_free();
    GfxEnv::TearDown();
  }
  // The file lands at the fixed path that `load_gui_font` reads, under the test root.
  void write_font(std::vector<uint8_t> bytes) { write_file("vexmira/gui/guidev6.fnt", bytes); }
};

TEST_F(GuiFontTest, MasksCarryTheGlyphAndItsOutline) {
  // Glyph g's rows are bytes g*8 to g*8+7, most significant bit leftmost.
  std::vector<uint8_t> font(2048, 0);
  font[65 * 8 + 2] = 0x10;                                   // glyph 65: one pixel at column 3, row 2
  for (int r = 0; r < 8; ++r) font[66 * 8 + r] = 0xFF;       // glyph 66: the whole cell
  write_font(font);
  // The grid is the screen size in 8-pixel cells: 640/8 = 80 columns and 200/8 = 25 rows.
  ASSERT_EQ(load_gui_font(640, 200), 0);
  EXPECT_EQ(gui_grid_columns(), 80);
  EXPECT_EQ(gui_grid_rows(), 25);
  // Code 321 (65 + 256) reads glyph 65's rows.
  EXPECT_EQ(gui_glyph(65 + 256)[2], 0x10) << "codes wrap at 256";

  const picture& a = gui_glyph_mask(65);
  ASSERT_EQ(a.format, kPicMask);
  ASSERT_EQ(a.width, 10);
  // The mask is the 8×8 cell plus one pixel of border on every side, so glyph pixel (3, 2) lands
  // at mask (4, 3).
  ASSERT_EQ(a.height, 10);
  // The glyph pixel sits one pixel in; around it everything but the above-right and
  // below-left diagonals is outline.
  const char* want[10] = {
      "..........",  //
      "..........",  //
      "...11.....",  //
      "...1#1....",  //
      "....11....",  //
      "..........", "..........", "..........", "..........", "..........",
  };
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) {
      const uint8_t v = a.bytes()[y * 10 + x];
      const char c = v == 255 ? '#' : v == 1 ? '1' : v == 0 ? '.' : '?';
      EXPECT_EQ(c, want[y][x]) << x << "," << y;
    }

  // A full cell: the ring round it, without the two corners the outline leaves out.
  const picture& b = gui_glyph_mask(66);
  // With the full cell at mask (1..8, 1..8), byte 0 is (0, 0), byte 9 is (9, 0), byte 90 is (0, 9)
  // and byte 99 is (9, 9).
  EXPECT_EQ(b.bytes()[0], 1);           // above-left of (1, 1)
  EXPECT_EQ(b.bytes()[9], 0);           // above-right corner
  EXPECT_EQ(b.bytes()[9 * 10], 0);      // below-left corner
  EXPECT_EQ(b.bytes()[99], 1);          // below-right of (8, 8)
  EXPECT_EQ(b.bytes()[5 * 10 + 5], 255);

  // Glyph 0 of an all-zero font is all zeros.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(gui_glyph_mask(0).bytes()[i], 0);
}

TEST_F(GuiFontTest, MissingOrShortFontsLeaveEmptyGlyphs) {
  // 523 bytes reach only rows 0 to 2 of glyph 65; the load still returns 0 and the missing bytes
  // read as 0.
  std::vector<uint8_t> shortfont(65 * 8 + 3, 0);
  shortfont[65 * 8 + 2] = 0x10;
  shortfont[64 * 8] = 0xFF;
  write_font(shortfont);
  EXPECT_EQ(load_gui_font(80, 80), 0);
  EXPECT_EQ(gui_glyph(64)[0], 0xFF);
  EXPECT_EQ(gui_glyph(65)[2], 0x10);
  EXPECT_EQ(gui_glyph(65)[3], 0) << "past the end of the file";

  std::filesystem::remove(root / "vexmira/gui/guidev6.fnt");
  // A missing file gives -1, yet each of the `kGuiGlyphs` masks is still allocated and blank.
  EXPECT_EQ(load_gui_font(80, 80), -1);
  for (int g = 0; g < kGuiGlyphs; ++g) {
    ASSERT_NE(gui_glyph_mask(g).pixels, nullptr);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(gui_glyph_mask(g).bytes()[i], 0) << g;
  }
}

TEST_F(GuiFontTest, TextOverVideoUsesTheMasksAndClips) {
  std::vector<uint8_t> font(2048, 0);
  font['I' * 8 + 0] = 0x80;  // one pixel at the top-left of the glyph
  write_font(font);
  ASSERT_EQ(load_gui_font(64, 48), 0);
  // The frame is `kW`×`kH` pixels, all set to the colour 0x123456.
  auto f = frame(0x123456);
  // Two glyphs from x = -8: the first lies wholly outside, the second starts at 0.
  EXPECT_EQ(draw_gui_text(f.data(), kW, kH, -8, -1, "II", 0xFFFFFF, 0x000001), 8);
  // Mask (0, 0) of the second glyph sits at frame (0, -1), so the glyph pixel at mask (1, 1) shows
  // at frame (1, 0).
  EXPECT_EQ(f[0 * kW + 1], 0xFFFFFFu);  // glyph pixel at mask (1, 1), one row cut off the top
  EXPECT_EQ(f[0 * kW + 0], 0x000001u);  // left of it: outline
  EXPECT_EQ(f[1 * kW + 1], 0x000001u);  // below it: outline
  EXPECT_EQ(f[1 * kW + 0], 0x123456u);  // below-left is left out
  EXPECT_EQ(f[5 * kW + 5], 0x123456u);  // the rest of the cell shows the video
  // Drawing past the right and bottom edges writes nothing outside the frame.
  draw_gui_text(f.data(), kW, kH, kW - 3, kH - 2, "IIII", 0xFFFFFF, 1);
  // The first glyph's pixel at mask (1, 1) lands at (`kW` - 2, `kH` - 1), the last row; everything
  // beyond is clipped.
  EXPECT_EQ(f[static_cast<size_t>(kH - 1) * kW + kW - 2], 0xFFFFFFu);
}

// The font the build makes: the GUI's own glyphs drawn, the characters from the console font.
TEST_F(GuiFontTest, BuiltFontDrawsTheGuisOwnGlyphs) {
  const std::filesystem::path built = std::filesystem::path(VX_BINARY_DIR) / "dat/vexmira/gui/guidev6.fnt";
  // This test needs a build-tree file; without it the test is skipped, not failed.
  if (!std::filesystem::exists(built)) GTEST_SKIP() << "GUI font not generated in this build tree (target show_data)";
  vxtools::ConsoleFont console;
  std::string why;
  if (!vxtools::read_console_font(vxtools::kConsoleFont, console, why)) GTEST_SKIP() << why;
  write_font(read_file(built));
  ASSERT_EQ(load_gui_font(640, 480), 0);

  std::vector<vxtools::Glyph8> boxes;
  for (const auto& [cp, index] : console.by_code_point)
    if (vxtools::is_box_drawing(cp)) boxes.push_back(console.glyphs[index]);
  // The console font is expected to hold more than 100 box-drawing glyphs to compare against.
  ASSERT_GT(boxes.size(), 100u);
  std::set<uint64_t> seen;
  for (uint8_t code : kGuiOwnGlyphs) {
    const picture& m = gui_glyph_mask(code);
    int ink = 0;
    // Ink counts mask bytes at 255 only, so outline pixels do not count.
    for (int i = 0; i < 100; ++i) ink += m.bytes()[i] == 255;
    EXPECT_GT(ink, 0) << "glyph " << int(code) << " is empty";
    const uint8_t* rows = gui_glyph(code);
    for (const auto& b : boxes)
      EXPECT_FALSE(std::equal(b.begin(), b.end(), rows)) << "glyph " << int(code) << " is a box-drawing character";
    uint64_t key = 0;
    // The 8 rows are packed into a 64-bit key, so two glyphs with identical rows collide in
    // `seen`.
    for (int r = 0; r < 8; ++r) key = key << 8 | rows[r];
    EXPECT_TRUE(seen.insert(key).second) << "glyph " << int(code) << " repeats another";
  }
  // Printable characters are the console font's.
  for (int c = 32; c < 127; ++c) {
    const vxtools::Glyph8* want = console.find(static_cast<uint32_t>(c));
    ASSERT_NE(want, nullptr) << c;
    EXPECT_TRUE(std::equal(want->begin(), want->end(), gui_glyph(c))) << "character " << c;
  }
}

// ---- Outline fonts ----------------------------------------------------------------------

struct TextTest : vx::test::GfxEnv {
  void SetUp() override {
    GfxEnv::SetUp();
    // Skipping in SetUp skips the test body as well.
    if (!std::filesystem::exists(kSystemFont)) GTEST_SKIP() << "fonts-dejavu-core not installed";
    link_font("fonts/sans.ttf");
    ASSERT_EQ(text_engine_init(), 0);
  }
  void TearDown() override {
    text_engine_shutdown();
    pack_close();
    GfxEnv::TearDown();
  }
  void link_font(const std::string& rel) {
    std::filesystem::create_directories((root / rel).parent_path());
    // The font is linked rather than copied, so each test reads the system file through `fonts/`.
    std::filesystem::create_symlink(kSystemFont, root / rel);
  }
};

// Where FreeType itself puts the ink of `text` at `size` pixels: glyph by glyph from the
// pen at (margin, first baseline), advances rounded up.
std::set<std::pair<int, int>> freetype_ink(const char* text, int size, int margin_x, int baseline_row) {
  std::set<std::pair<int, int>> ink;
  FT_Library lib;
  FT_Face face;
  EXPECT_EQ(FT_Init_FreeType(&lib), 0);
  EXPECT_EQ(FT_New_Face(lib, kSystemFont, 0, &face), 0);
  // The size is given in 26.6 fixed point; a resolution of 0 means FreeType's default of 72 dpi,
  // so `size` is in pixels.
  FT_Set_Char_Size(face, 0, size * 64, 0, 0);
  int pen = margin_x;
  for (const char* c = text; *c; ++c) {
    EXPECT_EQ(FT_Load_Char(face, static_cast<unsigned char>(*c), FT_LOAD_RENDER), 0);
    const FT_GlyphSlot g = face->glyph;
    for (unsigned r = 0; r < g->bitmap.rows; ++r)
      for (unsigned x = 0; x < g->bitmap.width; ++x)
        if (g->bitmap.buffer[r * g->bitmap.pitch + x])
          ink.insert({pen + g->bitmap_left + static_cast<int>(x), baseline_row - g->bitmap_top + static_cast<int>(r)});
    // Each advance is rounded up to whole pixels; 832/64 = 13 stays 13, while 840/64 = 13.125
    // becomes 14.
    pen += static_cast<int>(std::ceil(g->metrics.horiAdvance / 64.0));
  }
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  return ink;
}

int text_advance(const char* text, int size) {
  FT_Library lib;
  FT_Face face;
  FT_Init_FreeType(&lib);
  FT_New_Face(lib, kSystemFont, 0, &face);
  FT_Set_Char_Size(face, 0, size * 64, 0, 0);
  int w = 0;
  for (const char* c = text; *c; ++c)
    if (FT_Load_Char(face, static_cast<unsigned char>(*c), FT_LOAD_DEFAULT) == 0)
      w += static_cast<int>(std::ceil(face->glyph->metrics.horiAdvance / 64.0));
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  return w;
}

TEST_F(TextTest, GlyphsLandWhereFreeTypePutsThem) {
  const int size = 24, mx = 5, my = 3;
  picture p;
  // The arguments read as text, two-byte flag, length (-1 for all), font path, size in pixels,
  // stretch, line spacing, output picture, x and y margins, and buffer reuse.
  ASSERT_EQ(render_text("Ag,", false, -1, "fonts\\sans.ttf", size, 1.0f, 1.0f, p, mx, my, false), 0);
  ASSERT_EQ(p.format, kPicMask);
  // One line: the first baseline lies size + margin below the top.
  const auto want = freetype_ink("Ag,", size, mx, my + size);
  std::set<std::pair<int, int>> got;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const uint8_t v = p.bytes()[y * p.width + x];
      if (v) got.insert({x, y});
      // Coverage comes out quantised to five levels.
      ASSERT_TRUE(v == 0 || v == 64 || v == 128 || v == 192 || v == 255) << int(v);
    }
  EXPECT_FALSE(want.empty());
  EXPECT_EQ(got, want);
  free_picture(p);
}

TEST_F(TextTest, PictureSizeFollowsLinesAndMargins) {
  const int size = 20;
  const int adv = text_advance("Hello", size);
  struct Case {
    const char* text;
    float spacing;
    int mx, my;
    int width, height;
  } cases[] = {
      {"Hello", 1.0f, 0, 0, (adv & ~3) + 4, 2 * size + 1},
      {"Hello", 1.0f, 7, 2, ((adv + 14) & ~3) + 4, 2 * size + 1 + 4},
      {"Hel\rlo", 1.0f, 0, 0, (adv & ~3) + 4, 2 * size + 1},                      // "\r" takes no room
      {"Hello\nHel", 1.0f, 0, 0, (adv & ~3) + 4, 2 * size + 1 + size},            // one line step taller
      {"Hel\nHello\n", 1.5f, 0, 0, (adv & ~3) + 4, 2 * size + 1 + 2 * 30},        // the step is truncated
      {"", 1.0f, 0, 0, 4, 2 * size + 1},
  };
  for (const Case& c : cases) {
    picture p;
    ASSERT_EQ(render_text(c.text, false, -1, "fonts\\sans.ttf", size, 1.0f, c.spacing, p, c.mx, c.my, false), 0)
        << c.text;
    EXPECT_EQ(p.width, c.width) << c.text;
    EXPECT_EQ(p.height, c.height) << c.text;
    free_picture(p);
  }
  // A length shorter than the text takes only that many characters.
  picture p, q;
  ASSERT_EQ(render_text("Hello, world", false, 5, "fonts\\sans.ttf", size, 1.0f, 1.0f, p, 0, 0, false), 0);
  ASSERT_EQ(render_text("Hello", false, -1, "fonts\\sans.ttf", size, 1.0f, 1.0f, q, 0, 0, false), 0);
  EXPECT_EQ(p.width, q.width);
  EXPECT_EQ(std::vector<uint8_t>(p.bytes(), p.bytes() + p.width * p.height),
            std::vector<uint8_t>(q.bytes(), q.bytes() + q.width * q.height));
  // Twice as wide a stretch: about twice the advances.
  ASSERT_EQ(render_text("Hello", false, -1, "fonts\\sans.ttf", size, 2.0f, 1.0f, p, 0, 0, false), 0);
  // The tolerance of 8 allows for the rounding of each advance and of the width to a multiple of
  // 4.
  EXPECT_NEAR(p.width, 2 * q.width, 8);
  free_picture(p);
  free_picture(q);
}

TEST_F(TextTest, TwoByteTextReadsCharacterPairs) {
  // "A", "B" and the Cyrillic letter U+0416, low byte first, then a zero character.
  const char wide[] = {'A', 0, 'B', 0, 0x16, 0x04, 0, 0};
  picture two, one, zhe;
  // In two-byte mode the length counts characters, not bytes: 2 takes "A" and "B".
  ASSERT_EQ(render_text(wide, true, 2, "fonts\\sans.ttf", 16, 1.0f, 1.0f, two, 0, 0, false), 0);
  ASSERT_EQ(render_text("AB", false, -1, "fonts\\sans.ttf", 16, 1.0f, 1.0f, one, 0, 0, false), 0);
  ASSERT_EQ(two.width, one.width);
  EXPECT_EQ(std::vector<uint8_t>(two.bytes(), two.bytes() + two.width * two.height),
            std::vector<uint8_t>(one.bytes(), one.bytes() + one.width * one.height));
  ASSERT_EQ(render_text(wide, true, -1, "fonts\\sans.ttf", 16, 1.0f, 1.0f, zhe, 0, 0, false), 0);
  EXPECT_GT(zhe.width, two.width) << "three characters up to the zero character";
  int ink = 0;
  // The last 4 columns are skipped because they can be padding from the rounded width.
  for (int x = two.width; x < zhe.width - 4; ++x)
    for (int y = 0; y < zhe.height; ++y) ink += zhe.bytes()[y * zhe.width + x] != 0;
  EXPECT_GT(ink, 20) << "the third character is a letter, not two control bytes";
  free_picture(two);
  free_picture(one);
  free_picture(zhe);
}

TEST_F(TextTest, FailuresSayWhyAndLeaveThePicture) {
  picture p;
  ASSERT_EQ(render_text("x", false, -1, "fonts\\sans.ttf", 12, 1.0f, 1.0f, p, 0, 0, false), 0);
  void* kept = p.pixels;
  const int w = p.width;
  struct Case {
    const char* font;
    const char* message;
  } cases[] = {
      {"fonts\\missing.ttf", "!! freetype: can't load fonts\\missing.ttf font !!"},
      {"..\\fonts\\sans.ttf", "!! freetype: can't load ..\\fonts\\sans.ttf font !!"},
      {"vexmira\\gui\\guidev6.fnt", "!! freetype: can't load vexmira\\gui\\guidev6.fnt font !!"},
  };
  // The file exists but is not a font, so the third case fails at loading rather than at finding
  // the file.
  write_file("vexmira/gui/guidev6.fnt", std::vector<uint8_t>(2048, 1));
  for (const Case& c : cases) {
    log_reset();
    // With the reuse flag set, a failure returns 1 and leaves the old buffer and width untouched.
    EXPECT_EQ(render_text("x", false, -1, c.font, 12, 1.0f, 1.0f, p, 0, 0, true), 1) << c.font;
    EXPECT_TRUE(logged(c.message)) << c.font;
    EXPECT_EQ(p.pixels, kept);
    EXPECT_EQ(p.width, w);
  }
  // Reuse keeps the buffer for a picture of the same size and replaces it otherwise.
  ASSERT_EQ(render_text("x", false, -1, "fonts\\sans.ttf", 12, 1.0f, 1.0f, p, 0, 0, true), 0);
  // The same text at the same size gives the same buffer back.
  EXPECT_EQ(p.pixels, kept);
  ASSERT_EQ(render_text("xxxxxxxx", false, -1, "fonts\\sans.ttf", 12, 1.0f, 1.0f, p, 0, 0, true), 0);
  EXPECT_GT(p.width, w);
  // More than a picture can hold.
  log_reset();
  // The height is 2 × 4000 + 1 = 8001 plus eight newlines of 4000 × 3.0 = 12000 each: 8001 + 96000
  // = 104001, the number the message reports.
  EXPECT_EQ(render_text("x\n\n\n\n\n\n\n\n", false, -1, "fonts\\sans.ttf", 4000, 1.0f, 3.0f, p, 0, 0, false), 1);
  ASSERT_EQ(log_lines().size(), 1u);
  EXPECT_EQ(log_lines()[0].rfind("!! freetype: no memory for allocing image (", 0), 0u) << log_lines()[0];
  EXPECT_NE(log_lines()[0].find(" x 104001)"), std::string::npos) << log_lines()[0];
  // Unlike a font failure, this one leaves the picture without pixels.
  EXPECT_EQ(p.pixels, nullptr);

  text_engine_shutdown();
  log_reset();
  // After shutdown, rendering fails and logs, rather than opening a face.
  EXPECT_EQ(render_text("x", false, -1, "fonts\\sans.ttf", 12, 1.0f, 1.0f, p, 0, 0, false), 1);
  EXPECT_TRUE(logged("!! freetype uninitialised !!"));
}

TEST_F(TextTest, ThirtyTwoFacesStayOpenAndNoMore) {
  // f33 is linked but never used; f32 is the first face past the limit.
  for (int i = 1; i <= 33; ++i) link_font("fonts/f" + std::to_string(i) + ".ttf");
  picture p;
  for (int i = 1; i <= 31; ++i) {
    const std::string name = "fonts\\f" + std::to_string(i) + ".ttf";
    ASSERT_EQ(render_text("a", false, -1, name.c_str(), 10, 1.0f, 1.0f, p, 0, 0, false), 0) << name;
  }
  // sans.ttf was not opened yet: it is the 32nd face.
  ASSERT_EQ(render_text("a", false, -1, "fonts\\sans.ttf", 10, 1.0f, 1.0f, p, 0, 0, false), 0);
  log_reset();
  // The 33rd distinct face is refused with the ordinary "can't load" message.
  EXPECT_EQ(render_text("a", false, -1, "fonts\\f32.ttf", 10, 1.0f, 1.0f, p, 0, 0, false), 1);
  EXPECT_TRUE(logged("!! freetype: can't load fonts\\f32.ttf font !!"));
  EXPECT_EQ(render_text("a", false, -1, "fonts\\f7.ttf", 10, 1.0f, 1.0f, p, 0, 0, false), 0) << "cached faces still work";
  free_picture(p);
}

TEST_F(TextTest, FontsInThePackAreReadInPlace) {
  std::vector<uint8_t> bytes = read_file(kSystemFont);
  // The third field is set from `pack_kind_is_raw`, and the assert requires it to be true for a
  // `.ttf` name.
  std::vector<PackInput> in{{"fonts\\packed.ttf", bytes, pack_kind_is_raw("fonts\\packed.ttf")}};
  ASSERT_TRUE(in[0].raw);
  std::vector<uint8_t> container;
  std::string err;
  ASSERT_TRUE(pack_encode(in, container, &err)) << err;
  // Behind some bytes of "program", as the pack travels appended to the executable.
  std::vector<uint8_t> file(1000 + container.size(), 0x90);
  std::copy(container.begin(), container.end(), file.begin() + 1000);
  write_file("show.bin", file);
  ASSERT_EQ(pack_open_file((root / "show.bin").c_str()), 0);

  picture from_pack, from_tree;
  // The pack name is looked up in upper case, so pack lookups ignore case.
  ASSERT_EQ(render_text("Pack", false, -1, "FONTS\\PACKED.TTF", 18, 1.0f, 1.0f, from_pack, 2, 2, false), 0);
  ASSERT_EQ(render_text("Pack", false, -1, "fonts\\sans.ttf", 18, 1.0f, 1.0f, from_tree, 2, 2, false), 0);
  ASSERT_EQ(from_pack.width, from_tree.width);
  // The pack font and the tree font are the same bytes, so the pictures must match exactly.
  EXPECT_EQ(std::vector<uint8_t>(from_pack.bytes(), from_pack.bytes() + from_pack.width * from_pack.height),
            std::vector<uint8_t>(from_tree.bytes(), from_tree.bytes() + from_tree.width * from_tree.height));
  free_picture(from_pack);
  free_picture(from_tree);
}

TEST_F(TextTest, TextConcurrencyRowsTakeTurns) {
  picture want;
  ASSERT_EQ(render_text("Rows", false, -1, "fonts\\sans.ttf", 22, 1.3f, 1.0f, want, 1, 1, false), 0);
  std::vector<std::thread> rows;
  // Each thread writes only its own element of `same`, so the counts need no lock.
  std::vector<int> same(4, 0);
  for (int r = 0; r < 4; ++r)
    rows.emplace_back([&, r] {
      picture p;
      for (int i = 0; i < 20; ++i) {
        // The first call allocates and the later calls reuse `p`; a failure ends the thread early,
        // leaving its count below 20.
        if (render_text("Rows", false, -1, "fonts\\sans.ttf", 22, 1.3f, 1.0f, p, 1, 1, i > 0) != 0) return;
        same[r] += p.width == want.width && std::equal(p.bytes(), p.bytes() + p.width * p.height, want.bytes());
      }
      free_picture(p);
    });
  for (auto& t : rows) t.join();
  for (int r = 0; r < 4; ++r) EXPECT_EQ(same[r], 20) << "row " << r;
  free_picture(want);
}

}  // namespace
