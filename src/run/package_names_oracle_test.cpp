// Whole prep runs on generated exports the way a new user makes them: from a relative export path
// with --images none, read back from another working folder; and with a project name and photo
// names holding quotes, accents and a line break, read by xmllint, ogrinfo and Python's json.

#include "project/generated_export.h"
#include "run/recording_reporter.h"
#include "run/run_prep.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;

fs::path names_fixture_root() {
  static const fs::path root = [] {
    fs::path r = kestry::testing::process_scratch_folder("package_names_oracle");
    return r;
  }();
  return root;
}

// Runs the check from `working_folder`, so relative paths in the package resolve from there.
int run_check(const fs::path& working_folder, const std::string& args) {
  const std::string command =
      "cd " + testing::shell_quote(working_folder.string()) + " && " +
      std::string(KESTRY_PYTHON) + " " +
      testing::shell_quote(std::string(KESTRY_SOURCE_DIR) + "/src/emit/package_oracle_check.py") +
      " " + args;
  return std::system(command.c_str());
}

// The working folder of the process for one scope, put back when it ends.
class WorkingFolder {
 public:
  explicit WorkingFolder(const fs::path& folder) : saved_(fs::current_path()) {
    fs::current_path(folder);
  }
  ~WorkingFolder() { fs::current_path(saved_); }
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

 private:
  fs::path saved_;
};

TEST(PackageNamesOracle, ARelativeExportWithImagesNoneResolvesFromAnotherFolder) {
  const fs::path root = names_fixture_root() / "relative";
  ASSERT_TRUE(testing::generate_export(root / "exports" / "site",
                                       "--frames 6 --photo-size 32 --cloud-points 500"));
  fs::create_directories(root / "work");
  fs::create_directories(root / "elsewhere");
  {
    // As in `cd work && kestry prep ../exports/site --out pkg --images none`.
    WorkingFolder in(root / "work");
    PrepOptions options;
    options.export_dir = "../exports/site";
    options.out_dir = "pkg";
    options.images = ImagesMode::None;
    options.targets = {Target::ContextCapture, Target::OpenMvg};
    testing::RecordingReporter reporter;
    auto run = run_prep(options,
                        "kestry prep ../exports/site --out pkg --images none",
                        reporter,
                        testing::empty_environment());
    ASSERT_TRUE(run) << to_text(run.error());
  }
  const fs::path package = root / "work" / "pkg";
  // From the package root, where the runbooks have the user start, and from an unrelated folder.
  for (const fs::path& from : {package, root / "elsewhere"}) {
    SCOPED_TRACE(from.string());
    EXPECT_EQ(run_check(from, "photos " + testing::shell_quote(package.string()) + " 12"), 0);
  }
}

TEST(PackageNamesOracle, HostileNamesGiveFilesEveryReaderReads) {
  const fs::path root = names_fixture_root() / "hostile";
  // A project name (the .PosC file name) with quotes, an accent and a line feed, and photo names
  // with a double quote, an apostrophe and an accent. The accent keeps the EXIF route closed, so
  // the photos are linked. The CSV carriers and geo.txt refuse the quote; the XML, KML and JSON
  // files carry it.
  const std::string project = "Site \"N\xC3\xB8rd\"\n0315";
  const std::string suffix = "_\"d'\xC3\xA9t\xC3\xA9\"";
  const fs::path export_dir = root / "export";
  ASSERT_TRUE(testing::generate_export(export_dir,
                                       "--frames 6 --photo-size 32 --cloud-points 500 --prj " +
                                           testing::shell_quote(project) + " --name-suffix " +
                                           testing::shell_quote(suffix)));
  PrepOptions options;
  options.export_dir = export_dir;
  options.out_dir = root / "pkg";
  options.images = ImagesMode::Link;
  options.targets.assign(ALL_TARGETS.begin(), ALL_TARGETS.end());
  testing::RecordingReporter reporter;
  auto run = run_prep(options, "kestry prep x", reporter, testing::empty_environment());
  ASSERT_TRUE(run) << to_text(run.error());
  for (const char* file : {"packages/contextcapture/blocks.xml",
                           "packages/gis/cameras.kml",
                           "footprints.kml",
                           "packages/openmvg/sfm_data.json",
                           "README.txt"}) {
    SCOPED_TRACE(file);
    EXPECT_TRUE(fs::exists(options.out_dir / file));
  }
  // No line of a plain-text file starts inside the project name.
  for (const char* file : {"README.txt", "verify/las_check_points.csv"}) {
    SCOPED_TRACE(file);
    for (const std::string& line : testing::read_lines(options.out_dir / file)) {
      EXPECT_FALSE(line.starts_with("0315")) << line;
    }
  }
  EXPECT_EQ(run_check(root, "readers " + testing::shell_quote(options.out_dir.string())), 0);
}

// With --images in-place or copy the project name reaches every photo's EXIF Model, which holds
// 7-bit ASCII only: a dry run says so, and a full run stops before it writes anything.
TEST(PackageNamesOracle, AProjectNameExifCannotCarryIsRefusedBeforeAnythingIsWritten) {
  const fs::path root = names_fixture_root() / "exif";
  const fs::path export_dir = root / "export";
  ASSERT_TRUE(testing::generate_export(
      export_dir, "--frames 6 --photo-size 32 --cloud-points 300 --prj SIT\xC3\x89_0315"));
  for (bool dry_run : {true, false}) {
    SCOPED_TRACE(dry_run ? "dry run" : "full run");
    PrepOptions options;
    options.export_dir = export_dir;
    options.out_dir = root / (dry_run ? "dry" : "full");
    options.images = ImagesMode::Copy;
    options.dry_run = dry_run;
    testing::RecordingReporter reporter;
    auto run = run_prep(options, "kestry prep x", reporter, testing::empty_environment());
    ASSERT_FALSE(run);
    const std::string text = to_text(run.error());
    EXPECT_TRUE(text.starts_with("refused: --images copy: the project name \"SIT\xC3\x89_0315\" is "
                                 "not 7-bit ASCII"))
        << text;
    EXPECT_NE(text.find("Rename " + (export_dir / "Camera1" / "SIT\xC3\x89_0315_Camera1.PosC")
                                        .string()),
              std::string::npos)
        << text;
    EXPECT_FALSE(fs::exists(options.out_dir));
  }
}

}  // namespace
}  // namespace kestry
