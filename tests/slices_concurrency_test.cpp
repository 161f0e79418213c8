// The per-pixel stages split their frame into bands on the render workers. Whatever runs the
// bands, the frame must be the one the single band gives: each case runs a stage once as one
// band on this thread and once in the fixed band count on a pool of three workers, on random
// frames whose sizes are not multiples of 16.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/random.h"
#include "core/slices.h"
#include "core/run_state.h"
#include "gfx/frames.h"
#include "gfx/output_stage.h"
#include "gfx/time_ring.h"
#include "mixer/blur.h"
#include "mixer/transitions.h"
#include "posteffects/pfx_effects.h"
#include "shell/workers.h"
#include "noise_util.h"

using namespace vx;

namespace {

using vxtest::noise;

// Keeps bits 11 to 18 of each noise word. For example, 0x12345 >> 11 is 0x24.
std::vector<uint8_t> noise_bytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> out(n);
  const auto w = noise(n, seed);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(w[i] >> 11);
  return out;
}

struct Size {
  int w, h;
};
// Odd widths and heights, one frame below the split threshold, one wide and flat.
constexpr Size kSizes[] = {{203, 97}, {37, 130}, {641, 33}, {15, 9}, {1283, 17}};

// Runs `stage` on fresh copies of the inputs with one band inline and with the fixed band count
// on the pool, and compares the frames it leaves behind.
class SlicesConcurrency : public ::testing::Test {
 protected:
  // `active` is static because the slice runner is a bare function pointer with no context.
  // on_pool reaches the fixture's pool through it.
  WorkerPool pool;
  static WorkerPool* active;
  static void on_pool(int count, slice_fn fn, void* ctx) { active->run_slices(count, fn, ctx); }

  void SetUp() override {
    pool.start(4);
    active = &pool;
  }
  void TearDown() override {
    // Restores the default inline runner and band count, so later tests in the process are not
    // left on a stopped pool.
    set_slice_runner(nullptr);
    set_slice_band_count(kSliceBands);
    pool.stop();
  }
  // stage(result) fills result from its inputs; the two runs must agree.
  void compare(const std::string& what, const std::function<std::vector<uint32_t>()>& stage) {
    // Runs the stage once as a single inline band, then once across kSliceBands bands on the pool.
    // The stage must rebuild its inputs on each call, since it is called twice. The runner is
    // reset afterwards so the rest of the test body runs inline.
    set_slice_runner(nullptr);
    set_slice_band_count(1);
    const std::vector<uint32_t> one = stage();
    set_slice_runner(on_pool);
    set_slice_band_count(kSliceBands);
    const std::vector<uint32_t> many = stage();
    set_slice_runner(nullptr);
    ASSERT_EQ(one.size(), many.size()) << what;
    // `first` stays at size() unless some pixel differs; it then holds the index of the first
    // difference.
    size_t first = one.size();
    for (size_t i = 0; i < one.size() && first == one.size(); ++i)
      if (one[i] != many[i]) first = i;
    EXPECT_EQ(first, one.size()) << what << ": first difference at pixel " << first;
  }
};
WorkerPool* SlicesConcurrency::active = nullptr;

// The crossfade rules of one stage, with A in the target and B apart.
struct StageFrames {
  // `a_p` and `s_p` are the pointers the stage context holds by address, so a transition may swap
  // the target buffer. The result is read through *stage_ctx.target afterwards.
  std::vector<uint32_t> a, b, scratch;
  std::vector<uint8_t> map;
  uint32_t *a_p, *s_p;
};
// Global because the get_a and get_b hooks are plain functions. It is set only while a stage runs.
StageFrames* g_stage = nullptr;
uint32_t* stage_a() { return g_stage->a_p; }
uint32_t* stage_b() { return g_stage->b.data(); }

TEST_F(SlicesConcurrency, CrossfadeRulesMatchTheirOneBandForm) {
  // Only rules that draw no random numbers split; the others run as before.
  const struct {
    // Each rule runs at both fader levels on every size. Seeds 1 to 4 give identical inputs to the
    // one-band and many-band runs.
    const char* name;
    const char* param;
  } rules[] = {{"cross", ""},         {"add", ""},           {"addsatur", ""},       {"dif", ""},
               {"colorize", ""},      {"alfa", ""},          {"map", ""},            {"mapalfa", ""},
               {"mapalfarot", ""},    {"lumakey", "luma"},   {"lumakey", "rgb"},     {"lumashade", "luma"},
               {"lumashade", "rgb"},  {"lumacut", "luma"},   {"lumacut", "rgb"},     {"lumacutinv", "luma"},
               {"lumacutinv", "rgb"}, {"offset", ""},        {"colorkey", ""}};
  ASSERT_TRUE(transitions_init());
  for (const Size sz : kSizes)
    for (const auto& r : rules)
      for (int fader : {77, 200}) {
        const size_t n = static_cast<size_t>(sz.w) * sz.h;
        compare(std::string(r.name) + " " + r.param + " at " + std::to_string(sz.w) + "x" + std::to_string(sz.h) +
                    " fader " + std::to_string(fader),
                [&] {
                  StageFrames f{noise(n, 1), noise(n, 2), noise(n, 3), noise_bytes(n, 4), nullptr, nullptr};
                  f.a_p = f.a.data();
                  f.s_p = f.scratch.data();
                  g_stage = &f;
                  // The context is reset before each run, so nothing from a previous rule or size
                  // carries over.
                  stage_ctx = stage_context();
                  stage_ctx.get_a = stage_a;
                  stage_ctx.get_b = stage_b;
                  stage_ctx.get_b_apart = stage_b;
                  stage_ctx.target = &f.a_p;
                  stage_ctx.scratch = &f.s_p;
                  stage_ctx.width = sz.w;
                  stage_ctx.height = sz.h;
                  stage_ctx.map = f.map.data();
                  stage_ctx.rot = 31;
                  stage_ctx.key_level = 40;
                  const transmission* t = find_transmission(r.name);
                  transmission_call c;
                  std::snprintf(c.param, sizeof c.param, "%s", r.param);
                  c.fader = fader;
                  t->handler(kTransRun, c);
                  g_stage = nullptr;
                  // Copied out before `f`, and the buffer the target points to, go out of scope.
                  return std::vector<uint32_t>(*stage_ctx.target, *stage_ctx.target + n);
                });
      }
  transitions_shutdown();
}

TEST_F(SlicesConcurrency, BlursAndTimeDistortMatchTheirOneBandForm) {
  for (const Size sz : kSizes) {
    const size_t n = static_cast<size_t>(sz.w) * sz.h;
    const std::string at = " at " + std::to_string(sz.w) + "x" + std::to_string(sz.h);
    const auto src = noise(n, 7);
    for (int level : {1, 6, 40, 127}) {
      compare("horizontal box " + std::to_string(level) + at, [&] {
        std::vector<uint32_t> d(n, 0);
        box_blur_rows(d.data(), src.data(), sz.w, sz.h, level);
        return d;
      });
      compare("vertical box " + std::to_string(level) + at, [&] {
        std::vector<uint32_t> d(n, 0);
        // The column blur takes a caller-supplied buffer of one 64-bit sum per column.
        std::vector<uint64_t> sums(static_cast<size_t>(sz.w));
        box_blur_columns(d.data(), src.data(), sz.w, sz.h, level, sums.data());
        return d;
      });
    }
    for (int type : {1, 2}) {
      compare("time distort type " + std::to_string(type) + at, [&] {
        time_ring ring;
        EXPECT_TRUE(time_ring_alloc(ring, n));
        const auto depth = noise_bytes(n, 8);
        std::vector<uint32_t> f;
        // Twenty frames are pushed through the ring, and the last frame, as left by the final
        // step, is compared.
        for (uint32_t k = 0; k < 20; ++k) {
          f = noise(n, 10 + k);
          time_ring_step(ring, f.data(), n, type, depth.data());
        }
        time_ring_free(ring);
        return f;
      });
    }
  }
}

TEST_F(SlicesConcurrency, ColourEffectsAndOutputStageMatchTheirOneBandForm) {
  // The colour kernels as the post-effects run them, through the band helper.
  const struct {
    const char* name;
    std::function<void(uint32_t*, size_t)> kernel;
  } kernels[] = {
      {"saturation", [](uint32_t* p, size_t n) { kernel_saturation(p, n, 100); }},
      {"hue", [](uint32_t* p, size_t n) { kernel_hue(p, n, 1, 45); }},
      {"threshold", [](uint32_t* p, size_t n) { threshold_rgb(p, n, 90, 0xFF00FF, 0x00FF00); }},
      {"gray", [](uint32_t* p, size_t n) { kernel_gray(p, n); }},
      {"posterize", [](uint32_t* p, size_t n) { kernel_posterize(p, n, 37); }},
  };
  for (const Size sz : kSizes) {
    const size_t n = static_cast<size_t>(sz.w) * sz.h;
    for (const auto& k : kernels)
      compare(std::string(k.name) + " at " + std::to_string(sz.w) + "x" + std::to_string(sz.h), [&] {
        auto f = noise(n, 21);
        // Each band runs the kernel only on its own [i0, i1) range of pixels.
        slice_pixels(n, [&](size_t i0, size_t i1) { k.kernel(f.data() + i0, i1 - i0); });
        return f;
      });
    compare("stretch to " + std::to_string(sz.w) + "x" + std::to_string(sz.h), [&] {
      const auto src = noise(640 * 361, 24);
      // The destination pitch is w*4+4 bytes, one pixel wider than the image, so the padding
      // column is compared as well.
      std::vector<uint32_t> d(static_cast<size_t>(sz.w + 1) * sz.h, 0);
      stretch_bilinear(reinterpret_cast<uint8_t*>(d.data()), sz.w, sz.h, sz.w * 4 + 4, src.data(), 640, 360, 640 * 4);
      return d;
    });
    compare("output stage at " + std::to_string(sz.w) + "x" + std::to_string(sz.h), [&] {
      auto f = noise(n, 22);
      render_width = sz.w;
      render_height = sz.h;
      output_frame = f.data();
      // output_stage reads the render size and frame from globals, and the master level is put
      // back to 255 afterwards.
      output_set_master_level(201);
      output_stage();
      output_set_master_level(255);
      output_frame = nullptr;
      return f;
    });
  }
}

TEST(Slices, BandsCoverTheRangeOnceOnAlignedEdges) {
  const struct {
    size_t n, align;
    int count;
  } cases[] = {{0, 1, 16}, {5, 1, 16}, {97, 1, 16}, {1000, 16, 16}, {15, 16, 16}, {203 * 97, 16, 16}, {7, 1, 1}};
  for (const auto& c : cases) {
    size_t prev = 0;
    for (int b = 0; b <= c.count; ++b) {
      const size_t s = slice_band_start(c.n, b, c.count, c.align);
      EXPECT_GE(s, prev) << c.n << " band " << b;
      if (b < c.count) {
        EXPECT_EQ(s % c.align, 0u) << c.n << " band " << b;
      }
      prev = s;
    }
    EXPECT_EQ(slice_band_start(c.n, 0, c.count, c.align), 0u);
    EXPECT_EQ(slice_band_start(c.n, c.count, c.count, c.align), c.n);
  }
}

}  // namespace
