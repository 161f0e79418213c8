// Makes the GUI's 8 x 8 font "vexmira\gui\guidev6.fnt": 256 glyphs of 8 bytes, bit 7 leftmost.
//
//   gen_guifont OUT.fnt [CONSOLE_FONT.psf.gz]
//
// Characters come from Debian's VGA console font (console-setup-linux) in code page 437
// order; the glyphs the GUI's panels draw with (switches, sliders, button caps, title bars,
// small digits, arrows, indicators) are drawn here and replace what that order puts there.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "console_font.h"
#include "gfx/text.h"
#include "platform/files.h"

namespace {

// One hand-drawn glyph: code is the cell it fills and is used directly as an index into out and
// drawn, and rows lists the eight pixel rows from top to bottom, each read by bits().
struct Art {
  int code;
  const char* rows[8];
};

namespace g = vx::gui_glyphs;

// '#' is ink. Shapes that continue across cells (title bars, slider tracks, switches) keep
// their dot patterns on the same columns, so they join without seams.
const Art kArt[] = {
    {g::kMusic, {"........", "..#####.", "..#...#.", "..#...#.", "..#...#.", "###.###.", "##..##..", "........"}},
    {g::kTitleRight, {"........", "........", "#.#.....", "#######.", "#######.", ".#.#....", "........", "........"}},
    {g::kTitleLeft, {"........", "........", "....#.#.", ".#######", ".#######", "...#.#.#", "........", "........"}},
    {g::kTitleFill, {"........", "........", "#.#.#.#.", "########", "########", ".#.#.#.#", "........", "........"}},
    {g::kArrowUp, {"........", "...##...", "..####..", ".######.", "...##...", "...##...", "...##...", "........"}},
    {g::kArrowDown, {"........", "...##...", "...##...", "...##...", ".######.", "..####..", "...##...", "........"}},
    {g::kCapNone, {"........", ".##..##.", "..####..", "...##...", "..####..", ".##..##.", "........", "........"}},
    {g::kCapLeft, {"....##..", "...##...", "..##....", "..##....", "..##....", "..##....", "...##...", "....##.."}},
    {g::kCapRight, {"..##....", "...##...", "....##..", "....##..", "....##..", "....##..", "...##...", "..##...."}},
    {g::kCapInit, {"........", "..####..", ".#....#.", ".#...###", ".#....#.", ".#......", "..####..", "........"}},
    {g::kLabelEnd, {"........", "........", "....#...", "....##..", "#######.", "#...##..", "....#...", "........"}},
    {g::kInvert, {"........", "..####..", ".#.####.", ".#.####.", ".#.####.", ".#.####.", "..####..", "........"}},
    {g::kLabelStart, {"........", "........", "........", ".#......", ".#######", ".#..#...", "........", "........"}},
    {g::kNameMark, {".#......", ".##.....", ".###....", ".####...", ".###....", ".##.....", ".#......", "........"}},
    {g::kHeaderMark, {"........", ".######.", ".#....#.", ".#.##.#.", ".#.##.#.", ".#....#.", ".######.", "........"}},
    {g::kTimeDistort, {"........", "..####..", ".#....#.", ".#.#..#.", ".#..#.#.", ".#....#.", "..####..", "........"}},
    {g::kSwitchOff, {"..######", ".#......", "#.####..", "#.####..", "#.####..", "#.####..", ".#......", "..######"}},
    {g::kSwitchOff2, {"######..", "......#.", ".......#", ".......#", ".......#", ".......#", "......#.", "######.."}},
    {g::kSwitchOn, {"..######", ".#......", "#.......", "#.......", "#.......", "#.......", ".#......", "..######"}},
    {g::kSwitchOn2, {"######..", "......#.", "..####.#", "..####.#", "..####.#", "..####.#", "......#.", "######.."}},
    {g::kHeaderFill, {"........", "........", "........", "#.#.#.#.", ".#.#.#.#", "........", "........", "........"}},
    {g::kSwitchGap, {"........", "........", "........", "...##...", "...##...", "........", "........", "........"}},
    {g::kSliderTrack, {"........", "........", "........", "........", "########", "#...#...", "........", "........"}},
    {g::kSliderLeft, {"........", "........", ".##.....", ".##.....", ".#######", ".##.#...", ".##.....", "........"}},
    {g::kSliderRight, {"........", "........", ".....##.", ".....##.", "#######.", "#...###.", ".....##.", "........"}},
    {g::kCapEmpty, {"....##..", "...##...", "..##....", "..##.##.", "..##.##.", "..##....", "...##...", "....##.."}},
    {g::kCapSmall, {"........", ".....##.", "....##..", "...##...", "...##...", "....##..", ".....##.", "........"}},
    {g::kBracketRight, {"..####..", ".....#..", ".....#..", ".....#..", ".....#..", ".....#..", ".....#..", "..####.."}},
    {g::kBracketLeft, {"..####..", "..#.....", "..#.....", "..#.....", "..#.....", "..#.....", "..#.....", "..####.."}},
    {g::kMidiLearn, {"...#####", "..#.....", ".#..#...", ".#....#.", ".#..#...", "..#.....", "...#####", "........"}},
    {g::kMidiLearn + 1, {"########", "........", "#..#..#.", "........", "...##...", "........", "########", "........"}},
    {g::kMidiLearn + 2, {"#####...", ".....#..", "...#..#.", ".#....#.", "...#..#.", ".....#..", "#####...", "........"}},
    {g::kNoDevice, {"..####..", ".#...##.", "#...#..#", "#..#...#", "#.#....#", ".##...#.", "..####..", "........"}},
    {g::kGenerator, {"........", ".##.....", "#..#....", "#..#...#", "....#..#", ".....##.", "........", "........"}},
    {g::kMarker, {"........", ".......#", "......#.", ".....#..", "#...#...", ".#.#....", "..#.....", "........"}},
};

// Small digits, three pixels wide and five high, low in the cell.
constexpr const char* kSmallDigits[10][5] = {
    {"###", "#.#", "#.#", "#.#", "###"}, {".#.", "##.", ".#.", ".#.", "###"}, {"###", "..#", "###", "#..", "###"},
    {"###", "..#", ".##", "..#", "###"}, {"#.#", "#.#", "###", "..#", "..#"}, {"###", "#..", "###", "..#", "###"},
    {"###", "#..", "###", "#.#", "###"}, {"###", "..#", "..#", ".#.", ".#."}, {"###", "#.#", "###", "#.#", "###"},
    {"###", "#.#", "###", "..#", "###"},
};

// Packs one row string into a byte, with column 0 in bit 7 (0x80) and column 7 in bit 0, so
// "..####.." gives 0x3C. Only '#' sets a bit, and the loop stops at the end of the string, so a
// shorter row such as a three-wide digit row leaves the right-hand columns blank.
uint8_t bits(const char* row) {
  uint8_t v = 0;
  for (int x = 0; x < 8 && row[x]; ++x)
    if (row[x] == '#') v |= static_cast<uint8_t>(0x80 >> x);
  return v;
}

}  // namespace

// Exit codes: 2 for a missing argument, 1 when the console font cannot be read, a GUI glyph has no
// drawing, or the output cannot be written, and 0 on success.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: gen_guifont OUT.fnt [CONSOLE_FONT]\n");
    return 2;
  }
  const std::string source = argc > 2 ? argv[2] : vxtools::kConsoleFont;
  vxtools::ConsoleFont font;
  std::string why;
  // A font that cannot be read stops the run before anything is written, and the message names the
  // path that was tried.
  if (!vxtools::read_console_font(source, font, why)) {
    std::fprintf(stderr, "gen_guifont: %s (%s; Debian package console-setup-linux)\n", why.c_str(), source.c_str());
    return 1;
  }
  // Each glyph occupies 8 consecutive bytes starting at code * 8. The buffer starts zeroed, so any
  // cell that neither this tool nor the console font fills stays blank.
  std::vector<uint8_t> out(vx::kGuiGlyphs * vx::kGuiCell, 0);
  // Marks the cells drawn here, so the console-font pass below leaves them alone and the check
  // against kGuiOwnGlyphs can see which ones were covered.
  bool drawn[vx::kGuiGlyphs] = {};
  // A digit row is three columns wide, so bits() puts it in bits 7..5. Shifting it right by 2
  // moves it to columns 2..4, and the rows go into bytes 2..6 of the cell, leaving rows 0, 1 and 7
  // empty. For example "#.#" becomes 0xA0 and then 0x28.
  for (int d = 0; d < 10; ++d) {
    for (int r = 0; r < 5; ++r)
      out[static_cast<size_t>(g::kSmallDigit0 + d) * 8 + 2 + r] = static_cast<uint8_t>(bits(kSmallDigits[d][r]) >> 2);
    drawn[g::kSmallDigit0 + d] = true;
  }
  // The art is written after the digits, so if an Art entry shares a code with a small digit, the
  // art replaces the digit.
  for (const Art& a : kArt) {
    for (int r = 0; r < 8; ++r) out[static_cast<size_t>(a.code) * 8 + r] = bits(a.rows[r]);
    drawn[a.code] = true;
  }
  // Every glyph the GUI itself draws with must have a drawing here. A gap stops the tool with exit
  // 1 before any file is written.
  for (uint8_t code : vx::kGuiOwnGlyphs)
    if (!drawn[code]) {
      std::fprintf(stderr, "gen_guifont: no drawing for the GUI's glyph %d\n", code);
      return 1;
    }
  std::string missing;
  // Starts at 1, so cell 0 is never taken from the console font and stays empty unless drawn here.
  // A character the font lacks is not an error: its cell stays zero and its code is collected in
  // missing for the final report.
  for (int code = 1; code < vx::kGuiGlyphs; ++code) {
    if (drawn[code]) continue;
    if (const vxtools::Glyph8* glyph = font.find(vxtools::cp437(code)))
      std::memcpy(&out[static_cast<size_t>(code) * 8], glyph->data(), 8);
    else
      missing.append(" ").append(std::to_string(code));
  }

  const std::string path = argv[1];
  // Parent directories are created only when the path contains a '/'. A bare file name is written
  // into the current directory.
  const size_t slash = path.rfind('/');
  if ((slash != std::string::npos && !vx::plat::make_directories(path.substr(0, slash))) ||
      !vx::plat::write_file_atomic(path, out.data(), out.size())) {
    std::fprintf(stderr, "gen_guifont: cannot write %s\n", path.c_str());
    return 1;
  }
  // When missing is empty, both extra strings print as nothing, so the line simply names the
  // output and the source font.
  std::printf("gen_guifont: %s from %s%s%s\n", path.c_str(), source.c_str(),
              missing.empty() ? "" : "; not in that font, left empty:", missing.c_str());
  return 0;
}
