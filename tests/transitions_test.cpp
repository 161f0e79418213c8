/*
 * Tests the mixer's transition rules on 8×6 frames, with frame A held in the target and frame B in
 * a frame of its own. The fixture points the stage context at getters that count their calls,
 * seeds the engine's random generator and starts the transitions. run() looks up a rule by name,
 * resets or sets its parameter, sets the fader and calls the rule's handler. Results are checked
 * against per-byte formulas worked out by hand, the shortcuts at fader 0 and 255, the shapes of
 * the wipe and stripe rules, the wide kernels at every length, and the effect of key and mouse
 * input on the rules' parameters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/random.h"
#include "gfx/blend.h"
#include "mixer/transitions.h"

using namespace vx;

namespace {

// A stage on small frames: the target holds A, B lives in its own frame; the getters count
// their calls so the 0/255 shortcuts can be checked.
constexpr int W = 8, H = 6;
// These are globals because the getters are plain function pointers with no context argument.
std::vector<uint32_t> tgt, bfr, scr;
uint32_t* tgt_p;
uint32_t* scr_p;
// fader_now mirrors the fader passed to the rule, so gb can tell when B must replace the target.
int fader_now = 0, a_calls = 0, b_calls = 0;

uint32_t* ga() {
  ++a_calls;
  return tgt_p;
}
uint32_t* gb_apart() {
  ++b_calls;
  return bfr.data();
}
uint32_t* gb() {
  // At 255, B is copied into the target and the target is returned, as if B had been rendered in
  // place. Below 255, B comes from its own frame. Either way the call is counted.
  if (fader_now >= 255) {
    ++b_calls;
    std::memcpy(tgt_p, bfr.data(), bfr.size() * 4);
    return tgt_p;
  }
  return gb_apart();
}

// Puts the same byte in all four bytes: grey(200) is 0xC8C8C8C8.
uint32_t grey(int v) { return static_cast<uint32_t>(v) * 0x01010101u; }

class TransitionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tgt.assign(W * H, 0);
    bfr.assign(W * H, 0);
    // The scratch frame starts as a non-zero pattern, unlike the two zeroed frames.
    scr.assign(W * H, 0xDEADBEEF);
    tgt_p = tgt.data();
    scr_p = scr.data();
    stage_ctx = stage_context();
    stage_ctx.get_a = ga;
    stage_ctx.get_b = gb;
    stage_ctx.get_b_apart = gb_apart;
    // Target and scratch are passed by address so a rule can exchange them; the offset test sees
    // tgt_p change.
    stage_ctx.target = &tgt_p;
    stage_ctx.scratch = &scr_p;
    stage_ctx.width = W;
    stage_ctx.height = H;
    transitions_init();
    // A fixed seed makes the random rules (stripes, fatstripe) repeat from run to run.
    engine_rng.seed(1234);
  }
  void TearDown() override { transitions_shutdown(); }

  void fill(uint32_t a, uint32_t b) {
    std::fill(tgt.begin(), tgt.end(), a);
    std::fill(bfr.begin(), bfr.end(), b);
  }
  // Runs the named rule and returns the target's first pixel (the result is uniform).
  const uint32_t* run(const char* name, int f, const char* param = nullptr) {
    const transmission* t = find_transmission(name);
    EXPECT_NE(t, nullptr) << name;
    transmission_call c;
    // With a parameter, the text is copied in and reset is skipped. Without one, kTransReset fills
    // in the rule's default.
    if (param)
      std::snprintf(c.param, sizeof c.param, "%s", param);
    else
      t->handler(kTransReset, c);
    c.fader = fader_now = f;
    // The counters are zeroed after the reset, so they count only what the run itself fetches.
    a_calls = b_calls = 0;
    t->handler(kTransRun, c);
    // The pointer is read after the run because a rule may have exchanged target and scratch.
    return tgt_p;
  }
};

TEST_F(TransitionTest, TableHasAllRulesInOrderWithHotkeys) {
  static const char* names[] = {"cross",    "strobo",     "stripe",   "fatstripe",  "shift1",  "shift2",  "map",
                                "lumakey",  "lumashade",  "1hstripe", "1vstripe",   "mapalfa", "mapalfarot",
                                "movebox",  "hstripes",   "vstripes", "flash",      "lumacut", "lumacutinv",
                                "add",      "addsatur",   "dif",      "offset",     "colorkey", "colorize", "alfa"};
  for (int i = 0; i < kTransmissionCount; ++i) EXPECT_STREQ(transmission_table[i].name, names[i]);
  EXPECT_EQ(find_transmission_by_hotkey('K'), find_transmission("colorkey"));
  // Lookup is case-sensitive, and an empty name finds nothing.
  EXPECT_EQ(find_transmission("CROSS"), nullptr);  // names compare exactly
  EXPECT_EQ(find_transmission(""), nullptr);
}

// Uniform frames with values worked out by hand from the per-byte formulas.
TEST_F(TransitionTest, PerByteRulesMatchHandComputedValues) {
  // Example for dif: a = 100, b = 50, f = 64 gives 100 - (50 * 64 >> 7) = 75. With b = 200 the
  // difference is -90, which becomes -v - 1 = 89. Example for colorize: at f = 128 it gives m =
  // 200 * 100 >> 8 = 78.
  struct Case {
    const char* name;
    int a, b, f, out;
  } cases[] = {
      {"cross", 255, 0, 128, 127},    {"cross", 0, 255, 128, 127},   {"cross", 10, 20, 1, 10},
      {"add", 100, 60, 64, 130},      {"add", 100, 60, 200, 102},    {"add", 200, 200, 126, 255},
      {"add", 200, 200, 127, 255},    {"addsatur", 100, 60, 127, 159}, {"addsatur", 100, 60, 128, 159},
      {"dif", 0, 200, 1, 0},          {"dif", 100, 50, 64, 75},      {"dif", 10, 200, 64, 89},
      {"dif", 100, 50, 200, 7},       {"colorize", 200, 100, 128, 78}, {"colorize", 200, 100, 64, 139},
      {"colorize", 200, 100, 192, 89},
  };
  for (const auto& c : cases) {
    fill(grey(c.a), grey(c.b));
    const uint32_t* r = run(c.name, c.f);
    for (int i = 0; i < W * H; ++i) ASSERT_EQ(r[i], grey(c.out)) << c.name << " f=" << c.f << " at " << i;
  }
}

// At fader 0 every rule but colorkey leaves A, and all but shift1, shift2 and alfa never fetch B.
// At 255 every rule but alfa shows B, and all but shift1, shift2, alfa and colorkey never fetch A.
TEST_F(TransitionTest, ShortcutsAtZeroAnd255AndTheirExceptions) {
  const uint32_t A = 0x11223344, B = 0x00667788;  // B's fourth byte 0
  for (const auto& t : transmission_table) {
    const std::string n = t.name;
    fill(A, B);
    run(t.name, 0);
    if (n != "colorkey") {
      EXPECT_EQ(tgt_p[5], A) << n;
      if (n != "shift1" && n != "shift2" && n != "alfa") {
        EXPECT_EQ(b_calls, 0) << n;
      }
    } else {
      EXPECT_EQ(tgt_p[5], B) << "an empty key set shows B";
    }
    fill(A, B);
    run(t.name, 255);
    if (n == "alfa") {
      EXPECT_EQ(tgt_p[5], A) << "no 255 shortcut: B's fourth byte 0 gives no weight";
    } else {
      EXPECT_EQ(tgt_p[5], B) << n;
    }
    if (n != "shift1" && n != "shift2" && n != "alfa" && n != "colorkey") {
      EXPECT_EQ(a_calls, 0) << n;
    }
  }
}

TEST_F(TransitionTest, AlfaWeighsByTheFourthByteAndKeepsTheTargets) {
  fill(0x7F000000u | grey(200) >> 8, 0xFF000000u | 0x00643200u);  // B alpha 255
  run("alfa", 255);  // k = 255 * 255 / 512 = 127: all B
  EXPECT_EQ(tgt_p[0], 0x7F643200u);
  // Here k = 128 * 255 >> 9 = 63, so A's channels are weighted by 127 - 63 = 64. The fourth byte,
  // 0x01, stays A's.
  fill(0x01C8C8C8u, 0x80000000u);  // B alpha 128, black; f 255 -> k 63
  run("alfa", 255);
  // T[64][200] = 200 * 64 / 127 = 100 (floor)
  EXPECT_EQ(tgt_p[0], 0x01646464u);
}

TEST_F(TransitionTest, Shift1And2MoveRows) {
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      tgt[y * W + x] = 100 + y;
      bfr[y * W + x] = 200 + y;
    }
  auto rows = [&] {
    std::vector<int> r;
    for (int y = 0; y < H; ++y) r.push_back(static_cast<int>(tgt_p[y * W]));
    return r;
  };
  // Each shift run writes the target in place, so A is restored from this copy before the next
  // one.
  std::vector<uint32_t> a0 = tgt;
  run("shift1", 64);  // s = 64 * 6 / 127 = 3: A rows 3..5 on top, B rows 0..2 below
  EXPECT_EQ(rows(), (std::vector<int>{103, 104, 105, 200, 201, 202}));
  std::memcpy(tgt_p, a0.data(), a0.size() * 4);
  run("shift1", 127);
  EXPECT_EQ(rows(), (std::vector<int>{200, 201, 202, 203, 204, 205}));
  std::memcpy(tgt_p, a0.data(), a0.size() * 4);
  // From 128 up, the shift counts down from 255 - f. At 128, s = 127 * 6 / 127 = 6, so all of A is
  // back.
  run("shift1", 128);
  EXPECT_EQ(rows(), (std::vector<int>{100, 101, 102, 103, 104, 105}));
  std::memcpy(tgt_p, a0.data(), a0.size() * 4);
  run("shift1", 200);  // s = 55 * 6 / 127 = 2: B rows 2..5, then A rows 0..1
  EXPECT_EQ(rows(), (std::vector<int>{202, 203, 204, 205, 100, 101}));
  std::memcpy(tgt_p, a0.data(), a0.size() * 4);
  run("shift2", 128);  // s = 3: B rows 3..5 push A down
  EXPECT_EQ(rows(), (std::vector<int>{203, 204, 205, 100, 101, 102}));
}

TEST_F(TransitionTest, MapWipeFollowsLevelsRotationAndOutline) {
  std::vector<uint8_t> map(W * H);
  // Map levels rise by 5 per pixel, so the selected set of levels maps to a known block of pixels.
  for (int i = 0; i < W * H; ++i) map[i] = static_cast<uint8_t>(i * 5);  // 0..235
  stage_ctx.map = map.data();
  // rot 0: S = {255 - i : i = 0..f}; f = 55 selects 200..255.
  fill(grey(1), grey(2));
  run("map", 55);
  for (int i = 0; i < W * H; ++i) EXPECT_EQ(tgt_p[i], map[i] >= 200 ? grey(2) : grey(1)) << i;
  // rot 100 shifts S to {100 + 255 - i mod 256} = 45..99 at f = 54.
  stage_ctx.rot = 100;
  fill(grey(1), grey(2));
  run("map", 54);
  for (int i = 0; i < W * H; ++i) EXPECT_EQ(tgt_p[i], map[i] >= 45 && map[i] <= 99 ? grey(2) : grey(1)) << i;
  // Outline: a column map, B uncovers columns >= 4; column 3 (inner rows only) gets the colour.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) map[y * W + x] = x >= 4 ? 255 : 0;
  stage_ctx.rot = 0;
  stage_ctx.outline = true;
  stage_ctx.outline_colour = 0x00FF0000;
  fill(grey(1), grey(2));
  run("map", 10);
  for (int y = 0; y < H; ++y) {
    // Column 3 lies just outside B's region. Its top and bottom rows keep A because the frame's
    // outer ring never takes the outline.
    EXPECT_EQ(tgt_p[y * W + 3], (y == 0 || y == H - 1) ? grey(1) : 0x00FF0000u) << y;
    EXPECT_EQ(tgt_p[y * W + 4], grey(2));
    EXPECT_EQ(tgt_p[y * W + 2], grey(1));
  }
}

TEST_F(TransitionTest, MapAlfaWeightsFromTheMap) {
  std::vector<uint8_t> map(W * H, 200);
  map[1] = 0;
  stage_ctx.map = map.data();
  fill(grey(0), grey(255));
  // The black pixel at map 0 gets weight 0 and stays A, while the others blend at 145 of 256.
  run("mapalfa", 100);  // w(200) = 200 + 200 - 255 = 145; w(0) = 0
  EXPECT_EQ(tgt_p[0], grey(255 * 145 / 256));
  EXPECT_EQ(tgt_p[1], grey(0));
  fill(grey(0), grey(255));
  run("mapalfarot", 200);  // d = 200: m = 2 * 55 = 110; w = min(255, 110 + 144) = 254
  EXPECT_EQ(tgt_p[0], grey(255 * 254 / 256));
}

TEST_F(TransitionTest, KeyRampEdges) {
  // With level 127 and top 255 the ramp goes from 0 to 255 within j = 383..385, with 127 at 384.
  // With level 0 it rises gradually: 127 at 384 and the top at 512.
  EXPECT_EQ(key_ramp(382, 127, 255), 0);
  EXPECT_EQ(key_ramp(383, 127, 255), 0);
  EXPECT_EQ(key_ramp(384, 127, 255), 127);  // the two-level ramp's middle step
  EXPECT_EQ(key_ramp(385, 127, 255), 255);
  EXPECT_EQ(key_ramp(255, 0, 127), 0);
  EXPECT_EQ(key_ramp(384, 0, 255), 127);
  EXPECT_EQ(key_ramp(512, 0, 255), 255);
}

// The vector kernels of the luma keys against the formula, for every key level and mean.
TEST_F(TransitionTest, LumaKeyKernelsAreExactForEveryLevel) {
  std::vector<uint32_t> b(256), a(256), ref(256);
  // B's three colour bytes are all v, so the mean of pixel v is v. B's fourth byte 0x40 shows
  // whether the kernel blends that byte too.
  for (int v = 0; v < 256; ++v) b[v] = 0x40000000u | static_cast<uint32_t>(v) * 0x010101u;
  for (int level = 0; level <= 127; ++level)
    for (int f : {1, 64, 127, 128, 200, 254}) {
      // The kernels work in place, so A is refilled before each kernel runs.
      for (int v = 0; v < 256; ++v) a[v] = 0x80000000u | 0x00C87D32u;
      lumakey_luma(a.data(), b.data(), 256, f, level);
      for (int v = 0; v < 256; ++v) {
        uint32_t w = static_cast<uint32_t>(key_ramp(2 * f + v, level, 255)), exp = 0;
        uint32_t pa = 0x80C87D32u, pb = b[v];
        for (int s = 0; s < 32; s += 8) {
          int ca = (pa >> s) & 255, cb = (pb >> s) & 255;
          // lumakey blends every byte, the fourth included, by w of 256.
          exp |= static_cast<uint32_t>(ca + ((cb - ca) * static_cast<int>(w) >> 8)) << s;
        }
        ASSERT_EQ(a[v], exp) << "lumakey level " << level << " f " << f << " v " << v;
      }
      for (int v = 0; v < 256; ++v) a[v] = 0x80C87D32u;
      lumashade_luma(a.data(), b.data(), 256, f, level);
      for (int v = 0; v < 256; ++v) {
        uint32_t k = static_cast<uint32_t>(key_ramp(2 * f + v, level, 127));
        // lumashade scales A's colour bytes by (127 - k) / 127 and keeps A's fourth byte 0x80.
        uint32_t exp = 0x80000000u | (200 * (127 - k) / 127) << 16 | (125 * (127 - k) / 127) << 8 | (50 * (127 - k) / 127);
        ASSERT_EQ(a[v], exp) << "lumashade level " << level << " f " << f << " v " << v;
      }
    }
}

// The wide kernels take eight or sixteen pixels a step and hand the rest to the plain loop:
// every length from 1 to 40 on random pixels must give the formula's bytes, the tail included,
// on both sides of each rule's switch-over fader value.
TEST_F(TransitionTest, PerPixelWeightKernelsMatchTheFormulaAtEveryLength) {
  uint32_t seed = 12345;
  // A linear congruential step gives the same pixels, levels and lengths on every run.
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  auto t127 = [](uint32_t v, uint32_t k) { return v * k / 127; };
  for (size_t n = 1; n <= 40; ++n)
    for (int f : {0, 1, 100, 126, 127, 128, 200, 255}) {
      // The top seven bits give a level from 0 to 127.
      const int level = static_cast<int>(next() >> 25);  // 0..127
      std::vector<uint32_t> a(n), b(n), out(n);
      for (size_t i = 0; i < n; ++i) a[i] = next(), b[i] = next();
      auto bytes = [&](const char* rule, size_t i, auto&& byte_rule) {
        uint32_t exp = 0;
        // Each byte's expected value is masked to 8 bits before being put in place, so an
        // overflowing formula would show as a mismatch.
        for (int s = 0; s < 32; s += 8) exp |= (byte_rule((a[i] >> s) & 255, (b[i] >> s) & 255, s) & 255) << s;
        ASSERT_EQ(out[i], exp) << rule << " n " << n << " i " << i << " f " << f << " level " << level;
      };
      // The mean uses B's three low bytes only, with integer division.
      auto mean = [&](size_t i) { return static_cast<int>(((b[i] & 255) + (b[i] >> 8 & 255) + (b[i] >> 16 & 255)) / 3); };
      out = a;
      blend_alfa(out.data(), b.data(), n, f);
      for (size_t i = 0; i < n; ++i) {
        // alfa's weight comes from B's fourth byte times the fader, shifted right by 9. A's fourth
        // byte is kept.
        const uint32_t k = (b[i] >> 24) * static_cast<uint32_t>(f) >> 9;
        bytes("alfa", i, [&](uint32_t ca, uint32_t cb, int s) { return s == 24 ? ca : t127(ca, 127 - k) + t127(cb, k); });
      }
      out = a;
      lumakey_luma(out.data(), b.data(), n, f, level);
      for (size_t i = 0; i < n; ++i) {
        const uint32_t w = static_cast<uint32_t>(key_ramp(2 * f + mean(i), level, 255));
        bytes("lumakey", i, [&](uint32_t ca, uint32_t cb, int) { return (ca * (256 - w) + cb * w) >> 8; });
      }
      out = a;
      lumashade_luma(out.data(), b.data(), n, f, level);
      for (size_t i = 0; i < n; ++i) {
        const uint32_t k = static_cast<uint32_t>(key_ramp(2 * f + mean(i), level, 127));
        bytes("lumashade", i, [&](uint32_t ca, uint32_t, int s) { return s == 24 ? ca : t127(ca, 127 - k); });
      }
      // blend_add is checked with split 127 and with 128, so faders 127 and 128 land on both sides
      // of each split.
      for (int split : {127, 128}) {
        out = a;
        blend_add(out.data(), b.data(), n, f, split);
        for (size_t i = 0; i < n; ++i)
          bytes("add", i, [&](uint32_t ca, uint32_t cb, int) {
            return std::min(255u, f < split ? ca + (cb * f >> 7) : cb + (ca * (255 - f) >> 7));
          });
      }
      out = a;
      blend_cross(out.data(), b.data(), n, f);
      for (size_t i = 0; i < n; ++i)
        bytes("cross", i, [&](uint32_t ca, uint32_t cb, int) { return (ca * (256 - f) + cb * f) >> 8; });
      out = a;
      blend_dif(out.data(), b.data(), n, f);
      for (size_t i = 0; i < n; ++i)
        bytes("dif", i, [&](uint32_t ca, uint32_t cb, int) {
          const int v = f < 127 ? static_cast<int>(ca) - static_cast<int>(cb * f >> 7)
                                : static_cast<int>(ca * (255 - f) >> 7) - static_cast<int>(cb);
          // A negative difference maps to -v - 1, so -1 becomes 0 and -90 becomes 89.
          return static_cast<uint32_t>(v < 0 ? -v - 1 : v);
        });
      out = a;
      blend_colorize(out.data(), b.data(), n, f);
      for (size_t i = 0; i < n; ++i)
        bytes("colorize", i, [&](uint32_t ca, uint32_t cb, int) {
          const uint32_t m = ca * cb >> 8, g = 2 * f;
          // Below 128 the rule moves A toward the product m; from 128 it moves m toward B, with g
          // = 2f running from 256 to 510.
          return f < 128 ? (ca * (256 - g) + m * g) >> 8 : (m * (512 - g) + cb * (g - 256)) >> 8;
        });
    }
}

TEST_F(TransitionTest, LumaKeyParametersAndKeys) {
  // An unknown parameter runs neither rule, but the 0 and 255 shortcuts come first: A at 0 and
  // in between, B at 255.
  for (const char* n : {"lumakey", "lumashade", "lumacut", "lumacutinv"})
    for (int f : {0, 100, 254, 255}) {
      fill(grey(0), grey(255));
      run(n, f, "bogus");
      EXPECT_EQ(tgt_p[0], f == 255 ? grey(255) : grey(0)) << n << " at " << f;
      // B is fetched only at 255, where it is what shows.
      EXPECT_EQ(b_calls, f == 255 ? 1 : 0) << n << " at " << f << ": B is rendered only when shown";
    }
  // rgb: per colour byte k = ramp127(2f + B_c); fourth byte kept.
  fill(0x11000000u, 0xFF00FF00u);
  run("lumakey", 128, "rgb");  // c = 255: j = 511 -> k 126 at level 0; c = 0: j 256 -> 0
  EXPECT_EQ(tgt_p[0], 0x11000000u | static_cast<uint32_t>(255 * 126 / 127) << 8);
  // Keys: L sets the key level, X and Z the mode.
  int32_t level = 0;
  stage_ctx.key_level_setting = &level;
  transmission_input in;
  // As used here, kind 2 carries a character and kind 3 a mouse position.
  in.kind = 2;
  in.character = 'L';
  transmission_call c;
  c.input = &in;
  find_transmission("lumakey")->handler(kTransInput, c);
  EXPECT_EQ(level, 127);
  in.character = 'X';
  find_transmission("lumashade")->handler(kTransInput, c);
  EXPECT_STREQ(c.param, "rgb");
  // A fresh call with a reset shows lumacut's default parameter.
  transmission_call r;
  find_transmission("lumacut")->handler(kTransReset, r);
  EXPECT_STREQ(r.param, "luma");
}

TEST_F(TransitionTest, LumaCutTestsAndOutline) {
  // B's columns 4 and up have byte sum 750; the others have sum 30.
  for (int i = 0; i < W * H; ++i) bfr[i] = i % W >= 4 ? grey(250) : grey(10);
  std::fill(tgt.begin(), tgt.end(), grey(100));
  run("lumacut", 20);  // sum 750 > 705 passes
  EXPECT_EQ(tgt_p[W + 5], grey(250));
  EXPECT_EQ(tgt_p[W + 2], grey(100));
  std::fill(tgt.begin(), tgt.end(), grey(100));
  run("lumacutinv", 20, "luma");  // sum 30 < 60 passes
  EXPECT_EQ(tgt_p[W + 2], grey(10));
  EXPECT_EQ(tgt_p[W + 5], grey(100));
  stage_ctx.outline = true;
  stage_ctx.outline_colour = 0x0000FF;
  std::fill(tgt.begin(), tgt.end(), grey(100));
  run("lumacut", 20, "lumacut");
  EXPECT_EQ(tgt_p[W + 3], 0x0000FFu);   // left of the passing region
  EXPECT_EQ(tgt_p[3], grey(100));       // the outer ring is never an outline pixel
}

TEST_F(TransitionTest, StripeBandsKeysAndClamp) {
  // f 254 with r8 <= f nearly always: check bands are whole rows of B or A.
  fill(grey(1), grey(2));
  run("stripe", 128, "2");
  for (int y = 0; y < H; y += 2) {
    // Within each pair of rows the first pixel of one row equals the last pixel of the next, so
    // each two-row band has a single source.
    EXPECT_EQ(tgt_p[y * W], tgt_p[(y + 1) * W + 7]);
  }
  transmission_input in;
  in.kind = 2;
  in.character = 'L';
  transmission_call c;
  c.input = &in;
  std::snprintf(c.param, sizeof c.param, "48");
  find_transmission("stripe")->handler(kTransInput, c);
  EXPECT_STREQ(c.param, "5");  // 49 would reach the frame height 6: H - 1
  std::snprintf(c.param, sizeof c.param, "3");
  find_transmission("stripe")->handler(kTransInput, c);
  EXPECT_STREQ(c.param, "4");
  in.character = 'M';
  find_transmission("stripe")->handler(kTransInput, c);
  EXPECT_STREQ(c.param, "48");
  // A band height far beyond the frame and a negative one stay inside: whole rows of A or of B.
  for (const char* h : {"99999", "-7"})
    for (int f : {1, 200, 254}) {
      fill(grey(1), grey(2));
      run("stripe", f, h);
      for (int y = 0; y < H; ++y) {
        const uint32_t first = tgt_p[y * W];
        EXPECT_TRUE(first == grey(1) || first == grey(2)) << h << " row " << y;
        for (int x = 1; x < W; ++x) EXPECT_EQ(tgt_p[y * W + x], first) << h << " row " << y;
      }
    }
  // One band over the whole frame: all of it from B or none.
  fill(grey(1), grey(2));
  run("stripe", 200, "99999");
  EXPECT_TRUE(std::all_of(tgt.begin(), tgt.begin() + W * H, [&](uint32_t p) { return p == tgt_p[0]; }));
}

// FATSTRIPE: 60 bands over the whole height, band k from row k H / 60 to (k + 1) H / 60 - 1,
// each copied from B when its draw r8 <= f; at 480 rows the bands are the 8-row bands.
TEST_F(TransitionTest, FatstripeBandsCoverTheWholeHeight) {
  // Heights 59 and 61 do not divide by 60, and height 6 has fewer rows than bands (bands 0..9 get
  // no row), so band_of checks that every row still lands in some band.
  for (int h : {480, 720, 6, 59, 61}) {
    const int w = 3;
    tgt.assign(static_cast<size_t>(w) * h, grey(1));
    bfr.assign(tgt.size(), grey(2));
    tgt_p = tgt.data();
    stage_ctx.width = w;
    stage_ctx.height = h;
    for (int f : {1, 128, 254}) {
      std::fill(tgt.begin(), tgt.end(), grey(1));
      // The test assumes the rule draws its 60 band values in order, each as engine_rand() % 256.
      // Reseeding with the same value before the run replays those draws.
      engine_rng.seed(77u + static_cast<uint32_t>(f));
      std::vector<int> draws(60);
      for (int& d : draws) d = engine_rand() % 256;
      engine_rng.seed(77u + static_cast<uint32_t>(f));
      run("fatstripe", f);
      std::vector<int> band_of(static_cast<size_t>(h), -1);
      for (int k = 0; k < 60; ++k)
        for (int y = k * h / 60; y < (k + 1) * h / 60; ++y) band_of[static_cast<size_t>(y)] = k;
      int rows_from_b = 0;
      for (int y = 0; y < h; ++y) {
        const int k = band_of[static_cast<size_t>(y)];
        ASSERT_GE(k, 0) << "row " << y << " of " << h << " in no band";
        const uint32_t want = draws[static_cast<size_t>(k)] <= f ? grey(2) : grey(1);
        for (int x = 0; x < w; ++x) ASSERT_EQ(tgt_p[static_cast<size_t>(y) * w + x], want) << h << " rows, f " << f << ", row " << y;
        rows_from_b += want == grey(2);
      }
      if (f == 254) {
        // At f = 254 nearly every draw is at most f, so more than 90% of rows, including the last
        // ones, must come from B.
        EXPECT_GT(rows_from_b, h * 9 / 10) << h;  // the bottom rows wipe too
      }
      if (h == 480) {
        // At 480 rows band k covers rows 8k to 8k + 7, so their first and last rows match.
        for (int k = 0; k < 60; ++k) EXPECT_EQ(tgt_p[static_cast<size_t>(8 * k) * w], tgt_p[static_cast<size_t>(8 * k + 7) * w]);
      }
    }
  }
}

TEST_F(TransitionTest, RandomStripesStayInsideTheFrame) {
  stage_ctx.outline = true;
  for (const char* n : {"1hstripe", "1vstripe", "hstripes", "vstripes", "movebox"})
    for (int f = 1; f < 255; f += 11) {
      fill(grey(1), grey(2));
      // These mouse positions lie both beyond the frame and below zero.
      stage_ctx.mouse_x = f % 3 ? -50 : 5000;  // outside values are clamped
      stage_ctx.mouse_y = f % 2 ? 3 : -9;
      run(n, f);
      int from_b = 0;
      for (int i = 0; i < W * H; ++i) {
        from_b += tgt_p[i] == grey(2);
        // With outline on, a pixel may also be the outline colour's low three bytes.
        ASSERT_TRUE(tgt_p[i] == grey(1) || tgt_p[i] == grey(2) || tgt_p[i] == (stage_ctx.outline_colour & 0xFFFFFFu))
            << n << " f " << f << " pixel " << i << " " << std::hex << tgt_p[i];
      }
      const std::string name = n;
      if (name == "1hstripe") {
        // 1hstripe uncovers whole rows: at f = 100, (6 - 1) * 100 / 255 = 1 row, or 8 pixels.
        EXPECT_EQ(from_b, W * ((H - 1) * f / 255)) << f;
      } else if (name == "1vstripe") {
        EXPECT_EQ(from_b, H * ((W - 1) * f / 255)) << f;
      } else if (name == "hstripes" || name == "vstripes") {
        const int budget = name == "hstripes" ? (H - 1) * f / 255 : (W - 1) * f / 255;
        const int line = name == "hstripes" ? W : H;
        EXPECT_LE(from_b, line * budget) << n << " f " << f;
        if (budget > 0) {
          EXPECT_GE(from_b, line) << n << " f " << f;
        }
      } else {
        // MOVEBOX round the clamped mouse position.
        const int mx = std::clamp(stage_ctx.mouse_x, 0, W - 1), my = std::clamp(stage_ctx.mouse_y, 0, H - 1);
        // The box reaches hx and hy pixels either side of the clamped mouse position, cut at the
        // frame edges.
        const int hx = (W - 1) * f / 255, hy = (H - 1) * f / 255;
        const int x0 = std::max(0, mx - hx), x1 = std::min(W - 1, mx + hx), y0 = std::max(0, my - hy), y1 = std::min(H - 1, my + hy);
        EXPECT_EQ(from_b, (x1 - x0 + 1) * (y1 - y0 + 1)) << "f " << f << " mouse " << stage_ctx.mouse_x << "," << stage_ctx.mouse_y;
      }
    }
}

TEST_F(TransitionTest, MoveboxCoversTheBoxAroundTheMouse) {
  stage_ctx.mouse_x = 2;
  stage_ctx.mouse_y = 2;
  fill(grey(1), grey(2));
  run("movebox", 51);  // hx = 7 * 51 / 255 = 1, hy = 5 * 51 / 255 = 1
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // With hx = hy = 1 around (2, 2), the box spans x and y from 1 to 3.
      bool inside = x >= 1 && x <= 3 && y >= 1 && y <= 3;
      EXPECT_EQ(tgt_p[y * W + x], inside ? grey(2) : grey(1)) << x << "," << y;
    }
}

TEST_F(TransitionTest, FlashTogglesPerStageNumber) {
  // The toggle state lasts from one run to the next; transitions_reset_state clears it, after
  // which the rule shows A.
  fill(grey(1), grey(2));
  run("flash", 255);  // toggle 1
  fill(grey(1), grey(2));
  run("flash", 100);  // B, then toggle 0
  EXPECT_EQ(tgt_p[0], grey(2));
  fill(grey(1), grey(2));
  run("flash", 100);
  EXPECT_EQ(tgt_p[0], grey(1));
  transitions_reset_state();
  fill(grey(1), grey(2));
  run("flash", 100);
  EXPECT_EQ(tgt_p[0], grey(1));
}

TEST_F(TransitionTest, OffsetDisplacesByBAndBlendsAbove128) {
  for (int i = 0; i < W * H; ++i) tgt[i] = static_cast<uint32_t>(i);
  // Each pixel of A holds its own index, so the value read back tells which pixel was fetched.
  std::fill(bfr.begin(), bfr.end(), 0x000000FFu);  // b0 = 255: dx = 255 * 100 / 512 = 49 -> clamped
  uint32_t* before = tgt_p;
  run("offset", 100);
  EXPECT_NE(tgt_p, before);  // built in the scratch frame and exchanged
  // The displacement is clamped to the row's last pixel: pixel (0, 0) reads x = 7, and pixel (3,
  // 2) reads index 2W + 7.
  EXPECT_EQ(tgt_p[0], static_cast<uint32_t>(W - 1));
  EXPECT_EQ(tgt_p[W * 2 + 3], static_cast<uint32_t>(W * 2 + W - 1));
}

TEST_F(TransitionTest, ColorKeyPickClearAndDeselect) {
  fill(grey(1), 0x00102030u);
  bfr[0] = 0x00FFFFFFu;
  const transmission* ck = find_transmission("colorkey");
  transmission_input in;
  transmission_call c;
  c.input = &in;
  in.kind = 2;
  in.character = 'X';  // pick mode
  ck->handler(kTransInput, c);
  in.kind = 3;
  in.mouse_x = 999;  // clamped to the frame: pixel (7, 0)
  in.mouse_y = -4;
  // The mouse position is clamped to (7, 0), where B holds 0x00102030, the same as every B pixel
  // except pixel 0.
  ck->handler(kTransInput, c);
  run("colorkey", 0);
  // Every pixel of that colour shows A, while pixel 0, whose colour was not picked, shows B.
  EXPECT_EQ(tgt_p[1], grey(1));          // keyed colour: A shows
  EXPECT_EQ(tgt_p[0], 0x00FFFFFFu);      // other colour: B
  in.kind = 2;
  in.character = 'C';
  // 'C' clears the keyed colours, so at 128 B shows everywhere again.
  ck->handler(kTransInput, c);
  fill(grey(1), 0x00102030u);
  run("colorkey", 128);
  EXPECT_EQ(tgt_p[1], 0x00102030u);
  // Deselect ends pick mode: a later mouse event picks nothing.
  in.character = 'X';
  ck->handler(kTransInput, c);
  // After the deselect, the mouse event keys nothing, and B still shows at pixel 1.
  ck->handler(kTransDeselect, c);
  in.kind = 3;
  ck->handler(kTransInput, c);
  fill(grey(1), 0x00102030u);
  run("colorkey", 128);
  EXPECT_EQ(tgt_p[1], 0x00102030u);
}

}  // namespace
