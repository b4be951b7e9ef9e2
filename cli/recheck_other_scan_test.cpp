// `kestry verify` asks which scan lies where the package's export lay before it compares anything
// with it: the afternoon's scan exported to the morning's folder is named as another scan, nothing
// is said to have changed, no run into the package is offered, and the package is left as it was.
// A package without photos whose export folder was renamed within its site does not pass.

#include "cli_test_support.h"
#include "project/generated_export.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using namespace kestry::testing;

class KestryRecheckOtherScan : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root = process_scratch_folder("recheck_other_scan");
    ASSERT_TRUE(generate_export(root / "morning",
                                std::string(SMALL_EXPORT_ARGS) + " --raw " +
                                    shell_quote((root / "morning-raw").string()) + " > /dev/null"));
    // The same project's afternoon scan: its photos were taken at other moments.
    ASSERT_TRUE(generate_export(root / "afternoon",
                                std::string(SMALL_EXPORT_ARGS) + " --seed 12 > /dev/null"));
  }

  // A site of the morning's export and its package made with `images`.
  static fs::path morning_site(const std::string& name, const std::string& images) {
    const fs::path site = root / name;
    fs::create_directories(site);
    fs::copy(root / "morning", site / "export", fs::copy_options::recursive);
    const Ran prep =
        run_kestry("prep " + shell_quote((site / "export").string()) + " --out " +
                       shell_quote((site / "package").string()) + " --raw " +
                       shell_quote((root / "morning-raw").string()) + " --images " + images,
                   root);
    EXPECT_EQ(prep.code, 0) << prep.out << prep.err;
    return site;
  }

  static fs::path root;
};

fs::path KestryRecheckOtherScan::root;

TEST_F(KestryRecheckOtherScan, TheAfternoonsScanAtTheMorningsPlaceIsNamedAndNothingIsCompared) {
  for (const std::string images : {"copy", "none", "in-place"}) {
    SCOPED_TRACE(images);
    const fs::path site = morning_site("site-" + images, images);
    const fs::path package = site / "package";
    const auto before = everything_in(package);
    fs::rename(site / "export", site / "morning-export");
    fs::copy(root / "afternoon", site / "export", fs::copy_options::recursive);

    const Ran r = run_kestry("verify " + shell_quote(package.string()), root);
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    const std::string text = r.out + r.err;
    EXPECT_TRUE(r.out.starts_with(
        "FAILED: verification failed: " + (site / "export").string() +
        ", where the run read the export, holds another scan than the one this package was made "
        "from: project \"SITE_0315\", 10 photos, which shares none of its photos, so it is "
        "another capture, where this package's scan is project \"SITE_0315\", 10 photos."))
        << r.out;
    EXPECT_NE(text.find("Put this package's own export back at " + (site / "export").string()),
              std::string::npos)
        << text;
    // One failure, no file said to have changed, no field held to the other scan, no run.
    EXPECT_EQ(r.err.find("\n  FAIL ", r.err.find("\n  FAIL ") + 1), std::string::npos) << r.err;
    EXPECT_EQ(text.find("has changed since"), std::string::npos) << text;
    EXPECT_EQ(text.find("changed after this package"), std::string::npos) << text;
    EXPECT_EQ(text.find("refuses this export"), std::string::npos) << text;
    // No run on the scan there. A package without photos is offered the run on its own export
    // where that lies now, for the user to name.
    EXPECT_EQ(text.find("kestry prep " + (site / "export").string()), std::string::npos) << text;
    EXPECT_EQ(text.find("kestry prep") != std::string::npos, images == "none") << text;
    EXPECT_NE(r.err.find(" records over 27 carriers, 0 non-bit-exact fields") +
                  r.err.find(" records over 23 carriers, 0 non-bit-exact fields"),
              2 * std::string::npos)
        << r.err;
    EXPECT_EQ(everything_in(package), before);

    // The other way on, followed: the package moved beside its own export where that lies now.
    // A package without photos sends its tools to the recorded place, so it is not offered one.
    const bool beside_offered =
        text.find("or re-check the package beside its own export where that lies now") !=
        std::string::npos;
    EXPECT_EQ(beside_offered, images != "none") << text;
    if (!beside_offered) {
      const std::size_t at = r.out.find("kestry prep EXPORT --out ");
      ASSERT_NE(at, std::string::npos) << r.out;
      const std::string command = replaced(
          offered_command(r.out, at), "EXPORT", shell_quote((site / "morning-export").string()));
      const Ran again = follow_command(command, root);
      ASSERT_EQ(again.code, 0) << command << "\n" << again.out << again.err;
      const Ran after = run_kestry("verify " + shell_quote(package.string()), root);
      EXPECT_EQ(after.code, 0) << after.out << after.err;
      continue;
    }
    const fs::path moved = site / "moved";
    fs::create_directories(moved);
    fs::rename(site / "morning-export", moved / "export");
    fs::rename(package, moved / "package");
    const Ran beside = run_kestry("verify " + shell_quote((moved / "package").string()), root);
    EXPECT_EQ(beside.code, 0) << beside.out << beside.err;
  }
}

// A site folder copied whole to another disk, where the afternoon's scan lies at one of the two
// places the re-check looks: the other one, which holds the morning's export as the run read it,
// is the export read, and the package passes with nothing of the afternoon's scan compared.
TEST_F(KestryRecheckOtherScan, AnotherScanAtOneOfTwoPlacesLeavesTheOtherToBeRead) {
  struct Case {
    const char* what;
    bool afternoon_beside;  // else at the recorded place
  };
  const Case cases[] = {{"the afternoon's scan where the run read the export", false},
                        {"the afternoon's scan beside the copied package", true}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path site = morning_site("copied-" + std::to_string(n), "copy");
    const fs::path disk = root / ("other-disk-" + std::to_string(n++));
    fs::create_directories(disk);
    ASSERT_EQ(run_command("cp -a " + shell_quote(site.string()) + " " +
                              shell_quote((disk / "site").string()),
                          root)
                  .code,
              0);
    const fs::path swapped = c.afternoon_beside ? disk / "site" / "export" : site / "export";
    fs::remove_all(swapped);
    fs::copy(root / "afternoon", swapped, fs::copy_options::recursive);
    const Ran r = run_kestry("verify " + shell_quote((disk / "site" / "package").string()), root);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(r.out.starts_with("PASS: ")) << r.out;
    const std::string text = r.out + r.err;
    EXPECT_EQ(text.find("has changed since"), std::string::npos) << text;
    EXPECT_NE(text.find("checked against CoPre's own .PosC, re-read from " +
                        (c.afternoon_beside ? site / "export" : disk / "site" / "export").string()),
              std::string::npos)
        << text;
  }
}

// An export folder renamed within its site ("SITE_0315 export"): the carriers of a package without
// photos name photos that are nowhere, which fails, with the export put back, or the package made
// again on it where it lies now; followed so, the package passes. An export on a disk that is not
// mounted now (the folder above it is not there) is not checked, as the disk may come back.
TEST_F(KestryRecheckOtherScan, ANonePackagesExportRenamedInItsSiteDoesNotPass) {
  {
    SCOPED_TRACE("the export's disk away");
    const fs::path disk = root / "disk";
    fs::create_directories(disk);
    fs::copy(root / "morning", disk / "export", fs::copy_options::recursive);
    const fs::path package = root / "disk-package";
    ASSERT_EQ(run_kestry("prep " + shell_quote((disk / "export").string()) + " --out " +
                             shell_quote(package.string()) + " --images none",
                         root)
                  .code,
              0);
    fs::rename(disk, root / "disk-unmounted");
    const Ran r = run_kestry("verify " + shell_quote(package.string()), root);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE((r.out + r.err)
                  .find("not checked: the export " + (disk / "export").string() +
                        " is not reachable, so this re-check could not look for the 10 photos"),
              std::string::npos)
        << r.out << r.err;
  }
  const fs::path site = morning_site("renamed-export", "none");
  fs::rename(site / "export", site / "SITE_0315 export");
  const Ran r = run_kestry("verify " + shell_quote((site / "package").string()), root);
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  EXPECT_FALSE(r.out.starts_with("PASS")) << r.out;
  EXPECT_NE(r.out.find("and nothing is there now. This package cannot be used as it is; put back "
                       "the export at " +
                       (site / "export").string() +
                       " as the run read it, or, if it lies "
                       "elsewhere now, run kestry prep again on it as it is now, into this "
                       "package's folder: "),
            std::string::npos)
      << r.out;
  // The way followed: the export where it lies now, into the package's folder.
  const std::size_t at = r.out.find("kestry prep EXPORT");
  ASSERT_NE(at, std::string::npos) << r.out;
  std::string command = offered_command(r.out, at);
  command = replaced(command, "EXPORT", shell_quote((site / "SITE_0315 export").string()));
  const Ran again = follow_command(command, root);
  ASSERT_EQ(again.code, 0) << command << "\n" << again.out << again.err;
  const Ran after = run_kestry("verify " + shell_quote((site / "package").string()), root);
  EXPECT_EQ(after.code, 0) << after.out << after.err;
}

// Two packages without photos, of two scans exported one after the other to one folder, the
// first scan moved away before the second was exported there. Each package's carriers name the
// photos at that folder, so putting one's export back there breaks the other: a package whose
// folder holds another scan is also offered the run on its own export where that lies now, which
// its carriers then name. Each one's printed way followed in turn, with EXPORT named, leaves both
// packages passing, whether the second scan or a third one lies at the folder now.
TEST_F(KestryRecheckOtherScan, TwoNonePackagesOfTwoScansAtOnePathBothPassByTheirOwnWays) {
  const fs::path third = root / "third";
  ASSERT_TRUE(generate_export(third, std::string(SMALL_EXPORT_ARGS) + " --seed 13 > /dev/null"));
  const struct {
    std::string what;
    bool third_there;  // else the second scan is still at the folder
  } cases[] = {{"the second scan at the folder", false}, {"a third scan at the folder", true}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path site = root / ("one-path-" + std::to_string(n++));
    fs::create_directories(site);
    const fs::path at = site / "export";
    const auto make = [&](const fs::path& scan, const std::string& package) {
      fs::copy(scan, at, fs::copy_options::recursive);
      const Ran prep = run_kestry("prep " + shell_quote(at.string()) + " --out " +
                                      shell_quote((site / package).string()) + " --images none",
                                  root);
      EXPECT_EQ(prep.code, 0) << prep.out << prep.err;
    };
    make(root / "morning", "package-morning");
    fs::rename(at, site / "morning-export");
    make(root / "afternoon", "package-afternoon");
    if (c.third_there) {
      fs::rename(at, site / "afternoon-export");
      fs::copy(third, at, fs::copy_options::recursive);
    }
    const struct {
      std::string package;
      fs::path own_export;
    } packages[] = {
        {"package-morning", site / "morning-export"},
        {"package-afternoon", c.third_there ? site / "afternoon-export" : at},
    };
    for (const auto& p : packages) {
      SCOPED_TRACE(p.package);
      const fs::path package = site / p.package;
      const Ran r = run_kestry("verify " + shell_quote(package.string()), root);
      const bool own_there = p.own_export == at;
      EXPECT_EQ(r.code, own_there ? 0 : 1) << r.out << r.err;
      if (own_there) continue;
      EXPECT_NE(r.out.find(", holds another scan than the one this package was made from: "),
                std::string::npos)
          << r.out;
      // Its two ways: its export put back at the folder, or, leaving the scan there, the run
      // on its own export, whose carriers then name that folder.
      EXPECT_NE(r.out.find("Put this package's own export back at " + at.string() +
                           " (moving the scan there now elsewhere) and check the package again; "
                           "or, to leave the scan at " +
                           at.string() +
                           " there, where this package's own export lies elsewhere now, run "
                           "kestry prep again on it as it is now, into this package's folder: "
                           "kestry prep EXPORT --out "),
                std::string::npos)
          << r.out;
      EXPECT_NE(r.out.find("; EXPORT stands for the folder where the export this package was "
                           "made from (project \"SITE_0315\", 10 photos) lies now, not " +
                           at.string() +
                           ", which holds another scan: name that folder in its place; the "
                           "package's carriers will then name the photos in that folder"),
                std::string::npos)
          << r.out;
      EXPECT_EQ(r.out.find("kestry prep " + at.string()), std::string::npos) << r.out;
      const std::size_t run_at = r.out.find("kestry prep EXPORT");
      ASSERT_NE(run_at, std::string::npos) << r.out;
      const std::string command =
          replaced(offered_command(r.out, run_at), "EXPORT", shell_quote(p.own_export.string()));
      const Ran again = follow_command(command, root);
      ASSERT_EQ(again.code, 0) << command << "\n" << again.out << again.err;
    }
    for (const auto& p : packages) {
      const Ran r = run_kestry("verify " + shell_quote((site / p.package).string()), root);
      EXPECT_EQ(r.code, 0) << p.package << "\n" << r.out << r.err;
      EXPECT_TRUE(r.out.starts_with("PASS")) << r.out;
    }
  }
}

}  // namespace
