// Writes the show's colour table, "vexmira\coltab.dat": 256 x 256 bytes, row-major.
//
// The rule: T[a][b] = min(255, floor(a * b / 127)).
//
// Rows 0..127 are the level scaling the crossfades need: row L maps a byte v to
// floor(v * L / 127), so T[L][a] + T[127 - L][b] never exceeds 255 and row 127 is the
// identity. The multiply blit reads a whole row per source byte (d = T[s][d]); for it to
// stay one consistent blend across all 256 rows, rows 128..255 continue the same product
// instead of starting a new scale: row 128 and above brighten, clamped at 255. The blend is
// then a doubled multiply (a source byte of 127 leaves the destination alone, 0 blacks it
// out, 255 doubles it), the table is symmetric (T[a][b] = T[b][a], so it does not matter
// which operand picks the row) and every row is monotonic in both directions, so there is
// no step anywhere between the scaling rows and the brightening rows.
//
// The engine builds exactly this table itself when the file is missing or the wrong size.
//
// Usage: gen_coltab [OUTPUT]   (default dat/vexmira/coltab.dat)
#include <cstdio>
#include <string>
#include <vector>

#include "gfx/colour_table.h"
#include "platform/files.h"

int main(int argc, char** argv) {
  const std::string out = argc > 1 ? argv[1] : "dat/vexmira/coltab.dat";
  std::vector<uint8_t> table(vx::kColourTableFileBytes);
  vx::colour_table_build(table.data());
  const size_t slash = out.rfind('/');
  if (slash != std::string::npos) vx::plat::make_directories(out.substr(0, slash));
  if (!vx::plat::write_file_atomic(out, table.data(), table.size())) {
    std::fprintf(stderr, "gen_coltab: cannot write %s\n", out.c_str());
    return 1;
  }
  return 0;
}
