// OSC input inside the engine: the receiver's configuration and the control step that carries
// the queued lines out as live actions.
#include <chrono>
#include <thread>

#include "alloc_probe.h"
#include "control/midi.h"
#include "control/osc_input.h"
#include "control_test_util.h"
#include "headless_engine_util.h"
#include "osc_test_util.h"

using namespace vx;
using namespace vxtest;

namespace {

struct OscInputTest : ControlFixture {
  void SetUp() override {
    ControlFixture::SetUp();
    osc_start();  // nothing configured: the queue is emptied and nothing listens
  }
  void TearDown() override {
    osc_stop();
    ControlFixture::TearDown();
  }
  static void queue(const std::string& line) { osc_queue().push(line.c_str(), line.size()); }
  static int count_logged(const std::string& part) {
    int n = 0;
    for (const auto& l : log_lines()) n += l.find(part) != std::string::npos;
    return n;
  }
};

TEST_F(OscInputTest, QueuedLinesAreCarriedOutRecordedAsLiveAndReplay) {
  queue("mixer,cross_fade2,201");
  queue("log,hello");
  queue("mixer,blur,{rnd,9,9}");
  engine_clock.time = 500;
  osc_step();
  EXPECT_EQ(param("cross_fade2"), 201);
  EXPECT_EQ(param("blur"), 9);
  EXPECT_TRUE(logged("hello"));
  // Recorded once each, already played, with the macro's value; the mixer recorder adds none.
  recorder_step();
  EXPECT_EQ(events_with("cross_fade2,"), std::vector<std::string>{"00:00:00.500,mixer,cross_fade2,201"});
  EXPECT_EQ(events_with("blur,"), std::vector<std::string>{"00:00:00.500,mixer,blur,9"});
  EXPECT_EQ(events_with(",log,"), std::vector<std::string>{"00:00:00.500,log,hello"});
  for (int i = 0; i < event_count(); ++i) EXPECT_EQ(event_at(i)->played, 1);

  // The saved performance replays to the same state.
  const std::string saved = format_record_file();
  clear_events();
  mixer_reset();
  final_params = FinalParams();
  ASSERT_EQ(param("cross_fade2"), 0);
  play(saved, 1000);
  EXPECT_EQ(param("cross_fade2"), 201);
  EXPECT_EQ(param("blur"), 9);
}

TEST_F(OscInputTest, OneStepTakesAtMostOneQueueful) {
  for (uint32_t k = 0; k < OscLineQueue::kSlots; ++k) queue("nop");
  osc_step();
  queue("mixer,cross_fade,7");
  osc_step();
  EXPECT_EQ(param("cross_fade"), 7);
  EXPECT_EQ(static_cast<int>(events_with(",nop").size()), static_cast<int>(OscLineQueue::kSlots));
}

TEST_F(OscInputTest, DropsAreLoggedAtMostOncePerSecondAndAtTheEnd) {
  for (uint32_t k = 0; k < OscLineQueue::kSlots + 3; ++k) queue("nop");
  engine_clock.time = 0;
  osc_step();
  EXPECT_EQ(count_logged("3 messages dropped, the input queue was full"), 1);
  for (int k = 0; k < 2; ++k) queue(std::string(OscLineQueue::kSlotBytes, 'x'));
  engine_clock.time = 500;
  osc_step();
  EXPECT_EQ(count_logged("messages dropped"), 1) << "not again within a second";
  engine_clock.time = 1000;
  osc_step();
  EXPECT_EQ(count_logged("5 messages dropped"), 1);
}

TEST_F(OscInputTest, MidiLinesGoToTheMidiMapperAndAreRecordedAsMidi) {
  config_add_line("midi_mixer_blur=21");
  midi_mapper_init();
  queue("midi,21,100");
  queue("midi,22,1");
  engine_clock.time = 300;
  osc_step();
  EXPECT_EQ(param("blur"), 100);
  EXPECT_EQ(events_with(",midi,"),
            (std::vector<std::string>{"00:00:00.300,midi,midi_mixer_blur,100", "00:00:00.300,midi,22,1"}));
}

TEST_F(OscInputTest, ReceiverIsOffUnlessAPortIsConfiguredAndBindsLoopbackByDefault) {
  EXPECT_EQ(osc_port(), 0);
  EXPECT_EQ(count_logged("osc"), 0);

  config_clear();
  config_add_line("osc_port=70000");
  osc_start();
  EXPECT_EQ(osc_port(), 0);
  EXPECT_TRUE(logged("!! osc: port 70000 out of range 1..65535, not listening"));

  config_clear();
  config_add_line("osc_port=7777");
  config_add_line("osc_ip=not.an.address");
  osc_start();
  EXPECT_EQ(osc_port(), 0);
  EXPECT_EQ(count_logged("!! osc: can't listen on not.an.address port 7777"), 1);

  const int port = free_udp_port();
  config_clear();
  config_add_line(("osc_port=" + std::to_string(port)).c_str());
  config_add_line("osc_address=/show/");
  osc_start();
  ASSERT_EQ(osc_port(), port);
  EXPECT_TRUE(logged("> osc < listening on 127.0.0.1 port " + std::to_string(port) + " for /show/"));

  // Reachable on loopback, and only messages for the prefix are queued.
  const int fd = udp_socket();
  for (const char* a : {"/vexmira/nop", "/show/nop", "/show/nop", "/vexmira/nop"})
    ASSERT_TRUE(send_udp(fd, port, OscBytes().str(a)));
  ::close(fd);
  for (int t = 0; t < 500 && osc_queue().pushed() < 2; ++t) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  osc_step();
  EXPECT_EQ(events_with(",nop").size(), 2u);
  osc_stop();
  EXPECT_EQ(osc_port(), 0);
  EXPECT_EQ(count_logged("> osc < closed: "), 1);
  EXPECT_EQ(count_logged(" 2 actions queued, 0 dropped"), 1);
}

// The whole engine with the receiver on: datagrams sent while it runs are carried out at its
// control step without a heap allocation in the frame loop.
int g_osc_fd = -1, g_osc_port = 0;
std::atomic<long> g_osc_allocs{-1};
std::vector<Bytes> g_osc_packets;  // two per frame, made before the run
void send_each_frame(long frame) {
  if (frame == 10) {
    alloc_probe::count = 0;
    alloc_probe::armed = true;
  }
  if (frame >= 10 && frame < 60) {
    send_udp(g_osc_fd, g_osc_port, g_osc_packets[2 * (frame - 10)]);
    send_udp(g_osc_fd, g_osc_port, g_osc_packets[2 * (frame - 10) + 1]);
  }
  if (frame == 60) {
    // Give the receiving thread time to take what was sent before the count is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    alloc_probe::armed = false;
    g_osc_allocs = alloc_probe::count.load();
  }
}

struct OscEngineConcurrency : HeadlessEngineTest {};

TEST_F(OscEngineConcurrency, DatagramsAreCarriedOutWithoutAllocatingInTheFrameLoop) {
  launch.frames = 70;
  g_osc_port = free_udp_port();
  g_osc_fd = udp_socket();
  for (int frame = 10; frame < 60; ++frame) {
    g_osc_packets.push_back(osc_typed("/vexmira/mixer", "si", OscBytes().str("blur").i32(frame)));
    g_osc_packets.push_back(osc_bundle({osc_typed("/vexmira/mixer01", "sf", OscBytes().str("cross_fade").f32(0.5f)),
                                        OscBytes().str("/vexmira/mixer").str("contrast").i32(frame)}));
  }
  config_add_line(("osc_port=" + std::to_string(g_osc_port)).c_str());
  config_add_line("fps25");
  config_add_builtin_show("1");
  render_width = 320;
  render_height = 240;
  engine_frame_probe = send_each_frame;
  run_engine();
  engine_frame_probe = nullptr;
  ::close(g_osc_fd);
#if !defined(VX_SANITIZED)
  EXPECT_EQ(g_osc_allocs.load(), 0);
#endif
  // Everything sent was carried out and recorded: the last values are in place.
  EXPECT_EQ(*find_mixer_param("blur")->live, 59);
  EXPECT_EQ(*find_mixer_param("contrast")->live, 59);
  EXPECT_EQ(*find_mixer_param("cross_fade")->live, 128);
  int recorded = 0;
  for (int i = 0; i < event_count(); ++i) recorded += std::string(event_at(i)->value ? event_at(i)->value : "") == "blur,59";
  EXPECT_EQ(recorded, 1);
}

}  // namespace
