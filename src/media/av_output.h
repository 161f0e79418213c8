// Video out through FFmpeg's libraries: the engine's frames as H.264 (raw 4:2:0 pictures for a
// V4L2 loopback device), with the music as AAC where the container carries sound, encoded on a
// thread of its own behind a small queue of frames.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace vx {

// Where an output goes and how it is written.
struct AvTarget {
  std::string muxer;  // "mp4", "mpegts", "flv" or "v4l2"
  std::string url;    // the path or URL FFmpeg opens
  bool audio = false; // the container carries the music
  bool raw = false;   // raw YUV 4:2:0 pictures instead of H.264
  bool live = false;  // a stream: low-latency encoding, frames dropped rather than waited for
};

// A recording: a file (any name) written as fragmented MP4.
bool av_recording_target(const std::string& path, AvTarget& t, std::string& why);
// A stream: udp://, srt:// or tcp:// (MPEG-TS), rtmp:// or rtmps:// (FLV), or v4l2:/dev/videoN
// (a V4L2 loopback device, pictures only). False with the reason for anything else.
bool av_stream_target(const std::string& url, AvTarget& t, std::string& why);

// FFmpeg's own messages go to our log, warnings and errors only; nothing reaches the terminal.
void media_route_ffmpeg_log();

struct AvOutputOptions {
  AvTarget target;
  int width = 0, height = 0;  // even sizes are used (4:2:0); an odd last column or row is left out
  int fps = 25;               // the show's frame rate
  std::string music;          // the music file, or empty for pictures only
  int queue = 4;              // frames waiting for the encoder
};

class AvOutput {
 public:
  AvOutput();
  ~AvOutput();
  AvOutput(const AvOutput&) = delete;
  AvOutput& operator=(const AvOutput&) = delete;

  // Opens the file (or connects the stream), the encoders and the music, takes the queue's
  // memory and starts the encoder thread. False with the reason when the output cannot be
  // opened.
  bool open(const AvOutputOptions& o, std::string& why);
  // Engine thread, once per frame: copies the picture (32-bit B, G, R, X pixels; stride in
  // pixels) into the queue, stamped with its engine time. `jumped`: the engine time was set
  // since the last frame, so the music moves with it. A recording waits while the queue is
  // full and never loses a frame; a stream drops the frame and counts it. False when the frame
  // was not taken.
  bool push(const uint32_t* pixels, int stride, int32_t engine_ms, bool jumped);
  // Encodes what waits, finishes the file and stops the thread. A stream whose receiver does
  // not take the rest within two seconds is cut off.
  void close();
  bool is_open() const;
  // A recording that met a write error stops encoding; the reason stays here. Streams retry.
  bool failed() const;
  std::string failure() const;
  long frames_written() const;
  long frames_dropped() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};

}  // namespace vx
