// Drawing helpers: pixels, lines, rectangles, circles, strip-font text, Bezier points,
// thumbnails and previews, and the blits into the GUI surface. Frame helpers draw into
// frames of the render size and never write outside them.
#pragma once
#include <cstdint>

#include "gfx/picture.h"

namespace vx {

// ---- Frame helpers (colour words are 0x00RRGGBB) -------------------------------------
void put_pixel(uint32_t* frame, int x, int y, uint32_t colour);
// d = d * (255 - a) / 256 + c * a / 256 per colour byte; the fourth byte is kept.
void blend_pixel(uint32_t* frame, int x, int y, uint32_t colour, int level);

void draw_line(uint32_t* frame, int x0, int y0, int x1, int y1, int red, int green, int blue);
// Antialiased: two pixels across the line share the colour by the line's fraction.
void blend_line(uint32_t* frame, int x0, int y0, int x1, int y1, int red, int green, int blue, int level,
                bool skip_first);
// Every step-th position along the major axis only.
void draw_line_stepped(uint32_t* frame, int x0, int y0, int x1, int y1, int red, int green, int blue, int step);
void blend_line_stepped(uint32_t* frame, int x0, int y0, int x1, int y1, int red, int green, int blue,
                        int level, bool skip_first, int step);
// Each byte becomes T[L][c] + T[127 - L][d], L = 0..127.
void fade_line(uint32_t* frame, int x0, int y0, int x1, int y1, int red, int green, int blue, int level);

void draw_rect(uint32_t* frame, int x0, int y0, int x1, int y1, uint32_t colour);
void blend_rect(uint32_t* frame, int x0, int y0, int x1, int y1, uint32_t colour, int level);
// The inclusive rectangle, clipped to the frame.
void fill_rect(uint32_t* frame, int x0, int y0, int x1, int y1, int red, int green, int blue);
void fill_frame(uint32_t* frame, int red, int green, int blue);

void draw_circle(uint32_t* frame, int cx, int cy, int radius, int red, int green, int blue);
void blend_circle(uint32_t* frame, int cx, int cy, int radius, int red, int green, int blue, int level);
// A disc: every pixel within the radius blended once at the level.
void blend_fill_circle(uint32_t* frame, int cx, int cy, int radius, uint32_t colour, int level);

// Strip font: format-1 glyphs of the characters from 32 on, side by side, each followed by a
// separator column whose top pixel is 127; the glyph height is marked by 127 in column 0.
// Newline and carriage return go back to x and one glyph height down. Characters the strip
// has no glyph for draw nothing and advance like a blank.
void draw_strip_text(uint32_t* frame, const picture& font, int x, int y, const char* text, int red, int green,
                     int blue);

// 640 x 480 from 320 x 240, turned upside down, the new pixels the means of their neighbours.
void upscale_2x(uint32_t* dst, const uint32_t* src);
// buffer[i] = byte k (0..3) of frame pixel i, for the whole frame.
void extract_channel(uint8_t* buffer, const uint32_t* frame, int k);
// 80 x 60 point samples of a frame.
void sample_80x60(uint32_t* dst, const uint32_t* frame);

struct point2d {
  double x = 0, y = 0;
};
// m points of the Bezier curve over n control points.
void bezier_points(const point2d* control, int n, int m, point2d* out);
// k! for k = 0..32; other k log "under fac!" and give 0.
double factorial(int k);
void build_factorials();

// Fourth byte of every pixel.
void set_alpha(picture& p, int value);
// Fourth byte from a grey mask of the same size; without keep the mask's pixels are released.
void alpha_from_mask(picture& p, picture& mask, bool keep);

// ---- Thumbnails and previews ------------------------------------------------------------
constexpr int kThumbWidth = 32, kThumbHeight = 24;
constexpr int kPreviewWidth = 36, kPreviewHeight = 27;
void make_thumbnail(const picture& p, picture& thumb);
// 36 x 27 colour preview of w x h source pixels, bilinear, alpha 255; flip turns it upside down.
void make_preview(const uint32_t* src, int width, int height, picture& preview, bool flip);
// Pixel indices of an 80 x 60 picture for each of the 36 x 27 preview pixels.
extern int32_t preview_index[kPreviewWidth * kPreviewHeight];
void build_preview_index_table();
// dst[i] = src80x60[preview_index[i]].
void preview_from_80x60(uint32_t* dst, const uint32_t* src);
// True when one of the displays shows the GUI.
bool gui_display_configured();

// ---- GUI surface and its blits ---------------------------------------------------------
// Where the GUI draws: pixels, row pitch in bytes (rounded down to a multiple of 4), size.
// Setting it resets the clip rectangle to the whole surface; windowed records what the
// blits change.
void gui_set_surface(void* pixels, int pitch_bytes, int width, int height, bool windowed);
// Inclusive clip rectangle, kept inside the surface.
void gui_set_clip(int left, int top, int right, int bottom);
void gui_reset_clip();

struct GuiRect {
  int x, y, w, h;
};
constexpr int kMaxGuiChanges = 16384;
// Changed rectangles of the windowed GUI this frame; a rectangle adjoining the previous
// one on the same rows is merged into it. When the list is full, everything counts as changed.
void gui_mark_changed(int x, int y, int w, int h);
int gui_changed_count();
const GuiRect* gui_changed_rects();
bool gui_changed_all();
void gui_clear_changed();

void gui_copy(int x, int y, int w, int h, const picture* pic, int sx, int sy);
void gui_keyed_copy(int x, int y, int w, int h, const picture* pic, int sx, int sy, uint32_t key);
void gui_grey_copy(int x, int y, int w, int h, const picture* pic, int sx, int sy);
void gui_grey_keyed(int x, int y, int w, int h, const picture* pic, int sx, int sy, int key);
void gui_grey_tinted(int x, int y, int w, int h, const picture* pic, int sx, int sy, int red, int green,
                     int blue);
void gui_grey_recoloured(int x, int y, int w, int h, const picture* pic, int sx, int sy, int index, int red,
                         int green, int blue);

}  // namespace vx
