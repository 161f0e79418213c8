// OSC end to end: the program listening on a free port, driven by oscsend and by datagrams
// the test builds itself.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "cli_test_util.h"
#include "instance_util.h"
#include "osc_test_util.h"

using namespace vxtest;

namespace {

struct OscRun {
  std::string dir = make_temp_dir();
  int port = free_udp_port();
  pid_t pid = -1;

  std::string log() const { return dir + "/vexmira.log"; }
  // Starts a small headless engine with its own data tree and lock name, listening on `port`.
  bool start(const std::string& instance, std::vector<std::string> extra) {
    ::mkdir((dir + "/dat").c_str(), 0755);
    std::vector<std::string> args = {"1", "--headless", "-k", "osc_port=" + std::to_string(port), "-k", "log",
                                     "-k", "res_x=320", "-k", "res_y=240", "--data", dir + "/dat",
                                     "--instance", test_instance(instance)};
    args.insert(args.end(), extra.begin(), extra.end());
    pid = spawn(dir, args, dir + "/out.txt");
    return wait_for_text(log(), "> osc < listening on 127.0.0.1 port " + std::to_string(port) + " for /vexmira/",
                         60000);
  }
  // Sends `/vexmira/log <word>` until the word shows in the log: every datagram sent before it
  // has then been taken. False when the program ended first.
  bool sync(const std::string& word) {
    const int fd = udp_socket();
    bool seen = false;
    for (int t = 0; t < 300 && !seen; ++t) {
      int st = 0;
      if (waitpid(pid, &st, WNOHANG) == pid) {
        pid = -1;
        break;
      }
      send_udp(fd, port, osc_typed("/vexmira/log", "s", OscBytes().str(word)));
      seen = wait_for_text(log(), word, 100);
    }
    ::close(fd);
    return seen;
  }
  ~OscRun() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    // Kept for a look when the test failed.
    if (!::testing::Test::HasFailure()) std::filesystem::remove_all(dir);
  }
};

// Resident memory of a process in kB, from /proc.
long resident_kb(pid_t pid) {
  const std::string s = read_file("/proc/" + std::to_string(pid) + "/status");
  const size_t p = s.find("VmRSS:");
  return p == std::string::npos ? -1 : std::atol(s.c_str() + p + 6);
}

// The trace's lines without their times.
std::vector<std::string> trace_actions(const std::string& path) {
  std::vector<std::string> out;
  std::string text = read_file(path);
  size_t p = 0;
  while (p < text.size()) {
    size_t e = text.find('\n', p);
    if (e == std::string::npos) e = text.size();
    std::string line = text.substr(p, e - p);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > 13) out.push_back(line.substr(13));
    p = e + 1;
  }
  return out;
}

TEST(OscCliTest, OscsendAndABundleReachTheTraceInOrder) {
  if (run("command -v oscsend >/dev/null 2>&1") != 0) GTEST_SKIP() << "oscsend (liblo-tools) is not installed";
  OscRun r;
  ASSERT_GT(r.port, 0);
  ASSERT_TRUE(r.start("osc-e2e-order", {"--trace", "trace.ctl"})) << read_file(r.dir + "/out.txt") << read_file(r.log());
  ASSERT_EQ(run("oscsend 127.0.0.1 " + std::to_string(r.port) + " /vexmira/mixer si cross_fade2 201"), 0);
  const int fd = udp_socket();
  ASSERT_TRUE(send_udp(fd, r.port, osc_typed("/other/mixer", "si", OscBytes().str("cross_fade").i32(99))));
  ASSERT_TRUE(send_udp(fd, r.port,
                       osc_bundle({osc_typed("/vexmira/mixer", "si", OscBytes().str("blur").i32(17)),
                                   osc_typed("/vexmira/fx_overlay", "sss", OscBytes().str("on").str("flash").str("x"))})));
  ::close(fd);
  ASSERT_TRUE(r.sync("osc-e2e-done")) << read_file(r.log());
  kill(r.pid, SIGTERM);
  ASSERT_EQ(wait_exit(r.pid, 60000), 0);
  r.pid = -1;

  const auto actions = trace_actions(r.dir + "/trace.ctl");
  std::vector<std::string> ours;
  for (const auto& a : actions)
    if (a.rfind("mixer,", 0) == 0 || a.rfind("fx_overlay,", 0) == 0 || a.rfind("log,osc-e2e", 0) == 0) ours.push_back(a);
  ASSERT_GE(ours.size(), 4u) << read_file(r.dir + "/trace.ctl");
  EXPECT_EQ(std::vector<std::string>(ours.begin(), ours.begin() + 4),
            (std::vector<std::string>{"mixer,cross_fade2,201", "mixer,blur,17", "fx_overlay,on,flash,x",
                                      "log,osc-e2e-done"}));
  for (const auto& a : actions) EXPECT_EQ(a.find("cross_fade,99"), std::string::npos) << "another prefix";
  // Each line carries the engine time it was carried out at, in order.
  const std::string text = read_file(r.dir + "/trace.ctl");
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(\d\d:\d\d:\d\d\.\d\d\d,mixer,cross_fade2,201\r\n)")));
}

TEST(OscCliTest, AFloodIsCountedAndTheRunReachesItsFrames) {
  constexpr int kPackets = 100000;
  // A headless clock never waits, so how long a run of N frames lasts depends on the machine:
  // when the run ended before the flood was through, try again with more frames.
  for (long frames : {3000L, 12000L, 48000L}) {
    OscRun r;
    ASSERT_GT(r.port, 0);
    ASSERT_TRUE(r.start("osc-e2e-flood", {"--frames", std::to_string(frames)})) << read_file(r.log());
    ASSERT_TRUE(r.sync("osc-flood-start")) << "the run ended before the flood began";
    const long before = resident_kb(r.pid);
    const int fd = udp_socket();
    for (int k = 0; k < kPackets; ++k)
      send_udp(fd, r.port, osc_typed("/vexmira/mixer", "si", OscBytes().str("cross_fade").i32(k & 255)));
    ::close(fd);
    const bool through = r.sync("osc-flood-done");
    const long after = through ? resident_kb(r.pid) : -1;
    const pid_t pid = r.pid;
    const int rc = pid > 0 ? wait_exit(pid, 600000) : 0;
    r.pid = -1;
    if (!through) continue;
    EXPECT_EQ(rc, 0);
    const std::string log = read_file(r.log());
    EXPECT_NE(log.find("> core < average fps"), std::string::npos) << "the run reached its frames";
    // The drops are counted: by the queue, or by the system when the socket's buffer was full.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(log, m, std::regex(R"(> osc < closed: (\d+) datagrams, (\d+) actions queued, (\d+) dropped)")))
        << log;
    EXPECT_GT(std::stol(m[3]), 0) << log;
    EXPECT_NE(log.find("messages dropped, the input queue was full"), std::string::npos);
    // Flat: a queue that grew with the flood would hold about 100 MB of lines.
    EXPECT_LT(after - before, 24 * 1024) << before << " kB before the flood, " << after << " kB after";
    return;
  }
  FAIL() << "every run ended before the flood was through";
}

}  // namespace
