/*
 * Defines the start-up globals: engine mode, display "1", key-hook values zero, default launch
 * options.
 */
#include "shell/state.h"

namespace vx {

bool setup_mode = false;
char display_choice[4] = "1";
bool gui_windowed = false;
std::atomic<uint32_t> last_key_vk{0};
std::atomic<uint32_t> last_key_scan{0};
std::atomic<bool> not_foreground{false};
LaunchOptions launch;

}  // namespace vx
