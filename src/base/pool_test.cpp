#include "base/pool.h"

#include "base/platform.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace kestry {
namespace {

// A value whose computation is long enough to spread over threads and whose floating-point
// result would show any change of order.
double item_value(std::size_t i) {
  double sum = 0.0;
  for (std::size_t k = 1; k <= 200; ++k) sum += std::sin(static_cast<double>(i * k)) / k;
  return sum;
}

TEST(Pool, MapKeepsInputOrderWhateverTheThreadCount) {
  for (std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{37}, std::size_t{20000}}) {
    SCOPED_TRACE(count);
    std::vector<double> expected(count);
    for (std::size_t i = 0; i < count; ++i) expected[i] = item_value(i);
    for (std::size_t threads : {1, 2, 7, 16}) {
      SCOPED_TRACE(threads);
      Pool pool(threads);
      const std::vector<double> got = pool.run([&] { return parallel_map(count, item_value); });
      EXPECT_EQ(got, expected);  // bit for bit
    }
  }
}

TEST(Pool, MapOfTypesWithoutADefaultAndOfBools) {
  struct NoDefault {
    explicit NoDefault(std::size_t v) : value(v) {}
    std::size_t value;
  };
  Pool pool(8);
  const auto objects =
      pool.run([] { return parallel_map(5000, [](std::size_t i) { return NoDefault(i * 3); }); });
  ASSERT_EQ(objects.size(), 5000u);
  for (std::size_t i = 0; i < objects.size(); ++i) ASSERT_EQ(objects[i].value, i * 3);

  // Neighbouring bools written from different threads must not share storage.
  const auto flags =
      pool.run([] { return parallel_map(5000, [](std::size_t i) { return i % 3 == 0; }); });
  for (std::size_t i = 0; i < flags.size(); ++i) ASSERT_EQ(flags[i], i % 3 == 0);
}

using Fallible = std::expected<std::string, std::string>;

// Items 30000 and 70000 fail; 70000 fails at once while 30000 takes its time, so with several
// threads the higher index usually fails first (they lie in different pieces of the range).
Fallible fallible_item(std::size_t i, std::atomic<std::size_t>& ran) {
  ran.fetch_add(1);
  if (i == 30000) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return std::unexpected("item 30000 failed");
  }
  if (i == 70000) return std::unexpected("item 70000 failed");
  return std::to_string(i);
}

TEST(Pool, FirstFailureIsTheLowestFailingIndex) {
  for (std::size_t threads : {1, 2, 8, 16}) {
    SCOPED_TRACE(threads);
    Pool pool(threads);
    std::atomic<std::size_t> ran{0};
    const auto result = pool.run(
        [&] { return parallel_map(100000, [&](std::size_t i) { return fallible_item(i, ran); }); });
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "item 30000 failed");
    // Handing out stops once an item failed: far from all items ran.
    if (threads == 1) {
      EXPECT_EQ(ran.load(), 30001u);
    } else {
      EXPECT_LT(ran.load(), 100000u);
    }
  }
}

TEST(Pool, FallibleMapSucceedsAndVoidForms) {
  Pool pool(4);
  const auto ok = pool.run([] {
    return parallel_map(1000,
                        [](std::size_t i) -> std::expected<std::size_t, int> { return i * i; });
  });
  ASSERT_TRUE(ok.has_value());
  for (std::size_t i = 0; i < ok->size(); ++i) ASSERT_EQ((*ok)[i], i * i);

  std::vector<int> marks(1000, 0);
  pool.run([&] { parallel_map(marks.size(), [&](std::size_t i) { marks[i] = 1; }); });
  EXPECT_EQ(std::count(marks.begin(), marks.end(), 1), 1000);

  const auto failed = pool.run([] {
    return parallel_map(1000, [](std::size_t i) -> std::expected<void, std::size_t> {
      if (i % 250 == 249) return std::unexpected(i);
      return {};
    });
  });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), 249u);
}

TEST(Pool, LoopsRunOnTheCurrentPool) {
  Pool pool(3);
  EXPECT_EQ(pool.threads(), 3u);
  std::mutex mutex;
  std::condition_variable another_came;
  std::set<std::thread::id> seen;
  // The threads inside an item at one moment: the pool's bound is on them. Over the whole loop
  // more than three threads may take a turn, as the scheduler moves workers between arenas.
  std::map<std::thread::id, int> inside;
  std::size_t most_inside = 0;
  std::set<std::size_t> nested_sizes;
  pool.run([&] {
    EXPECT_EQ(current_pool_threads(), 3u);
    parallel_map(64, [&](std::size_t) {
      const std::thread::id me = std::this_thread::get_id();
      {
        // An item holds its thread until a second thread has taken an item too (or a generous
        // deadline passes), so that the others are seen however late they get a processor.
        std::unique_lock lock(mutex);
        seen.insert(me);
        ++inside[me];
        most_inside = std::max(most_inside, inside.size());
        another_came.notify_all();
        another_came.wait_until(lock,
                                std::chrono::steady_clock::now() + std::chrono::seconds(60),
                                [&] { return seen.size() >= 2; });
      }
      // A loop inside an item stays on the item's pool.
      const std::size_t nested = current_pool_threads();
      const auto inner = parallel_map(4, [](std::size_t j) { return j; });
      std::lock_guard lock(mutex);
      nested_sizes.insert(nested);
      if (--inside[me] == 0) inside.erase(me);
      EXPECT_EQ(inner, (std::vector<std::size_t>{0, 1, 2, 3}));
    });
  });
  EXPECT_GE(seen.size(), 2u);
  EXPECT_GE(most_inside, 2u);
  EXPECT_LE(most_inside, 3u);
  EXPECT_EQ(nested_sizes, (std::set<std::size_t>{3}));

  // Outside any pool the loops use the process-wide pool.
  EXPECT_EQ(current_pool_threads(), process_pool().threads());
  EXPECT_EQ(Pool(0).threads(), cpu_count());
}

TEST(Pool, TwoJobsRunSideBySideWithLoopsOfTheirOwn) {
  std::vector<double> expected(500);
  for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = item_value(i);
  for (std::size_t threads : {1, 2, 5}) {
    SCOPED_TRACE(threads);
    Pool pool(threads);
    std::vector<double> a;
    std::vector<double> b;
    // With two threads or more, each job waits (a bounded time) until the other has started:
    // both see the other only when they run at once.
    std::atomic<int> started{0};
    std::atomic<int> met{0};
    const auto meet = [&] {
      started.fetch_add(1);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (threads > 1 && started.load() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
      }
      if (started.load() == 2) met.fetch_add(1);
    };
    pool.run([&] {
      pool_run_both(
          [&] {
            meet();
            a = parallel_map(expected.size(), item_value);
          },
          [&] {
            meet();
            b = parallel_map(expected.size(), item_value);
          });
    });
    EXPECT_EQ(started.load(), 2);
    if (threads > 1) {
      EXPECT_EQ(met.load(), 2);
    }
    EXPECT_EQ(a, expected);
    EXPECT_EQ(b, expected);
  }
}

TEST(Pool, MoreThreadsThanProcessors) {
  const std::size_t threads = cpu_count() + 3;
  Pool pool(threads);
  std::mutex mutex;
  std::set<std::thread::id> seen;
  std::atomic<std::size_t> waiting{0};
  pool.run([&] {
    parallel_map(threads, [&](std::size_t) {
      {
        std::lock_guard lock(mutex);
        seen.insert(std::this_thread::get_id());
      }
      // Hold every thread until all items have started: only possible with `threads` threads.
      waiting.fetch_add(1);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (waiting.load() < threads && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
      }
    });
  });
  EXPECT_EQ(seen.size(), threads);
}

TEST(PoolDeathTest, ProcessPoolIsBuiltOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Each case runs in a fresh process, where nothing has built the pool yet.
  EXPECT_EXIT(
      {
        const ProcessPoolSize first = build_process_pool(3);
        const ProcessPoolSize second = build_process_pool(5);
        const bool ok = first.built && first.threads == 3 && !second.built && second.threads == 3 &&
                        process_pool().threads() == 3 && current_pool_threads() == 3;
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0),
      "");
  EXPECT_EXIT(
      {
        // Using the pool builds it at its default size; a later build is refused.
        (void)parallel_map(10, [](std::size_t i) { return i; });
        const ProcessPoolSize later = build_process_pool(cpu_count() + 1);
        std::exit(!later.built && later.threads == cpu_count() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0),
      "");
}

}  // namespace
}  // namespace kestry
