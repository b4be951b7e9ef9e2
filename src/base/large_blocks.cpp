#include "base/large_blocks.h"

#include <cstdint>

#include <sys/mman.h>

namespace kestry {
namespace {

constexpr std::size_t LARGE_PAGE_BYTES = std::size_t{2} << 20;

std::size_t rounded_up(std::size_t bytes) {
  return (bytes + LARGE_PAGE_BYTES - 1) & ~(LARGE_PAGE_BYTES - 1);
}

}  // namespace

void* allocate_large_block(std::size_t bytes) {
  if (bytes > static_cast<std::size_t>(-1) - 2 * LARGE_PAGE_BYTES) throw std::bad_alloc();
  const std::size_t size = rounded_up(bytes);
  // Mapped one large page longer than needed, so that an aligned block lies inside; the rest
  // on either side is given back at once.
  void* mapped = ::mmap(
      nullptr, size + LARGE_PAGE_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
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

void release_large_block(void* block, std::size_t bytes) noexcept {
  if (block != nullptr) ::munmap(block, rounded_up(bytes));
}

}  // namespace kestry
