// The 3D view and the table sources at 1280 x 720, one frame per iteration. The 3D view draws
// the dense torus (about 20 000 faces) flat with lines over it, as the show uses it.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_common.h"
#include "core/clock.h"
#include "core/run_state.h"
#include "data/paths.h"
#include "gfx/frames.h"
#include "gfx/gfx3d.h"
#include "gfx/model_build.h"
#include "gfx/picture.h"
#include "gfx/registry.h"
#include "sources/modules.h"

using namespace vx;

namespace {

// Process-wide setup, built once through bench_env. It writes a data tree under the temp directory
// holding one torus model and a list.txt naming it, then points the data root there. It also
// registers two generated textures; the twister's "pic,bench\\tw.tga" line names one of them.
struct SourceBench {
  std::filesystem::path root;
  // register_picture is given the addresses of these members, and as members of the static env
  // they stay in place for the whole run.
  picture tex_big, tex_1024;

  SourceBench() {
    bench::setup_frames();
    render_width = bench::kWidth;
    render_height = bench::kHeight;
    gfx_init();
    gfx3d_init();
    root = std::filesystem::temp_directory_path() / "vx_bench_sources_3d";
    std::filesystem::create_directories(root / "3dview");
    const auto bytes = encode_3d({make_torus(60.0f, 22.0f, 100, 100)});
    // The temporary ofstream closes at the end of the statement, so the file is complete before
    // set_data_root and before any source loads it.
    std::ofstream(root / "3dview" / "torus20k.3d", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // The qz-3d line "model,torus20k.3d" refers to the model by the name listed here.
    std::ofstream(root / "3dview" / "list.txt") << "torus20k.3d\n";
    set_data_root(root.string());
    create_picture(tex_big, 1400, 800);
    create_picture(tex_1024, 1024, 1024);
    // The products wrap modulo 2^32 and the mask keeps the low 24 bits, so every run renders the
    // same texels with a zero top byte.
    for (int i = 0; i < 1400 * 800; ++i) tex_big.px()[i] = uint32_t(i * 2654435761u) & 0xFFFFFF;
    for (int i = 0; i < 1024 * 1024; ++i) tex_1024.px()[i] = uint32_t(i * 40503u) & 0xFFFFFF;
    register_picture(&tex_big, "bench\\big.tga", "bench");
    register_picture(&tex_1024, "bench\\tw.tga", "bench");
  }
};

// A function-local static, so the setup runs once, on the first call, and every registered source
// shares it.
SourceBench& bench_env() {
  static SourceBench env;
  return env;
}

struct Setup {
  source_proc proc;
  std::vector<const char*> lines;
};

// Drives one source by its messages directly: load, loaded, attach and one parse per line, then a
// tick and a render per iteration, and shutdown at the end.
void BM_Source(benchmark::State& state, Setup s) {
  bench_env();
  source_call c;
  fill_call(c);
  s.proc(msg_load, c);
  if (c.error) {
    state.SkipWithError("the source did not load");
    return;
  }
  // A fresh call for msg_loaded, whose reply supplies block_size.
  c = source_call();
  fill_call(c);
  s.proc(msg_loaded, c);
  // Every later call points at this one block, so what msg_parse writes is what tick and render
  // read.
  std::vector<uint8_t> params(size_t(c.block_size));
  auto call = [&](int msg, const char* line = nullptr, uint8_t step = 0) {
    source_call k;
    fill_call(k);
    k.row = 0;
    k.params = params.data();
    k.line = line;
    k.step = step;
    k.frame = work_frame;
    k.width = render_width;
    k.height = render_height;
    s.proc(msg, k);
  };
  call(msg_attach);
  for (const char* l : s.lines) call(msg_parse, l);
  int64_t frame = 0;
  for (auto _ : state) {
    // Engine time advances 20 per frame (frame 50 is at 1000) whatever the wall-clock pace.
    engine_clock.time = int32_t(frame++ * 20);
    call(msg_tick, nullptr, 1);
    call(msg_render);
    benchmark::DoNotOptimize(work_frame);
    benchmark::ClobberMemory();
  }
  // Items are pixels: 1280 * 720 = 921 600 per iteration.
  state.SetItemsProcessed(state.iterations() * int64_t(render_width) * render_height);
  c = source_call();
  fill_call(c);
  s.proc(msg_shutdown, c);
}

// Named BM_Source/<name>: scripts/bench turns each into "ratio source-<name>-vs-memcpy".
const bool registered = [] {
  const std::pair<const char*, Setup> table[] = {
      {"qz-3d",
       {qz3d_proc,
        {"model,torus20k.3d", "pos_z,1100", "rot_xadd,5000", "rot_yadd,7000", "model_flat,1", "model_line,1",
         "model_alfa,160"}}},
      {"twister", {twister_proc, {"pic,bench\\tw.tga"}}},
      {"mtadist", {mtadist_proc, {}}},
      {"screw", {screw_proc, {"type,3", "type_paint,15"}}},
      {"curves", {curves_proc, {}}},
  };
  // Each entry's Setup is copied into its registration. Registration happens during static
  // initialization, before the benchmark main runs.
  for (const auto& [name, setup] : table)
    benchmark::RegisterBenchmark((std::string("BM_Source/") + name).c_str(), BM_Source, setup)
        ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace
