// Uncompressed AVI files: a fixed 2048-byte header, 24-bit bottom-up frames, the index.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vx {

constexpr int kAviHeaderSize = 2048;
constexpr int kAviMoviListAt = 2036;
// One AVI 1.0 file must stay below 4 GiB (32-bit RIFF sizes). A file is closed and the
// recording goes on in the next part before the next frame and the index could pass this.
constexpr uint64_t kAviSplitLimit = 0xFFFFFFFFull - (64ull << 20);

// Fills the 2048-byte header for a stream of `frames` frames of w x h at `fps`.
void avi_build_header(uint8_t* out, int w, int h, int fps, uint32_t frames, uint32_t movi_bytes);
// Bytes of one frame chunk's payload: rows of w * 3 bytes padded to 4.
uint32_t avi_frame_bytes(int w, int h);

class AviWriter {
 public:
  ~AviWriter() { close(); }
  bool open(const std::string& path, int w, int h, int fps);
  // Appends one frame from 32-bit pixels (B, G, R, X) with the given row stride in pixels;
  // the header sizes are patched at once so a killed recording stays readable.
  bool add_frame(const uint32_t* pixels, int stride);
  // Writes the index and the final sizes.
  void close();
  bool is_open() const { return f_ != nullptr; }
  uint32_t frames() const { return frames_; }
  // Size the file would have after one more frame and the index.
  uint64_t projected_size() const;

 private:
  FILE* f_ = nullptr;
  int w_ = 0, h_ = 0, fps_ = 25;
  uint32_t frames_ = 0;
  uint64_t movi_bytes_ = 4;  // the 'movi' fourcc
  std::vector<uint8_t> row_;
  std::vector<uint8_t> frame_;
  std::vector<uint32_t> index_;  // offset, size per frame
};

}  // namespace vx
