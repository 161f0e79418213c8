/*
 * Keeps worker threads that sleep on a shared mutex and wake when begin bumps a generation
 * counter. A job is either a frame, where each worker renders its own rows and marks them
 * rendered, or a band job, where workers and the caller pull band numbers from one atomic counter.
 * finish waits until every worker has counted the job off.
 */
#include "shell/workers.h"

#include "engine/rows.h"
#include "gfx/frames.h"

namespace vx {

namespace {

// Set on the worker threads: a band or a row that splits again runs its bands itself.
thread_local bool t_in_pool = false;

}  // namespace

void WorkerPool::start(int mode) {
  mode_ = mode;
  if (mode == 4) {
    for (int k = 1; k <= 3; ++k) threads_.emplace_back([this, k] { loop({k}); });
  } else if (mode == 2) {
    threads_.emplace_back([this] { loop({1, 3}); });
  }
}

void WorkerPool::begin(const Job& job) {
  busy_ = true;
  {
    std::lock_guard<std::mutex> l(m_);
    job_ = job;
    ++generation_;
    // Each worker counts down once per job, whatever number of bands it took.
    pending_ = static_cast<int>(threads_.size());
  }
  go_.notify_all();
}

void WorkerPool::finish() {
  std::unique_lock<std::mutex> l(m_);
  done_.wait(l, [this] { return pending_ == 0; });
  busy_ = false;
}

void WorkerPool::run_slices(int count, slice_fn fn, void* ctx) {
  if (count <= 0 || !fn) return;
  // Claimed by exchange: a second thread that asks while the pool is busy runs its bands itself.
  if (threads_.empty() || count == 1 || t_in_pool || busy_.exchange(true)) {
    run_slices_inline(count, fn, ctx);
    return;
  }
  Job job;
  job.slices = true;
  job.fn = fn;
  job.ctx = ctx;
  job.count = count;
  // Reset before begin publishes the job, so no worker reads a count left from the last job.
  next_band_ = 0;
  begin(job);
  // The caller claims bands too: with three workers, 8 bands are shared among four threads in
  // claim order.
  take_bands(job);
  finish();
}

void WorkerPool::take_bands(const Job& job) {
  // fetch_add gives each band number to exactly one thread, which stops at the first number at or
  // past count.
  for (int band = next_band_.fetch_add(1); band < job.count; band = next_band_.fetch_add(1)) job.fn(band, job.ctx);
}

void WorkerPool::stop() {
  {
    std::lock_guard<std::mutex> l(m_);
    quit_ = true;
  }
  go_.notify_all();
  for (auto& t : threads_) t.join();
  threads_.clear();
  // With generation_ back at 0, threads from a later start do not mistake the old job for a new
  // one.
  quit_ = false;
  generation_ = 0;
}

void WorkerPool::loop(std::vector<int> rows) {
  t_in_pool = true;
  uint64_t seen = 0;
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> l(m_);
      // Each worker waits for a generation it has not seen, so it runs each job once.
      go_.wait(l, [&] { return generation_ != seen || quit_; });
      if (quit_) return;
      seen = generation_;
      job = job_;
    }
    if (job.slices) {
      take_bands(job);
    } else {
      for (int r : rows) {
        render_row(r, row_current[r]);
        row_render_state.rendered[r] = 1;
      }
    }
    {
      std::lock_guard<std::mutex> l(m_);
      if (--pending_ == 0) done_.notify_one();
    }
  }
}

}  // namespace vx
