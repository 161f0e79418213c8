// Live input: converting a captured 1280 x 720 frame, placing a 640 x 480 frame on a 1280 x 720
// row, and one second of sound through the onset detector. One thread.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "sound/beat.h"
#include "sources/capture.h"

namespace {

constexpr int kW = 1280, kH = 720;

// Each byte is bits 24 to 31 of the index times a large odd constant, giving varied bytes without
// a random generator.
std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 2654435761u) >> 24);
  return v;
}

void BM_Capture_yuy2(benchmark::State& state) {
  // YUY2 packs two bytes per pixel, so the source is kW x kH x 2 bytes with a row step of kW * 2.
  const auto src = pattern(static_cast<size_t>(kW) * kH * 2);
  std::vector<uint32_t> dst(static_cast<size_t>(kW) * kH);
  for (auto _ : state) {
    vx::capture::from_yuy2(src.data(), kW * 2, kW, kH, dst.data());
    benchmark::DoNotOptimize(dst.data());
  }
}
BENCHMARK(BM_Capture_yuy2)->Name("BM_Capture/yuy2")->Unit(benchmark::kMillisecond);

void BM_Capture_i420(benchmark::State& state) {
  // The I420 chroma planes are half width and half height; the same buffer is passed as both U and
  // V.
  const auto y = pattern(static_cast<size_t>(kW) * kH), uv = pattern(static_cast<size_t>(kW / 2) * (kH / 2));
  std::vector<uint32_t> dst(static_cast<size_t>(kW) * kH);
  for (auto _ : state) {
    vx::capture::from_i420(y.data(), kW, uv.data(), kW / 2, uv.data(), kW / 2, kW, kH, dst.data());
    benchmark::DoNotOptimize(dst.data());
  }
}
BENCHMARK(BM_Capture_i420)->Name("BM_Capture/i420")->Unit(benchmark::kMillisecond);

// The same I420 through FFmpeg's scaler, the way every other layout (and every frame of
// another size than the ring's) goes.
void BM_Capture_scaler_i420(benchmark::State& state) {
  const auto y = pattern(static_cast<size_t>(kW) * kH), uv = pattern(static_cast<size_t>(kW / 2) * (kH / 2));
  std::vector<uint32_t> dst(static_cast<size_t>(kW) * kH);
  // The frame is described by hand: its plane pointers and strides refer to the benchmark's own
  // buffers.
  vx::plat::VideoFrame f;
  f.width = kW;
  f.height = kH;
  f.kind = vx::plat::PixelKind::kI420;
  f.plane[0] = y.data();
  f.plane[1] = uv.data();
  f.plane[2] = uv.data();
  f.stride[0] = kW;
  f.stride[1] = f.stride[2] = kW / 2;
  // The scaler is created once, outside the timed loop, and reused for every convert call.
  vx::plat::BgraScaler scaler;
  for (auto _ : state) {
    scaler.convert(f, dst.data(), kW, kH, kW);
    benchmark::DoNotOptimize(dst.data());
  }
}
BENCHMARK(BM_Capture_scaler_i420)->Name("BM_Capture/scaler_i420")->Unit(benchmark::kMillisecond);

void BM_Capture_table(benchmark::State& state) {
  // A 640 x 480 input of a single colour placed into a 1280 x 720 output.
  std::vector<uint32_t> in(640 * 480, 0x336699u), out(static_cast<size_t>(kW) * kH);
  vx::capture::Layout l;
  // The layout is built once before timing; only place runs in the loop.
  l.build(640, 480, kW, kH, vx::capture::LayoutOptions());
  for (auto _ : state) {
    l.place(in.data(), out.data(), vx::capture::kModeNorm);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_Capture_table)->Name("BM_Capture/table_640x480")->Unit(benchmark::kMillisecond);

void BM_BeatDetectorSecond(benchmark::State& state) {
  std::vector<float> s(44100);
  // A sine wave at 0.3 amplitude runs for the first 400 samples of every 22 050 (samples 0 to 399
  // and 22 050 to 22 449), and at one tenth of that level otherwise, so each second of input holds
  // two bursts.
  for (size_t i = 0; i < s.size(); ++i) s[i] = 0.3f * std::sin(static_cast<float>(i) * 0.07f) * ((i % 22050) < 400 ? 1.f : 0.1f);
  vx::BeatDetector d;
  // The detector is created once, so its state carries over from one fed second to the next.
  for (auto _ : state) benchmark::DoNotOptimize(d.feed(s.data(), static_cast<int>(s.size())));
}
BENCHMARK(BM_BeatDetectorSecond)->Unit(benchmark::kMillisecond);

}  // namespace
