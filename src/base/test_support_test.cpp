#include "base/test_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestry::testing {
namespace {

namespace fs = std::filesystem;

// The exit code of `body` run in a forked child, which ends through exit() as a test program
// does once its cases ran, passed or failed.
int in_child(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) std::exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(TestSupport, WhatAProgramMadeGoesWhenItEndsHoweverItsCasesEnded) {
  TestFolder record;
  const fs::path said = record / "paths.txt";
  // A program whose case failed: a folder shared by its cases, and one it made itself.
  EXPECT_EQ(in_child([&] {
              const fs::path shared = process_scratch_folder("test-support-check");
              std::ofstream(shared / "export.txt") << "fixture";
              const fs::path own = shared.parent_path() / (shared.filename().string() + "-own");
              fs::create_directories(own / "deeper");
              remove_at_exit(own);
              EXPECT_EQ(process_scratch_folder("test-support-check"), shared);  // made once
              std::ofstream(said) << shared.string() << "\n" << own.string() << "\n";
              return 1;
            }),
            1);
  std::ifstream in(said);
  std::string shared;
  std::string own;
  ASSERT_TRUE(std::getline(in, shared) && std::getline(in, own));
  EXPECT_TRUE(fs::equivalent(fs::path(shared).parent_path(), ::testing::TempDir())) << shared;
  EXPECT_FALSE(fs::exists(shared)) << shared;
  EXPECT_FALSE(fs::exists(own)) << own;
}

TEST(TestSupport, AForkedChildLeavesItsParentsFolders) {
  const fs::path shared = process_scratch_folder("test-support-parent");
  EXPECT_EQ(in_child([] { return 0; }), 0);
  EXPECT_TRUE(fs::is_directory(shared));
}

}  // namespace
}  // namespace kestry::testing
