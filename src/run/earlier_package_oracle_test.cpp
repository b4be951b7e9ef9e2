// A run into a folder that holds an earlier package: the earlier run's files go before the new
// run writes, so a run with another option passes there and so does the re-check of its
// package; what no earlier manifest vouches for is refused before anything is written.

#include "base/sha256.h"
#include "manifest/manifest.h"
#include "manifest/manifest_json.h"
#include "project/generated_export.h"
#include "run/prep_command_line.h"
#include "run/recording_reporter.h"
#include "run/run_prep.h"
#include "verify/recheck.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;
using testing::RecordingReporter;

fs::path earlier_scratch() {
  static const fs::path root = testing::process_scratch_folder("earlier_package_oracle");
  return root;
}

fs::path earlier_export() {
  const fs::path dir = earlier_scratch() / "export";
  if (!fs::exists(dir)) {
    EXPECT_TRUE(testing::generate_export(
        dir, "--scenario tm-metre --frames 6 --photo-size 32 --cloud-points 500"));
  }
  return dir;
}

// Every entry below `dir` (links not followed) with the SHA-256 of what a file holds.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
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

PrepOptions options_for(const fs::path& out) {
  PrepOptions o;
  o.export_dir = earlier_export();
  o.out_dir = out;
  o.targets = available_targets();
  return o;
}

// A finished package of a run with every target and the photos copied, made once.
fs::path earlier_package() {
  static const fs::path made = [] {
    const fs::path out = earlier_scratch() / "earlier";
    RecordingReporter reporter;
    auto first =
        run_prep(options_for(out), "kestry prep x", reporter, testing::empty_environment());
    EXPECT_TRUE(first) << format_tool_error(first.error());
    return out;
  }();
  return made;
}

bool said(const RecordingReporter& reporter, std::string_view start) {
  const auto lines = reporter.lines();
  return std::any_of(
      lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(start); });
}

// A full run, then runs with other options into the same folder, each over the last one's
// package: every one passes, as does the re-check of what it leaves, and the export is as the
// generator wrote it, but for the photos' own tags where a run tagged them in place.
TEST(EarlierPackageOracle, RunsWithOtherOptionsIntoOneFolderEachPass) {
  const fs::path exp = earlier_scratch() / "export-of-one-folder";
  fs::copy(earlier_export(), exp, fs::copy_options::recursive);
  const fs::path out = earlier_scratch() / "one-folder";
  struct Step {
    std::string name;
    std::function<void(PrepOptions&)> set;
    bool drops_targets;  // the run writes no file of targets the last one wrote
  };
  const std::vector<Step> steps = {
      {"every target, photos copied", [](PrepOptions&) {}, false},
      {"--for metashape", [](PrepOptions& o) { o.targets = {Target::Metashape}; }, true},
      {"--images link --masks none --surface link",
       [](PrepOptions& o) {
         o.images = ImagesMode::Link;
         o.masks = MasksMode::None;
         o.surface_package = false;
       },
       false},
      {"--images none --for gis,odm",
       [](PrepOptions& o) {
         o.images = ImagesMode::None;
         o.targets = {Target::Gis, Target::Odm};
       },
       true},
      {"--images in-place --masks static",
       [](PrepOptions& o) {
         o.images = ImagesMode::InPlace;
         o.masks = MasksMode::Static;
       },
       false},
      {"every target, photos copied, again", [](PrepOptions&) {}, false},
  };
  auto export_before = snapshot(exp);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(steps[i].name);
    PrepOptions options = options_for(out);
    options.export_dir = exp;
    steps[i].set(options);
    RecordingReporter reporter;
    auto result = run_prep(options, "kestry prep x", reporter, testing::empty_environment());
    ASSERT_TRUE(result) << format_tool_error(result.error()) << "\n"
                        << ::testing::PrintToString(reporter.lines());
    EXPECT_TRUE(said(reporter, "verify: PASS - "));
    EXPECT_EQ(said(reporter, "  removed "), steps[i].drops_targets);
    auto rechecked = verify_existing_package(out);
    ASSERT_TRUE(rechecked) << format_tool_error(rechecked.error());
    EXPECT_EQ(recheck_verdict(*rechecked), RecheckVerdict::Pass)
        << ::testing::PrintToString(rechecked->failures);
    if (options.images == ImagesMode::InPlace) {
      export_before = snapshot(exp);
    } else {
      EXPECT_EQ(snapshot(exp), export_before);
    }
  }
}

// A folder whose package folders hold what no earlier run vouches for: the run with another
// option is refused before it writes or removes anything, naming the file and why.
TEST(EarlierPackageOracle, WhatNoEarlierRunVouchesForIsRefusedBeforeAnythingIsWritten) {
  const fs::path earlier = earlier_package();
  const auto flip_a_byte = [](const fs::path& file) {
    std::string bytes = testing::read_bytes(file);
    ASSERT_FALSE(bytes.empty());
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 1);
    testing::write_bytes(file, bytes);
  };
  const auto digests_dropped = [](const fs::path& manifest_file) {
    auto manifest = read_manifest_json(testing::read_bytes(manifest_file));
    ASSERT_TRUE(manifest);
    manifest->sha256_of_every_file_written.clear();
    auto text = write_manifest_json(*manifest);
    ASSERT_TRUE(text);
    testing::write_bytes(manifest_file, *text);
  };
  struct Row {
    std::string name;
    std::function<void(const fs::path&)> change;
    std::string named;  // the file the refusal names, with why
  };
  const std::vector<Row> rows = {
      {"a file of the user's in a target's folder",
       [](const fs::path& p) { testing::write_bytes(p / "packages/metashape/notes.txt", "mine"); },
       "packages/metashape/notes.txt (the earlier package's kestry-manifest.json does not list "
       "it)"},
      {"an earlier file edited to another size",
       [](const fs::path& p) {
         testing::write_bytes(p / "frames.csv", testing::read_bytes(p / "frames.csv") + "x\n");
       },
       "frames.csv (it was changed after the earlier run wrote it: its size is not the one "
       "kestry-manifest.json records)"},
      {"an earlier file edited in place",
       [&](const fs::path& p) { flip_a_byte(p / "verify/roundtrip.txt"); },
       "verify/roundtrip.txt (it was changed after the earlier run wrote it: its SHA-256 is not "
       "the one kestry-manifest.json records)"},
      {"a manifest that keeps no digests",
       [&](const fs::path& p) { digests_dropped(p / MANIFEST_FILE_NAME); },
       "frames.csv (kestry-manifest.json in the folder keeps no digest of the files its run "
       "wrote"},
      {"no manifest",
       [](const fs::path& p) { fs::remove(p / MANIFEST_FILE_NAME); },
       "footprints.kml (no kestry-manifest.json in the folder says which run wrote it)"},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    const fs::path out = earlier_scratch() / ("row-" + std::to_string(i));
    fs::copy(earlier, out, fs::copy_options::recursive);
    row.change(out);
    const auto before = snapshot(out);
    PrepOptions options = options_for(out);
    options.targets = {Target::Metashape};
    RecordingReporter reporter;
    auto result = run_prep(options, "kestry prep x", reporter, testing::empty_environment());
    ASSERT_FALSE(result);
    ASSERT_TRUE(std::holds_alternative<ToolError::Refused>(result.error().value))
        << format_tool_error(result.error());
    const std::string text = format_tool_error(result.error());
    EXPECT_NE(text.find(row.named), std::string::npos) << text;
    EXPECT_NE(text.find("this run has written and removed nothing"), std::string::npos) << text;
    EXPECT_TRUE(reporter.started_stages().empty());
    EXPECT_EQ(snapshot(out), before);
  }
}

}  // namespace
}  // namespace kestry
