// Timeline files: any bytes as a record file or a script. A leading 0x01 byte repeats the rest
// into one line of more than 100 kB, past every line buffer. The list is written out and read
// back, and its events run through the macro expansion.
#include <cstddef>
#include <cstdint>
#include <string>

#include "control/macros.h"
#include "core/log.h"
#include "core/run_state.h"
#include "timeline/events.h"

namespace {

std::string input_text(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  if (size > 1 && data[0] == 1) {
    std::string unit = text.substr(1);
    text.clear();
    while (text.size() < 100 * 1024 + 7) text += unit;
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool reserved = false;
  if (!reserved) {
    // Room for the event list; without its helper thread it does not grow inside the loop.
    vx::events_reserve(65536, 8u << 20);
    reserved = true;
  }
  vx::log_reset();
  vx::recording_restart();
  vx::engine_loop_running = true;
  const std::string text = input_text(data, size);
  vx::clear_events();
  vx::parse_record_text(text.data(), text.size());
  const std::string saved = vx::format_record_file();
  vx::clear_events();
  vx::parse_record_text(saved.data(), saved.size());
  vx::schedule_script_text(text.data(), text.size(), 1000);
  for (int i = 0; i < vx::event_count() && i < 64; ++i)
    vx::expand_macro(*const_cast<vx::control_event*>(vx::event_at(i)));
  vx::clear_events();
  vx::engine_loop_running = false;
  return 0;
}
