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
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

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

// How many files the line "  removed {n} files of the earlier package ..., and {m} photos of
// that package ..." says went, n and m together; 0 when no such line was said.
std::size_t said_removed(const RecordingReporter& reporter) {
  for (const std::string& line : reporter.lines()) {
    if (!line.starts_with("  removed ") || line.find(" of the earlier package") == line.npos) {
      continue;
    }
    std::size_t count = std::stoul(line.substr(std::string_view("  removed ").size()));
    const std::size_t photos = line.find(", and ");
    if (photos != line.npos) count += std::stoul(line.substr(photos + 6));
    return count;
  }
  return 0;
}

// How many regular files of `before` are not in `after`.
std::size_t files_gone(const std::map<std::string, std::string>& before,
                       const std::map<std::string, std::string>& after) {
  std::size_t gone = 0;
  for (const auto& [path, what] : before) {
    if (what != "folder" && !after.contains(path)) ++gone;
  }
  return gone;
}

// A full run, then runs with other options into the same folder, each over the last one's
// package: every one passes, as does the re-check of what it leaves, and the export is as the
// generator wrote it, but for the photos' own tags where a run tagged them in place. The line
// that says how many of the earlier package's files went counts every one that did.
TEST(EarlierPackageOracle, RunsWithOtherOptionsIntoOneFolderEachPass) {
  const fs::path exp = earlier_scratch() / "export-of-one-folder";
  fs::copy(earlier_export(), exp, fs::copy_options::recursive);
  const fs::path out = earlier_scratch() / "one-folder";
  struct Step {
    std::string name;
    std::function<void(PrepOptions&)> set;
  };
  const std::vector<Step> steps = {
      {"every target, photos copied", [](PrepOptions&) {}},
      {"--for metashape", [](PrepOptions& o) { o.targets = {Target::Metashape}; }},
      {"--images link --masks none --surface link",
       [](PrepOptions& o) {
         o.images = ImagesMode::Link;
         o.masks = MasksMode::None;
         o.surface_package = false;
       }},
      {"--images none --for gis,odm",
       [](PrepOptions& o) {
         o.images = ImagesMode::None;
         o.targets = {Target::Gis, Target::Odm};
       }},
      {"--images in-place --masks static",
       [](PrepOptions& o) {
         o.images = ImagesMode::InPlace;
         o.masks = MasksMode::Static;
       }},
      {"every target, photos copied, again", [](PrepOptions&) {}},
  };
  auto export_before = snapshot(exp);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(steps[i].name);
    PrepOptions options = options_for(out);
    options.export_dir = exp;
    steps[i].set(options);
    const auto before = fs::exists(out) ? snapshot(out) : std::map<std::string, std::string>{};
    RecordingReporter reporter;
    auto result = run_prep(options, "kestry prep x", reporter, testing::empty_environment());
    ASSERT_TRUE(result) << format_tool_error(result.error()) << "\n"
                        << ::testing::PrintToString(reporter.lines());
    EXPECT_TRUE(said(reporter, "verify: PASS - "));
    EXPECT_EQ(said_removed(reporter), files_gone(before, snapshot(out)))
        << ::testing::PrintToString(reporter.lines());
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

// Runs with one masks mode after another into one folder: each leaves the mask folders of its own
// mode, with files in them, and no folder of another mode's, not even an empty one; the line
// that says how many of the earlier package's files went counts every file that was there
// before the run and is not after it, the masks of the mode before among them.
TEST(EarlierPackageOracle, AnotherMasksModeLeavesNoEmptyMaskFolder) {
  const fs::path out = earlier_scratch() / "masks-modes";
  const std::pair<MasksMode, std::string> modes[] = {{MasksMode::Ground, "ground"},
                                                     {MasksMode::PerFrame, "per-frame"},
                                                     {MasksMode::Rim, "rim"},
                                                     {MasksMode::Ground, "ground"},
                                                     {MasksMode::None, "none"}};
  for (const auto& [mode, name] : modes) {
    SCOPED_TRACE(name);
    PrepOptions options = options_for(out);
    options.masks = mode;
    const auto before = fs::exists(out) ? snapshot(out) : std::map<std::string, std::string>{};
    RecordingReporter reporter;
    auto result = run_prep(options, "kestry prep x", reporter, testing::empty_environment());
    ASSERT_TRUE(result) << format_tool_error(result.error()) << "\n"
                        << ::testing::PrintToString(reporter.lines());
    EXPECT_EQ(said_removed(reporter), files_gone(before, snapshot(out)))
        << ::testing::PrintToString(reporter.lines());
    auto rechecked = verify_existing_package(out);
    ASSERT_TRUE(rechecked) << format_tool_error(rechecked.error());
    EXPECT_EQ(recheck_verdict(*rechecked), RecheckVerdict::Pass)
        << ::testing::PrintToString(rechecked->failures);
    std::vector<std::string> empty;
    for (auto it = fs::recursive_directory_iterator(out); it != fs::recursive_directory_iterator();
         ++it) {
      if (it->is_directory() && fs::is_empty(it->path())) {
        empty.push_back(it->path().lexically_relative(out).generic_string());
      }
    }
    EXPECT_TRUE(empty.empty()) << ::testing::PrintToString(empty);
    EXPECT_EQ(fs::exists(out / "masks/ground"), name == "ground");
    EXPECT_EQ(fs::exists(out / "masks/per-frame"), name == "per-frame");
    EXPECT_EQ(fs::exists(out / "masks"), name != "none");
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

std::uint64_t inode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return static_cast<std::uint64_t>(info.st_ino);
}

// The photos of images/ by name (the two checksum lists left out).
std::vector<fs::path> package_photos(const fs::path& out) {
  std::vector<fs::path> photos;
  for (const auto& entry : fs::directory_iterator(out / "images")) {
    if (entry.path().extension() == ".jpg") photos.push_back(entry.path());
  }
  std::sort(photos.begin(), photos.end());
  return photos;
}

// The export's photo a package photo was made from: images/C1_<name>.jpg from Camera1/<name>.jpg.
fs::path export_photo(const fs::path& exp, const fs::path& photo) {
  const std::string name = photo.filename().string();
  return exp / (name.starts_with("C1_") ? "Camera1" : "Camera2") / name.substr(3);
}

void shell(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// images/ is held to the earlier manifest as every other folder is: a package photo changed or
// renamed since, a checksum list edited, a photo of the user's in a new --out, and the "._"
// files a Mac leaves beside the photos are refused by name before anything is written, the
// folder left byte for byte; the earlier package's own photos, unchanged (or one file with the
// export's photo), are replaced by a run in any images mode.
TEST(EarlierPackageOracle, ImagesIsHeldToTheEarlierManifestAsEveryFolderIs) {
  const auto flip_a_byte = [](const fs::path& file) {
    std::string bytes = testing::read_bytes(file);
    ASSERT_GT(bytes.size(), 200u);
    bytes[bytes.size() - 100] = static_cast<char>(bytes[bytes.size() - 100] ^ 1);
    fs::remove(file);  // saved as a file of its own, as an editor saves
    testing::write_bytes(file, bytes);
  };
  struct Row {
    std::string name;
    ImagesMode earlier;  // the earlier package's images mode
    bool fresh;          // --out holds no earlier package, only what the change puts there
    // Changes --out and gives the text the refusal names, or "" for a run that passes.
    std::function<std::string(const fs::path& out)> change;
  };
  const std::vector<Row> rows = {
      {"a package photo retouched",
       ImagesMode::Copy,
       false,
       [&](const fs::path& out) {
         const fs::path photo = package_photos(out).front();
         flip_a_byte(photo);
         return "images/" + photo.filename().string() +
                " (it was changed after the earlier run wrote it: its SHA-256 is not the one "
                "kestry-manifest.json records)";
       }},
      {"a package photo rated",
       ImagesMode::Copy,
       false,
       [&](const fs::path& out) {
         const fs::path photo = package_photos(out).back();
         shell("exiftool -q -overwrite_original -XMP-xmp:Rating=5 " +
               testing::shell_quote(photo.string()));
         return "images/" + photo.filename().string() + " (it was changed after the earlier run";
       }},
      {"a package photo renamed",
       ImagesMode::Copy,
       false,
       [&](const fs::path& out) {
         const fs::path photo = package_photos(out).front();
         const fs::path renamed = photo.parent_path() / ("best-" + photo.filename().string());
         fs::rename(photo, renamed);
         return "images/" + renamed.filename().string() +
                " (the earlier package's kestry-manifest.json does not list it)";
       }},
      {"a linked package photo retouched into a file of its own",
       ImagesMode::Link,
       false,
       [&](const fs::path& out) {
         const fs::path photo = package_photos(out).front();
         flip_a_byte(photo);
         return "images/" + photo.filename().string() + " (it was changed after the earlier run";
       }},
      {"a checksum list edited",
       ImagesMode::Copy,
       false,
       [&](const fs::path& out) {
         testing::write_bytes(out / "images/SHA256SUMS.txt",
                              testing::read_bytes(out / "images/SHA256SUMS.txt") + "\n");
         return std::string(
             "images/SHA256SUMS.txt (it was changed after the earlier run wrote it: its size");
       }},
      {"a photo of the user's in a new --out",
       ImagesMode::Copy,
       true,
       [&](const fs::path& out) {
         fs::create_directories(out / "images");
         fs::copy_file(package_photos(earlier_package()).front(), out / "images/C1_mine.jpg");
         return std::string(
             "images/C1_mine.jpg (no kestry-manifest.json in the folder says which run wrote "
             "it)");
       }},
      {"a Mac's \"._\" file beside every photo",
       ImagesMode::Copy,
       false,
       [&](const fs::path& out) {
         const std::vector<fs::path> photos = package_photos(out);
         for (const fs::path& photo : photos) {
           testing::write_bytes(photo.parent_path() / ("._" + photo.filename().string()),
                                "Mac OS X Finder information");
         }
         return "images/._" + photos.front().filename().string() + " and " +
                std::to_string(photos.size() - 1) + " more files named like photos that hold none";
       }},
      {"unchanged copied photos, then linked", ImagesMode::Copy, false, {}},
      {"unchanged linked photos, then copied", ImagesMode::Link, false, {}},
      {"unchanged photos tagged in place, then copied", ImagesMode::InPlace, false, {}},
      {"a linked photo a program saved into, one file with the export's",
       ImagesMode::Link,
       false,
       [&](const fs::path& out) {
         shell("exiftool -q -overwrite_original_in_place -XMP-xmp:Rating=3 " +
               testing::shell_quote(package_photos(out).front().string()));
         return std::string();
       }},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    const fs::path exp = earlier_scratch() / ("images-export-" + std::to_string(i));
    const fs::path out = earlier_scratch() / ("images-" + std::to_string(i));
    fs::remove_all(exp);
    fs::remove_all(out);
    fs::copy(earlier_export(), exp, fs::copy_options::recursive);
    PrepOptions options = options_for(out);
    options.export_dir = exp;
    options.targets = {Target::Metashape};
    if (!row.fresh) {
      PrepOptions first = options;
      first.images = row.earlier;
      RecordingReporter reporter;
      auto made = run_prep(first, "kestry prep x", reporter, testing::empty_environment());
      ASSERT_TRUE(made) << format_tool_error(made.error());
    }
    const std::string named = row.change ? row.change(out) : std::string();
    // The next run asks for another images mode, so that each photo it writes shows.
    options.images = row.earlier == ImagesMode::Copy ? ImagesMode::Link : ImagesMode::Copy;
    const auto before = snapshot(out);
    const auto export_before = snapshot(exp);
    RecordingReporter reporter;
    auto result = run_prep(options, "kestry prep x", reporter, testing::empty_environment());
    EXPECT_EQ(snapshot(exp), export_before);
    if (!named.empty()) {
      if (result) {
        ADD_FAILURE() << "passed";
        continue;
      }
      ASSERT_TRUE(std::holds_alternative<ToolError::Refused>(result.error().value))
          << format_tool_error(result.error());
      const std::string text = format_tool_error(result.error());
      EXPECT_NE(text.find(named), std::string::npos) << text;
      EXPECT_NE(text.find("written and removed nothing"), std::string::npos) << text;
      EXPECT_TRUE(reporter.started_stages().empty());
      EXPECT_EQ(snapshot(out), before);
      if (text.find("._") == std::string::npos) continue;
      // The one command the refusal gives removes them, and the same run then passes.
      const std::size_t command = text.find("find ");
      ASSERT_NE(command, std::string::npos) << text;
      shell(text.substr(command));
      RecordingReporter again;
      auto passed = run_prep(options, "kestry prep x", again, testing::empty_environment());
      ASSERT_TRUE(passed) << format_tool_error(passed.error());
      continue;
    }
    ASSERT_TRUE(result) << format_tool_error(result.error()) << "\n"
                        << ::testing::PrintToString(reporter.lines());
    auto rechecked = verify_existing_package(out);
    ASSERT_TRUE(rechecked) << format_tool_error(rechecked.error());
    EXPECT_EQ(recheck_verdict(*rechecked), RecheckVerdict::Pass)
        << ::testing::PrintToString(rechecked->failures);
    // Every earlier photo was replaced by this run's: a link to the export's photo, or a tagged
    // copy of its own.
    const std::vector<fs::path> photos = package_photos(out);
    EXPECT_EQ(photos.size(), result->report.images_checked);
    for (const fs::path& photo : photos) {
      SCOPED_TRACE(photo.filename().string());
      const bool linked = inode_of(photo) == inode_of(export_photo(exp, photo));
      EXPECT_EQ(linked, options.images == ImagesMode::Link);
    }
  }
}

}  // namespace
}  // namespace kestry
