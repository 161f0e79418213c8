// The output path at the show's sizes: output stage kernels at 1280 x 720, and the fill of a
// 1280 x 720 frame into a 1920 x 1080 surface (bilinear stretch) against the straight copy.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "gfx/output_stage.h"

namespace {

constexpr int kW = 1280, kH = 720, kOW = 1920, kOH = 1080;

std::vector<uint32_t> test_frame(int w, int h) {
  std::vector<uint32_t> f(static_cast<size_t>(w) * (h + 1));
  uint32_t x = 12345;
  for (auto& p : f) p = (x = x * 1664525u + 1013904223u) >> 8;
  return f;
}

void BM_OutputShift(benchmark::State& st) {
  auto a = test_frame(kW, kH), b = test_frame(kW, kH);
  for (auto _ : st) {
    vx::frame_shift(a.data(), b.data(), kW, kH, 10, 5);
    benchmark::DoNotOptimize(b.data());
  }
  st.SetBytesProcessed(st.iterations() * kW * kH * 4);
}
BENCHMARK(BM_OutputShift);

void BM_OutputOverlay(benchmark::State& st) {
  auto f = test_frame(kW, kH), ov = test_frame(kW, kH);
  for (auto _ : st) {
    vx::frame_overlay(f.data(), ov.data(), static_cast<size_t>(kW) * kH);
    benchmark::DoNotOptimize(f.data());
  }
  st.SetBytesProcessed(st.iterations() * kW * kH * 4);
}
BENCHMARK(BM_OutputOverlay);

void BM_OutputLevel(benchmark::State& st) {
  auto f = test_frame(kW, kH);
  for (auto _ : st) {
    vx::frame_level(f.data(), static_cast<size_t>(kW) * kH, 200);
    benchmark::DoNotOptimize(f.data());
  }
  st.SetBytesProcessed(st.iterations() * kW * kH * 4);
}
BENCHMARK(BM_OutputLevel);

void BM_OutputStretch720to1080(benchmark::State& st) {
  auto f = test_frame(kW, kH);
  const int pitch = kOW * 4 + 64;  // a surface pitch wider than its row
  std::vector<uint8_t> surf(static_cast<size_t>(pitch) * kOH);
  for (auto _ : st) {
    vx::stretch_bilinear(surf.data(), kOW, kOH, pitch, f.data(), kW, kH, kW * 4);
    benchmark::DoNotOptimize(surf.data());
  }
  st.SetItemsProcessed(st.iterations() * kOW * kOH);
}
BENCHMARK(BM_OutputStretch720to1080)->Unit(benchmark::kMillisecond);

// The floor the stretch compares against: copying 1920 x 1080 pixels row by row.
void BM_OutputCopy1080(benchmark::State& st) {
  auto f = test_frame(kOW, kOH);
  const int pitch = kOW * 4 + 64;
  std::vector<uint8_t> surf(static_cast<size_t>(pitch) * kOH);
  for (auto _ : st) {
    vx::copy_rows(surf.data(), pitch, f.data(), kOW * 4, kOW, kOH);
    benchmark::DoNotOptimize(surf.data());
  }
  st.SetItemsProcessed(st.iterations() * kOW * kOH);
}
BENCHMARK(BM_OutputCopy1080)->Unit(benchmark::kMillisecond);

}  // namespace
