// The ms-dos source rendering one row at 1280 x 720, one thread, a frame every 17 ms of
// engine time: with a guest that never rests (its instructions per frame at the bound) and
// with one that waits for a key (the drawing alone).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_common.h"
#include "sources/modules.h"
#include "sources/msdos.h"
#include "sources/msdos_bios.h"

namespace {

void write_file(const std::filesystem::path& p, const std::vector<uint8_t>& b) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

std::vector<uint8_t> boot_sector(std::vector<uint8_t> code) {
  code.resize(512, 0);
  code[510] = 0x55;
  code[511] = 0xAA;
  return code;
}

// Arithmetic, memory and a short string move in the text screen's memory, forever.
const std::vector<uint8_t> kBusy = {
    0xB8, 0x00, 0xB8, 0x8E, 0xD8, 0x8E, 0xC0, 0xBB, 0x00, 0x00,  // ds = es = B800h; bx = 0
    0x40, 0x01, 0xC3, 0x89, 0x07, 0x8B, 0x17, 0xD1, 0xE2, 0x31, 0xD0, 0x43, 0x43,  // l: ...
    0x81, 0xE3, 0xFE, 0x0F, 0xBE, 0x00, 0x00, 0xBF, 0xA0, 0x00, 0xB9, 0x08, 0x00,
    0xF3, 0xA5, 0xEB, 0xE2};  // rep movsw; jmp l
const std::vector<uint8_t> kWaiting = {0x30, 0xE4, 0xCD, 0x16, 0xEB, 0xFA};  // wait for keys, forever

void run(benchmark::State& state, const std::vector<uint8_t>& code) {
  vx::bench::setup_frames();
  const int W = vx::bench::kWidth, H = vx::bench::kHeight;
  const auto dir = std::filesystem::temp_directory_path() / "vx_bench_pc";
  std::filesystem::create_directories(dir);
  write_file(dir / "bios_new", vx::pc::build_bios_image());
  write_file(dir / "Dos6.22.img", boot_sector(code));
  vx::msdos_set_image_folder(dir.string());
  vx::source_call load;
  vx::msdos_proc(vx::msg_load, load);
  if (load.error) {
    state.SkipWithError("the PC did not load");
    return;
  }
  vx::source_call attach;
  vx::msdos_proc(vx::msg_attach, attach);
  std::vector<uint32_t> frame(static_cast<size_t>(W) * H);
  vx::source_call c;
  c.frame = frame.data();
  c.width = W;
  c.height = H;
  for (int i = 0; i < 10; ++i) {  // boot
    c.time += 17;
    vx::msdos_proc(vx::msg_render, c);
  }
  long instructions = 0;
  for (auto _ : state) {
    c.time += 17;
    vx::msdos_proc(vx::msg_render, c);
    instructions += vx::msdos_last_instructions();
    benchmark::DoNotOptimize(frame.data());
    benchmark::ClobberMemory();
  }
  // A label, not a counter: the CSV report needs the same counters on every benchmark.
  state.SetLabel(std::to_string(instructions / static_cast<long>(state.iterations() ? state.iterations() : 1)) +
                 " instructions a frame");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * W * H * 4);
  vx::source_call end;
  vx::msdos_proc(vx::msg_shutdown, end);
  vx::msdos_set_image_folder("");
}

const bool registered = [] {
  benchmark::RegisterBenchmark("BM_Source/ms-dos-busy", [](benchmark::State& st) { run(st, kBusy); })
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_Source/ms-dos-waiting", [](benchmark::State& st) { run(st, kWaiting); })
      ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace
