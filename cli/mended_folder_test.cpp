// What a folder holds after a run that did not leave a passing package there, and what the user
// does next: deletes what the FAILED line said to delete and re-checks, checks or makes the
// package in the same folder after a guard stopped a run there or a check was killed there, or
// makes it afresh in another folder when the manifest there was cut short.

#include "base/fault_test_support.h"
#include "base/write_journal.h"
#include "cli_test_support.h"
#include "project/generated_export.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using kestry::testing::process_scratch_folder;
using kestry::testing::Ran;
using kestry::testing::run_kestry;
using kestry::testing::shell_quote;

fs::path scratch() { return process_scratch_folder("mended_folder"); }

// The export every test here reads, made once.
fs::path good_export() {
  static const fs::path made = [] {
    const fs::path exp = scratch() / "export";
    EXPECT_TRUE(kestry::testing::generate_export(
        exp, "--frames 5 --photo-size 32 --cloud-points 500 > /dev/null"));
    return exp;
  }();
  return made;
}

Ran prep_into(const fs::path& exp, const fs::path& out, const std::string& more = {}) {
  return run_kestry(
      "prep " + shell_quote(exp.string()) + " --out " + shell_quote(out.string()) + more,
      scratch());
}

Ran recheck(const fs::path& out) {
  return run_kestry("verify " + shell_quote(out.string()), scratch());
}

// A run that fails on what it found left in --out says to delete it; once it is deleted, the
// re-check of the folder passes, without another run.
TEST(MendedFolder, DeletedAsTheFailedLineSaidTheFolderPassesItsRecheck) {
  struct Case {
    const char* name;
    fs::path left;  // in --out
    std::function<void(const fs::path& at)> make;
  };
  const std::vector<Case> cases = {
      {"a folder named like a temporary file",
       ".frames.csv.kestry-4242-1.tmp",
       [](const fs::path& at) { fs::create_directories(at); }},
      {"a link named like a temporary file",
       "packages/gis/.geodetic.csv.kestry-4242-1.tmp",
       [](const fs::path& at) {
         fs::create_directories(at.parent_path());
         fs::create_symlink("geodetic.csv", at);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = scratch() / ("mended-" + std::to_string(&c - &cases[0]));
    fs::remove_all(out);
    fs::create_directories(out);
    c.make(out / c.left);
    const Ran failed = prep_into(good_export(), out);
    EXPECT_EQ(failed.code, 1) << failed.out << failed.err;
    EXPECT_NE(failed.err.find(c.left.string() + ": a "), std::string::npos) << failed.err;
    EXPECT_NE(failed.err.find("Delete it"), std::string::npos) << failed.err;
    const Ran still = recheck(out);
    EXPECT_EQ(still.code, 1) << still.out << still.err;
    EXPECT_NE(still.out.find(c.left.string()), std::string::npos) << still.out;

    fs::remove(out / c.left);
    const Ran mended = recheck(out);
    EXPECT_EQ(mended.code, 0) << mended.out << mended.err;
    EXPECT_TRUE(mended.out.starts_with("PASS")) << mended.out;
  }
}

// A run a guard stopped left its manifest and report only: Check only and Make the package both
// take that folder, as they take an empty one.
TEST(MendedFolder, CheckOnlyAndMakeTakeAFolderAGuardStopped) {
  const fs::path tripping = scratch() / "feet-as-metres";
  ASSERT_TRUE(kestry::testing::generate_export(
      tripping, "--scenario feet-as-metres --frames 5 --photo-size 32 --cloud-points 500"));
  for (const bool dry_run : {true, false}) {
    SCOPED_TRACE(dry_run ? "Check only" : "Make the package");
    const fs::path out = scratch() / (dry_run ? "tripped-then-checked" : "tripped-then-made");
    fs::remove_all(out);
    const Ran tripped = prep_into(tripping, out);
    ASSERT_EQ(tripped.code, 2) << tripped.out << tripped.err;
    ASSERT_TRUE(tripped.out.starts_with("GUARD TRIPPED: ")) << tripped.out;
    // The same export trips again there, and the mended one is checked or made there.
    const Ran again = prep_into(tripping, out, dry_run ? " --dry-run" : "");
    EXPECT_EQ(again.code, 2) << again.out << again.err;
    const Ran taken = prep_into(good_export(), out, dry_run ? " --dry-run" : "");
    EXPECT_EQ(taken.code, 0) << taken.out << taken.err;
    EXPECT_TRUE(taken.out.starts_with(dry_run ? "CHECKED" : "PASS")) << taken.out;
    const Ran rechecked = recheck(out);
    EXPECT_TRUE(rechecked.out.starts_with(dry_run ? "CHECKED" : "PASS"))
        << rechecked.out << rechecked.err;
  }
}

// A Check only killed outright (SIGKILL) just after it wrote its LiDAR check points, before any
// manifest of its: the next Check only and Make the package both take the folder, the check
// points as that run's, which its journal names.
TEST(MendedFolder, CheckOnlyAndMakeTakeTheCheckPointsOfAKilledCheck) {
  const fs::path out = scratch() / "killed-check";
  const fs::path points = out / "verify" / "las_check_points.csv";
  const std::vector<std::string> check = {
      KESTRY_BIN, "prep", good_export().string(), "--out", out.string(), "--dry-run"};
  std::string timings;
  bool caught = false;
  for (int attempt = 0; attempt < 10 && !caught; ++attempt) {
    fs::remove_all(out);
    const auto aimed = kestry::testing::run_killed_once(
        check,
        [&] {
          std::error_code ec;
          return fs::exists(points, ec);
        },
        [](kestry::testing::Micros) { return kestry::testing::Micros(0); });
    caught = aimed.end.killed && fs::exists(points) && !fs::exists(out / "kestry-manifest.json");
    timings += " check points seen after " + std::to_string(aimed.at.count()) + " us, " +
               (caught ? "killed before its manifest;" : "missed;");
  }
  ASSERT_TRUE(caught) << "no kill came between the check points and the manifest:" << timings;
  auto journal = kestry::read_write_journal(out);
  ASSERT_TRUE(journal);
  EXPECT_TRUE(journal->check_only);
  const fs::path killed = scratch() / "killed-check-kept";
  fs::remove_all(killed);
  fs::copy(out, killed, fs::copy_options::recursive);
  for (const bool dry_run : {true, false}) {
    SCOPED_TRACE(dry_run ? "Check only" : "Make the package");
    fs::remove_all(out);
    fs::copy(killed, out, fs::copy_options::recursive);
    const Ran next = prep_into(good_export(), out, dry_run ? " --dry-run" : "");
    EXPECT_EQ(next.code, 0) << next.out << next.err;
    EXPECT_TRUE(next.out.starts_with(dry_run ? "CHECKED" : "PASS")) << next.out;
    // The finished run's manifest vouches for every file there: no journal is left.
    EXPECT_FALSE(fs::exists(out / kestry::WRITE_JOURNAL_FILE_NAME));
    const Ran rechecked = recheck(out);
    EXPECT_TRUE(rechecked.out.starts_with(dry_run ? "CHECKED" : "PASS"))
        << rechecked.out << rechecked.err;
  }
}

// A package whose manifest a copy cut short: the re-check says to run again into a fresh folder,
// and that run passes there. A run into the cut folder itself is refused, naming its files,
// since no manifest there vouches for them.
TEST(MendedFolder, ACutShortManifestsWayOnIsARunIntoAFreshFolder) {
  const fs::path out = scratch() / "cut-manifest";
  fs::remove_all(out);
  const Ran made = prep_into(good_export(), out);
  ASSERT_EQ(made.code, 0) << made.out << made.err;
  const fs::path manifest = out / "kestry-manifest.json";
  fs::resize_file(manifest, fs::file_size(manifest) / 2);

  const Ran cut = recheck(out);
  EXPECT_EQ(cut.code, 1) << cut.out << cut.err;
  EXPECT_TRUE(
      cut.out.starts_with("FAILED: verification failed: " + manifest.string() + " is cut short: "))
      << cut.out;
  EXPECT_TRUE(cut.out.ends_with(
      "if this is the folder kestry prep wrote, run the kestry prep that wrote it again, with the "
      "options it was given, into a fresh folder to write the package afresh: a run into this "
      "folder refuses any file of the package in it, "
      "since nothing there says any more which run wrote it\n"))
      << cut.out;

  const Ran into_it = prep_into(good_export(), out);
  EXPECT_EQ(into_it.code, 1) << into_it.out << into_it.err;
  EXPECT_NE(into_it.out.find("--out " + out.string() + " holds "), std::string::npos)
      << into_it.out;
  EXPECT_NE(into_it.out.find("kestry-manifest.json in the folder is no manifest this Kestry "
                             "reads, so nothing says which run wrote it"),
            std::string::npos)
      << into_it.out;

  const fs::path fresh = scratch() / "cut-manifest-made-afresh";
  fs::remove_all(fresh);
  const Ran afresh = prep_into(good_export(), fresh);
  EXPECT_EQ(afresh.code, 0) << afresh.out << afresh.err;
  EXPECT_TRUE(afresh.out.starts_with("PASS")) << afresh.out;
  const Ran rechecked = recheck(fresh);
  EXPECT_EQ(rechecked.code, 0) << rechecked.out << rechecked.err;
  EXPECT_TRUE(rechecked.out.starts_with("PASS")) << rechecked.out;
}

}  // namespace
