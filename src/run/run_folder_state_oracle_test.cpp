// A run stopped before it writes anything says what its folder out holds and how to go on, and
// calls an earlier package there one to use only when the re-check of that folder passes: a
// package whose own run failed its checks, one a photo was deleted from, and the files of a run
// that did not finish are each named for what they are.

#include "manifest/manifest.h"
#include "project/generated_export.h"
#include "run/recheck_run.h"
#include "run/recording_reporter.h"
#include "run/run_prep.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

// Named apart: the unity build puts this file together with others that have helpers of the
// same names.
namespace kestry::folder_state_test {
namespace {

namespace fs = std::filesystem;
using testing::RecordingReporter;

fs::path scratch() {
  static const fs::path root = testing::process_scratch_folder("run_folder_state_oracle");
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

PrepOptions options_for(const fs::path& exp, const fs::path& out) {
  PrepOptions o;
  o.export_dir = exp;
  o.out_dir = out;
  o.targets = {Target::Gis};
  o.masks = MasksMode::None;
  return o;
}

Result<PrepOutcome> run(const PrepOptions& options, RecordingReporter& reporter) {
  return run_prep(options, "kestry prep x", reporter, testing::empty_environment());
}

// Every file below `dir` with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec);
       it != fs::recursive_directory_iterator();
       ++it) {
    if (it->is_regular_file()) {
      out[it->path().lexically_relative(dir).generic_string()] = testing::read_bytes(it->path());
    }
  }
  return out;
}

// What `kestry verify` says of the folder: whether it passes, and its lines.
bool recheck_passes(const fs::path& package, std::string* said) {
  RecordingReporter reporter;
  auto ended = run_recheck(package, reporter);
  for (const std::string& line : reporter.lines()) *said += line + "\n";
  if (!ended) *said += format_tool_error(ended.error());
  return ended && ended->verdict == RecheckVerdict::Pass;
}

// The first photo of Camera1 the package delivered.
std::string first_photo(const fs::path& package) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(package / "images")) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("C1_") && name.ends_with(".jpg")) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names.empty() ? std::string() : names.front();
}

struct Fixture {
  std::string name;
  fs::path out;
  FolderLeft left;
  std::string there;    // what the last line says the folder holds, after "{out}"
  std::string way_on;   // its last sentence, with {} for the folder
  std::string missing;  // a file the words name as missing
};

// The folders, made once: a package that passed, one whose own run failed (one digit of
// Camera2/Metashape.txt changed before it ran), that first package with a photo deleted, the
// files of a run stopped after its first write, and a new folder.
const std::vector<Fixture>& fixtures() {
  static const std::vector<Fixture> made = [] {
    std::vector<Fixture> out;
    const fs::path exp = generated_export();
    const fs::path passed = scratch() / "passed";
    {
      RecordingReporter reporter;
      auto ran = run(options_for(exp, passed), reporter);
      EXPECT_TRUE(ran) << format_tool_error(ran.error());
    }
    out.push_back({"a package that passed",
                   passed,
                   FolderLeft::EarlierPackage,
                   ": the earlier package there is as it was, and can be used as it is.",
                   "To write it afresh, run the same kestry prep again into {}.",
                   ""});

    const fs::path failed_export = scratch() / "export-metashape-digit";
    fs::remove_all(failed_export);
    fs::copy(exp, failed_export, fs::copy_options::recursive);
    std::vector<std::string> lines = testing::read_lines(failed_export / "Camera2/Metashape.txt");
    // The last digit of X on the first photo's row, one up.
    const std::size_t x_end = lines.at(1).find('\t', lines.at(1).find('\t') + 1);
    char& digit = lines.at(1).at(x_end - 1);
    EXPECT_TRUE(digit >= '0' && digit <= '9') << lines.at(1);
    digit = digit == '9' ? '0' : static_cast<char>(digit + 1);
    testing::write_lines(failed_export / "Camera2/Metashape.txt", lines);
    const fs::path failed = scratch() / "failed";
    {
      RecordingReporter reporter;
      auto ran = run(options_for(failed_export, failed), reporter);
      EXPECT_FALSE(ran);
      if (!ran) {
        EXPECT_TRUE(std::holds_alternative<ToolError::VerificationFailed>(ran.error().value))
            << format_tool_error(ran.error());
      }
    }
    out.push_back({"a package whose own run failed",
                   failed,
                   FolderLeft::EarlierFailed,
                   ": the earlier package there is one whose own run ended FAILED, as its "
                   "kestry-manifest.json records, so do not use it: kestry verify of that folder "
                   "says what is wrong.",
                   "Run the same kestry prep again into {} to write the package afresh.",
                   ""});

    const fs::path culled = scratch() / "culled";
    fs::remove_all(culled);
    fs::copy(passed, culled, fs::copy_options::recursive);
    const std::string photo = first_photo(culled);
    EXPECT_FALSE(photo.empty());
    fs::remove(culled / "images" / photo);
    out.push_back(
        {"a package a photo was deleted from",
         culled,
         FolderLeft::EarlierMissingFiles,
         ": the earlier package there lacks 1 of the files its kestry-manifest.json lists "
         "(images/" +
             photo +
             "), so do not use it as it is: kestry verify of that folder names what is "
             "missing.",
         "Run the same kestry prep again into {} to write the package afresh.",
         "images/" + photo});

    const fs::path unfinished = scratch() / "unfinished";
    {
      RecordingReporter reporter;
      reporter.stop_after = [](const PrepEvent& event) {
        const auto* done = std::get_if<prep_event::StageFinished>(&event);
        return done != nullptr && done->stage == 3;
      };
      auto ran = run(options_for(exp, unfinished), reporter);
      EXPECT_FALSE(ran);
    }
    out.push_back({"the files of a run that did not finish",
                   unfinished,
                   FolderLeft::EarlierUnfinished,
                   ": it holds the files of an earlier run that did not finish, as that run's "
                   "record names them, and no finished package.",
                   "Run the same kestry prep again into {} and it replaces them.",
                   ""});

    out.push_back({"a new folder",
                   scratch() / "new",
                   FolderLeft::Nothing,
                   ", and there is no package there.",
                   "Run the same kestry prep again into {} when you are ready.",
                   ""});
    return out;
  }();
  return made;
}

// Stopped before the run began, and once the export was read (before the run identified the
// CRS, its first write still to come): the last line says what the folder holds and the way on,
// the folder stays byte for byte as it was, and "can be used as it is" is said exactly of the
// folder whose re-check passes.
TEST(RunFolderState, AStopBeforeAnyWriteSaysWhatTheFolderHoldsAndOnlyAPassingPackageIsUsable) {
  struct Moment {
    std::string name;
    std::string step;
    std::function<void(RecordingReporter&)> arm;
  };
  const std::vector<Moment> moments = {
      {"before the run began", "read the export", [](RecordingReporter& r) { r.stop = true; }},
      {"once the export was read",
       "identify the CRS",
       [](RecordingReporter& r) {
         r.stop_after = [](const PrepEvent& event) {
           const auto* done = std::get_if<prep_event::StageFinished>(&event);
           return done != nullptr && done->stage == 0;
         };
       }},
  };
  for (const Fixture& f : fixtures()) {
    SCOPED_TRACE(f.name);
    std::string verdict;
    const bool passes = recheck_passes(f.out, &verdict);
    EXPECT_EQ(passes, f.left == FolderLeft::EarlierPackage) << verdict;
    if (!f.missing.empty()) {
      // The re-check names the file the words name, by its name.
      EXPECT_NE(verdict.find(fs::path(f.missing).filename().string()), std::string::npos)
          << verdict;
    }
    const bool existed = fs::exists(f.out);
    const auto before = existed ? snapshot(f.out) : std::map<std::string, std::string>{};
    for (const Moment& m : moments) {
      SCOPED_TRACE(m.name);
      RecordingReporter reporter;
      m.arm(reporter);
      auto ran = run(options_for(generated_export(), f.out), reporter);
      ASSERT_FALSE(ran);
      const std::string out = f.out.string();
      const std::string opening =
          f.left == FolderLeft::Nothing ? "It wrote nothing into " : "It put no file into ";
      EXPECT_EQ(format_tool_error(ran.error()),
                "cancelled by the operator before the run could " + m.step + ". " + opening + out +
                    f.there + " " + fmt::format(fmt::runtime(f.way_on), out));
      EXPECT_EQ(ran.error().folder_left, f.left);
      const std::string text = format_tool_error(ran.error());
      EXPECT_EQ(text.find("can be used as it is") != std::string::npos, passes) << text;
      EXPECT_EQ(text.find("is as it was") != std::string::npos, passes) << text;
      EXPECT_EQ(fs::exists(f.out), existed);
      if (existed) {
        EXPECT_EQ(snapshot(f.out), before);
      }
    }
  }
}

// A second run over the files of a run that did not finish, stopped after it put in place only
// files holding the bytes that run's record lists: it puts that record back, and says the folder
// holds the files of a run that did not finish, never that a package there is as it was.
TEST(RunFolderState, ASecondStopOverAnUnfinishedRunSaysItDidNotFinish) {
  const auto found = std::find_if(fixtures().begin(), fixtures().end(), [](const Fixture& f) {
    return f.left == FolderLeft::EarlierUnfinished;
  });
  ASSERT_NE(found, fixtures().end());
  const fs::path out = scratch() / "unfinished-again";
  fs::remove_all(out);
  fs::copy(found->out, out, fs::copy_options::recursive);
  const auto before = snapshot(out);
  RecordingReporter reporter;
  reporter.stop_after = [](const PrepEvent& event) {
    const auto* done = std::get_if<prep_event::StageFinished>(&event);
    return done != nullptr && done->stage == 3;
  };
  auto ran = run(options_for(generated_export(), out), reporter);
  ASSERT_FALSE(ran);
  const std::string text = format_tool_error(ran.error());
  EXPECT_EQ(ran.error().folder_left, FolderLeft::EarlierUnfinished) << text;
  EXPECT_NE(text.find("so it put that manifest back: it holds the files of an earlier run that "
                      "did not finish, as that run's record names them, and no finished "
                      "package. Run the same kestry prep again into " +
                      out.string() + " and it replaces them."),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("is as it was"), std::string::npos) << text;
  EXPECT_EQ(snapshot(out), before);
  std::string verdict;
  EXPECT_FALSE(recheck_passes(out, &verdict));
  EXPECT_NE(verdict.find("stopped before it finished"), std::string::npos) << verdict;
}

}  // namespace
}  // namespace kestry::folder_state_test
