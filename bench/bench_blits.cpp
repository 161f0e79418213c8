// Blits, clear and the bilinear stretch on 1280 x 720 frames, one thread.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "core/run_state.h"
#include "gfx/blit.h"
#include "gfx/colour_table.h"
#include "gfx/picture.h"

namespace {

constexpr int kW = 1280, kH = 720;

// Built once through inputs() and shared by every benchmark in this file; the constructor sets the
// global render size before the colour table is loaded and the pictures are created.
struct BlitInputs {
  std::vector<uint32_t> frame;
  vx::picture colour, grey, big;
  // The destination frame holds kH + 1 rows of kW pixels, one row more than the pictures it
  // receives.
  BlitInputs() : frame(static_cast<size_t>(kW) * (kH + 1)) {
    vx::render_width = kW;
    vx::render_height = kH;
    vx::colour_table_load();
    vx::create_picture(colour, kW, kH);
    vx::create_mask(grey, kW, kH);
    vx::create_picture(big, 1280, 1024);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        // All three buffers use the same row-major index with a row step of kW.
        const size_t i = static_cast<size_t>(y) * kW + x;
        // Alpha varies so the alpha blend cannot take a shortcut; one colour is the key.
        colour.px()[i] = static_cast<uint32_t>((x ^ y) & 255) << 24 | static_cast<uint32_t>(x * 255 / kW) << 16 |
                         static_cast<uint32_t>(y * 255 / kH) << 8 | static_cast<uint32_t>((x + y) & 255);
        // The grey mask is a diagonal byte ramp; for example, x = 10 and y = 5 give 35.
        grey.bytes()[i] = static_cast<uint8_t>((x * 3 + y) & 255);
        // This sets only the frame's starting contents; each timed blit writes into the same frame
        // without restoring it, so each benchmark starts from whatever the previous one left.
        frame[i] = 0x00406080u + static_cast<uint32_t>(x & 63);
      }
    // The large picture gets scattered values from a multiplicative hash of the index, which wraps
    // modulo 2^32.
    for (int i = 0; i < 1280 * 1024; ++i) big.px()[i] = static_cast<uint32_t>(i) * 2654435761u;
  }
};

// A function-local static, so the inputs are built on the first benchmark that calls this.
BlitInputs& inputs() {
  static BlitInputs in;
  return in;
}

// Times one blit call per iteration on the shared frame and reports kW x kH x 4 bytes per
// iteration for every blit; for example, 1000 iterations report 3 686 400 000 bytes.
template <typename Blit>
void run(benchmark::State& state, Blit blit) {
  auto& in = inputs();
  for (auto _ : state) {
    blit(in.frame.data(), in);
    benchmark::DoNotOptimize(in.frame.data());
    // Together with DoNotOptimize, this keeps the frame writes from being dropped as unused.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kW * kH * 4);
}

}  // namespace

static void BM_ClearFrame(benchmark::State& s) {
  run(s, [](uint32_t* f, BlitInputs&) { vx::clear_frame(f); });
}
static void BM_BlitCopy(benchmark::State& s) {
  // Each blit uses the same 0, 0, -1, -1 placement arguments, so the benchmarks differ only in the
  // blend.
  run(s, [](uint32_t* f, BlitInputs& in) { vx::blit_copy(f, 0, 0, -1, -1, in.colour); });
}
static void BM_BlitAdd(benchmark::State& s) {
  run(s, [](uint32_t* f, BlitInputs& in) { vx::blit_add(f, 0, 0, -1, -1, in.colour); });
}
static void BM_BlitAddLevel(benchmark::State& s) {
  run(s, [](uint32_t* f, BlitInputs& in) { vx::blit_add_level(f, 0, 0, -1, -1, in.colour, 0, 0, 100); });
}
static void BM_BlitMultiply(benchmark::State& s) {
  run(s, [](uint32_t* f, BlitInputs& in) { vx::blit_multiply(f, 0, 0, -1, -1, in.colour); });
}
static void BM_BlitAlpha(benchmark::State& s) {
  run(s, [](uint32_t* f, BlitInputs& in) { vx::blit_alpha(f, 0, 0, -1, -1, in.colour, 0, 0, 200); });
}
static void BM_BlitAlphaTinted(benchmark::State& s) {
  run(s, [](uint32_t* f, BlitInputs& in) { vx::blit_alpha_tinted(f, 0, 0, -1, -1, in.colour, 0, 0, 0x80FF40); });
}
static void BM_BlitKeyed(benchmark::State& s) {
  run(s, [](uint32_t* f, BlitInputs& in) { vx::blit_keyed(f, 0, 0, -1, -1, in.colour, 0, 0, 0x000000); });
}
static void BM_BlitGrey(benchmark::State& s) {
  run(s, [](uint32_t* f, BlitInputs& in) { vx::blit_grey(f, 0, 0, -1, -1, in.grey); });
}
static void BM_BlitGreyAddLevel(benchmark::State& s) {
  run(s, [](uint32_t* f, BlitInputs& in) { vx::blit_grey_add_level(f, 0, 0, -1, -1, in.grey, 0, 0, 100); });
}
static void BM_BlitGreyCross(benchmark::State& s) {
  run(s, [](uint32_t* f, BlitInputs& in) { vx::blit_grey_cross(f, 0, 0, -1, -1, in.grey, 0, 0, 100); });
}
static void BM_BlitGreyKeyed(benchmark::State& s) {
  run(s, [](uint32_t* f, BlitInputs& in) { vx::blit_grey_keyed(f, 0, 0, -1, -1, in.grey, 0, 0, 0); });
}
// 1280 x 1024 picture to a 1280 x 720 frame, the rescale every loaded picture of another size takes.
static void BM_StretchFrame(benchmark::State& s) {
  // The arguments give the destination as kW x kH with a row step of kW and the source as 1280 x
  // 1024 with a row step of 1280.
  run(s, [](uint32_t* f, BlitInputs& in) { vx::stretch_frame(f, kW, kH, kW, in.big.px(), 1280, 1024, 1280); });
}
// Writes to its own byte buffer rather than the shared frame, and reports one byte per output
// pixel.
static void BM_StretchMask(benchmark::State& s) {
  auto& in = inputs();
  std::vector<uint8_t> out(static_cast<size_t>(kW) * kH);
  for (auto _ : s) {
    // Following the same argument order as stretch_frame, the source is the grey mask read as kW /
    // 2 x kH / 2 with a row step of kW, which is its top-left quarter stretched to the full size.
    vx::stretch_mask(out.data(), kW, kH, kW, in.grey.bytes(), kW / 2, kH / 2, kW);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  s.SetBytesProcessed(static_cast<int64_t>(s.iterations()) * kW * kH);
}

// Registered without a unit, so these report in the library's default unit, unlike the millisecond
// benchmarks in other files.
BENCHMARK(BM_ClearFrame);
BENCHMARK(BM_BlitCopy);
BENCHMARK(BM_BlitAdd);
BENCHMARK(BM_BlitAddLevel);
BENCHMARK(BM_BlitMultiply);
BENCHMARK(BM_BlitAlpha);
BENCHMARK(BM_BlitAlphaTinted);
BENCHMARK(BM_BlitKeyed);
BENCHMARK(BM_BlitGrey);
BENCHMARK(BM_BlitGreyAddLevel);
BENCHMARK(BM_BlitGreyCross);
BENCHMARK(BM_BlitGreyKeyed);
BENCHMARK(BM_StretchFrame);
BENCHMARK(BM_StretchMask);
