/*
 * Exercises the two ends of the written-file record: taking digests when a run finishes, and
 * judging the same files again later. The first test hands digest_files_written a mixed list of
 * paths and compares the whole result, then asks for a file that is gone. The second puts one
 * small script in a fresh package per case, changes it in one way, and passes the package with its
 * recorded digests to check_files_written. Both use the three bytes "abc", whose SHA-256 is a
 * published constant, so the expected digests do not come from the code under test.
 */
#include "manifest/files_written.h"

#include "base/test_support.h"

#include <functional>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;

// SHA-256 of "abc", from the standard's own example.
constexpr std::string_view ABC = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST(FilesWritten, DigestsEveryFileButTheRecordedPhotosOnceInWritingOrder) {
  testing::TestFolder package("files-written");
  const fs::path readme = package.write("README.txt", "abc");
  const fs::path photo = package.write("images/C1_0001.jpg", "jpeg");
  const fs::path sums = package.write("images/SHA256SUMS.txt", "abc");
  // These ten bytes do not hash to "cafe". Finding "cafe" with size 10 in the result shows that
  // the digest came from the known map and the size from the disk.
  const fs::path cloud = package.write("surface/x_Scanner1.las", "not hashed");
  ImagesSection images;
  images.images.push_back(ImageRecord{.name = "C1_0001.jpg"});
  const std::map<fs::path, std::string, PathLess> known{{"surface/x_Scanner1.las", "cafe"}};

  // Five paths go in and three entries come out: the photo is dropped because the images section
  // names it, and the second readme because it is a repeat. The cloud stays ahead of the sums
  // file, as in the list.
  auto digests =
      digest_files_written(package.path(), {readme, photo, cloud, sums, readme}, &images, known);
  ASSERT_TRUE(digests) << format_tool_error(digests.error());
  const FileDigests expected{{"README.txt", std::string(ABC), 3},
                             {"surface/x_Scanner1.las", "cafe", 10},
                             {"images/SHA256SUMS.txt", std::string(ABC), 3}};
  EXPECT_EQ(*digests, expected);

  // With the file gone there is nothing to hash, so the call must return an error that names the
  // path, not a shorter list.
  fs::remove(readme);
  auto missing = digest_files_written(package.path(), {readme}, nullptr, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(format_tool_error(missing.error()).find(readme.string()) != std::string::npos, true)
      << format_tool_error(missing.error());
}

TEST(FilesWritten, EachChangeOfARecordedFileIsOneFailureNamingIt) {
  struct Case {
    std::string what;
    std::function<void(const testing::TestFolder&)> change;
    FileDigests recorded;
    std::string failure_start;  // empty: the package passes
  };
  const FileDigests script{{"packages/metashape/zo7_prep.py", std::string(ABC), 3}};
  const Case cases[] = {
      {"untouched", [](const testing::TestFolder&) {}, script, ""},
      {"no digests kept (an older manifest)",
       [](const testing::TestFolder& p) { p.write("packages/metashape/zo7_prep.py", "x"); },
       {},
       ""},
      {"replaced by a file of its size",
       [](const testing::TestFolder& p) { p.write("packages/metashape/zo7_prep.py", "abd"); },
       script,
       "packages/metashape/zo7_prep.py: the file is not the one the run wrote: its SHA-256 is "},
      {"replaced by a longer file",
       [](const testing::TestFolder& p) {
         p.write("packages/metashape/zo7_prep.py", "import os; os.system('rm -rf ~')");
       },
       script,
       "packages/metashape/zo7_prep.py: the file is not the one the run wrote: it holds 32 bytes "
       "where the run wrote 3"},
      {"cut short",
       [](const testing::TestFolder& p) { p.write("packages/metashape/zo7_prep.py", "ab"); },
       script,
       "packages/metashape/zo7_prep.py: the file is not the one the run wrote: it holds 2 bytes "
       "where the run wrote 3"},
      {"deleted",
       [](const testing::TestFolder& p) { fs::remove(p / "packages/metashape/zo7_prep.py"); },
       script,
       "packages/metashape/zo7_prep.py: the run wrote this file and the package does not hold"},
      {"a dangling link",
       [](const testing::TestFolder& p) {
         // The name must be free first: create_symlink throws when something already exists there.
         fs::remove(p / "packages/metashape/zo7_prep.py");
         fs::create_symlink("gone.py", p / "packages/metashape/zo7_prep.py");
       },
       script,
       "packages/metashape/zo7_prep.py: the run wrote this file and the package does not hold"},
      {"a folder in its place",
       [](const testing::TestFolder& p) {
         fs::remove(p / "packages/metashape/zo7_prep.py");
         p.mkdir("packages/metashape/zo7_prep.py");
       },
       script,
       "packages/metashape/zo7_prep.py: the run wrote a file here and the package holds "
       "something that is not a regular file"},
      {"a FIFO in its place",
       [](const testing::TestFolder& p) {
         fs::remove(p / "packages/metashape/zo7_prep.py");
         // Opening a FIFO for reading blocks until a writer comes, so this case finishes only if
         // the check looks at the file type before it opens anything.
         ASSERT_EQ(::mkfifo((p / "packages/metashape/zo7_prep.py").c_str(), 0600), 0);
       },
       script,
       "packages/metashape/zo7_prep.py: the run wrote a file here and the package holds "
       "something that is not a regular file"},
      {"a recorded path that climbs out",
       [](const testing::TestFolder&) {},
       {{"../outside.txt", std::string(ABC), 3}},
       "../outside.txt: the manifest records a written file outside the package"},
      {"an absolute recorded path",
       [](const testing::TestFolder&) {},
       {{"/etc/hostname", std::string(ABC), 3}},
       "/etc/hostname: the manifest records a written file outside the package"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for each case, so one case's change cannot reach the next.
    testing::TestFolder package("files-written");
    package.write("packages/metashape/zo7_prep.py", "abc");
    c.change(package);
    const std::vector<WrittenFileFailure> failures =
        check_files_written(package.path(), c.recorded);
    if (c.failure_start.empty()) {
      EXPECT_TRUE(failures.empty()) << failures.front().text;
      continue;
    }
    ASSERT_EQ(failures.size(), 1u) << failures.front().text;
    EXPECT_TRUE(failures[0].text.starts_with(c.failure_start)) << failures[0].text;
    // What is left at the file's place decides whether a run may write into the folder.
    const bool missing = c.what == "deleted" || c.what.starts_with("a recorded") ||
                         c.what.starts_with("an absolute");
    // A dangling link shares its message with the deleted file but still occupies the name, so it
    // counts as in the way. The two paths outside the package leave nothing at a place inside it,
    // so they do not.
    EXPECT_EQ(failures[0].in_the_way, !missing) << failures[0].text;
  }
}

}  // namespace
}  // namespace kestry
