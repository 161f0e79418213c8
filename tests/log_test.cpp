#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "config/config.h"
#include "core/log.h"
#include "core/run_state.h"
#include "shell/startup.h"

using namespace vx;

namespace {

// Reads the whole file in binary mode so CRLF endings arrive unchanged; a file that cannot be
// opened gives an empty string.
std::string slurp(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

struct LogTest : ::testing::Test {
  std::string dir;
  void SetUp() override {
    // Configuration values are lower-cased, so the directory name must be too.
    static int n = 0;
    // The process id plus a counter that survives across tests gives each test a fresh name, e.g.
    // "/tmp/vexmira-log-1234-0", then "-1".
    dir = "/tmp/vexmira-log-" + std::to_string(getpid()) + "-" + std::to_string(n++);
    mkdir(dir.c_str(), 0755);
    config_clear();
    log_reset();
  }
  void TearDown() override {
    config_clear();
    log_reset();
    // The title sink and the loop flag are globals that tests set, so they are put back here or
    // they would leak into later tests.
    log_set_title_sink(nullptr);
    engine_loop_running = false;
  }
};

TEST_F(LogTest, WithoutKeyOnlyMemoryAndLinesAreCut) {
  log_message("hello %d", 7);
  std::string long_text(300, 'x');
  log_message("%s", long_text.c_str());
  log_error("Alfapic: image1 %s not found", std::string(200, 'y').c_str());
  auto lines = log_lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "hello 7");
  // The 300 'x' characters arrive as 255, the limit for message lines.
  EXPECT_EQ(lines[1].size(), 255u);
  // The error line is 16 + 200 + 10 characters; it is cut to 127 and keeps its head, as the next
  // check shows.
  EXPECT_EQ(lines[2].size(), 127u);
  EXPECT_EQ(lines[2].rfind("Alfapic: image1 yyy", 0), 0u);
  // Outside text with format characters stays text.
  log_error("FILEREAD ERROR: %s", "%s%n%x");
  EXPECT_EQ(log_lines().back(), "FILEREAD ERROR: %s%n%x");
}

TEST_F(LogTest, NamedFileIsAppendedWithCrlf) {
  std::string path = dir + "/named.log";
  { std::ofstream(path) << "old\r\n"; }
  log_set_file(path.c_str());
  log_message("> sound < init");
  log_message("second");
  EXPECT_EQ(slurp(path), "old\r\n> sound < init\r\nsecond\r\n");
}

TEST_F(LogTest, ReadOnlyFileIsMadeWritable) {
  std::string path = dir + "/ro.log";
  { std::ofstream(path) << "a\r\n"; }
  // Mode 0444 removes every write bit; the appended "b" shows the logger restores write access.
  chmod(path.c_str(), 0444);
  log_set_file(path.c_str());
  log_message("b");
  EXPECT_EQ(slurp(path), "a\r\nb\r\n");
}

std::string g_title;
void title_sink(const char* l) { g_title = l; }

TEST_F(LogTest, TitleMirroredOnlyBeforeTheLoopRuns) {
  log_set_title_sink(title_sink);
  engine_loop_running = false;
  log_message("starting");
  EXPECT_EQ(g_title, "starting");
  engine_loop_running = true;
  log_message("running");
  EXPECT_EQ(g_title, "starting");
}

TEST_F(LogTest, BannerLinesAre48Wide) {
  log_banner();
  auto lines = log_lines();
  ASSERT_EQ(lines.size(), 7u);
  for (const auto& l : lines) EXPECT_EQ(l.size(), 48u) << l;
  EXPECT_EQ(lines[3], "*     build: 0.78.9.7 beta                     *");
}

}  // namespace
