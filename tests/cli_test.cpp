// End-to-end checks of the program binary: log order, single instance, signals, a real window.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_test_util.h"
#include "instance_util.h"

namespace {

using namespace vxtest;

TEST(CliTest, HeadlessRunLogsInOrder) {
  std::string dir = make_temp_dir();
  int rc = run("cd " + dir + " && " + kExe + " 1 --headless --frames 200 -k log --instance " + vxtest::test_instance("cli-order") + " >out.txt 2>&1");
  EXPECT_EQ(rc, 0) << read_file(dir + "/out.txt");
  std::string log = read_file(dir + "/vexmira.log");
  size_t p = 0;
  for (const char* t : {"************************************************\r\n", "> engine < init 1280x720\r\n",
                        "> core < using 4 render threats\r\n", "> VEXMIRA < inner loop start\r\n",
                        "> core < average fps: "}) {
    size_t q = log.find(t, p);
    ASSERT_NE(q, std::string::npos) << "missing or out of order: " << t << "\n" << log;
    p = q;
  }
}

TEST(CliTest, SecondInstanceExitsSilentlyAndSignalEndsTheFirst) {
  std::string dir = make_temp_dir();
  pid_t first = spawn(dir, {"1", "--headless", "-k", "log", "-k", "fps25", "--instance", vxtest::test_instance("cli-single")});
  ASSERT_TRUE(wait_for_text(dir + "/vexmira.log", "inner loop start", 20000));
  std::string before = read_file(dir + "/vexmira.log");
  // The second start writes nothing: no output, no log lines.
  std::string second_dir = make_temp_dir();
  int rc = run("cd " + second_dir + " && " + kExe + " 1 --headless -k log --instance " + vxtest::test_instance("cli-single") + " >out.txt 2>&1");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(read_file(second_dir + "/out.txt"), "");
  EXPECT_FALSE(std::ifstream(second_dir + "/vexmira.log").good());
  // SIGTERM acts like Escape.
  kill(first, SIGTERM);
  EXPECT_EQ(wait_exit(first, 20000), 0);
  EXPECT_NE(read_file(dir + "/vexmira.log").find("> core < average fps: "), std::string::npos);
  // Once the first is gone the name is free again.
  rc = run("cd " + second_dir + " && " + kExe + " 1 --headless --frames 3 --instance " + vxtest::test_instance("cli-single") + " >out.txt 2>&1");
  EXPECT_EQ(rc, 0);
}

TEST(CliTest, OptionErrorsAndHelp) {
  EXPECT_EQ(run(kExe + " --help >/dev/null"), 0);
  EXPECT_EQ(run(kExe + " --version >/dev/null"), 0);
  EXPECT_EQ(run(kExe + " 1 --bogus >/dev/null 2>&1"), 2);
  EXPECT_EQ(run(kExe + " 1 --frames >/dev/null 2>&1"), 2);
  EXPECT_EQ(run(kExe + " 1 --frames x >/dev/null 2>&1"), 2);
}

// Frames that cannot be allocated end the start with the allocator's message and exit code 1,
// instead of a loop over missing frames; a size the machine can hold still plays.
TEST(CliTest, FramesThatCannotBeAllocatedEndTheStart) {
#ifdef VX_SANITIZED
  GTEST_SKIP() << "the sanitizers' shadow memory does not fit under a limit on address space";
#else
  std::string dir = make_temp_dir();
  const std::string start = "cd " + dir + " && ulimit -v 1500000 && " + kExe + " 1 --headless --frames 3 -k log --instance " +
                            vxtest::test_instance("cli-alloc");
  EXPECT_EQ(run(start + " -k res_x=8192 -k res_y=8192 >out.txt 2>&1"), 1);
  EXPECT_NE(read_file(dir + "/out.txt").find("ALLOC_MEM ERROR [size:268468224]"), std::string::npos) << read_file(dir + "/out.txt");
  const std::string log = read_file(dir + "/vexmira.log");
  EXPECT_NE(log.find("ALLOC_MEM ERROR [size:"), std::string::npos);
  EXPECT_EQ(log.find("inner loop start"), std::string::npos);
  EXPECT_EQ(run(start + " -k res_x=320 -k res_y=240 >out.txt 2>&1"), 0) << read_file(dir + "/out.txt");
#endif
}

// A run with no data pack and no readable data tree, or without its timeline, says so once on
// the terminal, naming the directory and the way to point elsewhere; the show still plays.
TEST(CliTest, SetupMistakesReachTheTerminal) {
  const std::string dir = make_temp_dir();
  run("mkdir -p " + dir + "/empty " + dir + "/tree/vexmira && touch " + dir + "/file " + dir + "/tree/vexmira/x.txt");
  const struct {
    std::string data;
    const char* says;
  } cases[] = {{dir + "/missing", "no data pack and no readable data in "},
               {dir + "/file", "no data pack and no readable data in "},
               {dir + "/empty", "no data pack and no readable data in "},
               {dir + "/tree", "timeline envelope.ctl not found in "}};
  for (const auto& c : cases) {
    const int rc = run("cd " + dir + " && " + kExe + " 1 --headless --frames 2 --data " + c.data + " --instance " +
                       vxtest::test_instance("cli-newcomer") + " >out.txt 2>err.txt");
    EXPECT_EQ(rc, 0) << c.data;
    const std::string err = read_file(dir + "/err.txt");
    const std::string line = std::string(c.says) + c.data;
    const size_t at = err.find(line);
    ASSERT_NE(at, std::string::npos) << c.data << ": " << err;
    EXPECT_EQ(err.find(line, at + 1), std::string::npos) << "said once";
    EXPECT_NE(err.find(c.data == dir + "/tree" ? "-k replay=" : "--data DIR"), std::string::npos) << err;
  }
}

// A real window under Xvfb, ended by an Escape key sent through the X server.
TEST(CliTest, WindowUnderXvfbEndsOnEscape) {
  if (run("command -v Xvfb >/dev/null && command -v xdotool >/dev/null") != 0)
    GTEST_SKIP() << "Xvfb or xdotool not installed";
  std::string dir = make_temp_dir();
  vxtest::Xvfb xvfb(dir);
  if (xvfb.display.empty()) GTEST_SKIP() << "no X server could start";
  const std::string disp = xvfb.display;
  pid_t app = spawn(dir, {"1", "--window", "-k", "log", "-k", "res_x=320", "-k", "res_y=240", "--instance", vxtest::test_instance("cli-x11")},
                    dir + "/out.txt", {"DISPLAY=" + disp, "SDL_AUDIODRIVER=dummy"});
  bool started = wait_for_text(dir + "/vexmira.log", "inner loop start", 30000);
  int rc = -1;
  if (started) {
    // Focus the window (no window manager runs) and type Escape through XTEST.
    for (int i = 0; i < 300 && rc < 0; ++i) {
      run("DISPLAY=" + disp + " xdotool search --name 'MOLQA' windowfocus key Escape >/dev/null 2>&1");
      int st = 0;
      if (waitpid(app, &st, WNOHANG) == app) rc = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      else std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  if (rc < 0) rc = wait_exit(app, 100);
  ASSERT_TRUE(started) << read_file(dir + "/out.txt") << read_file(dir + "/vexmira.log");
  EXPECT_EQ(rc, 0) << read_file(dir + "/out.txt");
  EXPECT_EQ(read_file(dir + "/out.txt").find("running headless"), std::string::npos);
}

}  // namespace
