// Clip decoding: one 1280 x 720 H.264 frame (B-frames, a key frame every 60) decoded and
// converted to BGRA by one clip reader, in play order. The clip is made by FFmpeg's command
// line once per run; without it the benchmark says so and skips.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/clip_reader.h"

namespace {

constexpr int kW = 1280, kH = 720, kFrames = 240;

std::string bench_clip() {
  static const std::string path = [] {
    const std::string p = (std::filesystem::temp_directory_path() / "vx_bench_clip_720p.mp4").string();
    const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=1280x720:r=60 -frames:v " +
                            std::to_string(kFrames) + " -c:v libx264 -preset fast -bf 3 -g 60 -pix_fmt yuv420p " + p;
    return std::system(cmd.c_str()) == 0 ? p : std::string();
  }();
  return path;
}

void BM_AviplayDecode(benchmark::State& state) {
  const std::string path = bench_clip();
  vx::plat::ClipReader r;
  std::string error;
  if (path.empty() || !r.open(path, error)) {
    state.SkipWithError(("no clip: " + error).c_str());
    return;
  }
  std::vector<uint32_t> px(static_cast<size_t>(kW) * kH);
  int n = 0;
  for (auto _ : state) {
    if (!r.read(n, px.data(), error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    benchmark::DoNotOptimize(px.data());
    n = (n + 1) % r.info().frames;
  }
}
BENCHMARK(BM_AviplayDecode)->Unit(benchmark::kMillisecond);

}  // namespace
