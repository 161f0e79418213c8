// Text: the GUI's 8 x 8 bitmap font with its outlined glyph masks, and outline (TrueType)
// fonts rendered through FreeType into one-byte pictures.
#pragma once
#include <cstdint>

#include "gfx/picture.h"

namespace vx {

// ---- The GUI font ---------------------------------------------------------------------

constexpr const char* kGuiFontName = "vexmira\\gui\\guidev6.fnt";
constexpr int kGuiGlyphs = 256;
constexpr int kGuiCell = 8;       // glyphs are 8 x 8, one byte per row, bit 7 leftmost
constexpr int kGuiMaskSide = 10;  // the glyph at (1, 1) with a one-pixel outline around it

// Glyph codes the GUI's panels draw with besides the printable characters; the font's
// generator draws each of them.
namespace gui_glyphs {
constexpr uint8_t kSmallDigit0 = 0;  // 0..9: small digits ("CROSSFADE~1~", digit-glyph mode)
constexpr uint8_t kMusic = 14;       // the timeline's music toggle
constexpr uint8_t kTitleRight = 16, kTitleLeft = 17, kTitleFill = 181;  // title bars, steppers
constexpr uint8_t kArrowUp = 24, kArrowDown = 25;
constexpr uint8_t kCapNone = 132, kCapLeft = 133, kCapRight = 134, kCapInit = 135;  // button caps
constexpr uint8_t kLabelEnd = 140, kInvert = 141, kLabelStart = 150;
constexpr uint8_t kNameMark = 151, kHeaderMark = 152, kTimeDistort = 159;
constexpr uint8_t kSwitchOff = 160, kSwitchOff2 = 161, kSwitchOn = 162, kSwitchOn2 = 163;  // two cells each
constexpr uint8_t kHeaderFill = 165, kSwitchGap = 166, kSliderTrack = 167;
constexpr uint8_t kSliderLeft = 169, kSliderRight = 170, kCapEmpty = 174, kCapSmall = 175;
constexpr uint8_t kBracketRight = 182, kBracketLeft = 183;
constexpr uint8_t kMidiLearn = 213;  // 213..215: the learn indicator, three cells
constexpr uint8_t kNoDevice = 221, kGenerator = 241, kMarker = 251;
}  // namespace gui_glyphs

constexpr uint8_t kGuiOwnGlyphs[] = {0,   1,   2,   3,   4,   5,   6,   7,   8,   9,   14,  16,  17,
                                     24,  25,  132, 133, 134, 135, 140, 141, 150, 151, 152, 159, 160,
                                     161, 162, 163, 165, 166, 167, 169, 170, 174, 175, 181, 182, 183,
                                     213, 214, 215, 221, 241, 251};

// Reads the GUI font and builds the 256 glyph masks: format 1, 10 x 10, glyph pixels 255,
// outline pixels 1 (above, left, above-left, right, below and below-right of every glyph
// pixel), the rest 0. The character grid is gui_width / 8 by gui_height / 8 cells. A font
// that cannot be read leaves every glyph empty and returns -1; a short file fills what it
// holds. Call again to reload.
int load_gui_font(int gui_width, int gui_height);
// Rows of glyph `code` (taken modulo 256): 8 bytes, top row first.
const uint8_t* gui_glyph(int code);
// The outlined mask of glyph `code` (modulo 256); empty pictures before load_gui_font.
const picture& gui_glyph_mask(int code);
int gui_grid_columns();
int gui_grid_rows();
void gui_font_free();

// Draws text over a frame of width x height pixels with the glyph masks, one glyph every 8
// pixels from (x, y) (the mask's top-left, so the glyph itself starts one pixel further in):
// glyph pixels in `colour`, outline pixels in `outline`, other pixels untouched. Clipped to
// the frame. Returns the x after the text.
int draw_gui_text(uint32_t* frame, int width, int height, int x, int y, const char* text, uint32_t colour,
                  uint32_t outline);

// ---- Outline fonts --------------------------------------------------------------------

constexpr int kFontCacheMax = 32;
constexpr int kFontPathMax = 259;

// Starts FreeType. 0, or -1 after "!! error freetype init !!" (render_text then fails).
int text_engine_init();
// Closes every cached face and FreeType itself.
void text_engine_shutdown();

// Renders text into `target` as a format-1 picture in the five grey levels 0, 64, 128, 192
// and 255. `font` is a data name ("vexmira\fonts\title.ttf"): a raw pack entry is read in
// place from the container, anything else from the pack's bytes or the data tree; up to 32
// faces stay open for the run. Characters are single bytes, or with two_byte pairs of bytes
// low byte first; `length` counts characters, -1 up to a zero character (in two-byte text
// two zero bytes). "\r" is skipped,
// "\n" starts a new line. `size` is in points (pixels at the default resolution), scale_x
// stretches the advances and glyphs, line_spacing times the size is the line step.
//   width  = (widest line + 2 x margin_x) rounded down to a multiple of 4, plus 4
//   height = 2 x size + (lines - 1) x line step + 1 + 2 x margin_y
// With reuse the target keeps its buffer when it is a format-1 picture of exactly that
// size (it is cleared first); otherwise new pixels are made. 0 on success; 1 after one of
// the engine's messages, the target then as it was, or without pixels when they could not
// be made.
// Serialised: callers on different render threads take turns.
int render_text(const char* text, bool two_byte, int length, const char* font, int size, float scale_x,
                float line_spacing, picture& target, int margin_x, int margin_y, bool reuse);

}  // namespace vx
