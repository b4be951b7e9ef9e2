// An export and its package that went through a Mac (a "._" file beside every file, .DS_Store in
// every folder) or a Windows share (Thumbs.db and desktop.ini in every folder): the run reads
// the export as it was, the re-check passes the package (but for the "._" files beside the
// photos in images/, which a tool would load as photos: one failure, with the command that
// removes them), and the same run into that folder (once that command has run) passes again and
// leaves a package the re-check passes.

#include "project/generated_export.h"
#include "run/prep_command_line.h"
#include "run/recording_reporter.h"
#include "run/run_prep.h"
#include "verify/recheck.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;
using testing::RecordingReporter;

fs::path scratch() {
  static const fs::path root = testing::process_scratch_folder("desktop_files_oracle");
  return root;
}

fs::path generated_export() {
  const fs::path dir = scratch() / "export";
  if (!fs::exists(dir)) {
    EXPECT_TRUE(
        testing::generate_export(dir, "--frames 6 --photo-size 32 --cloud-points 500 > /dev/null"));
  }
  return dir;
}

enum class Desktop { Mac, Windows };

// What the Finder writes into a "._" file: an AppleDouble header and Finder information.
const std::string APPLE_DOUBLE = std::string("\x00\x05\x16\x07\x00\x02\x00\x00", 8) +
                                 "Mac OS X        " + std::string(4, '\0') + "Finder information";

// The files the desktop leaves in every folder at and below `root`, as it leaves them after a
// copy: beside every file, or one set per folder.
void leave_desktop_files(const fs::path& root, Desktop desktop) {
  std::vector<fs::path> folders = {root};
  std::vector<fs::path> files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::file_status status = it->symlink_status();
    if (fs::is_directory(status)) folders.push_back(it->path());
    if (fs::is_regular_file(status)) files.push_back(it->path());
  }
  if (desktop == Desktop::Mac) {
    for (const fs::path& file : files) {
      testing::write_bytes(file.parent_path() / ("._" + file.filename().string()), APPLE_DOUBLE);
    }
    for (const fs::path& folder : folders) testing::write_bytes(folder / ".DS_Store", "Bud1");
  } else {
    for (const fs::path& folder : folders) {
      testing::write_bytes(folder / "Thumbs.db", "thumbnail cache");
      testing::write_bytes(folder / "desktop.ini", "[.ShellClassInfo]\r\n");
    }
  }
}

bool holds_apple_double_of(const fs::path& folder, std::string_view ending) {
  return std::any_of(fs::directory_iterator(folder), fs::directory_iterator(), [&](const auto& e) {
    const std::string name = e.path().filename().string();
    return name.starts_with("._") && name.ends_with(ending);
  });
}

std::string failures_of(const VerifyReport& report) {
  return ::testing::PrintToString(report.failures);
}

TEST(DesktopFilesOracle, AnExportAndItsPackageThroughAMacOrAWindowsShare) {
  struct Row {
    std::string name;
    Desktop desktop;
    ImagesMode images;
  };
  const Row rows[] = {
      {"mac-copy", Desktop::Mac, ImagesMode::Copy},
      {"mac-none", Desktop::Mac, ImagesMode::None},
      {"windows-copy", Desktop::Windows, ImagesMode::Copy},
      {"windows-link", Desktop::Windows, ImagesMode::Link},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path export_dir = scratch() / (row.name + "-export");
    fs::copy(generated_export(), export_dir, fs::copy_options::recursive);
    leave_desktop_files(export_dir, row.desktop);
    PrepOptions options;
    options.export_dir = export_dir;
    options.out_dir = scratch() / (row.name + "-package");
    options.targets = available_targets();
    options.images = row.images;
    {
      RecordingReporter reporter;
      auto run = run_prep(options, "kestry prep x", reporter, testing::empty_environment());
      ASSERT_TRUE(run) << format_tool_error(run.error());
    }
    leave_desktop_files(options.out_dir, row.desktop);
    if (row.desktop == Desktop::Mac) {
      // The files the re-check finds by the end of their names now have a twin that sorts
      // before them.
      EXPECT_TRUE(holds_apple_double_of(options.out_dir / "surface", ".las"));
      EXPECT_TRUE(holds_apple_double_of(options.out_dir / "packages/pix4d", "_C1.cam"));
    }

    auto report = verify_existing_package(options.out_dir);
    ASSERT_TRUE(report) << format_tool_error(report.error());
    const bool apple_doubles_in_images =
        row.desktop == Desktop::Mac && row.images != ImagesMode::None;
    if (apple_doubles_in_images) {
      // A "._" file named like a photo is the one desktop file a tool given images/ would load:
      // one failure says how many there are and gives the command that removes them.
      EXPECT_EQ(recheck_verdict(*report), RecheckVerdict::Fail);
      ASSERT_EQ(report->failures.size(), 1u) << failures_of(*report);
      EXPECT_TRUE(report->failures[0].starts_with("images/*.jpg (against the manifest): ._C1_"))
          << report->failures[0];
      EXPECT_NE(report->failures[0].find(" more files named like photos that hold none"),
                std::string::npos)
          << report->failures[0];
      EXPECT_TRUE(report->failures[0].ends_with("Remove them all with: find " +
                                                (options.out_dir / "images").string() +
                                                " -name '._*' -type f -delete"))
          << report->failures[0];
    } else {
      EXPECT_EQ(recheck_verdict(*report), RecheckVerdict::Pass) << failures_of(*report);
    }

    // The same run into the folder: the "._" files named like photos in images/ are no run's,
    // so it refuses them, before it writes anything, with the same one command; once that has
    // run, the run passes and the desktop files elsewhere stay.
    if (apple_doubles_in_images) {
      RecordingReporter refused;
      auto result = run_prep(options, "kestry prep x", refused, testing::empty_environment());
      ASSERT_FALSE(result);
      const std::string text = format_tool_error(result.error());
      const std::size_t command = text.find("find ");
      ASSERT_NE(command, std::string::npos) << text;
      EXPECT_TRUE(refused.started_stages().empty());
      ASSERT_EQ(std::system(text.substr(command).c_str()), 0) << text;
      EXPECT_FALSE(holds_apple_double_of(options.out_dir / "images", ".jpg"));
    }
    RecordingReporter reporter;
    auto again = run_prep(options, "kestry prep x", reporter, testing::empty_environment());
    ASSERT_TRUE(again) << format_tool_error(again.error());
    EXPECT_EQ(recheck_verdict(again->report), RecheckVerdict::Pass) << failures_of(again->report);
    EXPECT_TRUE(fs::exists(options.out_dir / "packages" /
                           (row.desktop == Desktop::Mac ? ".DS_Store" : "Thumbs.db")));
    auto second = verify_existing_package(options.out_dir);
    ASSERT_TRUE(second) << format_tool_error(second.error());
    EXPECT_EQ(recheck_verdict(*second), RecheckVerdict::Pass) << failures_of(*second);
  }
}

}  // namespace
}  // namespace kestry
