// Blits: pictures drawn into frames of the render size with the engine's blend modes.
// Every blit takes the destination frame, x and y, width and height (-1 = the picture's),
// the picture, the source x and y and, where it has one, a level (0..255) or a key. The
// rectangle is clipped against the frame and the picture; an empty one, a picture without
// pixels or one of the other format draws nothing.
#pragma once
#include <cstdint>

#include "gfx/picture.h"

namespace vx {

// A clipped blit rectangle.
struct BlitRect {
  int x, y, w, h, sx, sy;
};
// Clips the request against a frame of frame_w x frame_h and the picture; false when empty.
bool clip_blit(int frame_w, int frame_h, int x, int y, int w, int h, const picture& pic, int sx, int sy,
               BlitRect& out);

// Zeroes a frame (the work frame when none is given), render_width x render_height pixels.
void clear_frame(uint32_t* frame = nullptr);

// Format 2 sources.
void blit_copy(uint32_t* dst, int x, int y, int w, int h, const picture& pic, int sx = 0, int sy = 0);
// d = min(255, d + s) per colour byte.
void blit_add(uint32_t* dst, int x, int y, int w, int h, const picture& pic, int sx = 0, int sy = 0);
// d = min(255, d + s * level / 256).
void blit_add_level(uint32_t* dst, int x, int y, int w, int h, const picture& pic, int sx, int sy, int level);
// d = T[s][d].
void blit_multiply(uint32_t* dst, int x, int y, int w, int h, const picture& pic, int sx = 0, int sy = 0);
// a = source alpha / 2 at level 255, else source alpha * level / 512; d = T[a][s] + T[127 - a][d].
// With blend off it is blit_copy.
void blit_alpha(uint32_t* dst, int x, int y, int w, int h, const picture& pic, int sx, int sy, int level,
                bool blend = true);
// As blit_alpha at full level, each source byte first scaled by the tint's byte / 256.
void blit_alpha_tinted(uint32_t* dst, int x, int y, int w, int h, const picture& pic, int sx, int sy,
                       uint32_t tint);
// Copies all but the pixels equal to 0xFF000000 + key (the form of a 24-bit TGA's colour).
void blit_keyed(uint32_t* dst, int x, int y, int w, int h, const picture& pic, int sx, int sy, uint32_t key);

// Format 1 sources.
void blit_grey(uint32_t* dst, int x, int y, int w, int h, const picture& pic, int sx = 0, int sy = 0);
void blit_grey_add_level(uint32_t* dst, int x, int y, int w, int h, const picture& pic, int sx, int sy,
                         int level);
// L = level / 2: d = T[L][v] + T[127 - L][d].
void blit_grey_cross(uint32_t* dst, int x, int y, int w, int h, const picture& pic, int sx, int sy, int level);
void blit_grey_keyed(uint32_t* dst, int x, int y, int w, int h, const picture& pic, int sx, int sy, int key);

}  // namespace vx
