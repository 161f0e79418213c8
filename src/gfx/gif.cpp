/*
 * Converts between GIF bytes and a `gif_file`, which holds the screen header, the global colour
 * table and an ordered list of extension and image blocks whose images carry one palette index per
 * pixel in display order. gif_read loads a data file and hands it to gif_parse, which walks the
 * blocks and unpacks each image with gif_lzw_decode. Writing goes the other way: gif_create and
 * gif_add_frame build the block list, and gif_encode (used by gif_write) packs each image with
 * gif_lzw_encode. gif_compose replays the blocks onto a 32-bit canvas, applying each graphic
 * control block to the image that follows it, and yields one picture per image.
 */
#include "gfx/gif.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/alloc.h"
#include "core/log.h"
#include "data/datafile.h"
#include "gfx/quantize.h"
#include "platform/files.h"

namespace vx {

namespace {

// Codes are at most 12 bits wide, so both LZW dictionaries stop growing at 4096 entries.
constexpr int kMaxCodes = 4096;

// Little-endian, as every 16-bit GIF field is; the caller has checked that two bytes remain.
int rd16(const uint8_t* p) { return p[0] | (p[1] << 8); }

void put16(std::vector<uint8_t>& out, int v) {
  out.push_back(static_cast<uint8_t>(v & 0xFF));
  out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

// Size bits of a table flag: the table holds 2 << bits entries.
int table_bits(int count) {
  // Smallest size field whose table (2 << bits) holds `count`, capped at 7 (256 entries): 100
  // colours give 6 (128 entries), and 0 or 1 colour give 0 (2 entries).
  int bits = 0;
  while ((2 << bits) < count && bits < 7) ++bits;
  return bits;
}

bool read_table(const uint8_t* data, size_t size, size_t& pos, int bits, gif_colour_table& t) {
  const int n = 2 << bits;
  // Comparing against the room left avoids overflow in pos + n * 3; the caller keeps pos <= size,
  // and n is 2..256.
  if (size - pos < static_cast<size_t>(n) * 3) return false;
  t.count = n;
  std::memcpy(t.rgb, data + pos, static_cast<size_t>(n) * 3);
  pos += static_cast<size_t>(n) * 3;
  return true;
}

void write_table(std::vector<uint8_t>& out, const gif_colour_table& t) {
  // The stored size must be a power of two, so the table is padded with black entries: 100 colours
  // are written as 128 entries.
  const int n = 2 << table_bits(t.count);
  for (int i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c) out.push_back(i < t.count ? t.rgb[i][c] : 0);
}

// Display row of the k-th row in the file of an interlaced image: every 8th row from 0,
// every 8th from 4, every 4th from 2, every 2nd from 1.
int interlaced_row(int k, int height) {
  // Example, height 10: pass 0 has rows 0 and 8, pass 1 row 4, pass 2 rows 2 and 6, pass 3 the odd
  // rows, so file row 3 lands on display row 2.
  static constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    const int rows = height > kStart[pass] ? (height - kStart[pass] + kStep[pass] - 1) / kStep[pass] : 0;
    if (k < rows) return kStart[pass] + k * kStep[pass];
    k -= rows;
  }
  // Only reached when k is not below height.
  return 0;
}

// Skips (or collects) a chain of data sub-blocks; false when the chain runs past the end.
bool read_sub_blocks(const uint8_t* data, size_t size, size_t& pos, std::vector<std::vector<uint8_t>>* keep) {
  for (;;) {
    // A chain is a length byte and that many bytes, repeated until a zero length; with `keep` null
    // the bytes are only skipped.
    if (pos >= size) return false;
    const size_t n = data[pos++];
    if (n == 0) return true;
    if (size - pos < n) return false;
    if (keep) keep->emplace_back(data + pos, data + pos + n);
    pos += n;
  }
}

// Packs codes LSB first into sub-blocks of at most 255 bytes.
struct BitWriter {
  std::vector<uint8_t>& out;
  // Bytes of the sub-block being filled; they go out with their length byte once 255 gather or at
  // finish.
  uint8_t block[255];
  int fill = 0;
  // Bits not yet forming a whole byte, lowest first; fewer than 8 stay between calls, so a 12-bit
  // code always fits.
  uint32_t acc = 0;
  int bits = 0;

  explicit BitWriter(std::vector<uint8_t>& o) : out(o) {}
  void byte(uint8_t b) {
    block[fill++] = b;
    if (fill == 255) flush_block();
  }
  void flush_block() {
    if (fill == 0) return;
    out.push_back(static_cast<uint8_t>(fill));
    out.insert(out.end(), block, block + fill);
    fill = 0;
  }
  void put(int code, int size) {
    acc |= static_cast<uint32_t>(code) << bits;
    bits += size;
    while (bits >= 8) {
      byte(static_cast<uint8_t>(acc & 0xFF));
      acc >>= 8;
      bits -= 8;
    }
  }
  void finish() {
    // Pads the last partial byte with zero bits, writes the pending sub-block and the zero-length
    // terminator. It must come after the last put.
    if (bits > 0) byte(static_cast<uint8_t>(acc & 0xFF));
    acc = 0;
    bits = 0;
    flush_block();
    out.push_back(0);
  }
};

}  // namespace

// ---- LZW ------------------------------------------------------------------------------

void gif_lzw_encode(const uint8_t* indices, size_t count, int min_code_size, std::vector<uint8_t>& out) {
  // Codes below `clear` are the single-byte roots; the first string code is clear + 2.
  const int clear = 1 << min_code_size, eoi = clear + 1;
  // Open addressing over (prefix, byte) pairs; 8192 slots for at most 4096 strings.
  constexpr int kSlots = 8192;
  // A key is (prefix code << 8) | byte, below 2^20 because prefixes stay under 4096; -1 marks a
  // free slot and `codes` holds the code given to that string.
  std::vector<int32_t> keys(kSlots, -1);
  std::vector<int16_t> codes(kSlots, 0);
  // `next` is the code the next new string gets, `size` the bit width of each emitted code.
  int next = clear + 2, size = min_code_size + 1;
  BitWriter w(out);
  auto reset = [&] {
    std::fill(keys.begin(), keys.end(), -1);
    next = clear + 2;
    size = min_code_size + 1;
  };
  // After each emitted string the decoder adds a table entry one code later than we do,
  // so the code size grows once `next` has passed the size's range.
  auto grow = [&] {
    if (next > (1 << size) && size < 12) ++size;
  };
  w.put(clear, size);
  // Empty input still yields a valid stream: a clear code followed by end-of-information.
  if (count > 0) {
    int prefix = indices[0];
    for (size_t i = 1; i < count; ++i) {
      const int c = indices[i];
      const int32_t key = (prefix << 8) | c;
      // A multiplicative hash keeps the top 13 bits of the 32-bit product (8192 slots). At most
      // 4096 keys are stored before a reset, so linear probing always reaches a free slot or the
      // key.
      int slot = static_cast<int>((static_cast<uint32_t>(key) * 2654435761u) >> 19) & (kSlots - 1);
      while (keys[slot] != -1 && keys[slot] != key) slot = (slot + 1) & (kSlots - 1);
      // The current string plus this byte is already known, so the match keeps growing.
      if (keys[slot] == key) {
        prefix = codes[slot];
        continue;
      }
      // The longest match is written out, and the match extended by this byte becomes a new
      // string.
      w.put(prefix, size);
      keys[slot] = key;
      codes[slot] = static_cast<int16_t>(next++);
      grow();
      // When the table is full the clear code is sent at the current (12-bit) width and both sides
      // start again from the roots.
      if (next == kMaxCodes) {
        w.put(clear, size);
        reset();
      }
      prefix = c;
    }
    // The final string's code counts as a table entry in the width bookkeeping, so
    // end-of-information is written at the width the decoder will read it with. With min_code_size
    // 8, codes stay 9 bits until entry 512 has been added (next 513).
    w.put(prefix, size);
    ++next;
    grow();
  }
  w.put(eoi, size);
  w.finish();
}

bool gif_lzw_decode(const uint8_t* data, size_t size, size_t& pos, int min_code_size, uint8_t* indices,
                    size_t count) {
  const int clear = 1 << min_code_size, eoi = clear + 1;
  // Each code's string is kept as its prefix code, its last byte (`suffix`) and its first byte
  // (`first`); `stack` reverses a string walked from its end.
  uint16_t prefix[kMaxCodes];
  uint8_t suffix[kMaxCodes], first[kMaxCodes];
  uint8_t stack[kMaxCodes + 1];
  for (int i = 0; i < clear; ++i) {
    prefix[i] = 0;
    suffix[i] = first[i] = static_cast<uint8_t>(i);
  }
  // `prev` is -1 right after a clear, when the next code must be a root.
  int next = clear + 2, code_size = min_code_size + 1, prev = -1;
  uint32_t acc = 0;
  int bits = 0;
  size_t written = 0;
  bool done = false;

  // Follows the prefix chain back to a root, collecting bytes in reverse, then writes them
  // forwards; output past `count` is dropped.
  auto emit = [&](int code) {
    int n = 0;
    while (code >= clear) {
      stack[n++] = suffix[code];
      code = prefix[code];
    }
    stack[n++] = static_cast<uint8_t>(code);
    while (n > 0 && written < count) indices[written++] = stack[--n];
  };
  auto step = [&](int code) {
    if (code == clear) {
      next = clear + 2;
      code_size = min_code_size + 1;
      prev = -1;
      return;
    }
    if (code == eoi) {
      done = true;
      return;
    }
    if (prev < 0) {
      // Clear and end-of-information are handled above, so any code here above `clear` has not
      // been defined yet; decoding stops.
      if (code > clear) {  // a string before any was made
        done = true;
        return;
      }
      emit(code);
      prev = code;
      return;
    }
    // A known code: the new entry is the previous string plus this string's first byte. Once the
    // table is full no entry is added, but the code is still output.
    if (code < next) {
      if (next < kMaxCodes) {
        prefix[next] = static_cast<uint16_t>(prev);
        suffix[next] = first[code];
        first[next] = first[prev];
        ++next;
      }
    } else if (code == next && next < kMaxCodes) {
      prefix[next] = static_cast<uint16_t>(prev);
      suffix[next] = first[prev];
      first[next] = first[prev];
      ++next;
    } else {
      done = true;
      return;
    }
    emit(code);
    prev = code;
    // Example: 9-bit codes give way to 10-bit ones right after entry 511 is added, when next
    // reaches 512.
    if (next == (1 << code_size) && code_size < 12) ++code_size;
  };

  // The sub-blocks are read here, so the loop keeps consuming them after decoding stops and leaves
  // `pos` past the terminator. True only at the terminator; truncated data gives false with pos at
  // the end.
  for (;;) {
    if (pos >= size) return false;
    const size_t n = data[pos++];
    if (n == 0) return true;
    if (size - pos < n) {
      pos = size;
      return false;
    }
    for (size_t i = 0; i < n && !done; ++i) {
      acc |= static_cast<uint32_t>(data[pos + i]) << bits;
      bits += 8;
      while (bits >= code_size && !done) {
        // Codes are taken from the low bits first, matching BitWriter.
        const int code = static_cast<int>(acc & ((1u << code_size) - 1));
        acc >>= code_size;
        bits -= code_size;
        step(code);
        // Codes after the last pixel are ignored.
        if (written >= count) done = true;
      }
    }
    pos += n;
  }
}

// ---- Reading --------------------------------------------------------------------------

bool gif_parse(const uint8_t* data, size_t size, gif_file& out, int64_t max_pixels) {
  // Starts from an empty result so nothing from an earlier use survives.
  out = gif_file();
  // Thirteen bytes cover the signature and the logical screen descriptor.
  if (!data || size < 13 || std::memcmp(data, "GIF", 3) != 0) return false;
  std::memcpy(out.signature, data, 6);
  out.signature[6] = 0;
  out.width = rd16(data + 6);
  out.height = rd16(data + 8);
  const int flags = data[10];
  out.background = data[11];
  out.aspect = data[12];
  out.colour_resolution = ((flags >> 4) & 7) + 1;
  size_t pos = 13;
  if ((flags & 0x80) && !read_table(data, size, pos, flags & 7, out.global)) return false;
  // The limit covers the pixels of all images together; going beyond it fails the whole parse.
  int64_t budget = max_pixels;
  try {
    // A block that is truncated or malformed ends the loop, but what was read before it is kept
    // and the parse still succeeds.
    while (pos < size) {
      const uint8_t intro = data[pos++];
      if (intro == ';') break;
      if (intro == '!') {
        if (pos >= size) break;
        gif_block b;
        b.extension.code = data[pos++];
        if (!read_sub_blocks(data, size, pos, &b.extension.sub_blocks)) break;
        out.blocks.push_back(std::move(b));
      } else if (intro == ',') {
        // Nine descriptor bytes, plus one so there is a byte left after them.
        if (size - pos < 10) break;
        gif_block b;
        b.is_image = true;
        gif_image& im = b.image;
        im.left = rd16(data + pos);
        im.top = rd16(data + pos + 2);
        im.width = rd16(data + pos + 4);
        im.height = rd16(data + pos + 6);
        const int f = data[pos + 8];
        pos += 9;
        im.interlaced = (f & 0x40) != 0;
        if ((f & 0x80) && !read_table(data, size, pos, f & 7, im.local)) break;
        if (pos >= size) break;
        im.min_code_size = data[pos++];
        // Sizes 1..11 keep clear + 2 within the 4096-code table.
        if (im.min_code_size < 1 || im.min_code_size > 11) break;
        const int64_t n = int64_t{im.width} * im.height;
        if (n > budget) return false;
        budget -= n;
        // Zero-filled, so pixels that truncated data never reaches read as index 0.
        std::vector<uint8_t> rows(static_cast<size_t>(n), 0);
        const bool whole = gif_lzw_decode(data, size, pos, im.min_code_size, rows.data(), rows.size());
        // Interlaced images arrive in pass order; each file row is copied to its display row.
        if (im.interlaced && n > 0) {
          im.pixels.assign(rows.size(), 0);
          for (int k = 0; k < im.height; ++k)
            std::memcpy(&im.pixels[static_cast<size_t>(interlaced_row(k, im.height)) * im.width],
                        &rows[static_cast<size_t>(k) * im.width], static_cast<size_t>(im.width));
        } else {
          im.pixels = std::move(rows);
        }
        out.blocks.push_back(std::move(b));
        // A truncated image is kept as decoded so far, and nothing after it is read.
        if (!whole) break;
      } else {
        break;  // not a block: what follows cannot be trusted
      }
    }
  } catch (const std::bad_alloc&) {
    out = gif_file();
    return false;
  }
  return true;
}

std::unique_ptr<gif_file> gif_read(const char* name) {
  uint8_t* buf = nullptr;
  const int64_t n = read_data_file_checked(name, &buf);
  if (n < 0) return nullptr;
  // A null pointer here counts as failure through `ok`; the buffer is freed on either outcome.
  std::unique_ptr<gif_file> g(new (std::nothrow) gif_file);
  const bool ok = g && gif_parse(buf, static_cast<size_t>(n), *g);
  engine_free(buf);
  alloc_failed = false;
  if (!ok) return nullptr;
  return g;
}

// ---- Writing --------------------------------------------------------------------------

namespace {

// A fixed 3-3-2 palette: red from bits 0-2 in steps of 32, green from bits 3-5, blue from bits
// 6-7. Index 0xFF gives 224, 224, 192.
void default_table(gif_colour_table& t) {
  t.count = 256;
  for (int i = 0; i < 256; ++i) {
    t.rgb[i][0] = static_cast<uint8_t>((i & 7) * 32);
    t.rgb[i][1] = static_cast<uint8_t>((i & 0x38) * 4);
    t.rgb[i][2] = static_cast<uint8_t>(i & 0xC0);
  }
}

// Each stored block is split into pieces of at most 255 bytes (300 bytes become 255 + 45), and the
// whole chain shares one terminator.
void write_sub_blocks(std::vector<uint8_t>& out, const std::vector<std::vector<uint8_t>>& blocks) {
  for (const auto& b : blocks)
    for (size_t at = 0; at < b.size(); at += 255) {
      const size_t n = std::min<size_t>(255, b.size() - at);
      out.push_back(static_cast<uint8_t>(n));
      out.insert(out.end(), b.begin() + static_cast<ptrdiff_t>(at), b.begin() + static_cast<ptrdiff_t>(at + n));
    }
  out.push_back(0);
}

void write_image(std::vector<uint8_t>& out, const gif_image& im) {
  out.push_back(',');
  put16(out, im.left);
  put16(out, im.top);
  put16(out, im.width);
  put16(out, im.height);
  uint8_t f = im.interlaced ? 0x40 : 0;
  if (im.local.count > 0) f |= static_cast<uint8_t>(0x80 | table_bits(im.local.count));
  out.push_back(f);
  if (im.local.count > 0) write_table(out, im.local);
  // The image is encoded at its full size: pixels missing from a short vector are written as 0,
  // and extra ones are ignored.
  const size_t n = static_cast<size_t>(im.width) * static_cast<size_t>(im.height);
  const size_t have = std::min(n, im.pixels.size());
  // The code size must cover every index written, whatever the model says.
  int top = 0;
  for (size_t i = 0; i < have; ++i) top = std::max<int>(top, im.pixels[i]);
  // The width is at least 2 and raised until 2^mcs exceeds the largest index. Example: a largest
  // index of 200 with min_code_size 2 gives 8.
  int mcs = std::clamp(im.min_code_size, 2, 8);
  while ((1 << mcs) <= top) ++mcs;
  out.push_back(static_cast<uint8_t>(mcs));
  std::vector<uint8_t> rows(n, 0);
  // The inverse of the parse: file row k takes display row interlaced_row(k).
  if (im.interlaced) {
    for (int k = 0; k < im.height; ++k) {
      const size_t src = static_cast<size_t>(interlaced_row(k, im.height)) * im.width;
      for (int x = 0; x < im.width; ++x)
        if (src + x < have) rows[static_cast<size_t>(k) * im.width + x] = im.pixels[src + x];
    }
  } else {
    std::copy(im.pixels.begin(), im.pixels.begin() + static_cast<ptrdiff_t>(have), rows.begin());
  }
  gif_lzw_encode(rows.data(), rows.size(), mcs, out);
}

}  // namespace

std::unique_ptr<gif_file> gif_create(int width, int height, int loop) {
  std::unique_ptr<gif_file> g(new (std::nothrow) gif_file);
  if (!g) return nullptr;
  // Both sizes are stored as 16-bit fields.
  g->width = std::clamp(width, 0, 65535);
  g->height = std::clamp(height, 0, 65535);
  g->colour_resolution = 8;
  default_table(g->global);
  // A negative loop count adds no application block; otherwise the count goes in its second
  // sub-block as 1 followed by the low and high bytes.
  if (loop >= 0) {
    gif_block b;
    b.extension.code = 0xFF;
    const char* app = "NETSCAPE2.0";
    b.extension.sub_blocks.emplace_back(app, app + 11);
    b.extension.sub_blocks.push_back(
        {1, static_cast<uint8_t>(loop & 0xFF), static_cast<uint8_t>((loop >> 8) & 0xFF)});
    g->blocks.push_back(std::move(b));
  }
  return g;
}

bool gif_add_frame(gif_file& gif, const picture& frame, int delay) {
  // Every frame must be a colour picture of the screen's size, and the screen must not be empty.
  if (frame.format != kPicColour || !frame.pixels || frame.width != gif.width || frame.height != gif.height ||
      gif.width <= 0 || gif.height <= 0)
    return false;
  delay = std::clamp(delay, 0, 65535);
  try {
    gif_block gce;
    gce.extension.code = 0xF9;
    // Graphic control fields: packed flags 0 (no transparency, disposal 0), the delay as two
    // bytes, and a transparent index of 0.
    gce.extension.sub_blocks.push_back(
        {0, static_cast<uint8_t>(delay & 0xFF), static_cast<uint8_t>(delay >> 8), 0});
    gif_block img;
    img.is_image = true;
    gif_image& im = img.image;
    im.width = gif.width;
    im.height = gif.height;
    im.min_code_size = 8;
    im.pixels.resize(static_cast<size_t>(gif.width) * gif.height);
    im.local.count = 256;
    // Each frame gets its own 256-entry local table; a failed quantization leaves `gif` untouched.
    if (quantize_colours(frame.px(), im.pixels.size(), 256, im.local.rgb, im.pixels.data()) < 0) return false;
    // After the reserve, neither push can reallocate, so the two blocks are added together or, if
    // the reserve throws, not at all.
    gif.blocks.reserve(gif.blocks.size() + 2);
    gif.blocks.push_back(std::move(gce));
    gif.blocks.push_back(std::move(img));
  } catch (const std::bad_alloc&) {
    log_message("gif alloc error %d %d", gif.width, gif.height);
    return false;
  }
  return true;
}

bool gif_encode(const gif_file& gif, std::vector<uint8_t>& out) {
  out.clear();
  try {
    static constexpr uint8_t kSignature[6] = {'G', 'I', 'F', '8', '9', 'a'};
    out.assign(kSignature, kSignature + 6);
    put16(out, gif.width);
    put16(out, gif.height);
    // The colour resolution is stored minus one in bits 4-6.
    uint8_t f = static_cast<uint8_t>((std::clamp(gif.colour_resolution, 1, 8) - 1) << 4);
    if (gif.global.count > 0) f |= static_cast<uint8_t>(0x80 | table_bits(gif.global.count));
    out.push_back(f);
    out.push_back(static_cast<uint8_t>(gif.background));
    out.push_back(static_cast<uint8_t>(gif.aspect));
    if (gif.global.count > 0) write_table(out, gif.global);
    for (const gif_block& b : gif.blocks) {
      if (b.is_image) {
        write_image(out, b.image);
      } else {
        out.push_back('!');
        out.push_back(b.extension.code);
        write_sub_blocks(out, b.extension.sub_blocks);
      }
    }
    out.push_back(';');
  } catch (const std::bad_alloc&) {
    out.clear();
    log_message("gif alloc error");
    return false;
  }
  return true;
}

bool gif_write(const char* path, const gif_file& gif) {
  std::vector<uint8_t> bytes;
  if (!path || !gif_encode(gif, bytes)) return false;
  // The file is only written when encoding succeeded.
  return plat::write_file_atomic(path, bytes.data(), bytes.size());
}

// ---- Composing ------------------------------------------------------------------------

gif_frames::~gif_frames() { clear(); }

void gif_frames::clear() {
  for (picture& p : frames) free_picture(p);
  frames.clear();
  delays.clear();
}

bool gif_compose(const gif_file& gif, gif_frames& out, int64_t max_bytes) {
  out.clear();
  const int w = gif.width, h = gif.height;
  // The whole screen must fit the picture size limit, and at least one 4-byte-per-pixel frame must
  // fit max_bytes.
  if (w <= 0 || h <= 0 || int64_t{w} * h > kMaxPicturePixels || int64_t{w} * h * 4 > max_bytes) return false;
  const size_t n = static_cast<size_t>(w) * h;
  const int64_t frame_bytes = static_cast<int64_t>(n) * 4;
  // Uncovered screen is white with alpha 0 unless the background colour shows; an index
  // beyond its table draws transparent black. This is what FFmpeg's decoder makes of every
  // case, so frames can be compared with its output bit for bit.
  constexpr uint32_t kClear = 0x00FFFFFFu;
  // Opaque 0xAARRGGBB from the table; an index at or beyond the table's count gives 0.
  auto colour = [](const gif_colour_table& t, int i) -> uint32_t {
    return i < t.count ? 0xFF000000u | uint32_t{t.rgb[i][0]} << 16 | uint32_t{t.rgb[i][1]} << 8 | t.rgb[i][2] : 0u;
  };
  const uint32_t background = gif.global.count > 0 ? colour(gif.global, gif.background) : kClear;
  try {
    std::vector<uint32_t> canvas(n, 0), saved;
    // Graphic control of the next image.
    int delay = 0, transparent = -1, disposal = 0;
    // What the previous image asked to be done with its rectangle before the next is drawn.
    int prev_disposal = 0, px0 = 0, py0 = 0, px1 = 0, py1 = 0;
    uint32_t prev_fill = kClear;
    for (const gif_block& b : gif.blocks) {
      if (!b.is_image) {
        const auto& sb = b.extension.sub_blocks;
        // The first sub-block must hold the packed byte, the two delay bytes and the transparent
        // index; disposal sits in bits 2-4.
        if (b.extension.code == 0xF9 && !sb.empty() && sb[0].size() >= 4) {
          const auto& d = sb[0];
          disposal = (d[0] >> 2) & 7;
          delay = d[1] | (d[2] << 8);
          transparent = (d[0] & 1) ? d[3] : -1;
        }
        continue;
      }
      const gif_image& im = b.image;
      const gif_colour_table& t = im.local.count > 0 ? im.local : gif.global;
      // Stops before the frame that would exceed max_bytes, keeping the earlier frames.
      if (static_cast<int64_t>(out.frames.size() + 1) * frame_bytes > max_bytes) break;
      // The image clipped to the screen.
      const int x0 = std::min(im.left, w), y0 = std::min(im.top, h);
      const int x1 = std::min(im.left + im.width, w), y1 = std::min(im.top + im.height, h);
      // The first frame starts from the background colour only when it has no transparent index
      // and a global table exists.
      if (out.frames.empty()) {
        std::fill(canvas.begin(), canvas.end(), transparent < 0 && gif.global.count > 0 ? background : kClear);
      } else if (prev_disposal == 2) {
        for (int y = py0; y < py1; ++y)
          std::fill(&canvas[static_cast<size_t>(y) * w + px0], &canvas[static_cast<size_t>(y) * w + px1], prev_fill);
      } else if (prev_disposal == 3 && saved.size() == n) {
        for (int y = py0; y < py1; ++y)
          std::copy(&saved[static_cast<size_t>(y) * w + px0], &saved[static_cast<size_t>(y) * w + px1],
                    &canvas[static_cast<size_t>(y) * w + px0]);
      }
      prev_disposal = disposal;
      px0 = x0, py0 = y0, px1 = x1, py1 = y1;
      prev_fill = transparent >= 0 ? kClear : background;
      // Saved before drawing, so a later restore removes this image.
      if (disposal == 3) saved = canvas;
      for (int y = y0; y < y1; ++y) {
        // Offset into the image for the first visible pixel of this row.
        const uint8_t* src = &im.pixels[static_cast<size_t>(y - im.top) * im.width + (x0 - im.left)];
        uint32_t* dst = &canvas[static_cast<size_t>(y) * w];
        for (int x = x0; x < x1; ++x, ++src)
          if (*src != transparent) dst[x] = colour(t, *src);
      }
      picture p;
      // A failed allocation ends composing but keeps the frames made so far.
      if (!create_picture(p, w, h)) {
        alloc_failed = false;
        break;
      }
      std::memcpy(p.px(), canvas.data(), n * 4);
      out.frames.push_back(p);
      out.delays.push_back(delay);
      delay = 0;
      transparent = -1;
      disposal = 0;
    }
  } catch (const std::bad_alloc&) {
    out.clear();
    return false;
  }
  // Succeeds only when at least one frame was produced.
  return !out.frames.empty();
}

}  // namespace vx
