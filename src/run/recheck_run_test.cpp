/*
 * Runs the full re-check, from package folder to reported events, on a package put together by
 * hand from a sample manifest and a one-row frames.csv. The manifest's export is set to a path
 * that does not exist, so the re-check has only the package's own frames.csv to hold the files to.
 * A recording reporter keeps the events, and the test reads them back by position, so the order of
 * the lines is checked as well as their text.
 */
#include "run/recheck_run.h"

#include "base/test_support.h"
#include "manifest/manifest_json.h"
#include "manifest/manifest_sample_test_util.h"
#include "run/recording_reporter.h"

#include <gtest/gtest.h>

namespace kestry {
namespace {

// Each group of lines is checked at a fixed index, so a line added to report_recheck moves the
// indexes after it.
TEST(RunRecheck, ReportsTheSummaryTruthFailuresVerdictsAndTransportInThatOrder) {
  testing::TestFolder dir;
  Manifest manifest = sample_manifest();  // claims packages/metashape/cameras_C1.csv
  manifest.export_.absolute_path = dir / "moved-away";
  auto json = write_manifest_json(manifest);
  ASSERT_TRUE(json);
  dir.write("pkg/kestry-manifest.json", *json);
  dir.write("pkg/frames.csv", "name,camera,x,y,z\nC1_0001.jpg,C1,1.5,2.5,3.5\n");

  testing::RecordingReporter reporter;
  auto result = run_recheck(dir / "pkg", reporter, testing::empty_environment());
  ASSERT_FALSE(result);
  EXPECT_TRUE(std::holds_alternative<ToolError::VerificationFailed>(result.error().value));

  const auto lines = reporter.lines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_TRUE(lines[0].starts_with("verify: FAIL - ")) << lines[0];
  // The sample manifest is of a Kestry from before the list of written files.
  EXPECT_TRUE(lines[1].starts_with("  not covered: the manifest is from before Kestry kept the "
                                   "SHA-256 of every file it wrote, so this re-check could not "
                                   "cover verify/verify.json, "))
      << lines[1];
  EXPECT_EQ(lines[2],
            "  checked against the package's own frames.csv (" + (dir / "pkg/frames.csv").string() +
                ") - the export was not reachable, so this run checks internal consistency, not "
                "fidelity to the source");
  EXPECT_EQ(lines[3],
            "  FAIL metashape: the manifest claims packages/metashape/cameras_C1.csv and the "
            "package does not hold it");
  // The verdicts that are not Pass, one line each, after every failure.
  ASSERT_GE(lines.size(), 6u);
  const std::size_t n = lines.size();
  for (std::size_t i = 4; i + 2 < n; ++i) {
    EXPECT_TRUE(lines[i].starts_with("  FAIL ")) << lines[i];
  }
  EXPECT_EQ(lines[n - 2],
            "  WARN G7 (photometric attitude lock): no figure (value NaN, threshold NaN)");
  EXPECT_TRUE(lines[n - 1].starts_with("  TRIP G14 ")) << lines[n - 1];
  // Lines, then one verdict event per guard of the manifest, then the transport text.
  std::size_t first_verdict = reporter.events.size();
  std::size_t verdicts = 0;
  for (std::size_t i = 0; i < reporter.events.size(); ++i) {
    if (std::holds_alternative<prep_event::Verdict>(reporter.events[i])) {
      first_verdict = std::min(first_verdict, i);
      ++verdicts;
    }
  }
  EXPECT_EQ(verdicts, manifest.guards.size());
  // The index of the first verdict equals the number of lines only when every line came before it:
  // one line reported later would make the index smaller than the count.
  EXPECT_EQ(first_verdict, lines.size());
  EXPECT_TRUE(std::holds_alternative<prep_event::Transport>(reporter.events.back()));
}

}  // namespace
}  // namespace kestry
