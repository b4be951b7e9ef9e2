#pragma once

// Memory for buffers of megabytes: a photo read whole, a tagged photo, a decoded frame, a
// z-buffer. The system maps a fresh block's pages on first touch, one fault a page; in blocks
// of 2 MiB pages a buffer of a photo's size takes a handful of faults instead of a thousand,
// and far fewer address-translation misses while it is read. Smaller requests go to the
// ordinary allocator.

#include <cstddef>
#include <memory>
#include <new>

namespace kestry {

// Requests from this size on get a block of their own in large pages where the system allows.
inline constexpr std::size_t LARGE_BLOCK_BYTES = std::size_t{4} << 20;

// A block of at least `bytes`, aligned to 2 MiB; throws std::bad_alloc when none can be had.
[[nodiscard]] void* allocate_large_block(std::size_t bytes);
// Gives back a block of allocate_large_block, with the size it was asked for.
void release_large_block(void* block, std::size_t bytes) noexcept;

// Keeps up to `limit` bytes of released blocks for the next requests instead of giving them
// back to the system (none by default): a block kept has its pages already, where a fresh one
// has every page cleared by the system as it is first touched. For a batch run whose stages
// take buffers of the same sizes one after another.
void keep_released_large_blocks(std::size_t limit);

// The bytes of the blocks handed out and not yet released (kept ones are not counted): now, and
// the most at once since the last reset_most_large_block_use. What a stage of photo work holds
// at once is told by it.
struct LargeBlockUse {
  std::size_t now = 0;
  std::size_t most = 0;
};
[[nodiscard]] LargeBlockUse large_block_use();
void reset_most_large_block_use();

// std::allocator with blocks of LARGE_BLOCK_BYTES and more taken from allocate_large_block.
template <class T>
struct LargeBlockAllocator : std::allocator<T> {
  using value_type = T;
  template <class U>
  struct rebind {
    using other = LargeBlockAllocator<U>;
  };
  LargeBlockAllocator() noexcept = default;
  template <class U>
  LargeBlockAllocator(const LargeBlockAllocator<U>&) noexcept {}  // NOLINT: as std::allocator

  [[nodiscard]] T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    if (n * sizeof(T) < LARGE_BLOCK_BYTES) return std::allocator<T>::allocate(n);
    return static_cast<T*>(allocate_large_block(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (n * sizeof(T) < LARGE_BLOCK_BYTES) {
      std::allocator<T>::deallocate(p, n);
    } else {
      release_large_block(p, n * sizeof(T));
    }
  }
};

template <class T, class U>
bool operator==(const LargeBlockAllocator<T>&, const LargeBlockAllocator<U>&) noexcept {
  return true;
}

}  // namespace kestry
