// `kestry verify` asks which scan lies where the package's export lay before it compares anything
// with it: the afternoon's scan exported to the morning's folder is named as another scan, nothing
// is said to have changed, no run into the package is offered, and the package is left as it was.
// A package without photos whose export folder was renamed within its site does not pass.

#include "cli_test_support.h"
#include "project/generated_export.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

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
    // Both scans are of one project and as many photos: when their photos were taken tells
    // them apart.
    EXPECT_TRUE(r.out.starts_with(
        "FAILED: verification failed: " + (site / "export").string() +
        ", where the run read the export, holds another scan than the one this package was made "
        "from: project \"SITE_0315\", 10 photos" +
        photo_times_text(root / "afternoon") +
        ", which shares none of its photos, so it is another capture, where this package's scan "
        "is project \"SITE_0315\", 10 photos" +
        photo_times_text(root / "morning") + "."))
        << r.out;
    EXPECT_NE(photo_times_text(root / "afternoon"), photo_times_text(root / "morning"));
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
        text.find(
            "or move (or copy) the package beside its own export where that lies now, so "
            "that the export is at \"../export\" as reached from the package, and check it "
            "there") != std::string::npos;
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
      // The package lies where its run wrote it, so the place beside it is the recorded one,
      // named once.
      EXPECT_NE(said.find("RAW stands for the folder of the raw capture the first run read with "
                          "--raw at " +
                          (site / "raw").string() +
                          ", which holds another scan's raw capture now: name the folder that "
                          "holds it now in its place"),
                std::string::npos)
          << said;
      EXPECT_EQ(said.find("beside the package at"), std::string::npos) << said;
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
                           " (moving the scan there now elsewhere; where that scan was exported "
                           "over this package's own, no folder holds this package's export any "
                           "more until CoPre exports its scan again, into a folder of its own) "
                           "and check the package again; "
                           "or, to leave the scan at " +
                           at.string() +
                           " there, where this package's own export lies elsewhere now, run "
                           "kestry prep again on it as it is now, into this package's folder: "
                           "kestry prep EXPORT --out "),
                std::string::npos)
          << r.out;
      EXPECT_NE(r.out.find("; EXPORT stands for the folder of the export this package was made "
                           "from, as the first run read it at " +
                           at.string() + ", where another scan lies now (project \"SITE_0315\""),
                std::string::npos)
          << r.out;
      EXPECT_NE(r.out.find(": name the folder that holds this package's own export now in its "
                           "place; the package's carriers will then name the photos in that "
                           "folder"),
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

// This package's own export whose station tables were emptied, cut to their header or saved by
// a spreadsheet in another layout is that export damaged, not another scan: the failure names
// each table, and the way puts it back, offering no run, which would refuse such a table. CoPre's
// Metashape.txt and the trajectory saved by a spreadsheet are named and put back the same way.
// Put back, the package passes.
TEST_F(KestryRecheckOtherScan, DamagedStationTablesAreNamedNotTakenForAnotherScan) {
  ASSERT_TRUE(generate_export(root / "one-camera",
                              "--cameras 1 --frames 10 --photo-size 32 --cloud-points 500 "
                              "> /dev/null"));
  struct Case {
    const char* what;
    const char* exp;  // the generated export the site starts from
    const char* images;
    std::vector<std::string> tables;  // damaged, within the export
    std::function<std::string(const std::string&)> damage;
  };
  const auto header_only = [](const std::string& t) { return t.substr(0, t.find('\n') + 1); };
  const auto emptied = [](const std::string&) { return std::string(); };
  // As a spreadsheet saves a table it opened: its cells between commas, lines ended CRLF.
  const auto spreadsheet = [](const std::string& t) {
    std::string out;
    for (const char c : t)
      out += c == ' ' || c == '\t' ? std::string(",") : c == '\n' ? "\r\n" : std::string(1, c);
    return out;
  };
  const std::string c1 = "Camera1/SITE_0315_Camera1.PosC";
  const std::string c2 = "Camera2/SITE_0315_Camera2.PosC";
  const Case cases[] = {
      {"one camera, its table cut to its header", "one-camera", "copy", {c1}, header_only},
      {"one camera, its table emptied", "one-camera", "copy", {c1}, emptied},
      {"one camera, its table saved by a spreadsheet", "one-camera", "copy", {c1}, spreadsheet},
      {"one camera without photos in the package, cut to its header",
       "one-camera",
       "none",
       {c1},
       header_only},
      {"two cameras, both tables emptied", "morning", "copy", {c1, c2}, emptied},
      // CoPre's Metashape.txt is read again as the tables are: damaged, it is named the same way.
      {"Metashape.txt saved by a spreadsheet",
       "morning",
       "copy",
       {"Camera1/Metashape.txt"},
       spreadsheet},
      {"both Metashape.txt saved by a spreadsheet, no photos in the package",
       "morning",
       "none",
       {"Camera1/Metashape.txt", "Camera2/Metashape.txt"},
       spreadsheet},
      {"a table and the other camera's Metashape.txt saved by a spreadsheet",
       "morning",
       "copy",
       {c1, "Camera2/Metashape.txt"},
       spreadsheet},
      {"the trajectory saved by a spreadsheet",
       "morning",
       "copy",
       {"Scanner1/SITE_0315_Scanner1.PosL"},
       spreadsheet},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path site = root / ("damaged-" + std::to_string(n++));
    fs::create_directories(site);
    fs::copy(root / c.exp, site / "export", fs::copy_options::recursive);
    const fs::path package = site / "package";
    ASSERT_EQ(run_kestry("prep " + shell_quote((site / "export").string()) + " --out " +
                             shell_quote(package.string()) + " --images " + c.images,
                         root)
                  .code,
              0);
    std::vector<std::string> kept;
    for (const std::string& table : c.tables) {
      kept.push_back(read_bytes(site / "export" / table));
      write_bytes(site / "export" / table, c.damage(kept.back()));
    }

    const Ran r = run_kestry("verify " + shell_quote(package.string()), root);
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    const std::string text = r.out + r.err;
    EXPECT_EQ(text.find("another scan"), std::string::npos) << text;
    EXPECT_EQ(text.find("another capture"), std::string::npos) << text;
    EXPECT_EQ(text.find("kestry prep"), std::string::npos) << text;
    for (const std::string& table : c.tables) {
      const std::string path = (site / "export" / table).string();
      EXPECT_NE(r.err.find("\n  FAIL " + path + ": the run read "), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("; put back " + path + " as the run read it"), std::string::npos)
          << r.err;
    }

    for (std::size_t i = 0; i < c.tables.size(); ++i) {
      write_bytes(site / "export" / c.tables[i], kept[i]);
    }
    const Ran back = run_kestry("verify " + shell_quote(package.string()), root);
    EXPECT_EQ(back.code, 0) << back.out << back.err;
  }
}

// Two sites 500 km apart whose photos were taken at the very same moments, so that the device
// named them alike: the one at the place where the other's package read its export is another
// scan, by its photos' pixels. Every run the re-check prints, followed as printed, leaves the
// package as it was; the other scan moved away and the package's own export put back, it
// passes.
TEST_F(KestryRecheckOtherScan, AnotherSitesPhotosNamedAlikeAreAnotherScan) {
  const std::string args = std::string(SMALL_EXPORT_ARGS) + " --scenario utm";
  ASSERT_TRUE(generate_export(root / "north", args + " > /dev/null"));
  // The first photo's GPSTime, from the north's own table, starts the south's walk.
  const std::string table = read_bytes(root / "north/Camera1/SITE_0315_Camera1.PosC");
  const std::size_t row = table.find('\n') + 1;
  const std::size_t time = table.find(' ', row) + 1;
  const std::string first_photo = table.substr(time, table.find(' ', time) - time);
  ASSERT_TRUE(generate_export(
      root / "south",
      args + " --site 41.0 -122.68 60 --seed 12 --first-photo " + first_photo + " > /dev/null"));
  // Independently of Kestry: the two walks start 500 km apart, under the same photo names.
  const std::string south_table = read_bytes(root / "south/Camera1/SITE_0315_Camera1.PosC");
  const Ran apart = run_command(
      "/usr/bin/python3 -c " +
          shell_quote("import sys\n"
                      "from pyproj import Geod\n"
                      "rows = [open(p).read().split('\\n')[1].split() for p in sys.argv[1:]]\n"
                      "assert rows[0][0] == rows[1][0], rows\n"
                      "print(round(Geod(ellps='GRS80').inv(float(rows[0][6]), float(rows[0][5]), "
                      "float(rows[1][6]), float(rows[1][5]))[2] / 1000))") +
          " " + shell_quote((root / "north/Camera1/SITE_0315_Camera1.PosC").string()) + " " +
          shell_quote((root / "south/Camera1/SITE_0315_Camera1.PosC").string()),
      root);
  ASSERT_EQ(apart.code, 0) << apart.err;
  EXPECT_EQ(apart.out, "502\n");
  EXPECT_NE(south_table, table);

  for (const std::string images : {"copy", "none", "in-place"}) {
    SCOPED_TRACE(images);
    const fs::path work = root / ("work-" + images);
    fs::create_directories(work);
    fs::copy(root / "south", work / "export", fs::copy_options::recursive);
    const fs::path package = work / "package";
    ASSERT_EQ(run_kestry("prep " + shell_quote((work / "export").string()) + " --out " +
                             shell_quote(package.string()) + " --images " + images,
                         root)
                  .code,
              0);
    // The south's export archived, the north's copied to the working folder.
    fs::rename(work / "export", work / "south-export");
    fs::copy(root / "north", work / "export", fs::copy_options::recursive);
    const std::string footprints = read_bytes(package / "footprints.kml");
    // Then a file of the package changed too, so that the re-check offers a run.
    for (const bool package_changed : {false, true}) {
      SCOPED_TRACE(package_changed ? "a file of the package changed" : "the package as written");
      if (package_changed) write_bytes(package / "footprints.kml", footprints + "\n");
      const auto before = everything_in(package);
      const Ran r = run_kestry("verify " + shell_quote(package.string()), root);
      EXPECT_EQ(r.code, 1) << r.out << r.err;
      const std::string text = r.out + r.err;
      EXPECT_NE(text.find((work / "export").string() +
                          ", where the run read the export, holds another scan than the one this "
                          "package was made from: project \"SITE_0315\", 10 photos" +
                          photo_times_text(root / "north") +
                          ", which names its photos as this package's scan does, but its station "
                          "tables are not the ones the run read and none of the 10 photos of "
                          "those names there holds the pixels the run read, so it is another "
                          "capture"),
                std::string::npos)
          << text;
      EXPECT_EQ(text.find("has changed since"), std::string::npos) << text;
      // Every run offered, followed as printed.
      std::size_t followed = 0;
      for (std::size_t at = r.err.find(": kestry prep "); at != std::string::npos;
           at = r.err.find(": kestry prep ", at + 1)) {
        const std::string command = offered_command(r.err, at + 2);
        ++followed;
        EXPECT_EQ(command.find((work / "export").string()), std::string::npos) << command;
        follow_command(command, root);
      }
      // A package without photos is also offered the run on its own export where that lies now.
      const bool run_offered = package_changed || images == "none";
      EXPECT_EQ(followed > 0, run_offered) << r.err;
      // The folder a run is to read is named as what it is: there, and another scan.
      EXPECT_EQ(text.find("which is not there"), std::string::npos) << text;
      EXPECT_EQ(text.find("EXPORT stands for the folder of the export this package was made "
                          "from, as the first run read it at " +
                          (work / "export").string() +
                          ", where another scan lies now (project "
                          "\"SITE_0315\", 10 photos" +
                          photo_times_text(root / "north") +
                          "): name the folder that holds this package's own export now in its "
                          "place") != std::string::npos,
                run_offered)
          << text;
      EXPECT_EQ(everything_in(package), before);
    }

    // The way on: the other scan moved away, the package's own export put back.
    fs::rename(work / "export", work / "north-export");
    fs::rename(work / "south-export", work / "export");
    write_bytes(package / "footprints.kml", footprints);
    const Ran back = run_kestry("verify " + shell_quote(package.string()), root);
    EXPECT_EQ(back.code, 0) << back.out << back.err;
  }
}

}  // namespace
