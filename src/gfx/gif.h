// GIF files in memory: the block model, a reader, a writer with its LZW coder, and the
// frames a viewer sees once the blocks are composed onto the logical screen.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "gfx/picture.h"

namespace vx {

struct gif_colour_table {
  int count = 0;  // 0: no table; otherwise 2, 4, ... 256 entries
  uint8_t rgb[256][3] = {};
};

struct gif_extension {
  uint8_t code = 0;  // function code: 0xF9 graphic control, 0xFF application, 0xFE comment, ...
  std::vector<std::vector<uint8_t>> sub_blocks;  // each 1..255 bytes
};

struct gif_image {
  int left = 0, top = 0, width = 0, height = 0;
  bool interlaced = false;
  gif_colour_table local;
  int min_code_size = 8;
  std::vector<uint8_t> pixels;  // width x height indices, rows top down in display order
};

struct gif_block {
  bool is_image = false;
  gif_extension extension;  // when !is_image
  gif_image image;          // when is_image
};

struct gif_file {
  char signature[7] = "GIF89a";
  int width = 0, height = 0;  // logical screen
  int colour_resolution = 8;  // bits per primary, 1..8
  int background = 0;         // index into the global table
  int aspect = 0;
  gif_colour_table global;
  std::vector<gif_block> blocks;
};

// Index budget of one read: the pixels of all image blocks together. A file that claims
// more is refused before anything is allocated for the excess.
constexpr int64_t kGifMaxPixels = int64_t{256} << 20;

// Parses a whole GIF file. Missing image data after a valid header leaves the remaining
// pixels 0 (viewers show such files too); a file without the "GIF" signature, a broken
// screen descriptor or block structure, or a claim beyond the budget gives false.
bool gif_parse(const uint8_t* data, size_t size, gif_file& out, int64_t max_pixels = kGifMaxPixels);
// Reads a data file ("pictures\spin.gif": the pack, then the data tree) into a model.
std::unique_ptr<gif_file> gif_read(const char* name);

// A new model: GIF89a, the default 256-colour global table, and unless loop < 0 the
// looping application extension with that count (0 = endlessly).
std::unique_ptr<gif_file> gif_create(int width, int height, int loop);
// Appends a graphic control extension with the delay (hundredths of a second) and an image
// of the model's size whose pixels are the picture quantized to a local 256-colour table.
// False, and nothing added, when the picture is not a colour picture of the model's size
// or memory runs out ("gif alloc error").
bool gif_add_frame(gif_file& gif, const picture& frame, int delay);
// The file's bytes: signature, screen, global table, blocks, trailer.
bool gif_encode(const gif_file& gif, std::vector<uint8_t>& out);
// Writes the file at a path (replaced through a temporary file). False when it cannot be written.
bool gif_write(const char* path, const gif_file& gif);

// LZW coding of one image's indices as the format packs it: code bits LSB first, in
// sub-blocks of at most 255 bytes, ended by an empty sub-block.
void gif_lzw_encode(const uint8_t* indices, size_t count, int min_code_size, std::vector<uint8_t>& out);
// Decodes the sub-block chain at data[pos..size) into `count` indices; pos ends after the
// terminating sub-block. Codes that break the table end the image early (the rest stays as
// it was). False when the sub-block chain runs past the end of the data.
bool gif_lzw_decode(const uint8_t* data, size_t size, size_t& pos, int min_code_size, uint8_t* indices,
                    size_t count);

// The frames of the file as a viewer shows them: every image block drawn onto the logical
// screen over what the previous frame left (its graphic control extension gives the delay,
// the transparent index and the disposal), as format-2 pictures of the screen size.
// Transparent areas that nothing has covered have alpha 0. Stops early (keeping what it
// has) once `max_bytes` of frames are made; false when not even one frame fits, or the
// screen is larger than a picture may be. The frames' pixels come from engine_alloc.
struct gif_frames {
  std::vector<picture> frames;
  std::vector<int> delays;  // hundredths of a second
  ~gif_frames();
  gif_frames() = default;
  gif_frames(const gif_frames&) = delete;
  gif_frames& operator=(const gif_frames&) = delete;
  void clear();
};
bool gif_compose(const gif_file& gif, gif_frames& out, int64_t max_bytes = int64_t{256} << 20);

}  // namespace vx
