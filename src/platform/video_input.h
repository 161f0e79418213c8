// Video in through FFmpeg's input layer: cameras and capture cards (V4L2), streams (RTSP, SRT,
// UDP), files and lavfi source graphs.
//
// Three pieces that stand alone, so that other readers (a clip player) can share them:
// - VideoDecoder opens one input and decodes its first video stream frame by frame, on the
//   caller's thread;
// - BgraScaler turns any decoded frame into 32-bit pixels (bytes B, G, R, 0) of a chosen size;
// - LiveVideoInput keeps a decoder reading on a thread of its own, paced at the input's own
//   frame rate where the input would otherwise run ahead (files, lavfi), hands every frame to
//   a callback on that thread, and opens the input again when it stalls or ends.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vx::plat {

// Layouts a reader hands on as they came, so the reader's user can convert them its own way.
// Everything else (MJPEG cameras, NV12, full-range YUV, planar RGB, ...) is kOther.
enum class PixelKind : uint8_t {
  kOther,
  kRgb555,  // 16 bits little-endian: x, 5 red, 5 green, 5 blue from the top bit down
  kRgb24,   // bytes B, G, R
  kRgb32,   // bytes B, G, R, x
  kYuy2,    // packed 4:2:2: Y0 U Y1 V (limited range)
  kUyvy,    // packed 4:2:2: U Y0 V Y1 (limited range)
  kI420,    // planar 4:2:0: Y, then U and V at half width and height (limited range)
};

const char* pixel_kind_name(PixelKind k);

// One decoded picture: up to three planes, rows top down, strides in bytes.
struct VideoFrame {
  int width = 0, height = 0;
  PixelKind kind = PixelKind::kOther;
  const uint8_t* plane[3] = {};
  int stride[3] = {};
  int64_t number = 0;           // frames handed on since the input was first opened
  const void* native = nullptr; // the decoder's own frame; BgraScaler reads it
};

struct VideoInputOptions {
  std::string url;     // a path, device or URL as FFmpeg takes it
  std::string format;  // input format ("v4l2", "lavfi"); empty lets FFmpeg probe
  std::vector<std::pair<std::string, std::string>> options;  // demuxer options
  int open_timeout_ms = 5000;   // an open (or a reopen) that takes longer fails
  int stall_timeout_ms = 2000;  // a read that waits longer counts as a stall
};

struct VideoFormat {
  int width = 0, height = 0;
  PixelKind kind = PixelKind::kOther;
  std::string pixel_format;  // FFmpeg's name of the decoded format
  int bits = 0;              // bits per pixel of that format
  bool convertible = false;  // BgraScaler takes it
  std::string codec;
  double fps = 0.;           // 0 when the input does not say
  bool live = true;          // devices and streams; files and lavfi are paced by the reader
};

// Opens inputs and decodes frames, one at a time, on the caller's thread.
class VideoDecoder {
 public:
  VideoDecoder();
  ~VideoDecoder();
  VideoDecoder(const VideoDecoder&) = delete;
  VideoDecoder& operator=(const VideoDecoder&) = delete;

  // False with a reason in `error` (FFmpeg's words) when the input or its decoder cannot open.
  bool open(const VideoInputOptions& o, std::string& error);
  void close();
  bool is_open() const;
  const VideoFormat& format() const;
  // Decodes the next frame into `f` (valid until the next call or close) with its presentation
  // time in seconds from the stream's first frame (NaN when unknown). 1 a frame, 0 the input
  // ended, -1 an error or a stall (the reason in `error`).
  int next(VideoFrame& f, double& seconds, std::string& error);
  // Ends a wait inside open() or next() from another thread; every later open() and next()
  // fails at once until resume().
  void interrupt();
  void resume();

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};

// Converts decoded frames of any layout and size to 32-bit pixels, bytes B, G, R, 0.
class BgraScaler {
 public:
  BgraScaler();
  ~BgraScaler();
  BgraScaler(const BgraScaler&) = delete;
  BgraScaler& operator=(const BgraScaler&) = delete;
  // `dst` holds dst_h rows of dst_stride pixels. False when the frame cannot be converted.
  bool convert(const VideoFrame& f, uint32_t* dst, int dst_w, int dst_h, int dst_stride);

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};

// Counters of a live input, readable from any thread.
struct LiveVideoStats {
  std::atomic<int64_t> frames{0};   // handed to the callback
  std::atomic<int32_t> stalls{0};   // reads that waited too long, errors and ends of the input
  std::atomic<int32_t> reopens{0};  // successful opens after the first
};

class LiveVideoInput {
 public:
  // Called on the reading thread for every frame.
  using FrameFn = std::function<void(const VideoFrame&)>;
  // Called on the reading thread with one line for the log (a stall, an end, a reopen).
  using NoteFn = std::function<void(const std::string&)>;

  LiveVideoInput() = default;
  ~LiveVideoInput();
  LiveVideoInput(const LiveVideoInput&) = delete;
  LiveVideoInput& operator=(const LiveVideoInput&) = delete;

  // Opens the input on the caller's thread, so that a failure is known at once.
  bool open(const VideoInputOptions& o, std::string& error);
  const VideoFormat& format() const { return format_; }
  // Starts the reading thread.
  void start(FrameFn on_frame, NoteFn on_note);
  // Stops the thread (ending any wait inside FFmpeg) and closes the input.
  void close();
  const LiveVideoStats& stats() const { return stats_; }

 private:
  void run();
  // Sleeps until `until` (steady clock seconds) or close(); false on close.
  bool wait_until(double until);

  VideoInputOptions options_;
  VideoFormat format_;
  VideoDecoder decoder_;
  FrameFn on_frame_;
  NoteFn on_note_;
  std::thread thread_;
  std::mutex m_;
  std::condition_variable cv_;
  std::atomic<bool> stop_{false};
  LiveVideoStats stats_;
};

}  // namespace vx::plat
