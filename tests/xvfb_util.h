// An Xvfb server for tests that type into real windows: it picks a free display number itself
// and reports it on a descriptor; `display` stays empty when no server could start.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace vxtest {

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
      std::ifstream f(fdfile);
      std::stringstream ss;
      ss << f.rdbuf();
      const std::string n = ss.str();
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
