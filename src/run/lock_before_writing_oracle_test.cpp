// What a run knows from the export alone it says before it writes, and its verdict is the one
// the re-check of its folder gives: a photometric lock that cannot run is refused before the
// first write, in every images mode and in a dry run; a package whose run failed its own
// verification never passes its re-check; a dry run a guard stopped is held to no check points;
// a stopped dry run leaves nothing that stops the same command; a run a guard stopped before the
// lock judges no lock; and a trip over a folder its re-check fails on ends failed as well.

#include "base/platform.h"
#include "manifest/manifest.h"
#include "manifest/manifest_json.h"
#include "manifest/manifest_store.h"
#include "project/export_files.h"
#include "project/generated_export.h"
#include "run/prep_command_line.h"
#include "run/recording_reporter.h"
#include "run/run_prep.h"
#include "verify/check_points.h"
#include "verify/recheck.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace kestry::lock_before_writing_test {
namespace {

namespace fs = std::filesystem;
using testing::RecordingReporter;

fs::path scratch() {
  static const fs::path root = testing::process_scratch_folder("lock_before_writing");
  return root;
}

// An export generated once per set of options.
fs::path generated(const std::string& name, const std::string& args) {
  const fs::path dir = scratch() / ("export-" + name);
  if (!fs::exists(dir)) {
    EXPECT_TRUE(testing::generate_export(dir, args));
  }
  return dir;
}

fs::path good_export() {
  return generated("good", "--frames 5 --photo-size 32 --cloud-points 500");
}

// Photos that are not views of the cloud: the lock trips G7.
fs::path g7_export() { return generated("g7", "--frames 8"); }

PrepOptions options_for(const fs::path& exp, const fs::path& out) {
  PrepOptions o;
  o.export_dir = exp;
  o.out_dir = out;
  o.targets = available_targets();
  o.images = ImagesMode::Copy;
  return o;
}

Result<PrepOutcome> run(const PrepOptions& options, RecordingReporter& reporter) {
  return run_prep(options, "kestry prep x", reporter, testing::empty_environment());
}

Result<PrepOutcome> run(const PrepOptions& options) {
  RecordingReporter reporter;
  return run(options, reporter);
}

std::string said(const Result<PrepOutcome>& result) {
  return result ? std::string("PASS") : format_tool_error(result.error());
}

RecheckVerdict rechecked(const fs::path& package, std::vector<std::string>* failures = nullptr) {
  auto report = verify_existing_package(package);
  EXPECT_TRUE(report) << format_tool_error(report.error());
  if (!report) return RecheckVerdict::Fail;
  if (failures != nullptr) *failures = report->failures;
  return recheck_verdict(*report);
}

// Every photo of the export, byte for byte.
std::map<std::string, std::string> photos_of(const fs::path& exp) {
  std::map<std::string, std::string> photos;
  for (const char* camera : {"Camera1", "Camera2"}) {
    for (const auto& entry : fs::directory_iterator(exp / camera)) {
      if (entry.path().extension() == ".jpg") {
        photos[entry.path().filename().string()] = testing::read_bytes(entry.path());
      }
    }
  }
  return photos;
}

fs::path cloud_of(const fs::path& exp) {
  for (const auto& entry : fs::directory_iterator(exp / "Scanner1")) {
    if (entry.path().extension() == ".las") return entry.path();
  }
  return {};
}

TEST(LockBeforeWriting, ALockThatCannotRunIsRefusedBeforeAnythingIsWritten) {
  struct Export {
    std::string name;
    fs::path dir;
    std::string names;  // what the refusal names: the cloud, or the Scanner1 folder
    std::string says;
  };
  const fs::path no_cloud = generated("no-cloud", "--frames 5 --photo-size 32 --las-colour none");
  const fs::path no_colour =
      generated("no-colour", "--frames 5 --photo-size 32 --cloud-points 500 --las-colour nocolour");
  const Export exports[] = {
      {"no cloud",
       no_cloud,
       (no_cloud / "Scanner1").string(),
       " holds no point cloud (no .las or .laz file): the photometric attitude lock (G7)"},
      {"a cloud without colour",
       no_colour,
       cloud_of(no_colour).string(),
       ": the Scanner1 point cloud carries no colour"},
  };
  struct Mode {
    std::string name;
    std::function<void(PrepOptions&)> set;
  };
  const Mode modes[] = {
      {"copy", [](PrepOptions& o) { o.images = ImagesMode::Copy; }},
      {"link", [](PrepOptions& o) { o.images = ImagesMode::Link; }},
      {"none", [](PrepOptions& o) { o.images = ImagesMode::None; }},
      {"in-place", [](PrepOptions& o) { o.images = ImagesMode::InPlace; }},
      {"dry run", [](PrepOptions& o) { o.dry_run = true; }},
  };
  for (const Export& e : exports) {
    for (const Mode& m : modes) {
      SCOPED_TRACE(e.name + ", " + m.name);
      const auto photos = photos_of(e.dir);
      const fs::path out = scratch() / ("refused-" + e.name + "-" + m.name);
      fs::remove_all(out);
      PrepOptions options = options_for(e.dir, out);
      m.set(options);
      RecordingReporter reporter;
      const auto result = run(options, reporter);
      ASSERT_FALSE(result);
      ASSERT_TRUE(std::holds_alternative<ToolError::Refused>(result.error().value)) << said(result);
      EXPECT_TRUE(said(result).starts_with("refused: " + e.names + e.says)) << said(result);
      EXPECT_NE(said(result).find("nothing was written"), std::string::npos) << said(result);
      EXPECT_FALSE(fs::exists(out)) << "--out was made";
      EXPECT_EQ(photos_of(e.dir), photos);
      // No stage after the guards started.
      const std::vector<int> stages = reporter.started_stages();
      EXPECT_EQ(stages, (std::vector<int>{0, 1}));
    }
  }
}

// A run's own verification found a failure its re-check cannot find again (the lock, which only
// the run runs): the manifest records "passes": false, and the re-check fails the package on it.
TEST(LockBeforeWriting, APackageWhoseRunFailedItsVerificationNeverPasses) {
  const fs::path out = scratch() / "recorded-failure";
  fs::remove_all(out);
  ASSERT_TRUE(run(options_for(good_export(), out))) << "the package could not be made";
  ASSERT_EQ(rechecked(out), RecheckVerdict::Pass);
  const fs::path manifest_path = out / MANIFEST_FILE_NAME;
  const std::string as_made = testing::read_bytes(manifest_path);
  const std::string lock_failure =
      "G7 (photometric attitude lock) could not run: :0: the LiDAR file could not be opened: "
      "No such file or directory. The lock is what proves the attitude convention against the "
      "world; a package without it is unproved, not proved";
  struct Case {
    std::string name;
    std::vector<std::string> recorded;
    std::string named;  // what a failure of the re-check names
  };
  const Case cases[] = {
      {"a failure the re-check cannot find", {lock_failure}, lock_failure},
      {"no failure text", {}, "\"passes\": false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto manifest = read_manifest_json(as_made);
    ASSERT_TRUE(manifest);
    ASSERT_TRUE(manifest->verification);
    JsonValue::Array failures;
    for (const std::string& f : c.recorded) failures.emplace_back(f);
    manifest->verification->set("passes", false);
    manifest->verification->set("failures", JsonValue(std::move(failures)));
    ASSERT_TRUE(write_manifest(*manifest, out));
    std::vector<std::string> found;
    EXPECT_EQ(rechecked(out, &found), RecheckVerdict::Fail);
    EXPECT_TRUE(std::any_of(found.begin(), found.end(), [&](const std::string& f) {
      return f.starts_with("kestry-manifest.json: the run that wrote this package failed") ||
             f.starts_with("kestry-manifest.json: the run that wrote this package recorded");
    })) << ::testing::PrintToString(found);
    EXPECT_TRUE(std::any_of(found.begin(), found.end(), [&](const std::string& f) {
      return f.find(c.named) != std::string::npos;
    })) << ::testing::PrintToString(found);
  }
  testing::write_bytes(manifest_path, as_made);
  EXPECT_EQ(rechecked(out), RecheckVerdict::Pass);
}

// A Check only that a guard stops writes no check points, as a run a guard stops writes none:
// its re-check ends on the guard, as the run did, and never fails for the file. A guard that
// trips before the lock leaves the lock unjudged: no G7 verdict, and an export whose lock could
// not run trips on that guard rather than being refused for the lock.
TEST(LockBeforeWriting, ACheckOnlyAGuardStopsEndsAsItsRecheck) {
  const fs::path shifted = generated(
      "shifted", "--scenario shifted-centres --frames 5 --photo-size 32 --cloud-points 500");
  const fs::path no_cloud = generated("no-cloud", "--frames 5 --photo-size 32 --las-colour none");
  struct Case {
    std::string name;
    fs::path exp;
    std::function<void(PrepOptions&)> change;
    Guard guard;
  };
  const auto wrong_crs = [](PrepOptions& o) { o.crs = CrsChoice::code(26930); };
  const Case cases[] = {
      {"a mistyped --crs", good_export(), wrong_crs, Guard::G2CrsIdentification},
      {"G5", shifted, {}, Guard::G5CameraCentreRebuild},
      {"G7", g7_export(), {}, Guard::G7AttitudeLock},
      {"a mistyped --crs over an export without a cloud",
       no_cloud,
       wrong_crs,
       Guard::G2CrsIdentification},
  };
  for (const bool dry_run : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + (dry_run ? ", Check only" : ", Make the package"));
      const fs::path out =
          scratch() / ("tripped-" + std::to_string(&c - cases) + "-" + std::to_string(dry_run));
      fs::remove_all(out);
      PrepOptions options = options_for(c.exp, out);
      options.dry_run = dry_run;
      if (c.change) c.change(options);
      const auto result = run(options);
      ASSERT_FALSE(result);
      const auto* trip = std::get_if<ToolError::GuardTrip>(&result.error().value);
      ASSERT_NE(trip, nullptr) << said(result);
      EXPECT_EQ(trip->guard, c.guard) << said(result);
      std::vector<std::string> failures;
      EXPECT_EQ(rechecked(out, &failures), RecheckVerdict::GuardTripped)
          << ::testing::PrintToString(failures);
      EXPECT_FALSE(fs::exists(out / CHECK_POINTS_FILE));
      auto manifest = read_manifest_json(testing::read_bytes(out / MANIFEST_FILE_NAME));
      ASSERT_TRUE(manifest);
      const bool judged_lock =
          std::any_of(manifest->guards.begin(), manifest->guards.end(), [](const GuardVerdict& g) {
            return g.id == Guard::G7AttitudeLock;
          });
      EXPECT_EQ(judged_lock, c.guard == Guard::G7AttitudeLock);
    }
  }
}

// A Check only stopped in its verification, after it picked its check points, leaves nothing
// that stops the same Check only, or Make the package, in that folder: into an empty folder and
// over an earlier Check only's.
TEST(LockBeforeWriting, ACheckOnlyStoppedInItsVerificationLeavesNothingInTheWay) {
  for (const bool over_a_check : {false, true}) {
    SCOPED_TRACE(over_a_check ? "over an earlier Check only" : "into an empty folder");
    const fs::path out = scratch() / ("stopped-check-" + std::to_string(over_a_check));
    fs::remove_all(out);
    PrepOptions check = options_for(good_export(), out);
    check.dry_run = true;
    if (over_a_check) {
      ASSERT_TRUE(run(check)) << "the first Check only failed";
    }
    const std::string check_points_before =
        over_a_check ? testing::read_bytes(out / CHECK_POINTS_FILE) : std::string();
    RecordingReporter stopped;
    stopped.stop_after = [](const PrepEvent& event) {
      const auto* started = std::get_if<prep_event::StageStarted>(&event);
      return started != nullptr && started->stage == 6;
    };
    const auto result = run(check, stopped);
    ASSERT_FALSE(result);
    ASSERT_TRUE(std::holds_alternative<ToolError::Cancelled>(result.error().value)) << said(result);
    if (over_a_check) {
      EXPECT_EQ(testing::read_bytes(out / CHECK_POINTS_FILE), check_points_before);
    } else {
      EXPECT_FALSE(fs::exists(out)) << "the stopped Check only left --out behind";
    }
    EXPECT_TRUE(run(check)) << "the same Check only";
    PrepOptions make = check;
    make.dry_run = false;
    const auto made = run(make);
    EXPECT_TRUE(made) << said(made);
    EXPECT_EQ(rechecked(out), RecheckVerdict::Pass);
  }
}

// A folder named like a Kestry temporary file in --out fails the folder's re-check; a trip into
// that folder says so and ends failed, as its re-check does.
TEST(LockBeforeWriting, ATripEndsAsTheRecheckOfItsFolder) {
  struct Case {
    std::string name;
    fs::path exp;
    std::function<void(PrepOptions&)> change;
  };
  const Case cases[] = {
      {"G7", g7_export(), {}},
      {"G2", good_export(), [](PrepOptions& o) { o.crs = CrsChoice::code(26930); }},
  };
  for (const bool dry_run : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + (dry_run ? ", Check only" : ""));
      const fs::path out =
          scratch() / ("trip-over-temp-" + std::to_string(&c - cases) + std::to_string(dry_run));
      fs::remove_all(out);
      const fs::path temp_named = out / ".README.txt.kestry-4194000-7.tmp";
      fs::create_directories(temp_named);
      PrepOptions options = options_for(c.exp, out);
      options.dry_run = dry_run;
      if (c.change) c.change(options);
      RecordingReporter reporter;
      const auto result = run(options, reporter);
      ASSERT_FALSE(result);
      std::vector<std::string> failures;
      const RecheckVerdict verdict = rechecked(out, &failures);
      ASSERT_EQ(verdict, RecheckVerdict::Fail) << ::testing::PrintToString(failures);
      EXPECT_TRUE(std::holds_alternative<ToolError::VerificationFailed>(result.error().value))
          << said(result);
      EXPECT_NE(said(result).find(temp_named.filename().string()), std::string::npos)
          << said(result);
      const std::vector<std::string> lines = reporter.lines();
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.starts_with("  FAIL " + temp_named.filename().string());
      })) << ::testing::PrintToString(lines);
    }
  }
}

// The lock is the long step of "identify the CRS": on a large export and a busy machine it runs
// for many seconds, so it sees a stop asked for while it runs and the stage ends there, Cancelled,
// rather than running on to the stage's end (or to the backstop that ends a stage that does not
// answer a stop). Nothing was written, and the last line says so and how to go on.
TEST(LockBeforeWriting, AStopAskedForWhileTheCrsIsIdentifiedEndsThatStage) {
  const fs::path out = scratch() / "stopped-in-identify";
  fs::remove_all(out);
  RecordingReporter reporter;
  reporter.stop_after = [](const PrepEvent& event) {
    const auto* started = std::get_if<prep_event::StageStarted>(&event);
    return started != nullptr && started->stage == 1;
  };
  const auto result = run(options_for(good_export(), out), reporter);
  ASSERT_FALSE(result);
  const std::string shown = out.string();
  EXPECT_EQ(said(result),
            fmt::format("cancelled by the operator before the run could identify the CRS. It "
                        "wrote nothing into {}, and there is no package there. Run the same "
                        "kestry prep again into {} when you are ready.",
                        shown,
                        shown));
  EXPECT_EQ(result.error().folder_left, FolderLeft::Nothing);
  EXPECT_EQ(reporter.started_stages(), (std::vector<int>{0, 1}));
  const bool stage_finished =
      std::any_of(reporter.events.begin(), reporter.events.end(), [](const PrepEvent& event) {
        const auto* done = std::get_if<prep_event::StageFinished>(&event);
        return done != nullptr && done->stage == 1;
      });
  EXPECT_FALSE(stage_finished);
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
}  // namespace kestry::lock_before_writing_test
