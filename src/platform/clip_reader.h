// Video clips read by frame number through FFmpeg's libraries: any container and codec the
// installed FFmpeg reads.
//
// - ClipReader opens a file, indexes its video frames (presentation order) and decodes any
//   frame by its number into 32-bit pixels (bytes B, G, R, 0), seeking exactly: it seeks to
//   the key frame before the frame and decodes forward, so backward play and B-frames give the
//   frame asked for. It works on the caller's thread.
// - ClipStream keeps a ClipReader on a decoding thread of its own with a small cache of
//   decoded frames, decoding the frame asked for and the next ones in the play direction
//   ahead of time. The caller takes a frame without waiting (a frame not decoded yet is
//   "late": the caller keeps showing what it had) or waits for it (bit-exact renders).
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vx::plat {

struct ClipInfo {
  int width = 0, height = 0;
  double fps = 0.;  // frames a second (the stream's rate; 25 when it says nothing usable)
  int frames = 0;   // frames in presentation order
  std::string codec;
};

class ClipReader {
 public:
  ClipReader();
  ~ClipReader();
  ClipReader(const ClipReader&) = delete;
  ClipReader& operator=(const ClipReader&) = delete;

  enum class OpenError : uint8_t { kNone, kOpen, kCodec, kTooShort };
  // False with FFmpeg's reason in `error` and the kind in `kind`: the file cannot be opened or
  // has no video (kOpen), no decoder takes its video (kCodec), fewer than 2 frames (kTooShort).
  bool open(const std::string& path, std::string& error, OpenError* kind = nullptr);
  void close();
  bool is_open() const;
  const ClipInfo& info() const;
  // Frame n (0..frames-1) into dst: width x height pixels, stride width. False when the frame
  // cannot be decoded (a damaged file); the reader stays usable for other frames.
  bool read(int n, uint32_t* dst, std::string& error);
  // Decoded frames and seeks so far (how much work the reads cost).
  int64_t decoded() const;
  int64_t seeks() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};

// Counters of a stream, readable from any thread.
struct ClipStreamStats {
  std::atomic<int64_t> decoded{0};  // frames the thread decoded
  std::atomic<int64_t> late{0};     // takes that found no frame and kept the one shown before
  std::atomic<int64_t> failed{0};   // frames that could not be decoded
};

class ClipStream {
 public:
  static constexpr int kCache = 8;  // decoded frames kept

  ClipStream() = default;
  ~ClipStream();
  ClipStream(const ClipStream&) = delete;
  ClipStream& operator=(const ClipStream&) = delete;

  // Opens the file on the caller's thread (so that a refusal is known at once) and starts the
  // decoding thread.
  bool open(const std::string& path, std::string& error, ClipReader::OpenError* kind = nullptr);
  // Stops the thread and closes the file.
  void close();
  bool is_open() const { return open_; }
  const ClipInfo& info() const { return info_; }

  // Asks for frame n, played in direction dir (+1, -1, 0 standing) between the frames lo and
  // hi (read-ahead wraps there), and returns its pixels (info().width x height), valid until
  // the next take. Without the frame in the cache: with `wait` the caller waits until the
  // thread has it; else the frame of the previous take comes back (counted late) or null when
  // there is none yet. `shown` gets the number of the frame returned (-1 with null).
  const uint32_t* take(int n, int dir, int lo, int hi, bool wait, int& shown);
  const ClipStreamStats& stats() const { return stats_; }

 private:
  struct Slot {
    std::vector<uint32_t> pixels;
    int frame = -1;     // the frame held, -1 none
    bool busy = false;  // the thread writes it
    bool bad = false;   // the frame failed to decode
  };
  void run();
  int find(int n) const;
  // The frame the thread should decode next, -1 when the read-ahead is complete.
  int next_wanted() const;
  int victim(int skip) const;

  ClipReader reader_;
  ClipInfo info_;
  bool open_ = false;
  Slot slots_[kCache];
  std::mutex m_;
  std::condition_variable cv_;
  int want_ = 0, dir_ = 1, lo_ = 0, hi_ = 0;
  int pinned_ = -1;  // the slot the caller reads
  bool stop_ = false;
  std::thread thread_;
  ClipStreamStats stats_;
};

}  // namespace vx::plat
