#include "base/pool.h"

#include "base/platform.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

namespace kestry {
namespace {

// The pool the calling thread works for: set while a thread is inside Pool::run and while a
// worker runs an item, so that loops nested in an item stay on the item's pool.
thread_local Pool* t_current_pool = nullptr;

class CurrentPool {
 public:
  explicit CurrentPool(Pool* pool) : saved_(t_current_pool) { t_current_pool = pool; }
  ~CurrentPool() { t_current_pool = saved_; }
  CurrentPool(const CurrentPool&) = delete;
  CurrentPool& operator=(const CurrentPool&) = delete;

 private:
  Pool* saved_;
};

// oneTBB gives arenas no more workers than the machine has processors unless told otherwise.
// A pool asked for more threads than that (for work that waits on disks) should get them, so
// the process-wide ceiling is raised once. Arenas still take only the workers they ask for.
void allow_requested_thread_counts() {
  static const tbb::global_control* const ceiling = new tbb::global_control(
      tbb::global_control::max_allowed_parallelism,
      std::max<std::size_t>(MAX_POOL_THREADS,
                            static_cast<std::size_t>(tbb::info::default_concurrency())));
  (void)ceiling;
}

std::mutex& process_pool_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Built under process_pool_mutex; never destroyed, so that no worker outlives its arena while
// the process ends.
Pool* g_process_pool = nullptr;

Pool& process_pool_locked() {
  if (g_process_pool == nullptr) g_process_pool = new Pool(0);
  return *g_process_pool;
}

}  // namespace

struct Pool::Arena {
  tbb::task_arena arena;
};

Pool::Pool(std::size_t threads) {
  allow_requested_thread_counts();
  threads_ = std::clamp<std::size_t>(threads == 0 ? cpu_count() : threads, 1, MAX_POOL_THREADS);
  arena_ = std::make_unique<Arena>();
  arena_->arena.initialize(static_cast<int>(threads_));

  // Wait until the workers have started, so that the first real work does not pay for thread
  // creation. Each of `expected` tasks holds its thread until all have arrived; the wait is
  // bounded in case the system hands out fewer threads.
  const std::size_t expected = std::min(
      threads_, tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism));
  if (expected <= 1) return;
  std::atomic<std::size_t> arrived{0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  arena_->arena.execute([&] {
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, expected, 1),
        [&](const tbb::blocked_range<std::size_t>&) {
          arrived.fetch_add(1);
          while (arrived.load() < expected && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
          }
        },
        tbb::simple_partitioner());
  });
}

Pool::~Pool() = default;

void Pool::run_erased(const std::function<void()>& fn) {
  arena_->arena.execute([&] {
    CurrentPool current(this);
    fn();
  });
}

ProcessPoolSize build_process_pool(std::size_t threads) {
  std::lock_guard lock(process_pool_mutex());
  if (g_process_pool != nullptr) return {g_process_pool->threads(), false};
  g_process_pool = new Pool(threads);
  return {g_process_pool->threads(), true};
}

Pool& process_pool() {
  std::lock_guard lock(process_pool_mutex());
  return process_pool_locked();
}

Pool* current_pool() { return t_current_pool; }

std::size_t current_pool_threads() {
  if (t_current_pool != nullptr) return t_current_pool->threads();
  return process_pool().threads();
}

void pool_for_each_range(std::size_t count,
                         const std::function<void(std::size_t, std::size_t)>& body) {
  if (count == 0) return;
  Pool* pool = t_current_pool;
  auto loop = [&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                        CurrentPool current(pool);
                        body(range.begin(), range.end());
                      });
  };
  if (pool != nullptr) {
    // Already inside the pool's arena (in run() or in one of its items).
    loop();
  } else {
    pool = &process_pool();
    pool->run_erased(loop);
  }
}

}  // namespace kestry
