// `kestry verify` gives one verdict on a package made with --raw, whichever folder it is started
// in: the raw capture the run read is the one hashed again, even when --raw was typed relative
// and the re-check's own folder holds another day's raw capture under the same name.

#include "cli_test_support.h"
#include "project/generated_export.h"

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;
using namespace kestry::testing;

// The GNSS log's fix quality changed on every line, as another day's log differs.
void change_gnss_log(const fs::path& rtk) {
  std::string text = read_bytes(rtk);
  for (std::size_t at = 0; (at = text.find(",4,", at)) != std::string::npos; at += 3) {
    text.replace(at, 3, ",5,");
  }
  ASSERT_NE(text, read_bytes(rtk)) << rtk;
  write_bytes(rtk, text);
}

TEST(KestryRecheckRaw, TheRawCaptureTheRunReadIsCheckedFromAnyFolder) {
  const fs::path root = kestry::testing::process_scratch_folder("recheck_raw");
  const fs::path site = root / "site";
  const fs::path elsewhere = root / "elsewhere";
  const fs::path next_day = root / "next-day";
  ASSERT_TRUE(
      kestry::testing::generate_export(site / "export",
                                       "--frames 5 --photo-size 32 --cloud-points 500 --raw " +
                                           shell_quote((site / "raw").string()) + " > /dev/null"));
  fs::create_directories(elsewhere);
  fs::create_directories(next_day);
  fs::copy(site / "raw", next_day / "raw", fs::copy_options::recursive);
  change_gnss_log(next_day / "raw/GPS/Rtk/rtk.gga");

  // Typed as a field crew types it, from the folder that holds the export and the capture.
  const Ran prep =
      run_kestry("prep export --out package --raw raw --images none", root, {.folder = site});
  ASSERT_EQ(prep.code, 0) << prep.out;
  const std::string manifest = read_bytes(site / "package/kestry-manifest.json");
  EXPECT_NE(manifest.find("\"raw_dir\": \"" + (site / "raw").string() + "\""), std::string::npos)
      << manifest;

  const std::string package = shell_quote((site / "package").string());
  for (const fs::path& folder : {site, elsewhere, next_day}) {
    SCOPED_TRACE("untouched, from " + folder.string());
    const Ran r = run_kestry("verify " + package, root, {.folder = folder});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(r.out.starts_with("PASS: ")) << r.out;
    EXPECT_EQ(r.out.find("not checked"), std::string::npos) << r.out;
  }

  change_gnss_log(site / "raw/GPS/Rtk/rtk.gga");
  const std::string changed = (site / "raw/GPS/Rtk/rtk.gga").string() +
                              ": the run read this file and it has changed since: its SHA-256 is ";
  for (const fs::path& folder : {site, elsewhere, next_day}) {
    SCOPED_TRACE("rtk.gga changed, from " + folder.string());
    const Ran r = run_kestry("verify " + package, root, {.folder = folder});
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_TRUE(r.out.starts_with("FAILED: ")) << r.out;
    EXPECT_NE(r.out.find(changed), std::string::npos) << r.out;
  }
}

// `cd site/scratch && kestry prep ../export --out ../package --raw ../raw`: the manifest records
// the export and the raw capture as the file system names them, without "..", so the package
// still passes, raw capture included, once the scratch folder the run was started in is gone.
TEST(KestryRecheckRaw, RecordedPathsOutliveTheFolderTheRunWasStartedIn) {
  const fs::path root = kestry::testing::process_scratch_folder("recheck_dotdot");
  const fs::path site = root / "site";
  ASSERT_TRUE(
      kestry::testing::generate_export(site / "export",
                                       "--frames 5 --photo-size 32 --cloud-points 500 --raw " +
                                           shell_quote((site / "raw").string()) + " > /dev/null"));
  fs::create_directories(site / "scratch");
  const Ran prep = run_kestry("prep ../export/ --out ../package --raw ./../raw --images copy", root,
                                {.folder = site / "scratch"});
  ASSERT_EQ(prep.code, 0) << prep.out;
  const std::string manifest = read_bytes(site / "package/kestry-manifest.json");
  EXPECT_NE(manifest.find("\"absolute_path\": \"" + (site / "export").string() + "\""),
            std::string::npos)
      << manifest;
  EXPECT_NE(manifest.find("\"raw_dir\": \"" + (site / "raw").string() + "\""), std::string::npos)
      << manifest;
  EXPECT_NE(manifest.find("\"" + (site / "raw/GPS/Rtk/rtk.gga").string() + "\""), std::string::npos)
      << manifest;
  // The command line is recorded as typed; no path the run recorded passes through scratch.
  EXPECT_EQ(manifest.find("scratch/"), std::string::npos) << manifest;

  fs::remove_all(site / "scratch");
  const Ran r = run_kestry("verify " + shell_quote((site / "package").string()), root,
                              {.folder = root});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(r.out.starts_with("PASS: ")) << r.out;
  EXPECT_EQ(r.out.find("not checked"), std::string::npos) << r.out;
}

// A site folder holding the export, the raw capture and the package, copied whole (cp -a) to
// another place: the raw capture that came along is hashed where it lay as reached from the
// package, and the verdict says which folder it read. A copy whose raw capture changed fails
// naming its file there, the original gone or kept, and passes once mended from the original as
// the line says. A package copied alone into another site's folder is held to the raw capture it
// was made from.
TEST(KestryRecheckRaw, ASiteFolderMovedWholeIsCheckedAgainstTheRawCaptureThatCameAlong) {
  const fs::path root = kestry::testing::process_scratch_folder("recheck_raw_moved");
  const fs::path site = root / "site";
  ASSERT_TRUE(
      kestry::testing::generate_export(site / "export",
                                       "--frames 5 --photo-size 32 --cloud-points 500 --raw " +
                                           shell_quote((site / "raw").string()) + " > /dev/null"));
  const Ran prep =
      run_kestry("prep export --out package --raw raw --images copy", root, {.folder = site});
  ASSERT_EQ(prep.code, 0) << prep.out;
  const std::string manifest = read_bytes(site / "package/kestry-manifest.json");
  EXPECT_NE(manifest.find("\"raw_path_from_package\": \"../raw\""), std::string::npos) << manifest;

  const fs::path moved = root / "moved";
  ASSERT_EQ(std::system(("cp -a " + shell_quote(site.string()) + " " +
                         shell_quote(moved.string()))
                            .c_str()),
            0);
  fs::rename(site, root / "gone");
  const std::string package = shell_quote((moved / "package").string());
  const std::string read_beside =
      "  raw capture: the raw capture is not at " + (site / "raw").string() +
      ", where the run read it with --raw (nothing is there); this re-check read it at " +
      (moved / "raw").string() +
      ", where it lay as reached from the package (\"../raw\"), since every file the run read "
      "from it is there with the SHA-256 the manifest records";
  {
    const Ran r = run_kestry("verify " + package, root, {.folder = root});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(r.out.starts_with("PASS: ")) << r.out;
    EXPECT_NE(r.out.find("\n" + read_beside + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("not checked"), std::string::npos) << r.out;
  }

  change_gnss_log(moved / "raw/GPS/Rtk/rtk.gga");
  const std::string copy_differs =
      "  raw capture: this re-check read the raw capture at " + (moved / "raw").string() +
      ", where it lay as reached from the package (\"../raw\"), since it came with the export "
      "beside the package, and not every file the run read is there as the run read it, as the "
      "lines below say";
  const std::string named_there = (moved / "raw/GPS/Rtk/rtk.gga").string() +
                                  ": the run read this file and it has changed since: its "
                                  "SHA-256 is ";
  {
    SCOPED_TRACE("the copy's rtk.gga changed, the original gone");
    const Ran r = run_kestry("verify " + package, root, {.folder = root});
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_TRUE(r.out.starts_with("FAILED: ")) << r.out;
    EXPECT_NE(r.out.find(named_there), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(copy_differs + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("not checked"), std::string::npos) << r.out;
  }
  fs::rename(root / "gone", site);
  {
    SCOPED_TRACE("the copy's rtk.gga changed, the original kept");
    const Ran r = run_kestry("verify " + package, root, {.folder = root});
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find(named_there), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find((site / "raw").string() + "/"), std::string::npos) << r.out;
    const std::string mend = copy_differs + "; " + (site / "raw").string() +
                             ", where the run read it with --raw, still holds the capture as "
                             "the run read it: copy it from there to " +
                             (moved / "raw").string() + " again to mend this copy";
    EXPECT_NE(r.err.find(mend + "\n"), std::string::npos) << r.err;
  }
  // As the line says: the raw capture copied from the original again.
  ASSERT_EQ(std::system(("cp -a " + shell_quote((site / "raw").string()) + "/. " +
                         shell_quote((moved / "raw").string()))
                            .c_str()),
            0);
  {
    SCOPED_TRACE("the copy mended from the original");
    const Ran r = run_kestry("verify " + package, root, {.folder = root});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("\n  raw capture: this re-check read the raw capture at " +
                         (moved / "raw").string()),
              std::string::npos)
        << r.out;
  }

  // The package alone copied into another site's folder, whose capture has names of its own
  // and whose raw capture differs: the raw capture the run read is the one checked.
  const fs::path other = root / "other-site";
  ASSERT_TRUE(kestry::testing::generate_export(
      other / "export",
      "--frames 5 --photo-size 32 --cloud-points 500 --prj YARD_0402 --name-suffix _y --raw " +
          shell_quote((other / "raw").string()) + " > /dev/null"));
  change_gnss_log(other / "raw/GPS/Rtk/rtk.gga");
  ASSERT_EQ(std::system(("cp -a " + shell_quote((site / "package").string()) + " " +
                         shell_quote((other / "package").string()))
                            .c_str()),
            0);
  {
    SCOPED_TRACE("the package copied alone into another site's folder");
    const Ran r =
        run_kestry("verify " + shell_quote((other / "package").string()), root, {.folder = root});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out.find("raw capture: "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("export: "), std::string::npos) << r.out;
  }
}

}  // namespace
