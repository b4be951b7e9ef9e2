/*
 * Checks how a finished package is judged long after its run, from the files on disk to the text
 * the user reads. The first tests write small frames.csv files and manifests into a temporary
 * folder of their own and read them back through frames_csv_truth and verify_existing_package. The
 * later ones touch no files: they fill in VerifyReport values by hand and look at the verdict, the
 * summary line, the result and the failure text drawn from them. Messages are mostly compared as
 * whole strings, so a change of wording in the library has to be made here too.
 */
#include "verify/recheck.h"

#include "base/test_support.h"
#include "manifest/manifest_json.h"
#include "manifest/manifest_sample_test_util.h"
#include "project/rotation.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace kestry {
namespace {

using testing::TestFolder;

// Asking a successful Result for its error would be wrong, so success gets a text of its own. A
// refusal test whose file is accepted then fails with "no error" in the output.
std::string error_text(const Result<ExpectedFrames>& r) {
  return r ? std::string("no error") : format_tool_error(r.error());
}

// The rows differ on purpose: a numeric camera cell, a cell that is no number, and an empty cell
// beside a name without a prefix. Extensions in either case are dropped from the key.
TEST(FramesCsvTruth, OneFramePerRowAnglesAsWritten) {
  TestFolder dir;
  const auto csv = dir.write("frames.csv",
                             "name,camera,epoch,x,y,z,lat,lon,omega,phi,kappa\n"
                             "C1_0001.jpg,1,10.5,100.25,200.5,30.125,32.1,-85.2,1.5,-2.5,3.5\n"
                             "C2_0002.JPG,x,11,101,201,31,32.2,-85.3,4,5,6\n"
                             "0003.jpg,,12,102,202,32,,,7,8,9\n");
  // The CSV says nothing of its unit, so the caller's argument is the only source for
  // us_survey_foot, checked at the end.
  auto truth = frames_csv_truth(csv, LinearUnit::UsSurveyFoot);
  ASSERT_TRUE(truth) << error_text(truth);
  // An ASSERT, since the frames are indexed below and a shorter vector would be read past its end.
  ASSERT_EQ(truth->frames.size(), 3u);
  const ExpectedFrame& a = truth->frames[0];
  EXPECT_EQ(a.key, "C1_0001");
  // The camera prefix belongs to the key but not to the name text: C1_0001.jpg gives the key
  // C1_0001 and the text 0001.
  EXPECT_EQ(a.texts[TEXT_NAME], "0001");
  EXPECT_EQ(a.texts[TEXT_EASTING], "100.25");
  EXPECT_EQ(a.texts[TEXT_GPS_TIME], "10.5");
  // The header has no column for this text, so it stays empty and does not borrow another cell.
  EXPECT_EQ(a.texts[TEXT_ROW], "");
  EXPECT_EQ(a.epoch, 10.5);
  EXPECT_EQ(a.height, 30.125);
  EXPECT_EQ(a.longitude, -85.2);
  // The z cell fills height alone. NaN marks h_ell as unknown, where a zero would pass for a real
  // value.
  EXPECT_TRUE(std::isnan(a.h_ell));
  EXPECT_EQ(a.omega, 1.5);  // no sign change and no half turn
  // Compared without a tolerance: both sides must start from the very angles in the row, so a
  // conversion or rounding on the way in would show.
  EXPECT_EQ(a.rotation, cam_to_enu_from_opk(1.5, -2.5, 3.5));
  EXPECT_FALSE(a.geodetic);
  // A camera cell that is not a number: the name decides.
  EXPECT_EQ(truth->frames[1].camera, CameraId::Camera2);
  EXPECT_EQ(truth->frames[1].key, "C2_0002");
  // An empty camera cell and an unprefixed name: Camera1.
  EXPECT_EQ(truth->frames[2].key, "C1_0003");
  EXPECT_TRUE(truth->us_survey_foot);
  // The row spells the name C2_0002.JPG, so this lookup succeeds only if the folder and the case
  // of the extension do not count.
  EXPECT_NE(find_expected_frame(*truth, "images/C2_0002.jpg"), nullptr);
}

// Only name, x, y and z are required. Without the other columns the row is still accepted, and the
// numbers they would give are NaN, which keeps a missing angle apart from a true 0 degrees.
TEST(FramesCsvTruth, MissingColumnsAndAngles) {
  TestFolder dir;
  const auto csv = dir.write("frames.csv", "name,x,y,z\nC1_a.jpg,1,2,3\n");
  auto truth = frames_csv_truth(csv, LinearUnit::Metre);
  ASSERT_TRUE(truth) << error_text(truth);
  EXPECT_TRUE(std::isnan(truth->frames[0].omega));
  EXPECT_TRUE(std::isnan(truth->frames[0].epoch));
  EXPECT_EQ(truth->frames[0].texts[TEXT_GPS_TIME], "");
}

TEST(FramesCsvTruth, Refusals) {
  const struct {
    const char* what;
    const char* text;
    std::string expected;  // "@" stands for the file
  } cases[] = {
      {"no z column",
       "name,x,y\nC1_a.jpg,1,2\n",
       "@:2: frames.csv must carry at least name, X, Y and Z"},
      {"short row",
       "name,x,y,z\nC1_a.jpg,1,2,3\n\nC1_b.jpg,1,2\n",
       "@:4: frames.csv must carry at least name, X, Y and Z"},
      {"camera 3",
       "name,camera,x,y,z\nC1_a.jpg,+3,1,2,3\n",
       "refused: camera index 3: a ZO7 export holds Camera1 and Camera2 only"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestFolder dir;
    const auto csv = dir.write("frames.csv", c.text);
    std::string expected = c.expected;
    // The folder's path is known only at run time, so it is put in here. The camera refusal names
    // no file, has no "@" and stays as it is.
    if (const auto at = expected.find('@'); at != std::string::npos) {
      expected.replace(at, 1, csv.string());
    }
    EXPECT_EQ(error_text(frames_csv_truth(csv, LinearUnit::Metre)), expected);
  }
}

TEST(VerifyExistingPackage, NeitherExportNorFramesCsv) {
  TestFolder dir;
  Manifest manifest = sample_manifest();
  // With the export out of reach the re-check falls back to the package's frames.csv, and the
  // folder written below holds the manifest alone, so neither source of truth is left.
  manifest.export_.absolute_path = "/nowhere/export";
  auto json = write_manifest_json(manifest);
  ASSERT_TRUE(json);
  dir.write("pkg/kestry-manifest.json", *json);
  auto report = verify_existing_package(dir / "pkg");
  ASSERT_FALSE(report);
  EXPECT_EQ(format_tool_error(report.error()),
            "verification failed: neither the export (/nowhere/export) nor the package's own "
            "frames.csv is readable, so there is nothing to check this package against");
  // This path was never created, so the refusal is about the path itself and comes before any
  // question of a manifest or an export.
  auto unreadable = verify_existing_package(dir / "elsewhere");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(format_tool_error(unreadable.error()),
            "verification failed: " + (dir / "elsewhere").string() +
                ": there is no file or folder at that path. Give kestry verify the folder that "
                "kestry prep --out wrote, or its kestry-manifest.json");
}

TEST(VerifyExistingPackage, AManifestThatDoesNotParseIsNamed) {
  TestFolder dir;
  auto json = write_manifest_json(sample_manifest());
  ASSERT_TRUE(json);
  // Half of the text ends inside the JSON, so the parser runs out of input. That is what tells a
  // cut copy from a damaged one.
  dir.write("pkg/kestry-manifest.json", json->substr(0, json->size() / 2));
  dir.write("pkg/README.txt", "Kestry package\n");
  // Damaged in its middle, not cut: a stray byte where a member should start.
  std::string damaged = *json;
  // The byte is inserted, not swapped, and the rest stays whole to its end, so the parser stops at
  // the stray byte and not at the end of the text.
  damaged.insert(damaged.find('"', 10), "#");
  dir.write("damaged/kestry-manifest.json", damaged);
  dir.write("empty/kestry-manifest.json", "");
  // The message is checked by its start and its end only. What the parser was reading and the
  // position where it stopped lie between the two, and they shift with the sample manifest's
  // content.
  const std::string cut_short =
      " is cut short: its text ends inside the manifest (json: EOF while "
      "parsing ";
  const std::string copy_again =
      "), as a copy of the package that stopped before its end leaves it, so there is nothing "
      "to check the package against. Copy the package again from where kestry prep made it, and "
      "check that copy; if this is the folder kestry prep wrote, run the kestry prep that wrote "
      "it again, with the options it was given, into a fresh folder to write the package afresh: "
      "a run into this folder refuses any file of the "
      "package in it, since nothing there says any more which run wrote it";
  // A file named otherwise than a manifest is another file of the package, and said to be.
  const struct {
    const char* what;
    std::filesystem::path given;
    // True only for the manifest damaged inside, whose error stays a ToolError::Json naming the
    // file. The others are turned into a verification failure with advice.
    bool damaged_manifest;
    std::string starts;
    // Empty where the parser's own words close the message: ends_with accepts an empty string, so
    // such a case checks the start alone.
    std::string ends;
  } cases[] = {
      {"the folder, its manifest cut in half",
       dir / "pkg",
       false,
       "verification failed: " + (dir / "pkg/kestry-manifest.json").string() + cut_short,
       copy_again},
      {"the manifest itself, cut in half",
       dir / "pkg/kestry-manifest.json",
       false,
       "verification failed: " + (dir / "pkg/kestry-manifest.json").string() + cut_short,
       copy_again},
      {"a manifest a copy left empty",
       dir / "empty",
       false,
       "verification failed: " + (dir / "empty/kestry-manifest.json").string() + cut_short +
           "a value at line 1 column 0",
       copy_again},
      {"a manifest damaged inside, whole to its end",
       dir / "damaged",
       true,
       (dir / "damaged/kestry-manifest.json").string() + ": json: ",
       ""},
      {"README.txt given for the manifest",
       dir / "pkg/README.txt",
       false,
       "verification failed: " + (dir / "pkg/README.txt").string() +
           " is not a package's manifest: it does not read as one (json: ",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto report = verify_existing_package(c.given);
    ASSERT_FALSE(report);
    EXPECT_EQ(std::holds_alternative<ToolError::Json>(report.error().value), c.damaged_manifest);
    const std::string text = format_tool_error(report.error());
    EXPECT_TRUE(text.starts_with(c.starts)) << text;
    EXPECT_TRUE(text.ends_with(c.ends)) << text;
    // Both sides are booleans: the phrase must be absent for the damaged manifest and the README,
    // and present for the rest. It guards against advice to copy again where the text was not cut.
    EXPECT_EQ(text.find(" is cut short") == std::string::npos,
              c.damaged_manifest || c.given.filename() == "README.txt")
        << text;
  }
}

// A report that passes as it stands. The counts must not be zero, or the verdict would be
// NothingToCheck; each test then spoils one thing. No carriers are set, hence "0 carriers" in the
// expected summaries.
VerifyReport checked_report() {
  VerifyReport r;
  r.records_checked = 10;
  r.images_checked = 4;
  return r;
}

// The cases fix the order of the verdicts where several could apply. A failure outranks a trip and
// an empty check, and a trip outranks an empty check, so a package stopped by a guard is not
// reported as having nothing to check.
TEST(RecheckVerdict, FailuresAndThePassRuleThenATripThenNothingToCheck) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  VerifyReport nothing;
  VerifyReport nothing_but_failures;
  nothing_but_failures.failures = {"odm: the manifest claims x and the package does not hold it"};
  VerifyReport nan_position = checked_report();
  // A NaN compares false with any bar, so a rule that only asked whether the residual is over the
  // bar would let it pass.
  nan_position.worst_position_m = nan;
  VerifyReport over = checked_report();
  // Twice the bar of 1e-9 degrees, with no failure line in the report: the verdict has to come
  // from the residual itself.
  over.worst_angle_deg = 2e-9;
  VerifyReport tripped = checked_report();
  // The Warn stands first so that taking the first guard in the list would be caught: the result
  // must name G7, the first one that tripped. The ten records checked do not soften it.
  tripped.guards = {{Guard::G2CrsIdentification, GuardStatus::Warn, 1, 2, "m", "warned"},
                    {Guard::G7AttitudeLock, GuardStatus::Trip, 5, 1, "deg", "off by 5"}};
  // The package a guard stopped: manifest and report, nothing to re-read.
  VerifyReport trip_package;
  trip_package.guards = {{Guard::G3GridGeodesicPpm, GuardStatus::Trip, 3e5, 1e3, "ppm", "feet"}};
  VerifyReport tripped_and_failing = trip_package;
  tripped_and_failing.failures = {"verify/verify.json: the manifest claims it and it is missing"};
  const struct {
    const char* what;
    VerifyReport report;
    RecheckVerdict verdict;
    std::string summary_start;
    std::string result;  // empty: success
  } cases[] = {
      {"passes",
       checked_report(),
       RecheckVerdict::Pass,
       "verify: PASS - 10 records over 0 carriers, 0 non-bit-exact fields, 4 images",
       ""},
      {"nothing checked",
       nothing,
       RecheckVerdict::NothingToCheck,
       "verify: NOTHING TO CHECK - ",
       "verification failed: NOTHING TO CHECK: the package holds no carrier file and no image "
       "that could be re-read, and a package with nothing to re-read proves nothing"},
      {"failures although nothing was checked",
       nothing_but_failures,
       RecheckVerdict::Fail,
       "verify: FAIL - ",
       "verification failed: odm: the manifest claims x and the package does not hold it"},
      {"NaN worst position",
       nan_position,
       RecheckVerdict::Fail,
       "verify: FAIL - ",
       "verification failed: the worst position residual is not a number"},
      {"angle over its bar",
       over,
       RecheckVerdict::Fail,
       "verify: FAIL - ",
       "verification failed: worst angle residual 2.000e-9 deg is past the 1.000e-9 deg bar"},
      {"a Trip in the manifest's guards",
       tripped,
       RecheckVerdict::GuardTripped,
       "verify: GUARD TRIPPED - 10 records over 0 carriers, 0 non-bit-exact fields, 4 images",
       "guard G7 (photometric attitude lock) TRIP: off by 5 (value 5, threshold 1)"},
      {"a Trip in the guards of a package with nothing to re-read",
       trip_package,
       RecheckVerdict::GuardTripped,
       "verify: GUARD TRIPPED - 0 records over 0 carriers, 0 non-bit-exact fields, 0 images",
       "guard G3 (grid-vs-geodesic ppm) TRIP: feet (value 300000, threshold 1000)"},
      {"a Trip in the guards of a package that fails",
       tripped_and_failing,
       RecheckVerdict::Fail,
       "verify: FAIL - ",
       "verification failed: verify/verify.json: the manifest claims it and it is missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(recheck_verdict(c.report), c.verdict);
    // Only the start is compared, so what follows the counts in the summary may change without
    // breaking this test.
    EXPECT_TRUE(format_recheck_summary(c.report).starts_with(c.summary_start))
        << format_recheck_summary(c.report);
    const auto result = recheck_result(c.report);
    // error_text takes a Result of ExpectedFrames, so the void result is turned into text here,
    // with the empty string for success.
    EXPECT_EQ(result ? std::string() : format_tool_error(result.error()), c.result);
  }
}

// A failed re-check ends with the failure that offers a way on, else the first, and a count of
// the rest, each of which has its line: an export made again would otherwise bury the way on
// under every trajectory sample that moved.
TEST(RecheckVerdict, AFailedRecheckEndsWithItsWayOnThenACount) {
  // An export made again: the line with the way on leads, and the rest, every trajectory sample
  // that moved among them, is a count.
  VerifyReport made_again = checked_report();
  // Four lines, one of which leads, so the text says 3 more. The last line stands for 5377 samples
  // but counts as one failure, since lines are counted and not what they sum up.
  made_again.failures = {"surface/trajectory.txt: sample 1 moved",
                         "Scanner1/x.PosL: changed; put back the export as the run read it",
                         "surface/trajectory.txt: sample 2 moved",
                         "surface/trajectory.txt: ... and 5377 more of the same"};
  WayOn put_back;
  put_back.put_back = {"the export as the run read it"};
  // The 1 is the place in failures counted from zero, so it points at the Scanner1 line. It must
  // be kept in step if the lines above are reordered.
  made_again.ways_on = {FailureWayOn{1, "Scanner1/x.PosL: changed", put_back}};
  VerifyReport two_without_way = checked_report();
  // With ways_on left empty the first line leads. One line remains, which also checks the singular
  // wording.
  two_without_way.failures = {"odm/geo.txt: a", "odm/geo.txt: b"};
  VerifyReport one = checked_report();
  one.failures = {"odm/geo.txt: a"};
  // Commands that stand one to a line below their line stay below the count.
  VerifyReport steps_below = checked_report();
  // The count has to go in at the first line break, after "one to a line" and before the commands.
  // Added at the very end, it would become part of the last ln command and spoil it for anyone who
  // copies it.
  steps_below.failures = {
      "odm/geo.txt: a",
      "images/*.jpg: 2 photos; put back each, by the 2 commands below, one "
      "to a line\n    ln -f /e/1.jpg /p/C1_1.jpg\n    ln -f /e/2.jpg /p/C1_2.jpg"};
  steps_below.ways_on = {FailureWayOn{1, "images/*.jpg: 2 photos", put_back}};
  const struct {
    const char* what;
    VerifyReport report;
    std::string text;
  } cases[] = {
      {"an export made again",
       made_again,
       "Scanner1/x.PosL: changed; put back the export as the run read it; and 3 more failures, "
       "each on a line of its own"},
      {"two failures without a way on",
       two_without_way,
       "odm/geo.txt: a; and 1 more failure, on a line of its own"},
      {"one failure", one, "odm/geo.txt: a"},
      {"a way on with its commands below",
       steps_below,
       "images/*.jpg: 2 photos; put back each, by the 2 commands below, one to a line; and 1 more "
       "failure, on a line of its own\n    ln -f /e/1.jpg /p/C1_1.jpg\n    ln -f /e/2.jpg "
       "/p/C1_2.jpg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(recheck_failure_text(c.report), c.text);
  }
}

}  // namespace
}  // namespace kestry
