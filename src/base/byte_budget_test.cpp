#include "base/byte_budget.h"

#include "base/pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace kestry {
namespace {

constexpr std::uint64_t MIB = std::uint64_t{1} << 20;

// What the workers held at once, counted by the workers themselves from the sizes of what they
// read, not by the budget.
struct InFlight {
  std::mutex mutex;
  std::uint64_t bytes = 0;
  std::size_t holders = 0;
  std::uint64_t most_bytes = 0;
  std::size_t most_holders = 0;
  bool oversize_beside_another = false;

  void enter(std::uint64_t size, std::uint64_t total) {
    std::lock_guard lock(mutex);
    bytes += size;
    ++holders;
    most_bytes = std::max(most_bytes, bytes);
    most_holders = std::max(most_holders, holders);
    if (bytes > total && holders > 1) oversize_beside_another = true;
  }
  void leave(std::uint64_t size) {
    std::lock_guard lock(mutex);
    bytes -= size;
    --holders;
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
    InFlight flight;
    Pool pool(c.threads);
    pool.run([&] {
      parallel_map(c.sizes.size(), [&](std::size_t i) {
        const ByteBudget::Lease lease = budget.acquire(c.sizes[i]);
        flight.enter(c.sizes[i], c.total);
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        flight.leave(c.sizes[i]);
      });
    });
    const std::uint64_t largest = *std::max_element(c.sizes.begin(), c.sizes.end());
    EXPECT_LE(flight.most_bytes, std::max(c.total, largest));
    EXPECT_FALSE(flight.oversize_beside_another);
    EXPECT_GE(flight.most_holders, c.at_least_together);
    EXPECT_EQ(budget.held(), 0u);
    EXPECT_LE(budget.most_held(), c.total);
  }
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
  // Time for the large request to take its place in the queue, with room for a loaded machine.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::thread small([&] {
    const ByteBudget::Lease lease = budget.acquire(10);
    small_in = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // 10 bytes would fit beside the 60 held, but the large request came first.
  EXPECT_FALSE(small_in.load());
  first.release();
  large.join();
  small.join();
  EXPECT_TRUE(large_in.load());
  EXPECT_TRUE(small_in.load());
  EXPECT_EQ(budget.held(), 0u);
}

}  // namespace
}  // namespace kestry
