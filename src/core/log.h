// The log: every status, progress and error line of the program.
#pragma once
#include <string>
#include <vector>

namespace vx {

#define VX_PRINTF(a, b) __attribute__((format(printf, a, b)))

// Formats one line (cut at 255 characters), keeps it in memory, mirrors it into
// the window title until the frame loop runs and appends it to the log file when one is set.
void log_message(const char* fmt, ...) VX_PRINTF(1, 2);
// Formats into 127 characters with one argument and hands the result on.
void log_error(const char* fmt, const char* arg);

// The exit code of a run in which an output asked for on the command line (a recording, a
// frame dump, a stream) could not be written.
constexpr int kExitOutputFailed = 3;
// An output cannot be written: the line goes to the log and to standard error (after ending an
// open progress line), and the run ends with kExitOutputFailed. Callers say it once per output.
void log_failure(const char* fmt, ...) VX_PRINTF(1, 2);
bool output_failed();
void log_clear_failure();
// The progress line on standard error, redrawn in place; the end closes it with a line feed.
void terminal_progress(const char* line);
void terminal_progress_end();

// Where the title mirroring goes (the focus window); null for none.
using LogTitleSink = void (*)(const char* line);
void log_set_title_sink(LogTitleSink sink);
// The file every later line is appended to (opened at the next line); null writes no file.
void log_set_file(const char* path);

// Copy of the lines logged so far (for the GUI and tests).
std::vector<std::string> log_lines();
// Forgets the lines, the file (closed, no longer written) and a failure, and re-arms the log.
void log_reset();

}  // namespace vx
