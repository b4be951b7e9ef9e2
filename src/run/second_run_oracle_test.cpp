// A run into a folder that already holds something, ended every way a run ends: its checks see
// only the package it leaves, a guard trip leaves an earlier package as it was, a run stopped
// at any stage leaves a folder that the same run then works in, and what can be told from the
// export alone is refused before anything is written.

#include "base/platform.h"
#include "base/sha256.h"
#include "manifest/manifest.h"
#include "manifest/manifest_json.h"
#include "project/generated_export.h"
#include "run/prep_command_line.h"
#include "run/recording_reporter.h"
#include "run/run_prep.h"
#include "verify/recheck.h"
#include "verify/report_html.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;
using testing::RecordingReporter;

fs::path scratch() {
  static const fs::path root = testing::process_scratch_folder("second_run_oracle");
  return root;
}

fs::path generated_export() {
  const fs::path dir = scratch() / "export";
  if (!fs::exists(dir)) {
    EXPECT_TRUE(testing::generate_export(
        dir, "--scenario tm-metre --frames 6 --photo-size 32 --cloud-points 500"));
  }
  return dir;
}

// A copy of the generated export of its own, for a test that changes it.
fs::path own_export(const std::string& name) {
  const fs::path exp = scratch() / ("export-" + name);
  fs::remove_all(exp);
  fs::copy(generated_export(), exp, fs::copy_options::recursive);
  return exp;
}

// Every entry below `dir` (links not followed) with the SHA-256 of what a file holds.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec);
       it != fs::recursive_directory_iterator();
       ++it) {
    const std::string relative = it->path().lexically_relative(dir).generic_string();
    const fs::file_status status = it->symlink_status();
    if (fs::is_regular_file(status)) {
      out[relative] = sha256_hex(testing::read_bytes(it->path()));
    } else if (fs::is_symlink(status)) {
      out[relative] = "link to " + fs::read_symlink(it->path()).string();
    } else {
      out[relative] = "folder";
    }
  }
  return out;
}

using Change = std::function<void(PrepOptions&)>;

PrepOptions options_for(const fs::path& out, const Change& change = {}) {
  PrepOptions o;
  o.export_dir = generated_export();
  o.out_dir = out;
  o.targets = available_targets();
  if (change) change(o);
  return o;
}

Result<PrepOutcome> run(const PrepOptions& options, RecordingReporter& reporter) {
  return run_prep(options, "kestry prep x", reporter, testing::empty_environment());
}

std::string all_lines(const RecordingReporter& reporter) {
  return ::testing::PrintToString(reporter.lines());
}

RecheckVerdict rechecked(const fs::path& package, std::vector<std::string>* failures = nullptr) {
  auto report = verify_existing_package(package);
  EXPECT_TRUE(report) << format_tool_error(report.error());
  if (!report) return RecheckVerdict::Fail;
  if (failures != nullptr) *failures = report->failures;
  return recheck_verdict(*report);
}

// A finished package of a run with every target and the photos copied, made once; each test
// works on a copy.
fs::path finished_package() {
  static const fs::path made = [] {
    const fs::path out = scratch() / "finished";
    RecordingReporter reporter;
    auto first = run(options_for(out), reporter);
    EXPECT_TRUE(first) << format_tool_error(first.error());
    return out;
  }();
  return made;
}

fs::path copy_of_finished(const std::string& name) {
  const fs::path out = scratch() / name;
  fs::remove_all(out);
  fs::copy(finished_package(), out, fs::copy_options::recursive);
  return out;
}

// The second run over the first one's package checks the files it leaves, not those of the
// first that it removes: a carrier it drops (ODM's cameras.json names the make and model of
// the photos it was written with) must not be read against the photos of this run.
TEST(SecondRunOracle, ItsChecksSeeOnlyThePackageItLeaves) {
  struct Pair {
    std::string name;
    Change first;
    Change second;
  };
  const std::vector<Pair> pairs = {
      {"every target copied, then --images link --for metashape",
       {},
       [](PrepOptions& o) {
         o.images = ImagesMode::Link;
         o.targets = {Target::Metashape};
       }},
      {"every target copied, then --images none --for gis",
       {},
       [](PrepOptions& o) {
         o.images = ImagesMode::None;
         o.targets = {Target::Gis};
       }},
      {"--images link --for odm,gis, then --images copy --for gis",
       [](PrepOptions& o) {
         o.images = ImagesMode::Link;
         o.targets = {Target::Odm, Target::Gis};
       },
       [](PrepOptions& o) { o.targets = {Target::Gis}; }},
      {"every target copied, then --images in-place --for pix4d --masks none",
       {},
       [](PrepOptions& o) {
         o.images = ImagesMode::InPlace;
         o.targets = {Target::Pix4d};
         o.masks = MasksMode::None;
       }},
  };
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const Pair& pair = pairs[i];
    SCOPED_TRACE(pair.name);
    const fs::path exp = own_export("pair-" + std::to_string(i));
    const fs::path out = scratch() / ("pair-out-" + std::to_string(i));
    fs::remove_all(out);
    PrepOptions first = options_for(out, pair.first);
    first.export_dir = exp;
    RecordingReporter first_reporter;
    auto first_run = run(first, first_reporter);
    ASSERT_TRUE(first_run) << format_tool_error(first_run.error());

    PrepOptions second = options_for(out, pair.second);
    second.export_dir = exp;
    RecordingReporter reporter;
    auto second_run = run(second, reporter);
    ASSERT_TRUE(second_run) << format_tool_error(second_run.error()) << "\n" << all_lines(reporter);
    const auto lines = reporter.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
      return l.starts_with("  removed ") && l.find("of the earlier package") != std::string::npos;
    })) << all_lines(reporter);
    // The photos the first run delivered and the second does not go too, and the line says so.
    if (second.images == ImagesMode::None) {
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.starts_with("  removed ") &&
               l.find(", and 12 photos of that package in " + (out / "images").string() +
                      " that this run did not deliver again, so that the folder holds this "
                      "run's package only") != std::string::npos;
      })) << all_lines(reporter);
    }
    std::vector<std::string> failures;
    EXPECT_EQ(rechecked(out, &failures), RecheckVerdict::Pass)
        << ::testing::PrintToString(failures);
  }
}

// A trip is known before anything is written: over a finished package the run writes and
// removes nothing, and its last line says so; over a trip's own record, or an empty folder, it
// writes its trip record.
TEST(SecondRunOracle, AGuardTripLeavesAnEarlierPackageAsItWas) {
  const Change wrong_crs = [](PrepOptions& o) {
    o.crs = CrsChoice::code(26930);  // the neighbouring zone of the export's own grid
  };
  const std::set<std::string> trip_record = {
      "kestry-manifest.json", "kestry-report.html", "verify/roundtrip.txt", "verify/verify.json"};
  const auto files_of = [](const fs::path& dir) {
    std::set<std::string> files;
    for (const auto& [name, digest] : snapshot(dir)) {
      if (digest != "folder") files.insert(name);
    }
    return files;
  };

  // Over a finished package: the folder as it was, to the byte.
  const fs::path out = copy_of_finished("tripped-over-a-package");
  const auto before = snapshot(out);
  RecordingReporter reporter;
  auto tripped = run(options_for(out, wrong_crs), reporter);
  ASSERT_FALSE(tripped);
  const auto* trip = std::get_if<ToolError::GuardTrip>(&tripped.error().value);
  ASSERT_NE(trip, nullptr) << format_tool_error(tripped.error());
  EXPECT_EQ(snapshot(out), before);
  // The guard's own message, then what became of the folder.
  EXPECT_EQ(trip->message.find("Nothing was written"), std::string::npos) << trip->message;
  EXPECT_TRUE(tripped.error().left_behind.starts_with(
      "Nothing was written: " + out.string() +
      " holds an earlier package, which this run left as it was"))
      << tripped.error().left_behind;
  const std::string said = format_tool_error(tripped.error());
  EXPECT_TRUE(said.ends_with(". " + tripped.error().left_behind)) << said;
  EXPECT_EQ(rechecked(out), RecheckVerdict::Pass);

  // Into an empty folder, then again over that trip's record: the trip record each time.
  const fs::path fresh = scratch() / "tripped-fresh";
  fs::remove_all(fresh);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i == 0 ? "an empty folder" : "over a trip record");
    RecordingReporter again;
    auto result = run(options_for(fresh, wrong_crs), again);
    ASSERT_FALSE(result);
    ASSERT_TRUE(std::holds_alternative<ToolError::GuardTrip>(result.error().value));
    EXPECT_EQ(format_tool_error(result.error()).find("Nothing was written"), std::string::npos);
    EXPECT_EQ(files_of(fresh), trip_record);
    EXPECT_EQ(rechecked(fresh), RecheckVerdict::GuardTripped);
  }
}

// A trip known before anything is written leaves what an earlier run left in --out as it was,
// a G1 trip (which lets a run into an empty folder write its package) and the files of a run
// that did not finish too, and the last line says which of the two it found. A Check only
// run's folder holds no package: the trip's record replaces it.
TEST(SecondRunOracle, ATripKnownBeforeWritingLeavesWhatIsThereAsItWas) {
  const Change wrong_crs = [](PrepOptions& o) { o.crs = CrsChoice::code(26930); };
  const fs::path null_island = scratch() / "export-null-island";
  if (!fs::exists(null_island)) {
    ASSERT_TRUE(testing::generate_export(
        null_island,
        "--scenario null-island-scaled --frames 6 --photo-size 32 --cloud-points 500"));
  }
  const Change at_null_island = [&](PrepOptions& o) {
    o.export_dir = null_island;
    o.crs = CrsChoice::local();
  };
  // A run stopped after it wrote its first files, and a Check only run.
  const auto stopped_run = [&](const fs::path& out) {
    RecordingReporter stopped;
    stopped.stop_after = [](const PrepEvent& event) {
      const auto* started = std::get_if<prep_event::StageStarted>(&event);
      return started != nullptr && started->stage == 4;
    };
    EXPECT_FALSE(run(options_for(out), stopped));
  };
  const auto checked_only = [&](const fs::path& out) {
    RecordingReporter checked;
    EXPECT_TRUE(run(options_for(out, [](PrepOptions& o) { o.dry_run = true; }), checked));
  };
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> before;  // none: a copy of a finished package
    Change change;
    Guard guard;
    std::string left;  // how the last line begins; empty: the trip's record is written
  };
  const std::vector<Case> cases = {
      {"G1 over a finished package",
       {},
       at_null_island,
       Guard::G1NullIsland,
       " holds an earlier package, which this run left as it was, with its own manifest and "
       "report"},
      {"G2 over a killed run's files",
       stopped_run,
       wrong_crs,
       Guard::G2CrsIdentification,
       " holds the files of a run that did not finish, which this run left as they were (kestry "
       "verify calls the folder unfinished)"},
      {"G2 after Check only", checked_only, wrong_crs, Guard::G2CrsIdentification, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path out = scratch() / ("trip-" + std::to_string(&c - cases.data()));
    fs::remove_all(out);
    if (c.before) {
      c.before(out);
    } else {
      out = copy_of_finished(out.filename().string());
    }
    const auto before = snapshot(out);
    RecordingReporter reporter;
    auto tripped = run(options_for(out, c.change), reporter);
    ASSERT_FALSE(tripped);
    const auto* trip = std::get_if<ToolError::GuardTrip>(&tripped.error().value);
    ASSERT_NE(trip, nullptr) << format_tool_error(tripped.error());
    EXPECT_EQ(trip->guard, c.guard) << format_tool_error(tripped.error());
    if (c.left.empty()) {
      EXPECT_EQ(tripped.error().left_behind, "");
      EXPECT_EQ(all_lines(reporter).find("earlier package"), std::string::npos)
          << all_lines(reporter);
      EXPECT_EQ(rechecked(out), RecheckVerdict::GuardTripped);
      continue;
    }
    EXPECT_EQ(snapshot(out), before);
    EXPECT_TRUE(
        tripped.error().left_behind.starts_with("Nothing was written: " + out.string() + c.left))
        << tripped.error().left_behind;
  }
}

// Stopped as a Ctrl-C stops it, before each stage in turn, into an empty folder and over a
// finished package: the run records what it wrote, its last line says so, a re-check calls the
// folder unfinished (or, where nothing was written yet or only the bytes the earlier package
// holds, finds the earlier package whole), and the same run then passes there.
TEST(StoppedRunOracle, TheSameRunWorksAgainAfterAStopBeforeAnyStage) {
  const Change second = [](PrepOptions& o) {
    o.images = ImagesMode::Link;
    o.targets = {Target::Metashape, Target::Gis};
  };
  for (const bool over_a_package : {false, true}) {
    for (std::uint8_t stage = 2; stage < PREP_STAGE_NAMES.size(); ++stage) {
      SCOPED_TRACE(std::string(over_a_package ? "over a finished package" : "an empty folder") +
                   ", stopped before the run could " + std::string(PREP_STAGE_NAMES[stage]));
      const std::string name =
          "stopped-" + std::to_string(over_a_package) + "-" + std::to_string(stage);
      fs::path out = scratch() / name;
      fs::remove_all(out);
      if (over_a_package) out = copy_of_finished(name);
      const PrepOptions options = options_for(out, second);
      RecordingReporter stopped;
      stopped.stop_after = [&](const PrepEvent& event) {
        const auto* started = std::get_if<prep_event::StageStarted>(&event);
        return started != nullptr && started->stage + 1 == stage;
      };
      auto result = run(options, stopped);
      ASSERT_FALSE(result);
      ASSERT_TRUE(std::holds_alternative<ToolError::Cancelled>(result.error().value))
          << format_tool_error(result.error());
      const std::string said = format_tool_error(result.error());
      // A stop asked for as the CRS is identified ends that stage: the attitude lock in it
      // looks for a stop between its frames.
      const std::string cancelled = "cancelled by the operator before the run could " +
                                    (stage == 7   ? std::string("write the manifest and the report")
                                     : stage == 2 ? std::string(PREP_STAGE_NAMES[1])
                                                  : std::string(PREP_STAGE_NAMES[stage]));
      const std::string run_again = "run the same kestry prep again into " + out.string();
      // Stage 3 is the first that writes.
      const bool wrote = stage > 3;
      // Over the finished package, the surface and the masks written before the sidecars are
      // the very bytes that package holds (the same export, surface and masks): the earlier
      // manifest, README.txt and report page go back, and the package is as it was.
      const bool as_it_was = over_a_package && stage == 4;
      if (as_it_was) {
        EXPECT_TRUE(said.starts_with(cancelled + ". It had written ")) << said;
        EXPECT_NE(
            said.find(", so it put that manifest back, with " + std::string(REPORT_HTML_FILE_NAME) +
                      " and README.txt: the earlier package there is as it was. Its "
                      "kestry-manifest.json records that its run passed, and every file it "
                      "lists is there; only kestry verify of that folder decides whether "
                      "it can be used as it is. To write it afresh, " +
                      run_again + "."),
            std::string::npos)
            << said;
        std::vector<std::string> failures;
        EXPECT_EQ(rechecked(out, &failures), RecheckVerdict::Pass)
            << ::testing::PrintToString(failures);
        EXPECT_TRUE(fs::exists(out / "README.txt"));
        EXPECT_TRUE(fs::exists(out / REPORT_HTML_FILE_NAME));
      } else if (wrote) {
        EXPECT_TRUE(said.starts_with(cancelled + ". It had written ")) << said;
        EXPECT_NE(said.find(run_again), std::string::npos) << said;
        EXPECT_EQ(std::get<ToolError::Cancelled>(result.error().value).step,
                  PREP_STAGE_NAMES[stage]);
        EXPECT_TRUE(result.error().left_behind.starts_with("It had written "))
            << result.error().left_behind;
        std::vector<std::string> failures;
        EXPECT_EQ(rechecked(out, &failures), RecheckVerdict::Fail);
        EXPECT_TRUE(std::any_of(failures.begin(), failures.end(), [](const std::string& f) {
          return f.starts_with(
              "kestry-manifest.json: the run that wrote this package stopped before it finished");
        })) << ::testing::PrintToString(failures);
        // Neither the earlier package's report page and README.txt nor this run's say more
        // than the re-check of the folder.
        EXPECT_FALSE(fs::exists(out / "README.txt"));
        EXPECT_FALSE(fs::exists(out / REPORT_HTML_FILE_NAME));
      } else {
        // Nothing written: the last line says what the folder holds, and the way on.
        EXPECT_EQ(said,
                  cancelled + ". " +
                      (over_a_package
                           ? "It put no file into " + out.string() +
                                 ": the earlier package there is as it was. Its "
                                 "kestry-manifest.json records that its run passed, and every "
                                 "file it lists is there; only kestry verify of that folder "
                                 "decides whether it can be used as it is. To write it afresh, " +
                                 run_again + "."
                           : "It wrote nothing into " + out.string() +
                                 ", and there is no package there. Run the same kestry prep "
                                 "again into " +
                                 out.string() + " when you are ready."));
        if (over_a_package) {
          EXPECT_EQ(rechecked(out), RecheckVerdict::Pass);
        } else {
          EXPECT_FALSE(fs::exists(out / MANIFEST_FILE_NAME));
        }
      }
      RecordingReporter again;
      auto result_again = run(options, again);
      ASSERT_TRUE(result_again) << format_tool_error(result_again.error()) << "\n"
                                << all_lines(again);
      std::vector<std::string> failures;
      EXPECT_EQ(rechecked(out, &failures), RecheckVerdict::Pass)
          << ::testing::PrintToString(failures);
    }
  }
}

// Over a finished package, a run stopped after it wrote only the bytes that package holds puts
// the earlier manifest back only when the package's other files are the very files found when
// the run began: one changed or deleted meanwhile (by hand, by another program) would make the
// put-back manifest vouch for what is no longer there, so the run's record stays, and says the
// folder is unfinished.
TEST(StoppedRunOracle, AStopPutsTheEarlierManifestBackOnlyOverItsOwnFiles) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& out)> meanwhile;
  };
  const std::vector<Case> cases = {
      {"nothing else changed", {}},
      {"frames.csv grew by a line",
       [](const fs::path& out) { std::ofstream(out / "frames.csv", std::ios::app) << "\n"; }},
      {"a file of a target the run drops deleted",
       [](const fs::path& out) { fs::remove(out / "packages" / "odm" / "geo.txt"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out =
        copy_of_finished(std::string("put-back-") + std::to_string(&c - &cases[0]));
    ASSERT_TRUE(fs::exists(out / "frames.csv"));
    ASSERT_TRUE(fs::exists(out / "packages" / "odm" / "geo.txt"));
    const PrepOptions options = options_for(out, [](PrepOptions& o) {
      o.images = ImagesMode::Link;
      o.targets = {Target::Metashape, Target::Gis};
    });
    RecordingReporter stopped;
    // Stopped before the sidecars: the surface and the masks it wrote are the very bytes the
    // finished package holds. The change comes once the run has looked at the folder.
    stopped.stop_after = [&](const PrepEvent& event) {
      const auto* started = std::get_if<prep_event::StageStarted>(&event);
      if (started == nullptr || started->stage != 3) return false;
      if (c.meanwhile) c.meanwhile(out);
      return true;
    };
    auto result = run(options, stopped);
    ASSERT_FALSE(result);
    ASSERT_TRUE(std::holds_alternative<ToolError::Cancelled>(result.error().value))
        << format_tool_error(result.error());
    const std::string& left = result.error().left_behind;
    auto manifest = read_manifest_json(testing::read_bytes(out / MANIFEST_FILE_NAME));
    ASSERT_TRUE(manifest);
    std::vector<std::string> failures;
    const RecheckVerdict verdict = rechecked(out, &failures);
    if (!c.meanwhile) {
      EXPECT_NE(
          left.find("so it put that manifest back, with " + std::string(REPORT_HTML_FILE_NAME) +
                    " and README.txt: the earlier package there is as it was. Its "
                    "kestry-manifest.json records that its run passed, and every file it "
                    "lists is there; only kestry verify of that folder decides whether it "
                    "can be used as it is. To write it afresh, run the same kestry prep "
                    "again into " +
                    out.string() + "."),
          std::string::npos)
          << left;
      EXPECT_NE(manifest->run_finished, std::optional<bool>(false));
      EXPECT_EQ(verdict, RecheckVerdict::Pass) << ::testing::PrintToString(failures);
      continue;
    }
    EXPECT_EQ(left.find("put that manifest back"), std::string::npos) << left;
    EXPECT_NE(left.find("records them as the files of a run that did not finish"),
              std::string::npos)
        << left;
    EXPECT_EQ(manifest->run_finished, std::optional<bool>(false));
    EXPECT_EQ(verdict, RecheckVerdict::Fail);
    EXPECT_TRUE(std::any_of(failures.begin(), failures.end(), [](const std::string& f) {
      return f.starts_with(
          "kestry-manifest.json: the run that wrote this package stopped before it finished");
    })) << ::testing::PrintToString(failures);
  }
}

// In place, a run stopped after it tagged the export's photos says so on its last line, beside
// what it left in --out.
TEST(StoppedRunOracle, AStopInPlaceNamesTheExportsPhotosItTagged) {
  const fs::path exp = own_export("in-place-stopped");
  const fs::path out = scratch() / "in-place-stopped";
  fs::remove_all(out);
  const PrepOptions options = options_for(out, [&](PrepOptions& o) {
    o.export_dir = exp;
    o.images = ImagesMode::InPlace;
  });
  RecordingReporter stopped;
  stopped.stop_after = [](const PrepEvent& event) {
    return std::holds_alternative<prep_event::ImagesDone>(event);
  };
  auto result = run(options, stopped);
  ASSERT_FALSE(result);
  ASSERT_TRUE(std::holds_alternative<ToolError::Cancelled>(result.error().value))
      << format_tool_error(result.error());
  const std::string& left = result.error().left_behind;
  EXPECT_TRUE(left.starts_with("It had written ")) << left;
  EXPECT_TRUE(left.ends_with(". 12 photos of " + exp.string() +
                             " now carry Kestry's tags, their pixels untouched (0 already did)"))
      << left;
}

// A run killed while it wrote leaves files its last record does not vouch for: here frames.csv,
// which the record lists as it was before the kill came in the middle of writing it again. The
// run's journal names every file before it is put in place, so the next run takes such a file
// for that run's and replaces it; a file nobody named (one of the user's, dropped into the
// package) is still refused, naming it, and nothing is written or removed until it is gone.
TEST(StoppedRunOracle, WhatAKilledRunLeftUnrecordedIsNamedAsSuch) {
  const fs::path out = scratch() / "killed-mid-stage";
  fs::remove_all(out);
  const PrepOptions options = options_for(out);
  RecordingReporter stopped;
  stopped.stop_after = [](const PrepEvent& event) {
    const auto* started = std::get_if<prep_event::StageStarted>(&event);
    return started != nullptr && started->stage == 4;
  };
  ASSERT_FALSE(run(options, stopped));
  testing::write_bytes(out / "frames.csv", testing::read_bytes(out / "frames.csv") + "more\n");
  testing::write_bytes(out / "packages/gis/extra.csv", "a,b\n");
  const auto before = snapshot(out);
  RecordingReporter again;
  auto refused = run(options, again);
  ASSERT_FALSE(refused);
  ASSERT_TRUE(std::holds_alternative<ToolError::Refused>(refused.error().value))
      << format_tool_error(refused.error());
  const std::string said = format_tool_error(refused.error());
  EXPECT_NE(said.find("holds a file where a run writes its package"), std::string::npos) << said;
  EXPECT_NE(said.find("packages/gis/extra.csv (its kestry-manifest.json does not list it, and "
                      "that manifest is a run's record marked unfinished, whose journal "
                      ".kestry-journal names every file its run put in place and does not name "
                      "this one)"),
            std::string::npos)
      << said;
  EXPECT_EQ(said.find("frames.csv ("), std::string::npos) << said;
  EXPECT_NE(said.find("this run has written and removed nothing"), std::string::npos) << said;
  EXPECT_EQ(snapshot(out), before);

  fs::remove(out / "packages/gis/extra.csv");
  RecordingReporter third;
  auto passed = run(options, third);
  ASSERT_TRUE(passed) << format_tool_error(passed.error()) << "\n" << all_lines(third);
  EXPECT_FALSE(testing::read_bytes(out / "frames.csv").ends_with("more\n"));
  EXPECT_FALSE(fs::exists(out / ".kestry-journal"));
  EXPECT_EQ(rechecked(out), RecheckVerdict::Pass);
}

// A photo cut short is refused in every images mode after the export is read, before any stage
// writes: no --out is made, and once the photo is whole again the same run passes.
TEST(StoppedRunOracle, APhotoCutShortIsRefusedBeforeAnythingIsWritten) {
  const fs::path exp = own_export("cut");
  fs::path photo;
  for (const auto& entry : fs::directory_iterator(exp / "Camera2")) {
    if (entry.path().extension() == ".jpg") photo = entry.path();
  }
  ASSERT_FALSE(photo.empty());
  const std::string whole = testing::read_bytes(photo);
  for (const ImagesMode mode :
       {ImagesMode::Copy, ImagesMode::Link, ImagesMode::None, ImagesMode::InPlace}) {
    SCOPED_TRACE(std::string(images_mode_name(mode)));
    testing::write_bytes(photo, whole.substr(0, whole.size() - 40));
    const fs::path out = scratch() / ("cut-out-" + std::string(images_mode_name(mode)));
    fs::remove_all(out);
    PrepOptions options = options_for(out, [&](PrepOptions& o) { o.images = mode; });
    options.export_dir = exp;
    RecordingReporter reporter;
    auto result = run(options, reporter);
    ASSERT_FALSE(result);
    EXPECT_TRUE(format_tool_error(result.error())
                    .starts_with("refused: " + photo.string() +
                                 ": no end-of-image marker (FF D9) closes the photo"))
        << format_tool_error(result.error());
    EXPECT_EQ(reporter.started_stages(), std::vector<int>{0});
    EXPECT_FALSE(fs::exists(out));
    testing::write_bytes(photo, whole);
    RecordingReporter again;
    auto passed = run(options, again);
    ASSERT_TRUE(passed) << format_tool_error(passed.error());
  }
}

// The temporary copy of a photo that a killed in-place run left beside it in the export goes
// with the next run of any kind over that export.
TEST(StoppedRunOracle, APhotosTemporaryCopyInTheExportGoesWithAnyLaterRun) {
  const fs::path exp = own_export("temp-copy");
  fs::path photo;
  for (const auto& entry : fs::directory_iterator(exp / "Camera1")) {
    if (entry.path().extension() == ".jpg") photo = entry.path();
  }
  ASSERT_FALSE(photo.empty());
  for (const ImagesMode mode : {ImagesMode::Copy, ImagesMode::Link, ImagesMode::None}) {
    for (const bool dry_run : {false, true}) {
      SCOPED_TRACE(std::string(images_mode_name(mode)) + (dry_run ? " --dry-run" : ""));
      if (dry_run && mode != ImagesMode::Copy) continue;
      // Named as the tagger names it, with a number no process of this test has.
      const fs::path left =
          photo.parent_path() / ("." + photo.filename().string() + ".kestry-999999-3.tmp");
      testing::write_bytes(left, testing::read_bytes(photo).substr(0, 100));
      const fs::path out = scratch() / ("temp-copy-out-" + std::string(images_mode_name(mode)) +
                                        (dry_run ? "-dry" : ""));
      fs::remove_all(out);
      PrepOptions options = options_for(out, [&](PrepOptions& o) {
        o.images = mode;
        o.dry_run = dry_run;
      });
      options.export_dir = exp;
      RecordingReporter reporter;
      auto result = run(options, reporter);
      ASSERT_TRUE(result) << format_tool_error(result.error());
      EXPECT_FALSE(fs::exists(left));
      const auto lines = reporter.lines();
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.starts_with("  removed 1 temporary file that an interrupted in-place run");
      })) << all_lines(reporter);
    }
  }
}

}  // namespace
}  // namespace kestry
