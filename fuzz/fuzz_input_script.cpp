// Input scripts (--input): any bytes as a script, read and then delivered through the platform
// input at a few engine times, as the frame loop would poll it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/headless.h"
#include "platform/input_script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<vx::plat::ScriptError> errors;
  auto items = vx::plat::parse_input_script(text, errors);
  vx::plat::ScriptedInput in(std::make_unique<vx::plat::HeadlessInput>(), std::move(items));
  vx::plat::Event ev;
  vx::plat::JoystickState js;
  for (int32_t t : {0, 40, 1000, 60000, INT32_MAX}) {
    in.time_tick(t);
    while (in.poll(ev)) {
    }
    in.joystick(js);
  }
  return 0;
}
