#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace objmerge {

// A block of one tile's output on its way from a worker to the writing thread.
struct Chunk {
  std::unique_ptr<char[]> data;
  std::size_t size = 0;
};

// Blocks already written out, for the workers to fill again: a merge reuses the same few
// blocks instead of having every megabyte of output allocated and faulted in anew.
class ChunkPool {
 public:
  explicit ChunkPool(std::size_t chunk) : chunk_(chunk) {}
  std::size_t chunk() const { return chunk_; }
  Chunk take() {
    {
      std::lock_guard lock(mutex_);
      if (!free_.empty()) {
        Chunk c{std::move(free_.back()), 0};
        free_.pop_back();
        return c;
      }
    }
    return Chunk{std::make_unique_for_overwrite<char[]>(chunk_), 0};
  }
  void give_back(Chunk c) {
    std::lock_guard lock(mutex_);
    free_.push_back(std::move(c.data));
  }

 private:
  const std::size_t chunk_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<char[]>> free_;
};

}  // namespace objmerge
