// Program entry: command line, single instance, data pack, configuration, resolution.
#pragma once
#include <string>

#include "platform/platform.h"

namespace vx {

constexpr const char* kVersionText = "0.78.9.7 beta";

// The framed lines with the build, the configuration file and the start time.
void log_banner();

// The mode the first command-line field selects.
struct ModeChoice {
  bool setup = true;
  char display[4] = "";
};
// Takes the argument text (everything after the program name) and reads its first field.
ModeChoice mode_from_arguments(const char* args);

// Render size from "resolution" or "resolution_x"/"res_x" and "resolution_y"/"res_y",
// clamped to what the engine can allocate; sets render_width/height and resolution_index.
void resolve_resolution();
int resolution_index_for(int w, int h);
constexpr int kMaxRenderWidth = 8192;
constexpr int kMaxRenderHeight = 8192;
constexpr int kMinRenderSize = 16;

// Low-level key hook logic; returns true when the key is swallowed.
bool keyboard_hook(const plat::Event& ev);
// Stops start-up on Escape before the loop runs: releases what was opened and exits with 1.
[[noreturn]] void abort_startup();

// The whole program; returns the exit code.
int vexmira_main(int argc, char** argv);

}  // namespace vx
