// The renderer stopped at arbitrary points and run out of disk: the products it replaces are
// never torn, and a full disk is reported naming the file.
#include "base/fault_test_support.h"
#include "base/json.h"
#include "test_folder.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace mesh_ortho {
namespace {

namespace fs = std::filesystem;
using kestry::testing::Micros;
using testing::TestFolder;

const std::string PROGRAM = std::string(KESTRY_BINARY_DIR) + "/bin/mesh-ortho";

bool temporary(const std::string& name) {
  return name.find(".tmp") != std::string::npos || name.find(".part") != std::string::npos;
}

// The stats record carries the run's timings, so a whole one differs from run to run: it must
// still be one complete JSON object.
bool whole_stats(const std::string& name, const std::string& bytes) {
  return name.ends_with("_stats.json") && kestry::parse_json(bytes).has_value();
}

class ProductFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(std::system((std::string(KESTRY_PYTHON) + " '" + KESTRY_SOURCE_DIR +
                           "/tools/make_mesh_export.py' '" + (f.path() / "exp").string() +
                           "' > /dev/null")
                              .c_str()),
              0);
    out = f.path() / "out";
    fs::create_directories(out);
    // Products of an earlier run at another pixel size are what the new run replaces.
    const auto [_, first] = kestry::testing::time_run(args(out, "0.25"));
    ASSERT_EQ(first.exit_code, 0);
    before = kestry::testing::snapshot(out);
    full_run = Micros::max();
    for (int i = 0; i < 3; ++i) {
      kestry::testing::restore(out, before);
      const auto [took, second] = kestry::testing::time_run(args(out, "0.01"));
      ASSERT_EQ(second.exit_code, 0);
      full_run = std::min(full_run, took);
    }
    after = kestry::testing::snapshot(out);
    ASSERT_EQ(after.size(), 7u);
    ASSERT_NE(before.at("site.tif"), after.at("site.tif"));
  }

  std::vector<std::string> args(const fs::path& folder, const std::string& gsd) const {
    return {PROGRAM,
            "--input",
            (f.path() / "exp").string(),
            "--output",
            (folder / "site").string(),
            "--gsd",
            gsd,
            "--threads",
            "2"};
  }

  // Every product old or new. The run removes an earlier stats record before it replaces the
  // first product and writes its own last, so a record that is there describes the products
  // beside it: the old record with every product old, a new one with every product new.
  bool whole_products(const std::map<std::string, std::string>& now) const {
    auto torn = kestry::testing::torn_files(now, before, after, temporary, whole_stats);
    std::erase(torn, "site_stats.json: gone");
    if (!torn.empty()) return false;
    const auto stats = now.find("site_stats.json");
    if (stats == now.end()) return true;
    const auto& same = stats->second == before.at("site_stats.json") ? before : after;
    for (const auto& [name, bytes] : now) {
      if (!temporary(name) && name != "site_stats.json" && bytes != same.at(name)) return false;
    }
    return true;
  }

  TestFolder f;
  fs::path out;
  std::map<std::string, std::string> before;
  std::map<std::string, std::string> after;
  Micros full_run{};
};

TEST_F(ProductFaults, KilledAnywhereLeavesEveryProductOldOrNew) {
  int killed = 0;
  for (const Micros delay : kestry::testing::kill_points(full_run, 30, 36)) {
    SCOPED_TRACE("killed after " + std::to_string(delay.count()) + " us");
    kestry::testing::restore(out, before);
    const auto end = kestry::testing::run_killed_after(args(out, "0.01"), delay);
    killed += end.killed ? 1 : 0;
    const auto now = kestry::testing::snapshot(out);
    EXPECT_TRUE(whole_products(now)) << ::testing::PrintToString(
        kestry::testing::torn_files(now, before, after, temporary, whole_stats));
  }
  // Timing varies with the machine's load; a quarter of the kills landing mid-run is plenty.
  EXPECT_GE(killed, 8) << "the kills came too late to test anything (a full run took "
                       << full_run.count() << " us)";
}

TEST_F(ProductFaults, FullDiskNamesTheFileAndKeepsTheOldProducts) {
  const fs::path disk = f.path() / "disk";
  kestry::testing::restore(f.path() / "seed", before);
  std::uint64_t used = 0;
  for (const auto& [name, bytes] : before) used += (bytes.size() / 4096 + 1) * 4096;
  const std::uint64_t room = used + after.at("site.tif").size() / 2;
  const auto run = kestry::testing::run_on_small_disk(
      args(disk, "0.01"), disk, room, f.path() / "seed", f.path());
  if (!run.mounted) GTEST_SKIP() << "no mount namespace for a small tmpfs (needs root)";
  EXPECT_NE(run.exit_code, 0);
  EXPECT_NE(run.err.find((disk / "site").string()), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << run.err;
  EXPECT_TRUE(whole_products(run.after)) << ::testing::PrintToString(
      kestry::testing::torn_files(run.after, before, after, temporary, whole_stats));
  // Nothing is lost but the earlier run's stats record, which no longer describes the folder.
  for (const auto& [name, bytes] : before) {
    if (name != "site_stats.json") {
      EXPECT_TRUE(run.after.contains(name)) << name << " was lost";
    }
  }
  EXPECT_FALSE(run.after.contains("site_stats.json"));
}

}  // namespace
}  // namespace mesh_ortho
