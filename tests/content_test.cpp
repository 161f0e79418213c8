// The generated show data: every name the show's sources and subsystems read exists, with the
// sizes and formats they need, and the music is long enough for the show.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "data/datafile.h"
#include "data/fields.h"
#include "platform/files.h"

namespace {

// The build tree's path comes in at compile time through VX_BINARY_DIR, and the generated data
// lives in its dat directory.
const std::string kBuild = VX_BINARY_DIR;
const std::string kDat = kBuild + "/dat/";

// type is the TGA image-type byte (2 colour, 3 grey) and bits is the pixel depth.
struct Tga {
  int type = 0, width = 0, height = 0, bits = 0;
  std::string pixels;  // as stored: bottom row first
};

// Reads an uncompressed TGA the way the engine's loader accepts it; false with a reason otherwise.
bool read_tga(const std::string& name, Tga& t, std::string& why) {
  std::string data;
  if (!vx::plat::read_file_whole(kDat + name, data)) {
    why = name + ": missing";
    return false;
  }
  // 18 bytes is the fixed TGA header; a shorter file cannot hold the fields read below.
  if (data.size() < 18) {
    why = name + ": shorter than a header";
    return false;
  }
  // Bytes are read as unsigned so that values of 128 and above do not turn negative when shifted
  // and ORed.
  auto u8 = [&](size_t i) { return int(static_cast<unsigned char>(data[i])); };
  t.type = u8(2);
  // The sizes are little-endian, so 1280 (0x0500) is stored as the bytes 0x00, 0x05.
  t.width = u8(12) | u8(13) << 8;
  t.height = u8(14) | u8(15) << 8;
  t.bits = u8(16);
  const bool ok_kind = (t.type == 3 && t.bits == 8) || (t.type == 2 && (t.bits == 24 || t.bits == 32));
  // Bytes 0 and 1 (id length and colour-map type) must both be zero, so the pixels start right
  // after the header.
  if (u8(0) != 0 || u8(1) != 0 || !ok_kind) {
    why = name + ": not an uncompressed grey, 24-bit or 32-bit TGA";
    return false;
  }
  // The size must match exactly. For example, 1280x720 at 24 bits needs 18 + 1280*720*3 =
  // 2,764,818 bytes, so any trailing footer makes the read fail.
  const size_t want = 18 + size_t(t.width) * t.height * (t.bits / 8);
  if (t.width <= 0 || t.height <= 0 || data.size() != want) {
    why = name + ": size does not match its header";
    return false;
  }
  // The pixel bytes are kept in file order, so row 0 of pixels is the bottom row of the picture.
  t.pixels = data.substr(18);
  return true;
}

// The lines of a list file as the engine reads them (trimmed, lower-cased, comments skipped).
std::vector<std::string> list_lines(const std::string& name) {
  std::string data;
  std::vector<std::string> out;
  // A missing list gives an empty vector, so the callers' size checks fail instead of the test
  // crashing.
  if (!vx::plat::read_file_whole(kDat + name, data)) return out;
  size_t pos = 0;
  char line[1024];
  while (vx::next_line(reinterpret_cast<const uint8_t*>(data.data()), data.size(), pos, line, sizeof line, true)) {
    // Blank lines and comment lines are skipped here, after next_line has trimmed them.
    if (line[0] == 0 || line[0] == '#' || line[0] == ';') continue;
    out.emplace_back(line);
  }
  return out;
}

// Returns the n-th field, counting from 0, split on sep. Callers use field 0 for a hotkey or key
// and field 1 for the file name that follows it.
std::string field(const std::string& line, int n, char sep) {
  char buf[512];
  vx::read_field(line.c_str(), buf, sizeof buf, n, sep, true);
  return buf;
}

class ShowContent : public ::testing::Test {
 protected:
  // Every test in this suite is skipped unless the build tree holds content.stamp.
  void SetUp() override {
    if (!vx::plat::file_exists(kBuild + "/content.stamp"))
      GTEST_SKIP() << "show data not generated in this build tree (target show_data)";
  }
};

TEST_F(ShowContent, SinglePicturesHaveTheirSizesAndFormats) {
  struct Want {
    const char* name;
    int type;  // 2 colour, 3 grey
    int width, height;
  };
  const Want wants[] = {
      {"bigoverlay.tga", 2, 1280, 720},
      {"vexmira/splash.tga", 2, 384, 256},
      {"vexmira/splash_mask.tga", 3, 384, 256},
      {"picblock/round.tga", 3, 320, 320},
      {"vexmira/posteffects/emboss_light.tga", 3, 256, 256},
      {"vexmira/gui/wpe_combo_noicon.tga", 2, 64, 24},
      {"vexmira/motionblur/mask.tga", 3, 1280, 720},
      {"shifter/twirl_x.tga", 3, 1280, 720},
      {"shifter/twirl_y.tga", 3, 1280, 720},
      {"shifter/shift.tga", 3, 1280, 720},
  };
  for (const Want& w : wants) {
    Tga t;
    std::string why;
    ASSERT_TRUE(read_tga(w.name, t, why)) << why;
    EXPECT_EQ(t.type, w.type) << w.name;
    EXPECT_EQ(t.width, w.width) << w.name;
    EXPECT_EQ(t.height, w.height) << w.name;
  }
  Tga dots;
  std::string why;
  ASSERT_TRUE(read_tga("vexmira/dotcol.tga", dots, why)) << why;
  EXPECT_EQ(dots.type, 2);
  // Needs at least one pixel for each of the 32 sprite colours.
  EXPECT_GE(dots.width * dots.height, 32) << "the dot sprites take their 32 colours from it";
  EXPECT_EQ(vx::plat::file_size(kDat + "vexmira/gui/guidev6.fnt"), 2048);
}

// The output is multiplied by the overlay: it must leave the middle of the picture bright and
// only darken towards the edges, or the whole show goes dim.
TEST_F(ShowContent, OverlayKeepsTheCentreAndDarkensTheCorners) {
  Tga t;
  std::string why;
  ASSERT_TRUE(read_tga("bigoverlay.tga", t, why)) << why;
  // The lambda steps 3 bytes a pixel and flips rows. In a 1280x720 picture, y=0 is stored row 719,
  // which starts at byte 719*1280*3.
  auto level = [&](int x, int y) {  // mean of the three colour bytes, y counted from the top
    const size_t at = (size_t(t.height - 1 - y) * t.width + x) * 3;
    return (int(uint8_t(t.pixels[at])) + uint8_t(t.pixels[at + 1]) + uint8_t(t.pixels[at + 2])) / 3;
  };
  // Both rows around the middle must stay bright. The corner must sit at least 40 levels below the
  // centre but stay above 60.
  EXPECT_GE(level(640, 360), 240);
  EXPECT_GE(level(640, 361), 220);
  EXPECT_LT(level(0, 0), level(640, 360) - 40);
  EXPECT_GT(level(0, 0), 60) << "the corners stay visible";
}

// The round block mask is opaque in the middle and clear in the corners.
TEST_F(ShowContent, RoundMaskIsADisc) {
  Tga t;
  std::string why;
  ASSERT_TRUE(read_tga("picblock/round.tga", t, why)) << why;
  // The mask is 320x320 grey at one byte a pixel, so 160*320+160 is the centre, and the first and
  // last bytes are two opposite corners.
  EXPECT_EQ(uint8_t(t.pixels[160 * 320 + 160]), 255);
  EXPECT_EQ(uint8_t(t.pixels[0]), 0);
  EXPECT_EQ(uint8_t(t.pixels[319 * 320 + 319]), 0);
}

// Every name in every picture list exists in the form its source needs.
TEST_F(ShowContent, PictureListsNameUsablePictures) {
  // Each bank sets limits on its list's pictures. Where a value is 0, no limit is checked: for
  // bits that means any accepted depth, and a zero width or height minimum always passes.
  struct Bank {
    const char* dir;
    bool hotkey;  // "<letter> <file>" lines
    int bits;     // 0 = 24 or 32
    int exact_width, min_width, min_height;
  };
  const Bank banks[] = {
      {"pictures", true, 0, 0, 0, 0},      {"rotozoom", false, 0, 0, 0, 0},
      {"alfapic", false, 32, 0, 0, 0},     {"picliner", false, 0, 1280, 1280, 721},
      {"noise", false, 0, 0, 1280, 720},
  };
  int big_colour = 0;  // pictures the registry-fed sources can use at the full render size
  for (const Bank& b : banks) {
    const std::vector<std::string> lines = list_lines(std::string(b.dir) + "/list.txt");
    EXPECT_GE(lines.size(), 3u) << b.dir << "/list.txt should offer a choice";
    for (const std::string& line : lines) {
      // Hotkey banks name the file in the second space-separated field; in the other banks the
      // whole line is the file name.
      const std::string file = b.hotkey ? field(line, 1, ' ') : line;
      if (b.hotkey) {
        EXPECT_EQ(field(line, 0, ' ').size(), 1u) << line;
        EXPECT_EQ(file.find(".gif"), std::string::npos) << "no GIF reader yet: " << line;
      }
      Tga t;
      std::string why;
      // ASSERT stops the whole test at the first unreadable picture, since the following checks
      // need its header.
      ASSERT_TRUE(read_tga(std::string(b.dir) + "/" + file, t, why)) << why;
      EXPECT_EQ(t.type, 2) << "picture banks hold colour pictures: " << file;
      if (b.bits) {
        EXPECT_EQ(t.bits, b.bits) << file;
      }
      if (b.exact_width) {
        EXPECT_EQ(t.width, b.exact_width) << file;
      }
      EXPECT_GE(t.width, b.min_width) << file;
      EXPECT_GE(t.height, b.min_height) << file;
      // Counted across all banks, and at least four pictures must reach 1280x720.
      if (t.width >= 1280 && t.height >= 720) ++big_colour;
    }
  }
  EXPECT_GE(big_colour, 4);
}

TEST_F(ShowContent, FaderAndOffsetMapsAreFullFrameGreyRamps) {
  const std::vector<std::string> faders = list_lines("vexmira/fadermaps/list.txt");
  EXPECT_GE(faders.size(), 10u);
  std::vector<char> keys;
  // ASSERT inside this void lambda only leaves the lambda, so the remaining maps are still checked
  // after a failure.
  auto check_map = [](const std::string& name, int min_range) {
    Tga t;
    std::string why;
    ASSERT_TRUE(read_tga(name, t, why)) << why;
    EXPECT_EQ(t.type, 3) << name;
    EXPECT_EQ(t.width, 1280) << name;
    EXPECT_EQ(t.height, 720) << name;
    // The comparator treats bytes as unsigned. Where char is signed, 200 would otherwise sort
    // below 0 and the range would come out wrong.
    const auto [lo, hi] = std::minmax_element(t.pixels.begin(), t.pixels.end(),
                                              [](char a, char b) { return uint8_t(a) < uint8_t(b); });
    EXPECT_GE(uint8_t(*hi) - uint8_t(*lo), min_range) << "a map without range does nothing: " << name;
  };
  for (const std::string& line : faders) {
    const std::string key = field(line, 0, ' ');
    ASSERT_FALSE(key.empty()) << line;
    // Only the first character of the key field is kept. Sorting puts duplicates next to each
    // other, where adjacent_find finds them.
    keys.push_back(key[0]);
    check_map("vexmira/fadermaps/" + field(line, 1, ' '), 200);  // less range: the wipe jumps
  }
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end()) << "hotkeys are unique";

  const std::vector<std::string> offsets = list_lines("vexmira/posteffects/offset/list.txt");
  EXPECT_GE(offsets.size(), 3u);
  for (const std::string& line : offsets) {
    // Each offset line names two maps, and each of them needs a range of at least 100.
    check_map("vexmira/posteffects/offset/" + field(line, 0, ' '), 100);
    check_map("vexmira/posteffects/offset/" + field(line, 1, ' '), 100);
  }
}

TEST_F(ShowContent, EffectFontsHoldWholeGlyphs) {
  const std::vector<std::string> fonts = list_lines("vexmira/posteffects/font/list.txt");
  EXPECT_GE(fonts.size(), 2u);
  for (const std::string& line : fonts) {
    const std::string file = field(line, 0, ' '), cell = field(line, 1, ' ');
    int bytes = 0;
    // The bytes per glyph follow from the cell: 8x8 is one byte for each of 8 rows, and 16x16 is
    // two bytes for each of 16 rows, giving 32.
    if (cell == "8x8") bytes = 8;
    else if (cell == "8x16") bytes = 16;
    else if (cell == "16x16") bytes = 32;
    ASSERT_GT(bytes, 0) << "unknown cell size: " << line;
    const int64_t size = vx::plat::file_size(kDat + "vexmira/posteffects/font/" + file);
    EXPECT_GT(size, 0) << file;
    // A size that is not a whole number of glyphs would leave a cut-off glyph at the end.
    EXPECT_EQ(size % bytes, 0) << file;
    EXPECT_GE(size / bytes, 16) << "a brightness ramp needs glyphs: " << file;
  }
}

// The 3D catalogue only names models that are there (the models come from their own generator).
TEST_F(ShowContent, ModelListNamesExistingModels) {
  ASSERT_TRUE(vx::plat::file_exists(kDat + "3dview/list.txt"));
  for (const std::string& line : list_lines("3dview/list.txt")) {
    // Catalogue lines are comma-separated: the model file, then an optional set that must be
    // empty, "is" or "if".
    const std::string file = field(line, 0, ',');
    EXPECT_TRUE(vx::plat::file_exists(kDat + "3dview/" + file)) << line;
    const std::string set = field(line, 1, ',');
    EXPECT_TRUE(set.empty() || set == "is" || set == "if") << line;
  }
}

TEST_F(ShowContent, MusicIsAnMp3OfAtLeastThreeMinutes) {
  const std::string mp3 = kBuild + "/molqa.mp3";
  ASSERT_TRUE(vx::plat::file_exists(mp3));
  // The size check runs even when ffprobe is missing.
  EXPECT_GT(vx::plat::file_size(mp3), 1000000);
  if (std::system("command -v ffprobe >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffprobe not installed";
  // With noprint_wrappers, ffprobe prints one key=value line for each entry asked for.
  const std::string cmd = "ffprobe -v error -show_entries format=duration:stream=codec_name,sample_rate,channels "
                          "-of default=noprint_wrappers=1 '" + mp3 + "'";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  EXPECT_NE(out.find("codec_name=mp3"), std::string::npos) << out;
  EXPECT_NE(out.find("sample_rate=44100"), std::string::npos) << out;
  EXPECT_NE(out.find("channels=2"), std::string::npos) << out;
  const size_t at = out.find("duration=");
  ASSERT_NE(at, std::string::npos) << out;
  // The 9 skips past "duration=". 180 seconds is the three minutes named in the test.
  EXPECT_GE(std::atof(out.c_str() + at + 9), 180.0) << out;
}

}  // namespace
