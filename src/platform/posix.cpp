// Single-instance lock, quit signals and the process platform.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace vx::plat {

namespace {
int g_lock_fd = -1;
void (*g_quit_handler)() = nullptr;
std::unique_ptr<Platform> g_platform;

void on_signal(int) {
  if (g_quit_handler) g_quit_handler();
}
}  // namespace

// An abstract Unix socket: the kernel releases the name when the process dies, so a
// crashed show never leaves a stale lock behind.
bool acquire_instance_lock(const std::string& name) {
  if (g_lock_fd >= 0) return true;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;  // cannot tell; do not refuse to start
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string id = "vexmira-" + std::to_string(static_cast<long>(::getuid())) + "-" + name;
  size_t n = std::min(id.size(), sizeof(addr.sun_path) - 2);
  std::memcpy(addr.sun_path + 1, id.data(), n);
  socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    ::close(fd);
    return false;
  }
  g_lock_fd = fd;
  return true;
}

void release_instance_lock() {
  if (g_lock_fd >= 0) ::close(g_lock_fd);
  g_lock_fd = -1;
}

void exec_self(const std::vector<std::string>& args, std::string& why) {
  static const char kSelf[] = "/proc/self/exe";
  std::vector<std::string> keep;
  keep.reserve(args.size() + 1);
  char path[4096];
  const ssize_t n = ::readlink(kSelf, path, sizeof path - 1);
  keep.emplace_back(n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string("vexmira"));
  for (const auto& a : args) keep.push_back(a);
  std::vector<char*> argv;
  for (auto& a : keep) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  ::execv(kSelf, argv.data());
  why = std::strerror(errno);
}

void install_quit_signals(void (*handler)()) {
  g_quit_handler = handler;
  struct sigaction sa{};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  // A stream or pipe whose reader went away is an error to handle, never the end of the show.
  ::signal(SIGPIPE, SIG_IGN);
}

Platform& platform() {
  if (!g_platform) g_platform = make_headless_platform(2);
  return *g_platform;
}

bool stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }

void platform_set(std::unique_ptr<Platform> p) { g_platform = std::move(p); }

std::unique_ptr<Platform> make_sdl_platform();  // sdl.cpp; null when no display opens
void sdl_shutdown();

void platform_init(bool headless) {
  if (!headless) {
    g_platform = make_sdl_platform();
    if (g_platform) return;
    // Said once, on the terminal: the log file is not configured yet.
    ::fprintf(stderr, "vexmira: no display can be opened, running headless\n");
  }
  g_platform = make_headless_platform(2);
}

void platform_shutdown() {
  if (g_platform && !g_platform->headless) {
    g_platform.reset();
    sdl_shutdown();
  }
}

}  // namespace vx::plat
