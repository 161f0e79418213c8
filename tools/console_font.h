// Linux console fonts (PSF 1 and 2, gzip-compressed or plain) with 8 x 8 glyphs, looked up by
// Unicode code point through the font's own table, and the code page 437 character set the
// GUI font follows outside its own glyphs. Shared by the GUI font generator and its test.
#pragma once
#include <zlib.h>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vxtools {

using Glyph8 = std::array<uint8_t, 8>;  // rows top down, bit 7 leftmost

// The Debian console font the GUI font takes its characters from (console-setup-linux).
constexpr const char* kConsoleFont = "/usr/share/consolefonts/Uni2-VGA8.psf.gz";

struct ConsoleFont {
  std::vector<Glyph8> glyphs;
  std::map<uint32_t, size_t> by_code_point;  // first glyph that lists the code point

  const Glyph8* find(uint32_t cp) const {
    auto it = by_code_point.find(cp);
    return it == by_code_point.end() ? nullptr : &glyphs[it->second];
  }
};

// Reads a PSF font of 8 x 8 glyphs with a Unicode table; false with a reason otherwise.
inline bool read_console_font(const std::string& path, ConsoleFont& font, std::string& why) {
  std::vector<uint8_t> d;
  gzFile f = gzopen(path.c_str(), "rb");  // reads plain files as they are
  if (!f) {
    why = "cannot open " + path;
    return false;
  }
  uint8_t buf[65536];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) d.insert(d.end(), buf, buf + n);
  gzclose(f);
  auto u32 = [&](size_t at) {
    return at + 4 <= d.size() ? uint32_t{d[at]} | uint32_t{d[at + 1]} << 8 | uint32_t{d[at + 2]} << 16 |
                                    uint32_t{d[at + 3]} << 24
                              : 0u;
  };
  size_t count = 0, first = 0, table = 0;
  bool psf2 = false;
  if (d.size() >= 4 && d[0] == 0x36 && d[1] == 0x04) {
    if (d[3] != 8 || !(d[2] & 0x02)) {
      why = "not an 8 x 8 font with a Unicode table";
      return false;
    }
    count = (d[2] & 0x01) ? 512 : 256;
    first = 4;
  } else if (d.size() >= 32 && u32(0) == 0x864AB572u) {
    psf2 = true;
    if (u32(20) != 8 || u32(24) != 8 || u32(28) != 8 || !(u32(12) & 1)) {
      why = "not an 8 x 8 font with a Unicode table";
      return false;
    }
    count = u32(16);
    first = u32(8);
  } else {
    why = "not a PSF font";
    return false;
  }
  table = first + count * 8;
  if (count == 0 || count > 65536 || table > d.size()) {
    why = "glyphs past the end of the file";
    return false;
  }
  font.glyphs.resize(count);
  for (size_t g = 0; g < count; ++g)
    for (int r = 0; r < 8; ++r) font.glyphs[g][r] = d[first + g * 8 + r];
  // Per glyph: its code points, then sequences (which the GUI does not use), then an end mark.
  size_t at = table;
  for (size_t g = 0; g < count && at < d.size(); ++g) {
    bool sequence = false;
    while (at < d.size()) {
      uint32_t cp;
      if (!psf2) {
        if (at + 2 > d.size()) break;
        cp = d[at] | d[at + 1] << 8;
        at += 2;
        if (cp == 0xFFFF) break;
        if (cp == 0xFFFE) {
          sequence = true;
          continue;
        }
      } else {
        const uint8_t b = d[at];
        if (b == 0xFF) {
          ++at;
          break;
        }
        if (b == 0xFE) {
          ++at;
          sequence = true;
          continue;
        }
        const int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        if (at + len > d.size()) break;
        cp = len == 1 ? b : b & (0x7F >> len);
        for (int i = 1; i < len; ++i) cp = cp << 6 | (d[at + i] & 0x3F);
        at += len;
      }
      if (!sequence) font.by_code_point.emplace(cp, g);
    }
  }
  return true;
}

// Code page 437: the code point of every byte value (0 has none).
inline uint32_t cp437(int code) {
  static constexpr uint16_t kLow[32] = {0,      0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
                                        0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
                                        0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
                                        0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
  static constexpr uint16_t kHigh[129] = {
      0x2302, 0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
      0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF,
      0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1,
      0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593,
      0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
      0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560,
      0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518,
      0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5,
      0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264,
      0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};
  if (code <= 0 || code > 255) return 0;
  if (code < 32) return kLow[code];
  if (code < 127) return static_cast<uint32_t>(code);
  return kHigh[code - 127];
}

// Box drawing and block elements: the glyphs the GUI's own must not be mistaken for.
inline bool is_box_drawing(uint32_t cp) { return cp >= 0x2500 && cp <= 0x259F; }

}  // namespace vxtools
