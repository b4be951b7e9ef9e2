// What a package says of its heights, and what a re-check makes of them. A package whose
// geodetic files hold ellipsoidal heights (a class-B export, or --alt ellipsoidal) and one whose
// altitudes take the raw capture's geoid separation off H_Ell are re-checked with their export
// out of reach and with a .PosC gone: each reaches the verdict an orthometric package of a
// projected export reaches in that state, with the same findings and nothing said of a column
// that is sound. README.txt names the height every file holds, which heights_check.py holds
// each file to from the export's own .PosC and rtk.gga, and the way to orthometric heights it
// gives, followed, ships them.

#include "cli_test_support.h"
#include "project/generated_export.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {
namespace heights {

namespace fs = std::filesystem;
using kestry::testing::files_below;
using kestry::testing::process_scratch_folder;
using kestry::testing::Ran;
using kestry::testing::read_bytes;
using kestry::testing::replaced;
using kestry::testing::run_command;
using kestry::testing::run_kestry;
using kestry::testing::shell_quote;

constexpr const char* EXPORT_ARGS = "--frames 5 --photo-size 32 --cloud-points 500";

// A class-A export (a projected grid) and a class-B one (a local frame), each with its raw
// capture, whose rtk.gga publishes a -32.5 m geoid separation.
struct Exports {
  fs::path a, a_raw, b, b_raw;
  bool made = false;
};

const Exports& exports() {
  static const Exports e = [] {
    Exports out;
    const fs::path root = process_scratch_folder("heights");
    out.a = root / "A";
    out.a_raw = root / "A-raw";
    out.b = root / "B";
    out.b_raw = root / "B-raw";
    out.made =
        kestry::testing::generate_export(out.a,
                                         std::string(EXPORT_ARGS) + " --raw " +
                                             shell_quote(out.a_raw.string()) + " > /dev/null") &&
        kestry::testing::generate_export(out.b,
                                         std::string(EXPORT_ARGS) + " --scenario local --raw " +
                                             shell_quote(out.b_raw.string()) + " > /dev/null");
    return out;
  }();
  return e;
}

Ran prep(const fs::path& export_dir, const fs::path& out, const std::string& options) {
  return run_kestry("prep " + shell_quote(export_dir.string()) + " --out " +
                        shell_quote(out.string()) + " " + options,
                    out.parent_path());
}

// The lines of a re-check that say what failed or was not checked, with the package's and the
// export's paths as words, so that packages of two exports compare.
std::vector<std::string> findings(const std::string& said,
                                  const fs::path& package,
                                  const fs::path& export_dir) {
  std::vector<std::string> lines;
  std::istringstream in(said);
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("  FAIL ") && !line.starts_with("  not checked: ")) continue;
    line = replaced(line, package.string(), "PACKAGE");
    line = replaced(line, export_dir.string(), "EXPORT");
    // A command offered replays the first run's own options, which are all that differ between
    // these packages' findings.
    line = replaced(line, " --alt ellipsoidal", "");
    lines.push_back(replaced(line, " --raw EXPORT-raw", ""));
  }
  return lines;
}

TEST(KestryHeights, AwayFromItsExportEveryHeightChoiceReachesTheVerdictOfAnOrthometricPackage) {
  const Exports& e = exports();
  ASSERT_TRUE(e.made);
  const fs::path root = process_scratch_folder("heights") / "recheck";
  fs::create_directories(root);
  struct Package {
    std::string what;
    const fs::path* export_dir;
    std::string options;
  };
  // The first is the orthometric package of a projected export the others are held to.
  const Package packages[] = {
      {"class A, orthometric", &e.a, ""},
      {"class A, --alt ellipsoidal",
       &e.a,
       "--alt ellipsoidal --raw " + shell_quote(e.a_raw.string())},
      {"class B, ellipsoidal without --raw", &e.b, ""},
      {"class B, H_Ell less the rtk.gga separation",
       &e.b,
       "--raw " + shell_quote(e.b_raw.string())},
      {"class B, --alt ellipsoidal",
       &e.b,
       "--alt ellipsoidal --raw " + shell_quote(e.b_raw.string())},
  };
  struct State {
    std::string what;
    std::function<void()> make, undo;  // undo puts the export back, the way on the words give
  };
  const auto move = [](const fs::path& from, const fs::path& to) {
    return [from, to] { fs::rename(from, to); };
  };
  const fs::path posc_a = e.a / "Camera1" / "SITE_0315_Camera1.PosC";
  const fs::path posc_b = e.b / "Camera1" / "SITE_0315_Camera1.PosC";
  ASSERT_TRUE(fs::exists(posc_a) && fs::exists(posc_b));
  const State states[] = {
      {"the export in place", [] {}, [] {}},
      {"the export moved away",
       [&] {
         move(e.a, root / "A-moved")();
         move(e.b, root / "B-moved")();
       },
       [&] {
         move(root / "A-moved", e.a)();
         move(root / "B-moved", e.b)();
       }},
      {"the export there, Camera1's .PosC gone",
       [&] {
         move(posc_a, root / "A.PosC")();
         move(posc_b, root / "B.PosC")();
       },
       [&] {
         move(root / "A.PosC", posc_a)();
         move(root / "B.PosC", posc_b)();
       }},
  };

  for (const std::string images : {"none", "copy"}) {
    std::vector<fs::path> made;
    for (const Package& p : packages) {
      made.push_back(root / (images + "-" + std::to_string(made.size())));
      const Ran r = prep(*p.export_dir, made.back(), "--images " + images + " " + p.options);
      ASSERT_EQ(r.code, 0) << p.what << "\n" << r.out << r.err;
    }
    for (const State& state : states) {
      state.make();
      Ran reference;
      std::vector<std::string> reference_findings;
      for (std::size_t i = 0; i < made.size(); ++i) {
        SCOPED_TRACE("--images " + images + ", " + packages[i].what + ", " + state.what);
        const Ran r = run_kestry("verify " + shell_quote(made[i].string()), root);
        const std::string said = r.out + r.err;
        // The lines as the re-check reports them, each once: on standard error, or, for a
        // pass, under its verdict on standard output.
        const std::vector<std::string> found =
            findings(r.err + r.out, made[i], *packages[i].export_dir);
        EXPECT_EQ(said.find("is not finite"), std::string::npos) << said;
        if (i == 0) {
          reference = r;
          reference_findings = found;
          continue;
        }
        EXPECT_EQ(r.code, reference.code) << said;
        EXPECT_EQ(found, reference_findings) << said;
      }
      state.undo();
      // What an orthometric package is found to be in each state, so that the others are held
      // to the verdict they must reach and not to a fault they share with it.
      SCOPED_TRACE("--images " + images + ", the orthometric package, " + state.what);
      const std::string first =
          reference_findings.empty() ? std::string() : reference_findings.front();
      if (state.what == "the export in place") {
        EXPECT_EQ(reference.code, 0) << reference.out;
        EXPECT_TRUE(reference_findings.empty()) << reference.out;
      } else if (state.what == "the export moved away" && images == "none") {
        // Its carriers name photos that are nowhere now, the folder that held them still there.
        EXPECT_EQ(reference.code, 1) << reference.out;
        ASSERT_EQ(reference_findings.size(), 1u) << reference.out;
        EXPECT_TRUE(
            first.starts_with("  FAIL the carriers of this --images none package name the "
                              "export at EXPORT, where the run read its photos: "))
            << first;
      } else if (state.what == "the export moved away") {
        EXPECT_EQ(reference.code, 1) << reference.out;
        ASSERT_EQ(reference_findings.size(), 1u) << reference.out;
        EXPECT_TRUE(
            first.starts_with("  FAIL images/*.jpg (against the manifest): the export "
                              "EXPORT is not reachable"))
            << first;
      } else {
        EXPECT_EQ(reference.code, 1) << reference.out;
        ASSERT_EQ(reference_findings.size(), 1u) << reference.out;
        EXPECT_NE(first.find("SITE_0315_Camera1.PosC"), std::string::npos) << first;
      }
    }
    // The export put back as it was, every package passes again.
    for (const fs::path& package : made) {
      const Ran r = run_kestry("verify " + shell_quote(package.string()), root);
      EXPECT_EQ(r.code, 0) << package << "\n" << r.out;
    }
  }
}

// The smallest and largest change of frames.csv's alt from `first` to `second`.
std::pair<double, double> altitude_change(const fs::path& first, const fs::path& second) {
  const Ran r = run_command(
      std::string(KESTRY_PYTHON) + " " +
          shell_quote(std::string(KESTRY_SOURCE_DIR) + "/cli/heights_check.py") + " --difference " +
          shell_quote(first.string()) + " " + shell_quote(second.string()),
      first.parent_path());
  EXPECT_EQ(r.code, 0) << r.err;
  std::istringstream in(r.out);
  std::pair<double, double> change{0.0, -1.0};
  in >> change.first >> change.second;
  return change;
}

// A text with every run of white space as one blank, as a paragraph reads.
std::string one_line(const std::string& text) {
  std::string out;
  for (char c : text) {
    const bool blank = c == ' ' || c == '\n' || c == '\t';
    if (blank && (out.empty() || out.back() == ' ')) continue;
    out += blank ? ' ' : c;
  }
  return out;
}

// README.txt's Height line, as one paragraph.
std::string readme_height(const fs::path& package) {
  const std::string text = read_bytes(package / "README.txt");
  const std::size_t start = text.find("Height       : ");
  const std::size_t end = text.find("Geodetic cols:", start);
  if (start == std::string::npos || end == std::string::npos) return "(no Height line)";
  return one_line(text.substr(start + 15, end - start - 15));
}

// The names with Pix4D's camera files, ZO7_<serial or project>_C<n>.cam, as one.
std::vector<std::string> camera_files_as_one(const std::vector<fs::path>& files) {
  std::vector<std::string> names;
  for (const fs::path& file : files) {
    const std::string name = file.filename().string();
    names.push_back(name.starts_with("ZO7_") && name.ends_with(".cam")
                        ? (file.parent_path() / ("ZO7_*" + name.substr(name.size() - 7))).string()
                        : file.string());
  }
  return names;
}

// A copy of a raw capture whose rtk.gga has the fields `fields` (index, texts) written into its
// sentences, the texts in turn from the first sentence on, each sentence's checksum made again.
void raw_with_fields(const fs::path& from,
                     const fs::path& to,
                     const std::vector<std::pair<int, std::vector<std::string>>>& fields) {
  fs::copy(from, to, fs::copy_options::recursive);
  std::string edits;
  for (const auto& [index, texts] : fields) {
    std::string list;
    for (const std::string& text : texts) list += "'" + text + "', ";
    edits += "    body[" + std::to_string(index) + "] = [" + list + "][n % " +
             std::to_string(texts.size()) + "]\n";
  }
  const Ran r =
      run_command(std::string(KESTRY_PYTHON) + " -c " +
                      shell_quote("import functools, sys\n"
                                  "p = sys.argv[1]\n"
                                  "out = []\n"
                                  "for n, line in enumerate(open(p).read().splitlines()):\n"
                                  "    body = line[1:line.index('*')].split(',')\n" +
                                  edits +
                                  "    body = ','.join(body)\n"
                                  "    sum = functools.reduce(lambda a, c: a ^ ord(c), body, 0)\n"
                                  "    out.append('$%s*%02X' % (body, sum))\n"
                                  "open(p, 'w').write('\\n'.join(out) + '\\n')\n") +
                      " " + shell_quote((to / "GPS/Rtk/rtk.gga").string()),
                  to.parent_path());
  ASSERT_EQ(r.code, 0) << r.err;
}

TEST(KestryHeights, TheReadmeSaysWhichHeightEachFileHoldsAndTheWayToOrthometricOnesWorks) {
  const Exports& e = exports();
  ASSERT_TRUE(e.made);
  const fs::path root = process_scratch_folder("heights") / "readme";
  fs::create_directories(root);
  const fs::path no_separation = root / "B-raw-no-separation";
  raw_with_fields(e.b_raw, no_separation, {{11, {""}}});
  // A receiver with no geoid model loaded writes 0.000 on every fix.
  const fs::path zero_separation = root / "B-raw-zero-separation";
  raw_with_fields(e.b_raw, zero_separation, {{11, {"0.000"}}});
  // A receiver that never had a fix writes no position and quality 0.
  const fs::path no_fix = root / "B-raw-no-fix";
  raw_with_fields(e.b_raw, no_fix, {{2, {""}}, {3, {""}}, {4, {""}}, {5, {""}}, {6, {"0"}}});
  const std::string a_raw = shell_quote(e.a_raw.string());
  const std::string b_raw = shell_quote(e.b_raw.string());

  struct Case {
    std::string what;
    const fs::path* export_dir;
    std::string options;  // of the first run
    std::string heights;  // what heights_check.py holds the package to
    fs::path raw;         // the raw capture h_ell-gga reads
    // What README.txt, the run's log and the manifest say gives orthometric heights.
    std::string way;
    // The options of the run that way describes, for this export; empty where no run gives
    // them.
    std::string follow;
    std::string followed_heights;
    double change_m;  // the change the way states, NaN where it states none
  };
  const double NONE = std::numeric_limits<double>::quiet_NaN();
  const std::string copy = "--images copy ";
  const Case cases[] = {
      {"class A, --alt ellipsoidal, --raw given",
       &e.a,
       copy + "--alt ellipsoidal --raw " + a_raw,
       "h_ell",
       {},
       "For orthometric altitudes: The export's own Height column is orthometric through "
       "CoPre's single scalar geoid separation: drop --alt ellipsoidal and the same run ships "
       "it, 32.500 m higher than this altitude",
       copy + "--raw " + a_raw,
       "height",
       32.5},
      {"class A, --alt ellipsoidal, --images none",
       &e.a,
       "--images none --alt ellipsoidal",
       "h_ell",
       {},
       "drop --alt ellipsoidal and the same run ships it, 32.500 m higher than this altitude",
       "--images none",
       "height",
       32.5},
      {"class B, no --raw",
       &e.b,
       copy,
       "h_ell",
       {},
       "For orthometric altitudes: Re-run with --raw pointing at the capture folder and Kestry "
       "will subtract the rtk.gga geoid separation",
       copy + "--raw " + b_raw,
       "h_ell-gga",
       NONE},
      {"class B, --alt ellipsoidal, no --raw",
       &e.b,
       copy + "--alt ellipsoidal",
       "h_ell",
       {},
       "Re-run with --raw pointing at the capture folder and without --alt ellipsoidal, and "
       "Kestry will subtract the rtk.gga geoid separation",
       copy + "--raw " + b_raw,
       "h_ell-gga",
       NONE},
      {"class B, --alt ellipsoidal, --raw given",
       &e.b,
       copy + "--alt ellipsoidal --raw " + b_raw,
       "h_ell",
       {},
       "Drop --alt ellipsoidal and the same run ships a genuine orthometric altitude 32.500 m "
       "from this one.",
       copy + "--raw " + b_raw,
       "h_ell-gga",
       32.5},
      {"class B, --raw whose rtk.gga gives no separation",
       &e.b,
       copy + "--raw " + shell_quote(no_separation.string()),
       "h_ell",
       {},
       "The raw capture given with --raw publishes no geoid separation",
       "",
       "",
       NONE},
      {"class B, --raw whose every fix gives a separation of 0",
       &e.b,
       copy + "--raw " + shell_quote(zero_separation.string()),
       "h_ell",
       {},
       "The raw capture given with --raw gives a geoid separation of exactly 0 on each of its 5 "
       "fixes at the photos' times, as a receiver with no geoid model loaded writes it: that is "
       "no separation, so none was taken off",
       "",
       "",
       NONE},
      {"class B, --raw whose rtk.gga holds no fix",
       &e.b,
       copy + "--raw " + shell_quote(no_fix.string()),
       "h_ell",
       {},
       "The raw capture given with --raw publishes no geoid separation (it holds no "
       "GPS/Rtk/rtk.gga, its receiver had no fix,",
       "",
       "",
       NONE},
      {"class B, --raw", &e.b, copy + "--raw " + b_raw, "h_ell-gga", e.b_raw, "", "", "", NONE},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path first = root / ("case-" + std::to_string(n++));
    const Ran run = prep(*c.export_dir, first, c.options);
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    expect_heights(first, *c.export_dir, c.heights, c.raw);
    const std::string height = readme_height(first);
    const std::string log = one_line(run.out + run.err);
    const std::string manifest = one_line(read_bytes(first / "kestry-manifest.json"));
    const std::string page = read_bytes(first / "kestry-report.html");
    // A user who gave --raw is never told to give it.
    if (c.options.find("--raw") != std::string::npos) {
      for (const std::string& said : {height, log, manifest, page}) {
        EXPECT_EQ(said.find("Re-run with --raw"), std::string::npos) << said;
        EXPECT_EQ(said.find("Re-run with <code>--raw"), std::string::npos) << said;
      }
    }
    if (c.way.empty()) {
      EXPECT_EQ(height.find("For orthometric altitudes"), std::string::npos) << height;
      EXPECT_NE(height.find("ORTHOMETRIC in the files that give latitude and longitude"),
                std::string::npos)
          << height;
      continue;
    }
    EXPECT_NE(height.find("ELLIPSOIDAL in the files that give latitude and longitude"),
              std::string::npos)
        << height;
    // The way after "For orthometric altitudes: " in README.txt is the manifest's and the log's.
    const std::string way = c.way.starts_with("For orthometric altitudes: ")
                                ? c.way.substr(std::string("For orthometric altitudes: ").size())
                                : c.way;
    for (const std::string& said : {height, log, manifest}) {
      EXPECT_NE(said.find(way), std::string::npos) << way << "\nin: " << said;
    }
    EXPECT_NE(height.find(c.way), std::string::npos) << height;
    EXPECT_NE(page.find("the warning on the ellipsoidal altitudes says what ships a genuine "
                        "orthometric altitude from this export"),
              std::string::npos);
    if (c.follow.empty()) {
      EXPECT_NE(height.find("so no run of this export ships an orthometric altitude"),
                std::string::npos)
          << height;
      continue;
    }
    // The way, followed: the same export and options but for the heights' own.
    const fs::path followed = root / ("case-" + std::to_string(n - 1) + "-followed");
    const Ran again = prep(*c.export_dir, followed, c.follow);
    ASSERT_EQ(again.code, 0) << again.out << again.err;
    EXPECT_NE(read_bytes(followed / "kestry-manifest.json").find("\"datum\": \"ORTHOMETRIC\""),
              std::string::npos);
    expect_heights(followed, *c.export_dir, c.followed_heights, e.b_raw);
    // The same files, but that a run given the raw capture names Pix4D's camera files by the
    // device's serial.
    EXPECT_EQ(camera_files_as_one(files_below(followed)), camera_files_as_one(files_below(first)));
    if (!std::isnan(c.change_m)) {
      const auto [low, high] = altitude_change(first, followed);
      EXPECT_NEAR(low, c.change_m, 0.0005);
      EXPECT_NEAR(high, c.change_m, 0.0005);
    }
  }
}

// H_Ell less the receiver's separation is written in every file that carries an altitude as the
// two texts' exact difference: in no more decimals than they carry, with none of the noise the
// doubles' difference leaves (421.77169999999995 for 470.0087 less 48.237), as exiftool and
// Python's Decimal read them back. The separation's median and spread are the receiver's texts'
// too: six fixes alternating 47.031 and 47.032 give the midpoint 47.0315 (halving the doubles'
// sum gives 47.031499999999994) and, on the report page and in the manifest alike, a spread of
// 0.001 (the doubles' difference is 0.0009999999999976694); one separation on every fix gives 0.
TEST(KestryHeights, RawAltitudesAreTheTextsDifferenceDigitForDigit) {
  const Exports& e = exports();
  ASSERT_TRUE(e.made);
  const fs::path root = process_scratch_folder("heights") / "digits";
  fs::create_directories(root);
  // Six photos per camera, so six fixes at the photos' times: an even count.
  const fs::path six = root / "B6";
  const fs::path six_raw = root / "B6-raw";
  ASSERT_TRUE(kestry::testing::generate_export(
      six,
      "--frames 6 --photo-size 32 --cloud-points 500 --scenario local --raw " +
          shell_quote(six_raw.string()) + " > /dev/null"));
  struct Case {
    std::string what;
    const fs::path* export_dir;
    const fs::path* raw;
    std::vector<std::string> separations;  // written into the fixes in turn
    std::string median;
    std::string spread;  // as the page and Python's reading of the manifest give it
    int altitudes;
  };
  const Case cases[] = {
      {"one separation, 48.237", &e.b, &e.b_raw, {"48.237"}, "48.237", "0.0", 10},
      {"separations alternating 47.031 and 47.032",
       &six,
       &six_raw,
       {"47.031", "47.032"},
       "47.0315",
       "0.001",
       12},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path case_root = root / std::to_string(n++);
    fs::create_directories(case_root);
    const fs::path raw = case_root / "raw";
    raw_with_fields(*c.raw, raw, {{11, c.separations}});
    const fs::path package = case_root / "package";
    const Ran run =
        prep(*c.export_dir, package, "--images copy --raw " + shell_quote(raw.string()));
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    const Ran digits = run_command(
        std::string(KESTRY_PYTHON) + " " +
            shell_quote(std::string(KESTRY_SOURCE_DIR) + "/cli/heights_check.py") + " --digits " +
            shell_quote(package.string()) + " " + shell_quote(c.export_dir->string()) +
            " h_ell-gga " + shell_quote(raw.string()),
        case_root);
    EXPECT_EQ(digits.code, 0) << digits.out << digits.err;
    for (const char* file : {"frames.csv",
                             "footprints.kml",
                             "packages/gis/geodetic.csv",
                             "packages/gis/cameras.kml",
                             "packages/globalmapper/image_positions.csv",
                             "the GPSAltitude of every tagged photo"}) {
      EXPECT_NE(digits.out.find(std::string(file) + ": " + std::to_string(c.altitudes) +
                                " altitudes are H_Ell less " + c.median + ", digit for digit"),
                std::string::npos)
          << file << "\n"
          << digits.out;
    }
    const std::string page = read_bytes(package / "kestry-report.html");
    EXPECT_NE(page.find("A geoid separation of " + c.median + " m was subtracted"),
              std::string::npos)
        << page;
    EXPECT_NE(page.find("median over " + std::to_string(c.altitudes / 2) + " fixes, spread " +
                        c.spread + " m."),
              std::string::npos)
        << page;
    const Ran manifest =
        run_command(std::string(KESTRY_PYTHON) + " -c " +
                        shell_quote("import json, sys\n"
                                    "g = json.load(open(sys.argv[1]))['height']['geoid_applied']\n"
                                    "print(repr(g['separation_m']), repr(g['spread_m']))\n") +
                        " " + shell_quote((package / "kestry-manifest.json").string()),
                    case_root);
    EXPECT_EQ(manifest.out, c.median + " " + c.spread + "\n") << manifest.err;
    const Ran verify = run_kestry("verify " + shell_quote(package.string()), case_root);
    EXPECT_EQ(verify.code, 0) << verify.out << verify.err;
  }
}

// A class-B export whose every .PosC row has Height less H_Ell of one decimal, -420.0017: the
// doubles' differences part in the last place, and the manifest's R7b warning, its
// height.geoid_separation_sd_m and the report page say a scatter of 0 and the decimal itself.
TEST(KestryHeights, OneHeightLessHEllOnEveryRowScattersByNothing) {
  const Exports& e = exports();
  ASSERT_TRUE(e.made);
  const fs::path root = process_scratch_folder("heights") / "one-separation";
  fs::create_directories(root);
  const fs::path exp = root / "B";
  fs::copy(e.b, exp, fs::copy_options::recursive);
  // H_Ell = Height + 420.0017 on every row, on the digits; printed: how many distinct values the
  // doubles' differences take.
  const Ran edited = run_command(
      std::string(KESTRY_PYTHON) + " -c " +
          shell_quote("import decimal, glob, sys\n"
                      "distinct = set()\n"
                      "for p in glob.glob(sys.argv[1] + '/Camera*/*.PosC'):\n"
                      "    lines = open(p).read().splitlines()\n"
                      "    for i in range(1, len(lines)):\n"
                      "        f = lines[i].split(' ')\n"
                      "        f[7] = str(decimal.Decimal(f[4]) + decimal.Decimal('420.0017'))\n"
                      "        distinct.add(float(f[4]) - float(f[7]))\n"
                      "        lines[i] = ' '.join(f)\n"
                      "    open(p, 'w').write('\\n'.join(lines) + '\\n')\n"
                      "print(len(distinct))\n") +
          " " + shell_quote(exp.string()),
      root);
  ASSERT_EQ(edited.code, 0) << edited.err;
  ASSERT_GT(std::stoi(edited.out), 1) << "the fixture shows no last-place difference";
  const fs::path package = root / "package";
  const Ran run = prep(exp, package, "--images copy");
  ASSERT_EQ(run.code, 0) << run.out << run.err;
  const std::string warning =
      "height.geoid_separation is NOT a geoid separation on this class-B project (R7b): Height - "
      "H_Ell is the height of the local vertical origin, -420.0017 m, and its scatter of 0.0 m is "
      "the camera lever rather than a geoid model's error.";
  const Ran manifest =
      run_command(std::string(KESTRY_PYTHON) + " -c " +
                      shell_quote("import json, sys\n"
                                  "m = json.load(open(sys.argv[1]))\n"
                                  "print(repr(m['height']['geoid_separation_sd_m']))\n"
                                  "print(m['height']['geoid_separation'])\n"
                                  "print(sys.argv[2] in m['warnings'])\n") +
                      " " + shell_quote((package / "kestry-manifest.json").string()) + " " +
                      shell_quote(warning),
                  root);
  EXPECT_EQ(manifest.out, "0.0\n{'value': -420.0017, 'unit': 'Metre'}\nTrue\n") << manifest.err;
  // The page escapes the apostrophe.
  EXPECT_NE(read_bytes(package / "kestry-report.html").find(replaced(warning, "'", "&#39;")),
            std::string::npos);
}

}  // namespace heights
}  // namespace
