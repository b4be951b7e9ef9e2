// `kestry verify` on the paths a user types: a package named through a link to its folder
// passes as the folder itself does, and a folder of the package that may not be searched is
// reported as such, not as a file deleted.

#include "cli_test_support.h"
#include "project/generated_export.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using kestry::testing::held_to_permission_bits;
using kestry::testing::process_scratch_folder;
using kestry::testing::Ran;
using kestry::testing::read_bytes;
using kestry::testing::run_kestry;
using kestry::testing::shell_quote;

// A package written by `kestry prep`, once for the tests here.
const fs::path& package() {
  static const fs::path pkg = [] {
    const fs::path root = process_scratch_folder("verify_paths");
    const fs::path exp = root / "export";
    const fs::path out = root / "package";
    if (!kestry::testing::generate_export(
            exp, "--frames 5 --photo-size 32 --cloud-points 500 > /dev/null")) {
      return fs::path();
    }
    const Ran prep = run_kestry(
        "prep " + shell_quote(exp.string()) + " --out " + shell_quote(out.string()), root);
    EXPECT_EQ(prep.code, 0) << prep.out;
    return prep.code == 0 ? out : fs::path();
  }();
  return pkg;
}

TEST(KestryVerifyPaths, APackageNamedThroughALinkToItsFolderPasses) {
  const fs::path& pkg = package();
  ASSERT_FALSE(pkg.empty());
  const fs::path current = process_scratch_folder("verify_paths") / "current";
  fs::create_directory_symlink(pkg, current);
  for (const std::string& given : {pkg.string(), current.string(), current.string() + "/"}) {
    SCOPED_TRACE(given);
    const Ran r =
        run_kestry("verify " + shell_quote(given), process_scratch_folder("verify_paths"));
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(r.out.starts_with("PASS: verify: PASS - ")) << r.out;
  }
}

TEST(KestryVerifyPaths, AFolderThatMayNotBeSearchedIsSaidSo) {
  const fs::path& pkg = package();
  ASSERT_FALSE(pkg.empty());
  const std::optional<std::string> held = held_to_permission_bits();
  if (!held) GTEST_SKIP() << "running as root without setpriv, so permission bits cannot be held";
  const std::string& prefix = *held;
  const fs::path copy = process_scratch_folder("verify_paths") / "unsearchable";
  fs::copy(pkg, copy, fs::copy_options::recursive);
  fs::permissions(copy / "verify", fs::perms::none);
  const Ran r = run_kestry("verify " + shell_quote(copy.string()),
                           process_scratch_folder("verify_paths"),
                           {.prefix = prefix});
  fs::permissions(copy / "verify", fs::perms::owner_all);
  // The wrapper really held the bits: otherwise this test would prove nothing.
  ASSERT_FALSE(r.out.starts_with("PASS")) << r.out;
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_TRUE(r.out.starts_with("FAILED: verification failed: ")) << r.out;
  EXPECT_NE(r.out.find("verify/verify.json: the run wrote this file and it cannot be looked at: "
                       "Permission denied (os error 13); a folder on its way may not be searched"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("deleted, moved, or a link to nothing"), std::string::npos) << r.out;
}

// An export behind a folder that may not be searched is still there: the package is said to be
// uncheckable against it for that reason, never that the export is gone.
TEST(KestryVerifyPaths, AnExportBehindAFolderThatMayNotBeSearchedIsNotCalledUnreachable) {
  const std::optional<std::string> held = held_to_permission_bits();
  if (!held) GTEST_SKIP() << "running as root without setpriv, so permission bits cannot be held";
  const fs::path root = process_scratch_folder("verify_paths") / "locked-export";
  const fs::path behind = root / "behind";
  const fs::path exp = behind / "export";
  const fs::path out = root / "package";
  ASSERT_TRUE(kestry::testing::generate_export(
      exp, "--frames 5 --photo-size 32 --cloud-points 500 > /dev/null"));
  const Ran prep =
      run_kestry("prep " + shell_quote(exp.string()) + " --out " + shell_quote(out.string()), root);
  ASSERT_EQ(prep.code, 0) << prep.out;
  fs::permissions(behind, fs::perms::none);
  const Ran r = run_kestry("verify " + shell_quote(out.string()), root, {.prefix = *held});
  fs::permissions(behind, fs::perms::owner_all);
  ASSERT_FALSE(r.out.starts_with("PASS")) << r.out;
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.out.find(exp.string() + ": the export cannot be looked at: Permission denied"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("images/*.jpg (against the manifest): the export " + exp.string() +
                       " cannot be looked at: Permission denied"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("not reachable"), std::string::npos) << r.out;
}

// An export typed through a link and then ".." ("jobs/today/../export", `today` a link to another
// disk's folder) is read by the system from the link's target. The run records that folder,
// where the photos it read are: the carriers of an --images none package name them there, and
// the re-checks of that package and of a copy package, run from elsewhere, find the export.
TEST(KestryVerifyPaths, AnExportTypedThroughALinkAndDotDotIsRecordedAsTheFolderRead) {
  const fs::path root = process_scratch_folder("verify_paths") / "link-dot-dot";
  const fs::path disk = root / "disk";
  const fs::path exp = disk / "export";
  ASSERT_TRUE(kestry::testing::generate_export(
      exp, "--frames 5 --photo-size 32 --cloud-points 500 > /dev/null"));
  fs::create_directories(disk / "day");
  fs::create_directories(root / "jobs");
  fs::create_directory_symlink("../disk/day", root / "jobs" / "today");
  const std::string typed = "jobs/today/../export";
  ASSERT_TRUE(fs::is_directory(root / typed));
  ASSERT_FALSE(fs::exists(root / "jobs" / "export"));

  for (const std::string images : {"none", "copy"}) {
    SCOPED_TRACE(images);
    const fs::path out = root / ("package-" + images);
    const Ran prep = run_kestry("prep " + typed + " --out " + shell_quote(out.string()) +
                                    " --images " + images + " --masks none",
                                root,
                                {.folder = root});
    ASSERT_EQ(prep.code, 0) << prep.out << prep.err;
    const std::string manifest = read_bytes(out / "kestry-manifest.json");
    EXPECT_NE(manifest.find("\"absolute_path\": \"" + exp.string() + "\""), std::string::npos)
        << manifest.substr(0, 2000);
    EXPECT_EQ(manifest.find((root / "jobs" / "export").string()), std::string::npos);
    if (images == "none") {
      // ContextCapture's block names each photo by its full path in the export.
      const std::string block = read_bytes(out / "packages" / "contextcapture" / "blocks.xml");
      EXPECT_NE(block.find("<ImagePath>" + (exp / "Camera1").string() + "/"), std::string::npos)
          << block.substr(0, 2000);
    }
    const Ran checked = run_kestry("verify " + shell_quote(out.string()), root, {.folder = disk});
    EXPECT_EQ(checked.code, 0) << checked.out << checked.err;
    EXPECT_EQ(checked.out.find("not checked"), std::string::npos) << checked.out;
  }
}

// The photos of an --images none package stay in the export: a photo its carriers name that the
// export has lost since (culled, left out of a copy) fails the re-check, named; an export that is
// not reachable is said to be unchecked, and fails nothing by itself.
TEST(KestryVerifyPaths, ANonePackageFailsOnAPhotoItsExportLost) {
  const fs::path root = process_scratch_folder("verify_paths") / "none-lost";
  const fs::path exp = root / "export";
  const fs::path out = root / "package";
  ASSERT_TRUE(kestry::testing::generate_export(
      exp, "--frames 5 --photo-size 32 --cloud-points 500 > /dev/null"));
  const Ran prep = run_kestry("prep " + shell_quote(exp.string()) + " --out " +
                                  shell_quote(out.string()) + " --images none --masks none",
                              root);
  ASSERT_EQ(prep.code, 0) << prep.out << prep.err;
  Ran r = run_kestry("verify " + shell_quote(out.string()), root);
  ASSERT_EQ(r.code, 0) << r.out;

  std::vector<fs::path> photos;
  for (const auto& entry : fs::directory_iterator(exp / "Camera2")) {
    if (entry.path().extension() == ".jpg") photos.push_back(entry.path());
  }
  std::sort(photos.begin(), photos.end());
  ASSERT_FALSE(photos.empty());
  const fs::path culled = photos.back();
  fs::rename(culled, root / "culled.jpg");
  r = run_kestry("verify " + shell_quote(out.string()), root);
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.out.find(culled.string() +
                       ": the package was made with --images none, so its "
                       "carriers send the photogrammetry tool to this photo of the export, and it "
                       "is not there; put the photo back, or run kestry prep again on the export "
                       "as it is now"),
            std::string::npos)
      << r.out;
  fs::rename(root / "culled.jpg", culled);

  fs::rename(exp, root / "export-away");
  r = run_kestry("verify " + shell_quote(out.string()), root);
  fs::rename(root / "export-away", exp);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("not checked: the export " + exp.string() +
                       " is not reachable, so this re-check could not look for the "),
            std::string::npos)
      << r.out;
}

}  // namespace
