/*
 * Keeps every log line in a memory list guarded by one recursive mutex. Before the frame loop
 * runs, lines are also mirrored to the title sink, and when a file name is set they are appended
 * to a file opened lazily. Failures set a flag, are logged with a "!!" prefix and go to standard
 * error. They share that stream with the in-place progress line, whose open state decides whether
 * a line feed comes first. The mutex is recursive because log_failure holds it while record_line
 * takes it again.
 */
#include "core/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <list>
#include <mutex>

#include "core/run_state.h"
#include "platform/files.h"

namespace vx {

namespace {

std::recursive_mutex g_lock;
std::list<std::string> g_lines;
bool g_disabled = false;
FILE* g_file = nullptr;
bool g_file_tried = false;
LogTitleSink g_title_sink = nullptr;
std::string g_file_name;  // empty: no file
bool g_progress_open = false;  // a progress line waits on standard error for its next redraw
std::atomic<bool> g_output_failed{false};

// Three attempts follow in turn: append, make the file writable and append, then delete it and
// create it anew. g_file_tried stays set on failure, so later lines do not retry until
// log_set_file or log_reset.
void open_log_file() {
  g_file_tried = true;
  const std::string& name = g_file_name;
  g_file = std::fopen(name.c_str(), "ab");
  if (!g_file) {
    plat::make_writable(name);
    g_file = std::fopen(name.c_str(), "ab");
  }
  if (!g_file) {
    plat::delete_file(name);
    g_file = std::fopen(name.c_str(), "wb");
  }
}

void record_line(const char* line) {
  std::lock_guard<std::recursive_mutex> guard(g_lock);
  if (g_disabled) return;
  if (!engine_loop_running && g_title_sink) g_title_sink(line);
  // If storing the line fails, logging switches off until log_reset.
  try {
    g_lines.emplace_back(line);
  } catch (...) {
    g_disabled = true;
    return;
  }
  if (!g_file_name.empty()) {
    if (!g_file && !g_file_tried) open_log_file();
    if (g_file) {
      std::fputs(line, g_file);
      // Each line ends in CR LF and is flushed at once, so the file holds every line as soon as it
      // is written.
      std::fputs("\r\n", g_file);
      std::fflush(g_file);
    }
  }
}

}  // namespace

void log_message(const char* fmt, ...) {
  // This check is made without the lock, and record_line checks the flag again under it.
  if (g_disabled) return;
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  // Longer text is cut to 255 characters.
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  record_line(buf);
}

void log_error(const char* fmt, const char* arg) {
  char buf[128];
  // fmt is always one of the program's own texts; arg is outside text and stays an argument.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::snprintf(buf, sizeof buf, fmt, arg ? arg : "");
#pragma GCC diagnostic pop
  // Passing buf as an argument keeps any percent signs in the outside text from being read as
  // format.
  log_message("%s", buf);
}

void log_failure(const char* fmt, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  g_output_failed = true;
  std::lock_guard<std::recursive_mutex> guard(g_lock);
  char line[260];
  std::snprintf(line, sizeof line, "!! %s", buf);
  record_line(line);
  // The leading line feed ends an open progress line, so the message starts on a line of its own.
  std::fprintf(stderr, "%svexmira: %s\n", g_progress_open ? "\n" : "", buf);
  std::fflush(stderr);
  g_progress_open = false;
}

bool output_failed() { return g_output_failed; }
void log_clear_failure() { g_output_failed = false; }

void terminal_progress(const char* line) {
  std::lock_guard<std::recursive_mutex> guard(g_lock);
  // The trailing blanks wipe what a longer previous line left behind.
  std::fprintf(stderr, "\r%s   ", line);
  std::fflush(stderr);
  g_progress_open = true;
}

void terminal_progress_end() {
  std::lock_guard<std::recursive_mutex> guard(g_lock);
  // The line feed is written only when a progress line is open.
  if (g_progress_open) std::fputc('\n', stderr);
  std::fflush(stderr);
  g_progress_open = false;
}

void log_set_title_sink(LogTitleSink sink) {
  std::lock_guard<std::recursive_mutex> guard(g_lock);
  g_title_sink = sink;
}

void log_set_file(const char* path) {
  std::lock_guard<std::recursive_mutex> guard(g_lock);
  // The new file is opened only when the next line is written.
  if (g_file) std::fclose(g_file);
  g_file = nullptr;
  g_file_tried = false;
  g_file_name = path ? path : "";
}

std::vector<std::string> log_lines() {
  std::lock_guard<std::recursive_mutex> guard(g_lock);
  // The copy is taken under the lock, so it is one consistent snapshot.
  return std::vector<std::string>(g_lines.begin(), g_lines.end());
}

void log_reset() {
  std::lock_guard<std::recursive_mutex> guard(g_lock);
  g_lines.clear();
  g_disabled = false;
  if (g_file) std::fclose(g_file);
  g_file = nullptr;
  g_file_tried = false;
  g_file_name.clear();
  g_output_failed = false;
  g_progress_open = false;
}

}  // namespace vx
