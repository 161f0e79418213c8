// The pictures users bring: PNG and the TGA kinds paint programs write, made by ImageMagick
// at test time and loaded by name, against what FFmpeg decodes from the same files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gfx/picture.h"
#include "gfx_test_util.h"
#include "media_tools_util.h"

using namespace vx;

namespace {

// Fixture that writes test pictures with ImageMagick and checks what load_picture makes of them
// against FFmpeg.
struct PictureFormatsTest : vx::test::GfxEnv {
  void SetUp() override {
    GfxEnv::SetUp();
    // Skipping in SetUp skips the test body, so machines without both tools report a skip instead
    // of a failure.
    if (vx::test::imagemagick().empty() || !vx::test::have_ffmpeg()) GTEST_SKIP() << "needs ImageMagick and FFmpeg";
  }
  // Writes pics/<name> with convert; `coder` ("PNG8:") goes before the file name.
  std::string make(const std::string& name, const std::string& args, const std::string& coder = "") {
    // The file goes under the test's root in pics, which is created before convert writes into it.
    const std::string file = (root / "pics" / name).string();
    std::filesystem::create_directories(root / "pics");
    // The coder prefix comes straight before the quoted path, with no space, which is how convert
    // takes an output format.
    EXPECT_TRUE(vx::test::run_convert(args + " " + coder + vx::test::shell_quote(file))) << name;
    return file;
  }
  // Our picture against FFmpeg's decoding of the file: grey pictures against "gray", colour
  // ones against "bgra"; with `high` against FFmpeg's 16-bit samples, of which we keep the
  // high byte (FFmpeg's own 8-bit output dithers them).
  void expect_like_ffmpeg(const std::string& file, const picture& p, bool high, const std::string& what) {
    const size_t n = static_cast<size_t>(p.width) * p.height;
    // Mask pictures compare against one grey channel and colour pictures against four channels,
    // each as 8-bit or little-endian 16-bit samples.
    const char* fmt = p.format == kPicMask ? (high ? "gray16le" : "gray") : (high ? "rgba64le" : "bgra");
    const std::vector<uint8_t> ref = vx::test::ffmpeg_decode(file, fmt);
    // Bytes per pixel in FFmpeg's output: 1 for gray, 2 for gray16le, 4 for bgra, 8 for rgba64le.
    const size_t per = (p.format == kPicMask ? 1 : 4) * (high ? 2 : 1);
    // A size mismatch means the two decoders disagree on dimensions or format, so pixel comparison
    // would be meaningless.
    ASSERT_EQ(ref.size(), n * per) << what;
    int bad = 0;
    // The loop stops after five mismatches so a broken decoder does not flood the log.
    for (size_t i = 0; i < n && bad < 5; ++i) {
      uint32_t want;
      if (p.format == kPicMask) {
        // gray16le is little-endian, so sample i's high byte sits at 2 * i + 1.
        want = high ? ref[2 * i + 1] : ref[i];
        if (p.bytes()[i] == want) continue;
        ADD_FAILURE() << what << " pixel " << i << ": ours " << int(p.bytes()[i]) << " ffmpeg " << want;
      } else {
        const uint8_t* r = &ref[i * per];
        // Both references are packed as A<<24 | R<<16 | G<<8 | B, the layout expected of px().
        // rgba64le holds the high bytes of R, G, B and A at offsets 1, 3, 5 and 7, and bgra holds
        // B, G, R and A at offsets 0 to 3.
        want = high ? uint32_t{r[7]} << 24 | uint32_t{r[1]} << 16 | uint32_t{r[3]} << 8 | r[5]
                    : uint32_t{r[3]} << 24 | uint32_t{r[2]} << 16 | uint32_t{r[1]} << 8 | r[0];
        if (p.px()[i] == want) continue;
        ADD_FAILURE() << what << " pixel " << i << ": ours " << std::hex << p.px()[i] << " ffmpeg " << want;
      }
      ++bad;
    }
  }
};

// 37x23 is odd in both directions. The disc is a half-transparent fill of radius 8 on a fully
// transparent canvas, so it tests alpha.
const std::string kGradient = "-size 37x23 gradient:red-blue -depth 8";
const std::string kDisc = "-size 37x23 xc:none -fill '#80ff40a0' -draw 'circle 18,11 18,3'";

TEST_F(PictureFormatsTest, PngLoadsAsFfmpegDecodesIt) {
  struct Case {
    const char* name;
    std::string args;
    int depth, colour_type;  // what the fixture must be, from its header
    int format;
    bool high;
  } cases[] = {
      {"grey.png", kGradient + " -colorspace Gray -define png:color-type=0", 8, 0, kPicMask, false},
      {"rgb.png", kGradient + " -define png:color-type=2", 8, 2, kPicColour, false},
      {"rgba.png", kDisc + " -depth 8 -define png:color-type=6", 8, 6, kPicColour, false},
      {"palette.png", kGradient + " -colors 40", 8, 3, kPicColour, false},
      {"palette-alpha.png",
       kGradient + " \\( -size 37x23 xc:none -fill white -draw 'circle 18,11 18,3' \\) -alpha off "
                   "-compose CopyOpacity -composite -colors 30", 8, 3, kPicColour, false},
      {"grey-alpha.png",
       "-size 37x23 gradient:white-black \\( -size 23x37 gradient:black-white -rotate 90 \\) -alpha off "
       "-compose CopyOpacity -composite -colorspace Gray -depth 8 -define png:color-type=4", 8, 4, kPicColour, false},
      {"interlaced.png", kGradient + " -interlace PNG -define png:color-type=2", 8, 2, kPicColour, false},
      {"rgb16.png", "-size 37x23 gradient:'#102030-#F0E0D0' -depth 16 -define png:color-type=2", 16, 2, kPicColour, true},
      {"rgba16.png", kDisc + " -depth 16 -define png:bit-depth=16 -define png:color-type=6", 16, 6, kPicColour, true},
      {"grey16.png", "-size 37x23 gradient:black-white -colorspace Gray -depth 16 -define png:color-type=0", 16, 0,
       kPicMask, true},
  };
  for (const Case& c : cases) {
    const std::string name = c.name;
    // rfind from position 0 only matches at the start, which makes it a prefix test.
    const bool palette = name.rfind("palette", 0) == 0;  // ImageMagick's eight-bit palette coder
    const std::string file = make(name, c.args, palette ? "PNG8:" : "");
    const std::vector<uint8_t> bytes = read_file(file);
    // A PNG starts with an 8-byte signature and the IHDR chunk's length, type, width and height,
    // so bit depth lands at byte 24 and colour type at byte 25.
    ASSERT_GT(bytes.size(), 29u);
    EXPECT_EQ(bytes[24], c.depth) << name << ": the fixture lacks what it is for";
    EXPECT_EQ(bytes[25], c.colour_type) << name << ": the fixture lacks what it is for";
    picture p;
    // The name is relative to the data root and uses backslashes, the form the program's own
    // loader is given.
    ASSERT_EQ(load_picture(("pics\\" + name).c_str(), p), 0) << name;
    EXPECT_EQ(p.format, c.format) << name;
    EXPECT_EQ(p.width, 37);
    EXPECT_EQ(p.height, 23);
    expect_like_ffmpeg(file, p, c.high, name);
    free_picture(p);
  }
}

TEST_F(PictureFormatsTest, TruncatedPngFailsCleanly) {
  const std::string file = make("whole.png", kGradient + " -define png:color-type=2");
  const std::vector<uint8_t> bytes = read_file(file);
  picture p;
  ASSERT_TRUE(decode_png(bytes.data(), bytes.size(), p));
  // Every third prefix length from 0 must fail and leave no pixel buffer behind, including the
  // empty input.
  for (size_t cut = 0; cut < bytes.size(); cut += 3) {
    EXPECT_FALSE(decode_png(bytes.data(), cut, p)) << cut;
    EXPECT_EQ(p.pixels, nullptr) << cut;
  }
  write_file("pics/cut.png", std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() / 2)));
  log_reset();
  // Through load_picture, a half file returns 1 and logs a read error naming the file.
  EXPECT_EQ(load_picture("pics\\cut.png", p), 1);
  EXPECT_TRUE(logged("FILEREAD ERROR: pics\\cut.png"));
  // A chunk that claims more bytes than the file holds.
  std::vector<uint8_t> lying = bytes;
  // The chunk length is the four bytes before the chunk type. Setting its high byte to 0x7F claims
  // a chunk of about 2 GiB.
  const size_t idat = std::string(lying.begin(), lying.end()).find("IDAT");
  ASSERT_NE(idat, std::string::npos);
  lying[idat - 4] = 0x7F;
  EXPECT_FALSE(decode_png(lying.data(), lying.size(), p));
  // A pixel limit below the picture refuses it before decoding.
  EXPECT_FALSE(decode_png(bytes.data(), bytes.size(), p, 37 * 23 - 1));
}

TEST_F(PictureFormatsTest, TgaKindsLoadAsFfmpegDecodesThem) {
  struct Case {
    const char* name;
    std::string args;
    int type, descriptor_mask, descriptor;  // image type and descriptor bits, from the header
  } cases[] = {
      {"rle24.tga", kGradient + " -compress RLE", 10, 0x20, 0},
      {"rle32.tga", kDisc + " -depth 8 -compress RLE", 10, 0x0F, 8},  // eight alpha bits
      {"mapped.tga", kGradient + " -colors 40 -type Palette", 1, 0x20, 0},
      {"mapped-rle.tga", kGradient + " -colors 40 -type Palette -compress RLE", 9, 0x20, 0},
      {"grey-rle.tga", "-size 37x23 gradient:white-black -depth 8 -type Grayscale -compress RLE", 11, 0x20, 0},
      {"top-left.tga", kGradient + " -orient TopLeft", 2, 0x20, 0x20},
      {"top-left-rle.tga", kGradient + " -orient TopLeft -compress RLE", 10, 0x20, 0x20},
  };
  for (const Case& c : cases) {
    const std::string file = make(c.name, c.args);
    const std::vector<uint8_t> bytes = read_file(file);
    ASSERT_GE(bytes.size(), 18u);
    // TGA byte 2 is the image type: 1 is colour-mapped, 2 true colour, 9, 10 and 11 run-length
    // mapped, true colour and grey. In byte 17, the low four bits give alpha depth and bit 0x20 a
    // top-left origin.
    EXPECT_EQ(bytes[2], c.type) << c.name << ": the fixture lacks what it is for";
    EXPECT_EQ(bytes[17] & c.descriptor_mask, c.descriptor) << c.name << ": the fixture lacks what it is for";
    picture p;
    ASSERT_EQ(load_picture((std::string("pics\\") + c.name).c_str(), p), 0) << c.name;
    // TGA pictures here are all 8-bit, so they are compared against FFmpeg's 8-bit output.
    expect_like_ffmpeg(file, p, false, c.name);
    free_picture(p);
  }
}

}  // namespace
