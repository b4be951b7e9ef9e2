/*
 * Pins how carrier checks, guard verdicts and the Metashape.txt proof turn into a report's
 * failures, its pass or fail, and the texts users read. Reports are built in memory, either by
 * folding checks in through merge_carrier_check and fold_metashape_txt or by setting fields
 * directly, so no package is written or read. Setting a field directly matters: it gives a report
 * that misses the pass rule without a failure text, a state the merge alone would not leave.
 * Expected texts are spelled out in full, so a change of wording, rounding or order in the report
 * code shows up here.
 */
#include "verify/verify_report.h"

#include "base/test_support.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestry {
namespace {

using kestry::testing::NaN;

// Builds a check whose count of inexact fields is half its records in whole division, so 10, 4 and
// 0 records give 5, 2 and 0. The places of the worst values stay unset; a test that wants one
// fills it in afterwards.
CarrierCheck check_of(std::string label,
                      std::uint64_t records,
                      double position,
                      double altitude,
                      double angle,
                      std::vector<std::string> failures = {}) {
  CarrierCheck c;
  c.carrier = std::move(label);
  c.records_checked = records;
  c.non_bit_exact_fields = records / 2;
  c.worst_position_m = position;
  c.worst_altitude_m = altitude;
  c.worst_angle_deg = angle;
  c.failures = std::move(failures);
  return c;
}

// The values are spread so that each check matters for a different figure, and all stay under the
// default bars of 1e-4 m and 1e-9 deg. The merge therefore adds no failure of its own, and the
// three expected lines are just the ones handed in.
TEST(VerifyReport, MergeRaisesWorstsAddsCountsAndPrefixesFailures) {
  VerifyReport r;
  merge_carrier_check(r, check_of("frames.csv", 10, 2e-5, 1e-5, 1e-10));
  merge_carrier_check(r, check_of("odm/geo.txt", 4, NaN, 3e-5, NaN, {"a", "b", "c"}));
  merge_carrier_check(r, check_of("gis/cameras.kml", 0, 1e-5, NaN, 5e-10));
  // Exact comparison is right here, as a worst value is one of the merged numbers and not computed
  // from them. The NaN position of the second check leaves 2e-5 standing, and its altitude of 3e-5
  // survives the NaN of the third.
  EXPECT_EQ(r.worst_position_m, 2e-5);
  EXPECT_EQ(r.worst_altitude_m, 3e-5);
  EXPECT_EQ(r.worst_angle_deg, 5e-10);
  EXPECT_EQ(r.records_checked, 14u);
  // 5 + 2 + 0, from the halves that check_of sets.
  EXPECT_EQ(r.non_bit_exact_fields, 7u);
  EXPECT_EQ(r.failures,
            (std::vector<std::string>{"odm/geo.txt: a", "odm/geo.txt: b", "odm/geo.txt: c"}));
  ASSERT_EQ(r.carriers.size(), 3u);
  EXPECT_EQ(r.carriers[1].carrier, "odm/geo.txt");
  EXPECT_EQ(r.carriers[1].failures.size(), 3u);
}

// Starts each case from a report that passes and changes it, so the outcome is down to that
// change. The fields are set past the merge, which means report_passes has to judge the numbers
// itself and not rely on a failure text being there. The two "nothing checked" cases show that the
// pass rule and the printed verdict differ: an empty report passes the rule but is not called
// PASS, while a failure in it still reads FAIL.
TEST(VerifyReport, PassRuleAndSummaryVerdict) {
  struct Case {
    const char* what;
    void (*change)(VerifyReport&);
    bool passes;
    const char* verdict;
  };
  const Case cases[] = {
      {"clean", [](VerifyReport&) {}, true, "PASS"},
      {"worsts exactly at the bars",
       [](VerifyReport& r) {
         // Equal to the bars is still within them; only a value above fails, as 1.0001e-4 does in
         // the next case.
         r.worst_position_m = 1e-4, r.worst_altitude_m = 1e-4, r.worst_angle_deg = 1e-9;
       },
       true,
       "PASS"},
      {"position over", [](VerifyReport& r) { r.worst_position_m = 1.0001e-4; }, false, "FAIL"},
      {"altitude NaN", [](VerifyReport& r) { r.worst_altitude_m = NaN; }, false, "FAIL"},
      {"angle over", [](VerifyReport& r) { r.worst_angle_deg = 2e-9; }, false, "FAIL"},
      {"a failure", [](VerifyReport& r) { r.failures = {"x"}; }, false, "FAIL"},
      {"Metashape.txt digits",
       [](VerifyReport& r) { r.metashape_txt.bit_equal = false; },
       false,
       "FAIL"},
      {"images not identical",
       [](VerifyReport& r) { r.images_bit_identical = false; },
       false,
       "FAIL"},
      {"nothing checked",
       [](VerifyReport& r) { r.records_checked = 0, r.images_checked = 0; },
       true,
       "NOTHING TO CHECK"},
      {"nothing checked, failing",
       [](VerifyReport& r) { r.records_checked = 0, r.images_checked = 0, r.failures = {"x"}; },
       false,
       "FAIL"},
      {"images only", [](VerifyReport& r) { r.records_checked = 0; }, true, "PASS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VerifyReport r;
    r.records_checked = 3;
    r.images_checked = 2;
    r.non_bit_exact_fields = 1;
    // The summary counts carriers by the length of this list, so two default checks are enough;
    // the record count comes from its own field.
    r.carriers.resize(2);
    // Runs after the starting values are set, so that a case can put the counts back to 0. The
    // expected line below reads the counts from the changed report for the same reason.
    c.change(r);
    EXPECT_EQ(report_passes(r), c.passes);
    EXPECT_EQ(format_verify_summary(r),
              std::string("verify: ") + c.verdict + " - " + std::to_string(r.records_checked) +
                  " records over 2 carriers, 1 non-bit-exact fields, " +
                  std::to_string(r.images_checked) + " images");
    EXPECT_EQ(verification_summary(r).passes, c.passes);
  }
}

// A fresh report must miss no part of the pass rule, since the flags that are true here are only
// lowered when a check finds something. Having checked 0 records and 0 images is what keeps it
// from reading as PASS.
TEST(VerifyReport, StartValues) {
  const VerifyReport r;
  EXPECT_TRUE(r.truth_is_the_source);
  EXPECT_TRUE(r.metashape_txt.bit_equal);
  EXPECT_FALSE(r.metashape_txt.text_identical);
  EXPECT_TRUE(r.images_bit_identical);
  EXPECT_EQ(r.thresholds.horizontal_m, 1e-4);
  EXPECT_EQ(r.thresholds.vertical_m, 1e-4);
  EXPECT_EQ(r.thresholds.angle_deg, 1e-9);
  EXPECT_EQ(r.thresholds.angle_deg_text_carrier, 0.0);
  EXPECT_EQ(format_verify_summary(r),
            "verify: NOTHING TO CHECK - 0 records over 0 carriers, 0 non-bit-exact fields, 0 "
            "images");
}

// Covers the three ways to an outcome: failures joined by "; ", missed parts of the pass rule put
// into words when no failure text exists, and a report with nothing re-read.
TEST(VerifyReport, WhatTheReportMeansForTheRun) {
  VerifyReport clean;
  clean.records_checked = 4;
  EXPECT_TRUE(require_report_passes(clean, false));

  VerifyReport failing = clean;
  failing.failures = {"frames.csv: a", "odm/geo.txt: b"};
  auto failed = require_report_passes(failing, false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(format_tool_error(failed.error()),
            "verification failed: frames.csv: a; odm/geo.txt: b");

  // Over a bar with no failure text: the run still says which bar.
  VerifyReport over = clean;
  // Two parts of the rule are missed at once, to fix their order in the message: the angle first,
  // then Metashape.txt.
  over.worst_angle_deg = 1.0;
  over.metashape_txt.bit_equal = false;
  failed = require_report_passes(over, false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(format_tool_error(failed.error()),
            "verification failed: worst angle residual 1.000 deg is past the 1.000e-9 deg bar; "
            "the export's Metashape.txt does not re-derive digit for digit from its .PosC");

  // Nothing re-read: a dry run keeps its outcome, a full run proves nothing.
  const VerifyReport nothing;
  // The argument alone decides here: the report's own dry_run is still false, yet the call
  // succeeds.
  EXPECT_TRUE(require_report_passes(nothing, true));
  failed = require_report_passes(nothing, false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(format_tool_error(failed.error()),
            "verification failed: NOTHING TO CHECK: the package holds no carrier file and no "
            "image that could be re-read, and a package with nothing to re-read proves nothing");
}

// One verdict for a package, in the run and in its re-check: the failure line a trip adds only
// restates it, while any other failed check comes first, so that GUARD TRIPPED means the guard
// alone.
TEST(VerifyReport, APackagesVerdictPutsAFailedCheckBeforeATrip) {
  VerifyReport clean;
  clean.records_checked = 4;
  VerifyReport failing = clean;
  failing.failures = {"frames.csv: a"};
  VerifyReport tripped = clean;
  // A Warn stands first and a second Trip last, so the search has to pass over the Warn and stop
  // at G7 and not go on to G13.
  tripped.guards = {{Guard::G2CrsIdentification, GuardStatus::Warn, 1, 2, "m", "warned"},
                    {Guard::G7AttitudeLock, GuardStatus::Trip, 5, 1, "deg", "off by 5"},
                    {Guard::G13GeoreferencingAnchor, GuardStatus::Trip, 2, 1, "mm", "later"}};
  // Must equal the text that trip_failure_text makes of the G7 verdict, guard name and message
  // included. With one character changed it would count as a failed check and the verdict would be
  // Fail.
  tripped.failures = {"G7 (photometric attitude lock): off by 5"};
  VerifyReport tripped_and_failing = tripped;
  tripped_and_failing.failures.push_back("frames.csv: a");
  // No record and no image is counted in this report, so it also shows that a trip is decided
  // before the question of whether anything was re-read.
  VerifyReport trip_package;
  trip_package.guards = {{Guard::G5CameraCentreRebuild, GuardStatus::Trip, 3.4, 0.05, "m", "x"}};
  trip_package.failures = {"G5 (camera-centre rebuild): x"};
  const VerifyReport nothing;
  const struct {
    const char* what;
    const VerifyReport& report;
    RecheckVerdict verdict;
    std::optional<Guard> trip;
  } cases[] = {
      {"passes", clean, RecheckVerdict::Pass, std::nullopt},
      {"fails", failing, RecheckVerdict::Fail, std::nullopt},
      {"nothing re-read", nothing, RecheckVerdict::NothingToCheck, std::nullopt},
      {"a trip in the verification", tripped, RecheckVerdict::GuardTripped, Guard::G7AttitudeLock},
      {"a trip and a failed check",
       tripped_and_failing,
       RecheckVerdict::Fail,
       Guard::G7AttitudeLock},
      {"the package of a trip",
       trip_package,
       RecheckVerdict::GuardTripped,
       Guard::G5CameraCentreRebuild},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(recheck_verdict(c.report), c.verdict);
    const GuardVerdict* trip = first_tripped_guard(c.report);
    // The tripped guard is still found when the verdict is Fail, so a reader can name it beside
    // the failed check.
    EXPECT_EQ(trip ? std::optional<Guard>(trip->id) : std::nullopt, c.trip);
  }
}

// Checks the failure that the merge writes itself when a worst value is past its bar. Lengths
// switch unit with size, 1.0 m reading "1.000 m" and 0.00025 m reading "0.250 mm". Three decimals
// are the usual precision, but digits are added until the value reads as more than the bar:
// 1.000004e-4 m would round to 0.100 mm and seem to meet it, so it is shown as 0.1000004 mm.
TEST(VerifyReport, AMissedBarNamesTheCarrierTheValueTheBarAndWhere) {
  const std::string rerun =
      ". The file no longer carries the values the run derived from the export";
  const struct {
    const char* what;
    CarrierCheck check;
    std::vector<std::string> failures;
  } cases[] = {
      {"within every bar", check_of("odm/geo.txt", 3, 1e-4, 1e-4, 1e-9), {}},
      {"a metre of position",
       [] {
         // The place is what the message puts in brackets after the bar; the altitude case below
         // leaves it unset and gets no brackets.
         CarrierCheck c = check_of("odm/geo.txt", 3, 1.0, 0.0, 0.0);
         c.worst_position_at = "line 2, C1_1700000000.1";
         return c;
       }(),
       {"odm/geo.txt: worst position residual 1.000 m is past the 0.1 mm bar (line 2, "
        "C1_1700000000.1)" +
        rerun}},
      {"altitude in millimetres, with no place known",
       check_of("gis/geodetic.csv", 3, 0.0, 0.00025, 0.0),
       {"gis/geodetic.csv: worst altitude residual 0.250 mm is past the 0.1 mm bar" + rerun}},
      {"a degree of kappa after a kept failure",
       [] {
         // The check brings a failure along, and the one for the missed bar has to follow it and
         // not replace it.
         CarrierCheck c = check_of("frames.csv", 3, 0.0, 0.0, 1.0, {"line 4: names no frame"});
         c.worst_angle_at = "line 2 kappa";
         return c;
       }(),
       {"frames.csv: line 4: names no frame",
        "frames.csv: worst angle residual 1.000 deg is past the 1.000e-9 deg bar (line 2 kappa)" +
            rerun}},
      {"a position a hair past its bar",
       check_of("odm/geo.txt", 3, 1.000004e-4, 0.0, 0.0),
       {"odm/geo.txt: worst position residual 0.1000004 mm is past the 0.1 mm bar" + rerun}},
      // The double next above 1e-4 m: its exact decimal value, rounded by Python's decimal
      // module, first reads past 0.0001 at 0.00010000000000000002.
      {"an altitude one double past its bar",
       check_of("gis/geodetic.csv", 3, 0.0, std::nextafter(1e-4, 1.0), 0.0),
       {"gis/geodetic.csv: worst altitude residual 0.10000000000000002 mm is past the 0.1 mm "
        "bar" +
        rerun}},
      {"an angle a hair past its bar",
       check_of("frames.csv", 3, 0.0, 0.0, 1.0000001e-9),
       {"frames.csv: worst angle residual 1.0000001e-9 deg is past the 1.000e-9 deg bar" + rerun}},
      {"a tiny angle",
       check_of("contextcapture/blocks.xml", 3, 0.0, 0.0, 2.5e-9),
       {"contextcapture/blocks.xml: worst angle residual 2.500e-9 deg is past the 1.000e-9 deg "
        "bar" +
        rerun}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VerifyReport r;
    merge_carrier_check(r, c.check);
    EXPECT_EQ(r.failures, c.failures);
    ASSERT_EQ(r.carriers.size(), 1u);
    // The sentence about the bar is added to the kept check as well as to the report, so both hold
    // the same number of failures.
    EXPECT_EQ(r.carriers[0].failures.size(), c.failures.size());
    if (!c.failures.empty()) {
      auto failed = require_report_passes(r, false);
      ASSERT_FALSE(failed);
      std::string joined;
      // Rebuilds the join of failure_text, with the separator before each text but the first.
      for (const std::string& f : c.failures) joined += (joined.empty() ? "" : "; ") + f;
      EXPECT_EQ(format_tool_error(failed.error()), "verification failed: " + joined);
    }
  }
}

// No way on is passed, so the line ends with the advice to export the capture again. The row's own
// mismatch text is carried into the middle of the line unchanged, and a proof that holds adds no
// line.
TEST(VerifyReport, AnUnprovedMetashapeTxtSaysWhichRow) {
  VerifyReport r;
  MetashapeTxtProof proof;
  proof.bit_equal = false;
  proof.rows_checked = 2;
  proof.mismatch =
      "row 2 (\"0002.jpg\"): Kappa \"-44.76\" is not -44.75, the value its .PosC row derives";
  fold_metashape_txt(r, proof);
  EXPECT_EQ(r.metashape_txt.rows_checked, 2u);
  EXPECT_EQ(r.failures,
            (std::vector<std::string>{
                "Metashape.txt: the export's Metashape.txt does not re-derive digit for digit "
                "from its .PosC: row 2 (\"0002.jpg\"): Kappa \"-44.76\" is not -44.75, the value "
                "its .PosC row derives. One of the two has been changed since CoPre wrote them: "
                "export the capture from CoPre again"}));

  VerifyReport proved;
  fold_metashape_txt(proved, MetashapeTxtProof{true, true, 2});
  EXPECT_TRUE(proved.failures.empty());
}

TEST(VerifyReport, VerdictWordAndVerdictLines) {
  VerifyReport nothing;
  EXPECT_EQ(report_verdict_text(nothing), "NOTHING TO CHECK");
  // Nothing was re-read in this report either, so FAIL here shows that a failure is looked at
  // before the counts.
  VerifyReport failing;
  failing.failures = {"x"};
  EXPECT_EQ(report_verdict_text(failing), "FAIL");
  VerifyReport passing;
  passing.records_checked = 1;
  EXPECT_EQ(report_verdict_text(passing), "PASS");

  // A Pass gives no line at all. The numbers are written plainly, so 3e5 and 1e3 come out as
  // 300000 and 1000, and the unit follows the value only.
  const struct {
    GuardVerdict verdict;
    std::optional<std::string> line;
  } cases[] = {
      {{Guard::G7AttitudeLock, GuardStatus::Pass, 0.5, 1.0, "deg", "agrees"}, std::nullopt},
      {{Guard::G7AttitudeLock, GuardStatus::Warn, 3.5, 1.0, "deg", "the sweep misses"},
       "  WARN G7 (photometric attitude lock): the sweep misses (value 3.5 deg, threshold 1)"},
      {{Guard::G3GridGeodesicPpm, GuardStatus::Trip, 3e5, 1e3, "ppm", "feet"},
       "  TRIP G3 (grid-vs-geodesic ppm): feet (value 300000 ppm, threshold 1000)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.verdict.message);
    EXPECT_EQ(verdict_line(c.verdict), c.line);
  }
}

}  // namespace
}  // namespace kestry
