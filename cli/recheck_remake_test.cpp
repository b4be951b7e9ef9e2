// `kestry verify` of a package that lost a file only a run can write again: the way on gives the
// command that makes the package again where it lies, asking for what the first run asked for,
// where the words once said only "run kestry prep again" (whose defaults make another package).
// Each command, followed as given, makes the package the first run made, and the re-check then
// passes.

#include "base/shell_word.h"
#include "cli_test_support.h"
#include "project/generated_export.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using kestry::testing::expect_same_package;
using kestry::testing::files_below;
using kestry::testing::process_scratch_folder;
using kestry::testing::Ran;
using kestry::testing::read_bytes;
using kestry::testing::replaced;
using kestry::testing::run_kestry;
using kestry::testing::shell_quote;
using kestry::testing::top_level_member;

TEST(KestryRecheckRemake, EachRunOfferedOverALostFileMakesTheFirstRunsPackage) {
  const fs::path root = process_scratch_folder("recheck_remake");
  // Choices a bare `kestry prep` would not make: its package would differ in every one.
  const std::string choices = " --images copy --masks static --turn-max 45 --alt ellipsoidal";
  // As the first run's command line writes them.
  const std::string as_written = " --images copy --masks static --turn-max 45.0 --alt ellipsoidal";
  struct Case {
    std::string what;
    std::function<void(const fs::path&)> lose;
    std::string failure_start;  // of the failure that offers the run
    // The package's folder holds a file changed since its run, which a run does not write over:
    // the run goes into a fresh folder beside it.
    bool fresh;
    std::string folder = "case";  // the site folder's name
    // The targets; those that write the package's full path into their files are compared
    // apart from the rest where the name needs escaping there.
    std::string targets = "metashape,gis,pix4d";
  };
  const Case cases[] = {
      {"a photo of the package deleted",
       [](const fs::path& package) {
         std::vector<fs::path> photos;
         for (const auto& entry : fs::directory_iterator(package / "images")) {
           if (entry.path().extension() == ".jpg") photos.push_back(entry.path());
         }
         std::sort(photos.begin(), photos.end());
         ASSERT_FALSE(photos.empty());
         fs::remove(photos.front());
       },
       "images/*.jpg (against the manifest): C1_",
       false},
      {"images/ removed",
       [](const fs::path& package) { fs::remove_all(package / "images"); },
       "images/: the manifest records ",
       false},
      {"the package's LiDAR file overwritten",
       [](const fs::path& package) {
         std::vector<fs::path> clouds;
         for (const auto& entry : fs::directory_iterator(package / "surface")) {
           if (entry.path().extension() == ".las") clouds.push_back(entry.path());
         }
         // Saved over as a new file: the package's cloud may be a link to the export's.
         for (const fs::path& cloud : clouds) {
           fs::remove(cloud);
           kestry::testing::write_bytes(cloud, "not a LAS file");
         }
         const bool cut = !clouds.empty();
         ASSERT_TRUE(cut);
       },
       "surface/SITE_0315_Scanner1.las: ",
       true},
      // The command names the folders by their own bytes, not in the quoted form a line shows.
      {"images/ removed from a package whose folder's name holds a tab and a line break",
       [](const fs::path& package) { fs::remove_all(package / "images"); },
       "images/: the manifest records ",
       false,
       "site\twith a tab\nand a line break",
       "gis,pix4d"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path folder = root / (c.folder + " " + std::to_string(n++));
    const fs::path exp = folder / "export";
    const fs::path package = folder / "the package";
    ASSERT_TRUE(kestry::testing::generate_export(
        exp, "--frames 5 --photo-size 32 --cloud-points 500 > /dev/null"));
    const Ran prep = run_kestry("prep " + shell_quote(exp.string()) + " --out " +
                                    shell_quote(package.string()) + " --for " + c.targets + choices,
                                folder);
    ASSERT_EQ(prep.code, 0) << prep.out << prep.err;
    const fs::path first = folder / "first package";
    ASSERT_EQ(
        std::system(
            ("cp -a " + shell_quote(package.string()) + " " + shell_quote(first.string())).c_str()),
        0);
    c.lose(package);

    const Ran r = run_kestry("verify " + shell_quote(package.string()), folder);
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    const fs::path out = c.fresh ? fs::path(package.string() + "-again") : package;
    const std::string offer =
        "run kestry prep again with the first run's options, into " +
        (c.fresh ? "a fresh folder, " + out.string() : std::string("this package's folder")) + ": ";
    // The failure up to the end of the command it offers.
    std::string line;
    for (std::size_t at = r.err.find("  FAIL " + c.failure_start); at != std::string::npos;
         at = r.err.find("  FAIL " + c.failure_start, at + 1)) {
      const std::size_t offered = r.err.find(offer, at);
      if (offered == std::string::npos || offered > r.err.find("\n  ", at + 1)) continue;
      const std::size_t command_at = offered + offer.size();
      line =
          r.err.substr(at, command_at - at) + kestry::testing::offered_command(r.err, command_at);
    }
    ASSERT_FALSE(line.empty()) << "no failure beginning " << c.failure_start << " offers a run\n"
                               << r.err;
    const std::string command = line.substr(line.find(offer) + offer.size());
    // A folder named with a line break or a tab is written so that the line stays one line;
    // the package the command makes where it names shows the shell read that folder.
    if (out.string().find_first_of("\n\t") == std::string::npos) {
      EXPECT_EQ(command,
                "kestry prep " + shell_quote(exp.string()) + " --out " + shell_quote(out.string()) +
                    " --for " + c.targets + as_written)
          << line;
    } else {
      EXPECT_EQ(command.find_first_of("\n\t"), std::string::npos) << command;
      EXPECT_TRUE(command.ends_with(" --for " + c.targets + as_written)) << command;
    }

    const Ran again = kestry::testing::follow_command(command, folder);
    ASSERT_EQ(again.code, 0) << command << "\n" << again.out << again.err;
    const Ran after = run_kestry("verify " + shell_quote(out.string()), folder);
    EXPECT_EQ(after.code, 0) << after.out << after.err;
    // The package the first run made: the same files, each byte for byte but for the records
    // of the run itself, whose choices agree, and the folder a file names it lies in.
    expect_same_package(first, out, package.string(), out.string());
  }
}

// The raw capture changed on purpose where the run read it, and the package moved away from it
// alone: neither place holds the capture as read. The way on that takes the capture as it is
// now gives the command, with --raw at the recorded folder and the first run's options, and the
// package it makes passes its re-check.
TEST(KestryRecheckRemake, ARawCaptureChangedOnPurposeIsTakenAsItIsNowByTheCommandOffered) {
  const fs::path site = process_scratch_folder("recheck_remake_raw") / "site";
  const fs::path exp = site / "export";
  const fs::path raw = site / "raw";
  ASSERT_TRUE(
      kestry::testing::generate_export(exp,
                                       "--frames 5 --photo-size 32 --cloud-points 500 --raw " +
                                           shell_quote(raw.string()) + " > /dev/null"));
  const fs::path made = site / "package";
  const std::string choices = " --for metashape,gis,pix4d --images none --masks static";
  const Ran prep =
      run_kestry("prep " + shell_quote(exp.string()) + " --out " + shell_quote(made.string()) +
                     choices + " --raw " + shell_quote(raw.string()),
                 site);
  ASSERT_EQ(prep.code, 0) << prep.out << prep.err;
  // The package alone goes to the office; the capture loses its last fix where the run read it.
  const fs::path office = site.parent_path() / "office";
  fs::create_directories(office);
  const fs::path package = office / "package";
  fs::rename(made, package);
  const fs::path first = office / "first package";
  ASSERT_EQ(
      std::system(
          ("cp -a " + shell_quote(package.string()) + " " + shell_quote(first.string())).c_str()),
      0);
  const fs::path gga = raw / "GPS" / "Rtk" / "rtk.gga";
  std::string fixes = read_bytes(gga);
  ASSERT_GT(std::count(fixes.begin(), fixes.end(), '\n'), 3);
  fixes.erase(fixes.rfind('\n', fixes.size() - 2) + 1);
  kestry::testing::write_bytes(gga, fixes);

  const Ran r = run_kestry("verify " + shell_quote(package.string()), office);
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  const std::string offer = "on it as it is now, into this package's folder: ";
  const std::size_t at = r.err.find(
      "  FAIL the raw capture the run read with --raw is at neither "
      "place");
  ASSERT_NE(at, std::string::npos) << r.err;
  const std::size_t offered = r.err.find(offer, at);
  ASSERT_LT(offered, r.err.find("\n", at)) << r.err;
  const std::string command = kestry::testing::offered_command(r.err, offered + offer.size());
  EXPECT_EQ(command,
            "kestry prep " + kestry::quote_shell_word(exp.string()) + " --out " +
                kestry::quote_shell_word(package.string()) + choices + " --raw " +
                kestry::quote_shell_word(raw.string()))
      << r.err;
  // The line that names the changed file says the same.
  EXPECT_NE(r.err.find("put back the raw capture as the run read it, or, if " + raw.string() +
                       " is that capture changed on purpose, run kestry prep again on it as it "
                       "is now, into this package's folder: " +
                       command),
            std::string::npos)
      << r.err;

  const Ran again = kestry::testing::follow_command(command, office);
  ASSERT_EQ(again.code, 0) << command << "\n" << again.out << again.err;
  const Ran after = run_kestry("verify " + shell_quote(package.string()), office);
  EXPECT_EQ(after.code, 0) << after.out << after.err;
  // The first run's package but for its place and the records of the run, which read another
  // rtk.gga.
  const std::vector<fs::path> files = files_below(first);
  ASSERT_EQ(files_below(package), files);
  const std::set<fs::path> run_records = {
      "README.txt", "kestry-manifest.json", "kestry-report.html", "verify/verify.json"};
  for (const fs::path& file : files) {
    if (run_records.contains(file)) continue;
    EXPECT_EQ(read_bytes(package / file), replaced(read_bytes(first / file), made, package))
        << file;
  }
  const std::string was = read_bytes(first / "kestry-manifest.json");
  const std::string now = read_bytes(package / "kestry-manifest.json");
  for (const char* key : {"run_options", "height", "masks", "carriers", "georeference"}) {
    EXPECT_EQ(top_level_member(now, key), top_level_member(was, key)) << key;
  }
}

}  // namespace
