#pragma once

// Working buffers lent to the workers of a parallel loop. A worker borrows one for the range
// it runs and returns it, so no more are made than workers run at once, and each keeps the
// storage (and the pages) it grew to for the next range instead of mapping, clearing and
// unmapping them again.

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace kestry {

template <class T>
class Shelf {
 public:
  // One item borrowed from the shelf; it goes back when the loan ends.
  class Loan {
   public:
    Loan(Shelf& shelf, std::unique_ptr<T> item) : shelf_(&shelf), item_(std::move(item)) {}
    ~Loan() {
      if (item_) shelf_->give_back(std::move(item_));
    }
    Loan(const Loan&) = delete;
    Loan& operator=(const Loan&) = delete;
    T& operator*() const { return *item_; }
    T* operator->() const { return item_.get(); }

   private:
    Shelf* shelf_;
    std::unique_ptr<T> item_;
  };

  // An item a finished worker left, or a new one when every item is lent out.
  [[nodiscard]] Loan borrow() {
    std::unique_ptr<T> item;
    {
      std::lock_guard lock(mutex_);
      if (!free_.empty()) {
        item = std::move(free_.back());
        free_.pop_back();
      }
    }
    if (!item) item = std::make_unique<T>();
    return Loan(*this, std::move(item));
  }

 private:
  void give_back(std::unique_ptr<T> item) {
    std::lock_guard lock(mutex_);
    free_.push_back(std::move(item));
  }

  std::mutex mutex_;
  std::vector<std::unique_ptr<T>> free_;
};

}  // namespace kestry
