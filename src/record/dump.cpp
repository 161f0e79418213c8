/*
 * Dumps frames for regression runs. dump_open creates the folder and the CRC file and sets up the
 * shared Dump state. dump_frame then appends each frame's CRC-32 and, every every-th frame,
 * converts the frame to RGB in the preallocated buffer and writes a PNG through stb_image_write.
 * Any failed write is logged and followed by dump_close, after which dump_active is false and
 * dump_frame returns at once.
 */
#include "record/dump.h"

#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBIW_WINDOWS_UTF8 0
#include <stb/stb_image_write.h>

#include "core/log.h"
#include "platform/files.h"

namespace vx {

namespace {
struct Dump {
  std::FILE* crc = nullptr;
  std::string dir;
  int every = 1;
  int width = 0, height = 0;
  long frame = 0;
  std::vector<uint8_t> rgb;  // taken once when the dump opens
};
Dump g_dump;

// The dump cannot go on: one line on standard error, and the run ends with the failure code.
void dump_fail(const std::string& path, int err) {
  log_failure("dump: cannot write %s: %s", path.c_str(), std::strerror(err ? err : EIO));
  dump_close();
}

// Writes a PNG, checking every write: a full disk must not leave empty pictures unnoticed.
struct PngFile {
  std::FILE* f;
  int err = 0;
};
// Only the first write error is kept, and later chunks are skipped once err is set. A short write
// may leave errno at 0, in which case EIO is reported.
void png_write(void* ctx, void* data, int size) {
  auto* p = static_cast<PngFile*>(ctx);
  if (p->err == 0 && std::fwrite(data, 1, static_cast<size_t>(size), p->f) != static_cast<size_t>(size))
    p->err = errno ? errno : EIO;
}

int write_png(const std::string& path, int w, int h, const uint8_t* rgb) {
  errno = 0;
  PngFile p{std::fopen(path.c_str(), "wb")};
  if (!p.f) return errno ? errno : EIO;
  if (!stbi_write_png_to_func(png_write, &p, w, h, 3, rgb, w * 3) && p.err == 0) p.err = EIO;
  // A failing close still counts, because buffered data may only reach the disk there.
  if (std::fclose(p.f) != 0 && p.err == 0) p.err = errno ? errno : EIO;
  return p.err;
}

}  // namespace

uint32_t dump_frame_crc(const uint32_t* frame, int width, int height) {
  uLong c = crc32(0L, Z_NULL, 0);
  const auto* p = reinterpret_cast<const Bytef*>(frame);
  size_t left = static_cast<size_t>(width) * height * 4;
  while (left > 0) {
    // zlib's crc32 takes a uInt length, so the bytes are fed in pieces of at most 1 GiB.
    uInt n = left > (1u << 30) ? (1u << 30) : static_cast<uInt>(left);
    c = crc32(c, p, n);
    p += n;
    left -= n;
  }
  return static_cast<uint32_t>(c);
}

bool dump_open(const std::string& dir, int every, int width, int height) {
  dump_close();
  // An empty folder name or a non-positive size opens nothing.
  if (dir.empty() || width <= 0 || height <= 0) return false;
  errno = 0;
  if (!plat::make_directories(dir)) {
    // A part of the path that exists but is no folder reads as "exists" from mkdir.
    const int err = errno == EEXIST ? ENOTDIR : errno ? errno : EIO;
    log_failure("dump: cannot create %s: %s", dir.c_str(), std::strerror(err));
    return false;
  }
  std::string path = dir + "/frames.crc";
  errno = 0;
  g_dump.crc = std::fopen(path.c_str(), "wb");
  if (!g_dump.crc) {
    dump_fail(path, errno);
    return false;
  }
  g_dump.dir = dir;
  g_dump.every = every < 1 ? 1 : every;
  g_dump.width = width;
  g_dump.height = height;
  g_dump.frame = 0;
  g_dump.rgb.assign(static_cast<size_t>(width) * height * 3, 0);
  log_message(". dump: frames to %s, every %d", dir.c_str(), g_dump.every);
  return true;
}

bool dump_active() { return g_dump.crc != nullptr; }

void dump_frame(const uint32_t* frame) {
  if (!g_dump.crc || !frame) return;
  errno = 0;
  // The CRC line is flushed every frame, so a run that dies still leaves every line written so
  // far.
  if (std::fprintf(g_dump.crc, "%08x\n", dump_frame_crc(frame, g_dump.width, g_dump.height)) < 0 ||
      std::fflush(g_dump.crc) != 0) {
    dump_fail(g_dump.dir + "/frames.crc", errno);
    return;
  }
  // Frames count from 0, so every = 3 writes frames 0, 3, 6 and so on.
  if (g_dump.frame % g_dump.every == 0) {
    const size_t n = static_cast<size_t>(g_dump.width) * g_dump.height;
    uint8_t* d = g_dump.rgb.data();
    for (size_t i = 0; i < n; ++i) {
      uint32_t p = frame[i];
      // Memory order B, G, R, X becomes R, G, B for the PNG.
      d[i * 3] = static_cast<uint8_t>(p >> 16);
      d[i * 3 + 1] = static_cast<uint8_t>(p >> 8);
      d[i * 3 + 2] = static_cast<uint8_t>(p);
    }
    char name[32];
    // Frame 7 becomes frame_000007.png.
    std::snprintf(name, sizeof name, "/frame_%06ld.png", g_dump.frame);
    std::string path = g_dump.dir + name;
    if (int err = write_png(path, g_dump.width, g_dump.height, d); err != 0) {
      dump_fail(path, err);
      return;
    }
  }
  // The counter advances only when the frame was fully handled.
  ++g_dump.frame;
}

void dump_close() {
  if (g_dump.crc) std::fclose(g_dump.crc);
  g_dump.crc = nullptr;
  g_dump.rgb.clear();
  g_dump.rgb.shrink_to_fit();
}

}  // namespace vx
