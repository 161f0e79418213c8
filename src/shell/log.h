// The log: every status, progress and error line of the program.
#pragma once
#include <string>
#include <vector>

namespace vx {

#define VX_PRINTF(a, b) __attribute__((format(printf, a, b)))

// Formats one line (cut at 255 characters), keeps it in memory, mirrors it into
// the window title during start-up and appends it to the log file when "log" is set.
void log_message(const char* fmt, ...) VX_PRINTF(1, 2);
// Formats into 127 characters with one argument and hands the result on.
void log_error(const char* fmt, const char* arg);
void log_banner();

// Where the title mirroring goes (the focus window); null for none.
using LogTitleSink = void (*)(const char* line);
void log_set_title_sink(LogTitleSink sink);

// Copy of the lines logged so far (for the GUI and tests).
std::vector<std::string> log_lines();
// Forgets lines, closes the file and re-arms the log (tests and restarts).
void log_reset();

constexpr const char* kVersionText = "0.78.9.7 beta";

}  // namespace vx
