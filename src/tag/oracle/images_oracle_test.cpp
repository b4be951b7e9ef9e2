// The images stage on a generated scanner export, checked with sha256sum, stat, exiftool and
// a JPEG stripper written apart in Python.
#include "base/platform.h"
#include "base/version.h"
#include "tag/images_stage.h"
#include "tag/oracle/generated_project.h"
#include "tag/oracle/oracle_support.h"
#include "tag/tag_job.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <stdlib.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;

using tag_oracle::shell_output;

using tag_oracle::quoted;

// The script's one trailing newline is dropped so that the result compares equal to a bare digest.
// The exit status is not looked at here: if the script fails, its error text comes back instead
// and matches no digest.
std::string python_stripped_digest(const fs::path& jpeg) {
  std::string out = shell_output(std::string(KESTRY_PYTHON) + " " +
                        quoted(fs::path(KESTRY_SOURCE_DIR) / "src/tag/oracle/appn_strip.py") + " " +
                        quoted(jpeg));
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The newline that stat prints stays in the result, so it is fit for comparing with another call
// of this function, not for parsing. Equal numbers mean one file only within a file system; the
// export copy and the package both lie under dir_.
std::string inode(const fs::path& p) { return shell_output("stat -c %i " + quoted(p)); }

// Every file under a folder with its SHA-256, as sha256sum prints them.
std::string tree_digest(const fs::path& folder) {
  // The cd makes the listed paths relative, sort fixes the order that find leaves open, and the
  // zero-separated names survive spaces. Names and contents count here; inodes and times do not.
  return shell_output("cd " + quoted(folder) + " && find . -type f -print0 | sort -z | xargs -0 sha256sum");
}

// The export is generated once into base_, and each test works on its own copy under dir_, so a
// test that rewrites photos cannot disturb the next. The raw capture is shared by them all.
class ImagesOracle : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp overwrites the six X characters in place, hence a string that can be written to.
    std::string pattern = (fs::temp_directory_path() / "kestry-images-oracle-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    base_ = pattern;
    // shell_output leaves the status alone when the pipe cannot be opened, so the start value of
    // -1 makes that case fail the check too.
    int status = -1;
    const std::string made =
        shell_output(std::string(KESTRY_PYTHON) + " " +
                quoted(fs::path(KESTRY_SOURCE_DIR) / "tools/gen_export.py") + " " +
                quoted(base_ / "export") + " --frames 3 --prj site --raw " + quoted(base_ / "raw"),
            &status);
    ASSERT_EQ(status, 0) << made;
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(base_, ec);
  }

  // A fresh copy of the generated export for one test, loaded.
  void SetUp() override {
    // Test names are unique within the suite, so the folders do not collide.
    dir_ = base_ / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(dir_);
    // cp prints nothing when it succeeds and shell_output captures error output as well, so an
    // empty text stands for success.
    ASSERT_EQ(shell_output("cp -a " + quoted(base_ / "export") + " " + quoted(dir_ / "export")), "");
    loaded_ = test::load_generated_run(dir_ / "export", base_ / "raw");
    ASSERT_TRUE(loaded_);
    // Three frames for each of the two cameras: 3 x 2 = 6.
    ASSERT_EQ(loaded_->project.frames.size(), 6u);
  }

  // Runs the stage on this test's copy. The run record points into loaded_, which must therefore
  // outlive the call. The environment is passed in, so each test decides whether KESTRY_DEV is
  // seen.
  Result<ImagesOutcome> stage(ImagesMode mode, const EnvLookup& env) {
    PrepOptions options;
    options.images = mode;
    return write_images_package(loaded_->run(), options, dir_ / "package", env, nullptr);
  }

  fs::path images() const { return dir_ / "package" / "images"; }
  // The photo in this test's copy of the export, which is the file an in-place run replaces.
  fs::path source(const Frame& frame) const {
    return dir_ / "export" / format_camera_id(frame.camera) / (frame.name() + ".jpg");
  }

  void expect_sha256sum_passes() {
    int status = -1;
    const std::string out =
        shell_output("cd " + quoted(images()) + " && sha256sum -c SHA256SUMS.txt", &status);
    EXPECT_EQ(status, 0) << out;
    // sha256sum checks just the names it finds in the list, so a photo left out of it would go
    // unnoticed; looking for each photo's own OK line closes that gap.
    for (const Frame& frame : loaded_->project.frames) {
      EXPECT_NE(out.find(image_output_name(frame) + ": OK"), std::string::npos) << out;
    }
  }

  // The stripped list read line by line, each digest against the Python stripper's.
  void expect_stripped_list_matches(const std::map<std::string, std::string>& originals) {
    std::istringstream lines(shell_output("cat " + quoted(images() / "SHA256SUMS.appn-stripped.txt")));
    std::string line;
    std::size_t count = 0;
    while (std::getline(lines, line)) {
      ++count;
      // A line is 64 hex digits, two spaces and the name, so the name starts at 64 + 2 = 66 and a
      // longer line has a name that is not empty. The assertion leaves this helper before the
      // slicing below.
      ASSERT_GT(line.size(), 66u);
      const std::string digest = line.substr(0, 64);
      const std::string name = line.substr(66);
      SCOPED_TRACE(name);
      EXPECT_EQ(line.substr(64, 2), "  ");
      EXPECT_EQ(python_stripped_digest(images() / name), digest);
      // With the check above, this ties three digests together: the listed one, the one of the
      // photo in the package, and the one of the source photo. Equal values mean that nothing
      // beyond the stripped segments changed.
      EXPECT_EQ(originals.at(name), digest);
    }
    // The loop checks the lines that are there, so a list that is too short would pass without
    // this count.
    EXPECT_EQ(count, loaded_->project.frames.size());
  }

  // The Python stripper's digest of every source photo before the run, by output name.
  std::map<std::string, std::string> original_stripped_digests() {
    std::map<std::string, std::string> digests;
    for (const Frame& frame : loaded_->project.frames) {
      digests[image_output_name(frame)] = python_stripped_digest(source(frame));
    }
    return digests;
  }

  static inline fs::path base_;
  fs::path dir_;
  std::unique_ptr<test::GeneratedRun> loaded_;
};

// Answers that no variable is set, so a KESTRY_DEV in the shell that runs the tests cannot make
// the in-place test be refused.
EnvLookup no_environment() {
  return [](const char*) { return std::optional<std::string>(); };
}

TEST_F(ImagesOracle, CopyModeChecksums) {
  const auto originals = original_stripped_digests();
  const std::string export_before = tree_digest(dir_ / "export");
  auto outcome = stage(ImagesMode::Copy, no_environment());
  ASSERT_TRUE(outcome) << format_tool_error(outcome.error());
  EXPECT_EQ(outcome->mode, "copy");
  expect_sha256sum_passes();
  expect_stripped_list_matches(originals);
  EXPECT_EQ(tree_digest(dir_ / "export"), export_before);
  // The loader appends Camera1's frames and then Camera2's, so this is a photo of the second
  // camera.
  const Frame& last = loaded_->project.frames.back();
  const std::string tags =
      shell_output("exiftool -s3 -IFD0:Software -XMP-x:XMPToolkit -XMP-Kestry:SourceName " +
          quoted(images() / image_output_name(last)));
  // With -s3 exiftool prints bare values, one a line, in the order asked. The version is spelt out
  // here, so this line has to change together with KESTRY_VERSION.
  EXPECT_EQ(tags, "kestry 0.1.4\nkestry 0.1.4\n" + last.name() + "\n");
}

TEST_F(ImagesOracle, LinkModeSharesInodes) {
  auto outcome = stage(ImagesMode::Link, no_environment());
  ASSERT_TRUE(outcome) << format_tool_error(outcome.error());
  EXPECT_EQ(outcome->mode, "link");
  for (const Frame& frame : loaded_->project.frames) {
    SCOPED_TRACE(frame.name());
    // stat does not follow symbolic links unless told to, so equal inodes mean a hard link; a copy
    // or a symbolic link would fail.
    EXPECT_EQ(inode(images() / image_output_name(frame)), inode(source(frame)));
  }
  expect_sha256sum_passes();
  expect_stripped_list_matches(original_stripped_digests());
}

TEST_F(ImagesOracle, InPlaceTagsTheExportsOwnPhotos) {
  // Taken before the stage, because an in-place run replaces the very files these digests are read
  // from.
  const auto originals = original_stripped_digests();
  std::map<std::string, std::string> inodes_before;
  for (const Frame& frame : loaded_->project.frames)
    inodes_before[frame.name()] = inode(source(frame));
  auto outcome = stage(ImagesMode::InPlace, no_environment());
  ASSERT_TRUE(outcome) << format_tool_error(outcome.error());
  EXPECT_EQ(outcome->mode, "in-place");
  EXPECT_EQ(outcome->section.export_files_rewritten, 6u);
  for (const Frame& frame : loaded_->project.frames) {
    SCOPED_TRACE(frame.name());
    const std::string now = inode(source(frame));
    // A new inode shows that the photo's name now leads to another file, rather than the old file
    // having been written over. The package's image must then be that same new file.
    EXPECT_NE(now, inodes_before[frame.name()]);
    EXPECT_EQ(now, inode(images() / image_output_name(frame)));
    const std::string tags =
        shell_output("exiftool -n -s3 -IFD0:Software -GPS:GPSLatitude -XMP-Kestry:SourceName " +
            quoted(source(frame)));
    std::istringstream lines(tags);
    std::string software, latitude, name;
    std::getline(lines, software);
    std::getline(lines, latitude);
    std::getline(lines, name);
    EXPECT_EQ(software, "kestry " + std::string(KESTRY_VERSION)) << tags;
    // EXIF keeps the latitude without a sign and the hemisphere in a separate tag, so -33.5 reads
    // back as 33.5 and is compared with the absolute value. The tolerance of 1e-9 degrees is about
    // 0.1 mm on the ground.
    EXPECT_NEAR(std::atof(latitude.c_str()), std::fabs(frame.latitude), 1e-9) << tags;
    EXPECT_EQ(name, frame.name()) << tags;
    EXPECT_EQ(python_stripped_digest(source(frame)), originals.at(image_output_name(frame)));
  }
  expect_sha256sum_passes();
  expect_stripped_list_matches(originals);
  // No temporary file is left beside the photos.
  EXPECT_EQ(shell_output("find " + quoted(dir_ / "export") + " -name '.*.tmp'"), "");
}

TEST_F(ImagesOracle, DevelopmentMachineLeavesTheExportByteIdentical) {
  const std::string before = tree_digest(dir_ / "export");
  // This test goes through the real process environment. The variable is cleared straight after
  // the stage, ahead of the assertions that can return early, so it does not leak into later
  // tests.
  ASSERT_EQ(::setenv("KESTRY_DEV", "1", 1), 0);
  auto outcome = stage(ImagesMode::InPlace, process_environment());
  ::unsetenv("KESTRY_DEV");
  ASSERT_FALSE(outcome);
  // The message is compared whole, so any change to its wording has to be made here too.
  EXPECT_EQ(format_tool_error(outcome.error()),
            "refused: --images in-place is refused because KESTRY_DEV is set in this environment "
            "(KESTRY_DEV=1). In-place tagging inserts EXIF and XMP into the export's OWN JPEGs, "
            "and on a development machine the exports are the corpus this tool is measured "
            "against: a corpus export that has been tagged once makes a later consumer test pass "
            "for the wrong reason - ODM keys its camera on the EXIF Make and Model - and makes "
            "`kestry verify` compare this tool's output against its own earlier output. Use "
            "--images copy, which writes tagged copies and never opens the export for writing. "
            "Unset KESTRY_DEV on a machine where tagging the export is the point.");
  EXPECT_EQ(tree_digest(dir_ / "export"), before);
  // The refusal has to come before the package folder is created, not just before the first photo
  // is touched.
  EXPECT_FALSE(fs::exists(dir_ / "package"));
}

}  // namespace
}  // namespace kestry
