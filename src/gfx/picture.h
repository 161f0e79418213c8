// The picture type, picture files, rescaling, the weight tables and the dot sprites.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vx {

enum : int32_t { kPicMask = 1, kPicColour = 2 };

// format 1: one byte per pixel; format 2: 32-bit words 0xAARRGGBB (bytes B, G, R, A).
// Rows top down, no padding.
struct picture {
  int32_t format = 0;
  int32_t width = 0;
  int32_t height = 0;
  void* pixels = nullptr;
  // Owner fields for the modules that keep the picture.
  int32_t user_int = 0;
  void* user_ptr = nullptr;
  int32_t user_flags = 0;

  uint32_t* px() const { return static_cast<uint32_t*>(pixels); }
  uint8_t* bytes() const { return static_cast<uint8_t*>(pixels); }
};

// Largest side and pixel count a picture may have; bigger claims are refused before
// anything is allocated.
constexpr int kMaxPictureSide = 65535;
constexpr int64_t kMaxPicturePixels = int64_t{8192} * 8192;

// (Re)creates the pixels: zero-filled, format 2 or 1. False (and no pixels) for a size
// outside the limits above or when memory runs out.
bool create_picture(picture& p, int width, int height);
bool create_mask(picture& p, int width, int height);
// Releases the pixels; format and size stay.
void free_picture(picture& p);
// Format 1 to format 2 (v * 0x010101); other formats are left alone. False when memory runs out.
bool mask_to_colour(picture& p);

// Loads a TGA, JPEG or PNG picture by data name ("vexmira\dotcol.tga"); wanted sizes of -1 keep
// the file's size, others rescale to exactly that size. 0 on success, 1 on failure
// ("FILEREAD ERROR: %s" logged, the picture left without pixels).
int load_picture(const char* name, picture& p, int want_width = -1, int want_height = -1);
// As load_picture, but keeps only format, width and height.
int read_picture_header(const char* name, picture& p);
// A TGA file on disk; with tail != 0 the TGA is the last tail bytes of the file. 0 or -1.
int read_tga_file(const char* path, int64_t tail, picture& p);

// Decoders over bytes in memory. They check every header field against the data, log
// nothing and leave p without pixels on failure. Grey files give format 1, the rest format 2.
// TGA: uncompressed or run-length true colour (15, 16, 24 or 32 bits), grey, and
// colour-mapped with 8-bit indices; rows in either vertical and horizontal order.
bool decode_tga(const uint8_t* data, size_t size, picture& p);
bool decode_jpeg(const uint8_t* data, size_t size, picture& p, int64_t max_pixels = kMaxPicturePixels);
// PNG of any colour type and depth: 16-bit samples keep their high byte, palette and
// tRNS transparency come out as alpha, grey with alpha as a colour picture.
bool decode_png(const uint8_t* data, size_t size, picture& p, int64_t max_pixels = kMaxPicturePixels);

// Writes an uncompressed TGA (kind 2: colour from 32-bit pixels, kind 1: grey bytes),
// bottom row first. under_tree puts it under the data root (the name must then be a safe
// data name). -1 when the buffer cannot be allocated or the file cannot be written, else 0.
int save_tga(const char* name, const void* pixels, int width, int height, int kind, bool under_tree);

// Bilinear resize. Strides are in pixels. The steps leave the last source pixel out of the
// top-left sample, so reads stay inside the source; 1-pixel sides repeat their pixel.
// stretch_frame writes the three colour bytes and keeps the destination's fourth byte.
void stretch_frame(uint32_t* dst, int dst_width, int dst_height, int dst_stride, const uint32_t* src,
                   int src_width, int src_height, int src_stride);
void stretch_mask(uint8_t* dst, int dst_width, int dst_height, int dst_stride, const uint8_t* src,
                  int src_width, int src_height, int src_stride);

// Bilinear weights by fraction in sixteenths: [fy][fx] = top-left, top-right, bottom-left,
// bottom-right, each 255 x the product of the distances (a weighted sum divides by 256).
extern uint8_t bilinear_weights[16][16][4];
// The finer weight table of the previews and the post-effects: [fy][fx] in 64ths, four
// weights that always sum to exactly 256, so flat areas keep their value.
constexpr int kFineSteps = 64;
extern uint16_t fine_weights[kFineSteps][kFineSteps][4];

// Soft dots: 32 colours x 40 sizes (side 8 + 3k), format 2, the fourth byte the coverage.
constexpr int kDotColours = 32;
constexpr int kDotSizes = 40;
// Indices are clamped into range; empty pictures before gfx_init.
const picture& dot_sprite(int colour, int size);
// The colour of each dot (0x00RRGGBB), from "vexmira\dotcol.tga" or the built-in palette.
uint32_t dot_colour(int colour);
// The built-in dot palette (also what the show's dotcol.tga holds).
uint32_t default_dot_colour(int index);
// Builds the 40 sizes of one colour into sprites[0..39]; false when memory runs out.
bool build_dot_sprites(picture* sprites, uint32_t colour);

// Picture library start-up: colour table, preview index table (with a GUI display),
// weight tables, factorials, dot colours and sprites. Safe to call again.
void gfx_init();
void gfx_shutdown();

}  // namespace vx
