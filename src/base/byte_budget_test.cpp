#include "base/byte_budget.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace kestry {
namespace {

constexpr std::uint64_t MIB = std::uint64_t{1} << 20;

// However long a thread waits for the processor, the checks below wait for the state they read
// until this passes; on a machine that keeps up they never come near it.
constexpr auto GENEROUS = std::chrono::seconds(60);

// What the workers held at once, counted by the workers themselves from the sizes of what they
// read, not by the budget. A worker that has its bytes holds them until the overlap the case asks
// for has been seen, or until no other worker could enter beside it now: none is left to ask, or
// one asks for more than the room left (the budget serves requests in order, so it holds up the
// rest), or the generous deadline has passed. So overlap is shown without assuming that a
// thread runs within some milliseconds.
struct InFlight {
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t total = 0;
  std::size_t wanted_together = 0;
  std::size_t unclaimed = 0;          // items no worker has taken yet
  std::vector<std::uint64_t> asking;  // sizes of the requests waiting on the budget
  std::uint64_t bytes = 0;
  std::size_t holders = 0;
  std::uint64_t most_bytes = 0;
  std::size_t most_holders = 0;
  bool oversize_beside_another = false;

  InFlight(std::uint64_t bound, std::size_t together, std::size_t items)
      : total(bound), wanted_together(together), unclaimed(items) {}

  // Takes the next item and says it is asking for `size`; none when all are taken.
  bool claim(std::uint64_t size) {
    std::lock_guard lock(mutex);
    if (unclaimed == 0) return false;
    --unclaimed;
    asking.push_back(size);
    changed.notify_all();
    return true;
  }
  void enter(std::uint64_t size) {
    std::lock_guard lock(mutex);
    asking.erase(std::find(asking.begin(), asking.end(), size));
    bytes += size;
    ++holders;
    most_bytes = std::max(most_bytes, bytes);
    most_holders = std::max(most_holders, holders);
    if (bytes > total && holders > 1) oversize_beside_another = true;
    changed.notify_all();
  }
  void hold() {
    std::unique_lock lock(mutex);
    changed.wait_until(lock, std::chrono::steady_clock::now() + GENEROUS, [&] {
      if (most_holders >= wanted_together) return true;
      if (unclaimed == 0 && asking.empty()) return true;
      return std::any_of(
          asking.begin(), asking.end(), [&](std::uint64_t size) { return bytes + size > total; });
    });
  }
  void leave(std::uint64_t size) {
    std::lock_guard lock(mutex);
    bytes -= size;
    --holders;
    changed.notify_all();
  }
};

TEST(ByteBudget, NeverMoreInFlightThanTheBoundWhateverTheFileSizes) {
  struct Case {
    const char* what;
    std::size_t threads;
    std::uint64_t total;
    std::vector<std::uint64_t> sizes;  // one per item, in input order
    std::size_t at_least_together;     // the budget must let this many items run side by side
  };
  const std::vector<Case> cases = {
      // Twelve photos of 510 MB on eight threads under 1 GiB: two at a time.
      {"past the bound over the threads",
       8,
       1024 * MIB,
       std::vector<std::uint64_t>(12, 510'000'000),
       2},
      // Real photos: the bound never holds anyone back.
      {"real photos", 8, 1024 * MIB, std::vector<std::uint64_t>(64, 6 * MIB), 3},
      // Files larger than the whole bound among small ones: each is read alone.
      {"past the whole bound",
       4,
       64 * MIB,
       {10 * MIB, 100 * MIB, 10 * MIB, 10 * MIB, 65 * MIB, 10 * MIB, 30 * MIB, 30 * MIB},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ByteBudget budget(c.total);
    InFlight flight(c.total, c.at_least_together, c.sizes.size());
    // Plain threads taking the items in input order, so that no item waits behind a worker that
    // holds its bytes.
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (std::size_t t = 0; t < c.threads; ++t) {
      workers.emplace_back([&] {
        for (;;) {
          const std::size_t i = next.fetch_add(1);
          if (i >= c.sizes.size() || !flight.claim(c.sizes[i])) return;
          const ByteBudget::Lease lease = budget.acquire(c.sizes[i]);
          flight.enter(c.sizes[i]);
          flight.hold();
          flight.leave(c.sizes[i]);
        }
      });
    }
    for (std::thread& worker : workers) worker.join();
    const std::uint64_t largest = *std::max_element(c.sizes.begin(), c.sizes.end());
    EXPECT_LE(flight.most_bytes, std::max(c.total, largest));
    EXPECT_FALSE(flight.oversize_beside_another);
    EXPECT_GE(flight.most_holders, c.at_least_together);
    EXPECT_EQ(budget.held(), 0u);
    EXPECT_LE(budget.most_held(), c.total);
  }
}

// Waits until the budget has `n` requests queued, or the generous deadline passes.
bool queued(const ByteBudget& budget, std::uint64_t n) {
  const auto deadline = std::chrono::steady_clock::now() + GENEROUS;
  while (budget.waiting() < n) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(ByteBudget, ALargeRequestIsServedBeforeSmallOnesThatCameAfterIt) {
  ByteBudget budget(100);
  ByteBudget::Lease first = budget.acquire(60);
  std::atomic<bool> large_in{false};
  std::atomic<bool> small_in{false};
  std::thread large([&] {
    const ByteBudget::Lease lease = budget.acquire(100);
    large_in = true;
    // The small request that came later must still be waiting.
    EXPECT_FALSE(small_in.load());
  });
  // The large request has its place in the queue before the small one asks.
  ASSERT_TRUE(queued(budget, 1));
  std::thread small([&] {
    const ByteBudget::Lease lease = budget.acquire(10);
    small_in = true;
  });
  ASSERT_TRUE(queued(budget, 2));
  // 10 bytes would fit beside the 60 held, but the large request came first.
  EXPECT_FALSE(small_in.load());
  EXPECT_EQ(budget.waiting(), 2u);
  first.release();
  large.join();
  small.join();
  EXPECT_TRUE(large_in.load());
  EXPECT_TRUE(small_in.load());
  EXPECT_EQ(budget.held(), 0u);
  EXPECT_EQ(budget.waiting(), 0u);
}

}  // namespace
}  // namespace kestry
