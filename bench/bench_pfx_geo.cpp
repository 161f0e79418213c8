// One benchmark per geometric and filter post-effect on one 1280x720 frame, one thread. The
// input picture is restored outside the timed region, so every run sees the same frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <functional>
#include <vector>

#include "bench_common.h"
#include "gfx/colour_table.h"
#include "posteffects/filters.h"
#include "posteffects/geometric.h"

namespace {

using namespace vx;

// Built once through env(); p, s, s2 and prev each hold kWidth x (kHeight + 1) pixels, and the
// geometric and filter states are sized to the render size.
struct Env {
  std::vector<uint32_t> p, s, s2, prev;
  geo_state geo;
  filter_state flt;
  std::vector<uint8_t> map_x, map_y, light, glyphs;
  uint8_t font_table[256];
  Env() {
    bench::setup_frames();
    // The colour table is loaded only when no earlier benchmark has loaded it.
    if (!colour_table) colour_table_load();
    const size_t n = size_t(bench::kWidth) * (bench::kHeight + 1);
    p.resize(n);
    s.resize(n);
    s2.resize(n);
    prev.resize(n);
    geo_state_init(geo, bench::kWidth, bench::kHeight);
    filter_state_init(flt, bench::kWidth, bench::kHeight);
    map_x.resize(size_t(bench::kWidth) * bench::kHeight);
    map_y.resize(map_x.size());
    for (int y = 0; y < bench::kHeight; ++y)
      for (int x = 0; x < bench::kWidth; ++x) {
        // The two offset maps are ramps tilted by the other axis; for example, x = 640 and y = 80
        // give map_x = 127 + 10 = 137.
        map_x[size_t(y) * bench::kWidth + x] = uint8_t((x * 255 / bench::kWidth + y / 8) & 255);
        map_y[size_t(y) * bench::kWidth + x] = uint8_t((y * 255 / bench::kHeight + x / 8) & 255);
      }
    light.resize(256 * 256);
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 256; ++x) light[size_t(y) * 256 + x] = uint8_t((x + y) / 2);
    glyphs.resize(128 * 8);
    // The glyph bytes are the low byte of i * 37 + i / 8, for 128 glyphs of 8 bytes each.
    for (size_t i = 0; i < glyphs.size(); ++i) glyphs[i] = uint8_t(i * 37 + i / 8);
    // The font table maps each byte value to its half.
    for (int i = 0; i < 256; ++i) font_table[i] = uint8_t(i / 2);
  }
};

Env& env() {
  static Env e;
  return e;
}

// A linear congruential step that returns bits 16 to 30, so results run from 0 to 32767; the state
// is static, so the sequence continues across benchmarks, and the pointer argument is ignored.
int rnd(void*) {
  static uint32_t x = 1;
  x = x * 214013u + 2531011u;
  return int((x >> 16) & 0x7FFF);
}

// With timing paused, p is restored from frame A and the frame view is rebuilt; only the effect
// call is timed.
void run(benchmark::State& state, const std::function<void(fx_frames&, Env&)>& effect) {
  Env& e = env();
  const size_t bytes = size_t(bench::kWidth) * bench::kHeight * 4;
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(e.p.data(), bench::frame_a(), bytes);
    fx_frames f;
    f.p = e.p.data();
    f.s = e.s.data();
    // s and s2 are not reset between iterations, so any effect that uses them sees what the last
    // call left.
    f.s2 = e.s2.data();
    f.w = bench::kWidth;
    f.h = bench::kHeight;
    state.ResumeTiming();
    effect(f, e);
    benchmark::DoNotOptimize(f.p);
    benchmark::ClobberMemory();
  }
}

// Defines BM_family_name and registers it in milliseconds as "BM_family/name"; the body can use f
// and e, and (void)e keeps bodies that ignore e from warning.
#define VX_FX(family, name, body)                                                    \
  static void BM_##family##_##name(benchmark::State& st) {                           \
    run(st, [](fx_frames& f, Env& e) { (void)e; body; });                            \
  }                                                                                  \
  BENCHMARK(BM_##family##_##name)->Name("BM_" #family "/" #name)->Unit(benchmark::kMillisecond)

// The two summary comparisons: ZOOM's Lanczos window and the grey and colour pixel sorts.
VX_FX(Zoom, lanczos, geo_zoom(f, e.geo, 320, true));
// The same zoom as the lanczos case with the final flag false, so the pair compares the two paths
// at equal settings.
VX_FX(Zoom, table, geo_zoom(f, e.geo, 320, false));
VX_FX(Pixel, sort, flt_pixel_sort(f, e.flt, 0));
// The same sort as the colour case but with mode 2.
VX_FX(Pixel, sort_gray, flt_pixel_sort(f, e.flt, 2));

VX_FX(PfxGeo, rotate_90, geo_rotate90(f, 0, 0));
VX_FX(PfxGeo, rotate_90_band, geo_rotate90(f, 0, 1));
VX_FX(PfxGeo, flip_hor, geo_flip(f, true, false));
VX_FX(PfxGeo, flip_ver, geo_flip(f, false, true));
VX_FX(PfxGeo, mirror, geo_mirror(f, true, true));
VX_FX(PfxGeo, mirror_smooth, geo_mirror_smooth(f, true, true));
// c is declared inside the body, so each iteration starts from 7 whatever geo_zoom2x does with it.
VX_FX(PfxGeo, zoom2x, {
  int c = 7;
  geo_zoom2x(f, c, true, 640, 360);
});
VX_FX(PfxGeo, zoom2x_glide, {
  int c = 4;
  geo_zoom2x(f, c, true, 640, 360);
});
VX_FX(PfxGeo, shift, geo_shift(f, 100, 37));
VX_FX(PfxGeo, lens, geo_lens_twirl(f, e.geo, false, 200, 640, 360));
VX_FX(PfxGeo, twirl, geo_lens_twirl(f, e.geo, true, 40, 640, 360));
// The view holds both offset maps, a null third pointer and 0.
VX_FX(PfxGeo, offset, geo_offset(f, e.geo, offset_map_view{e.map_x.data(), e.map_y.data(), nullptr, 0}, 128, true));
VX_FX(PfxGeo, stretch, geo_stretch(f, 2, 160));
VX_FX(PfxGeo, plane3d, geo_plane3d(f, plane_params{300, 220, 270, 64, 0, 0}));
VX_FX(PfxGeo, kaleido_v1, geo_kaleido(f, kaleido_params{0, 256, 5, 0, 0}));
VX_FX(PfxGeo, kaleido_v2, geo_kaleido(f, kaleido_params{1, 256, 5, 0, 0}));
VX_FX(PfxGeo, rgb_split, geo_rgb_split(f, rgb_split_params{127, 0, 3, 0, 0, 2, -1, 0}));
VX_FX(PfxGeo, block_swap, geo_block_swap(f, e.geo, block_swap_params{64, 0, 128, 0, 23}));

VX_FX(PfxFilter, countour, flt_countour(f, 0, 64));
VX_FX(PfxFilter, countour_rgb, flt_countour(f, 4, 64));
VX_FX(PfxFilter, blur_1, flt_blur(f, 1));
VX_FX(PfxFilter, blur_6, flt_blur(f, 6));
// fx_random wraps rnd with a null context pointer.
VX_FX(PfxFilter, dither, flt_dither(f, e.flt, 0, 0, 0xFFFFFF, 0, fx_random{rnd, nullptr}));
VX_FX(PfxFilter, dither_rand, flt_dither(f, e.flt, 4, 0, 0xFFFFFF, 0, fx_random{rnd, nullptr}));
VX_FX(PfxFilter, font, flt_font(f, font_view{e.glyphs.data(), 8, 8, 128, e.font_table}, 0));
VX_FX(PfxFilter, emboss, flt_emboss(f, e.flt, e.light.data(), nullptr, 0, 127, 0, 0));
VX_FX(PfxFilter, luma_pixel, flt_luma_pixel(f, 0, 16));
VX_FX(PfxFilter, luma_blur, flt_luma_blur(f, 0, 16));
VX_FX(PfxFilter, emboss_blur, flt_emboss_blur(f, 64));
VX_FX(PfxFilter, pixelate_interpol, flt_pixelate_interpol(f, 32));
// prev is zero-filled by resize, and run never refreshes it.
VX_FX(PfxFilter, difference, flt_difference(f, e.prev.data(), 0, false));
VX_FX(PfxFilter, vertical3d, flt_vertical3d(f, 0, 128));
VX_FX(PfxFilter, vertical3d_alfa, flt_vertical3d(f, 4, 64));
VX_FX(PfxFilter, sphere3d, flt_sphere3d(f, 0, 200));
VX_FX(PfxFilter, vectorize, flt_vectorize(f, e.flt, 600, 1));

}  // namespace
