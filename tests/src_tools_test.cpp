// The picture browser, the painter and the colour tool, driven as a performer does: by their
// timeline lines and keys.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#endif
#include <stb/stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#include "engine/rows.h"
#include "gfx/registry.h"
#include "sources/paint_state.h"
#include "src_proc_util.h"

namespace vx::test {
namespace {

// Shares the helpers of the text tests: file writing under root, the centre pixel of a row's
// render, and a single key-down.
struct ToolTest : ProcEnv {
  void write(const std::string& name, const std::string& text) {
    const std::filesystem::path p = root / name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  uint32_t middle(int row) {
    const auto f = render(row);
    return f[static_cast<size_t>(H / 2) * W + W / 2] & 0xFFFFFFu;
  }
  void key(int row, char ch) {
    source_input in;
    in.kind = kInputKeyDown;
    in.character = ch;
    row_input(row, in);
  }
};

TEST_F(ToolTest, BrowserBringsAPngFromDiskToASourceThroughTheRegistry) {
  // A picture file outside the data tree, in the PNG and BMP formats.
  const std::filesystem::path disk = root / "disk";
  std::filesystem::create_directories(disk);
  std::vector<uint8_t> rgba(8 * 8 * 4);
  // Bytes in R, G, B, A order, so the engine pixel must read 0x2080E0 with red in the high byte.
  for (size_t i = 0; i < rgba.size(); i += 4) rgba[i] = 0x20, rgba[i + 1] = 0x80, rgba[i + 2] = 0xE0, rgba[i + 3] = 255;
  ASSERT_TRUE(stbi_write_png((disk / "shot.png").c_str(), 8, 8, 4, rgba.data(), 8 * 4));
  ASSERT_TRUE(stbi_write_bmp((disk / "shot.bmp").c_str(), 8, 8, 4, rgba.data()));
  write("disk/notes.txt", "not a picture");
  // The mapping source draws registry pictures: one triangle over the middle, texture 0.
  write("mapping/list.txt", "1 one.txt\n");
  write("mapping/one.txt", "0  0 0 -60 -50 256  1 0 200 -50 256  0 1 -60 200 256\n");
  // The browser tool is enabled through a config line before load(), so it is there to be found as
  // a tool.
  config_add_line("tool_browser");
  load({"mapping", "alfapic"});
  ASSERT_GE(place(0, "mapping"), 0);
  ASSERT_TRUE(place_source(kRowTool, find_source("browser", kKindTool)));
  // Before any picture is taken, the mapping source fills its triangle with 0xC04040.
  EXPECT_EQ(middle(0), 0xC04040u) << "no pictures yet: flat colours";

  row_parse(kRowTool, ("folder," + disk.string()).c_str());
  row_parse(kRowTool, "open,notes.txt");
  // A file that is not a picture is logged with its full path.
  EXPECT_TRUE(logged("browser: no pic file " + (disk / "notes.txt").string()));
  row_parse(kRowTool, "open,shot.bmp");
  row_parse(kRowTool, "open,shot.png");
  row_parse(kRowTool, "take");
  // The picture is looked up by its full disk path, and the newest registry entry is owned by
  // "browser".
  picture* p = find_picture((disk / "shot.png").c_str());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(registry_owner(registry_count() - 1)), "browser");
  EXPECT_EQ(p->px()[0] & 0xFFFFFFu, 0x2080E0u) << "red and blue in the engine's order";
  EXPECT_EQ(middle(0), 0x2080E0u) << "the source shows the taken picture";
  // A picture source's bank has it too: alfapic draws it by its path.
  ASSERT_GE(place(1, "alfapic"), 0);
  row_parse(1, "clear_bg,1");
  row_parse(1, ("pic1," + (disk / "shot.png").string()).c_str());
  // No "image1" error is logged, so alfapic found the taken picture by its path.
  EXPECT_FALSE(logged("Alfapic: image1"));
  // clear_bg is set first, so pixel (2, 2) shows the picture and not an old background.
  EXPECT_EQ(render(1)[2 * W + 2] & 0xFFFFFFu, 0x2080E0u);
}

TEST_F(ToolTest, PainterPaintsInTheColourOfTheColourTool) {
  config_add_line("tool_colors");
  load({"painter"});
  ASSERT_GE(place(0, "painter"), 0);
  ASSERT_TRUE(place_source(kRowTool, find_source("colors", kKindTool)));
  // The colour tool's line sets the shared paint colour, which the painter row then uses for its
  // dab and stroke.
  row_parse(kRowTool, "colour,255,0,0");
  row_parse(0, "size,16");
  row_parse(0, "dab,10,10");
  row_parse(0, "stroke,40,30,60,30");
  const auto f = render(0);
  auto red = [](uint32_t v) { return ((v >> 16) & 255) > 200 && ((v >> 8) & 255) < 40 && (v & 255) < 40; };
  auto px = [&](const std::vector<uint32_t>& g, int x, int y) { return g[static_cast<size_t>(y) * W + x] & 0xFFFFFFu; };
  EXPECT_TRUE(red(px(f, 10, 10)));
  // (50, 30) lies on the stroke from (40, 30) to (60, 30).
  EXPECT_TRUE(red(px(f, 50, 30))) << "along the stroke";
  EXPECT_EQ(px(f, 10, 40), 0u);
  key(kRowTool, '4');  // a preset colour
  row_parse(0, "dab,10,40");
  const auto g = render(0);
  // After the preset key, the new dab is lit but no longer red.
  EXPECT_FALSE(red(px(g, 10, 40)));
  EXPECT_NE(px(g, 10, 40), 0u);
  key(0, 'C');
  EXPECT_EQ(render(0)[static_cast<size_t>(10) * W + 10] & 0xFFFFFFu, 0u) << "C clears the canvas";
  // One colour, reached from either tool's line (and its panel, which sends the same line).
  row_parse(0, "colour,0,0,255");
  EXPECT_EQ(paint_colour(), 0x0000FFu);
  row_parse(kRowTool, "color,300,-5,7");
  // For example 300 is held to 255 and -5 to 0, which gives 0xFF0007.
  EXPECT_EQ(paint_colour(), 0xFF0007u) << "each part held to a byte";
}

}  // namespace
}  // namespace vx::test
