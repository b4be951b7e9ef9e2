#include "verify/verify_report.h"

#include "base/test_support.h"

#include <limits>

#include <gtest/gtest.h>

namespace kestry {
namespace {

using kestry::testing::NaN;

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

TEST(VerifyReport, MergeRaisesWorstsAddsCountsAndPrefixesFailures) {
  VerifyReport r;
  merge_carrier_check(r, check_of("frames.csv", 10, 2e-5, 1e-5, 1e-10));
  merge_carrier_check(r, check_of("odm/geo.txt", 4, NaN, 3e-5, NaN, {"a", "b", "c"}));
  merge_carrier_check(r, check_of("gis/cameras.kml", 0, 1e-5, NaN, 5e-10));
  EXPECT_EQ(r.worst_position_m, 2e-5);
  EXPECT_EQ(r.worst_altitude_m, 3e-5);
  EXPECT_EQ(r.worst_angle_deg, 5e-10);
  EXPECT_EQ(r.records_checked, 14u);
  EXPECT_EQ(r.non_bit_exact_fields, 7u);
  EXPECT_EQ(r.failures,
            (std::vector<std::string>{"odm/geo.txt: a", "odm/geo.txt: b", "odm/geo.txt: c"}));
  ASSERT_EQ(r.carriers.size(), 3u);
  EXPECT_EQ(r.carriers[1].carrier, "odm/geo.txt");
  EXPECT_EQ(r.carriers[1].failures.size(), 3u);
}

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
       "NOTHING TO CHECK"},
      {"images only", [](VerifyReport& r) { r.records_checked = 0; }, true, "PASS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VerifyReport r;
    r.records_checked = 3;
    r.images_checked = 2;
    r.non_bit_exact_fields = 1;
    r.carriers.resize(2);
    c.change(r);
    EXPECT_EQ(report_passes(r), c.passes);
    EXPECT_EQ(format_verify_summary(r),
              std::string("verify: ") + c.verdict + " - " + std::to_string(r.records_checked) +
                  " records over 2 carriers, 1 non-bit-exact fields, " +
                  std::to_string(r.images_checked) + " images");
    EXPECT_EQ(verification_summary(r).passes, c.passes);
  }
}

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

  // Over a bar with no failure text: the run fails with an empty text.
  VerifyReport over = clean;
  over.worst_angle_deg = 1.0;
  failed = require_report_passes(over, false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(format_tool_error(failed.error()), "verification failed: ");

  // Nothing re-read: a dry run keeps its outcome, a full run proves nothing.
  const VerifyReport nothing;
  EXPECT_TRUE(require_report_passes(nothing, true));
  failed = require_report_passes(nothing, false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(format_tool_error(failed.error()),
            "verification failed: NOTHING TO CHECK: the package holds no carrier file and no "
            "image that could be re-read, and a package with nothing to re-read proves nothing");
}

}  // namespace
}  // namespace kestry
