// The text, slide, mapping and data-driven sources on four rows at once: each row renders only
// from its own copy, so four render threads give the pictures of one row after another.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "gfx/text.h"
#include "src_proc_util.h"

using namespace vx;
using namespace vx::test;

namespace {

// SetUp skips every test when this font is absent, and otherwise copies it to the three font paths
// the text sources read from the private data tree.
constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// One source to drive on four rows at once, with the parameter line each row gets.
struct Case {
  const char* source;
  std::vector<std::string> lines;  // row r applies lines[r]
};

// Each name here is also passed to load() in SetUp, so a source added here must be loaded there
// too.
const Case kCases[] = {
    {"banner", {"", "time_show,100", "time_show,0", "time_show,400"}},
    {"poemviz", {"b_spin,3000", "a_spin,2000", "zoom,300", ""}},
    {"typer", {"text1,A", "text1,BB", "text2,C", "size,20"}},
    {"slider", {"time,0", "time,700", "time,1400", "paused"}},
    {"mapping", {"", "tri,0,0,0,0,-20,-20,256,1,0,30,-20,256,0,1,-20,30,256", "tris,0", "mesh,1"}},
    {"solar", {}},
    {"earth", {}},
    {"starfield", {}},
    {"stellar", {"zoom,100", "angy,100", "posz,-50", "clear,0"}},
    {"vecwrl", {"v4,1", "v1,500", "v3,200", "keep_bg"}},
    {"spectrum", {"mode,1", "mode,0", "gain,20", "history,0"}},
};

struct SrcDataConcurrency : ProcEnv {
  void put(const std::string& name, const std::string& text) {
    const std::filesystem::path p = root / name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  void SetUp() override {
    ProcEnv::SetUp();
    // The skip comes after ProcEnv::SetUp, so the TearDown that googletest still runs has a set-up
    // environment to undo.
    if (!std::filesystem::exists(kDejaVu)) GTEST_SKIP() << "no DejaVu font";
    text_engine_init();
    W = 96;
    H = 64;
    size(W, H);
    for (const char* f : {"banner/sans.ttf", "fonts/sans.ttf", "typer/default.ttf"}) {
      std::filesystem::create_directories((root / f).parent_path());
      std::filesystem::copy_file(kDejaVu, root / f);
    }
    put("banner/list.txt", "a a.txt name=a size=14\n");
    put("banner/a.txt", "ROWS AT ONCE");
    put("poemviz/list.txt", "a a.txt name=a size=14\n");
    put("poemviz/a.txt", "four\nrows");
    std::vector<uint32_t> px(static_cast<size_t>(W) * H);
    for (int k = 0; k < 2; ++k) {
      // Two different pseudo-random pictures, one multiplier each; the shift by 8 keeps every
      // value below 1 << 24, so the top byte is zero.
      for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint32_t>(i * (k ? 2654435761u : 40503u)) >> 8;
      std::filesystem::create_directories(root / "slider/b");
      save_tga(k ? "slider\\b\\2.tga" : "slider\\b\\1.tga", px.data(), W, H, 2, true);
    }
    put("slider/b/list.txt", "1.tga\n2.tga\n");
    put("slider/list.txt", "1 b 500 500 rand\n");
    put("mapping/list.txt", "1 m.txt\n");
    put("mapping/m.txt", "0  0 0 -40 -30 256  1 0 40 -30 300  0 1 -40 30 200\n");
    add_picture("other\\t.tga", "other", 32, 32, [](int x, int y) { return static_cast<uint32_t>(x * 8) << 16 | y * 8u; });
    put("solarsystem/solarsystem.txt", "h\nSun,,,0\nA,p,Sun,100,0,0,0,0,,,,,0.5\nB,p,Sun,300,0,0,0,0,,,,,0.8\n");
    // A 64 x 620 one-channel elevation picture with values 100 to 149, since (i * 13) % 50 runs
    // from 0 to 49.
    std::vector<uint8_t> map(64 * 620);
    for (size_t i = 0; i < map.size(); ++i) map[i] = static_cast<uint8_t>(100 + (i * 13) % 50);
    std::filesystem::create_directories(root / "earth");
    save_tga("earth\\elevation.tga", map.data(), 64, 620, 1, true);
    std::string stars;
    // Sixty stars whose first coordinates run -3..3 and -2..2 and whose third value runs 5..15, so
    // the rows are not all alike.
    for (int i = 0; i < 60; ++i)
      stars += "0,0,HIP " + std::to_string(i) + "," + std::to_string(i % 7 - 3) + "," + std::to_string(i % 5 - 2) +
               "," + std::to_string(5 + i % 11) + ",0,0,1.2,0,0\n";
    put("stellarmap/gal_hipx_full_v2.csv", stars);
    put("vectorworld/vvv2.txt", "-30,0\n0,20\n30,-10,!\n----\n-10,-40\n10,40\n");
    put("vectorworld/cities.txt", "1,x,Town,Town,2000000,10,10\n");
    // Every source is loaded before the engine and row frames are allocated.
    load({"banner", "poemviz", "typer", "slider", "mapping", "solar", "earth", "starfield", "stellar", "vecwrl",
          "spectrum"});
    alloc_engine_frames();
    alloc_row_frames();
    // Four render threads, one per row, for the run that renders the rows together.
    frame_control.render_threads = 4;
  }
  void TearDown() override {
    ProcEnv::TearDown();
    text_engine_shutdown();
  }
};

TEST_F(SrcDataConcurrency, FourRowsMatchOneRowAtATime) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.source);
    // Ten frames are rendered one row after another (false) and then all four rows together
    // (true); each result holds four pictures per frame in row order, so index i is frame i / 4,
    // row i % 4.
    const auto alone = run_four_rows(*this, c.source, c.lines, 10, false);
    const auto together = run_four_rows(*this, c.source, c.lines, 10, true);
    for (size_t i = 0; i < alone.size(); ++i)
      ASSERT_EQ(alone[i], together[i]) << "frame " << i / 4 << " row " << i % 4;
  }
}

}  // namespace
