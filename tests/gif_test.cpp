/*
 * Tests the GIF reader, the frame composer, the writer, the LZW coder and the colour quantizer.
 * Files are read through gif_parse into blocks and turned into full frames by gif_compose. Files
 * are written by building blocks with gif_create and gif_add_frame, then saving them with
 * gif_write or gif_encode. Decoded frames are checked against FFmpeg's decode of files made by
 * ImageMagick and of files made here, and tests that need those tools skip when they are missing.
 * Every test runs inside GfxEnv's temporary data root.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "gfx/gif.h"
#include "gfx/picture.h"
#include "gfx/quantize.h"
#include "gfx_test_util.h"
#include "media_tools_util.h"

using namespace vx;

namespace {

struct GifTest : vx::test::GfxEnv {
  // Full path of a file under this test's temporary root.
  std::string path(const std::string& rel) { return (root / rel).string(); }

  // Our frames against FFmpeg's, pixel for pixel.
  void expect_like_ffmpeg(const std::string& file, const char* what) {
    // Parses and composes the file, then asks FFmpeg for BGRA frames. The reference must be a
    // whole number of frames and hold as many frames as ours. The frame count comes from dividing
    // the reference size by width*height*4.
    std::vector<uint8_t> bytes = read_file(file);
    gif_file g;
    ASSERT_TRUE(gif_parse(bytes.data(), bytes.size(), g)) << what;
    gif_frames ours;
    ASSERT_TRUE(gif_compose(g, ours)) << what;
    const std::vector<uint8_t> ref = vx::test::ffmpeg_decode(file, "bgra");
    const size_t frame_bytes = static_cast<size_t>(g.width) * g.height * 4;
    ASSERT_GT(ref.size(), 0u) << what;
    ASSERT_EQ(ref.size() % frame_bytes, 0u) << what;
    ASSERT_EQ(ours.frames.size(), ref.size() / frame_bytes) << what;
    for (size_t f = 0; f < ours.frames.size(); ++f) {
      const uint8_t* r = ref.data() + f * frame_bytes;
      const uint32_t* o = ours.frames[f].px();
      int bad = 0;
      for (size_t i = 0; i < frame_bytes / 4 && bad < 5; ++i) {
        // BGRA bytes become one little-endian word: bytes 0x56,0x34,0x12,0xFF give 0xFF123456, the
        // same 0xAARRGGBB layout the composed frames use.
        const uint32_t want = uint32_t{r[4 * i]} | uint32_t{r[4 * i + 1]} << 8 | uint32_t{r[4 * i + 2]} << 16 |
                              uint32_t{r[4 * i + 3]} << 24;
        // At most five mismatches are reported per frame, so one bad frame does not flood the
        // output.
        if (o[i] != want) {
          ++bad;
          ADD_FAILURE() << what << " frame " << f << " pixel " << i % g.width << "," << i / g.width << ": ours "
                        << std::hex << o[i] << " ffmpeg " << want;
        }
      }
    }
  }
};

// True when at least one image block passes the given test; extension blocks are ignored.
bool any_image(const gif_file& g, bool (*test)(const gif_image&)) {
  for (const gif_block& b : g.blocks)
    if (b.is_image && test(b.image)) return true;
  return false;
}

// Counts graphic control extensions (code 0xF9) whose packed byte has the given disposal in bits 2
// to 4 and the given transparency in bit 0. For example, a packed byte of 0x09 counts for disposal
// 2 with transparency on.
int graphic_controls(const gif_file& g, int disposal, bool transparent) {
  int n = 0;
  for (const gif_block& b : g.blocks)
    if (!b.is_image && b.extension.code == 0xF9 && !b.extension.sub_blocks.empty()) {
      const uint8_t f = b.extension.sub_blocks[0][0];
      n += ((f >> 2) & 7) == disposal && ((f & 1) != 0) == transparent;
    }
  return n;
}

TEST_F(GifTest, ImageMagickFilesReadAsFfmpegDecodesThem) {
  // Both tools are needed: ImageMagick writes the fixtures and FFmpeg gives the pixels they are
  // compared against.
  if (vx::test::imagemagick().empty() || !vx::test::have_ffmpeg()) GTEST_SKIP() << "needs ImageMagick and FFmpeg";
  const std::string d = root.string() + "/";
  // Each fixture states the feature it is there for, so a change in ImageMagick that stops
  // writing it shows up here instead of the test passing on something easier.
  struct Case {
    const char* name;
    std::string args;
    bool (*has)(const gif_file&);
  } cases[] = {
      {"interlaced", "-size 40x13 gradient:red-blue -colors 64 -interlace GIF",
       [](const gif_file& g) { return any_image(g, [](const gif_image& i) { return i.interlaced; }); }},
      {"transparent", "-size 16x16 xc:none -fill green -draw 'circle 8,8 8,3'",
       [](const gif_file& g) { return graphic_controls(g, 0, true) > 0; }},
      {"animated", "-delay 10 -size 16x12 xc:red \\( -size 16x12 xc:none -fill yellow -draw 'rectangle 2,2 8,8' \\) "
                   "\\( -size 16x12 gradient:blue-white \\) -loop 0 -coalesce",
       [](const gif_file& g) { return graphic_controls(g, 1, true) + graphic_controls(g, 1, false) >= 3; }},
      {"local-tables", "-delay 5 -size 24x20 gradient:red-yellow \\( -size 24x20 gradient:blue-cyan \\) "
                       "\\( -size 24x20 plasma:fractal -seed 3 \\) -coalesce",
       [](const gif_file& g) { return any_image(g, [](const gif_image& i) { return i.local.count > 0; }); }},
      // Frames that are not whole: rectangles over what the previous frame left.
      {"optimized", "-delay 10 -size 30x20 xc:white \\( -size 30x20 xc:white -fill red -draw 'rectangle 3,3 9,9' \\) "
                    "\\( -size 30x20 xc:white -fill blue -draw 'rectangle 12,5 20,15' \\) -layers optimize",
       [](const gif_file& g) { return any_image(g, [](const gif_image& i) { return i.width < 30; }); }},
      {"dispose-background", "-dispose background -delay 10 -size 30x20 xc:none -page +5+5 -size 8x6 xc:red "
                             "-page +15+3 -size 6x6 xc:blue -set page 30x20",
       [](const gif_file& g) { return graphic_controls(g, 2, false) > 0 && graphic_controls(g, 2, true) > 0; }},
      {"dispose-previous", "-dispose previous -delay 10 -size 30x20 xc:yellow -page +5+5 -size 8x6 xc:red "
                           "-page +15+3 -size 6x6 xc:blue",
       [](const gif_file& g) { return graphic_controls(g, 3, false) >= 2; }},
  };
  // For each case, the file is made in the temporary root, checked for the feature it exists to
  // test, and then compared with FFmpeg.
  for (const Case& c : cases) {
    const std::string file = d + c.name + ".gif";
    ASSERT_TRUE(vx::test::run_convert(c.args + " " + vx::test::shell_quote(file))) << c.name;
    const std::vector<uint8_t> bytes = read_file(file);
    gif_file g;
    ASSERT_TRUE(gif_parse(bytes.data(), bytes.size(), g)) << c.name;
    EXPECT_TRUE(c.has(g)) << c.name << ": the fixture lacks what it is for";
    expect_like_ffmpeg(file, c.name);
  }
}

// Frames our writer produces: a smooth gradient, noise with thousands of colours (LZW
// tables fill and start again), and a few flat colours.
std::vector<picture> sample_frames(int w, int h) {
  // Frames are created with the given size. The fixed seed makes the noise frame the same on every
  // run.
  std::vector<picture> frames(3);
  std::mt19937 rng(7);
  for (auto& f : frames) EXPECT_TRUE(create_picture(f, w, h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      // Red follows x and green follows y, for example x = 75 of w = 150 gives red 127, while blue
      // stays 0x40. The top byte is left 0.
      frames[0].px()[i] = static_cast<uint32_t>((x * 255 / w) << 16 | (y * 255 / h) << 8 | 0x40);
      frames[1].px()[i] = rng() & 0xFFFFFFu;
      static constexpr uint32_t kFlat[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
      // Tiles five pixels square cycle through the four colours along diagonals.
      frames[2].px()[i] = kFlat[(x / 5 + y / 5) % 4];
    }
  return frames;
}

TEST_F(GifTest, OurFilesDecodeInFfmpegAsTheyWereModelled) {
  const int w = 150, h = 90;
  std::vector<picture> src = sample_frames(w, h);
  // Loop count 0 adds the application extension. The frames get delays 4, 5 and 6.
  auto g = gif_create(w, h, 0);
  ASSERT_TRUE(g);
  for (size_t i = 0; i < src.size(); ++i) ASSERT_TRUE(gif_add_frame(*g, src[i], 4 + static_cast<int>(i)));
  const std::string file = path("ours.gif");
  ASSERT_TRUE(gif_write(file.c_str(), *g));

  // Our reader gets the model back: the same indices, tables and delays.
  auto back = gif_read("ours.gif");
  ASSERT_TRUE(back);
  ASSERT_EQ(back->blocks.size(), g->blocks.size());
  for (size_t i = 0; i < g->blocks.size(); ++i) {
    const gif_block &a = g->blocks[i], &b = back->blocks[i];
    ASSERT_EQ(a.is_image, b.is_image);
    if (a.is_image) {
      EXPECT_EQ(a.image.pixels, b.image.pixels) << "block " << i;
      EXPECT_EQ(std::memcmp(a.image.local.rgb, b.image.local.rgb, sizeof a.image.local.rgb), 0);
    } else {
      EXPECT_EQ(a.extension.sub_blocks, b.extension.sub_blocks) << "block " << i;
    }
  }
  gif_frames frames;
  ASSERT_TRUE(gif_compose(*back, frames));
  ASSERT_EQ(frames.frames.size(), 3u);
  EXPECT_EQ(frames.delays, (std::vector<int>{4, 5, 6}));
  // Flat colours come through exactly; quantized ones stay close.
  for (int i = 0; i < w * h; ++i) ASSERT_EQ(frames.frames[2].px()[i], 0xFF000000u | src[2].px()[i]) << i;
  for (int f = 0; f < 2; ++f) {
    double err = 0;
    for (int i = 0; i < w * h; ++i)
      for (int sh = 0; sh < 24; sh += 8)
        err += std::abs(static_cast<int>((frames.frames[f].px()[i] >> sh) & 0xFF) -
                        static_cast<int>((src[f].px()[i] >> sh) & 0xFF));
    // Mean absolute error per channel. The gradient must stay under 3 and the noise, with far more
    // colours than the palette, under 24.
    EXPECT_LT(err / (w * h * 3), f == 0 ? 3.0 : 24.0) << "frame " << f;
  }

  // The model checks above run even without FFmpeg. Only the outside comparison is skipped.
  if (!vx::test::have_ffmpeg()) GTEST_SKIP() << "FFmpeg not installed";
  expect_like_ffmpeg(file, "our writer");
  for (auto& p : src) free_picture(p);
}

TEST_F(GifTest, OnePixelGifIsValid) {
  picture px;
  ASSERT_TRUE(create_picture(px, 1, 1));
  px.px()[0] = 0x123456;
  // A loop count of -1 writes no application extension.
  auto g = gif_create(1, 1, -1);
  ASSERT_TRUE(gif_add_frame(*g, px, 25));
  const std::string file = path("one.gif");
  ASSERT_TRUE(gif_write(file.c_str(), *g));
  free_picture(px);
  if (!vx::test::have_ffmpeg()) GTEST_SKIP() << "FFmpeg not installed";
  const std::vector<uint8_t> ref = vx::test::ffmpeg_decode(file, "bgra");
  // One pixel decodes to four BGRA bytes.
  ASSERT_EQ(ref.size(), 4u);
  // 0x12, 0x34, 0x56 sit in three different cells of the cube: the box mean is the colour.
  EXPECT_EQ(ref, (std::vector<uint8_t>{0x56, 0x34, 0x12, 0xFF}));
}

TEST_F(GifTest, CreateAndAddFrameBuildTheBlocks) {
  auto g = gif_create(4, 3, 5);
  // Loop count 5 alone gives one block: the application extension.
  ASSERT_EQ(g->blocks.size(), 1u);
  const gif_extension& app = g->blocks[0].extension;
  EXPECT_EQ(app.code, 0xFF);
  ASSERT_EQ(app.sub_blocks.size(), 2u);
  EXPECT_EQ(std::string(app.sub_blocks[0].begin(), app.sub_blocks[0].end()), "NETSCAPE2.0");
  // The second sub-block holds 1 and then the loop count, little-endian.
  EXPECT_EQ(app.sub_blocks[1], (std::vector<uint8_t>{1, 5, 0}));
  // The default table: three bits of red, three of green, two of blue.
  EXPECT_EQ(g->global.count, 256);
  EXPECT_EQ(g->global.rgb[0x3D][0], 5 * 32);
  EXPECT_EQ(g->global.rgb[0x3D][1], 0x38 * 4);
  EXPECT_EQ(g->global.rgb[0xFF][2], 0xC0);
  EXPECT_TRUE(gif_create(4, 3, -1)->blocks.empty()) << "no looping: no application extension";

  picture wrong, grey;
  ASSERT_TRUE(create_picture(wrong, 4, 4));
  ASSERT_TRUE(create_mask(grey, 4, 3));
  // A frame whose size differs from the screen is refused, and so is a mask picture. Neither adds
  // a block.
  EXPECT_FALSE(gif_add_frame(*g, wrong, 1));
  EXPECT_FALSE(gif_add_frame(*g, grey, 1));
  EXPECT_EQ(g->blocks.size(), 1u);
  ASSERT_TRUE(create_picture(wrong, 4, 3));
  // A delay of 300 does not fit in one byte. It is stored little-endian as 44 and 1 in the control
  // extension.
  ASSERT_TRUE(gif_add_frame(*g, wrong, 300));
  // Each accepted frame adds two blocks: a graphic control extension, then the image with its own
  // 256-entry table.
  ASSERT_EQ(g->blocks.size(), 3u);
  EXPECT_EQ(g->blocks[1].extension.code, 0xF9);
  EXPECT_EQ(g->blocks[1].extension.sub_blocks[0], (std::vector<uint8_t>{0, 300 & 0xFF, 300 >> 8, 0}));
  EXPECT_TRUE(g->blocks[2].is_image);
  EXPECT_EQ(g->blocks[2].image.local.count, 256);
  free_picture(wrong);
  free_picture(grey);
}

TEST_F(GifTest, LzwRoundTripsInShortSubBlocks) {
  std::mt19937 rng(3);
  // Makes n random bytes, each below range.
  auto random = [&](size_t n, int range) {
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng() % range);
    return v;
  };
  struct Case {
    const char* what;
    int min_code_size;
    std::vector<uint8_t> data;
  } cases[] = {
      {"nothing", 2, {}},
      {"one index", 2, {3}},
      {"one long run (strings that repeat their own start)", 8, std::vector<uint8_t>(70000, 9)},
      {"noise past the 4096-entry table", 8, random(200000, 256)},
      {"four colours", 2, random(5000, 4)},
      {"sixteen colours", 4, random(30000, 16)},
  };
  // The coded stream starts at the first sub-block length; the minimum code size byte is not part
  // of it.
  for (const Case& c : cases) {
    std::vector<uint8_t> coded;
    gif_lzw_encode(c.data.data(), c.data.size(), c.min_code_size, coded);
    // Sub-blocks of at most 255 bytes, the chain ending exactly at the end.
    size_t at = 0;
    while (at < coded.size() && coded[at] != 0) at += coded[at] + 1u;
    EXPECT_EQ(at + 1, coded.size()) << c.what;
    // The output is prefilled with 0xEE, so any index the decoder leaves unwritten fails the
    // comparison.
    std::vector<uint8_t> back(c.data.size(), 0xEE);
    size_t pos = 0;
    EXPECT_TRUE(gif_lzw_decode(coded.data(), coded.size(), pos, c.min_code_size, back.data(), back.size()))
        << c.what;
    // The decoder must move pos exactly past the terminator.
    EXPECT_EQ(pos, coded.size()) << c.what;
    EXPECT_EQ(back, c.data) << c.what;
  }
}

TEST_F(GifTest, DamagedFilesReadAsFarAsTheyGo) {
  picture a;
  ASSERT_TRUE(create_picture(a, 40, 30));
  // The multiply spreads the 1200 indices over many scattered colours.
  for (int i = 0; i < 40 * 30; ++i) a.px()[i] = static_cast<uint32_t>(i * 2654435761u) & 0xFFFFFF;
  auto g = gif_create(40, 30, 0);
  ASSERT_TRUE(gif_add_frame(*g, a, 1));
  ASSERT_TRUE(gif_add_frame(*g, a, 1));
  free_picture(a);
  std::vector<uint8_t> file;
  ASSERT_TRUE(gif_encode(*g, file));
  // Both frames come from the same picture. The first image's indices are therefore expected to
  // equal these.
  const std::vector<uint8_t>& want = g->blocks.back().image.pixels;

  gif_file r;
  // Cut inside the second image's data: the first is whole, the second starts right.
  std::vector<uint8_t> cut(file.begin(), file.end() - 400);
  ASSERT_TRUE(gif_parse(cut.data(), cut.size(), r));
  ASSERT_EQ(r.blocks.size(), 5u);
  EXPECT_EQ(r.blocks[2].image.pixels, want);
  const auto& part = r.blocks[4].image.pixels;
  EXPECT_TRUE(std::equal(part.begin(), part.begin() + 100, want.begin()));
  // The truncated image still has its full size. Indices the data never reached stay 0.
  EXPECT_EQ(part.back(), 0);

  // A code the table does not hold yet ends the image; the rest stays 0.
  // Minimum code size 2, then 3-bit codes clear (4), index 1 and 7, which is past the table's next entry (6).
  std::vector<uint8_t> junk = {2, 2, 0xCC, 0x01, 0};
  // GIF89a with a 4x1 screen and no global table, followed by a 4x1 image descriptor at 0,0 with
  // no local table.
  std::vector<uint8_t> tiny = {'G', 'I', 'F', '8', '9', 'a', 4, 0, 1, 0, 0, 0, 0,
                               ',', 0, 0, 0, 0, 4, 0, 1, 0, 0};
  tiny.insert(tiny.end(), junk.begin(), junk.end());
  tiny.push_back(';');
  ASSERT_TRUE(gif_parse(tiny.data(), tiny.size(), r));
  ASSERT_EQ(r.blocks.size(), 1u);
  EXPECT_EQ(r.blocks[0].image.pixels, (std::vector<uint8_t>{1, 0, 0, 0}));

  struct Bad {
    const char* what;
    std::vector<uint8_t> bytes;
    int64_t budget;
  } bad[] = {
      {"not a GIF", std::vector<uint8_t>(file.begin() + 1, file.end()), kGifMaxPixels},
      {"shorter than the screen", std::vector<uint8_t>(file.begin(), file.begin() + 12), kGifMaxPixels},
      {"global table cut", std::vector<uint8_t>(file.begin(), file.begin() + 300), kGifMaxPixels},
      {"more pixels than the budget", file, 40 * 30},
  };
  for (const Bad& b : bad) EXPECT_FALSE(gif_parse(b.bytes.data(), b.bytes.size(), r, b.budget)) << b.what;
  // A missing file gives a null result, not an empty model.
  EXPECT_EQ(gif_read("missing.gif"), nullptr);
}

TEST_F(GifTest, ComposeStopsAtItsBudget) {
  picture a;
  ASSERT_TRUE(create_picture(a, 8, 8));
  auto g = gif_create(8, 8, 0);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(gif_add_frame(*g, a, 1));
  free_picture(a);
  gif_frames f;
  // The budget is in bytes of composed frames: 8*8*4*2 = 512 is two 256-byte frames. Composing
  // stops there and still reports success.
  ASSERT_TRUE(gif_compose(*g, f, 8 * 8 * 4 * 2));
  EXPECT_EQ(f.frames.size(), 2u);
  EXPECT_FALSE(gif_compose(*gif_create(8, 8, 0), f)) << "a file without images has no frames";
  // A screen larger than a picture may be is refused before anything is made for it.
  EXPECT_FALSE(gif_compose(*gif_create(65535, 65535, 0), f));
  // 255 bytes is one short of a single frame, so nothing can be made and the call fails.
  EXPECT_FALSE(gif_compose(*g, f, 8 * 8 * 4 - 1)) << "not even one frame fits";
}

TEST_F(GifTest, QuantizerKeepsFewColoursAndSaysHowMany) {
  // Five colours, each in its own cell of the 32-step cube: five boxes, each colour exact.
  static constexpr uint32_t kFive[5] = {0x000000, 0xFF0000, 0x10F020, 0x8080FF, 0xFFFFFF};
  std::vector<uint32_t> px(500);
  // Stepping by 7 modulo 5 uses all five colours in turn across 500 pixels.
  for (size_t i = 0; i < px.size(); ++i) px[i] = kFive[(i * 7) % 5];
  std::vector<uint8_t> idx(px.size());
  uint8_t pal[256][3];
  log_reset();
  // The return value is the number of palette entries actually used. With five distinct colours,
  // that is 5 even though 256 were allowed.
  EXPECT_EQ(quantize_colours(px.data(), px.size(), 256, pal, idx.data()), 5);
  EXPECT_TRUE(logged("Only got 5 boxes"));
  // The quantizer logs each of its stages, and the test checks every one.
  EXPECT_TRUE(logged("Histogram done") && logged("Moments done") && logged("Partition done"));
  for (size_t i = 0; i < px.size(); ++i) {
    // Palette entries hold red, green and blue, rebuilt here as 0xRRGGBB to compare with the
    // source.
    const uint32_t got = uint32_t{pal[idx[i]][0]} << 16 | uint32_t{pal[idx[i]][1]} << 8 | pal[idx[i]][2];
    ASSERT_EQ(got, px[i]) << i;
  }

  // Thousands of colours: every box used, and no word about too few.
  std::mt19937 rng(11);
  std::vector<uint32_t> noise(128 * 128);
  // 16384 random colours are enough to fill all 256 boxes.
  for (auto& p : noise) p = rng() & 0xFFFFFF;
  std::vector<uint8_t> nidx(noise.size());
  log_reset();
  EXPECT_EQ(quantize_colours(noise.data(), noise.size(), 256, pal, nidx.data()), 256);
  for (const std::string& l : log_lines()) EXPECT_EQ(l.find("Only got"), std::string::npos) << l;
  // Fewer colours asked for: no index beyond them.
  EXPECT_EQ(quantize_colours(noise.data(), noise.size(), 16, pal, nidx.data()), 16);
  for (uint8_t i : nidx) ASSERT_LT(i, 16);
}

}  // namespace
