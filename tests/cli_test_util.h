// Starting the program binary from a test: temporary directories, child processes, waiting
// for text in the files they write, an X server for the windows.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vxtest {

inline const std::string kExe = std::string(VX_BINARY_DIR) + "/vexmira";

inline std::string make_temp_dir() {
  char tmpl[] = "/tmp/vexmira-cli-XXXXXX";
  const char* d = mkdtemp(tmpl);
  return d ? d : "/tmp";
}

// A temporary folder, removed when the test passed (kept for a look when it failed).
struct TestDir {
  const std::string path = make_temp_dir();
  ~TestDir() {
    std::error_code ec;
    if (!::testing::Test::HasFailure() && path != "/tmp") std::filesystem::remove_all(path, ec);
  }
};

inline std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Runs a shell command; its exit code, or -1 when it did not exit normally.
inline int run(const std::string& cmd) {
  int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

inline bool wait_for_text(const std::string& path, const std::string& text, int ms) {
  for (int t = 0; t < ms; t += 20) {
    if (read_file(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Starts the program in `dir` with its output (and errors) going to `out`.
inline pid_t spawn(const std::string& dir, std::vector<std::string> args, const std::string& out = "/dev/null",
                   const std::vector<std::string>& env = {}) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    FILE* f = freopen(out.c_str(), "w", stdout);
    (void)f;
    dup2(fileno(stdout), 2);
    for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(kExe.c_str()));
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(kExe.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

// The exit code (128 + signal when killed), or -1 after killing it when `ms` ran out.
inline int wait_exit(pid_t pid, int ms) {
  for (int t = 0; t < ms; t += 10) {
    int st = 0;
    if (waitpid(pid, &st, WNOHANG) == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

// Runs a shell command and returns its output.
inline std::string capture(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  return out;
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Where a text starts in a GUI cell dump (--dump-gui): column and row, or -1, -1.
inline std::pair<int, int> find_cells(const std::vector<std::string>& rows, const std::string& text, int from_row = 0) {
  for (int r = from_row; r < static_cast<int>(rows.size()); ++r) {
    const size_t c = rows[static_cast<size_t>(r)].find(text);
    if (c != std::string::npos) return {static_cast<int>(c), r};
  }
  return {-1, -1};
}

// The id of a window on X display `display` whose name matches `name` (xdotool's regular
// expression) and whose width is `width`, waiting up to `ms`; "" when none shows.
inline std::string find_window(const std::string& display, const std::string& name, int width, int ms) {
  const std::string xdo = "DISPLAY=" + display + " xdotool ";
  const std::string want = "WIDTH=" + std::to_string(width) + "\n";
  for (int t = 0; t < ms; t += 100) {
    std::istringstream ids(capture(xdo + "search --name '" + name + "' 2>/dev/null"));
    for (std::string w; std::getline(ids, w);)
      if (capture(xdo + "getwindowgeometry --shell " + w + " 2>/dev/null").find(want) != std::string::npos) return w;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::string();
}

// An Xvfb server of 1280 x 800 for tests that type into real windows: it picks a free display
// number itself and reports it on a descriptor; `display` stays empty when none could start.
struct Xvfb {
  pid_t pid = -1;
  std::string display;  // ":N"
  // `dir` holds the file the server writes its display number to.
  explicit Xvfb(const std::string& dir) {
    const std::string fdfile = dir + "/displayfd";
    pid = fork();
    if (pid == 0) {
      const int fd = open("/dev/null", O_WRONLY);
      dup2(fd, 1);
      dup2(fd, 2);
      const int out = open(fdfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 3);
      execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp", nullptr);
      _exit(127);
    }
    for (int i = 0; i < 150 && display.empty() && pid > 0; ++i) {
      const std::string n = read_file(fdfile);
      if (!n.empty() && n.back() == '\n') display = ":" + n.substr(0, n.size() - 1);
      else std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  ~Xvfb() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
};

}  // namespace vxtest
