// Video out: the MP4 recording at the show's rate with its music, the stream to other programs,
// and outputs that cannot be written.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_test_util.h"
#include "instance_util.h"
#include "media/av_output.h"

using namespace vx;
using namespace vxtest;

namespace {

void write_file(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

bool have(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

// "key=value" lines of ffprobe for one stream ("v:0", "a:0") or the format.
std::string probe(const std::string& file, const std::string& stream, const std::string& entries) {
  std::string sel = stream.empty() ? "" : "-select_streams " + stream + " ";
  return capture("ffprobe -v error -count_packets " + sel + "-show_entries " + entries + " -of default=nw=1 '" + file +
                 "' 2>&1");
}

double value_of(const std::string& text, const std::string& key) {
  size_t at = text.find(key + "=");
  return at == std::string::npos ? -1.0 : std::atof(text.c_str() + at + key.size() + 1);
}

std::vector<std::string> nonempty_lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  for (std::string l; std::getline(ss, l);)
    if (!l.empty()) out.push_back(l);
  return out;
}

// A data tree whose timeline is `timeline`, and the music `music_graph` (an FFmpeg lavfi
// source) as tone.mp3, in a fresh directory.
std::string show_dir(const std::string& timeline, const std::string& music_graph) {
  std::string dir = make_temp_dir();
  run("mkdir -p " + dir + "/dat");
  write_file(dir + "/dat/envelope.ctl", timeline);
  if (!music_graph.empty()) {
    EXPECT_EQ(run("cd " + dir + " && ffmpeg -v error -nostdin -f lavfi -i '" + music_graph + "' -ac 2 tone.mp3"), 0);
  }
  return dir;
}

TEST(AvTargetTest, MuxerFollowsTheUrl) {
  struct Case {
    const char* url;
    bool ok;
    const char* muxer;
    const char* opened;
    bool audio, raw;
  } cases[] = {
      {"udp://127.0.0.1:5000", true, "mpegts", "udp://127.0.0.1:5000", true, false},
      {"srt://127.0.0.1:9000?mode=caller", true, "mpegts", "srt://127.0.0.1:9000?mode=caller", true, false},
      {"tcp://127.0.0.1:7000", true, "mpegts", "tcp://127.0.0.1:7000", true, false},
      {"rtmp://127.0.0.1/live/show", true, "flv", "rtmp://127.0.0.1/live/show", true, false},
      {"rtmps://example.invalid/live", true, "flv", "rtmps://example.invalid/live", true, false},
      {"v4l2:/dev/video7", true, "v4l2", "/dev/video7", false, true},
      {"v4l2:video7", false, "", "", false, false},
      {"v4l2:/dev/", false, "", "", false, false},
      {"v4l2:/dev/../etc/passwd", false, "", "", false, false},
      {"udp://", false, "", "", false, false},
      {"http://127.0.0.1/", false, "", "", false, false},
      {"show.mp4", false, "", "", false, false},
      {"", false, "", "", false, false},
  };
  for (const auto& c : cases) {
    AvTarget t;
    std::string why;
    ASSERT_EQ(av_stream_target(c.url, t, why), c.ok) << c.url;
    if (!c.ok) {
      EXPECT_FALSE(why.empty()) << c.url;
      continue;
    }
    EXPECT_EQ(t.muxer, c.muxer) << c.url;
    EXPECT_EQ(t.url, c.opened) << c.url;
    EXPECT_EQ(t.audio, c.audio) << c.url;
    EXPECT_EQ(t.raw, c.raw) << c.url;
    EXPECT_TRUE(t.live) << c.url;
  }
  AvTarget t;
  std::string why;
  EXPECT_TRUE(av_recording_target("out/Show.MP4", t, why));
  EXPECT_EQ(t.muxer, "mp4");
  EXPECT_FALSE(t.live);
  EXPECT_FALSE(av_recording_target("", t, why));
}

// The queue between the engine thread and the encoder: a recording takes every frame however
// fast they come, a stream takes what its encoder keeps up with and counts the rest.
TEST(AvOutputConcurrency, RecordingKeepsEveryFrameStreamCountsDrops) {
  const std::string dir = make_temp_dir();
  const int w = 96, h = 64;
  std::vector<uint32_t> frame(static_cast<size_t>(w) * h);
  struct Case {
    std::string target;
    bool live;
  } cases[] = {{dir + "/q.mp4", false}, {"udp://127.0.0.1:9?pkt_size=1316", true}};
  for (const auto& c : cases) {
    AvOutputOptions o;
    std::string why;
    ASSERT_TRUE(c.live ? av_stream_target(c.target, o.target, why) : av_recording_target(c.target, o.target, why));
    o.width = w;
    o.height = h;
    o.fps = 60;
    o.queue = 2;
    AvOutput out;
    ASSERT_TRUE(out.open(o, why)) << why;
    long taken = 0;
    for (int n = 0; n < 300; ++n) {
      for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint32_t>(i * 2654435761u + n * 40503u);
      taken += out.push(frame.data(), w, n * 1000 / 60, false) ? 1 : 0;
    }
    out.close();
    EXPECT_FALSE(out.failed()) << out.failure();
    if (!c.live) {
      EXPECT_EQ(taken, 300);
      EXPECT_EQ(out.frames_written(), 300);
    }
    EXPECT_EQ(out.frames_written() + out.frames_dropped(), 300) << c.target;
  }
  run("rm -rf " + dir);
}

// A timeline of 10 s recorded at 60 and at 30 frames a second: every frame is there, pictures
// and music last the show within one frame, and FFmpeg says nothing on the terminal.
TEST(RecordRun, Mp4LastsTheShowAtItsRate) {
  if (!have("ffprobe")) GTEST_SKIP() << "ffmpeg not installed";
  const std::string dir = show_dir("00:00:00.000,start\r\n00:00:10.000,end\r\nEOF", "sine=frequency=440:duration=12");
  for (int fps : {60, 30}) {
    const std::string mp4 = dir + "/show" + std::to_string(fps) + ".mp4";
    const std::string cmd = "cd " + dir + " && " + kExe + " 1 --headless --frames 5000 -k res_x=160 -k res_y=90" +
                            " -k timeline_music=tone.mp3 -k nosound -k fps_video=" + std::to_string(fps) +
                            " --record " + mp4 + " --instance " + test_instance("vout-len") + " >out.txt 2>err.txt";
    ASSERT_EQ(run(cmd), 0) << read_file(dir + "/err.txt");
    EXPECT_EQ(read_file(dir + "/err.txt"), "") << "only our own lines reach the terminal";
    const std::string v = probe(mp4, "v:0", "stream=codec_name,width,height,r_frame_rate,nb_read_packets,duration");
    const std::string a = probe(mp4, "a:0", "stream=codec_name,start_time,duration");
    EXPECT_NE(v.find("codec_name=h264"), std::string::npos) << v;
    EXPECT_NE(v.find("width=160\nheight=90"), std::string::npos) << v;
    EXPECT_NE(v.find("r_frame_rate=" + std::to_string(fps) + "/1"), std::string::npos) << v;
    EXPECT_NE(a.find("codec_name=aac"), std::string::npos) << a;
    EXPECT_NEAR(value_of(v, "nb_read_packets"), fps * 10, 1) << v;
    EXPECT_NEAR(value_of(v, "duration"), 10.0, 1.0 / fps) << v;
    // AAC starts with the encoder's priming before time 0, which the edit list hides: the
    // sound plays from 0 to its end.
    EXPECT_NEAR(value_of(a, "start_time") + value_of(a, "duration"), 10.0, 1.0 / fps) << a;
    EXPECT_LE(value_of(a, "start_time"), 0.0) << a;
  }
  run("rm -rf " + dir);
}

// A goto in the timeline moves the music with the pictures: the music is silent for its first
// five seconds and loud after, and the show jumps from 1 s to 5 s.
TEST(RecordRun, MusicFollowsATimelineJump) {
  if (!have("ffprobe")) GTEST_SKIP() << "ffmpeg not installed";
  const std::string dir =
      show_dir("00:00:01.000,goto,00:00:05.000\r\n00:00:07.000,end\r\nEOF",
               "aevalsrc=exprs=if(gte(t\\,5)\\,0.5*sin(2*PI*440*t)\\,0):s=44100:d=9");
  const std::string cmd = "cd " + dir + " && " + kExe +
                          " 1 --headless --frames 1000 -k res_x=64 -k res_y=48 -k timeline_music=tone.mp3 -k nosound"
                          " -k fps_video=30 --record show.mp4 --instance " + test_instance("vout-jump") + " >out.txt 2>&1";
  ASSERT_EQ(run(cmd), 0) << read_file(dir + "/out.txt");
  auto mean_volume = [&](const char* from, const char* length) {
    std::string out = capture("ffmpeg -v info -nostdin -ss " + std::string(from) + " -t " + length + " -i " + dir +
                              "/show.mp4 -vn -af volumedetect -f null - 2>&1");
    size_t at = out.find("mean_volume:");
    return at == std::string::npos ? 0.0 : std::atof(out.c_str() + at + 12);
  };
  EXPECT_LT(mean_volume("0.1", "0.7"), -60.0) << "before the jump: the music's silent start";
  EXPECT_GT(mean_volume("1.3", "1.5"), -20.0) << "after the jump: the music from 5 s on";
  run("rm -rf " + dir);
}

// Killed without warning 20 s into the show, the recording keeps what its fragments hold. The
// music stops after 4 s and the picture is still, so the fragments are small: each must reach
// the file when it is done, not when enough of them filled a write buffer.
TEST(RecordRun, KilledRecordingKeepsItsFragments) {
  if (!have("ffprobe")) GTEST_SKIP() << "ffmpeg not installed";
  const std::string dir = show_dir("00:00:00.000,start\r\nEOF", "sine=frequency=440:duration=4");
  const std::string err = dir + "/err.txt";
  pid_t pid = spawn(dir,
                    {"1", "--headless", "-k", "res_x=160", "-k", "res_y=90", "-k", "timeline_music=tone.mp3", "-k",
                     "nosound", "-k", "fps_video=60", "-k", "progress", "--record", "show.mp4", "--instance",
                     test_instance("vout-kill")},
                    err);
  // The progress line tells the show time; it is redrawn four times a second.
  bool reached = false;
  for (int t = 0; t < 120000 && !reached; t += 50) {
    std::string text = read_file(err);
    size_t at = text.rfind("show ");
    int mm = 0, ss = 0;
    if (at != std::string::npos && std::sscanf(text.c_str() + at, "show %d:%d", &mm, &ss) == 2)
      reached = mm * 60 + ss >= 20;
    if (!reached) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  ASSERT_TRUE(reached) << read_file(err);
  const std::string v = probe(dir + "/show.mp4", "v:0", "stream=codec_name,nb_read_packets");
  EXPECT_NE(v.find("codec_name=h264"), std::string::npos) << v;
  EXPECT_GE(value_of(v, "nb_read_packets"), 16 * 60) << v;
  run("rm -rf " + dir);
}

// Outputs that cannot be written: one line on standard error naming the file and the reason,
// the show runs to its end, and the exit code says it failed.
TEST(RecordRun, UnwritableOutputsFailLoudly) {
  // A data tree with a timeline, so the only line on standard error is the output's.
  const std::string dir = show_dir("00:00:00.000,start\r\nEOF", "");
  // A small tmpfs: full from the start, and one the recording fills while it runs.
  const std::string full = dir + "/full", small = dir + "/small";
  run("mkdir -p " + full + " " + small);
  const bool mounted = mount("tmpfs", full.c_str(), "tmpfs", 0, "size=64k") == 0;
  const bool mounted_small = mounted && mount("tmpfs", small.c_str(), "tmpfs", 0, "size=384k") == 0;
  if (mounted) run("dd if=/dev/zero of=" + full + "/filler bs=4k 2>/dev/null");
  const std::string data = std::string(VX_BINARY_DIR) + "/dat";
  struct Case {
    std::string args, named, reason;
    bool needs_mount;
  } cases[] = {
      {"--record " + dir + "/missing/show.mp4", dir + "/missing/show.mp4", "No such file or directory", false},
      {"--record /dev/full", "/dev/full", "No space left on device", false},
      {"--dump /dev/full/frames", "/dev/full/frames", "Not a directory", false},
      {"--stream v4l2:/dev/video-vexmira-none", "/dev/video-vexmira-none", "No such file or directory", false},
      {"--record " + full + "/show.mp4", full + "/show.mp4", "No space left on device", true},
      {"--dump " + full + "/frames", full + "/frames", "No space left on device", true},
      {"--data " + data + " --record " + small + "/show.mp4", small + "/show.mp4", "No space left on device", true},
  };
  for (const auto& c : cases) {
    if (c.needs_mount && !mounted_small) continue;
    const std::string cmd = "cd " + dir + " && " + kExe + " 1 --headless --frames 1500 -k res_x=320 -k res_y=180" +
                            " -k fps_video=60 -k log=run.log " + c.args +
                            " --instance " + test_instance("vout-fail") + " >out.txt 2>err.txt";
    EXPECT_EQ(run(cmd), 3) << c.args;
    const auto err = nonempty_lines(read_file(dir + "/err.txt"));
    ASSERT_EQ(err.size(), 1u) << c.args << "\n" << read_file(dir + "/err.txt");
    EXPECT_NE(err[0].find(c.named), std::string::npos) << err[0];
    EXPECT_NE(err[0].find(c.reason), std::string::npos) << err[0];
    EXPECT_NE(read_file(dir + "/run.log").find("> core < average fps"), std::string::npos)
        << c.args << ": the show goes on to its end";
  }
  if (mounted_small) {
    // The recording that filled the disk keeps what it wrote before.
    const std::string v = probe(small + "/show.mp4", "v:0", "stream=codec_name,nb_read_packets");
    EXPECT_NE(v.find("codec_name=h264"), std::string::npos) << v;
    EXPECT_GT(value_of(v, "nb_read_packets"), 0) << v;
  }
  if (mounted_small) umount(small.c_str());
  if (mounted) umount(full.c_str());
  if (!mounted_small) std::printf("no tmpfs could be mounted: the full-disk cases used /dev/full only\n");
  run("rm -rf " + dir);
}

// A free port on the loopback address for `type` (SOCK_DGRAM or SOCK_STREAM).
int free_port(int type) {
  int s = socket(AF_INET, type, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0)
    port = ntohs(a.sin_port);
  close(s);
  return port;
}

// The show (its real pictures at 320x180) streaming `frames` frames to `url`, logging to run.log.
pid_t start_streaming_show(const std::string& dir, const std::string& url, long frames, const std::string& tag) {
  return spawn(dir,
               {"1", "--headless", "--data", std::string(VX_BINARY_DIR) + "/dat", "--frames", std::to_string(frames),
                "-k", "res_x=320", "-k", "res_y=180", "-k", "log=run.log", "--stream", url, "--instance", test_instance(tag)},
               dir + "/err.txt");
}

// The stream's closing line in the log, "> stream < URL: N frames written, M dropped"; false
// when it is missing.
bool stream_counts(const std::string& log, long& written, long& dropped) {
  size_t end = log.find(" frames written, ");
  if (end == std::string::npos) return false;
  size_t at = log.rfind(": ", end);
  return std::sscanf(log.c_str() + at + 2, "%ld frames written, %ld dropped", &written, &dropped) == 2;
}

// FFmpeg's own command line receives H.264 at the render size; when it is killed the show runs
// on to its --frames and the log counts the frames nobody took.
TEST(StreamRun, UdpReceiverSeesTheShowAndMayLeave) {
  if (!have("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  const std::string dir = make_temp_dir();
  const int port = free_port(SOCK_DGRAM);
  ASSERT_GT(port, 0);
  const std::string url = "udp://127.0.0.1:" + std::to_string(port);
  const std::string recv_log = dir + "/receiver.txt";
  pid_t receiver = fork();
  if (receiver == 0) {
    if (!freopen(recv_log.c_str(), "w", stderr) || !freopen("/dev/null", "w", stdout)) _exit(127);
    execlp("ffmpeg", "ffmpeg", "-nostdin", "-hide_banner", "-analyzeduration", "1000000", "-i",
           (url + "?timeout=30000000").c_str(), "-f", "null", "-", nullptr);
    _exit(127);
  }
  // The receiver listens before the show starts sending.
  char hex[16];
  std::snprintf(hex, sizeof hex, ":%04X", port);
  for (int t = 0; t < 10000 && read_file("/proc/net/udp").find(hex) == std::string::npos; t += 20)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const long frames = 2000;
  pid_t show = start_streaming_show(dir, url, frames, "vout-udp");
  bool seen = false;
  for (int t = 0; t < 60000 && !seen; t += 20) {
    seen = read_file(recv_log).find("Video: h264") != std::string::npos;
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(receiver, SIGKILL);
  waitpid(receiver, nullptr, 0);
  const int rc = wait_exit(show, 300000);
  const std::string received = read_file(recv_log);
  ASSERT_TRUE(seen) << received;
  EXPECT_NE(received.find("320x180"), std::string::npos) << received;
  EXPECT_EQ(rc, 0) << read_file(dir + "/err.txt");
  const std::string log = read_file(dir + "/run.log");
  long written = -1, dropped = -1;
  ASSERT_TRUE(stream_counts(log, written, dropped)) << log;
  EXPECT_EQ(written + dropped, frames);
  EXPECT_GT(written, 0);
  run("rm -rf " + dir);
}

// A receiver that takes nothing and then goes away never holds up the show: the run reaches its
// --frames, the frames it could not send are counted, and the program ends.
TEST(StreamRun, StalledReceiverNeverStallsTheShow) {
  const std::string dir = make_temp_dir();
  int ls = socket(AF_INET, SOCK_STREAM, 0);
  int tiny = 4096;
  setsockopt(ls, SOL_SOCKET, SO_RCVBUF, &tiny, sizeof tiny);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  ASSERT_EQ(bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(getsockname(ls, reinterpret_cast<sockaddr*>(&a), &n), 0);
  ASSERT_EQ(listen(ls, 1), 0);
  const std::string url =
      "tcp://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "?send_buffer_size=4096";
  // Accepts, reads nothing for two seconds, then hangs up and stops listening.
  std::thread receiver([ls] {
    pollfd p{ls, POLLIN, 0};
    int c = poll(&p, 1, 60000) == 1 ? accept(ls, nullptr, nullptr) : -1;
    std::this_thread::sleep_for(std::chrono::seconds(2));
    if (c >= 0) close(c);
    close(ls);
  });
  const long frames = 1200;
  pid_t show = start_streaming_show(dir, url, frames, "vout-tcp");
  const int rc = wait_exit(show, 300000);
  receiver.join();
  EXPECT_EQ(rc, 0) << read_file(dir + "/err.txt");
  const std::string log = read_file(dir + "/run.log");
  long written = -1, dropped = -1;
  ASSERT_TRUE(stream_counts(log, written, dropped)) << log;
  EXPECT_EQ(written + dropped, frames);
  EXPECT_GT(dropped, 0);
  EXPECT_NE(log.find("frames dropped"), std::string::npos) << log;
  run("rm -rf " + dir);
}

}  // namespace
