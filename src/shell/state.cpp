#include "shell/state.h"

namespace vx {

std::atomic<uint8_t> engine_state{kEngineRunning};
std::atomic<bool> engine_loop_running{false};
bool setup_mode = false;
char display_choice[4] = "1";
int render_width = 640;
int render_height = 480;
int resolution_index = 0;
bool gui_windowed = false;
KeyQueue key_event_queue;
std::atomic<uint32_t> last_key_vk{0};
std::atomic<uint32_t> last_key_scan{0};
std::atomic<bool> snapshot_requested{false};
std::atomic<bool> not_foreground{false};
LaunchOptions launch;

}  // namespace vx
