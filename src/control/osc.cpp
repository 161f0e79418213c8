/*
 * Decodes OSC packets into one reused osc_message and hands each decoded message to a callback.
 * osc_decode_packet enters decode_element, which either recurses into decode_bundle for "#bundle"
 * elements or calls osc_decode_message. That function reads the address with osc_after_string,
 * then fills the arguments through typed_args when a ',' string follows, or through guess_args
 * otherwise. Every failure is reported through osc_trace, which formats nothing unless a sink is
 * set in the one atomic global. All reads are bounded by the end pointer derived from the packet
 * size.
 */
#include "control/osc.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace vx {

namespace {

// The trace sink, the only state kept between calls; atomic because the setter and the decoders
// need not share a thread.
std::atomic<OscTraceSink> g_sink{nullptr};

// Big-endian 32-bit read of four bytes; the shifts are done on unsigned values so the top byte
// cannot overflow a signed int before the final cast.
int32_t be32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                              static_cast<uint32_t>(p[2]) << 8 | p[3]);
}

// Two big-endian words, high first; each is cast to uint32_t before widening so a negative word
// does not sign-extend into the other half.
uint64_t be64(const uint8_t* p) {
  return static_cast<uint64_t>(static_cast<uint32_t>(be32(p))) << 32 | static_cast<uint32_t>(be32(p + 4));
}

// Reinterprets the 32 bits as a float by copying, not through a pointer cast.
float float_bits(int32_t w) {
  float f;
  std::memcpy(&f, &w, sizeof f);
  return f;
}

bool printable(uint8_t c) { return c >= 0x20 && c < 0x7F; }

size_t span(const uint8_t* a, const uint8_t* b) { return static_cast<size_t>(b - a); }

// The words after the address of a message without type tags, one at a time.
bool guess_args(const uint8_t* p, const uint8_t* end, osc_message& m) {
  // Words are read while four bytes remain; a trailing 1 to 3 bytes are ignored.
  while (span(p, end) >= 4) {
    if (m.count == kOscMaxArgs) {
      osc_trace("OSC_Parser: more than %d arguments", kOscMaxArgs);
      return false;
    }
    osc_arg& a = m.args[m.count];
    a = osc_arg();
    const int32_t i = be32(p);
    // Integers are tried first: 0x00000064 reads as 100 and stays an int; 0x3F800000 reads as
    // 1065353216, which is out of range, so it goes on to the float test.
    if (i >= -1000 && i <= 1000000) {
      a.type = kOscInt;
      a.i = i;
      ++m.count;
      p += 4;
      osc_trace("OSC_Parser::HeuristicallyTypeGuessedArgs: Added intetger value");
      continue;
    }
    const double f = float_bits(i);
    // 0x3F800000 passes as 1.0, and 0xBF800000 (int -1082130432) passes as -1.0. NaN fails every
    // comparison, and positive values below 0.000001 are refused, so such words fall through to
    // the string test.
    if (f >= -1000 && f <= 1000000 && (f <= 0 || f >= 0.000001)) {
      a.type = kOscFloat;
      a.f = f;
      ++m.count;
      p += 4;
      osc_trace("OSC_Parser::HeuristicallyTypeGuessedArgs: Added float value");
      continue;
    }
    // The string must be printable, NUL-terminated and zero-padded, ending by `end`; it then
    // consumes every word its padding covers.
    if (osc_is_nice_string(p, end)) {
      a.type = kOscString;
      a.s = reinterpret_cast<const char*>(p);
      a.size = static_cast<uint32_t>(std::strlen(a.s));
      ++m.count;
      osc_trace("OSC_Parser->HeuristicallyTypeGuessedArgs: [A string] \"%s\" ", a.s);
      p = osc_after_string(p, end);
      continue;
    }
    // A word that fits no type is traced and skipped, not counted as an argument.
    osc_trace("OSC_Parser->HeuristicallyTypeGuessedArgs: 0x%x ", static_cast<unsigned>(i));
    p += 4;
  }
  return true;
}

// The arguments a type-tag string announces; `tags` points after its ','.
bool typed_args(const char* tags, const uint8_t* p, const uint8_t* end, osc_message& m) {
  // Captures `p` by reference, so each check measures from the current read position.
  auto need = [&](size_t n) {
    if (span(p, end) >= n) return true;
    osc_trace("OSC_Parser::TypeTaggedArgs: the arguments end before their type tags do");
    return false;
  };
  for (const char* t = tags; *t; ++t) {
    const char c = *t;
    // Tags that carry no data and no value of their own.
    if (c == 'N' || c == 'I' || c == '[' || c == ']') continue;
    if (m.count == kOscMaxArgs) {
      osc_trace("OSC_Parser: more than %d arguments", kOscMaxArgs);
      return false;
    }
    osc_arg& a = m.args[m.count];
    a = osc_arg();
    switch (c) {
      case 'i':
        if (!need(4)) return false;
        a.type = kOscInt;
        a.i = be32(p);
        p += 4;
        break;
      case 'f':
        if (!need(4)) return false;
        a.type = kOscFloat;
        a.f = float_bits(be32(p));
        p += 4;
        break;
      case 'c':
      case 'r':
      case 'm':
        // A character, a colour or MIDI bytes: 32 unsigned bits.
        if (!need(4)) return false;
        // 'r' and 'm' keep the word unsigned, so 0xFF000000 becomes 4278190080 rather than a
        // negative number.
        a.type = c == 'c' ? kOscChar : kOscInt64;
        a.i = static_cast<uint32_t>(be32(p));
        p += 4;
        break;
      // True and false carry no data bytes; they become an int 1 or 0.
      case 'T':
      case 'F':
        a.type = kOscInt;
        a.i = c == 'T';
        break;
      case 'h':
      case 't':
        if (!need(8)) return false;
        a.type = c == 'h' ? kOscInt64 : kOscTimeTag;
        a.i = static_cast<int64_t>(be64(p));
        p += 8;
        if (c == 'h') osc_trace("OSC_Parser::TypeTaggedArgs: [A 64-bit int] ");
        break;
      case 'd': {
        if (!need(8)) return false;
        const uint64_t bits = be64(p);
        // The eight bytes are copied straight into `f`, which is a 64-bit double.
        std::memcpy(&a.f, &bits, sizeof a.f);
        a.type = kOscDouble;
        p += 8;
        osc_trace("OSC_Parser::TypeTaggedArgs: [A 64-bit float] ");
        break;
      }
      case 's':
      case 'S': {
        const uint8_t* next = osc_after_string(p, end);
        if (!next) {
          osc_trace("OSC_Parser::TypeTaggedArgs: Type tag said this arg is a string but it's not!");
          return false;
        }
        a.type = kOscString;
        a.s = reinterpret_cast<const char*>(p);
        a.size = static_cast<uint32_t>(std::strlen(a.s));
        osc_trace("OSC_Parser::TypeTaggedArgs: [A string] \"%s\" ", a.s);
        p = next;
        break;
      }
      case 'b': {
        if (!need(4)) return false;
        const int32_t n = be32(p);
        p += 4;
        // The size and its padding must both lie inside the message.
        if (n < 0 || static_cast<size_t>(n) > span(p, end) || ((static_cast<size_t>(n) + 3) & ~size_t{3}) > span(p, end)) {
          osc_trace("OSC_Parser::TypeTaggedArgs: blob of %d bytes does not fit", n);
          return false;
        }
        a.type = kOscBlob;
        a.s = reinterpret_cast<const char*>(p);
        a.size = static_cast<uint32_t>(n);
        // The payload is padded to a multiple of 4: after the size word, a 5-byte blob advances 8
        // bytes and an empty blob advances none.
        p += (static_cast<size_t>(n) + 3) & ~size_t{3};
        break;
      }
      default:
        osc_trace("OSC_Parser::TypeTaggedArgs: [Unrecognized type tag %c]", printable(static_cast<uint8_t>(c)) ? c : '?');
        return false;
    }
    ++m.count;
  }
  return true;
}

// Compares eight bytes, so the NUL after "#bundle" must be present too.
bool is_bundle(const uint8_t* p, size_t n) { return n >= 8 && std::memcmp(p, "#bundle", 8) == 0; }

int decode_bundle(const uint8_t* p, size_t n, int depth, OscMessageFn fn, void* ctx, osc_message& m);

// The packet itself is depth 0, so a top-level bundle is decoded at depth 1. Returns the number of
// messages delivered, which is 0 for a message that fails.
int decode_element(const uint8_t* p, size_t n, int depth, OscMessageFn fn, void* ctx, osc_message& m) {
  if (is_bundle(p, n)) return decode_bundle(p, n, depth + 1, fn, ctx, m);
  if (!osc_decode_message(p, n, m)) return 0;
  fn(m, ctx);
  return 1;
}

int decode_bundle(const uint8_t* p, size_t n, int depth, OscMessageFn fn, void* ctx, osc_message& m) {
  // With kOscMaxDepth at 16, sixteen nested bundles decode and a seventeenth fails, with nothing
  // from it delivered.
  if (depth > kOscMaxDepth) {
    osc_trace("OSC_Parser: bundles nested more than %d deep", kOscMaxDepth);
    return 0;
  }
  // The first 16 bytes are "#bundle\0" and the 8-byte time tag; a bundle of exactly 16 bytes is
  // valid and delivers nothing.
  if (n % 4 != 0 || n < 16) {
    osc_trace("OSC_Parser: bundle of %zu bytes", n);
    return 0;
  }
  // The time tag (8 bytes after "#bundle") is not waited for: elements apply when they arrive.
  const uint8_t* q = p + 16;
  const uint8_t* end = p + n;
  int delivered = 0;
  while (span(q, end) >= 4) {
    const int32_t size = be32(q);
    q += 4;
    // Example: with 12 bytes left after the size word, a size of 16 (too large) or 6 (not a
    // multiple of 4) ends the bundle here.
    if (size < 0 || size % 4 != 0 || static_cast<size_t>(size) > span(q, end)) {
      osc_trace("OSC_Parser: bundle element of %d bytes with %zu left; the rest of the bundle is dropped", size,
                span(q, end));
      return delivered;
    }
    // A malformed message inside a correctly sized element only adds 0; the loop goes on to the
    // next element.
    delivered += decode_element(q, static_cast<size_t>(size), depth, fn, ctx, m);
    q += size;
  }
  return delivered;
}

}  // namespace

void osc_set_trace_sink(OscTraceSink sink) { g_sink.store(sink); }

bool osc_tracing() { return g_sink.load(std::memory_order_relaxed) != nullptr; }

// Lines longer than 255 characters are cut by vsnprintf, and the sink receives the truncated line.
void osc_trace(const char* fmt, ...) {
  const OscTraceSink sink = g_sink.load(std::memory_order_relaxed);
  if (!sink) return;
  char line[256];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  sink(line);
}

const uint8_t* osc_after_string(const uint8_t* start, const uint8_t* end) {
  if (end < start || span(start, end) % 4 != 0) {
    osc_trace("OSC_Parser->DataAfterAlignedString: Error, bad boundary");
    return nullptr;
  }
  // The NUL is searched for only within the span, so an unterminated string never causes a read
  // past `end`.
  const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(start, 0, span(start, end)));
  if (!nul) {
    osc_trace("OSC_Parser->DataAfterAlignedString: Error, unreasonably long string");
    return nullptr;
  }
  // The span is a multiple of 4, so the padded end never lies past `end`.
  const uint8_t* after = start + (span(start, nul) / 4 + 1) * 4;
  // Example: "abc" has its NUL at offset 3 and ends at 4; "abcd" has its NUL at 4 and ends at 8,
  // with three zero bytes checked. Every padding byte must be zero.
  for (const uint8_t* q = nul + 1; q < after; ++q)
    if (*q) {
      osc_trace("OSC_Parser->DataAfterAlignedString: Error, incorrectly padded string.");
      return nullptr;
    }
  return after;
}

bool osc_is_nice_string(const uint8_t* start, const uint8_t* end) {
  if (end < start || span(start, end) % 4 != 0) {
    osc_trace("OSC_Parser->IsNiceString: Internal error: IsNiceString: bad boundary");
    return false;
  }
  const uint8_t* q = start;
  // Stops at the first NUL; any byte outside 0x20..0x7E before it means the string is not
  // printable.
  while (q < end && *q)
    if (!printable(*q++)) return false;
  // Reaching `end` means no NUL was found. An empty string, whose NUL comes first, passes when the
  // rest of its word is zero.
  if (q == end) return false;
  const uint8_t* after = start + (span(start, q) / 4 + 1) * 4;
  for (++q; q < after; ++q)
    if (*q) return false;
  return true;
}

bool osc_decode_message(const uint8_t* data, size_t size, osc_message& out) {
  // Cleared first, so a rejected address leaves no address and no arguments from an earlier decode
  // in the reused record.
  out.address = nullptr;
  out.typed = false;
  out.count = 0;
  if (!data) return false;
  const uint8_t* end = data + size;
  const uint8_t* p = osc_after_string(data, end);
  if (!p) return false;
  out.address = reinterpret_cast<const char*>(data);
  // Only a ',' at the start of the string after the address marks a type-tag string. A message
  // that ends at its address decodes as untyped with count 0.
  if (p < end && *p == ',') {
    const uint8_t* args = osc_after_string(p, end);
    if (!args) return false;
    out.typed = true;
    return typed_args(reinterpret_cast<const char*>(p + 1), args, end, out);
  }
  return guess_args(p, end, out);
}

int osc_decode_packet(const uint8_t* data, size_t size, OscMessageFn fn, void* ctx) {
  // A null packet or a null callback delivers nothing.
  if (!data || !fn) return 0;
  // One message record per packet, reused for every message of its bundles.
  osc_message m;
  // The callback's record is overwritten by the next message, so the callback must copy anything
  // it keeps.
  return decode_element(data, size, 0, fn, ctx, m);
}

}  // namespace vx
