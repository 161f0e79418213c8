// GIF grabbing (the quantizer and the frame it adds), GIF writing, GIF frames composed for
// playback and a line of outline-font text; one thread.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_common.h"
#include "data/paths.h"
#include "gfx/gif.h"
#include "gfx/picture.h"
#include "gfx/text.h"

namespace {

// A 320 x 240 grab of the test frame: the size the gifmaker tool is meant for.
vx::picture grab(int w, int h) {
  // Copies the top-left w x h pixels of frame A into a new picture, so w and h must not exceed the
  // render size.
  vx::bench::setup_frames();
  vx::picture p;
  vx::create_picture(p, w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.px()[y * w + x] = vx::bench::frame_a()[y * vx::bench::kWidth + x];
  return p;
}

}  // namespace

static void BM_GifGrab320x240(benchmark::State& state) {
  // The picture is made once; each iteration creates a new GIF and adds one frame, so the timed
  // cost includes gif_create.
  vx::picture p = grab(320, 240);
  for (auto _ : state) {
    auto g = vx::gif_create(320, 240, 0);
    vx::gif_add_frame(*g, p, 4);
    // Reads the pixels of the last block, the one the frame just added.
    benchmark::DoNotOptimize(g->blocks.back().image.pixels.data());
  }
  vx::free_picture(p);
}
BENCHMARK(BM_GifGrab320x240)->Unit(benchmark::kMillisecond);

static void BM_GifEncode320x240x25(benchmark::State& state) {
  vx::picture p = grab(320, 240);
  auto g = vx::gif_create(320, 240, 0);
  // 25 identical frames are added before timing, so only gif_encode is timed; the bytes are
  // counted as 320 x 240 x 25 = 1 920 000 per iteration.
  for (int i = 0; i < 25; ++i) vx::gif_add_frame(*g, p, 4);
  std::vector<uint8_t> out;
  for (auto _ : state) {
    vx::gif_encode(*g, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 320 * 240 * 25);
  vx::free_picture(p);
}
BENCHMARK(BM_GifEncode320x240x25)->Unit(benchmark::kMillisecond);

static void BM_GifCompose320x240x25(benchmark::State& state) {
  vx::picture p = grab(320, 240);
  auto g = vx::gif_create(320, 240, 0);
  for (int i = 0; i < 25; ++i) vx::gif_add_frame(*g, p, 4);
  std::vector<uint8_t> bytes;
  // Encoded once outside the loop; each iteration parses these bytes into a new file and composes
  // its frames.
  vx::gif_encode(*g, bytes);
  for (auto _ : state) {
    vx::gif_file back;
    vx::gif_parse(bytes.data(), bytes.size(), back);
    vx::gif_frames frames;
    vx::gif_compose(back, frames);
    benchmark::DoNotOptimize(frames.frames.data());
  }
  vx::free_picture(p);
}
BENCHMARK(BM_GifCompose320x240x25)->Unit(benchmark::kMillisecond);

static void BM_RenderTextLine48pt(benchmark::State& state) {
  // Builds a temporary data root whose fonts/sans.ttf is a symlink to a system font.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "vx_bench_text";
  std::filesystem::create_directories(dir / "fonts");
  std::error_code ec;
  // Errors go to ec and are ignored, so an existing link or a missing font does not stop the
  // set-up; a missing font shows up as a skip below.
  std::filesystem::create_symlink("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", dir / "fonts/sans.ttf", ec);
  // The previous data root is saved here and restored after the loop.
  const std::string saved = vx::data_root();
  vx::set_data_root(dir.string());
  vx::text_engine_init();
  vx::picture p;
  for (auto _ : state) {
    if (vx::render_text("The quick brown fox jumps over the lazy dog", false, -1, "fonts\\sans.ttf", 48, 1.0f, 1.0f, p,
                        4, 4, true) != 0) {
      // Any nonzero return ends the benchmark as a skip.
      state.SkipWithError("no font");
      break;
    }
    benchmark::DoNotOptimize(p.pixels);
  }
  // The font engine is shut down and the data root restored after the picture is freed.
  vx::free_picture(p);
  vx::text_engine_shutdown();
  vx::set_data_root(saved);
}
BENCHMARK(BM_RenderTextLine48pt)->Unit(benchmark::kMillisecond);
