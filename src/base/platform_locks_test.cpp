/*
 * Checks the folder lock against real processes and the parsers against fixed text. The process
 * tests let a LockingProcess hold a fresh temporary folder, then compare what lock_folder and
 * folder_lock_holder say in this process. One test repeats the question inside a new pid
 * namespace, where the holder's pid cannot be seen. The last two need no lock and feed sample
 * /proc lines straight to the parsers.
 */
#include "base/platform.h"
#include "base/test_support.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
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
  const std::optional<LockHolder> holder = folder_lock_holder(folder);
  ASSERT_TRUE(holder);
  EXPECT_EQ(holder->pid, other_pid);
  EXPECT_TRUE(holder->kestry);
  EXPECT_FALSE(holder->stopped);
  // The lock is on the folder, not on the name it was reached by.
  fs::create_directory_symlink(folder, dir / "alias");
  // Opening the alias follows the link to the same inode, and the lock belongs to that inode.
  EXPECT_FALSE(lock_folder(dir / "alias"));
  // No file was added to the folder.
  EXPECT_TRUE(fs::is_empty(folder));
  // Another folder is free.
  EXPECT_TRUE(lock_folder(dir.mkdir("elsewhere")));
}

// The kernel releases a flock when its last descriptor closes, however the process ends, so there
// is no stale lock to clear away.
TEST(PlatformLocks, AnEndedHolderNeverBlocks) {
  TestFolder dir;
  const fs::path folder = dir.mkdir("out");
  {
    LockingProcess ended(folder);
    ASSERT_FALSE(lock_folder(folder));
  }
  // With the holder gone the shared lock attempt succeeds, which is reported as no holder at all.
  EXPECT_FALSE(folder_lock_holder(folder));
  // The lock is a temporary that ends with this statement, leaving the folder free for the next
  // process.
  EXPECT_TRUE(lock_folder(folder));

  // Killed while it held the lock, as a run killed mid-write is.
  LockingProcess killed(folder);
  ASSERT_FALSE(lock_folder(folder));
  killed.kill();
  // There is no retry here, so the process must be gone by the time kill() returns.
  auto after = lock_folder(folder);
  ASSERT_TRUE(after) << after.error().message();
  EXPECT_TRUE(after->held());
  // `after` is still alive, and the probe opens the folder anew, so this process's own lock
  // refuses it like anyone else's.
  const std::optional<LockHolder> holder = folder_lock_holder(folder);
  ASSERT_TRUE(holder);
  EXPECT_EQ(holder->pid, ::getpid());
}

// A flock belongs to the open file description, not to the process. Each lock_folder call opens
// the folder again, so a second call conflicts with the first even within one process.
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

  // A failure to open must not look like a held lock: a missing folder gives ENOENT, and
  // O_DIRECTORY makes a plain file give ENOTDIR.
  auto missing = lock_folder(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_FALSE(is_held_elsewhere(missing.error()));
  EXPECT_TRUE(names_nothing(missing.error()));
  dir.write("a-file", "x");
  auto file = lock_folder(dir / "a-file");
  ASSERT_FALSE(file);
  EXPECT_FALSE(is_held_elsewhere(file.error()));
}

TEST(PlatformLocks, TheHolderIsToldAsItIs) {
  TestFolder dir;
  const fs::path folder = dir.mkdir("out");
  // A program that is not Kestry's (flock(1)) holding the folder is no Kestry run.
  {
    LockingProcess other(folder, "flock");
    const std::optional<LockHolder> holder = folder_lock_holder(folder);
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->pid, other.pid());
    EXPECT_FALSE(holder->kestry);
    EXPECT_FALSE(holder->stopped);
  }
  // A run stopped with Ctrl-Z holds the folder until it is resumed or ended.
  LockingProcess stopped(folder);
  // A stopped process keeps its descriptors open, and so its lock, while its state in /proc reads
  // T.
  stopped.stop();
  const std::optional<LockHolder> holder = folder_lock_holder(folder);
  ASSERT_TRUE(holder);
  EXPECT_EQ(holder->pid, stopped.pid());
  EXPECT_TRUE(holder->kestry);
  EXPECT_TRUE(holder->stopped);
}

// In a container the table of locks leaves out the holders of other pid namespaces; the kernel
// itself still says the folder is held.
TEST(PlatformLocks, AHolderInAnotherPidNamespaceStillHoldsTheFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a pid namespace needs root";
  TestFolder dir;
  const fs::path folder = dir.mkdir("out");
  LockingProcess other(folder);
  // The answer comes back through a pipe as one letter, because a failed expectation in a forked
  // child would not reach this process's test results.
  int told[2];
  ASSERT_EQ(::pipe(told), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(told[0]);
    char said = 'n';  // no namespace could be made
    // Unsharing the pid namespace affects only children made afterwards, hence the second fork.
    // The separate mount namespace keeps the new /proc away from the rest of the machine.
    if (::unshare(CLONE_NEWPID | CLONE_NEWNS) == 0) {
      const pid_t inner = ::fork();
      if (inner == 0) {
        // Process 1 of its own namespace, with the /proc of that namespace.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("proc", "/proc", "proc", 0, nullptr) != 0) {
          said = 'n';
        } else {
          std::ifstream table("/proc/locks");
          const std::string text{std::istreambuf_iterator<char>(table),
                                 std::istreambuf_iterator<char>()};
          struct stat info {};
          ::stat(folder.c_str(), &info);
          const bool listed = parse_lock_holder(text, info.st_dev, info.st_ino).has_value();
          const std::optional<LockHolder> holder = folder_lock_holder(folder);
          // The letters mean: l, the table lists the lock after all; 0, no holder was reported; h,
          // held by an unknown process; p, held and a pid was given. Only h passes.
          said = listed ? 'l' : !holder ? '0' : holder->pid == 0 ? 'h' : 'p';
        }
        (void)!::write(told[1], &said, 1);
        ::_exit(0);
      }
      int status = 0;
      if (inner > 0) ::waitpid(inner, &status, 0);
    } else {
      (void)!::write(told[1], &said, 1);
    }
    ::_exit(0);
  }
  ::close(told[1]);
  char said = 'x';
  // The write end is closed above, so a child that ends without writing gives end of file here
  // instead of a wait without end.
  const bool read = ::read(told[0], &said, 1) == 1;
  ::close(told[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(read);
  if (said == 'n') GTEST_SKIP() << "this machine allows no pid namespace with its own /proc";
  if (said == 'l') GTEST_SKIP() << "this kernel lists other namespaces' locks";
  // Held, by a process the namespace cannot name.
  EXPECT_EQ(said, 'h');
}

TEST(PlatformLocks, ProcessStateAndName) {
  EXPECT_EQ(parse_stopped_state("4242 (kestry) T 1 4242 1 0 -1"), true);
  EXPECT_EQ(parse_stopped_state("4242 (kestry) S 1 4242 1 0 -1"), false);
  // The name here is "a (b) T". Stopping at the first ')' would take the T inside it for the
  // state.
  EXPECT_EQ(parse_stopped_state("4242 (a (b) T) S 1 4242"), false);
  EXPECT_EQ(parse_stopped_state("4242 (a (b) S) T 1 4242"), true);
  EXPECT_EQ(parse_stopped_state("4242 (kestry) t 1"), false);  // a debugger's stop
  EXPECT_EQ(parse_stopped_state(""), std::nullopt);
  // The text ends at the ')', so there is no state to read, which differs from a state that is not
  // stopped.
  EXPECT_EQ(parse_stopped_state("4242 (kestry)"), std::nullopt);
  EXPECT_TRUE(is_kestry_program_name("kestry\n"));
  EXPECT_TRUE(is_kestry_program_name("kestry-gui"));
  EXPECT_FALSE(is_kestry_program_name("flock\n"));
  // The whole name has to match; a shared beginning is not enough.
  EXPECT_FALSE(is_kestry_program_name("kestry-tests"));
  EXPECT_FALSE(is_kestry_program_name(""));
}

TEST(PlatformLocks, LockTableLines) {
  // Matches the "fe:01" of the rows, which the table writes in hexadecimal, while the inode 1234
  // is decimal.
  const std::uint64_t device = makedev(0xfe, 0x01);
  struct Row {
    const char* what;
    std::string table;
    std::optional<std::int64_t> holder;
  };
  // In the "among others" row each of the first four lines misses by one field: lock type, mode,
  // inode, then minor number. Only the fifth fits, and it has no newline, so it also covers the
  // end of the text. The malformed line has the six words needed and fails on its pid.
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
