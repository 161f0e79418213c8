// The emulated PC: any bytes as its boot floppy, or, when the last byte is odd, as the hard
// disk it boots from; run for a few frames with keys typed. Neither a crash nor a call that
// runs more instructions than its share of time allows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sources/msdos_bios.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vx::pc;
  static const std::vector<uint8_t> bios = build_bios_image();
  Pc pc;
  std::string why;
  if (!pc.load_bios(bios.data(), bios.size(), why)) std::abort();
  const bool from_hd = size > 0 && (data[size - 1] & 1);
  std::vector<uint8_t> image(data, data + size);
  pc.set_disk(from_hd ? 1 : 0, memory_disk(std::move(image), true));
  pc.power_on(from_hd ? 0x80 : 0x00);
  const int frames[] = {10, 5, 15, 250};
  for (int f = 0; f < 4; ++f) {
    if (f == 1) {
      pc.key({0x1C});
      pc.key({0x9C});
      pc.key({0x48, true});
    }
    const int ms = frames[f];
    const int allowed = (ms < kMaxMsPerRun ? ms : kMaxMsPerRun) * kInstructionsPerMs;
    const int n = pc.run_ms(ms);
    if (n < 0 || n > allowed) std::abort();
  }
  TextScreen s;
  pc.text_screen(s);
  if (s.cols != 40 && s.cols != 80) std::abort();
  return 0;
}
