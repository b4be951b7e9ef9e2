#include "base/platform.h"
#include "base/test_support.h"

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;
using testing::LockingProcess;
using testing::TestFolder;

TEST(PlatformLocks, AFolderHeldByAnotherProcessIsRefusedAndNamesIt) {
  TestFolder dir;
  const fs::path folder = dir.mkdir("out");
  LockingProcess other(folder);
  const std::int64_t other_pid = other.pid();

  auto second = lock_folder(folder);
  ASSERT_FALSE(second);
  EXPECT_TRUE(is_held_elsewhere(second.error())) << second.error().message();
  EXPECT_EQ(folder_lock_holder(folder), other_pid);
  // The lock is on the folder, not on the name it was reached by.
  fs::create_directory_symlink(folder, dir / "alias");
  EXPECT_FALSE(lock_folder(dir / "alias"));
  // No file was added to the folder.
  EXPECT_TRUE(fs::is_empty(folder));
  // Another folder is free.
  EXPECT_TRUE(lock_folder(dir.mkdir("elsewhere")));
}

TEST(PlatformLocks, AnEndedHolderNeverBlocks) {
  TestFolder dir;
  const fs::path folder = dir.mkdir("out");
  {
    LockingProcess ended(folder);
    ASSERT_FALSE(lock_folder(folder));
  }
  EXPECT_EQ(folder_lock_holder(folder), std::nullopt);
  EXPECT_TRUE(lock_folder(folder));

  // Killed while it held the lock, as a run killed mid-write is.
  LockingProcess killed(folder);
  ASSERT_FALSE(lock_folder(folder));
  killed.kill();
  auto after = lock_folder(folder);
  ASSERT_TRUE(after) << after.error().message();
  EXPECT_TRUE(after->held());
  EXPECT_EQ(folder_lock_holder(folder), ::getpid());
}

TEST(PlatformLocks, OneProcessTakesALockOnceAtATime) {
  TestFolder dir;
  const fs::path folder = dir.mkdir("out");
  {
    auto first = lock_folder(folder);
    ASSERT_TRUE(first);
    auto second = lock_folder(folder);
    ASSERT_FALSE(second);
    EXPECT_TRUE(is_held_elsewhere(second.error()));
  }
  EXPECT_TRUE(lock_folder(folder));

  auto missing = lock_folder(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_FALSE(is_held_elsewhere(missing.error()));
  EXPECT_TRUE(names_nothing(missing.error()));
  dir.write("a-file", "x");
  auto file = lock_folder(dir / "a-file");
  ASSERT_FALSE(file);
  EXPECT_FALSE(is_held_elsewhere(file.error()));
}

TEST(PlatformLocks, LockTableLines) {
  const std::uint64_t device = makedev(0xfe, 0x01);
  struct Row {
    const char* what;
    std::string table;
    std::optional<std::int64_t> holder;
  };
  const Row rows[] = {
      {"the holder", "1: FLOCK  ADVISORY  WRITE 4242 fe:01:1234 0 EOF\n", 4242},
      {"among others",
       "1: POSIX  ADVISORY  WRITE 7 fe:01:1234 0 EOF\n"
       "2: FLOCK  ADVISORY  READ  8 fe:01:1234 0 EOF\n"
       "3: FLOCK  ADVISORY  WRITE 9 fe:01:12345 0 EOF\n"
       "4: FLOCK  ADVISORY  WRITE 10 fe:02:1234 0 EOF\n"
       "5: FLOCK  ADVISORY  WRITE 11 fe:01:1234 0 EOF",
       11},
      {"a waiter holds nothing", "1: -> FLOCK  ADVISORY  WRITE 5 fe:01:1234 0 EOF\n", std::nullopt},
      {"a process the table cannot show", "1: FLOCK  ADVISORY  WRITE -1 fe:01:1234 0 EOF\n", 0},
      {"no lock", "", std::nullopt},
      {"a malformed line", "1: FLOCK  ADVISORY  WRITE x fe:01:1234\n", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(parse_lock_holder(row.table, device, 1234), row.holder);
  }
}

}  // namespace
}  // namespace kestry
