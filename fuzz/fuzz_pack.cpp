// Arbitrary bytes as a data pack file: open it, then read and locate every entry.
#include <cstdint>
#include <cstdio>
#include <string>

#include "data/pack.h"
#include "gfx/frames.h"

namespace {

std::string scratch_path() {
  // One file per fuzzing process, so parallel jobs do not share it; in memory where there is
  // a memory file system, because rewriting a disk file thousands of times a second is slow.
  static const std::string path = [] {
    char name[96];
    FILE* probe = std::fopen("/dev/shm/.fuzz_pack_probe", "wb");
    const char* dir = probe ? "/dev/shm" : "/tmp";
    if (probe) {
      std::fclose(probe);
      std::remove("/dev/shm/.fuzz_pack_probe");
    }
    std::snprintf(name, sizeof name, "%s/fuzz_pack_%p.dat", dir, static_cast<void*>(&name));
    return std::string(name);
  }();
  static const struct Cleanup {
    ~Cleanup() { std::remove(path.c_str()); }
  } cleanup;
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = scratch_path();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  if (vx::pack_open_file(path.c_str()) == 0) {
    for (const auto& e : vx::pack_directory().entries) {
      uint8_t* buf = nullptr;
      int64_t n = vx::pack_read(e.name, &buf);
      if (n >= 0 && n > 0) {
        volatile uint8_t sink = buf[0] ^ buf[n - 1] ^ buf[n];  // the whole buffer and its terminator are ours
        (void)sink;
      }
      vx::engine_free(buf);
      vx::PackLocation loc;
      if (vx::pack_locate(e.name, loc) && loc.offset + loc.size > size) __builtin_trap();
    }
  }
  vx::pack_close();
  return 0;
}
