#pragma once

// How far a long job of a run has got: its workers count the frames they finish, and the run's
// thread reads the count when it has been quiet long enough to owe the operator a line.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

namespace kestry {

class FrameProgress {
 public:
  struct Reading {
    std::string job;  // what is being counted, e.g. "saturated ground"; empty before any job
    std::uint64_t done = 0;
    std::uint64_t total = 0;
  };

  // A new job of `total` frames, none of them done yet.
  void begin(std::string job, std::uint64_t total) {
    std::lock_guard lock(mutex_);
    job_ = std::move(job);
    total_ = total;
    done_.store(0, std::memory_order_relaxed);
  }

  // Forgets the last job: nothing is being counted.
  void clear() { begin(std::string(), 0); }

  // Called by the workers, from any thread.
  void finished(std::uint64_t frames = 1) { done_.fetch_add(frames, std::memory_order_relaxed); }

  [[nodiscard]] Reading read() const {
    std::lock_guard lock(mutex_);
    return {job_, done_.load(std::memory_order_relaxed), total_};
  }

 private:
  mutable std::mutex mutex_;
  std::string job_;
  std::uint64_t total_ = 0;
  std::atomic<std::uint64_t> done_{0};
};

// Counts one frame on `progress` when there is one.
inline void count_frame(FrameProgress* progress) {
  if (progress != nullptr) progress->finished();
}

}  // namespace kestry
