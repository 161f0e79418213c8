/*
 * Checks the graphics library end to end: TGA decoding of raw, run-length, colour-mapped, 16-bit
 * and grey files and refusal of inconsistent headers, loading by name with rescaling, TGA saving,
 * JPEG decoding measured against the external cjpeg and djpeg tools, frame and mask stretching,
 * the colour table and its file, clipped and blended blits, and start-up with dot sprites. Every
 * test runs in the GfxEnv fixture. write_file puts files under the fixture's data root, and
 * load_picture and save_tga find relative names there. Pixels are read through pix as 0xAARRGGBB
 * words whose low byte is blue. Tests that install a replacement colour table call
 * colour_table_load again before they end.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "gfx/blit.h"
#include "gfx/colour_table.h"
#include "gfx/draw.h"
#include "gfx/frames.h"
#include "gfx/picture.h"
#include "gfx_test_util.h"

using namespace vx;
using vx::test::make_tga;
using vx::test::pix;

namespace {

// Adds nothing to GfxEnv; each test gets that fixture's set-up, which has already loaded the
// colour table by the time the test body runs.
struct PictureTest : vx::test::GfxEnv {};

// ---- TGA reading -------------------------------------------------------------------------

TEST_F(PictureTest, TgaDecodesEveryAcceptedKind) {
  // 2 x 2 pictures, file rows bottom-up unless the descriptor's bit 5 says top-down.
  picture p;
  // 24 bits: B, G, R per pixel; bottom row first in the file.
  auto t24 = make_tga(2, 24, 2, 2, {1, 2, 3, 4, 5, 6, /*top:*/ 7, 8, 9, 10, 11, 12});
  ASSERT_TRUE(decode_tga(t24.data(), t24.size(), p));
  EXPECT_EQ(p.format, kPicColour);
  // (0,0) is the first pixel of the last file row, bytes 7, 8, 9 as B, G, R, so it packs to 0x09
  // red, 0x08 green, 0x07 blue, with alpha set to 0xFF.
  EXPECT_EQ(pix(p, 0, 0), 0xFF090807u);
  EXPECT_EQ(pix(p, 1, 0), 0xFF0C0B0Au);
  EXPECT_EQ(pix(p, 0, 1), 0xFF030201u);
  // 24-bit files carry no alpha, so all four pixels must come out opaque.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(p.px()[i] >> 24, 255u);

  // 32 bits keep their alpha; top-down rows and a skipped identifier field.
  auto t32 = make_tga(2, 32, 2, 1, {1, 2, 3, 40, 5, 6, 7, 80}, 0x20, 5);
  // Descriptor 0x20 makes the first file row the top row, and the five identifier bytes are
  // skipped. (0,0) is B=1 G=2 R=3 A=40, so alpha 40 appears as 0x28.
  ASSERT_TRUE(decode_tga(t32.data(), t32.size(), p));
  EXPECT_EQ(pix(p, 0, 0), 0x28030201u);
  EXPECT_EQ(pix(p, 1, 0), 0x50070605u);

  // Grey: one byte per pixel, format 1.
  auto t8 = make_tga(3, 8, 3, 2, {1, 2, 3, 4, 5, 6});
  ASSERT_TRUE(decode_tga(t8.data(), t8.size(), p));
  EXPECT_EQ(p.format, kPicMask);
  // Bottom-up again: the file's second row 4, 5, 6 is picture row 0, so byte 0 is 4 and byte 5,
  // the end of row 1, is 3.
  EXPECT_EQ(p.bytes()[0], 4);
  EXPECT_EQ(p.bytes()[5], 3);
  free_picture(p);
}

// The kinds common paint programs write: run-length packets, colour maps, 16-bit colour,
// rows stored right to left.
TEST_F(PictureTest, TgaDecodesRunLengthAndColourMappedFiles) {
  picture p;
  // 3 x 2 RLE, 24 bits: a run of 4 red pixels crosses from the bottom row into the top
  // row, then 2 literal pixels.
  auto rle = make_tga(10, 24, 3, 2, {0x83, 0, 0, 255, 0x01, 1, 2, 3, 4, 5, 6});
  // Packet 0x83 has its high bit set, so it is a run of 3 + 1 = 4 copies of B0 G0 R255. The first
  // three fill the bottom row y = 1 and the fourth starts row 0. Then 0x01 is a literal packet of
  // two pixels.
  ASSERT_TRUE(decode_tga(rle.data(), rle.size(), p));
  EXPECT_EQ(p.format, kPicColour);
  EXPECT_EQ(pix(p, 0, 1), 0xFFFF0000u);
  EXPECT_EQ(pix(p, 2, 1), 0xFFFF0000u);
  EXPECT_EQ(pix(p, 0, 0), 0xFFFF0000u);
  EXPECT_EQ(pix(p, 1, 0), 0xFF030201u);
  EXPECT_EQ(pix(p, 2, 0), 0xFF060504u);

  // Colour-mapped: a 24-bit map of 3 entries whose first index is 10, top-down rows.
  auto mapped = make_tga(1, 8, 2, 2, {0, 0, 255, 0, 255, 0, 255, 0, 0, /*indices:*/ 10, 11, 12, 10}, 0x20);
  // These patch standard TGA header fields: byte 1 is the colour-map type, bytes 3 to 4 the first
  // entry index, bytes 5 to 6 the map length, and byte 7 the entry size.
  mapped[1] = 1;
  mapped[3] = 10;  // first entry
  mapped[5] = 3;   // map length
  mapped[7] = 24;  // bits per map entry
  ASSERT_TRUE(decode_tga(mapped.data(), mapped.size(), p));
  // Index 10 is the first entry, so it picks map entry 0 (red). Indices 11 and 12 pick green and
  // blue, and rows are top-down because of descriptor 0x20.
  EXPECT_EQ(pix(p, 0, 0), 0xFFFF0000u);
  EXPECT_EQ(pix(p, 1, 0), 0xFF00FF00u);
  EXPECT_EQ(pix(p, 0, 1), 0xFF0000FFu);
  EXPECT_EQ(pix(p, 1, 1), 0xFFFF0000u);
  // The same with run-length indices and 32-bit map entries, whose alpha is kept.
  auto mapped_rle = make_tga(9, 8, 2, 2, {1, 2, 3, 40, 5, 6, 7, 80, /*packets:*/ 0x82, 0, 0x00, 1}, 0x20);
  mapped_rle[1] = 1;
  mapped_rle[5] = 2;
  mapped_rle[7] = 32;
  // 0x82 repeats index 0 three times over (0,0), (1,0) and (0,1), then literal 0x00 gives one
  // index, 1, for (1,1). Entry 0 is B1 G2 R3 A40, which is 0x28030201.
  ASSERT_TRUE(decode_tga(mapped_rle.data(), mapped_rle.size(), p));
  EXPECT_EQ(pix(p, 0, 0), 0x28030201u);
  EXPECT_EQ(pix(p, 0, 1), 0x28030201u);
  EXPECT_EQ(pix(p, 1, 1), 0x50070605u);

  // 16 bits: five bits a channel, widened so that 31 becomes 255; right-to-left rows.
  auto t16 = make_tga(2, 16, 2, 1, {0x1F, 0x7C, 0xE0, 0x03}, 0x10);
  // The words are little-endian 0x7C1F and 0x03E0. The first has red and blue all ones and becomes
  // magenta; the second has green all ones. Descriptor 0x10 stores rows right to left, so the
  // first word lands at x = 1. The top bit of 0x7C1F is clear, yet alpha comes out 255.
  ASSERT_TRUE(decode_tga(t16.data(), t16.size(), p));
  EXPECT_EQ(pix(p, 0, 0), 0xFF00FF00u);  // stored second
  EXPECT_EQ(pix(p, 1, 0), 0xFFFF00FFu);

  // Run-length grey stays one byte per pixel.
  auto grey = make_tga(11, 8, 4, 1, {0x81, 7, 0x01, 8, 9});
  // 0x81 is a run of two 7s and 0x01 is two literal bytes, 8 and 9, filling the 4 x 1 row.
  ASSERT_TRUE(decode_tga(grey.data(), grey.size(), p));
  EXPECT_EQ(p.format, kPicMask);
  EXPECT_EQ(std::vector<uint8_t>(p.bytes(), p.bytes() + 4), (std::vector<uint8_t>{7, 7, 8, 9}));
  free_picture(p);
}

TEST_F(PictureTest, TgaRefusesLyingHeaders) {
  // Twelve bytes are exactly 2 x 2 pixels at 24 bits, so in most cases only the header is
  // inconsistent.
  const std::vector<uint8_t> px12(12, 7);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"empty", {}},
      {"short header", std::vector<uint8_t>(17, 0)},
      {"data shorter than the size", make_tga(2, 24, 2, 2, std::vector<uint8_t>(11, 7))},
      {"huge size, little data", make_tga(2, 32, 65535, 65535, px12)},
      {"zero width", make_tga(2, 24, 0, 4, px12)},
      {"zero height", make_tga(2, 24, 4, 0, px12)},
      {"identifier past the end", make_tga(2, 24, 2, 2, px12, 0, 0)},
      {"unknown type", make_tga(4, 24, 2, 2, px12)},
      {"grey with 24 bits", make_tga(3, 24, 2, 2, px12)},
      {"colour-mapped without a map", make_tga(1, 8, 2, 2, px12)},
      {"run-length data ending early", make_tga(10, 24, 2, 2, {0x81, 1, 2, 3})},
      {"run-length size the data cannot hold", make_tga(10, 32, 4096, 4096, {0xFF, 1, 2, 3, 4})},
      {"colour map past the end", make_tga(2, 24, 2, 2, px12)},
      {"index outside the map", make_tga(1, 8, 2, 1, {1, 2, 3, 0, 1})},
      {"map entries of 8 bits", make_tga(1, 8, 2, 1, {1, 0, 0})},
  };
  // Byte 0 of a TGA header is the identifier length, so 200 asks to skip more bytes than the file
  // holds.
  cases[6].bytes[0] = 200;  // identifier length beyond the data
  cases[12].bytes[1] = 1;   // a map of 1000 entries that are not there
  // Map length 0x03E8 is 1000 entries of 24 bits, which needs 3000 bytes where only 12 follow.
  cases[12].bytes[5] = 0xE8, cases[12].bytes[6] = 3, cases[12].bytes[7] = 24;
  cases[13].bytes[1] = 1;   // one 24-bit entry, then the indices 0 and 1
  // A one-entry map takes bytes 1, 2, 3, which leaves indices 0 and 1, and index 1 is outside the
  // map.
  cases[13].bytes[5] = 1, cases[13].bytes[7] = 24;
  cases[14].bytes[1] = 1;
  cases[14].bytes[5] = 1, cases[14].bytes[7] = 8;
  picture p;
  // After each case, a refused decode must leave p with no pixel buffer.
  for (auto& c : cases) {
    EXPECT_FALSE(decode_tga(c.bytes.data(), c.bytes.size(), p)) << c.what;
    EXPECT_EQ(p.pixels, nullptr) << c.what;
  }
}

TEST_F(PictureTest, LoadPictureByNameAndExtension) {
  write_file("pics/a.tga", make_tga(2, 24, 2, 2, std::vector<uint8_t>(12, 9)));
  write_file("pics/b.png", make_tga(2, 24, 2, 2, std::vector<uint8_t>(12, 9)));
  write_file("pics/bad.tga", make_tga(2, 24, 20, 20, std::vector<uint8_t>(12, 9)));
  picture p;
  p.user_flags = 0x1234;
  // The upper-case name with backslashes finds pics/a.tga under the data root. A return of 0 means
  // success and 1 failure.
  EXPECT_EQ(load_picture("PICS\\A.TGA", p), 0);
  EXPECT_EQ(p.width, 2);
  EXPECT_EQ(p.user_flags, 0x1200);  // the loader clears the low byte of the owner flags

  struct Case {
    const char* name;
  } failing[] = {{"pics\\b.png"}, {"pics\\missing.tga"}, {"pics\\bad.tga"}, {"..\\pics\\a.tga"}};
  // The failures are a non-TGA extension even though the bytes are a TGA, a missing file, a header
  // claiming 20 x 20 over 12 bytes, and a name climbing out of the root with "..".
  for (auto& c : failing) {
    log_reset();
    // It is set before each load, so the check below shows that a failing load_picture clears
    // alloc_failed.
    alloc_failed = true;
    EXPECT_EQ(load_picture(c.name, p), 1) << c.name;
    EXPECT_EQ(p.pixels, nullptr) << c.name;
    EXPECT_TRUE(logged(std::string("FILEREAD ERROR: ") + c.name)) << c.name;
    EXPECT_FALSE(alloc_failed) << c.name;
  }

  // A header read keeps the size and drops the pixels.
  EXPECT_EQ(read_picture_header("pics\\a.tga", p), 0);
  EXPECT_EQ(p.width, 2);
  EXPECT_EQ(p.format, kPicColour);
  EXPECT_EQ(p.pixels, nullptr);
  log_reset();
  // Returns 1 and logs its own message for a .png name even though the bytes are a valid TGA.
  EXPECT_EQ(read_picture_header("pics\\b.png", p), 1);
  EXPECT_TRUE(logged("FILEREAD PIC HEADER ERROR: pics\\b.png"));
}

TEST_F(PictureTest, LoadRescalesToTheWantedSize) {
  // 1280 x 1024 grey-ramp colour picture rescaled to 1280 x 720.
  const int w = 1280, h = 1024;
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // File rows run bottom-up, so h - 1 - y puts picture row y there. Blue climbs from 0 at the
      // top to 255 at the bottom in steps of four rows.
      uint8_t* q = &px[(static_cast<size_t>(h - 1 - y) * w + x) * 3];
      q[0] = static_cast<uint8_t>(y / 4);
      q[1] = q[2] = 100;
    }
  write_file("big.tga", make_tga(2, 24, w, h, px));
  picture p;
  ASSERT_EQ(load_picture("big.tga", p, 1280, 720), 0);
  EXPECT_EQ(p.width, 1280);
  EXPECT_EQ(p.height, 720);
  EXPECT_EQ(pix(p, 0, 0) >> 24, 0u);  // the stretch leaves the fourth byte zero
  // Green 100 comes through the stretch as 100 * 255 / 256 = 99 in integer arithmetic.
  EXPECT_EQ((pix(p, 640, 0) >> 8) & 0xFF, 100u * 255 / 256);
  EXPECT_LT(pix(p, 5, 10) & 0xFF, pix(p, 5, 700) & 0xFF);  // the ramp survives, top to bottom
  // -1 keeps the file's size.
  ASSERT_EQ(load_picture("big.tga", p, -1, -1), 0);
  EXPECT_EQ(p.height, 1024);
  free_picture(p);
}

TEST_F(PictureTest, ReadTgaFileFromTheEndOfAFile) {
  auto tga = make_tga(3, 8, 2, 1, {5, 6});
  // 100 filler bytes of 0xAB come first, so only the last tga.size() bytes form a valid file.
  std::vector<uint8_t> bytes(100 + tga.size(), 0xAB);
  std::copy(tga.begin(), tga.end(), bytes.begin() + 100);
  write_file("tail.bin", bytes);
  const std::string path = (root / "tail.bin").string();
  picture p;
  // Given the full path and a tail length, it decodes only that many bytes from the end of the
  // file. It returns 0 on success and -1 otherwise.
  EXPECT_EQ(read_tga_file(path.c_str(), static_cast<int64_t>(tga.size()), p), 0);
  EXPECT_EQ(p.bytes()[1], 6);
  EXPECT_EQ(read_tga_file(path.c_str(), 0, p), -1);        // the whole file is no TGA
  EXPECT_EQ(read_tga_file(path.c_str(), 100000, p), -1);   // tail larger than the file
  EXPECT_EQ(read_tga_file((root / "none").string().c_str(), 0, p), -1);
  free_picture(p);
}

// ---- TGA writing ---------------------------------------------------------------------------

TEST_F(PictureTest, SaveTgaWritesBottomRowFirst) {
  const uint32_t colour[4] = {0xAA010203, 0xBB040506, 0xCC070809, 0xDD0A0B0C};
  // Asks for a 2 x 2 colour file. The result must be an 18-byte header plus 12 pixel bytes, with
  // the alpha bytes dropped.
  ASSERT_EQ(save_tga("out.tga", colour, 2, 2, 2, true), 0);
  auto bytes = read_file(root / "out.tga");
  ASSERT_EQ(bytes.size(), 30u);
  EXPECT_EQ(bytes[2], 2);
  EXPECT_EQ(bytes[12], 2);
  EXPECT_EQ(bytes[14], 2);
  EXPECT_EQ(bytes[16], 24);
  // Bottom row first: 0xCC070809 gives B9 G8 R7 and 0xDD0A0B0C gives 12, 11, 10, then row 0 gives
  // 3, 2, 1 and 6, 5, 4.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 18, bytes.end()),
            (std::vector<uint8_t>{9, 8, 7, 12, 11, 10, 3, 2, 1, 6, 5, 4}));

  const uint8_t grey[6] = {1, 2, 3, 4, 5, 6};
  const std::string path = (root / "grey.tga").string();
  // The grey call gives image type 3, 8 bits per pixel and 18 + 6 bytes. Byte 18 is 4 because row
  // 1, which is 4, 5, 6, is stored first.
  ASSERT_EQ(save_tga(path.c_str(), grey, 3, 2, 1, false), 0);
  bytes = read_file(path);
  ASSERT_EQ(bytes.size(), 24u);
  EXPECT_EQ(bytes[2], 3);
  EXPECT_EQ(bytes[16], 8);
  EXPECT_EQ(bytes[18], 4);
  // What was written loads back unchanged.
  picture p;
  // Written by full path, it is read back by its relative name, so both forms reach the same file
  // under the root.
  ASSERT_EQ(load_picture("grey.tga", p), 0);
  EXPECT_EQ(0, std::memcmp(p.bytes(), grey, 6));
  free_picture(p);
}

TEST_F(PictureTest, SaveTgaReportsFailure) {
  const uint32_t px[1] = {0};
  // Each call fails with -1 for a different reason: a missing directory, an escaping name, zero
  // width, and the fifth argument 3, which neither save above uses.
  EXPECT_EQ(save_tga((root / "no_such_dir" / "x.tga").string().c_str(), px, 1, 1, 2, false), -1);
  EXPECT_EQ(save_tga("..\\escape.tga", px, 1, 1, 2, true), -1);
  EXPECT_EQ(save_tga("x.tga", px, 0, 1, 2, true), -1);
  EXPECT_EQ(save_tga("x.tga", px, 1, 1, 3, true), -1);
  EXPECT_FALSE(std::filesystem::exists(root / "x.tga"));
}

// ---- JPEG ---------------------------------------------------------------------------------

bool have_tool(const char* tool) {
  // Asks the shell whether the tool is on PATH; std::system returns 0 only when command -v finds
  // it.
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Reads a binary PPM (P6) or PGM (P5) with maxval 255.
bool read_pnm(const std::vector<uint8_t>& bytes, int& w, int& h, int& comps, std::vector<uint8_t>& out) {
  // Parses the header from at most the first 64 bytes. The pixel data starts one byte past maxval,
  // which skips the single whitespace byte that ends a PNM header. It fails unless the magic is P5
  // or P6, maxval is 255 and w * h * comps bytes follow.
  std::string head(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 64));
  std::istringstream in(head);
  std::string magic;
  int maxval = 0;
  in >> magic >> w >> h >> maxval;
  if ((magic != "P6" && magic != "P5") || maxval != 255) return false;
  comps = magic == "P6" ? 3 : 1;
  const size_t start = static_cast<size_t>(in.tellg()) + 1;
  const size_t n = static_cast<size_t>(w) * h * comps;
  if (bytes.size() < start + n) return false;
  out.assign(bytes.begin() + static_cast<long>(start), bytes.begin() + static_cast<long>(start + n));
  return true;
}

TEST_F(PictureTest, JpegMatchesTheReferenceDecoder) {
  // The reference output comes from the external libjpeg tools, so the test is skipped rather than
  // failed where they are absent.
  if (!have_tool("cjpeg") || !have_tool("djpeg")) GTEST_SKIP() << "cjpeg/djpeg not installed";
  // A 37 x 29 picture (not a whole number of blocks) with colour gradients and an edge.
  const int w = 37, h = 29;
  std::string ppm = "P6\n37 29\n255\n";
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The most x * 7 reaches is 36 * 7 = 252, so every byte fits. The third byte jumps from 30
      // to 220 at x = 19, giving a sharp edge for the decoder to reproduce.
      ppm += static_cast<char>(x * 7);
      ppm += static_cast<char>(y * 8);
      ppm += static_cast<char>(x > 18 ? 220 : 30);
    }
  std::ofstream(root / "in.ppm", std::ios::binary) << ppm;
  struct Case {
    const char* flags;
    const char* name;
    int format;
  } cases[] = {{"", "rgb.jpg", kPicColour}, {"-grayscale", "grey.jpeg", kPicMask}};
  for (const auto& c : cases) {
    const std::string jpg = (root / c.name).string(), ref = (root / "ref.pnm").string();
    const std::string enc = std::string("cjpeg ") + c.flags + " -quality 85 " + (root / "in.ppm").string() + " > " + jpg;
    ASSERT_EQ(std::system(enc.c_str()), 0) << enc;
    // -nosmooth asks djpeg for plain chroma upsampling, which the loaded pixels must match to
    // within 2.
    ASSERT_EQ(std::system(("djpeg -nosmooth " + jpg + " > " + ref).c_str()), 0);
    int rw, rh, comps;
    std::vector<uint8_t> expect;
    ASSERT_TRUE(read_pnm(read_file(ref), rw, rh, comps, expect));
    picture p;
    ASSERT_EQ(load_picture(c.name, p), 0) << c.name;
    ASSERT_EQ(p.format, c.format);
    ASSERT_EQ(p.width, w);
    ASSERT_EQ(p.height, h);
    int worst = 0;
    for (int i = 0; i < w * h; ++i) {
      if (c.format == kPicColour) {
        const uint32_t v = p.px()[i];
        EXPECT_EQ(v >> 24, 255u);
        // The PPM stores R, G, B per pixel, which match bits 16, 8 and 0 of the loaded word.
        worst = std::max({worst, std::abs(int((v >> 16) & 0xFF) - expect[3 * i]),
                          std::abs(int((v >> 8) & 0xFF) - expect[3 * i + 1]), std::abs(int(v & 0xFF) - expect[3 * i + 2])});
      } else {
        worst = std::max(worst, std::abs(int(p.bytes()[i]) - expect[i]));
      }
    }
    EXPECT_LE(worst, 2) << c.name;
    // Cut short or damaged files fail, or decode, but never read past the data.
    auto bytes = read_file(jpg);
    // The results are ignored: each cut only has to decode or fail without reading past cut bytes,
    // which a memory checker such as ASan would report.
    for (size_t cut : {size_t{2}, size_t{20}, bytes.size() / 2, bytes.size() - 2}) {
      picture q;
      decode_jpeg(bytes.data(), cut, q);
      free_picture(q);
    }
    free_picture(p);
  }
}

TEST_F(PictureTest, JpegRefusesGarbageAndHugeClaims) {
  picture p;
  // SOI and an APP0 marker whose length field is 0, followed by junk.
  const uint8_t junk[] = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0, 1, 2, 3, 4, 5};
  EXPECT_FALSE(decode_jpeg(junk, sizeof junk, p));
  EXPECT_FALSE(decode_jpeg(junk, 0, p));
  EXPECT_EQ(p.pixels, nullptr);
  if (!have_tool("cjpeg")) GTEST_SKIP() << "cjpeg not installed";
  std::ofstream(root / "one.pgm", std::ios::binary) << std::string("P5\n4 4\n255\n") + std::string(16, '\x80');
  ASSERT_EQ(std::system(("cjpeg " + (root / "one.pgm").string() + " > " + (root / "one.jpg").string()).c_str()), 0);
  auto bytes = read_file(root / "one.jpg");
  ASSERT_TRUE(decode_jpeg(bytes.data(), bytes.size(), p));
  EXPECT_EQ(p.format, kPicMask);
  free_picture(p);
  // The fourth argument caps the pixel count: the 4 x 4 picture has 16 pixels, which is over 15,
  // so it is refused.
  EXPECT_FALSE(decode_jpeg(bytes.data(), bytes.size(), p, 15));  // over the pixel limit
}

// ---- Stretch -------------------------------------------------------------------------------

TEST_F(PictureTest, StretchSamplesAndStaysInside) {
  // Source width 6 to 4: step (6 - 2) / 4 = exactly one pixel, so every sample sits on a
  // source pixel and takes the top-left weight 255 / 256.
  std::vector<uint32_t> src = {0x00102030, 0x00405060, 0x00708090, 0x00A0B0C0, 0x00FFFFFF, 0x00FFFFFF};
  std::vector<uint32_t> dst(4, 0xAB000000);
  // Each channel is scaled by 255 / 256, so 0x30 = 48 becomes 48 * 255 / 256 = 47.
  stretch_frame(dst.data(), 4, 1, 4, src.data(), 6, 1, 6);
  for (int x = 0; x < 4; ++x) {
    for (int sh = 0; sh < 24; sh += 8)
      EXPECT_EQ((dst[x] >> sh) & 0xFF, ((src[x] >> sh) & 0xFF) * 255 / 256) << x;
    EXPECT_EQ(dst[x] >> 24, 0xABu);  // the destination's fourth byte stays
  }
  // One-pixel sources repeat their pixel; vectors are exactly sized so ASan sees any overrun.
  std::vector<uint32_t> one = {0x00FFFFFF};
  std::vector<uint32_t> big(50 * 40);
  stretch_frame(big.data(), 50, 40, 50, one.data(), 1, 1, 1);
  // The single white pixel is spread over every output pixel, and 255 * 255 / 256 = 254 gives
  // 0xFE. big started at zero, so its fourth byte stays 0.
  EXPECT_EQ(big.back(), 0x00FEFEFEu);
  std::vector<uint8_t> mask = {0, 255, 0, 255}, mout(30 * 30);
  stretch_mask(mout.data(), 30, 30, 30, mask.data(), 2, 2, 2);
  stretch_mask(mout.data(), 30, 30, 30, mask.data(), 4, 1, 4);
  // The first output sample sits on source byte 0, which is 0, so any weight leaves it 0.
  EXPECT_EQ(mout[0], 0);
}

// ---- Colour table --------------------------------------------------------------------------

TEST_F(PictureTest, ColourTableRuleAndClosedForms) {
  ASSERT_NE(colour_table, nullptr);
  for (int a = 0; a < 256; ++a)
    for (int b = 0; b < 256; ++b) {
      const int t = coltab(a, b);
      if (a < 128) {
        // For rows below 128 the entry is b * a / 127, so row 127 returns b unchanged, and div127
        // of the product gives the same value.
        ASSERT_EQ(t, b * a / 127) << a << "," << b;
        ASSERT_EQ(div127(a * b), static_cast<uint32_t>(t));
      }
      ASSERT_EQ(t, coltab(b, a));  // symmetric: either operand may pick the row
      ASSERT_EQ(coltab_rule(a, b), static_cast<uint32_t>(t)) << a << "," << b;
    }
  // Rows 256 + m copy rows 127 - m, so the table holds at least 384 rows of 256 bytes.
  for (int m = 0; m < 128; ++m) ASSERT_EQ(0, std::memcmp(colour_table + (256 + m) * 256, colour_table + (127 - m) * 256, 256));
  EXPECT_EQ(coltab(127, 200), 200);
  EXPECT_EQ(coltab(255, 255), 255);
  // The first argument weights between the other two: 0 gives the first value and 127 the second.
  EXPECT_EQ(blend_k(0, 77, 200), 77);
  EXPECT_EQ(blend_k(127, 77, 200), 200);
}

// The fixture's set-up has already logged the missing-file message, and colour_table_load returns
// true even when it falls back to the built-in table.
TEST_F(PictureTest, ColourTableFileOrBuiltIn) {
  // Missing file (the fixture's fresh data root): built in, logged.
  EXPECT_TRUE(logged(". colour table: vexmira\\coltab.dat missing, using the built-in table"));
  // Wrong size: built in, logged.
  write_file("vexmira/coltab.dat", std::vector<uint8_t>(1000, 1));
  log_reset();
  ASSERT_TRUE(colour_table_load());
  EXPECT_TRUE(logged(". colour table: vexmira\\coltab.dat has the wrong size, using the built-in table"));
  EXPECT_EQ(coltab(127, 9), 9);
  // A file of the right size is taken as it is, and mirrored.
  std::vector<uint8_t> custom(65536, 0);
  custom[5 * 256 + 7] = 99;
  write_file("vexmira/coltab.dat", custom);
  ASSERT_TRUE(colour_table_load());
  EXPECT_EQ(coltab(5, 7), 99);
  // Row 256 + 122 mirrors row 127 - 122 = 5, so it reads the same patched entry as coltab(5, 7).
  EXPECT_EQ(coltab(256 + 122, 7), 99);
  colour_table_load();  // back to a real table for whoever runs next
  // The show's generated table is the engine's own.
  const auto shipped = std::filesystem::path(VX_BINARY_DIR) / "dat" / "vexmira" / "coltab.dat";
  if (std::filesystem::exists(shipped)) {
    auto bytes = read_file(shipped);
    std::vector<uint8_t> built(65536);
    // The generated file under VX_BINARY_DIR must match colour_table_build byte for byte; the
    // check is skipped if the file is absent.
    colour_table_build(built.data());
    EXPECT_EQ(bytes, built);
  }
}

// ---- Blits ---------------------------------------------------------------------------------

// Picture whose pixel (x, y) is x + 100 y in the blue byte and 0x80 in alpha.
picture numbered(int w, int h, int format = kPicColour) {
  picture p;
  // Colour pixels get x + 100 y ORed with 0x80000000, so none can equal the 0x11111111 background
  // used below. Mask bytes count up from 1.
  if (format == kPicColour) {
    create_picture(p, w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) p.px()[y * w + x] = 0x80000000u | static_cast<uint32_t>(x + 100 * y);
  } else {
    create_mask(p, w, h);
    for (int i = 0; i < w * h; ++i) p.bytes()[i] = static_cast<uint8_t>(i + 1);
  }
  return p;
}

TEST_F(PictureTest, BlitsClipToFrameAndPicture) {
  // In each case the expected drawn rectangle is traced by hand. For "negative source", sx = -3 is
  // clamped to 0, so drawing starts 3 pixels right at x = 13 with 8 - 3 = 5 columns.
  picture pic = numbered(30, 20);
  struct Case {
    const char* what;
    int x, y, w, h, sx, sy;
    int drawn_x0, drawn_y0, drawn_w, drawn_h, src_x0, src_y0;
  } cases[] = {
      {"left edge", -10, 5, 20, 3, 0, 0, 0, 5, 10, 3, 10, 0},
      {"top edge", 2, -4, 5, 6, 0, 0, 2, 0, 5, 2, 0, 4},
      {"right and bottom", kW - 3, kH - 2, -1, -1, 0, 0, kW - 3, kH - 2, 3, 2, 0, 0},
      {"source offset past picture", 0, 0, 20, 20, 25, 15, 0, 0, 5, 5, 25, 15},
      {"negative source", 10, 10, 8, 8, -3, -2, 13, 12, 5, 6, 0, 0},
      {"whole picture", 1, 1, -1, -1, 0, 0, 1, 1, 30, 20, 0, 0},
      {"outside right", kW, 0, 5, 5, 0, 0, 0, 0, 0, 0, 0, 0},
      {"outside left", -40, 0, 30, 5, 0, 0, 0, 0, 0, 0, 0, 0},
      {"beyond the picture", 0, 0, 5, 5, 30, 0, 0, 0, 0, 0, 0, 0},
      {"extreme values", 2147483600, -2147483600, 2147483647, 2147483647, 0, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    auto f = frame(0x11111111);
    blit_copy(f.data(), c.x, c.y, c.w, c.h, pic, c.sx, c.sy);
    int count = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const uint32_t v = f[y * kW + x];
        // Background pixels are skipped; every other pixel must equal the source pixel its offset
        // from the drawn origin points to.
        if (v == 0x11111111u) continue;
        ++count;
        const int sx = c.src_x0 + x - c.drawn_x0, sy = c.src_y0 + y - c.drawn_y0;
        EXPECT_EQ(v, pix(pic, sx, sy)) << c.what << " at " << x << "," << y;
      }
    // Comparing the count with the drawn area catches blits that draw too much. The near-INT_MAX
    // case must draw nothing rather than overflow.
    EXPECT_EQ(count, c.drawn_w * c.drawn_h) << c.what;
  }
  // A picture of the other format, or without pixels, draws nothing.
  picture mask = numbered(4, 4, kPicMask), empty;
  auto f = frame(7);
  // Copy takes colour pictures only and blit_grey takes masks only, so each call here is given the
  // other format.
  blit_copy(f.data(), 0, 0, -1, -1, mask, 0, 0);
  blit_grey(f.data(), 0, 0, -1, -1, pic, 0, 0);
  blit_copy(f.data(), 0, 0, -1, -1, empty, 0, 0);
  // A null frame is also a no-op.
  blit_copy(nullptr, 0, 0, -1, -1, pic, 0, 0);
  EXPECT_EQ(f, frame(7));
  free_picture(pic);
  free_picture(mask);
}

TEST_F(PictureTest, BlendBlitsFollowTheColourTable) {
  const uint32_t d0 = 0x5A30A0F0;  // destination, fourth byte 0x5A must survive every blend
  auto T = [](int r, int c) { return static_cast<uint32_t>(coltab(r, c)); };
  // Applies f to each of the three low bytes and keeps d's fourth byte, which is the result every
  // blend must give.
  auto per_byte = [](uint32_t d, auto f) {
    uint32_t out = d & 0xFF000000u;
    for (int sh = 0; sh < 24; sh += 8) out |= (f((d >> sh) & 0xFF, sh) & 0xFF) << sh;
    return out;
  };
  picture src;
  create_picture(src, 1, 1);
  picture grey;
  create_mask(grey, 1, 1);
  // Draws one pixel onto a fresh frame filled with d0 and returns it.
  auto run = [&](auto blit) {
    auto f = frame(d0);
    blit(f.data());
    return f[0];
  };
  for (uint32_t s : {0xFF20E080u, 0x02FFFFFFu, 0x80123456u, 0x00FFFFFFu}) {
    src.px()[0] = s;
    auto sb = [s](int sh) { return (s >> sh) & 0xFF; };
    // Additive blits saturate at 255 per channel; the level variant first scales the source byte
    // by level / 256.
    EXPECT_EQ(run([&](uint32_t* f) { blit_add(f, 0, 0, 1, 1, src); }),
              per_byte(d0, [&](uint32_t d, int sh) { return std::min(255u, d + sb(sh)); }));
    for (int level : {0, 100, 255})
      EXPECT_EQ(run([&](uint32_t* f) { blit_add_level(f, 0, 0, 1, 1, src, 0, 0, level); }),
                per_byte(d0, [&](uint32_t d, int sh) { return std::min(255u, d + sb(sh) * level / 256); }));
    // Multiply is the colour-table entry whose row is the source byte and whose column is the
    // destination byte.
    EXPECT_EQ(run([&](uint32_t* f) { blit_multiply(f, 0, 0, 1, 1, src); }),
              per_byte(d0, [&](uint32_t d, int sh) { return T(sb(sh), d); }));
    for (int level : {255, 254, 128, 3, 0}) {
      // Level 255 halves the alpha into the table's 0 to 127 range, and other levels scale it by
      // level / 512. For alpha 0xFF, level 255 gives 127 and level 254 gives 255 * 254 / 512 =
      // 126.
      const int a = level == 255 ? int(s >> 24) / 2 : int(s >> 24) * level / 512;
      EXPECT_EQ(run([&](uint32_t* f) { blit_alpha(f, 0, 0, 1, 1, src, 0, 0, level); }),
                per_byte(d0, [&](uint32_t d, int sh) { return T(a, sb(sh)) + T(127 - a, d); }))
          << std::hex << s << " level " << std::dec << level;
    }
    // With the last argument false, the alpha is ignored and the whole source word, fourth byte
    // included, is copied.
    EXPECT_EQ(run([&](uint32_t* f) { blit_alpha(f, 0, 0, 1, 1, src, 0, 0, 100, false); }), s);
    const uint32_t tint = 0x00FF8000;
    const int a = int(s >> 24) / 2;
    // The source byte is scaled by the tint byte / 256 before blending, so tint 0x00FF8000 zeroes
    // the blue contribution.
    EXPECT_EQ(run([&](uint32_t* f) { blit_alpha_tinted(f, 0, 0, 1, 1, src, 0, 0, tint); }),
              per_byte(d0, [&](uint32_t d, int sh) { return T(a, sb(sh) * ((tint >> sh) & 0xFF) / 256) + T(127 - a, d); }));
  }
  // The alpha levels worth naming: full alpha at full level is the source itself; alpha 2
  // gives a = 1 at level 255 but a = 0 (no change) at level 254.
  src.px()[0] = 0xFF20E080u;
  // a = 127: T(127, s) = s and T(0, d) = 0, so the colour bytes are the source's and the fourth
  // byte 0x5A stays.
  EXPECT_EQ(run([&](uint32_t* f) { blit_alpha(f, 0, 0, 1, 1, src, 0, 0, 255); }), 0x5A20E080u);
  src.px()[0] = 0x02FFFFFFu;
  EXPECT_NE(run([&](uint32_t* f) { blit_alpha(f, 0, 0, 1, 1, src, 0, 0, 255); }), d0);
  // Alpha 2 gives a = 2 / 2 = 1 at level 255, but 2 * 254 / 512 = 0 at level 254, which leaves the
  // destination unchanged.
  EXPECT_EQ(run([&](uint32_t* f) { blit_alpha(f, 0, 0, 1, 1, src, 0, 0, 254); }), d0);

  // Keys: a 24-bit TGA colour carries alpha 255, so the key matches 0xFF000000 + key only.
  src.px()[0] = 0xFF123456u;
  // A matching key leaves the pixel untouched. Any other source word is copied whole, fourth byte
  // included.
  EXPECT_EQ(run([&](uint32_t* f) { blit_keyed(f, 0, 0, 1, 1, src, 0, 0, 0x123456); }), d0);
  src.px()[0] = 0x00123456u;
  EXPECT_EQ(run([&](uint32_t* f) { blit_keyed(f, 0, 0, 1, 1, src, 0, 0, 0x123456); }), 0x00123456u);

  for (uint32_t v : {0u, 77u, 255u}) {
    grey.bytes()[0] = static_cast<uint8_t>(v);
    // Grey blits write v into all three colour bytes and zero the fourth byte.
    EXPECT_EQ(run([&](uint32_t* f) { blit_grey(f, 0, 0, 1, 1, grey); }), v * 0x010101u);
    EXPECT_EQ(run([&](uint32_t* f) { blit_grey_keyed(f, 0, 0, 1, 1, grey, 0, 0, 77); }), v == 77 ? d0 : v * 0x010101u);
    for (int level : {0, 99, 255}) {
      EXPECT_EQ(run([&](uint32_t* f) { blit_grey_add_level(f, 0, 0, 1, 1, grey, 0, 0, level); }),
                per_byte(d0, [&](uint32_t d, int) { return std::min(255u, d + v * level / 256); }));
      const int L = level / 2;
      // Cross-fade halves the level, so 255 gives 127, and blends the grey value against the
      // destination through the table.
      EXPECT_EQ(run([&](uint32_t* f) { blit_grey_cross(f, 0, 0, 1, 1, grey, 0, 0, level); }),
                per_byte(d0, [&](uint32_t d, int) { return T(L, v) + T(127 - L, d); }));
    }
  }
  free_picture(src);
  free_picture(grey);
}

// A replaced "coltab.dat" changes the blits' blends as it changes the table's other users.
TEST_F(PictureTest, BlendBlitsReadTheLoadedTable) {
  std::vector<uint8_t> odd(65536);
  // Its entries follow no arithmetic blend and stay below 128, so a blit that computed its blend
  // instead of reading the table would disagree.
  for (int r = 0; r < 256; ++r)
    for (int c = 0; c < 256; ++c) odd[size_t(r) * 256 + c] = static_cast<uint8_t>((r * 7 + c * 3 + 11) & 0x7F);
  write_file("vexmira/coltab.dat", odd);
  ASSERT_TRUE(colour_table_load());
  // (10 * 7 + 20 * 3 + 11) & 0x7F = 141 & 127 = 13.
  ASSERT_EQ(coltab(10, 20), (10 * 7 + 20 * 3 + 11) & 0x7F);
  const uint32_t d0 = 0x5A30A0F0, s = 0x80123456u;
  auto T = [](uint32_t r, uint32_t c) { return static_cast<uint32_t>(coltab(int(r), int(c))); };
  auto per_byte = [&](auto f) {
    uint32_t out = d0 & 0xFF000000u;
    for (int sh = 0; sh < 24; sh += 8) out |= (f((d0 >> sh) & 0xFF, (s >> sh) & 0xFF) & 0xFF) << sh;
    return out;
  };
  picture src, grey;
  create_picture(src, 1, 1);
  create_mask(grey, 1, 1);
  src.px()[0] = s;
  grey.bytes()[0] = 0x56;
  auto run = [&](auto blit) {
    auto f = frame(d0);
    blit(f.data());
    return f[0];
  };
  EXPECT_EQ(run([&](uint32_t* f) { blit_multiply(f, 0, 0, 1, 1, src); }), per_byte([&](uint32_t d, uint32_t b) { return T(b, d); }));
  // Alpha 0x80 at level 255 gives a = 64 and 127 - 64 = 63.
  EXPECT_EQ(run([&](uint32_t* f) { blit_alpha(f, 0, 0, 1, 1, src, 0, 0, 255); }),
            per_byte([&](uint32_t d, uint32_t b) { return T(64, b) + T(63, d); }));
  EXPECT_EQ(run([&](uint32_t* f) { blit_alpha_tinted(f, 0, 0, 1, 1, src, 0, 0, 0xFFFFFF); }),
            per_byte([&](uint32_t d, uint32_t b) { return T(64, b * 255 / 256) + T(63, d); }));
  // Level 100 halves to 50, and 127 - 50 = 77.
  EXPECT_EQ(run([&](uint32_t* f) { blit_grey_cross(f, 0, 0, 1, 1, grey, 0, 0, 100); }),
            per_byte([&](uint32_t d, uint32_t) { return T(50, 0x56) + T(77, d); }));
  // The three colour arguments are red, green and blue, matching s's bytes 0x12, 0x34 and 0x56.
  // Level 40 pairs with 127 - 40 = 87.
  EXPECT_EQ(run([&](uint32_t* f) { fade_line(f, 0, 0, 0, 0, 0x12, 0x34, 0x56, 40); }),
            per_byte([&](uint32_t d, uint32_t b) { return T(40, b) + T(87, d); }));
  free_picture(src);
  free_picture(grey);
  // Removing the file makes the reload fall back to the built-in table.
  std::filesystem::remove(root / "vexmira" / "coltab.dat");
  colour_table_load();
}

TEST_F(PictureTest, ClearFrameAndMaskToColour) {
  auto f = frame(0xFFFFFFFF);
  clear_frame(f.data());
  EXPECT_EQ(f, frame(0));
  picture m = numbered(3, 2, kPicMask);
  // Each grey byte v becomes v * 0x010101 with a zero fourth byte; the mask's sixth byte, 6, lands
  // at (2, 1).
  ASSERT_TRUE(mask_to_colour(m));
  EXPECT_EQ(m.format, kPicColour);
  EXPECT_EQ(pix(m, 2, 1), 6u * 0x010101u);
  free_picture(m);
  picture none;
  // Zero width and oversize masks are refused without allocating.
  EXPECT_FALSE(create_picture(none, 0, 5));
  EXPECT_FALSE(create_mask(none, 70000, 1));
  EXPECT_EQ(none.pixels, nullptr);
}

// ---- Start-up and dots ---------------------------------------------------------------------

TEST_F(PictureTest, InitOrderAndDotSprites) {
  log_reset();
  // The init line must be the first thing gfx_init logs.
  gfx_init();
  auto lines = log_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "> gfxlib < init");
  EXPECT_TRUE(logged(". dot colours: using the built-in palette"));
  for (int k : {0, 1, 20, 39}) {
    const picture& d = dot_sprite(3, k);
    // Sprite k is square with side 8 + 3k, so k = 39 gives 125 with its centre at 62.
    const int s = 8 + 3 * k, c = s / 2;
    ASSERT_EQ(d.width, s);
    ASSERT_EQ(d.height, s);
    EXPECT_EQ(pix(d, 0, 0) >> 24, 0u) << k;  // corners lie beyond the radius
    // Transparent corners still carry the dot colour in their low three bytes.
    EXPECT_EQ(pix(d, 0, 0) & 0xFFFFFF, default_dot_colour(3));
    EXPECT_GE(pix(d, c, c) >> 24, pix(d, c + c / 2, c) >> 24) << k;  // softer towards the rim
  }
  // Inside the plateau the coverage is the peak: 128, or 129 where 112k / 255 > 112k / 256.
  for (int k = 0; k < kDotSizes; ++k) {
    // m measures how far the plateau reaches past the rim. For k = 39 it is 62 - 1500 / 48 - 8 =
    // 62 - 31 - 8 = 23; sizes with m of 1 or less have no plateau to test.
    const int s = 8 + 3 * k, c = s / 2, m = c - (96 + 36 * k) / 48 - 8;
    if (m <= 1) continue;
    // For k = 39, 4368 / 255 and 4368 / 256 both truncate to 17, so the peak is 128.
    const int expect = (112 * k / 255 > 112 * k / 256) ? 129 : 128;
    EXPECT_EQ(static_cast<int>(pix(dot_sprite(0, k), c, c) >> 24), expect) << k;
  }
  // An out-of-range colour and size give the same sprite object as colour 0 at the largest size.
  EXPECT_EQ(&dot_sprite(-5, 99), &dot_sprite(0, kDotSizes - 1));

  // With a dot-colour picture, its first 32 pixels are the colours.
  std::vector<uint8_t> px;
  // Pixel i is B = i, G = 0, R = 200, so colour 5 is 0xC80005; descriptor 0x20 keeps file order
  // left to right along the single row.
  for (int i = 0; i < 32; ++i) px.insert(px.end(), {static_cast<uint8_t>(i), 0, 200});
  write_file("vexmira/dotcol.tga", make_tga(2, 24, 32, 1, px, 0x20));
  log_reset();
  gfx_init();
  EXPECT_FALSE(logged(". dot colours: using the built-in palette"));
  EXPECT_EQ(dot_colour(5), 0xC80005u);
  EXPECT_EQ(pix(dot_sprite(5, 0), 0, 0) & 0xFFFFFF, 0xC80005u);
  // The shutdown and the reload restore the graphics state and the colour table for later tests.
  gfx_shutdown();
  colour_table_load();
}

}  // namespace
