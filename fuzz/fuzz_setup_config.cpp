// Fuzz target for the setup's reading of a configuration file: read back, write, read again
// (the second read must give the same text), and the error report over what was read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "config/setup_config.h"
#include "core/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vx::SetupCatalogue cat = vx::setup_catalogue();
  vx::setup_read(cat, std::string(reinterpret_cast<const char*>(data), size));
  const std::string text = vx::setup_text(cat);
  vx::SetupCatalogue again = vx::setup_catalogue();
  vx::setup_read(again, text);
  if (vx::setup_text(again) != text) std::abort();
  std::string report;
  vx::configuration_report(cat, "fuzz.cfg", report);
  vx::log_reset();
  return 0;
}
