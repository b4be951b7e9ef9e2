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
    // The afternoon's raw capture, four hours after the morning's photos, of the same day.
    ASSERT_TRUE(generate_export(
        root / "afternoon-scan",
        std::string(SMALL_EXPORT_ARGS) + " --seed 12 --first-photo 1742054400.3 --raw " +
            shell_quote((root / "afternoon-raw").string()) + " > /dev/null"));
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
    EXPECT_EQ(text.find("kestry prep"), std::string::npos) << text;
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
    if (!beside_offered) continue;
    const fs::path moved = site / "moved";
    fs::create_directories(moved);
    fs::rename(site / "morning-export", moved / "export");
    fs::rename(package, moved / "package");
    const Ran beside = run_kestry("verify " + shell_quote((moved / "package").string()), root);
    EXPECT_EQ(beside.code, 0) << beside.out << beside.err;
  }
}

// One working folder a day: the afternoon's raw capture where the morning's lay. The run's own
// judgement of a capture tells it from the morning's by its hours before any file of it is
// compared: one line names it as another scan's, nothing of it is said to have changed, no run is
// offered (one would read the afternoon's fixes, or be refused by them), and the package is left
// as it was. Each way the line gives, followed as printed, passes.
TEST_F(KestryRecheckOtherScan,
       TheAfternoonsCaptureAtTheMorningsRawPlaceIsNamedAndNothingIsCompared) {
  for (const std::string images : {"copy", "none", "in-place"}) {
    SCOPED_TRACE(images);
    const fs::path site = root / ("raw-site-" + images);
    fs::create_directories(site);
    fs::copy(root / "morning", site / "export", fs::copy_options::recursive);
    fs::copy(root / "morning-raw", site / "raw", fs::copy_options::recursive);
    const fs::path package = site / "package";
    const Ran prep = run_kestry("prep " + shell_quote((site / "export").string()) + " --out " +
                                    shell_quote(package.string()) + " --raw " +
                                    shell_quote((site / "raw").string()) + " --images " + images,
                                root);
    ASSERT_EQ(prep.code, 0) << prep.out << prep.err;
    const auto before = everything_in(package);
    fs::rename(site / "raw", site / "morning-raw");
    fs::copy(root / "afternoon-raw", site / "raw", fs::copy_options::recursive);

    // The log's first and last sentence times, read off the file as written.
    const std::string log = read_bytes(site / "raw/GPS/Rtk/rtk.gga");
    const auto clock = [](const std::string& sentence) {
      const std::string t = sentence.substr(sentence.find(',') + 1, 6);
      return t.substr(0, 2) + ":" + t.substr(2, 2) + ":" + t.substr(4, 2);
    };
    const std::string last = log.substr(log.rfind('$', log.size() - 1));
    const Ran r = run_kestry("verify " + shell_quote(package.string()), root);
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    const std::string text = r.out + r.err;
    EXPECT_TRUE(r.out.starts_with(
        "FAILED: verification failed: " + (site / "raw").string() +
        ", where the run read the raw capture with --raw, holds another scan's raw capture than "
        "the one this package was made with: its GNSS log " +
        (site / "raw/GPS/Rtk/rtk.gga").string() + " runs from " + clock(log) + " to " +
        clock(last) + " (time of day, UTC), and this scan's photos were taken from "))
        << r.out;
    EXPECT_NE(text.find("Nothing of that capture is compared with this package, and no file of it "
                        "is said to have changed. Put this package's own raw capture back at " +
                        (site / "raw").string()),
              std::string::npos)
        << text;
    // One failure, no file of it said to have changed, no run offered.
    EXPECT_EQ(r.err.find("\n  FAIL ", r.err.find("\n  FAIL ") + 1), std::string::npos) << r.err;
    EXPECT_EQ(text.find("has changed since"), std::string::npos) << text;
    EXPECT_EQ(text.find("changed after this package"), std::string::npos) << text;
    EXPECT_EQ(text.find("kestry prep"), std::string::npos) << text;
    EXPECT_EQ(text.find("leave --raw out"), std::string::npos) << text;
    EXPECT_EQ(everything_in(package), before);

    // A failure of the package's own that offers a run asks for this package's capture as RAW:
    // the one where the run read it is another scan's.
    if (images == "copy") {
      const std::string csv = read_bytes(package / "frames.csv");
      fs::remove(package / "frames.csv");
      const Ran lost = run_kestry("verify " + shell_quote(package.string()), root);
      const std::string said = lost.out + lost.err;
      EXPECT_NE(said.find(" --raw RAW"), std::string::npos) << said;
      EXPECT_EQ(said.find(" --raw " + (site / "raw").string()), std::string::npos) << said;
      EXPECT_NE(said.find("RAW stands for the folder of the raw capture the first run read with "
                          "--raw at " +
                          (site / "raw").string() + ", which holds another scan's raw capture now"),
                std::string::npos)
          << said;
      write_bytes(package / "frames.csv", csv);
    }

    // The other way, followed for a package with its photos: the package copied beside its own
    // raw capture where that lies now, the afternoon's left where the morning's lay.
    if (images == "copy") {
      const fs::path moved = root / "raw-moved";
      fs::create_directories(moved);
      fs::rename(site / "morning-raw", moved / "raw");
      ASSERT_EQ(run_command("cp -a " + shell_quote(package.string()) + " " +
                                shell_quote((moved / "package").string()),
                            root)
                    .code,
                0);
      const Ran beside = run_kestry("verify " + shell_quote((moved / "package").string()), root);
      EXPECT_EQ(beside.code, 0) << beside.out << beside.err;
      EXPECT_EQ((beside.out + beside.err).find("has changed since"), std::string::npos)
          << beside.out << beside.err;
      fs::rename(moved / "raw", site / "morning-raw");
    }

    // This package's own capture put back where the run read it.
    fs::remove_all(site / "raw");
    fs::rename(site / "morning-raw", site / "raw");
    const Ran back = run_kestry("verify " + shell_quote(package.string()), root);
    EXPECT_EQ(back.code, 0) << back.out << back.err;
    EXPECT_TRUE(back.out.starts_with("PASS: ")) << back.out;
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

}  // namespace
