// The ms-dos source's ways in and out beside its entry procedure: the keyboard while a row
// holds it, the drawing of its text screen, and what tests and benchmarks read of it.
#pragma once
#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "sources/msdos_bios.h"

namespace vx {

// Character cells of the text screen in the row's picture, in pixels.
constexpr int kMsdosCellWidth = 16, kMsdosCellHeight = 28;

// A key from the platform (pressed or released) for the emulated PC. While a row holds the
// source, the key goes to the PC's keyboard as its set-1 scan code (from the event's scan
// code, or its virtual-key code when the scan code is 0) and the result is true; otherwise,
// or for a key without a scan code, nothing happens and the result is false.
bool msdos_key_event(const plat::Event& ev);

// Draws the text screen into a frame of width x height pixels: every cell a 16 x 28 block in
// its background colour with its character in its foreground colour, the cursor a bar 12
// pixels wide and 2 high at the bottom of its cell; the rest of the frame black. `glyph`
// gives the 8 rows of a character, one byte a row, bit 7 leftmost (the GUI font's form);
// without it the cells are drawn without their characters.
using GlyphRows = const uint8_t* (*)(int code);
void msdos_draw_screen(uint32_t* frame, int width, int height, const pc::TextScreen& s, GlyphRows glyph);

// The text screen as the last render left it, and the instructions that render ran.
void msdos_text_screen(pc::TextScreen& out);
int msdos_last_instructions();

// The folder the images are read from at load, "" for the working folder (tests).
void msdos_set_image_folder(const std::string& dir);

}  // namespace vx
