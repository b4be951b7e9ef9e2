// An export and its package that went through a Mac (a "._" file beside every file, .DS_Store in
// every folder) or a Windows share (Thumbs.db and desktop.ini in every folder): the run reads
// the export as it was, the re-check passes the package (but for a "._" file beside a photo in
// images/, which a tool would load as a photo), and the same run into that folder passes again
// and leaves a package the re-check passes.

#include "project/generated_export.h"
#include "run/prep_command_line.h"
#include "run/recording_reporter.h"
#include "run/run_prep.h"
#include "verify/recheck.h"

#include <algorithm>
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
    if (row.desktop == Desktop::Mac && row.images != ImagesMode::None) {
      // A "._" file named like a photo is the one desktop file a tool given images/ would load.
      EXPECT_EQ(recheck_verdict(*report), RecheckVerdict::Fail);
      for (const std::string& failure : report->failures) {
        EXPECT_TRUE(failure.starts_with("images/*.jpg (against the manifest): ._C") &&
                    failure.find("a file the Finder of a Mac writes beside a photo") !=
                        std::string::npos)
            << failure;
      }
    } else {
      EXPECT_EQ(recheck_verdict(*report), RecheckVerdict::Pass) << failures_of(*report);
    }

    // The same run into the folder: images/ goes with its desktop files, the desktop files
    // elsewhere stay, and the package passes.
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
