#pragma once

#include "base/large_blocks.h"

#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace kestry {

// An allocator that leaves new elements uninitialised, for buffers whose every element is
// written before it is read: a file read whole into its buffer, a decoder filling every texel,
// rasters whose gigabytes get their initial values from all of a pool's workers at once instead
// of from one thread inside the vector's constructor.
template <class T>
struct UninitialisedAllocator : LargeBlockAllocator<T> {
  template <class U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() noexcept = default;
  template <class U>
  UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}  // NOLINT: as std::allocator

  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

template <class T>
using UninitialisedVector = std::vector<T, UninitialisedAllocator<T>>;

// Makes room for `size` elements in a buffer that is filled again and again with items of
// about that size (photo after photo): it grows to a quarter more than asked, so the next,
// slightly larger item fits. Each growth is a new allocation whose pages the system maps one
// by one on first touch, which costs more than the copy that fills them; the room beyond what
// is written is never touched and takes no memory.
template <class Vector>
void reserve_with_headroom(Vector& buffer, std::size_t size) {
  if (buffer.capacity() < size) buffer.reserve(size + size / 4);
}

}  // namespace kestry
