// The `kestry` program itself: exit codes, what goes to standard output and standard error,
// the manifest of a dry run checked with Python, and the images and masks of a full run.

#include "base/version.h"
#include "base/write_journal.h"
#include "cli_test_support.h"
#include "geo/core_types.h"
#include "project/generated_export.h"
#include "verify/report_html.h"
#include "verify/verify_report.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using kestry::testing::process_scratch_folder;
using kestry::testing::Ran;
using kestry::testing::read_bytes;
using kestry::testing::run_kestry;
using kestry::testing::shell_quote;

std::string python_check(const fs::path& manifest, const std::string& args) {
  return std::string(KESTRY_PYTHON) + " " +
         shell_quote(std::string(KESTRY_SOURCE_DIR) + "/src/run/prep_manifest_check.py") + " " +
         shell_quote(manifest.string()) + " " + args;
}

// Every entry below `root` with its kind, size and modification time, then the SHA-256 of every
// file, as find and sha256sum give them: any write into the tree changes this text.
std::string tree_digest(const fs::path& root, const fs::path& scratch) {
  const fs::path listing = scratch / "tree-digest.txt";
  const std::string command =
      "cd " + shell_quote(root.string()) +
      " && { find . -printf '%y %s %T@ %p\\n' | LC_ALL=C sort &&"
      " find . -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum; } > " +
      shell_quote(listing.string());
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return read_bytes(listing);
}

TEST(KestryCli, DryRunExitsZeroWithACheckedManifest) {
  const fs::path root = process_scratch_folder("kestry_cli_oracle");
  const fs::path exp = root / "my export";  // a blank, so the invocation quotes it
  ASSERT_TRUE(
      kestry::testing::generate_export(exp, "--frames 5 --photo-size 32 --cloud-points 500"));
  const fs::path out = root / "dry";
  Ran r = run_kestry("prep " + shell_quote(exp.string()) + " --out " + shell_quote(out.string()) +
                         " --dry-run --threads 2",
                     root);
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(r.out.starts_with("CHECKED: the guards held")) << r.out;
  EXPECT_NE(r.out.find("kestry-manifest.json"), std::string::npos);
  EXPECT_NE(r.err.find("--dry-run: the guards, the georeference and the manifest only"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("TRANSPORT: worst round-trip residual"), std::string::npos);
  const fs::path manifest = out / "kestry-manifest.json";
  EXPECT_EQ(std::system(
                python_check(manifest, "--class A --epsg 26929 --frames 5,5 --dry-run --masks rim")
                    .c_str()),
            0);
  // The recorded invocation splits back into the arguments of the same run.
  const std::string split =
      std::string(KESTRY_PYTHON) + " -c " +
      shell_quote(
          "import json,shlex,sys\n"
          "m=json.load(open(sys.argv[1]))\n"
          "a=shlex.split(m['tool']['run']['invocation'])\n"
          "sys.exit(0 if a[1:]==['prep',sys.argv[2],'--out',sys.argv[3],'--images','copy',"
          "'--threads','2','--dry-run'] else 1)\n") +
      " " + shell_quote(manifest.string()) + " " + shell_quote(exp.string()) + " " +
      shell_quote(out.string());
  EXPECT_EQ(std::system(split.c_str()), 0);
}

TEST(KestryCli, DryRunRefusesTheFolderOfAFinishedPackage) {
  const fs::path root = process_scratch_folder("kestry_cli_oracle") / "dry-over-package";
  const fs::path exp = root / "export";
  ASSERT_TRUE(
      kestry::testing::generate_export(exp, "--frames 5 --photo-size 32 --cloud-points 500"));
  const fs::path pkg = root / "package";
  const std::string full =
      "prep " + shell_quote(exp.string()) + " --out " + shell_quote(pkg.string());
  Ran first = run_kestry(full, root);
  ASSERT_EQ(first.code, 0) << first.out << first.err;
  const std::string before = tree_digest(pkg, root);

  Ran dry = run_kestry(full + " --dry-run", root);
  EXPECT_EQ(dry.code, 1);
  EXPECT_EQ(dry.out,
            "FAILED: refused: --out " + pkg.string() +
                " already holds kestry-manifest.json, and --dry-run writes its own manifest "
                "there, replacing the finished package's. Pick an empty or new folder for the "
                "dry run's --out\n");
  EXPECT_EQ(dry.err, "");
  EXPECT_EQ(tree_digest(pkg, root), before);

  // An empty or new folder takes a dry run as before.
  fs::create_directories(root / "empty");
  for (const fs::path& out : {root / "empty", root / "new" / "deeper"}) {
    SCOPED_TRACE(out.string());
    Ran r = run_kestry(
        "prep " + shell_quote(exp.string()) + " --out " + shell_quote(out.string()) + " --dry-run",
        root);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(r.out.starts_with("CHECKED: ")) << r.out;
    EXPECT_TRUE(fs::is_regular_file(out / "kestry-manifest.json"));
  }

  // A full run goes again into the folder of its earlier package.
  Ran again = run_kestry(full, root);
  EXPECT_EQ(again.code, 0) << again.out << again.err;
  EXPECT_TRUE(again.out.starts_with("PASS: wrote ")) << again.out;
  EXPECT_NE(tree_digest(pkg, root), before);
}

TEST(KestryCli, FullRunDeliversTheImagesOfEveryMode) {
  const fs::path root = process_scratch_folder("kestry_cli_oracle");
  const fs::path exp = root / "full export";
  ASSERT_TRUE(
      kestry::testing::generate_export(exp, "--frames 5 --photo-size 32 --cloud-points 500"));
  for (const std::string mode : {"copy", "link", "none"}) {
    SCOPED_TRACE(mode);
    const fs::path out = root / ("full-" + mode);
    Ran r = run_kestry("prep " + shell_quote(exp.string()) + " --out " + shell_quote(out.string()) +
                           " --images " + mode,
                       root);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(r.out.starts_with("PASS: wrote ")) << r.out;
    EXPECT_NE(r.err.find("verify: PASS - "), std::string::npos) << r.err;
    const std::string files = mode == "none" ? "0" : "12";  // 10 photos and the two lists
    EXPECT_NE(r.err.find("  images (" + mode + ") - " + files + " files\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(
        std::system(python_check(out / "kestry-manifest.json",
                                 "--class A --epsg 26929 --frames 5,5 --masks rim --images " + mode)
                        .c_str()),
        0);
    if (mode != "none") {
      const std::string check = "cd " + shell_quote((out / "images").string()) +
                                " && sha256sum -c --quiet SHA256SUMS.txt";
      EXPECT_EQ(std::system(check.c_str()), 0);
    }
  }
}

TEST(KestryCli, FullRunWritesTheMasksOfTheMode) {
  const fs::path root = process_scratch_folder("kestry_cli_oracle");
  const fs::path exp = root / "masks export";
  ASSERT_TRUE(
      kestry::testing::generate_export(exp, "--frames 5 --photo-size 32 --cloud-points 500"));
  for (const std::string mode : {"rim", "ground"}) {
    SCOPED_TRACE(mode);
    const fs::path out = root / ("masks-" + mode);
    Ran r = run_kestry("prep " + shell_quote(exp.string()) + " --out " + shell_quote(out.string()) +
                           " --images link --masks " + mode,
                       root);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("  saturated ground: 10 frames measured in "), std::string::npos) << r.err;
    EXPECT_EQ(std::system(python_check(out / "kestry-manifest.json",
                                       "--class A --epsg 26929 --frames 5,5 --images link "
                                       "--masks " +
                                           mode)
                              .c_str()),
              0);
    EXPECT_EQ(fs::exists(out / "masks" / "ground"), mode == "ground");
  }
}

TEST(KestryCli, GuardTripExitsTwo) {
  const fs::path root = process_scratch_folder("kestry_cli_oracle");
  const fs::path exp = root / "feet-as-metres";
  ASSERT_TRUE(kestry::testing::generate_export(
      exp, "--scenario feet-as-metres --frames 5 --photo-size 32 --cloud-points 500"));
  const fs::path out = root / "trip";
  Ran r =
      run_kestry("prep " + shell_quote(exp.string()) + " --out " + shell_quote(out.string()), root);
  EXPECT_EQ(r.code, 2) << r.out << r.err;
  EXPECT_TRUE(r.out.starts_with("GUARD TRIPPED: ")) << r.out;
  EXPECT_NE(r.err.find("REFUSED:   G3 (grid-vs-geodesic ppm) tripped"), std::string::npos);
  std::set<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(out)) {
    if (e.is_regular_file()) files.insert(e.path().lexically_relative(out).string());
  }
  EXPECT_EQ(files,
            (std::set<std::string>{"kestry-manifest.json",
                                   "kestry-report.html",
                                   "verify/roundtrip.txt",
                                   "verify/verify.json"}));
  EXPECT_EQ(std::system(python_check(out / "kestry-manifest.json",
                                     "--class C --frames 5,5 --tripped G3GridGeodesicPpm")
                            .c_str()),
            0);
  // Its re-check ends on the trip too, and its summary line says so.
  Ran recheck = run_kestry("verify " + shell_quote(out.string()), root);
  EXPECT_EQ(recheck.code, 2) << recheck.out << recheck.err;
  EXPECT_TRUE(recheck.out.starts_with("GUARD TRIPPED: guard G3 (grid-vs-geodesic ppm) TRIP: "))
      << recheck.out;
  EXPECT_NE(recheck.err.find("verify: GUARD TRIPPED - 0 records over 0 carriers, 0 "
                             "non-bit-exact fields, 0 images\n"),
            std::string::npos)
      << recheck.err;

  // Over a finished package the trip writes nothing: the guard's line and its remedy, then, last,
  // what became of the folder and the way on from there.
  const fs::path good = root / "trip-over-package-export";
  ASSERT_TRUE(
      kestry::testing::generate_export(good, "--frames 5 --photo-size 32 --cloud-points 500"));
  const fs::path package = root / "trip-over-package";
  Ran made = run_kestry(
      "prep " + shell_quote(good.string()) + " --out " + shell_quote(package.string()), root);
  ASSERT_EQ(made.code, 0) << made.out << made.err;
  const std::string before = tree_digest(package, root);
  Ran over = run_kestry(
      "prep " + shell_quote(exp.string()) + " --out " + shell_quote(package.string()), root);
  EXPECT_EQ(over.code, 2) << over.out << over.err;
  EXPECT_EQ(tree_digest(package, root), before);
  const std::string what_to_do = kestry::guard_what_to_do(kestry::Guard::G3GridGeodesicPpm) + "\n";
  const std::string left =
      "Nothing was written: " + package.string() +
      " holds an earlier package, which this run left as it was, with its own manifest and "
      "report. Its kestry-manifest.json records that its run passed, and every file it lists is "
      "there; only kestry verify of that folder decides whether it can be used as it is. Once the "
      "export is mended, run again into it to replace that package, or into a new folder to keep "
      "it.\n";
  EXPECT_TRUE(over.out.starts_with("GUARD TRIPPED: guard G3 (grid-vs-geodesic ppm) TRIP: "))
      << over.out;
  EXPECT_TRUE(over.out.ends_with(")\n" + what_to_do + left)) << over.out;
  EXPECT_EQ(std::count(over.out.begin(), over.out.end(), '\n'), 3) << over.out;
}

// A run a guard stops, before anything is written (G5, the camera centres off the trajectory)
// or after (G7, photos that are not views of the cloud), ends with the guard's remedy after its
// trip line, and its report page gives the same verdict, names the guard and says what to do.
TEST(KestryCli, AGuardTripSaysWhatToDoOnTheCommandLineAndTheReportPage) {
  const struct {
    std::string name;
    std::string export_options;
    kestry::Guard guard;
    std::string checked_against;  // what the page says the run checked against
  } cases[] = {
      {"g5-trip",
       "--scenario shifted-centres --frames 5 --photo-size 32 --cloud-points 500",
       kestry::Guard::G5CameraCentreRebuild,
       "the export&#39;s own files, which the guards read: G5 (camera-centre rebuild) tripped "
       "and a TRIP stops the write, so nothing was written to read back"},
      {"g7-trip",
       "--frames 8",
       kestry::Guard::G7AttitudeLock,
       "the export&#39;s own files, which the guards read: " +
           kestry::format_guard(kestry::Guard::G7AttitudeLock) +
           " tripped and a TRIP stops the write, so nothing was written to read back"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = process_scratch_folder("kestry_cli_oracle") / c.name;
    const fs::path exp = root / "export";
    ASSERT_TRUE(kestry::testing::generate_export(exp, c.export_options));
    const fs::path out = root / "package";
    const std::string guard = kestry::format_guard(c.guard);
    const std::string what_to_do = kestry::guard_what_to_do(c.guard) + "\n";
    Ran r = run_kestry("prep " + shell_quote(exp.string()) + " --out " + shell_quote(out.string()),
                       root);
    EXPECT_EQ(r.code, 2) << r.out << r.err;
    EXPECT_TRUE(r.out.starts_with("GUARD TRIPPED: guard " + guard + " TRIP: ")) << r.out;
    EXPECT_TRUE(r.out.ends_with(")\n" + what_to_do)) << r.out;
    Ran recheck = run_kestry("verify " + shell_quote(out.string()), root);
    EXPECT_EQ(recheck.code, 2) << recheck.out << recheck.err;
    EXPECT_TRUE(recheck.out.ends_with(")\n" + what_to_do)) << recheck.out;

    const fs::path page = out / std::string(kestry::REPORT_HTML_FILE_NAME);
    const std::string html = read_bytes(page);
    const std::size_t from = html.find("<h2>Verdict</h2>\n");
    const std::size_t to = html.find("<h2>Guards</h2>");
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    const std::string verdict = html.substr(from, to - from);
    EXPECT_NE(verdict.find("<p class=\"trip\">GUARD TRIPPED - " + guard + " tripped"),
              std::string::npos)
        << verdict;
    EXPECT_NE(verdict.find("<p><strong>What to do:</strong> " +
                           kestry::escape_html_text(kestry::guard_remedy(c.guard)) + "</p>"),
              std::string::npos)
        << verdict;
    EXPECT_EQ(verdict.find("FAIL"), std::string::npos) << verdict;
    EXPECT_NE(verdict.find("<p>Checked against " + c.checked_against + ".</p>"), std::string::npos)
        << verdict;
    EXPECT_EQ(std::system(("tidy -q -e " + shell_quote(page.string()) + " 2> " +
                           shell_quote((root / "tidy.txt").string()))
                              .c_str()),
              0)
        << read_bytes(root / "tidy.txt");
    EXPECT_EQ(std::system(("xmllint --html --noout " + shell_quote(page.string()) + " 2> " +
                           shell_quote((root / "xmllint.txt").string()))
                              .c_str()),
              0);
    EXPECT_EQ(read_bytes(root / "xmllint.txt"), "");
  }
}

// The export's photos, byte for byte, by name.
std::map<std::string, std::string> export_photos(const fs::path& exp) {
  std::map<std::string, std::string> photos;
  for (const char* camera : {"Camera1", "Camera2"}) {
    for (const auto& entry : fs::directory_iterator(exp / camera)) {
      if (entry.path().extension() == ".jpg") {
        photos[std::string(camera) + "/" + entry.path().filename().string()] =
            read_bytes(entry.path());
      }
    }
  }
  return photos;
}

// How many lines of the text start with `start`.
std::size_t lines_starting(const std::string& text, const std::string& start) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    if (text.compare(at, start.size(), start) == 0) ++count;
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return count;
}

// A G7 trip: the lock reads only the export, so it is judged with the other guards, before
// the first write, in every images mode. The run's log names G7 once, as the guard list names
// every guard; the export's photos stay as they were, and the folder holds the trip's manifest
// and report only. Over a verified package the trip writes and removes nothing.
TEST(KestryCli, AG7TripIsSaidOnceAndSparesTheExportAndAnEarlierPackage) {
  const fs::path root = process_scratch_folder("kestry_cli_oracle") / "g7-said";
  const fs::path exp = root / "export";
  ASSERT_TRUE(kestry::testing::generate_export(exp, "--frames 8"));
  const std::string g7 = kestry::format_guard(kestry::Guard::G7AttitudeLock);
  const auto before = export_photos(exp);
  for (const std::string images : {"copy", "in-place"}) {
    SCOPED_TRACE(images);
    const fs::path out = root / images;
    Ran r = run_kestry("prep " + shell_quote(exp.string()) + " --out " + shell_quote(out.string()) +
                           " --images " + images,
                       root);
    EXPECT_EQ(r.code, 2) << r.out << r.err;
    EXPECT_TRUE(r.out.starts_with("GUARD TRIPPED: guard " + g7 + " TRIP: ")) << r.out;
    EXPECT_EQ(lines_starting(r.err, "  [TRIP] " + g7 + " = "), 1u) << r.err;
    EXPECT_EQ(r.err.find("  FAIL " + g7), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("verify: FAIL"), std::string::npos) << r.err;
    EXPECT_EQ(export_photos(exp), before);
    EXPECT_LT(r.err.find("  [TRIP] " + g7), r.err.find(g7 + " TRIPPED - no imagery")) << r.err;
    EXPECT_FALSE(fs::exists(out / "README.txt"));
    EXPECT_FALSE(fs::exists(out / "images"));
    EXPECT_FALSE(fs::exists(out / "packages"));
    const std::string html = read_bytes(out / std::string(kestry::REPORT_HTML_FILE_NAME));
    EXPECT_NE(html.find("GUARD TRIPPED - " + g7 +
                        " tripped, so this run wrote nothing but the manifest and this report."),
              std::string::npos);
    Ran recheck = run_kestry("verify " + shell_quote(out.string()), root);
    EXPECT_EQ(recheck.code, 2) << recheck.out << recheck.err;
  }

  // The same capture exported again with its photos and cloud mended: the station tables the
  // tripping export holds, so that the package made from it is that export's own.
  const fs::path good = root / "good-export";
  ASSERT_TRUE(
      kestry::testing::generate_export(good, "--frames 8 --photo-size 32 --cloud-points 500"));
  const fs::path verified = root / "verified";
  Ran made = run_kestry("prep " + shell_quote(good.string()) + " --out " +
                            shell_quote(verified.string()) + " --images copy",
                        root);
  ASSERT_EQ(made.code, 0) << made.out << made.err;
  const auto package = kestry::testing::snapshot(verified);
  Ran r = run_kestry("prep " + shell_quote(exp.string()) + " --out " +
                         shell_quote(verified.string()) + " --images copy",
                     root);
  EXPECT_EQ(r.code, 2) << r.out << r.err;
  EXPECT_TRUE(r.out.ends_with(
      "Nothing was written: " + verified.string() +
      " holds an earlier package, which this run left as it was, with its own manifest and "
      "report. Its kestry-manifest.json records that its run passed, and every file it lists is "
      "there; only kestry verify of that folder decides whether it can be used as it is. Once the "
      "export is mended, run again into it to replace that package, or into a new folder to keep "
      "it.\n"))
      << r.out;
  // The page in the folder is the earlier run's, a PASS that says nothing of G7: the remedy
  // sends what this run printed instead.
  EXPECT_NE(r.out.find("\nWhat to do: Check that the photos and the Scanner1 point cloud"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("send the export and what this run printed (it wrote no "
                       "kestry-report.html) to support if it trips again.\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("its kestry-report.html"), std::string::npos) << r.out;
  EXPECT_EQ(kestry::testing::snapshot(verified), package);
  Ran recheck = run_kestry("verify " + shell_quote(verified.string()), root);
  EXPECT_EQ(recheck.code, 0) << recheck.out << recheck.err;
}

// A dry run ("Check only") says CHECKED on its line and its page, may run again into its own
// folder, and a re-check of that folder says the same, naming no fault; the package then goes
// into the same folder.
TEST(KestryCli, ADryRunSaysCheckedEverywhereAndMayRunAgainThere) {
  const fs::path root = process_scratch_folder("kestry_cli_oracle") / "dry-run";
  const fs::path exp = root / "export";
  ASSERT_TRUE(
      kestry::testing::generate_export(exp, "--frames 5 --photo-size 32 --cloud-points 500"));
  const fs::path out = root / "checked";
  const std::string prep =
      "prep " + shell_quote(exp.string()) + " --out " + shell_quote(out.string());
  const std::string checked = "CHECKED: " + std::string(kestry::CHECKED_TEXT);
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    Ran r = run_kestry(prep + " --dry-run", root);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(r.out.starts_with(checked + ". The manifest is ")) << r.out;
    EXPECT_EQ(lines_starting(r.err, "verify: CHECKED - "), 1u) << r.err;
    const std::string html = read_bytes(out / std::string(kestry::REPORT_HTML_FILE_NAME));
    EXPECT_NE(html.find("<p class=\"pass\">CHECKED - " +
                        kestry::escape_html_text(kestry::CHECKED_TEXT) + ".</p>"),
              std::string::npos);
    EXPECT_EQ(html.find("NOTHING TO CHECK"), std::string::npos);
  }
  Ran recheck = run_kestry("verify " + shell_quote(out.string()), root);
  EXPECT_EQ(recheck.code, 1) << recheck.out << recheck.err;
  EXPECT_EQ(recheck.out, checked + ".\n");
  EXPECT_EQ(lines_starting(recheck.err, "verify: CHECKED - "), 1u) << recheck.err;

  Ran made = run_kestry(prep, root);
  EXPECT_EQ(made.code, 0) << made.out << made.err;
  EXPECT_TRUE(made.out.starts_with("PASS: wrote ")) << made.out;
  // The lock's verdict (a Warn on photos this small) is in the guard list, as every guard is.
  const std::string g7 = kestry::format_guard(kestry::Guard::G7AttitudeLock);
  EXPECT_EQ(lines_starting(made.err, "  [WARN] " + g7 + " = "), 1u) << made.err;
  // A dry run is still refused over the package, which it would replace.
  Ran over = run_kestry(prep + " --dry-run", root);
  EXPECT_EQ(over.code, 1) << over.out;
  EXPECT_NE(over.out.find("replacing the finished package's"), std::string::npos) << over.out;
}

TEST(KestryCli, RefusalsHelpAndVerify) {
  const fs::path root = process_scratch_folder("kestry_cli_oracle");
  struct Row {
    std::string args;
    int code;
    std::string out_start;
  };
  const std::vector<Row> rows = {
      {"--help", 0, "usage: kestry prep EXPORT --out DIR"},
      {"verify --help", 0, "usage: kestry verify PACKAGE\n"},
      {"--version", 0, "kestry " + std::string(kestry::KESTRY_VERSION) + "\n"},
      {"prep e --out o --nope", 1, "kestry: unknown option --nope"},
      {"prep e --out o --images copy --images link", 1, "kestry: --images is given twice"},
      {"prep e --out o --theta-max 90", 1, "FAILED: refused: --theta-max 90 is outside (0, 90)"},
      {"prep " + shell_quote((root / "missing").string()) + " --out " +
           shell_quote((root / "o").string()),
       1,
       "FAILED: "},
      {"verify " + shell_quote((root / "missing").string()), 1, "FAILED: "},
      // After "--" a name that begins with dashes is the package, not an option.
      {"verify --no-such-package", 1, "kestry: verify takes exactly one"},
      {"verify -- --no-such-package", 1, "FAILED: "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args);
    Ran r = run_kestry(row.args, root);
    EXPECT_EQ(r.code, row.code);
    EXPECT_TRUE(r.out.starts_with(row.out_start)) << r.out;
  }
}

// A folder this user may not write into is named. --out itself is refused before the export is
// read and before anything is written. A folder inside --out where the package goes fails the
// run only once it gets there, after its first write: the last line then says what the run left
// there and that the same command replaces it, and so it does once the folder may be written.
TEST(KestryCli, AFolderThatMayNotBeWrittenIsNamed) {
  const std::optional<std::string> held = kestry::testing::held_to_permission_bits();
  if (!held) GTEST_SKIP() << "running as root without setpriv, so permission bits cannot be held";
  const fs::path root = process_scratch_folder("kestry_cli_oracle") / "unwritable";
  const fs::path exp = root / "export";
  ASSERT_TRUE(
      kestry::testing::generate_export(exp, "--frames 5 --photo-size 32 --cloud-points 500"));
  const fs::path locked = root / "locked";
  struct Row {
    std::string what;
    fs::path out;
    fs::path unwritable;  // made before the run, without write permission
    std::string said;     // the whole standard output of a run refused before any write
  };
  const std::vector<Row> rows = {
      {"--out itself",
       locked,
       locked,
       "FAILED: refused: --out " + locked.string() +
           " may not be written by this user: Permission denied (os error 13). Give write "
           "permission on it, or choose an output folder you may write to\n"},
      {"a folder --out is to be made in",
       locked / "package" / "deeper",
       locked,
       "FAILED: refused: --out " + (locked / "package" / "deeper").string() +
           " cannot be made: Permission denied (os error 13). Choose an output folder in a place "
           "you may write to\n"},
      // The sidecars of one target (the others are written beside them), and the verification's
      // outputs, written after everything else.
      {"a target's folder in --out", root / "no-gis", root / "no-gis" / "packages" / "gis", ""},
      {"the verification's folder in --out", root / "no-verify", root / "no-verify" / "verify", ""},
  };
  const std::string prep = "prep " + shell_quote(exp.string()) + " --out ";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::create_directories(row.unwritable);
    fs::permissions(row.unwritable, fs::perms::owner_read | fs::perms::owner_exec);
    Ran r = run_kestry(prep + shell_quote(row.out.string()), root, {.prefix = *held});
    fs::permissions(row.unwritable, fs::perms::owner_all);
    EXPECT_EQ(r.code, 1);
    if (!row.said.empty()) {
      EXPECT_EQ(r.out, row.said);
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(fs::is_empty(row.unwritable));
      continue;
    }
    // Every file there but the manifest and the run's journal is one the run wrote.
    std::size_t there = 0;
    for (const auto& e : fs::recursive_directory_iterator(row.out)) {
      const fs::path name = e.path().filename();
      there += e.is_regular_file() && name != "kestry-manifest.json" &&
                       name != kestry::WRITE_JOURNAL_FILE_NAME
                   ? 1
                   : 0;
    }
    const std::string left = fmt::format(
        ". It had written {} files into {}, and its kestry-manifest.json there records them as "
        "the files of a run that did not finish: once {} may be written, run the same kestry "
        "prep again into {} and it replaces them (until then kestry verify calls the folder "
        "unfinished)\n",
        there,
        row.out.string(),
        row.unwritable.string(),
        row.out.string());
    // One line, the last, names the file that could not be written, then what was left.
    EXPECT_TRUE(r.out.starts_with("FAILED: " + row.unwritable.string() + "/")) << r.out;
    EXPECT_NE(r.out.find(": Permission denied (os error 13)" + left), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.ends_with(left)) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    EXPECT_EQ(r.err.find("It had written"), std::string::npos) << r.err;
    Ran unfinished = run_kestry("verify " + shell_quote(row.out.string()), root);
    EXPECT_EQ(unfinished.code, 1);
    EXPECT_NE(unfinished.out.find("the run that wrote this package stopped before it finished"),
              std::string::npos)
        << unfinished.out;

    Ran again = run_kestry(prep + shell_quote(row.out.string()), root);
    EXPECT_EQ(again.code, 0) << again.out << again.err;
    EXPECT_TRUE(again.out.starts_with("PASS: wrote ")) << again.out;
    Ran recheck = run_kestry("verify " + shell_quote(row.out.string()), root);
    EXPECT_EQ(recheck.code, 0) << recheck.out << recheck.err;
    EXPECT_TRUE(recheck.out.starts_with("PASS: verify: PASS - ")) << recheck.out;
  }
}

// A second run into a verified package that fails at its first write leaves the package as it
// was, its manifest included, so its re-check still passes. So does one that fails after it put
// in place only files holding the bytes the earlier manifest records (the surface, before the
// masks it may not write): that manifest, README.txt and the report page go back. (A run that
// put other bytes in place leaves its record: cli_oracle/PrepFullDisk.)
TEST(KestryCli, ASecondRunThatFailsLeavesAVerdictThatIsTrue) {
  const std::optional<std::string> held = kestry::testing::held_to_permission_bits();
  if (!held) GTEST_SKIP() << "running as root without setpriv, so permission bits cannot be held";
  const fs::path root = process_scratch_folder("kestry_cli_oracle") / "second-fails";
  const fs::path exp = root / "export";
  ASSERT_TRUE(
      kestry::testing::generate_export(exp, "--frames 5 --photo-size 32 --cloud-points 500"));
  const std::string prep = "prep " + shell_quote(exp.string()) + " --out ";
  struct Row {
    std::string what;
    std::string unwritable;  // the package's folder the second run may not write
    std::string left;        // how the last line ends
  };
  const std::string record_passed =
      "the earlier package there is as it was. Its kestry-manifest.json records that its run "
      "passed, and every file it lists is there; only kestry verify of that folder decides "
      "whether it can be used as it is.\n";
  const Row rows[] = {
      {"the first folder it writes", "surface", ": " + record_passed},
      {"a folder it writes later",
       "masks",
       ", each holding the bytes the earlier package's kestry-manifest.json records there, so it "
       "put that manifest back, with kestry-report.html and README.txt: " +
           record_passed},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const fs::path out = root / row.unwritable;
    Ran first = run_kestry(prep + shell_quote(out.string()), root);
    ASSERT_EQ(first.code, 0) << first.out << first.err;
    const auto before = kestry::testing::snapshot(out);
    fs::permissions(out / row.unwritable, fs::perms::owner_read | fs::perms::owner_exec);
    Ran second =
        run_kestry(prep + shell_quote(out.string()) + " --masks static", root, {.prefix = *held});
    fs::permissions(out / row.unwritable, fs::perms::owner_all);
    EXPECT_EQ(second.code, 1) << second.out << second.err;
    EXPECT_TRUE(second.out.starts_with("FAILED: " + (out / row.unwritable).string() + "/"))
        << second.out;
    EXPECT_TRUE(second.out.ends_with(row.left)) << second.out;
    EXPECT_EQ(kestry::testing::snapshot(out), before);
    Ran recheck = run_kestry("verify " + shell_quote(out.string()), root);
    EXPECT_EQ(recheck.code, 0) << recheck.out;
    EXPECT_TRUE(recheck.out.starts_with("PASS: verify: PASS - ")) << recheck.out;
  }
}

TEST(KestryCli, VerifyReChecksAFinishedPackage) {
  const fs::path root = process_scratch_folder("kestry_cli_oracle") / "recheck";
  const fs::path exp = root / "export";
  ASSERT_TRUE(
      kestry::testing::generate_export(exp, "--frames 5 --photo-size 32 --cloud-points 500"));
  const fs::path pkg = root / "package";
  Ran prep =
      run_kestry("prep " + shell_quote(exp.string()) + " --out " + shell_quote(pkg.string()), root);
  ASSERT_EQ(prep.code, 0) << prep.out << prep.err;
  const fs::path dry = root / "dry";
  Ran dry_prep = run_kestry(
      "prep " + shell_quote(exp.string()) + " --out " + shell_quote(dry.string()) + " --dry-run",
      root);
  ASSERT_EQ(dry_prep.code, 0) << dry_prep.out << dry_prep.err;
  const fs::path damaged = root / "damaged";
  fs::copy(pkg, damaged, fs::copy_options::recursive);
  ASSERT_TRUE(fs::remove(damaged / "packages" / "odm" / "geo.txt"));
  const fs::path empty = root / "empty";
  fs::create_directories(empty);

  struct Row {
    std::string what;
    fs::path path;
    int code;
    std::string out_start;
    std::string err_part;
  };
  const std::vector<Row> rows = {
      {"fresh package", pkg, 0, "PASS: verify: PASS - ", "  checked against CoPre's own .PosC"},
      {"its manifest file", pkg / "kestry-manifest.json", 0, "PASS: verify: PASS - ", ""},
      {"a carrier file deleted",
       damaged,
       1,
       // The failure with a way on leads the last line; every failure has its FAIL line.
       "FAILED: verification failed: packages/odm/geo.txt: the run wrote this file and the "
       "package does not hold it",
       "  FAIL odm: the manifest claims packages/odm/geo.txt and the package does not hold it"},
      {"dry-run package", dry, 1, "CHECKED: ", "verify: CHECKED - 0 records over 0 carriers"},
      {"empty folder", empty, 1, "FAILED: ", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Ran r = run_kestry("verify " + shell_quote(row.path.string()), root);
    EXPECT_EQ(r.code, row.code) << r.out << r.err;
    EXPECT_TRUE(r.out.starts_with(row.out_start)) << r.out;
    EXPECT_NE(r.err.find(row.err_part), std::string::npos) << r.err;
  }
  // The re-check wrote nothing into the package.
  EXPECT_FALSE(fs::exists(empty / "kestry-report.html"));

  // With the export moved away the package's own frames.csv is the truth.
  fs::rename(exp, root / "export-moved");
  Ran moved = run_kestry("verify " + shell_quote(pkg.string()), root);
  EXPECT_NE(moved.err.find("  checked against the package's own frames.csv (" +
                           (pkg / "frames.csv").string() + ") - the export was not reachable"),
            std::string::npos)
      << moved.err;
  fs::rename(root / "export-moved", exp);
}

}  // namespace
