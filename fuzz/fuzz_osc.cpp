// OSC packets as the receiving thread sees them: decoded, mapped to action lines for the
// prefix "vexmira" and queued. The debug channel is on so that every trace is formatted.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "control/osc.h"
#include "control/osc_input.h"

namespace {

size_t g_trace_bytes = 0;

void count_trace(const char* line) { g_trace_bytes += std::strlen(line); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static vx::OscLineQueue queue;
  vx::osc_set_trace_sink(count_trace);
  queue.reset();
  vx::osc_take_packet(data, size, "vexmira", queue);
  char line[vx::OscLineQueue::kSlotBytes];
  while (queue.pop(line)) {
    // Every queued line fits a timeline line and has no control characters.
    const size_t n = std::strlen(line);
    if (n > vx::kOscLineMax) __builtin_trap();
    for (size_t k = 0; k < n; ++k)
      if (static_cast<unsigned char>(line[k]) < 0x20) __builtin_trap();
  }
  return 0;
}
