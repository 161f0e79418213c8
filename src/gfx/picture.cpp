/*
 * Decodes TGA, JPEG (through libjpeg) and PNG (through a private stb_image) from memory into
 * pictures, either colour with four bytes per pixel packed as 0xAARRGGBB or mask with one byte per
 * pixel. load_picture picks a decoder by the lowercased file extension, reads the data file,
 * decodes it, and can rescale the result with stretch_frame or stretch_mask; both use the shared
 * 16 x 16 bilinear weight table. save_tga writes the uncompressed form back. gfx_init builds the
 * weight tables, the dot palette and the dot sprites that dot_sprite and dot_colour later hand
 * out. The weight tables are also filled before main, so loading and stretching work before
 * gfx_init runs.
 */
#include "gfx/picture.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

#include <jpeglib.h>

// The PNG decoder of stb_image, kept private to this file so that other users of the
// library may build their own copy with other formats.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_MAX_DIMENSIONS 65535
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

#include "core/alloc.h"
#include "core/log.h"
#include "data/datafile.h"
#include "data/paths.h"
#include "gfx/colour_table.h"
#include "gfx/draw.h"
#include "platform/files.h"

namespace vx {

// Indexed [fy][fx] in sixteenths of a pixel, the four weights being top-left, top-right,
// bottom-left and bottom-right, each 255 x the product / 256. For example, at (0, 0) the weights
// are 255, 0, 0, 0, and at (8, 8) they are four times 63. The sum is therefore at most 255, and
// the stretches divide by 256.
uint8_t bilinear_weights[16][16][4];
// The same four corners over kFineSteps x kFineSteps positions. Weight 0 takes the remainder, so
// each set sums to exactly 256.
uint16_t fine_weights[kFineSteps][kFineSteps][4];

namespace {

// Sprites per palette colour and size, built by gfx_init and released by free_dots.
picture g_dots[kDotColours][kDotSizes];
// RGB with the top byte cleared, from dotcol.tga or default_dot_colour.
uint32_t g_dot_colours[kDotColours];
const picture g_no_picture{};

// The pixel product is computed in 64 bits, so two sides at the limit cannot overflow int before
// the comparison.
bool size_ok(int width, int height) {
  return width > 0 && height > 0 && width <= kMaxPictureSide && height <= kMaxPictureSide &&
         int64_t{width} * height <= kMaxPicturePixels;
}

// Format and size are recorded before the size check. A refused or failed allocation therefore
// leaves p with the requested dimensions and null pixels.
bool make_pixels(picture& p, int format, int width, int height) {
  free_picture(p);
  p.format = format;
  p.width = width;
  p.height = height;
  if (!size_ok(width, height)) return false;
  size_t bpp = format == kPicColour ? 4 : 1;
  p.pixels = engine_alloc(static_cast<size_t>(width) * static_cast<size_t>(height) * bpp);
  return p.pixels != nullptr;
}

// Little-endian, as in the TGA header.
uint16_t rd16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// ---- JPEG -------------------------------------------------------------------------

struct JpegError {
  // Must stay the first member, because jpeg_fail casts the library's error pointer back to
  // JpegError.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

// Installed as error_exit, so it never returns to the library. It jumps back to the setjmp in
// run_jpeg, which tears the decoder down.
void jpeg_fail(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  std::longjmp(err->jump, 1);
}
// Suppresses the library's messages; errors still reach jpeg_fail.
void jpeg_quiet(j_common_ptr) {}

// A hostile progressive file can carry thousands of tiny scans, each a full pass.
void jpeg_scan_limit(j_common_ptr cinfo) {
  // The library calls this during decoding. Past scan 500 the decode is abandoned as an error.
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->is_decompressor && d->input_scan_number > 500) jpeg_fail(cinfo);
}

// Everything the decoder touches after setjmp lives here, outside the jump's frame, so
// the longjmp leaves nothing with a destructor behind.
struct JpegJob {
  // decode_jpeg zero-allocates this with calloc, so pixels and row start out null.
  jpeg_decompress_struct cinfo;
  JpegError err;
  jpeg_progress_mgr progress;
  uint8_t* pixels = nullptr;
  uint8_t* row = nullptr;
};

// Returns true with p owning the pixels. The pixel and row buffers live in job rather than in
// locals, because locals changed after setjmp are indeterminate once longjmp returns there.
bool run_jpeg(JpegJob& job, const uint8_t* data, size_t size, picture& p, int64_t max_pixels) {
  auto& cinfo = job.cinfo;
  // Zero on the first pass. Any later jpeg_fail arrives here with 1, destroys the decompressor and
  // frees whatever buffers exist.
  if (setjmp(job.err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    engine_free(job.pixels);
    engine_free(job.row);
    job.pixels = job.row = nullptr;
    return false;
  }
  // The progress hook is attached after creation, which sets up cinfo.
  jpeg_create_decompress(&cinfo);
  job.progress.progress_monitor = jpeg_scan_limit;
  cinfo.progress = &job.progress;
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) jpeg_fail(reinterpret_cast<j_common_ptr>(&cinfo));
  const bool grey = cinfo.num_components == 1;
  // Only grey (one component) and RGB/YCbCr (three components) are accepted; four-component files
  // are refused.
  if (!grey && cinfo.num_components != 3) jpeg_fail(reinterpret_cast<j_common_ptr>(&cinfo));
  // Limits are checked from the header, before the decoder or this code allocates the image.
  if (cinfo.image_width == 0 || cinfo.image_height == 0 || cinfo.image_width > kMaxPictureSide ||
      cinfo.image_height > kMaxPictureSide ||
      int64_t{cinfo.image_width} * cinfo.image_height > max_pixels)
    jpeg_fail(reinterpret_cast<j_common_ptr>(&cinfo));
  cinfo.out_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  cinfo.do_fancy_upsampling = FALSE;
  jpeg_start_decompress(&cinfo);
  const int w = static_cast<int>(cinfo.output_width);
  const int h = static_cast<int>(cinfo.output_height);
  const int comps = cinfo.output_components;
  // The output size and component count are checked again after start-up, because these are the
  // values the loops below rely on.
  if (w <= 0 || h <= 0 || comps != (grey ? 1 : 3)) jpeg_fail(reinterpret_cast<j_common_ptr>(&cinfo));
  // A grey image decodes straight into the picture. A colour image goes through a three-byte row
  // and is widened to four bytes.
  const size_t bpp = grey ? 1 : 4;
  job.pixels = static_cast<uint8_t*>(engine_alloc(static_cast<size_t>(w) * h * bpp));
  job.row = static_cast<uint8_t*>(engine_alloc(static_cast<size_t>(w) * 3));
  if (!job.pixels || !job.row) jpeg_fail(reinterpret_cast<j_common_ptr>(&cinfo));
  while (cinfo.output_scanline < cinfo.output_height) {
    const int y = static_cast<int>(cinfo.output_scanline);
    if (grey) {
      JSAMPROW r = job.pixels + static_cast<size_t>(y) * w;
      // A call that yields no row is treated as a failure rather than retried.
      if (jpeg_read_scanlines(&cinfo, &r, 1) != 1) jpeg_fail(reinterpret_cast<j_common_ptr>(&cinfo));
    } else {
      JSAMPROW r = job.row;
      if (jpeg_read_scanlines(&cinfo, &r, 1) != 1) jpeg_fail(reinterpret_cast<j_common_ptr>(&cinfo));
      uint32_t* out = reinterpret_cast<uint32_t*>(job.pixels) + static_cast<size_t>(y) * w;
      const uint8_t* in = job.row;
      for (int x = 0; x < w; ++x)
        out[x] = 0xFF000000u | (uint32_t{in[3 * x]} << 16) | (uint32_t{in[3 * x + 1]} << 8) | in[3 * x + 2];
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  engine_free(job.row);
  job.row = nullptr;
  // Ownership of the pixels moves to p. Nulling job.pixels keeps them out of any later cleanup.
  p.format = grey ? kPicMask : kPicColour;
  p.width = w;
  p.height = h;
  p.pixels = job.pixels;
  job.pixels = nullptr;
  return true;
}

// Compares only the last three characters, so ".jpeg" is recognised by "peg". Names shorter than
// three characters never match.
bool ends_with(const char* s, size_t n, const char* tail) {
  return n >= 3 && std::memcmp(s + n - 3, tail, 3) == 0;
}

}  // namespace

// ---- Pictures -----------------------------------------------------------------------

bool create_picture(picture& p, int width, int height) { return make_pixels(p, kPicColour, width, height); }
bool create_mask(picture& p, int width, int height) { return make_pixels(p, kPicMask, width, height); }

// Only the pixels are released; format, width and height stay.
void free_picture(picture& p) {
  engine_free(p.pixels);
  p.pixels = nullptr;
}

// Returns true when p is already colour, and false for a mask without pixels. A grey value v
// becomes 0x00vvvvvv, so the alpha byte is 0. For example, 0x80 becomes 0x00808080.
bool mask_to_colour(picture& p) {
  if (p.format != kPicMask || !p.pixels) return p.format == kPicColour;
  const size_t n = static_cast<size_t>(p.width) * p.height;
  auto* out = static_cast<uint32_t*>(engine_alloc(n * 4));
  if (!out) return false;
  const uint8_t* in = p.bytes();
  // Expanded into new memory before the mask is freed, so on allocation failure p keeps its mask
  // intact.
  for (size_t i = 0; i < n; ++i) out[i] = in[i] * 0x010101u;
  engine_free(p.pixels);
  p.pixels = out;
  p.format = kPicColour;
  return true;
}

namespace {

// TGA pixels as the file stores them, in the order of its rows and columns.
enum class TgaKind { Grey, Rgb15, Rgb24, Rgba32, Indexed };

// File bytes are B, G, R and then A. In the two-byte case, each 5-bit field is widened as (v << 3)
// | (v >> 2), so 31 becomes 255 and 16 becomes 132, and the top bit is ignored. Three-byte colours
// get alpha 255; four-byte colours keep the file's alpha.
uint32_t tga_colour(const uint8_t* in, int bytes) {
  switch (bytes) {
    case 2: {
      const uint32_t v = in[0] | in[1] << 8;
      const uint32_t r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
      return 0xFF000000u | ((r << 3) | (r >> 2)) << 16 | ((g << 3) | (g >> 2)) << 8 | ((b << 3) | (b >> 2));
    }
    case 3: return 0xFF000000u | uint32_t{in[2]} << 16 | uint32_t{in[1]} << 8 | in[0];
    default: return uint32_t{in[3]} << 24 | uint32_t{in[2]} << 16 | uint32_t{in[1]} << 8 | in[0];
  }
}

// Run-length packets (a count byte, then one repeated pixel or that many literal pixels)
// may run across rows, so the reader keeps its place between rows.
struct TgaRle {
  const uint8_t* at;
  const uint8_t* end;
  size_t bpp;
  // Pixels still owed by the current packet. Together with repeat and value, it carries over from
  // one row call to the next.
  int left = 0;
  bool repeat = false;
  uint8_t value[4] = {};

  // Fills n pixels of bpp bytes each. A header byte of 0x83 means one pixel repeated 4 times, and
  // 0x02 means 3 literal pixels. Returns false as soon as the data ends inside a packet.
  bool row(uint8_t* out, int n) {
    while (n > 0) {
      if (left == 0) {
        if (at >= end) return false;
        const uint8_t h = *at++;
        left = (h & 0x7F) + 1;
        repeat = (h & 0x80) != 0;
        if (repeat) {
          // The repeated pixel must be complete before it is copied.
          if (static_cast<size_t>(end - at) < bpp) return false;
          std::memcpy(value, at, bpp);
          at += bpp;
        }
      }
      const int take = std::min(left, n);
      if (repeat) {
        for (int i = 0; i < take; ++i, out += bpp) std::memcpy(out, value, bpp);
      } else {
        const size_t bytes = static_cast<size_t>(take) * bpp;
        // Literal pixels are bounds-checked against the data before the copy.
        if (static_cast<size_t>(end - at) < bytes) return false;
        std::memcpy(out, at, bytes);
        at += bytes;
        out += bytes;
      }
      left -= take;
      n -= take;
    }
    return true;
  }
};

}  // namespace

bool decode_tga(const uint8_t* data, size_t size, picture& p) {
  free_picture(p);
  // The fixed header is 18 bytes long.
  if (!data || size < 18) return false;
  const int id_len = data[0];
  const int map_type = data[1];
  const int type = data[2];
  const int map_first = rd16(data + 3);
  const int map_len = rd16(data + 5);
  const int map_bits = data[7];
  const int width = rd16(data + 12);
  const int height = rd16(data + 14);
  const int bits = data[16];
  // Descriptor bit 0x20 marks rows stored top first; otherwise the first row in the file is the
  // bottom one. Bit 0x10 marks pixels stored right to left.
  const bool top_down = (data[17] & 0x20) != 0;
  const bool right_to_left = (data[17] & 0x10) != 0;
  // Types 9 to 11 are the run-length forms of 1 to 3, and type & 7 maps each one back to its base.
  const bool rle = type >= 9;
  const int base = type & 7;
  if (map_type > 1 || (type != 1 && type != 2 && type != 3 && type != 9 && type != 10 && type != 11)) return false;
  TgaKind kind;
  // Only these depth and type pairs are decoded. 16-bit true colour is read as 5-5-5 with the top
  // bit dropped.
  if (base == 3 && bits == 8)
    kind = TgaKind::Grey;
  else if (base == 2 && (bits == 15 || bits == 16))
    kind = TgaKind::Rgb15;
  else if (base == 2 && bits == 24)
    kind = TgaKind::Rgb24;
  else if (base == 2 && bits == 32)
    kind = TgaKind::Rgba32;
  else if (base == 1 && bits == 8 && map_type == 1 && map_len > 0)
    kind = TgaKind::Indexed;
  else
    return false;
  if (!size_ok(width, height)) return false;

  // The colour map follows the identifier; true-colour files may carry one too, unused.
  size_t offset = 18 + static_cast<size_t>(id_len);
  std::vector<uint32_t> map;
  if (map_type == 1) {
    // 15 and 16 bits are two bytes per entry. The depth check on the next line runs before entry
    // is used.
    const int entry = map_bits == 15 ? 2 : map_bits / 8;
    if (map_bits != 15 && map_bits != 16 && map_bits != 24 && map_bits != 32) return false;
    const size_t map_bytes = static_cast<size_t>(map_len) * entry;
    // The offset is checked before the subtraction, so size - offset cannot wrap around.
    if (offset > size || size - offset < map_bytes) return false;
    if (kind == TgaKind::Indexed) {
      map.resize(static_cast<size_t>(map_len));
      for (int i = 0; i < map_len; ++i) map[i] = tga_colour(data + offset + static_cast<size_t>(i) * entry, entry);
    }
    offset += map_bytes;
  }
  if (offset > size) return false;
  // Grey and indexed pixels are one byte each.
  const size_t in_bpp = kind == TgaKind::Rgb15 ? 2 : kind == TgaKind::Rgb24 ? 3 : kind == TgaKind::Rgba32 ? 4 : 1;
  const size_t row_bytes = static_cast<size_t>(width) * in_bpp;
  const size_t body = size - offset;
  // Each packet is a count byte and at least one pixel for at most 128 pixels, so the data
  // bounds the size a file can honestly claim; others are refused before allocating.
  if (rle ? body / (1 + in_bpp) * 128 < static_cast<size_t>(width) * height
          : body / row_bytes < static_cast<size_t>(height))
    return false;
  // Grey files become masks; indexed files expand to colour through the map.
  if (!make_pixels(p, kind == TgaKind::Grey ? kPicMask : kPicColour, width, height)) {
    free_picture(p);
    return false;
  }
  // Only the RLE path fills this buffer. Raw rows are read in place from the data.
  uint8_t* row = static_cast<uint8_t*>(engine_alloc(row_bytes));
  if (!row) {
    free_picture(p);
    return false;
  }
  // One reader for the whole image, because packets cross row boundaries.
  TgaRle runs{data + offset, data + size, in_bpp};
  bool ok = true;
  for (int fy = 0; fy < height && ok; ++fy) {
    const uint8_t* in = row;
    if (rle)
      ok = runs.row(row, width);
    else
      in = data + offset + static_cast<size_t>(fy) * row_bytes;
    if (!ok) break;
    // In bottom-up files, row 0 of the file lands on the last picture row.
    const int y = top_down ? fy : height - 1 - fy;
    if (kind == TgaKind::Grey) {
      uint8_t* out = p.bytes() + static_cast<size_t>(y) * width;
      std::memcpy(out, in, row_bytes);
      if (right_to_left) std::reverse(out, out + width);
      continue;
    }
    uint32_t* out = p.px() + static_cast<size_t>(y) * width;
    switch (kind) {
      // File bytes B, G, R, A form 0xAARRGGBB when read as a word on a little-endian machine.
      case TgaKind::Rgba32: std::memcpy(out, in, row_bytes); break;
      case TgaKind::Rgb24:
        for (int x = 0; x < width; ++x)
          out[x] = 0xFF000000u | (uint32_t{in[3 * x + 2]} << 16) | (uint32_t{in[3 * x + 1]} << 8) | in[3 * x];
        break;
      case TgaKind::Rgb15:
        for (int x = 0; x < width; ++x) out[x] = tga_colour(in + 2 * x, 2);
        break;
      default:
        for (int x = 0; x < width && ok; ++x) {
          // The index is relative to map_first and must fall inside the map. For example, with
          // map_first 16 a byte of 10 gives -6, which fails the whole picture.
          const int i = in[x] - map_first;
          ok = i >= 0 && i < map_len;
          if (ok) out[x] = map[i];
        }
        break;
    }
    // Mirrored after the whole row is written, for right-to-left files.
    if (right_to_left) std::reverse(out, out + width);
  }
  engine_free(row);
  // On failure the pixels are released, but the dimensions remain in p.
  if (!ok) free_picture(p);
  return ok;
}

bool decode_jpeg(const uint8_t* data, size_t size, picture& p, int64_t max_pixels) {
  free_picture(p);
  if (!data || size < 4) return false;
  // The job is allocated and freed without constructors or destructors, and longjmp skips none.
  static_assert(std::is_trivially_destructible_v<JpegJob>);
  auto* job = static_cast<JpegJob*>(std::calloc(1, sizeof(JpegJob)));
  if (!job) return false;
  // The error manager is wired up before run_jpeg, so every library error reaches jpeg_fail.
  job->cinfo.err = jpeg_std_error(&job->err.mgr);
  job->err.mgr.error_exit = jpeg_fail;
  job->err.mgr.output_message = jpeg_quiet;
  bool ok = run_jpeg(*job, data, size, p, max_pixels);
  std::free(job);
  return ok;
}

namespace {

// Every chunk lies inside the data, up to the end chunk. The decoder takes a chunk's length
// on trust when it makes room for the image data, so a lying length is caught here.
bool png_chunks_fit(const uint8_t* data, size_t size) {
  // Starts after the 8-byte signature. Each chunk takes 12 bytes plus its data: length, type, data
  // and CRC. For example, an IHDR of length 13 advances pos by 25. True only when IEND is reached
  // with every chunk inside; bytes after IEND are ignored, and CRCs are not checked here.
  size_t pos = 8;
  while (size - pos >= 12) {
    const uint32_t len = uint32_t{data[pos]} << 24 | uint32_t{data[pos + 1]} << 16 | uint32_t{data[pos + 2]} << 8 |
                         data[pos + 3];
    // Written as a comparison with the remaining space, so pos + 12 + len cannot overflow.
    if (len > size - pos - 12) return false;
    const bool end = std::memcmp(data + pos + 4, "IEND", 4) == 0;
    pos += 12 + static_cast<size_t>(len);
    if (end) return true;
  }
  return false;
}

}  // namespace

bool decode_png(const uint8_t* data, size_t size, picture& p, int64_t max_pixels) {
  free_picture(p);
  static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // stb_image takes an int length, so larger inputs are refused.
  if (!data || size < 8 || size > INT32_MAX || std::memcmp(data, kSignature, 8) != 0) return false;
  if (!png_chunks_fit(data, size)) return false;
  int w = 0, h = 0, n = 0;
  const int len = static_cast<int>(size);
  // The size is read from the header and limited before the full decode allocates.
  if (!stbi_info_from_memory(data, len, &w, &h, &n) || !size_ok(w, h) || int64_t{w} * h > max_pixels) return false;
  // 16-bit samples keep their high byte; grey without alpha stays one byte per pixel.
  stbi_uc* px = stbi_load_from_memory(data, len, &w, &h, &n, 0);
  if (!px) return false;
  bool ok = size_ok(w, h) && n >= 1 && n <= 4 && make_pixels(p, n == 1 ? kPicMask : kPicColour, w, h);
  if (ok) {
    const size_t count = static_cast<size_t>(w) * h;
    const stbi_uc* in = px;
    if (n == 1) {
      std::memcpy(p.bytes(), in, count);
    } else {
      uint32_t* out = p.px();
      for (size_t i = 0; i < count; ++i, in += n) {
        // Grey is replicated into all three channels. For example, grey-alpha bytes {0x40, 0x80}
        // become 0x80404040; images without alpha get 255.
        const uint32_t r = in[0], g = n >= 3 ? in[1] : in[0], b = n >= 3 ? in[2] : in[0];
        const uint32_t a = n == 2 ? in[1] : n == 4 ? in[3] : 255;
        out[i] = a << 24 | r << 16 | g << 8 | b;
      }
    }
  } else {
    free_picture(p);
  }
  // The stb buffer is freed on both paths; p holds its own copy.
  stbi_image_free(px);
  return ok;
}

// Returns 0 on success and 1 on failure. The name is lowercased into a 256-byte buffer, truncated
// at 255 characters, and only that lowercased name is read. The extension alone chooses the
// decoder.
int load_picture(const char* name, picture& p, int want_width, int want_height) {
  free_picture(p);
  p.user_flags &= ~0xFF;
  char lname[256];
  size_t n = 0;
  for (; name && name[n] && n < 255; ++n) lname[n] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[n])));
  lname[n] = 0;
  const bool tga = ends_with(lname, n, "tga");
  const bool jpeg = ends_with(lname, n, "jpg") || ends_with(lname, n, "peg");
  const bool png = ends_with(lname, n, "png");
  // Each failure frees p, optionally logs, and clears the shared alloc_failed flag before
  // returning 1.
  auto fail = [&](bool log) {
    free_picture(p);
    if (log) log_error("FILEREAD ERROR: %s", name ? name : "");
    alloc_failed = false;
    return 1;
  };
  if (!tga && !jpeg && !png) return fail(true);
  uint8_t* buf = nullptr;
  // read_data_file reports a file that cannot be read itself.
  int64_t size = read_data_file_checked(lname, &buf);
  if (size < 0) return fail(false);
  const size_t bytes = static_cast<size_t>(size);
  const bool ok = tga ? decode_tga(buf, bytes, p) : png ? decode_png(buf, bytes, p) : decode_jpeg(buf, bytes, p);
  engine_free(buf);
  if (!ok) return fail(true);
  // A requested side of zero or less keeps the decoded size.
  const int tw = want_width > 0 ? want_width : p.width;
  const int th = want_height > 0 ? want_height : p.height;
  if (tw != p.width || th != p.height) {
    picture scaled;
    // The scaled copy keeps p's format.
    if (!make_pixels(scaled, p.format, tw, th)) {
      free_picture(scaled);
      return fail(true);
    }
    if (p.format == kPicColour)
      stretch_frame(scaled.px(), tw, th, tw, p.px(), p.width, p.height, p.width);
    else
      stretch_mask(scaled.bytes(), tw, th, tw, p.bytes(), p.width, p.height, p.width);
    free_picture(p);
    p.width = tw;
    p.height = th;
    // p takes the scaled pixels; its format is unchanged.
    p.pixels = scaled.pixels;
  }
  return 0;
}

// The whole picture is decoded to learn its format and size, and then only the pixels are dropped,
// leaving those fields in p.
int read_picture_header(const char* name, picture& p) {
  if (load_picture(name, p) != 0) {
    log_error("FILEREAD PIC HEADER ERROR: %s", name ? name : "");
    return 1;
  }
  free_picture(p);
  return 0;
}

// With tail > 0, only the last tail bytes of the file are decoded, as a TGA stored at the end of
// other data; 0 uses the whole file. A negative tail, or one longer than the file, fails. Returns
// 0 or -1.
int read_tga_file(const char* path, int64_t tail, picture& p) {
  free_picture(p);
  uint8_t* buf = nullptr;
  int64_t size = read_data_file(path, &buf, true);
  if (size < 0) return -1;
  bool ok = tail >= 0 && tail <= size;
  if (ok) {
    const int64_t start = tail ? size - tail : 0;
    ok = decode_tga(buf + start, static_cast<size_t>(size - start), p);
  }
  engine_free(buf);
  alloc_failed = false;
  return ok ? 0 : -1;
}

// Kind 2 writes 24-bit true colour (type 2) from 0x..RRGGBB words, and kind 1 writes 8-bit grey
// (type 3) from bytes. The 16-bit header fields limit each side to 65535.
int save_tga(const char* name, const void* pixels, int width, int height, int kind, bool under_tree) {
  if (!name || !pixels || width <= 0 || height <= 0 || width > 65535 || height > 65535 ||
      (kind != 1 && kind != 2))
    return -1;
  // Names under the data tree must pass data_name_is_safe and are mapped through data_disk_path.
  // Other names are used as paths as given.
  if (under_tree && !data_name_is_safe(name)) {
    log_error("FILEWRITE ERROR: %s", name);
    return -1;
  }
  const size_t bpp = kind == 2 ? 3 : 1;
  const size_t body = static_cast<size_t>(width) * height * bpp;
  auto* buf = static_cast<uint8_t*>(engine_alloc(18 + body));
  if (!buf) {
    alloc_failed = false;
    return -1;
  }
  buf[2] = static_cast<uint8_t>(kind == 2 ? 2 : 3);
  buf[12] = static_cast<uint8_t>(width & 0xFF);
  buf[13] = static_cast<uint8_t>(width >> 8);
  buf[14] = static_cast<uint8_t>(height & 0xFF);
  buf[15] = static_cast<uint8_t>(height >> 8);
  buf[16] = static_cast<uint8_t>(kind == 2 ? 24 : 8);
  uint8_t* out = buf + 18;
  // Rows are written last first.
  for (int y = height - 1; y >= 0; --y) {
    if (kind == 2) {
      const uint32_t* in = static_cast<const uint32_t*>(pixels) + static_cast<size_t>(y) * width;
      for (int x = 0; x < width; ++x) {
        *out++ = static_cast<uint8_t>(in[x]);
        *out++ = static_cast<uint8_t>(in[x] >> 8);
        *out++ = static_cast<uint8_t>(in[x] >> 16);
      }
    } else {
      std::memcpy(out, static_cast<const uint8_t*>(pixels) + static_cast<size_t>(y) * width, width);
      out += width;
    }
  }
  const std::string path = under_tree ? data_disk_path(name) : std::string(name);
  const bool ok = plat::write_file_atomic(path, buf, 18 + body);
  engine_free(buf);
  if (!ok) {
    log_error("FILEWRITE ERROR: %s", name);
    return -1;
  }
  return 0;
}

// ---- Rescaling ----------------------------------------------------------------------

namespace {

// 16.16 fixed-point source steps per destination pixel.
struct Steps {
  uint32_t step_x, step_y;
  int next_x;       // 1, or 0 for a one-pixel-wide source
  size_t next_row;  // stride, or 0 for a one-row source
};

// Using sw - 2 keeps sx + 1 inside the row. For example, sw 640 and dw 320 give a step of 130662
// (about 1.99), and the last x samples column 636. Sources of 1 or 2 pixels get step 0 and so stay
// on their first column or row.
Steps stretch_steps(int dw, int dh, int sw, int sh, int sstride) {
  Steps s;
  s.step_x = sw > 2 ? static_cast<uint32_t>((int64_t{sw - 2} << 16) / dw) : 0;
  s.step_y = sh > 2 ? static_cast<uint32_t>((int64_t{sh - 2} << 16) / dh) : 0;
  s.next_x = sw > 1 ? 1 : 0;
  s.next_row = sh > 1 ? static_cast<size_t>(sstride) : 0;
  return s;
}

}  // namespace

// Blends red, green and blue separately. For example, at fx 4 and fy 0 the weights are 191 and 63,
// so channels 200 and 100 give (38200 + 6300) >> 8 = 173.
void stretch_frame(uint32_t* dst, int dw, int dh, int dstride, const uint32_t* src, int sw, int sh,
                   int sstride) {
  if (!dst || !src || dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return;
  const Steps s = stretch_steps(dw, dh, sw, sh, sstride);
  uint32_t py = 0;
  for (int y = 0; y < dh; ++y, py += s.step_y) {
    const uint32_t* r0 = src + static_cast<size_t>(py >> 16) * sstride;
    const uint32_t* r1 = r0 + s.next_row;
    // Bits 12 to 15 of the position give the sixteenth-of-a-pixel offset into the weight table.
    const uint8_t(*wrow)[4] = bilinear_weights[(py >> 12) & 15];
    uint32_t* out = dst + static_cast<size_t>(y) * dstride;
    uint32_t px = 0;
    for (int x = 0; x < dw; ++x, px += s.step_x) {
      const uint32_t sx = px >> 16;
      const uint8_t* w = wrow[(px >> 12) & 15];
      const uint32_t a = r0[sx], b = r0[sx + s.next_x], c = r1[sx], d = r1[sx + s.next_x];
      // The destination's top byte is kept, not blended.
      uint32_t v = out[x] & 0xFF000000u;
      for (int sh8 = 0; sh8 < 24; sh8 += 8) {
        const uint32_t sum = ((a >> sh8) & 0xFF) * w[0] + ((b >> sh8) & 0xFF) * w[1] +
                             ((c >> sh8) & 0xFF) * w[2] + ((d >> sh8) & 0xFF) * w[3];
        v |= (sum >> 8) << sh8;
      }
      out[x] = v;
    }
  }
}

// The one-byte twin of stretch_frame, with the same steps and weights.
void stretch_mask(uint8_t* dst, int dw, int dh, int dstride, const uint8_t* src, int sw, int sh, int sstride) {
  if (!dst || !src || dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return;
  const Steps s = stretch_steps(dw, dh, sw, sh, sstride);
  uint32_t py = 0;
  for (int y = 0; y < dh; ++y, py += s.step_y) {
    const uint8_t* r0 = src + static_cast<size_t>(py >> 16) * sstride;
    const uint8_t* r1 = r0 + s.next_row;
    const uint8_t(*wrow)[4] = bilinear_weights[(py >> 12) & 15];
    uint8_t* out = dst + static_cast<size_t>(y) * dstride;
    uint32_t px = 0;
    for (int x = 0; x < dw; ++x, px += s.step_x) {
      const uint32_t sx = px >> 16;
      const uint8_t* w = wrow[(px >> 12) & 15];
      out[x] = static_cast<uint8_t>(
          (r0[sx] * w[0] + r0[sx + s.next_x] * w[1] + r1[sx] * w[2] + r1[sx + s.next_x] * w[3]) >> 8);
    }
  }
}

// ---- Tables and dots ----------------------------------------------------------------

namespace {

void build_bilinear_weights() {
  for (int fy = 0; fy < 16; ++fy)
    for (int fx = 0; fx < 16; ++fx) {
      uint8_t* w = bilinear_weights[fy][fx];
      w[0] = static_cast<uint8_t>(255 * (16 - fx) * (16 - fy) / 256);
      w[1] = static_cast<uint8_t>(255 * fx * (16 - fy) / 256);
      w[2] = static_cast<uint8_t>(255 * (16 - fx) * fy / 256);
      w[3] = static_cast<uint8_t>(255 * fx * fy / 256);
    }
}

void build_fine_weights() {
  constexpr int n = kFineSteps;
  for (int fy = 0; fy < n; ++fy)
    for (int fx = 0; fx < n; ++fx) {
      uint16_t* w = fine_weights[fy][fx];
      const int scale = n * n;
      w[1] = static_cast<uint16_t>(256 * fx * (n - fy) / scale);
      w[2] = static_cast<uint16_t>(256 * (n - fx) * fy / scale);
      w[3] = static_cast<uint16_t>(256 * fx * fy / scale);
      // The other three weights truncate down, and weight 0 absorbs the rounding so the four sum
      // to exactly 256.
      w[0] = static_cast<uint16_t>(256 - w[1] - w[2] - w[3]);
    }
}

// The weight tables are pure arithmetic: ready before main so that loading and stretching
// work before (and without) the start-up sequence, which builds them again in its order.
[[maybe_unused]] const bool g_weights_ready = (build_bilinear_weights(), build_fine_weights(), true);

// Uses the file only if it holds at least kDotColours pixels, taken in row order. Otherwise the
// whole built-in palette is used, never a mix of the two.
void load_dot_colours() {
  picture pal;
  const bool ok = load_picture("vexmira\\dotcol.tga", pal) == 0 && mask_to_colour(pal);
  const int have = ok ? pal.width * pal.height : 0;
  if (have < kDotColours) log_message(". dot colours: using the built-in palette");
  for (int i = 0; i < kDotColours; ++i)
    g_dot_colours[i] = have >= kDotColours ? pal.px()[i] & 0xFFFFFFu : default_dot_colour(i);
  free_picture(pal);
}

void free_dots() {
  // Safe to repeat: free_picture nulls each sprite's pixels.
  for (auto& row : g_dots)
    for (auto& d : row) free_picture(d);
}

}  // namespace

// Indexes 0 to 23 walk six wheel segments of four steps of 64. For example, index 5 is segment 1
// with t 64, giving 0xBFFF00. Indexes outside the table return white.
uint32_t default_dot_colour(int index) {
  // A hue wheel of 24 saturated colours, then white and seven greys and pastels, so the
  // 3D and particle sources that index the table by position get a spread of hues.
  static constexpr uint32_t kExtra[8] = {0xFFFFFF, 0xC0C0C0, 0x808080, 0xFFC0C0,
                                         0xC0FFC0, 0xC0C0FF, 0xFFFFC0, 0xFFC0FF};
  if (index < 0 || index >= kDotColours) return 0xFFFFFF;
  if (index >= 24) return kExtra[index - 24];
  const int seg = index / 4, t = (index % 4) * 64;  // six segments of the wheel
  int r = 0, g = 0, b = 0;
  switch (seg) {
    case 0: r = 255; g = t; break;
    case 1: r = 255 - t; g = 255; break;
    case 2: g = 255; b = t; break;
    case 3: g = 255 - t; b = 255; break;
    case 4: b = 255; r = t; break;
    default: b = 255 - t; r = 255; break;
  }
  return static_cast<uint32_t>(r << 16 | g << 8 | b);
}

// Size k is a square of side 8 + 3k. Alpha sits at h inside radius m, falls linearly over f, and
// is 0 beyond the half-side c; (x + y) & 1 dithers the distance. For example, for k 0 (s 8, c 4, m
// -6, f 10, h 128), the centre gets 128 - 6 * 128 / 10 = 52. Returns false at the first failed
// allocation, leaving earlier sizes built.
bool build_dot_sprites(picture* sprites, uint32_t colour) {
  colour &= 0xFFFFFFu;
  for (int k = 0; k < kDotSizes; ++k) {
    picture& p = sprites[k];
    const int s = 8 + 3 * k;
    if (!create_picture(p, s, s)) return false;
    const int c = s / 2;
    const int h = (112 * k / 255 > 112 * k / 256) ? 129 : 128;
    const int m = c - (96 + 36 * k) / 48 - 8;
    const int f = (96 + 36 * k) / 48 + 8;
    for (int y = 0; y < s; ++y)
      for (int x = 0; x < s; ++x) {
        const int dx = x - c, dy = y - c;
        const int u = static_cast<int>(std::sqrt(static_cast<double>(dx * dx + dy * dy))) + ((x + y) & 1);
        int a;
        if (u > c)
          a = 0;
        else if (u < m)
          a = h;
        else
          a = std::max(0, h - (u - m) * h / f);
        // The colour is stored with the alpha in the top byte, not premultiplied.
        p.px()[y * s + x] = static_cast<uint32_t>(a) << 24 | colour;
      }
  }
  return true;
}

// Out-of-range indexes are clamped to the nearest valid colour and size.
const picture& dot_sprite(int colour, int size) {
  colour = colour < 0 ? 0 : colour >= kDotColours ? kDotColours - 1 : colour;
  size = size < 0 ? 0 : size >= kDotSizes ? kDotSizes - 1 : size;
  return g_dots[colour][size];
}

// Out-of-range indexes give black.
uint32_t dot_colour(int colour) {
  return colour >= 0 && colour < kDotColours ? g_dot_colours[colour] : 0;
}

// The bilinear table is rebuilt before the dot palette loads. Old sprites are freed first so a
// repeated init does not leak them, and sprite building stops at the first colour that fails.
void gfx_init() {
  log_message("> gfxlib < init");
  colour_table_load();
  if (gui_display_configured()) build_preview_index_table();
  build_bilinear_weights();
  build_factorials();
  // The vector blits need no constant masks: the compiler builds its own from the loops.
  load_dot_colours();
  free_dots();
  for (int i = 0; i < kDotColours; ++i)
    if (!build_dot_sprites(g_dots[i], g_dot_colours[i])) break;
  build_fine_weights();
}

// The weight tables stay; they are static arrays.
void gfx_shutdown() {
  free_dots();
  colour_table_free();
}

}  // namespace vx
