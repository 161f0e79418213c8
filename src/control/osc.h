// The OSC packet decoder: messages with or without a type-tag string, and bundles.
//
// A message is an address string, then either a type-tag string (",iif...") and the arguments
// it announces, or bare 32-bit words whose types are guessed one word at a time. Strings are
// OSC strings: the characters, a NUL, then NULs up to a multiple of 4 bytes. Numbers are
// big-endian. A bundle is "#bundle", a time tag and size-prefixed elements, each a message or
// another bundle; elements are handed on in order and the time tags are not waited for.
//
// Nothing is read outside the bytes given; strings point into them. The decoder keeps no
// state besides the message being decoded, so any thread may run it.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vx {

enum OscArgType : uint8_t {
  kOscInt = 3,      // 'i', 'T' (1), 'F' (0); guessed integers
  kOscFloat = 4,    // 'f'; guessed floats
  kOscString = 5,   // 's', 'S'; guessed strings
  kOscInt64 = 6,    // 'h', and the unsigned 32-bit 'r' (colour) and 'm' (MIDI bytes)
  kOscDouble = 7,   // 'd'
  kOscBlob = 8,     // 'b'
  kOscChar = 9,     // 'c'
  kOscTimeTag = 10  // 't'
};

struct osc_arg {
  uint8_t type = 0;
  int64_t i = 0;            // kOscInt, kOscInt64, kOscChar; kOscTimeTag holds the 64 bits
  double f = 0;             // kOscFloat, kOscDouble
  const char* s = nullptr;  // kOscString: NUL-terminated inside the packet; kOscBlob: the bytes
  uint32_t size = 0;        // string length or blob size
};

// More arguments than this make a message fail: no action needs as many.
constexpr int kOscMaxArgs = 64;

struct osc_message {
  const char* address = nullptr;  // NUL-terminated inside the packet
  bool typed = false;             // had a type-tag string
  int count = 0;
  osc_arg args[kOscMaxArgs];
};

// The debug channel: every decoder trace goes here; null (the default) keeps it silent.
using OscTraceSink = void (*)(const char* line);
void osc_set_trace_sink(OscTraceSink sink);
bool osc_tracing();
// Formats a trace line and hands it to the sink (nothing is formatted while it is silent).
void osc_trace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The position after the OSC string at `start`, or null (traced) when the span to `end` is not
// a multiple of 4 bytes, no NUL comes before `end`, or the padding holds other bytes.
const uint8_t* osc_after_string(const uint8_t* start, const uint8_t* end);
// True when a printable OSC string starts at `start` and ends, padded, by `end`.
bool osc_is_nice_string(const uint8_t* start, const uint8_t* end);

// Decodes one message. False (traced) when it is malformed: the address is not a proper OSC
// string, a typed argument runs past the end, a type tag is unknown, a typed string is not a
// string, or there are more than kOscMaxArgs arguments. Untyped words that fit no type are
// skipped, as the guessing rules say.
bool osc_decode_message(const uint8_t* data, size_t size, osc_message& out);

// Decodes a packet (a message or a bundle) and calls `fn` for every message in order.
// A bundle element whose size is negative, not a multiple of 4 or larger than what is left
// ends its bundle (the elements before it are delivered); a malformed message is skipped.
// Bundles nest up to kOscMaxDepth deep. Returns the number of messages delivered.
using OscMessageFn = void (*)(const osc_message& m, void* ctx);
constexpr int kOscMaxDepth = 16;
int osc_decode_packet(const uint8_t* data, size_t size, OscMessageFn fn, void* ctx);

}  // namespace vx
