// GIF reader: any bytes as a GIF file. Whatever parses is composed into frames, written out
// again and read back (the indices must survive the round trip), and a small first frame
// goes through the quantizer and into a new file, so the writer and the quantizer see
// whatever the reader lets through. The budgets are lower than the engine's so that a
// lying size costs milliseconds per input.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/log.h"
#include "gfx/gif.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The quantizer reports every frame; the log keeps lines for the GUI, not for a fuzz run.
  vx::log_reset();
  vx::gif_file g;
  if (!vx::gif_parse(data, size, g, int64_t{1} << 16)) return 0;
  vx::gif_frames frames;
  vx::gif_compose(g, frames, int64_t{1} << 20);

  std::vector<uint8_t> bytes;
  if (!vx::gif_encode(g, bytes)) __builtin_trap();
  vx::gif_file back;
  if (!vx::gif_parse(bytes.data(), bytes.size(), back, int64_t{1} << 16)) __builtin_trap();
  if (back.blocks.size() != g.blocks.size()) __builtin_trap();
  for (size_t i = 0; i < g.blocks.size(); ++i)
    if (g.blocks[i].is_image && back.blocks[i].image.pixels != g.blocks[i].image.pixels) __builtin_trap();

  if (!frames.frames.empty() && g.width * g.height <= 4096) {
    auto out = vx::gif_create(g.width, g.height, 0);
    if (out) vx::gif_add_frame(*out, frames.frames[0], 10);
  }
  return 0;
}
