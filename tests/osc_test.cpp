// The OSC decoder, the mapping of messages to action lines, the line queue and the receiver.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "control/osc.h"
#include "control/osc_input.h"
#include "osc_test_util.h"
#include "platform/datagrams.h"

using namespace vx;
using namespace vxtest;

namespace {

// Collected trace lines live in a function-local static so the capture-free lambda installed by
// TraceCapture can append to them.
std::vector<std::string>& traces() {
  static std::vector<std::string> t;
  return t;
}

// Clears earlier lines and installs a sink for the lifetime of the object; the destructor sets the
// sink back to null, so tests after it run with tracing off, which
// TracesGoToTheDebugChannelOnlyWhenOneIsSet checks first.
struct TraceCapture {
  TraceCapture() {
    traces().clear();
    osc_set_trace_sink([](const char* line) { traces().push_back(line); });
  }
  ~TraceCapture() { osc_set_trace_sink(nullptr); }
};

// The packet in a heap block of exactly its size, so that a read past it is caught.
std::unique_ptr<uint8_t[]> exact_copy(const Bytes& p) {
  // An empty packet still gets a one-byte block so the pointer is non-null; the size passed on
  // stays 0, so that byte is never part of the packet.
  std::unique_ptr<uint8_t[]> c(new uint8_t[p.size() ? p.size() : 1]);
  if (!p.empty()) std::memcpy(c.get(), p.data(), p.size());
  return c;
}

// One queue shared by the tests that feed packets; each user calls reset() before pushing so lines
// from an earlier test never show up.
OscLineQueue& test_queue() {
  static OscLineQueue q;
  return q;
}

// Pops until the queue reports empty, so the result holds the lines in the order they were pushed
// and leaves the queue empty.
std::vector<std::string> drain(OscLineQueue& q) {
  std::vector<std::string> out;
  char line[OscLineQueue::kSlotBytes];
  while (q.pop(line)) out.emplace_back(line);
  return out;
}

// Resets the shared queue, feeds one packet from an exact-size copy and returns every line it
// produced, in order; the copy is freed on return, after the lines were copied out of the queue.
std::vector<std::string> lines_of(const Bytes& p, const char* prefix = "vexmira") {
  OscLineQueue& q = test_queue();
  q.reset();
  auto c = exact_copy(p);
  osc_take_packet(c.get(), p.size(), prefix, q);
  return drain(q);
}

// Decodes from an exact copy that lives until the next call (the strings point into it).
bool decode(const Bytes& p, osc_message& m) {
  // Kept static because the string arguments in `m` point into this buffer; replacing it here
  // frees the previous packet, so `m` from an earlier call must not be read after the next decode.
  static std::unique_ptr<uint8_t[]> c;
  c = exact_copy(p);
  return osc_decode_message(c.get(), p.size(), m);
}

// Wraps the element in a one-element bundle `depth` times, so depth 0 returns the message itself
// and depth kOscMaxDepth gives a message under that many bundle levels.
Bytes nest(Bytes inner, int depth) {
  for (int k = 0; k < depth; ++k) inner = osc_bundle({inner});
  return inner;
}

// Three small messages reused as bundle elements: one typed with a string and an integer, one
// typed with a string, and one untyped address with no arguments.
const Bytes kXfade = osc_typed("/vexmira/mixer", "si", OscBytes().str("cross_fade").i32(200));
const Bytes kLog = osc_typed("/vexmira/log", "s", OscBytes().str("two"));
const Bytes kNop = OscBytes().str("/vexmira/nop");

// ------------------------------------------------------------------ the guessing rules

TEST(OscDecoderTest, UntypedWordsAreGuessedAsTheRulesSay) {
  osc_message m;
  ASSERT_TRUE(decode(OscBytes().str("/a").i32(100), m));
  ASSERT_EQ(m.count, 1);
  EXPECT_FALSE(m.typed);
  EXPECT_EQ(m.args[0].type, kOscInt);
  EXPECT_EQ(m.args[0].i, 100);

  // The integer range ends where the float test begins.
  ASSERT_TRUE(decode(OscBytes().str("/a").i32(-1000).i32(1000000).f32(0.5f).f32(-2.0f).f32(0.0f), m));
  ASSERT_EQ(m.count, 5);
  EXPECT_EQ(m.args[0].i, -1000);
  EXPECT_EQ(m.args[1].i, 1000000);
  EXPECT_EQ(m.args[2].type, kOscFloat);
  EXPECT_EQ(m.args[2].f, 0.5);
  EXPECT_EQ(m.args[3].type, kOscFloat);
  EXPECT_EQ(m.args[3].f, -2.0);
  EXPECT_EQ(m.args[4].type, kOscInt) << "the bits of 0.0 are the integer 0";

  // 1e-9 is no float, and its bytes are no string: the word is skipped.
  ASSERT_TRUE(decode(OscBytes().str("/a").f32(1e-9f).i32(7), m));
  ASSERT_EQ(m.count, 1);
  EXPECT_EQ(m.args[0].i, 7);

  // A string between numbers, then a word that is nothing: skipped, the rest still read.
  ASSERT_TRUE(decode(OscBytes().str("/a").str("cross_fade2").i32(201).u32(0x7F800001u).str("x"), m));
  ASSERT_EQ(m.count, 3);
  EXPECT_EQ(m.args[0].type, kOscString);
  EXPECT_STREQ(m.args[0].s, "cross_fade2");
  EXPECT_EQ(m.args[1].i, 201);
  EXPECT_STREQ(m.args[2].s, "x");
}

// A null result from osc_after_string is shown as -1. The control-character case is not nice, but
// its terminator and padding are valid, so the string still ends at 4: niceness and alignment are
// judged apart. "abcd" with one NUL is 5 bytes, which needs padding to 8, so with only 5 bytes
// there is no end.
TEST(OscDecoderTest, NiceStringsAndAlignedStrings) {
  struct Case {
    const char* what;
    Bytes bytes;
    bool nice;
    long after;  // position after the string, -1 for none
  };
  const std::vector<Case> cases = {
      {"abc and one NUL is one word", OscBytes().raw(std::string("abc", 4)), true, 4},
      {"abcd and one NUL needs three more", OscBytes().raw(std::string("abcd\0\0\0\0", 8)), true, 8},
      {"abcd and one NUL alone is a bad boundary", OscBytes().raw(std::string("abcd", 5)), false, -1},
      {"padding that is not NUL", OscBytes().raw(std::string("abcd\0x\0\0", 8)), false, -1},
      {"no NUL before the end", OscBytes().raw("abcdefgh"), false, -1},
      {"a control character is no nice string", OscBytes().raw(std::string("a\tc", 4)), false, 4},
      {"the empty string", OscBytes().raw(std::string(4, '\0')), true, 4},
  };
  // Each case gets its own exact-size block, so a read past `end` falls outside the allocation
  // instead of into the next case's bytes.
  for (const auto& c : cases) {
    auto p = exact_copy(c.bytes);
    const uint8_t* end = p.get() + c.bytes.size();
    EXPECT_EQ(osc_is_nice_string(p.get(), end), c.nice) << c.what;
    const uint8_t* after = osc_after_string(p.get(), end);
    EXPECT_EQ(after ? after - p.get() : -1, c.after) << c.what;
  }
}

// The expected lines are the decoder's trace text verbatim, including its spelling, so any change
// to that text must be made here too.
TEST(OscDecoderTest, TracesGoToTheDebugChannelOnlyWhenOneIsSet) {
  EXPECT_FALSE(osc_tracing()) << "silent by default";
  TraceCapture capture;
  osc_message m;
  ASSERT_TRUE(decode(OscBytes().str("/a").i32(5).f32(0.5f).str("hi").f32(1e-9f), m));
  EXPECT_EQ(traces(), (std::vector<std::string>{
                          "OSC_Parser::HeuristicallyTypeGuessedArgs: Added intetger value",
                          "OSC_Parser::HeuristicallyTypeGuessedArgs: Added float value",
                          "OSC_Parser->HeuristicallyTypeGuessedArgs: [A string] \"hi\" ",
                          "OSC_Parser->HeuristicallyTypeGuessedArgs: 0x3089705f ",
                      }));
  // Cleared between decodes so each expectation sees only the lines of the decode just before it.
  traces().clear();
  ASSERT_TRUE(decode(osc_typed("/a", "hds", OscBytes().u64(1).f64(2).str("x")), m));
  EXPECT_EQ(traces(), (std::vector<std::string>{"OSC_Parser::TypeTaggedArgs: [A 64-bit int] ",
                                                "OSC_Parser::TypeTaggedArgs: [A 64-bit float] ",
                                                "OSC_Parser::TypeTaggedArgs: [A string] \"x\" "}));
  traces().clear();
  EXPECT_FALSE(decode(osc_typed("/a", "iX", OscBytes().i32(1).i32(2)), m));
  EXPECT_EQ(traces(), (std::vector<std::string>{"OSC_Parser::TypeTaggedArgs: [Unrecognized type tag X]"}));
  traces().clear();
  // The tag says string, but the body "abcd" has no NUL, so two lines arrive in order: first from
  // the string-end helper, then from the typed parser that called it.
  EXPECT_FALSE(decode(osc_typed("/a", "s", OscBytes().raw("abcd")), m));
  ASSERT_EQ(traces().size(), 2u);
  EXPECT_EQ(traces()[0], "OSC_Parser->DataAfterAlignedString: Error, unreasonably long string");
  EXPECT_EQ(traces()[1], "OSC_Parser::TypeTaggedArgs: Type tag said this arg is a string but it's not!");
  traces().clear();
  // The address "/abc" has a non-NUL byte in its padding, so the message fails before any
  // arguments are read.
  EXPECT_FALSE(decode(OscBytes().raw(std::string("/abc\0x\0\0", 8)), m));
  EXPECT_EQ(traces(), (std::vector<std::string>{"OSC_Parser->DataAfterAlignedString: Error, incorrectly padded string."}));
  traces().clear();
  // Five bytes is not a multiple of 4; the address check reports a bad boundary rather than bad
  // padding.
  EXPECT_FALSE(decode(OscBytes().raw(std::string("/ab\0\0", 5)), m));
  EXPECT_EQ(traces(), (std::vector<std::string>{"OSC_Parser->DataAfterAlignedString: Error, bad boundary"}));
}

// 17 tags give 13 arguments: T and F add 1 and 0, while N, I, '[' and ']' add none. That is why
// the blob is index 11 and the S string is index 12. The blob is a size word of 3 followed by four
// bytes, three of data and one NUL of padding.
TEST(OscDecoderTest, TypedArgumentsOfEveryKind) {
  osc_message m;
  const Bytes p = osc_typed("/a", "ifshdTFNIcrmt[b]S",
                            OscBytes()
                                .i32(-7)
                                .f32(1.5f)
                                .str("s")
                                .u64(static_cast<uint64_t>(-5000000000LL))
                                .f64(-0.25)
                                .u32('q')
                                .u32(0xFF0000FFu)
                                .u32(0x00903C7Fu)
                                .u64(42)
                                .i32(3)
                                .raw(std::string("xyz\0", 4))
                                .str("sym"));
  ASSERT_TRUE(decode(p, m));
  EXPECT_TRUE(m.typed);
  ASSERT_EQ(m.count, 13);
  EXPECT_EQ(m.args[0].i, -7);
  EXPECT_EQ(m.args[1].f, 1.5);
  EXPECT_STREQ(m.args[2].s, "s");
  EXPECT_EQ(m.args[3].type, kOscInt64);
  EXPECT_EQ(m.args[3].i, -5000000000LL);
  EXPECT_EQ(m.args[4].type, kOscDouble);
  EXPECT_EQ(m.args[4].f, -0.25);
  EXPECT_EQ(m.args[5].i, 1);  // T
  EXPECT_EQ(m.args[6].i, 0);  // F; N and I add nothing
  EXPECT_EQ(m.args[7].type, kOscChar);
  EXPECT_EQ(m.args[7].i, 'q');
  EXPECT_EQ(m.args[8].i, 0xFF0000FFLL) << "colours are unsigned";
  EXPECT_EQ(m.args[9].i, 0x00903C7FLL);
  EXPECT_EQ(m.args[10].type, kOscTimeTag);
  EXPECT_EQ(m.args[11].type, kOscBlob);
  EXPECT_EQ(m.args[11].size, 3u);
  EXPECT_STREQ(m.args[12].s, "sym");

  // Every fixed-size kind whose bytes are missing fails the message.
  for (const char* tags : {"i", "f", "h", "d", "t", "c", "b", "s"}) {
    EXPECT_FALSE(decode(osc_typed("/a", tags), m)) << tags;
    EXPECT_FALSE(decode(osc_typed("/a", std::string("i") + tags, OscBytes().i32(1)), m)) << tags;
  }
  EXPECT_FALSE(decode(osc_typed("/a", "h", OscBytes().i32(1)), m)) << "half a 64-bit integer";
  EXPECT_FALSE(decode(osc_typed("/a", "b", OscBytes().i32(5).raw("abcd")), m)) << "blob larger than the body";
  EXPECT_FALSE(decode(osc_typed("/a", "b", OscBytes().i32(-4)), m)) << "negative blob size";
  // The argument limit is inclusive: kOscMaxArgs tags of T decode, one more fails the whole
  // message.
  EXPECT_FALSE(decode(osc_typed("/a", std::string(kOscMaxArgs + 1, 'T')), m)) << "too many arguments";
  EXPECT_TRUE(decode(osc_typed("/a", std::string(kOscMaxArgs, 'T')), m));
}

// ------------------------------------------------------------------ packets to action lines

TEST(OscPacketTest, PacketsBecomeActionLinesOrNothing) {
  const std::string long_text(1011 - 4, 'x');  // "log," and the text: the longest line
  struct Case {
    const char* what;
    Bytes packet;
    std::vector<std::string> lines;
  };
  // Each packet is paired with the exact lines it must yield; an empty list means nothing is
  // queued. Floats round to nearest (10.6 gives 11, -0.4 gives 0). mixer01 scales a 0..1 value to
  // the named parameter's range: cross_fade at 0.5 gives 128 and cross_fade3 at 0.25 gives 64,
  // blur tops out at 127, clamps 7.0 and matches the name in any case. In bundles the elements
  // before a bad size still yield their lines.
  const std::vector<Case> cases = {
      {"typed message", kXfade, {"mixer,cross_fade,200"}},
      {"untyped message", OscBytes().str("/vexmira/mixer").str("cross_fade").i32(200), {"mixer,cross_fade,200"}},
      {"guessed float rounds", OscBytes().str("/vexmira/mixer").str("blur").f32(63.4f), {"mixer,blur,63"}},
      {"floats and doubles round to the nearest integer",
       osc_typed("/vexmira/mouse_position", "fd", OscBytes().f32(10.6f).f64(-0.4)),
       {"mouse_position,11,0"}},
      {"64-bit integers, booleans, nil and impulse",
       osc_typed("/vexmira/log", "hTFNIc", OscBytes().u64(5000000000ULL).u32('z')),
       {"log,5000000000,1,0,z"}},
      {"no arguments, untyped", kNop, {"nop"}},
      {"no arguments, typed", osc_typed("/vexmira/screenshot", ""), {"screenshot"}},
      {"a string keeps its commas", osc_typed("/vexmira/source", "s", OscBytes().str("down,plasma")),
       {"source,down,plasma"}},
      {"prefix and action without regard to case", osc_typed("/VexMira/Mixer", "si", OscBytes().str("Blur").i32(3)),
       {"mixer,Blur,3"}},
      {"the longest line", osc_typed("/vexmira/log", "s", OscBytes().str(long_text)), {"log," + long_text}},
      // bundles
      {"bundle of two, in order", osc_bundle({kXfade, kLog}), {"mixer,cross_fade,200", "log,two"}},
      {"bundles in bundles, in order", osc_bundle({kNop, osc_bundle({kXfade, osc_bundle({kLog})}), kNop}),
       {"nop", "mixer,cross_fade,200", "log,two", "nop"}},
      {"a future time tag is not waited for", osc_bundle({kNop}, 0xFFFFFFFF00000000ULL), {"nop"}},
      {"16 bundles deep", nest(kNop, kOscMaxDepth), {"nop"}},
      {"17 bundles deep", nest(kNop, kOscMaxDepth + 1), {}},
      {"element longer than the rest", OscBytes().raw(osc_bundle({kNop})).i32(64).raw(kNop), {"nop"}},
      {"element size not a multiple of 4", OscBytes().raw(osc_bundle({kNop})).i32(6).raw(kNop), {"nop"}},
      {"negative element size", OscBytes().raw(osc_bundle({kNop})).i32(-8).raw(kNop), {"nop"}},
      {"a bad message inside a bundle is skipped",
       osc_bundle({kNop, OscBytes().raw("/vexmira/nopabcd"), kLog}),
       {"nop", "log,two"}},
      {"empty bundle", osc_bundle({}), {}},
      {"bundle header cut short", OscBytes().str("#bundle"), {}},
      {"bundle of a length not a multiple of 4", OscBytes().raw(osc_bundle({kNop})).raw(std::string(1, '\0')), {}},
      // malformed messages
      {"empty packet", {}, {}},
      {"message length not a multiple of 4", OscBytes().raw(kXfade).raw(std::string(1, '\0')), {}},
      {"three bytes", OscBytes().raw(std::string("/a\0", 3)), {}},
      {"address with no NUL", OscBytes().raw("/vexmira/mixerab"), {}},
      {"truncated typed string", osc_typed("/vexmira/log", "s", OscBytes().raw("abcd")), {}},
      {"type tag longer than the body", osc_typed("/vexmira/mixer", "sii", OscBytes().str("cross_fade").i32(1)), {}},
      {"unknown type tag", osc_typed("/vexmira/mixer", "sQ", OscBytes().str("cross_fade").i32(1)), {}},
      // not for us, or with no action form
      {"another prefix", osc_typed("/other/mixer", "si", OscBytes().str("cross_fade").i32(1)), {}},
      {"prefix run on", OscBytes().str("/vexmiramixer"), {}},
      {"prefix alone", OscBytes().str("/vexmira"), {}},
      {"prefix and slash alone", OscBytes().str("/vexmira/"), {}},
      {"address without a leading slash", OscBytes().str("vexmira/nop"), {}},
      {"action with a path", OscBytes().str("/vexmira/mixer/blur"), {}},
      {"action with a pattern", OscBytes().str("/vexmira/mix*"), {}},
      {"string with a line break", osc_typed("/vexmira/log", "s", OscBytes().str("a\nb")), {}},
      {"blob argument", osc_typed("/vexmira/log", "b", OscBytes().i32(4).raw("abcd")), {}},
      {"infinite float", osc_typed("/vexmira/mixer", "sf", OscBytes().str("blur").f32(INFINITY)), {}},
      {"NaN double", osc_typed("/vexmira/mixer", "sd", OscBytes().str("blur").f64(NAN)), {}},
      {"line one character too long", osc_typed("/vexmira/log", "s", OscBytes().str(long_text + "x")), {}},
      // mixer01: a fraction of the parameter's range
      {"mixer01 byte range", osc_typed("/vexmira/mixer01", "sf", OscBytes().str("cross_fade").f32(0.5f)),
       {"mixer,cross_fade,128"}},
      {"mixer01 half range at one", osc_typed("/vexmira/mixer01", "sf", OscBytes().str("blur").f32(1.0f)),
       {"mixer,blur,127"}},
      {"mixer01 clamps", osc_typed("/vexmira/mixer01", "sd", OscBytes().str("BLUR").f64(7.0)), {"mixer,blur,127"}},
      {"mixer01 direction at zero", osc_typed("/vexmira/mixer01", "sf", OscBytes().str("fader_rotate_dir").f32(0)),
       {"mixer,fader_rotate_dir,-1"}},
      {"mixer01 distort type", osc_typed("/vexmira/mixer01", "si", OscBytes().str("time_distort_type").i32(1)),
       {"mixer,time_distort_type,3"}},
      {"mixer01 switch", osc_typed("/vexmira/mixer01", "sf", OscBytes().str("gray").f32(0.7f)), {"mixer,gray,1"}},
      {"mixer01 untyped", OscBytes().str("/vexmira/mixer01").str("cross_fade3").f32(0.25f), {"mixer,cross_fade3,64"}},
      {"mixer01 unknown parameter", osc_typed("/vexmira/mixer01", "sf", OscBytes().str("wobble").f32(0.5f)), {}},
      {"mixer01 without a number", osc_typed("/vexmira/mixer01", "ss", OscBytes().str("blur").str("x")), {}},
      {"mixer01 with one argument", osc_typed("/vexmira/mixer01", "s", OscBytes().str("blur")), {}},
      // midi: controller and value
      {"midi", osc_typed("/vexmira/midi", "ii", OscBytes().i32(21).i32(127)), {"midi,21,127"}},
      {"midi from floats, value clamped", osc_typed("/vexmira/midi", "ff", OscBytes().f32(21.2f).f32(300.0f)),
       {"midi,21,127"}},
      {"midi controller out of range", osc_typed("/vexmira/midi", "ii", OscBytes().i32(256).i32(1)), {}},
      {"midi with a string", osc_typed("/vexmira/midi", "si", OscBytes().str("x").i32(1)), {}},
  };
  // Every packet goes through lines_of with the default prefix.
  for (const auto& c : cases) EXPECT_EQ(lines_of(c.packet), c.lines) << c.what;
}

// The prefix is given without slashes; it must match whole path segments, so "/show/nop" and a
// packet with the default prefix both yield nothing.
TEST(OscPacketTest, PrefixIsConfigurable) {
  EXPECT_EQ(lines_of(OscBytes().str("/show/one/nop"), "show/one"), std::vector<std::string>{"nop"});
  EXPECT_TRUE(lines_of(OscBytes().str("/show/nop"), "show/one").empty());
  EXPECT_TRUE(lines_of(kNop, "show/one").empty());
}

// ------------------------------------------------------------------ the queue and the receiver

TEST(OscQueueTest, FullQueueDropsAndCountsAndKeepsOrder) {
  // Five pushes more than the capacity: the first kSlots lines are kept in order, and the five
  // later ones are dropped and counted. A line of kSlotBytes characters leaves no room for its
  // terminator, so it is refused, and the queue still accepts the next push.
  OscLineQueue& q = test_queue();
  q.reset();
  const uint32_t n = OscLineQueue::kSlots + 5;
  for (uint32_t k = 0; k < n; ++k) q.push(std::to_string(k).c_str(), std::to_string(k).size());
  EXPECT_EQ(q.dropped(), 5u);
  EXPECT_EQ(q.pushed(), OscLineQueue::kSlots);
  auto lines = drain(q);
  ASSERT_EQ(lines.size(), OscLineQueue::kSlots);
  for (uint32_t k = 0; k < lines.size(); ++k) ASSERT_EQ(lines[k], std::to_string(k));
  const std::string too_long(OscLineQueue::kSlotBytes, 'x');
  EXPECT_FALSE(q.push(too_long.c_str(), too_long.size()));
  EXPECT_TRUE(q.push("after", 5));
  EXPECT_EQ(drain(q), std::vector<std::string>{"after"});
}

// One producer thread and this thread as the only consumer; pushes are never retried, so a full
// queue shows up as drops rather than waits.
TEST(OscQueueConcurrency, ProducerAndConsumerNeverWaitAndKeepOrder) {
  OscLineQueue& q = test_queue();
  q.reset();
  constexpr int kLines = 200000;
  std::atomic<bool> done{false};
  std::thread producer([&] {
    for (int k = 0; k < kLines; ++k) {
      const std::string s = std::to_string(k);
      q.push(s.c_str(), s.size());
    }
    done = true;
  });
  long last = -1, got = 0;
  char line[OscLineQueue::kSlotBytes];
  bool ordered = true;
  for (;;) {
    // `done` is read before draining: once it is true every push has already happened, so the
    // drain that follows empties the queue. Reading it after the drain could end the loop with
    // lines still queued.
    const bool finished = done.load();
    while (q.pop(line)) {
      const long v = std::stol(line);
      ordered &= v > last;
      last = v;
      ++got;
    }
    if (finished) break;
  }
  producer.join();
  EXPECT_TRUE(ordered);
  // Every push is either delivered or counted as dropped, and the pushed count matches exactly
  // what was popped.
  EXPECT_EQ(static_cast<uint64_t>(got) + q.dropped(), static_cast<uint64_t>(kLines));
  EXPECT_EQ(static_cast<uint64_t>(got), q.pushed());
}

// The queue is static because the callback is a capture-free lambda. Port 0 lets the system pick a
// port, and port() reports it. 60 matching messages, 60 with another prefix and one bundle make
// 121 datagrams, which yield 62 lines.
TEST(OscReceiverConcurrency, DatagramsReachTheQueueInOrder) {
  static OscLineQueue queue;
  queue.reset();
  plat::DatagramReceiver r;
  std::string error;
  ASSERT_TRUE(r.start(
      "127.0.0.1", 0, [](const uint8_t* d, size_t n, void*) { osc_take_packet(d, n, "vexmira", queue); }, nullptr,
      &error))
      << error;
  ASSERT_GT(r.port(), 0);
  const int fd = udp_socket();
  constexpr int kMessages = 60;
  for (int k = 0; k < kMessages; ++k) {
    ASSERT_TRUE(send_udp(fd, r.port(), osc_typed("/vexmira/mixer", "si", OscBytes().str("blur").i32(k))));
    ASSERT_TRUE(send_udp(fd, r.port(), osc_typed("/elsewhere/mixer", "si", OscBytes().str("blur").i32(k))));
  }
  ASSERT_TRUE(send_udp(fd, r.port(), osc_bundle({kNop, kLog})));
  ::close(fd);
  // Polls every 10 ms for up to about 10 seconds until all 62 lines are pushed, then stops the
  // receiver before draining.
  for (int t = 0; t < 1000 && queue.pushed() < kMessages + 2; ++t)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  r.stop();
  EXPECT_FALSE(r.running());
  const auto lines = drain(queue);
  ASSERT_EQ(lines.size(), static_cast<size_t>(kMessages + 2));
  for (int k = 0; k < kMessages; ++k) EXPECT_EQ(lines[k], "mixer,blur," + std::to_string(k));
  EXPECT_EQ(lines[kMessages], "nop");
  EXPECT_EQ(lines[kMessages + 1], "log,two");
  // received() counts datagrams, including those whose prefix matched nothing: 2 × 60 + 1 = 121.
  EXPECT_EQ(r.received(), static_cast<uint64_t>(2 * kMessages + 1));
}

// A host name is refused without lookup, and port 70000 is above the 16-bit range. A second
// receiver on a port already bound fails with an error text and is left not running; stopping
// twice is allowed.
TEST(OscReceiverTest, RefusesBadAddressesAndTakenPorts) {
  plat::DatagramReceiver a, b;
  std::string error;
  auto ignore = [](const uint8_t*, size_t, void*) {};
  EXPECT_FALSE(a.start("show.example", 0, ignore, nullptr, &error)) << "names are never looked up";
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(a.start("127.0.0.1", 70000, ignore, nullptr, &error));
  ASSERT_TRUE(a.start("127.0.0.1", 0, ignore, nullptr, &error)) << error;
  error.clear();
  EXPECT_FALSE(b.start("127.0.0.1", a.port(), ignore, nullptr, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(b.running());
  a.stop();
  a.stop();
}

}  // namespace
