// The LiDAR cloud of a package made with --images copy is a file of its own: an afternoon's
// scan of the same project copied over the morning's export by a writer that writes into the
// files already there (plain cp) leaves it as the morning's run wrote it. In the other modes the
// cloud is the export's own file under a second name, so the same copy changes the package's
// cloud too, and the re-check says that the export's cloud, the same file, was written over.

#include "cli_test_support.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using namespace kestry::testing;

constexpr std::string_view CLOUD = "surface/SITE_0315_Scanner1.las";
constexpr std::string_view EXPORT_CLOUD = "Scanner1/SITE_0315.las";

bool same_file(const fs::path& a, const fs::path& b) {
  struct stat sa {};
  struct stat sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

TEST(KestryOwnCloud, OnlyACopyPackagesCloudOutlivesTheExportsCloudWrittenOver) {
  const fs::path root = process_scratch_folder("own_cloud");
  ASSERT_TRUE(generate_export(root / "export", std::string(SMALL_EXPORT_ARGS) + " > /dev/null"));
  // The afternoon's scan of the same project: another cloud under the same name.
  ASSERT_TRUE(generate_export(root / "afternoon",
                              std::string(SMALL_EXPORT_ARGS) + " --seed 8 > /dev/null"));
  const fs::path export_cloud = root / "export" / EXPORT_CLOUD;
  const std::string morning = read_bytes(export_cloud);
  ASSERT_NE(read_bytes(root / "afternoon" / EXPORT_CLOUD), morning);

  struct Row {
    const char* images;
    bool own;  // the package's cloud is its own file
  };
  const Row rows[] = {{"copy", true}, {"link", false}, {"none", false}, {"in-place", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.images);
    const fs::path package = root / (std::string(row.images) + "-package");
    const Ran r =
        run_kestry("prep export --out " + package.filename().string() + " --images " + row.images,
                   root,
                   {.folder = root});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(read_bytes(package / CLOUD), morning);
    EXPECT_EQ(same_file(package / CLOUD, export_cloud), !row.own);
    const std::string readme = one_line(read_bytes(package / "README.txt"));
    EXPECT_NE(readme.find(row.own ? "surface/SITE_0315_Scanner1.las is this package's own copy "
                                    "of the export's cloud, Scanner1/SITE_0315.las"
                                  : "surface/SITE_0315_Scanner1.las is the export's own cloud, "
                                    "Scanner1/SITE_0315.las, under a second name: a hard link"),
              std::string::npos)
        << readme;
  }

  // cp writes into the file already there, as it does over a folder copied before.
  const Ran copied = run_command("cp -r " + shell_quote((root / "afternoon").string()) + "/. " +
                                     shell_quote((root / "export").string()) + "/",
                                 root);
  ASSERT_EQ(copied.code, 0) << copied.err;
  ASSERT_EQ(read_bytes(export_cloud), read_bytes(root / "afternoon" / EXPORT_CLOUD));

  for (const Row& row : rows) {
    SCOPED_TRACE(row.images);
    const fs::path package = root / (std::string(row.images) + "-package");
    EXPECT_EQ(read_bytes(package / CLOUD) == morning, row.own);
    const Ran recheck = run_kestry("verify " + package.filename().string(), root, {.folder = root});
    EXPECT_EQ(recheck.code, 1) << recheck.out << recheck.err;
    const std::string said = one_line(recheck.out + recheck.err);
    const std::string written_over =
        std::string(CLOUD) + ": the file is not the one the run wrote: it is the export's cloud, " +
        (root / "export" / EXPORT_CLOUD).string() +
        ", the same file under a second name (a hard link), and that was written over after the "
        "run";
    if (row.own) {
      EXPECT_EQ(said.find(std::string(CLOUD) + ":"), std::string::npos) << said;
    } else {
      EXPECT_NE(said.find(written_over), std::string::npos) << said;
    }
  }
}

}  // namespace
