// Setup mode: the setup screens in a window of their own, without the engine, until the
// question bar ends them; then, when asked, the engine started in place of this process.
#pragma once
#include <string>
#include <vector>

namespace vx {

// Runs setup mode (after start-up's configuration and platform); returns the exit code, or
// does not return when the engine replaces the process.
int run_setup_mode();

// The engine's command line for a run: the display digit, the configuration file, and the
// data tree, lock name and platform the setup was started with.
std::vector<std::string> setup_run_arguments(const char* display, const std::string& config_path);

}  // namespace vx
