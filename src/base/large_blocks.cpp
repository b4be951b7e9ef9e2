#include "base/large_blocks.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>

#include <sys/mman.h>

namespace kestry {
namespace {

constexpr std::size_t LARGE_PAGE_BYTES = std::size_t{2} << 20;

std::size_t rounded_up(std::size_t bytes) {
  return (bytes + LARGE_PAGE_BYTES - 1) & ~(LARGE_PAGE_BYTES - 1);
}

// The blocks in use with their mapped sizes, and the released blocks kept for reuse. Blocks are
// megabytes each and few, so one lock over both costs nothing next to filling them.
struct Blocks {
  std::mutex mutex;
  std::map<void*, std::size_t> in_use;
  std::multimap<std::size_t, void*> kept;  // by mapped size
  std::size_t kept_bytes = 0;
  std::size_t keep_limit = 0;
  std::size_t in_use_bytes = 0;
  std::size_t most_in_use_bytes = 0;
};

void count_in_use(Blocks& all, std::size_t size) {
  all.in_use_bytes += size;
  all.most_in_use_bytes = std::max(all.most_in_use_bytes, all.in_use_bytes);
}

Blocks& blocks() {
  // Never destroyed: a vector of a static object may give its block back during exit.
  static auto* all = new Blocks;
  return *all;
}

void* map_block(std::size_t size) {
  // Mapped one large page longer than needed, so that an aligned block lies inside; the rest
  // on either side is given back at once.
  void* mapped = ::mmap(nullptr,
                        size + LARGE_PAGE_BYTES,
                        PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS,
                        -1,
                        0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = (start + LARGE_PAGE_BYTES - 1) & ~(LARGE_PAGE_BYTES - 1);
  if (aligned > start) ::munmap(mapped, aligned - start);
  const std::uintptr_t end = start + size + LARGE_PAGE_BYTES;
  if (end > aligned + size) {
    ::munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
  }
  auto* block = reinterpret_cast<void*>(aligned);
  // Only advice: where large pages are off or run out, the block is mapped page by page.
  ::madvise(block, size, MADV_HUGEPAGE);
  return block;
}

}  // namespace

void keep_released_large_blocks(std::size_t limit) {
  Blocks& all = blocks();
  std::lock_guard lock(all.mutex);
  all.keep_limit = limit;
}

LargeBlockUse large_block_use() {
  Blocks& all = blocks();
  std::lock_guard lock(all.mutex);
  return {all.in_use_bytes, all.most_in_use_bytes};
}

void reset_most_large_block_use() {
  Blocks& all = blocks();
  std::lock_guard lock(all.mutex);
  all.most_in_use_bytes = all.in_use_bytes;
}

void* allocate_large_block(std::size_t bytes) {
  if (bytes > static_cast<std::size_t>(-1) - 2 * LARGE_PAGE_BYTES) throw std::bad_alloc();
  const std::size_t size = rounded_up(bytes);
  Blocks& all = blocks();
  {
    std::lock_guard lock(all.mutex);
    // A kept block serves when it is at most twice the size asked for.
    const auto it = all.kept.lower_bound(size);
    if (it != all.kept.end() && it->first / 2 <= size) {
      void* block = it->second;
      all.kept_bytes -= it->first;
      all.in_use.emplace(block, it->first);
      count_in_use(all, it->first);
      all.kept.erase(it);
      return block;
    }
  }
  void* block = map_block(size);
  std::lock_guard lock(all.mutex);
  all.in_use.emplace(block, size);
  count_in_use(all, size);
  return block;
}

void release_large_block(void* block, std::size_t /*bytes*/) noexcept {
  if (block == nullptr) return;
  Blocks& all = blocks();
  std::size_t size = 0;
  {
    std::lock_guard lock(all.mutex);
    const auto it = all.in_use.find(block);
    if (it == all.in_use.end()) return;
    size = it->second;
    all.in_use.erase(it);
    all.in_use_bytes -= size;
    if (all.kept_bytes + size <= all.keep_limit) {
      all.kept.emplace(size, block);
      all.kept_bytes += size;
      return;
    }
  }
  ::munmap(block, size);
}

}  // namespace kestry
