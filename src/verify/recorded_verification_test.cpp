#include "verify/recorded_verification.h"

#include "base/test_support.h"
#include "verify/check_points.h"
#include "verify/leftover_files.h"
#include "verify/verify_report.h"
#include "verify/verify_stage.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;

// A manifest whose run recorded `failures` and "passes": false, with the carrier files a run
// that wrote frames.csv and the gis target records.
Manifest failed_run(const std::vector<std::string>& failures) {
  Manifest manifest;
  manifest.carriers.push_back(CarrierRecord{"gis", {"packages/gis/geodetic.csv"}, {}, {}, {}, {}});
  manifest.sha256_of_every_file_written.push_back(WrittenFile{"frames.csv", "00", 1});
  JsonValue::Array list;
  for (const std::string& failure : failures) list.emplace_back(failure);
  JsonValue verification;
  verification.set("passes", false);
  verification.set("failures", JsonValue(std::move(list)));
  manifest.verification = std::move(verification);
  return manifest;
}

// The failure one check adds to a report, as the run's verification adds it.
std::string carrier_failure(std::string label, std::string failure) {
  VerifyReport report;
  CarrierCheck check;
  check.carrier = std::move(label);
  check.failures.push_back(std::move(failure));
  merge_carrier_check(report, std::move(check));
  return report.failures.at(0);
}

// What the run found in its --out that it did not write, as it says it.
std::string leftover_failure(const fs::path& relative, bool folder) {
  testing::TestFolder dir;
  if (folder) {
    fs::create_directories(dir / relative);
  } else {
    dir.write(relative, "x");
  }
  const std::vector<fs::path> written;
  const std::vector<std::string> found = leftover_failures(dir.path(), Manifest{}, &written);
  EXPECT_EQ(found.size(), 1U);
  return found.empty() ? std::string() : found.front();
}

// Which failures of a run that failed its verification a re-check keeps: only those it cannot
// find again itself; a file left in the folder, which the run told the user to delete, is the
// re-check's to look for, so that the folder passes once it is gone.
TEST(RecordedVerification, OnlyWhatTheRecheckCannotFindAgainIsCarriedOver) {
  VerifyReport locked;
  apply_lock_result(locked, fail(ToolError::Refused{"no photo of Camera1 decodes"}));
  ASSERT_EQ(locked.failures.size(), 1U);
  MetashapeTxtProof proof;
  proof.bit_equal = false;
  proof.mismatch = "row 2, Omega";
  VerifyReport proved;
  fold_metashape_txt(proved, proof);
  ASSERT_EQ(proved.failures.size(), 1U);

  struct Case {
    const char* name;
    std::string failure;
    bool export_reread;
    bool carried;
  };
  const std::vector<Case> cases = {
      {"the lock could not run", locked.failures.front(), true, true},
      {"the check points",
       fmt::format("{} could not be written: No space left on device", CHECK_POINTS_FILE),
       true,
       true},
      {"a carrier file below packages/ the run wrote",
       carrier_failure("gis/geodetic.csv", "line 3: Easting differs by 1 m"),
       true,
       true},
      {"a carrier file at the root the run wrote",
       carrier_failure("frames.csv", "line 2: X differs by 1 m"),
       true,
       true},
      {"a carrier file the run did not write",
       carrier_failure("odm/geo.txt", "line 2: X differs by 1 m"),
       true,
       false},
      {"a folder named like a temporary file",
       leftover_failure(".frames.csv.kestry-4242-1.tmp", true),
       true,
       false},
      {"a temporary file in packages/",
       leftover_failure("packages/gis/.geodetic.csv.kestry-4242-1.tmp", false),
       true,
       false},
      {"a carrier file an earlier run left",
       leftover_failure("packages/odm/geo.txt", false),
       true,
       false},
      {"footprints.kml an earlier run left, which this run did not write",
       leftover_failure("footprints.kml", false),
       true,
       false},
      {"a photo check",
       carrier_failure("images/*.jpg (byte identity)", "C1_1.jpg differs"),
       true,
       false},
      {"the Metashape.txt proof, the export re-read", proved.failures.front(), true, false},
      {"the Metashape.txt proof, the export not reachable", proved.failures.front(), false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SCOPED_TRACE(c.failure);
    const Manifest manifest = failed_run({c.failure});
    EXPECT_EQ(only_the_run_could_find(manifest, c.failure, c.export_reread), c.carried);
    std::vector<std::string> failures;
    for (const Finding& finding : recorded_verification_failures(manifest, {}, c.export_reread)) {
      failures.push_back(finding.found);
    }
    if (!c.carried) {
      EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
      continue;
    }
    ASSERT_EQ(failures.size(), 1U);
    EXPECT_TRUE(failures[0].starts_with(
        "kestry-manifest.json: the run that wrote this package failed its own verification: " +
        c.failure + "; the re-check cannot check this again"))
        << failures[0];
    // Found again by the re-check itself, it is said once, as the re-check found it.
    EXPECT_TRUE(recorded_verification_failures(manifest, {c.failure}, c.export_reread).empty());
  }

  // A tripped guard's own line stays as recorded; a run that recorded no failure text, or
  // only failures the re-check finds nothing of now, is judged by what the re-check finds.
  GuardVerdict trip;
  trip.id = Guard::G7AttitudeLock;
  trip.status = GuardStatus::Trip;
  trip.message = "the attitude does not lock";
  Manifest tripped = failed_run({trip_failure_text(trip)});
  tripped.guards.push_back(trip);
  const std::vector<Finding> restated = recorded_verification_failures(tripped, {}, true);
  ASSERT_EQ(restated.size(), 1U);
  EXPECT_EQ(restated[0].found, trip_failure_text(trip));
  EXPECT_FALSE(restated[0].way_on.has_value());
  const std::vector<Finding> silent = recorded_verification_failures(failed_run({}), {}, true);
  ASSERT_EQ(silent.size(), 1U);
  EXPECT_NE(silent[0].found.find("(\"passes\": false)"), std::string::npos) << silent[0].found;
  Manifest passed = failed_run({locked.failures.front()});
  passed.verification->set("passes", true);
  EXPECT_TRUE(recorded_verification_failures(passed, {}, true).empty());
}

}  // namespace
}  // namespace kestry
