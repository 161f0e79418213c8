// The data-driven sources with small data files of their own: solar, starfield, stellar,
// vecwrl, earth and spectrum.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/rows.h"
#include "gfx/picture.h"
#include "sound/spectrum.h"
#include "src_proc_util.h"

namespace vx::test {
namespace {

struct DataSourceTest : ProcEnv {
  void write(const std::string& name, const std::string& text) {
    const std::filesystem::path p = root / name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  using ProcEnv::at;
  static uint32_t at(const std::vector<uint32_t>& f, int w, int x, int y) {
    return f[static_cast<size_t>(y) * w + x] & 0xFFFFFFu;
  }
  static int lit(const std::vector<uint32_t>& f) {
    return static_cast<int>(std::count_if(f.begin(), f.end(), [](uint32_t v) { return (v & 0xFFFFFFu) != 0; }));
  }
};

// ------------------------------------------------------------------------------- solar

TEST_F(DataSourceTest, SolarTurnsAYearlyBodyOncePerSecondRoundTheSun) {
  W = H = 400;
  // Header, the Sun, a body of one year at distance 2, one that orbits it (not drawn) and one
  // of period 0, which would divide by zero and stays where it starts.
  write("solarsystem/solarsystem.txt",
        "name,type,orbits,period,a,b,c,n,s1,s2,s3,s4,distance,scale\n"
        "Sun,star,,0,0,0,0,0,,,,,0,\n"
        "Terra,planet,Sun,365.26,1,1,1,1,,,,,2,1\n"
        "Luna,moon,Terra,27.3,0,0,0,0,,,,,5,\n"
        "Still,planet,Sun,0,0,0,0,0,,,,,-3,\n");
  at(1000);
  load({"solar"});
  ASSERT_GE(place(0, "solar"), 0);
  // The dot sprite (side 68) has its top-left corner at the body's point; its middle is lit.
  const int half = dot_sprite(2, 20).width / 2;
  auto lit_at = [&](const std::vector<uint32_t>& f, int x, int y) { return at(f, W, x + half, y + half) != 0; };
  const auto start = render(0);
  EXPECT_TRUE(lit_at(start, 200, 300)) << "at the start: straight below the Sun";
  EXPECT_TRUE(lit_at(start, 200, 50)) << "the body of period 0 stays 150 pixels above";
  at(1250);
  const auto quarter = render(0);
  EXPECT_TRUE(lit_at(quarter, 300, 200)) << "a quarter second: a quarter turn, 100 pixels right";
  EXPECT_FALSE(lit_at(quarter, 200, 300));
  at(2000);
  EXPECT_TRUE(lit_at(render(0), 200, 300)) << "a second later the year is round";
}

TEST_F(DataSourceTest, SolarWithoutABodyNamedSunDrawsNothing) {
  W = H = 200;
  write("solarsystem/solarsystem.txt",
        "name,type,orbits,period\n"
        "sun,star,,0,0,0,0,0,,,,,0,\n"  // the name is compared exactly
        "Terra,planet,Sun,365.26,1,1,1,1,,,,,1,\n");
  load({"solar"});
  ASSERT_GE(place(0, "solar"), 0);
  EXPECT_EQ(lit(render(0)), 0);
}

// --------------------------------------------------------------------------- starfield

TEST_F(DataSourceTest, StarfieldTrailsFadeAndAPauseStartsClean) {
  W = 160;
  H = 120;
  load({"starfield"});
  at(0);
  ASSERT_GE(place(0, "starfield"), 0);
  for (int t = 0; t <= 2000; t += 40) {
    at(t);
    render(0);
  }
  at(2040);
  const auto a = render(0);
  at(2080);
  const auto b = render(0);
  // Every pixel of the earlier frame fades to 220/256 unless a star is drawn on it now.
  int faded = 0, trails = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const uint32_t v = a[i] & 0xFF;
    if (v < 8) continue;
    ++trails;
    faded += (b[i] & 0xFF) == ((v * 220) >> 8);
  }
  ASSERT_GT(trails, 1100) << "stars leave trails";
  EXPECT_GT(faded, trails * 9 / 10);
  // More than a second since the last render: the picture starts cleared, so only the
  // stars themselves are lit.
  at(4000);
  EXPECT_LE(lit(render(0)), 1024);
}

// ----------------------------------------------------------------------------- stellar

std::string star_line(float x, float y, float z, const char* name = "") {
  char buf[160];
  std::snprintf(buf, sizeof buf, "0,0,%s,%g,%g,%g,0,0,1.5,0,0\n", name, x, y, z);
  return buf;
}

TEST_F(DataSourceTest, StellarKeepsTheFirst21000StarsOfTheCatalogue) {
  W = 160;
  H = 120;
  // 21000 stars far behind the camera, then one in view: it is past the limit.
  std::string far;
  for (int i = 0; i < 21000; ++i) far += star_line(i * 10.0f, 0, -500);
  write("stellarmap/gal_hipx_full_v2.csv", far + star_line(0, 0, 10));
  load({"stellar"});
  ASSERT_GE(place(0, "stellar"), 0);
  EXPECT_EQ(lit(render(0)), 0);

  shutdown_sources();
  set_source_table(nullptr, 0);
  far.clear();
  for (int i = 0; i < 20999; ++i) far += star_line(i * 10.0f, 0, -500);
  write("stellarmap/gal_hipx_full_v2.csv", far + star_line(0, 0, 10));
  load({"stellar"});
  ASSERT_GE(place(0, "stellar"), 0);
  EXPECT_GT(lit(render(0)), 0);
}

TEST_F(DataSourceTest, StellarWithZoomZeroDrawsEveryStarAtTheCentre) {
  W = 640;
  H = 480;
  write("stellarmap/gal_hipx_full_v2.csv", star_line(0, 0, 20) + star_line(30, 10, 40) + star_line(-20, -15, 30));
  load({"stellar"});
  ASSERT_GE(place(0, "stellar"), 0);
  // The widest reach of lit pixels from the middle.
  auto reach = [&](const std::vector<uint32_t>& f) {
    int r = -1;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        if (at(f, W, x, y)) r = std::max({r, std::abs(x - W / 2), std::abs(y - H / 2)});
    return r;
  };
  row_parse(0, "zoom,0");
  const int at_zero = reach(render(0));
  EXPECT_GE(at_zero, 0);
  EXPECT_LE(at_zero, 48) << "every dot (and the first star's ring) round the middle";
  row_parse(0, "zoom,400");
  EXPECT_GT(reach(render(0)), 200) << "with a zoom the stars spread out";
}

// ------------------------------------------------------------------------------ vecwrl

TEST_F(DataSourceTest, VecwrlBreaksItsCoastAtDashLinesAndIgnoresALeadingOne) {
  W = 360;
  H = 180;
  // Flat map centred on longitude 0, latitude 0, one degree a pixel; no grid, cities or events.
  const char* view[] = {"v1,0", "v2,0", "v3,100", "v4,1", "v5,0", "v6,0", "v7,0", "v8,0", "v9,0"};
  auto centre_lit = [&](const std::string& vvv) {
    shutdown_sources();
    set_source_table(nullptr, 0);
    write("vectorworld/vvv2.txt", vvv);
    load({"vecwrl"});
    EXPECT_GE(place(0, "vecwrl"), 0);
    for (const char* l : view) row_parse(0, l);
    const auto f = render(0);
    return at(f, W, W / 2, H / 2) != 0;
  };
  EXPECT_TRUE(centre_lit("----\n-20,0\n20,0\n")) << "a line before any point ends nothing";
  EXPECT_FALSE(centre_lit("-20,0\n----\n20,0\n")) << "the polyline ends at the point before the dashes";
  EXPECT_TRUE(centre_lit("0,0,!\n")) << "a marked point is drawn on its own";
}

TEST_F(DataSourceTest, VecwrlWithoutItsMapStaysOff) {
  load({"vecwrl"});
  EXPECT_EQ(find_source("vecwrl", kKindSource), -1);
}

// ------------------------------------------------------------------------------- earth

TEST_F(DataSourceTest, EarthDrawsRingsOverGreyFromItsElevationMap) {
  W = H = 960;
  load({"earth"});
  EXPECT_EQ(find_source("earth", kKindSource), -1) << "no elevation map: off";
  shutdown_sources();
  set_source_table(nullptr, 0);
  // 256 samples round, 700 rows: the swing reaches row 520 at t = 0 and draws 64 rings from there.
  std::vector<uint8_t> map(256 * 700);
  for (size_t i = 0; i < map.size(); ++i) map[i] = static_cast<uint8_t>(96 + (i * 7) % 64);
  std::filesystem::create_directories(root / "earth");
  ASSERT_EQ(save_tga("earth\\elevation.tga", map.data(), 256, 700, 1, true), 0);
  load({"earth"});
  at(0);
  ASSERT_GE(place(0, "earth"), 0);
  const auto f = render(0);
  int grey = 0, ring = 0;
  for (uint32_t v : f) ((v & 0xFFFFFFu) == 0xC0C0C0u ? grey : ring)++;
  EXPECT_GT(grey, 0);
  EXPECT_GT(ring, W * H / 50) << "the rings are drawn";
}

// ---------------------------------------------------------------------------- spectrum

TEST_F(DataSourceTest, SpectrumGraphRisesWithTheMusicAndTheThresholdCutsIt) {
  W = 256;
  H = 128;
  load({"spectrum"});
  ASSERT_GE(place(0, "spectrum"), 0);
  std::fill(std::begin(audio_spectrum), std::end(audio_spectrum), 0.0f);
  const int base = H * 3 / 4;
  auto highest = [&](const std::vector<uint32_t>& f) {
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        if (at(f, W, x, y)) return y;
    return H;
  };
  EXPECT_EQ(highest(render(0)), base) << "silence: a flat line";
  std::fill(std::begin(audio_spectrum), std::end(audio_spectrum), 0.1f);
  EXPECT_LT(highest(render(0)), base - H / 4);
  row_parse(0, "threshold,0.11");
  EXPECT_EQ(highest(render(0)), base) << "everything under the threshold";
  std::fill(std::begin(audio_spectrum), std::end(audio_spectrum), 0.0f);
}


// ------------------------------------------------------------------ damaged data files

TEST_F(DataSourceTest, DamagedDataFilesNeverBreakALoadOrARender) {
  W = 96;
  H = 64;
  struct Files {
    const char* source;
    std::vector<const char*> files;
  };
  const Files kFiles[] = {
      {"solar", {"solarsystem/solarsystem.txt"}},
      {"stellar", {"stellarmap/gal_hipx_full_v2.csv"}},
      {"vecwrl", {"vectorworld/vvv2.txt", "vectorworld/int.txt", "vectorworld/cities.txt", "vectorworld/seismic.txt",
                  "vectorworld/heightmap_.tga"}},
      {"earth", {"earth/elevation.tga"}},
      {"slider", {"slider/list.txt", "slider/a/list.txt", "slider/a/p.tga"}},
      {"mapping", {"mapping/list.txt", "mapping/m.txt", "mapping/textures.txt"}},
      {"banner", {"banner/list.txt", "banner/t.txt"}},
      {"poemviz", {"poemviz/list.txt", "poemviz/t.txt"}},
  };
  // Numbers, signs and separators of every kind, long and short lines, names that point out.
  const char kAlphabet[] = "0123456789-+.,;\t\n\r !#eE-----abcSun../:\\\xFF\xFE\x00";
  uint32_t x = 12345;
  for (int round = 0; round < 6; ++round)
    for (const Files& f : kFiles) {
      SCOPED_TRACE(std::string(f.source) + " round " + std::to_string(round));
      for (const char* name : f.files) {
        std::string bytes;
        const int n = static_cast<int>((x = x * 1664525u + 1013904223u) >> 20) % 3000;
        for (int i = 0; i < n; ++i) bytes += kAlphabet[((x = x * 1664525u + 1013904223u) >> 16) % (sizeof kAlphabet - 1)];
        // Some rounds keep a valid start, so the readers go deeper.
        if (round % 2 && std::string(name).find("list.txt") != std::string::npos) bytes = "1 a 10 0 rand 2\na m.txt\n" + bytes;
        write(name, bytes);
      }
      shutdown_sources();
      set_source_table(nullptr, 0);
      load({f.source});
      if (place(0, f.source) < 0) continue;  // refused its data: off, as it should be
      for (const char* l : {"time,-7", "tri,0,5,1,1,1,1,0", "zoom,0", "v4,1", "banner,x", "show", "mesh,1"}) row_parse(0, l);
      for (int t : {0, 5, 20000, -3}) {
        at(t);
        tick_sources(40);
        render(0);
      }
      std::vector<std::string> saved;
      row_save(0, [](void* ctx, const char* l) { static_cast<std::vector<std::string>*>(ctx)->push_back(l); }, &saved);
    }
}

}  // namespace
}  // namespace vx::test
