// The render workers: threads that render rows while the engine thread renders its own, and
// run the bands of the per-pixel stages that split a frame (core/slices.h).
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "core/slices.h"

namespace vx {

class WorkerPool {
 public:
  // mode 4: three workers for rows 1, 2 and 3; mode 2: one worker for rows 1 and 3; else none.
  void start(int mode);
  // Every worker renders its rows exactly once while the engine thread runs engine_rows;
  // returns when all are done.
  template <class F>
  void run_frame(F&& engine_rows) {
    if (threads_.empty()) {
      engine_rows();
      return;
    }
    begin(Job());
    engine_rows();
    finish();
  }
  // Runs fn for bands 0..count - 1, each once, on the workers and the calling thread; returns
  // when all are done. Without workers, or when called from inside a frame or a band, the
  // bands run one after the other on the calling thread.
  void run_slices(int count, slice_fn fn, void* ctx);
  void stop();
  int mode() const { return mode_; }
  int workers() const { return static_cast<int>(threads_.size()); }

 private:
  struct Job {
    bool slices = false;
    slice_fn fn = nullptr;
    void* ctx = nullptr;
    int count = 0;
  };
  void loop(std::vector<int> rows);
  void take_bands(const Job& job);
  // Hands the job to every worker; finish waits until all of them are done with it.
  void begin(const Job& job);
  void finish();

  std::mutex m_;
  std::condition_variable go_, done_;
  std::vector<std::thread> threads_;
  uint64_t generation_ = 0;
  int pending_ = 0;
  bool quit_ = false;
  int mode_ = 0;
  Job job_;
  std::atomic<int> next_band_{0};
  std::atomic<bool> busy_{false};
};

}  // namespace vx
