/*
 * Bounds the bytes held at once by serving requests strictly in ticket order under one mutex.
 * acquire waits for its turn and for room, then returns a Lease; releasing that lease, at the
 * latest in its destructor, goes through give_back, which wakes the waiters.
 */
#include "base/byte_budget.h"

#include <algorithm>
#include <utility>

namespace kestry {

ByteBudget::Lease::Lease(Lease&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

ByteBudget::Lease& ByteBudget::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    // The old bytes go back first; overwritten, they would count as held for ever.
    release();
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

void ByteBudget::Lease::release() {
  if (budget_ != nullptr) std::exchange(budget_, nullptr)->give_back(std::exchange(bytes_, 0));
}

ByteBudget::Lease ByteBudget::acquire(std::uint64_t bytes) {
  std::unique_lock lock(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  // total_ is read again at each wake, so set_total reaches waiting requests. With 100 in total
  // and 60 held, a request for 250 counts as 100 and waits until nothing is held.
  changed_.wait(lock, [&] {
    return serving_ == ticket && (held_ == 0 || held_ + std::min(bytes, total_) <= total_);
  });
  // A file larger than the whole budget holds all of it, so nothing else is read beside it.
  const std::uint64_t taken = std::min(bytes, total_);
  held_ += taken;
  most_held_ = std::max(most_held_, held_);
  ++serving_;
  lock.unlock();
  // Wakes all, because only the thread with the next ticket can go on and notify_one might pick
  // another.
  changed_.notify_all();
  return Lease(this, taken);
}

std::uint64_t ByteBudget::total() const {
  std::lock_guard lock(mutex_);
  return total_;
}

void ByteBudget::set_total(std::uint64_t total) {
  {
    std::lock_guard lock(mutex_);
    total_ = total;
  }
  changed_.notify_all();
}

std::uint64_t ByteBudget::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

std::uint64_t ByteBudget::most_held() const {
  std::lock_guard lock(mutex_);
  return most_held_;
}

std::uint64_t ByteBudget::waiting() const {
  std::lock_guard lock(mutex_);
  return next_ticket_ - serving_;
}

void ByteBudget::give_back(std::uint64_t bytes) {
  {
    std::lock_guard lock(mutex_);
    held_ -= bytes;
  }
  changed_.notify_all();
}

ByteBudget& photo_byte_budget() {
  static ByteBudget budget(PHOTO_BYTES_IN_FLIGHT);
  return budget;
}

}  // namespace kestry
