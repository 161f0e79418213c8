// The colour table: byte scaling by a level and the multiplicative blend, as lookups.
#pragma once
#include <cstdint>

namespace vx {

constexpr int kColourTableRows = 384;
constexpr int kColourTableFileBytes = 256 * 256;

// T[row * 256 + column]. Rows 0..127 scale a byte by row / 127, rows 0..255 together
// give the multiplicative blend T[a][b], and row 256 + m repeats row 127 - m.
// Null until colour_table_load() has run.
extern uint8_t* colour_table;

// Fills out[0 .. 65535] with the engine's colour table: T[a][b] = min(255, a * b / 127),
// integer division. That is the level scaling a * L / 127 for rows 0..127 and, for the
// rows above, the same product clamped, so T is symmetric and row 127 is the identity.
void colour_table_build(uint8_t* out);

// Loads "vexmira\coltab.dat"; a missing file or one of the wrong size is replaced by
// colour_table_build() with a log line. Adds the 128 mirrored rows. False only when
// memory runs out (the table is then dropped).
bool colour_table_load();
void colour_table_free();
// The loaded table, or before a load the built-in one: never null. The blits read their blends
// from it, so a replaced "coltab.dat" changes them as it changes every other user.
const uint8_t* colour_rows();

inline uint8_t coltab(int row, int column) { return colour_table[row * 256 + column]; }
// Weighted blend of two bytes with weight k (0..127): T[127 - k][a] + T[k][b].
inline uint8_t blend_k(int k, int a, int b) {
  return static_cast<uint8_t>(colour_table[(127 - k) * 256 + a] + colour_table[k * 256 + b]);
}

// The table rule in closed form for vectorised loops (tests compare both against every
// entry of the table). div127: floor(x / 127), exact for 0 <= x <= 32640.
inline uint32_t div127(uint32_t x) { return (x * 33027u) >> 22; }
// T[a][b] for any two bytes: products from 32640 up all clamp to 255.
inline uint32_t coltab_rule(uint32_t a, uint32_t b) {
  uint32_t x = a * b;
  x = x < 32640u ? x : 32640u;
  uint32_t q = div127(x);
  return q < 255u ? q : 255u;
}

// A pixel's grey level, (28 b + 151 g) / 256 + 76 r / 256: the weights every grey in the engine
// uses (the gray effect, the pixel sort, fader maps from colour pictures).
inline uint32_t grey_level(uint32_t p) {
  return ((28u * (p & 0xFF) + 151u * ((p >> 8) & 0xFF)) >> 8) + ((76u * ((p >> 16) & 0xFF)) >> 8);
}

}  // namespace vx
