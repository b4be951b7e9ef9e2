// The merger stopped at arbitrary points and run out of disk: the delivery it replaces is
// never torn, and a full disk is reported naming the file.
#include "base/fault_test_support.h"
#include "test_support.h"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using kestry::testing::Micros;
using objmerge::testing::TempDir;

using objmerge::testing::PYTHON;
using objmerge::testing::OBJMERGE;

bool temporary(const std::string& name) {
  return name.find(".part") != std::string::npos || name.find(".tmp") != std::string::npos;
}

class MergeFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string make = PYTHON + " '" + KESTRY_SOURCE_DIR + "/tools/objmerge_fixture.py' '" +
                             dir.path().string() + "/src' --tiles 12 --grid 60 > /dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0);
    model = dir / "src" / "Model";
    out = dir / "delivery";
    // The delivery of an earlier run, with the origin applied, is what the new run replaces.
    const auto [_, first] = kestry::testing::time_run(
        {OBJMERGE, model.string(), "--out", out.string(), "--apply-origin"});
    ASSERT_EQ(first.exit_code, 0);
    before = kestry::testing::snapshot(out);
    // The shortest of three runs, so that a slow moment of a busy machine does not push
    // every kill point past the end.
    full_run = Micros::max();
    for (int i = 0; i < 3; ++i) {
      kestry::testing::restore(out, before);
      const auto [took, second] =
          kestry::testing::time_run({OBJMERGE, model.string(), "--out", out.string()});
      ASSERT_EQ(second.exit_code, 0);
      full_run = std::min(full_run, took);
    }
    after = kestry::testing::snapshot(out);
    ASSERT_NE(before.at("delivery.obj"), after.at("delivery.obj"));
  }

  TempDir dir;
  fs::path model;
  fs::path out;
  std::map<std::string, std::string> before;
  std::map<std::string, std::string> after;
  Micros full_run{};
};

TEST_F(MergeFaults, KilledAnywhereLeavesEveryFileOldOrNew) {
  int killed = 0;
  for (const Micros delay : kestry::testing::kill_points(full_run, 30, 36)) {
    SCOPED_TRACE("killed after " + std::to_string(delay.count()) + " us");
    kestry::testing::restore(out, before);
    const auto end =
        kestry::testing::run_killed_after({OBJMERGE, model.string(), "--out", out.string()}, delay);
    killed += end.killed ? 1 : 0;
    const auto torn =
        kestry::testing::torn_files(kestry::testing::snapshot(out), before, after, temporary);
    EXPECT_TRUE(torn.empty()) << ::testing::PrintToString(torn);
  }
  // Timing varies with the machine's load; a quarter of the kills landing mid-run is plenty.
  EXPECT_GE(killed, 8) << "the kills came too late to test anything (a full run took "
                       << full_run.count() << " us)";
}

// An atlas copy that fails (here its source is a FIFO, refused before it is read) leaves the
// earlier run's atlas of that name in place; it used to be deleted before the copy began.
TEST_F(MergeFaults, AFailedAtlasCopyKeepsTheOldAtlas) {
  kestry::testing::restore(out, before);
  const fs::path source = model / "OBJ" / "Data" / "Tile_+000_+002" / "Tile_+000_+002_0.jpg";
  ASSERT_TRUE(fs::remove(source));
  ASSERT_EQ(::mkfifo(source.c_str(), 0600), 0);
  const auto [_, end] =
      kestry::testing::time_run({OBJMERGE, model.string(), "--out", out.string()});
  EXPECT_NE(end.exit_code, 0);
  const auto now = kestry::testing::snapshot(out);
  ASSERT_TRUE(now.contains("Tile_+000_+002_0.jpg"));
  EXPECT_EQ(now.at("Tile_+000_+002_0.jpg"), before.at("Tile_+000_+002_0.jpg"));
  EXPECT_TRUE(kestry::testing::torn_files(now, before, after, temporary).empty());
}

TEST_F(MergeFaults, FullDiskNamesTheFileAndKeepsTheOldDelivery) {
  const fs::path disk = dir / "disk";
  kestry::testing::restore(dir / "seed" / "delivery", before);
  // Room for the earlier delivery and a part of the new one.
  std::uint64_t used = 0;
  for (const auto& [name, bytes] : before) used += (bytes.size() / 4096 + 1) * 4096;
  const std::uint64_t room = used + after.at("delivery.obj").size() / 2;
  const auto run = kestry::testing::run_on_small_disk(
      {OBJMERGE, model.string(), "--out", (disk / "delivery").string()},
      disk,
      room,
      dir / "seed",
      dir.path());
  if (!run.mounted) GTEST_SKIP() << "no mount namespace for a small tmpfs (needs root)";
  EXPECT_NE(run.exit_code, 0);
  EXPECT_NE(run.err.find("delivery.obj"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << run.err;
  std::map<std::string, std::string> now;
  for (const auto& [name, bytes] : run.after) {
    if (name.starts_with("delivery/")) now[name.substr(9)] = bytes;
  }
  const auto torn = kestry::testing::torn_files(now, before, after, temporary);
  EXPECT_TRUE(torn.empty()) << ::testing::PrintToString(torn);
  for (const auto& [name, bytes] : before) {
    EXPECT_TRUE(now.contains(name)) << name << " was lost";
  }
}

}  // namespace
