#pragma once

#include <atomic>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace kestry {

// A pool never runs more threads than this, whatever is asked for.
inline constexpr std::size_t MAX_POOL_THREADS = 1024;

// A work-stealing pool of worker threads (a oneTBB arena). The parallel loops below run on the
// current pool: the one whose run() the calling thread is inside, or else the process-wide pool.
class Pool {
 public:
  // 0 threads means one per processor this process may run on (cpu_count()). The constructor
  // returns once the pool's worker threads have started (or after a bounded wait for them).
  explicit Pool(std::size_t threads);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  std::size_t threads() const { return threads_; }

  // Runs fn on the calling thread with this pool as the current pool, and returns its result.
  template <class F>
  std::invoke_result_t<F&> run(F&& fn) {
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
      run_erased([&] { fn(); });
    } else {
      std::optional<R> result;
      run_erased([&] { result.emplace(fn()); });
      return std::move(*result);
    }
  }

 private:
  friend void pool_for_each_range(std::size_t,
                                  const std::function<void(std::size_t, std::size_t)>&);
  void run_erased(const std::function<void()>& fn);

  struct Arena;
  std::unique_ptr<Arena> arena_;
  std::size_t threads_ = 1;
};

struct ProcessPoolSize {
  std::size_t threads = 0;  // the threads the process-wide pool runs with from now on
  bool built = false;       // true when this call built it with the requested count
};

// Builds the process-wide pool with `threads` threads (0: one per processor). The pool is built
// once per process: when it exists already, because an earlier call built it or because
// something used it (which builds it at its default size), nothing changes and the size it
// has is returned.
[[nodiscard]] ProcessPoolSize build_process_pool(std::size_t threads);

// The process-wide pool, built at its default size by the first call when nothing built it.
Pool& process_pool();

// The pool the calling thread works for (inside its run() or one of its items), or none.
[[nodiscard]] Pool* current_pool();

// The number of threads of the current pool. Outside any pool that is the process-wide pool,
// which this builds at its default size when nothing has built it yet.
[[nodiscard]] std::size_t current_pool_threads();

// Calls body(begin, end) for disjoint ranges that together cover [0, count), in parallel on the
// current pool, and returns when all have run. The building block of the loops below.
void pool_for_each_range(std::size_t count,
                         const std::function<void(std::size_t, std::size_t)>& body);

// Runs a and b side by side on the current pool, each free to use the pool for loops of its
// own, and returns when both have run.
inline void pool_run_both(const std::function<void()>& a, const std::function<void()>& b) {
  pool_for_each_range(2, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) (i == 0 ? a : b)();
  });
}

namespace pool_detail {

template <class R>
struct IsExpected : std::false_type {};
template <class T, class E>
struct IsExpected<std::expected<T, E>> : std::true_type {};

// Slots written by index from many threads. vector<bool> packs bits, so writing neighbouring
// slots from two threads would race: bools and types without a default value go through
// optional.
template <class T>
inline constexpr bool DIRECT_SLOTS = std::is_default_constructible_v<T> && !std::is_same_v<T, bool>;

template <class T>
class Slots {
 public:
  explicit Slots(std::size_t count) : slots_(count) {}
  void set(std::size_t i, T&& value) { slots_[i] = std::move(value); }
  std::vector<T> take() {
    if constexpr (DIRECT_SLOTS<T>) {
      return std::move(slots_);
    } else {
      std::vector<T> out;
      out.reserve(slots_.size());
      for (auto& slot : slots_) out.push_back(std::move(*slot));
      return out;
    }
  }

 private:
  std::vector<std::conditional_t<DIRECT_SLOTS<T>, T, std::optional<T>>> slots_;
};

// Keeps the failure of the lowest index. An item is skipped only when a lower index has
// already failed, so every index below the final lowest failure has run: the error returned is
// the failure of the lowest failing index of the whole input, whatever the thread count.
template <class E>
class FirstFailure {
 public:
  explicit FirstFailure(std::size_t count) : lowest_(count) {}
  bool skip(std::size_t i) const { return i > lowest_.load(std::memory_order_relaxed); }
  void record(std::size_t i, E&& error) {
    std::lock_guard lock(mutex_);
    if (i < lowest_.load(std::memory_order_relaxed)) {
      error_.emplace(std::move(error));
      lowest_.store(i, std::memory_order_relaxed);
    }
  }
  std::optional<E>& error() { return error_; }

 private:
  std::atomic<std::size_t> lowest_;
  std::mutex mutex_;
  std::optional<E> error_;
};

}  // namespace pool_detail

// Runs item(i) for every i in [0, count) on the current pool and gathers the results in index
// order, so the result never depends on the number of threads or the scheduling. item is
// called from several threads at once.
// - item returns void: returns void.
// - item returns T: returns std::vector<T>.
// - item returns std::expected<T, E>: returns std::expected<std::vector<T>, E> (or
//   std::expected<void, E> for T = void). Once an item fails, no item with a higher index is
//   started; items already running finish. The error is the failure of the lowest failing index.
template <class F>
auto parallel_map(std::size_t count, F&& item) {
  using R = std::invoke_result_t<F&, std::size_t>;
  if constexpr (pool_detail::IsExpected<R>::value) {
    using T = typename R::value_type;
    using E = typename R::error_type;
    pool_detail::FirstFailure<E> failure(count);
    if constexpr (std::is_void_v<T>) {
      pool_for_each_range(count, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end && !failure.skip(i); ++i) {
          R r = item(i);
          if (!r) failure.record(i, std::move(r.error()));
        }
      });
      if (failure.error()) return R(std::unexpect, std::move(*failure.error()));
      return R();
    } else {
      using Out = std::expected<std::vector<T>, E>;
      pool_detail::Slots<T> slots(count);
      pool_for_each_range(count, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end && !failure.skip(i); ++i) {
          R r = item(i);
          if (r) {
            slots.set(i, std::move(*r));
          } else {
            failure.record(i, std::move(r.error()));
          }
        }
      });
      if (failure.error()) return Out(std::unexpect, std::move(*failure.error()));
      return Out(slots.take());
    }
  } else if constexpr (std::is_void_v<R>) {
    pool_for_each_range(count, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) item(i);
    });
  } else {
    pool_detail::Slots<R> slots(count);
    pool_for_each_range(count, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) slots.set(i, item(i));
    });
    return slots.take();
  }
}

}  // namespace kestry
