// H.264 video with the show's music as AAC, written through FFmpeg's libraries.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace vx {

class Mp4Writer {
 public:
  Mp4Writer();
  ~Mp4Writer();
  // music may be empty (video only); music_start_ms is where in the music the video begins.
  bool open(const std::string& path, int w, int h, int fps, const std::string& music, int music_start_ms);
  // 32-bit pixels, bytes B, G, R, X; stride in pixels.
  bool add_frame(const uint32_t* pixels, int stride);
  void close();
  bool is_open() const;
  long frames() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};

}  // namespace vx
