/*
 * Holds the colour table. colour_rows() serves a lazily built 256-row fallback while no table is
 * loaded. colour_table_load fills a 384-row copy from the file or the builder, then appends the
 * mirrored rows.
 */
#include "gfx/colour_table.h"

#include <cstring>

#include "core/alloc.h"
#include "core/log.h"
#include "data/datafile.h"

namespace vx {

uint8_t* colour_table = nullptr;

void colour_table_build(uint8_t* out) {
  for (uint32_t a = 0; a < 256; ++a)
    for (uint32_t b = 0; b < 256; ++b) {
      uint32_t v = a * b / 127;
      out[a * 256 + b] = static_cast<uint8_t>(v > 255 ? 255 : v);
    }
}

void colour_table_free() {
  engine_free(colour_table);
  colour_table = nullptr;
}

const uint8_t* colour_rows() {
  if (colour_table) return colour_table;
  // The fallback has only the 256 built rows, without the mirrored ones, and is built once on
  // first use.
  static const uint8_t* const built = [] {
    static uint8_t t[kColourTableFileBytes];
    colour_table_build(t);
    return t;
  }();
  return built;
}

bool colour_table_load() {
  // The old table is freed first, so a failed allocation leaves colour_table null and
  // colour_rows() on the fallback.
  colour_table_free();
  auto* table = static_cast<uint8_t*>(engine_alloc(static_cast<size_t>(kColourTableRows) * 256));
  if (!table) return false;
  uint8_t* file = nullptr;
  int64_t n = read_data_file("vexmira\\coltab.dat", &file);
  if (n == kColourTableFileBytes) {
    std::memcpy(table, file, kColourTableFileBytes);
  } else {
    log_message(". colour table: vexmira\\coltab.dat %s, using the built-in table",
                n < 0 ? "missing" : "has the wrong size");
    colour_table_build(table);
  }
  engine_free(file);
  // Row 256 + m repeats row 127 - m, so row 256 equals row 127 and row 383 equals row 0.
  for (int m = 0; m < 128; ++m) std::memcpy(table + (256 + m) * 256, table + (127 - m) * 256, 256);
  colour_table = table;
  return true;
}

}  // namespace vx
