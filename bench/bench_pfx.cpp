// One benchmark per post-effect at the render size: the row chain with only that effect on,
// run over a frame that starts as test frame A, one thread.
#include <benchmark/benchmark.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "bench_common.h"
#include "gfx/frames.h"
#include "gfx/registry.h"
#include "mixer/faders.h"
#include "posteffects/pfx.h"

namespace {

using namespace vx;

// Set once by setup, so the fader maps, the overlay and pfx_init are done only on the first
// benchmark.
bool g_ready = false;
picture g_overlay;

void setup() {
  bench::setup_frames();
  if (g_ready) return;
  g_ready = true;
  // The overlay is registered under a name before pfx_init runs.
  load_fader_maps();
  create_picture(g_overlay, 256, 256);
  // Every overlay pixel has 0x80 in its top byte and hashed bits below it.
  for (int i = 0; i < 256 * 256; ++i) g_overlay.px()[i] = 0x80000000u | static_cast<uint32_t>(i * 2654435761u >> 8);
  register_picture(&g_overlay, "bench\\overlay.tga", "bench");
  pfx_init();
}

// Each benchmark sends "init" to row 0 and then its own lines before timing starts.
void BM_Pfx(benchmark::State& state, std::vector<const char*> lines) {
  setup();
  pfx_parse(0, "init");
  for (const char* l : lines) pfx_parse(0, l);
  const size_t n = static_cast<size_t>(bench::kWidth) * bench::kHeight;
  uint32_t* frame = scratch_frame[3];
  // The frame is copied from A only once; each iteration runs the chain on the previous
  // iteration's output.
  std::memcpy(frame, bench::frame_a(), n * 4);
  for (auto _ : state) {
    pfx_render_row(0, frame);
    // Only the first pixel is passed to DoNotOptimize; ClobberMemory is what keeps the rest of the
    // frame's writes.
    benchmark::DoNotOptimize(frame[0]);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n) * 4);
}

struct Entry {
  const char* name;
  std::vector<const char*> lines;
};

// Each entry pairs a benchmark name with the lines parsed for it, in order; the name and the
// effect word do not always match, and empty_chain sends nothing after "init".
const Entry kEntries[] = {
    {"nega", {"nega"}},
    {"gray", {"gray"}},
    {"posterize", {"posterize,64"}},
    {"threshold", {"trashhold"}},
    {"threshold_rgb", {"trashhold", "trashhold_mix,rgb"}},
    {"levels", {"red_level,200"}},
    {"saturation", {"saturation,100"}},
    {"hue", {"hue,100"}},
    {"gamma", {"gamma,200"}},
    {"modulo", {"modulo"}},
    {"crt", {"crt", "crt_type,v3"}},
    {"copper", {"copper,128", "copper_type,left_right", "copper_shade,on"}},
    {"anaglyph", {"anaglyph,40"}},
    {"histo_dist", {"histodistort,100"}},
    {"tile", {"tile,64"}},
    {"raster", {"raster", "raster_type,5"}},
    {"mosaic", {"mosaic,8"}},
    {"mosaic816", {"mosaic816", "mosaic816_type,8_interpol"}},
    {"mosaic816_smooth", {"mosaic816", "mosaic816_type,16_smooth"}},
    {"gausian", {"gausian,9", "gausian_type,2"}},
    {"median_w3", {"median,1"}},
    {"median_w255", {"median,127"}},
    {"median_ver_w3", {"median,1", "median_type,ver"}},
    {"sharpen", {"sharpen"}},
    {"strobo", {"strobo", "strobo_xfd,on", "strobo_delay,10"}},
    {"gapper", {"gapper,8", "gapper_xfd,off"}},
    {"gapper_xfd", {"gapper,8"}},
    {"feedback", {"feedback,128"}},
    {"feedback_down", {"feedback,128", "feedback_level_dir,down", "feedback_fader,lumakey"}},
    {"merge", {"merge,128", "merge_fader,offset"}},
    {"grad_map", {"grad_map,200", "grad_interval,64", "grad_interval_type,sin"}},
    {"overlay", {"overlay,200", "overlay_fader,alfa"}},
    {"overlay_cross", {"overlay,200"}},
    {"empty_chain", {}},
};

// The lambda captures its own copy of the lines, and each benchmark is registered under the name
// "BM_Pfx/" followed by the entry name.
int register_all() {
  for (const Entry& e : kEntries) {
    std::vector<const char*> lines = e.lines;
    auto* b = benchmark::RegisterBenchmark((std::string("BM_Pfx/") + e.name).c_str(),
                                           [lines](benchmark::State& s) { BM_Pfx(s, lines); });
    b->Unit(benchmark::kMillisecond);
  }
  return 0;
}
// Evaluated during static initialisation, so every entry is registered before main runs the
// benchmarks.
const int g_registered = register_all();

}  // namespace
