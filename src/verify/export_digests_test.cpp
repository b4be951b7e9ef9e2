#include "verify/export_digests.h"

#include "base/fifo_test_support.h"
#include "base/sha256.h"
#include "base/test_support.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;
using testing::TestFolder;

// A manifest recording the files as a run that was given `given` (here relative, as a user may
// type it) read them, each with the digest of its bytes then.
Manifest manifest_of_files_read(const fs::path& given,
                                const std::vector<std::pair<std::string, std::string>>& files) {
  Manifest manifest;
  for (const auto& [name, bytes] : files) {
    manifest.export_.sha256_of_every_file_read.emplace_back(given / name, sha256_hex(bytes));
  }
  return manifest;
}

// What each finding says was found, without its way on.
std::vector<std::string> founds(const std::vector<Finding>& findings) {
  std::vector<std::string> out;
  for (const Finding& finding : findings) out.push_back(finding.found);
  return out;
}

std::string changed_text(const fs::path& now,
                         const std::string& bytes_now,
                         const std::string& bytes_then) {
  return now.string() + ": the run read this file and it has changed since: its SHA-256 is " +
         sha256_hex(bytes_now) + " where the manifest records " + sha256_hex(bytes_then) + "; " +
         std::string(EXPORT_CHANGED);
}

TEST(ExportDigestFailures, EachFileOfTheExportThatIsNoLongerAsReadIsNamed) {
  TestFolder dir;
  const fs::path exp = dir / "export";
  const std::vector<std::pair<std::string, std::string>> read = {
      {"Camera1/Camera1Param.txt", "fx=15.5\nk1=0.0231\n"},
      {"Camera1/Metashape.txt", "imageName X Y Z Omega Phi Kappa\n"},
      {"Camera1/a.jpg", "photo"},
      {"Camera1/site_Camera1.PosC", "Name GPSTime Easting(m)\n"},
      {"Camera2/Camera2Param.txt", "fx=15.6\n"},
      {"Camera2/INSPose.dd", "pose"},
      {"Scanner1/site.las", "LASF cloud"},
      {"Scanner1/site_Scanner1.PosL", "GPSTime Easting Northing Height\n"},
  };
  for (const auto& [name, bytes] : read) dir.write(fs::path("export") / name, bytes);
  Manifest manifest = manifest_of_files_read("given/export/", read);
  // The raw capture lies outside the export: not the export's to vouch for.
  manifest.run_options.raw_dir = "raw";
  manifest.export_.sha256_of_every_file_read.emplace_back("raw/INFO/info.json",
                                                          sha256_hex(std::string("{}")));
  manifest.export_.sha256_of_every_file_read.emplace_back("raw/info.json",
                                                          sha256_hex(std::string("{}")));
  // A digest the manifest spells in upper case is the same digest.
  std::string& upper = manifest.export_.sha256_of_every_file_read[5].second;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  EXPECT_EQ(founds(export_digest_failures(manifest, exp)), std::vector<std::string>());

  dir.write("export/Camera1/Camera1Param.txt", "fx=15.5\nk1=0.0232\n");
  dir.write("export/Camera1/a.jpg", "photo tagged in place");
  fs::remove(exp / "Camera1/site_Camera1.PosC");
  fs::remove(exp / "Camera2/Camera2Param.txt");
  fs::create_directory(exp / "Camera2/Camera2Param.txt");
  fs::remove(exp / "Scanner1/site.las");
  dir.write("export/Scanner1/site.las", "LASF cloud, one point moved");
  fs::remove(exp / "Camera1/Metashape.txt");
  const testing::FifoGuard fifo(exp / "Camera1/Metashape.txt");
  const std::string tail = "; " + std::string(EXPORT_CHANGED);
  EXPECT_EQ(
      founds(export_digest_failures(manifest, exp)),
      (std::vector<std::string>{
          changed_text(exp / "Camera1/Camera1Param.txt", "fx=15.5\nk1=0.0232\n", read[0].second),
          (exp / "Camera1/Metashape.txt").string() +
              ": the run read this file and it is no longer a regular file" + tail,
          (exp / "Camera1/site_Camera1.PosC").string() +
              ": the run read this file and it is missing" + tail,
          (exp / "Camera2/Camera2Param.txt").string() +
              ": the run read this file and it is no longer a regular file" + tail,
          changed_text(exp / "Scanner1/site.las", "LASF cloud, one point moved", read[6].second),
      }));
  EXPECT_FALSE(fifo.reader_waited());
}

// The export reached through a link, and its folders links to folders elsewhere: the files are
// read where the links lead, as the export reader read them.
TEST(ExportDigestFailures, LinksInTheExportAreFollowed) {
  TestFolder dir;
  dir.write("elsewhere/Camera1/Camera1Param.txt", "fx=1\n");
  dir.write("export/Scanner1/site_Scanner1.PosL", "GPSTime Easting Northing Height\n");
  fs::create_directory_symlink(dir / "elsewhere/Camera1", dir / "export/Camera1");
  fs::create_directory_symlink(dir / "export", dir / "link");
  const Manifest manifest = manifest_of_files_read(
      dir / "export",
      {{"Camera1/Camera1Param.txt", "fx=1\n"},
       {"Scanner1/site_Scanner1.PosL", "GPSTime Easting Northing Height\n"}});
  EXPECT_EQ(founds(export_digest_failures(manifest, dir / "link")), std::vector<std::string>());
  fs::remove(dir / "elsewhere/Camera1/Camera1Param.txt");
  EXPECT_EQ(founds(export_digest_failures(manifest, dir / "link")),
            std::vector<std::string>{(dir / "link/Camera1/Camera1Param.txt").string() +
                                     ": the run read this file and it is missing; " +
                                     std::string(EXPORT_CHANGED)});
}

// The raw capture as the manifest records it: absolute, as a run records it, or relative, as
// earlier versions recorded --raw as typed. The test runs in a folder that holds no raw
// capture, so a relative one can only be found under the folder the run was started in.
TEST(CheckRawCapture, TheRawCaptureTheRunReadWhereverItWasTyped) {
  TestFolder dir;
  const fs::path site = dir / "site";
  const std::string posc = "Name GPSTime Easting(m)\n";
  const std::string gga = "$GPGGA,120000.00,3330.0,N,11200.0,W,4,12,0.8,100.0,M,-30.0,M,,*00\n";
  const std::string info = "{\"DevSN\": \"SN-1\"}";
  dir.write("site/export/Camera1/site_Camera1.PosC", posc);
  dir.write("site/raw/INFO/info.json", info);
  dir.write("secret.txt", "secret");
  const fs::path rtk = site / "raw/GPS/Rtk/rtk.gga";

  // The manifest of a run given the export and the raw capture as `export_given` and
  // `raw_given`, started in `site`.
  const auto manifest = [&](const fs::path& export_given, const fs::path& raw_given) {
    Manifest m;
    m.export_.absolute_path = site / "export";
    m.run_options.raw_dir = raw_given;
    auto& read = m.export_.sha256_of_every_file_read;
    read.emplace_back(export_given / "Camera1/site_Camera1.PosC", sha256_hex(posc));
    read.emplace_back(raw_given / "INFO/info.json", sha256_hex(info));
    read.emplace_back(raw_given / "GPS/Rtk/rtk.gga", sha256_hex(gga));
    return m;
  };
  const std::string changed = rtk.string() + ": the run read this file and it has changed since";
  const std::string climbs =
      (site / "raw/../../secret.txt").string() +
      ": the manifest records this file as read from the raw capture " + (site / "raw").string() +
      ", and it climbs out of that folder through \"..\", which no run reads, so the manifest "
      "is not one Kestry wrote and the file is not opened";
  const std::string unknown_folder =
      "the manifest records the raw capture that the run read with --raw as \"raw\", relative to "
      "the folder the run was started in, and does not show which folder that was (the export "
      "was given as a full path), so this re-check could not hash INFO/info.json and "
      "GPS/Rtk/rtk.gga again; the kestry prep that made this package, run again with this "
      "version, records the raw capture's full path and so covers it";
  struct Case {
    const char* what;
    Manifest manifest;
    std::string gga_now;
    std::string failure_start;  // empty: none
    std::optional<std::string> note;
  };
  Manifest climbing = manifest(site / "export", site / "raw");
  climbing.export_.sha256_of_every_file_read.emplace_back(site / "raw/../../secret.txt",
                                                          sha256_hex(std::string("secret")));
  const Case cases[] = {
      {"absolute, untouched", manifest(site / "export", site / "raw"), gga, "", std::nullopt},
      {"absolute, rtk.gga changed",
       manifest(site / "export", site / "raw"),
       gga + "more",
       changed,
       std::nullopt},
      {"relative, the export given relative too", manifest("export", "raw"), gga, "", std::nullopt},
      {"relative, the export given relative too, rtk.gga changed",
       manifest("export", "raw"),
       gga + "more",
       changed,
       std::nullopt},
      {"relative, the export given in full",
       manifest(site / "export", "raw"),
       gga,
       "",
       unknown_folder},
      {"a file that climbs out of the folder", climbing, gga, climbs, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir.write("site/raw/GPS/Rtk/rtk.gga", c.gga_now);
    const RawCaptureCheck check = check_raw_capture(c.manifest, site / "package");
    EXPECT_EQ(check.not_reachable, c.note);
    if (c.failure_start.empty()) {
      EXPECT_EQ(founds(check.failures), std::vector<std::string>());
    } else {
      ASSERT_EQ(check.failures.size(), 1u) << ::testing::PrintToString(founds(check.failures));
      EXPECT_TRUE(check.failures[0].found.starts_with(c.failure_start)) << check.failures[0].found;
    }
  }
  // A manifest Kestry did not write is put back whole, or its package made again elsewhere:
  // no run goes into a folder that manifest speaks for.
  const RawCaptureCheck check = check_raw_capture(climbing, site / "package");
  ASSERT_EQ(check.failures.size(), 1u);
  ASSERT_TRUE(check.failures[0].way_on.has_value());
  const WayOn& way = *check.failures[0].way_on;
  EXPECT_EQ(way.put_back_instead,
            std::vector<std::string>{
                "the package as the run wrote it, from where the run wrote it or a backup"});
  ASSERT_TRUE(way.run.has_value());
  EXPECT_TRUE(way.run->fresh_out);
}

// A site folder holding the export, the raw capture and the package, copied whole elsewhere:
// the raw capture that came along is read beside the package when the export came along too,
// whatever is at the recorded place, and then a copy that differs fails naming its file there.
// A package copied alone (no export of this capture beside it) has its raw capture read beside
// it only when the recorded place does not hold the files the run read, and every line that
// says it was not read names both places.
TEST(CheckRawCapture, TheRawCaptureOfASiteFolderMovedWholeIsReadBesideThePackage) {
  TestFolder dir;
  const fs::path site = dir / "site";
  const std::string info = "{\"DevSN\": \"SN-1\"}";
  const std::string gga = "$GPGGA,120000.00,3330.0,N,11200.0,W,4,12,0.8,100.0,M,-30.0,M,,*00\n";
  const std::string other_gga = gga + "$GPGGA,120001.00\n";
  Manifest manifest;
  manifest.export_.absolute_path = site / "export";
  manifest.run_options.raw_dir = site / "raw";
  manifest.export_.raw_path_from_package = "../raw";
  manifest.export_.sha256_of_every_file_read = {{site / "raw/INFO/info.json", sha256_hex(info)},
                                                {site / "raw/GPS/Rtk/rtk.gga", sha256_hex(gga)}};
  Manifest older = manifest;
  older.export_.raw_path_from_package.reset();
  // The run also read the export's .PosC, which lay beside the package as "../export".
  const std::string posc = "name x y z\n";
  Manifest with_export = manifest;
  with_export.export_.path_from_package = "../export";
  with_export.export_.sha256_of_every_file_read.emplace_back(
      site / "export/Camera1/SITE_Camera1.PosC", sha256_hex(posc));

  const fs::path recorded = site / "raw";
  const fs::path recorded_gga = recorded / "GPS/Rtk/rtk.gga";
  const fs::path moved = dir / "moved";
  const fs::path beside = moved / "raw";
  const fs::path beside_gga = beside / "GPS/Rtk/rtk.gga";
  const auto differs = [&](const fs::path& file) {
    return file.string() + ": the run read this file and it has changed since: its SHA-256 is " +
           sha256_hex(other_gga) + " where the manifest records " + sha256_hex(gga);
  };
  const auto read_beside = [&](const std::string& found) {
    return "the raw capture is not at " + recorded.string() +
           ", where the run read it with --raw (" + found + "); this re-check read it at " +
           beside.string() +
           ", where it lay as reached from the package (\"../raw\"), since every file the run "
           "read from it is there with the SHA-256 the manifest records";
  };
  const std::string not_the_capture =
      "a folder is there, but it is not the raw capture the run read: ";
  const std::string copy_differs =
      "this re-check read the raw capture at " + beside.string() +
      ", where it lay as reached from the package (\"../raw\"), since it came with the export "
      "beside the package, and not every file the run read is there as the run read it, as the "
      "lines below say";
  enum class At { Untouched, Gone, OtherCapture, Empty, Loop };
  struct Case {
    std::string what;
    const Manifest* manifest;
    At recorded_now;
    bool beside_changed;
    std::optional<std::string> found_beside;
    std::optional<std::string> not_reachable;
    std::vector<std::string> failure_starts;
    // The files each failure's way on copies, where a place still holds them as read.
    std::vector<CopyStep> copies = {};
  };
  const Case cases[] = {
      {"the recorded one untouched", &manifest, At::Untouched, true, {}, {}, {}},
      {"the recorded one gone",
       &manifest,
       At::Gone,
       false,
       read_beside("nothing is there"),
       {},
       {}},
      {"another capture at the recorded place",
       &manifest,
       At::OtherCapture,
       false,
       read_beside(not_the_capture + differs(recorded_gga)),
       {},
       {}},
      {"an empty folder at the recorded place",
       &manifest,
       At::Empty,
       false,
       read_beside("a folder is there, but it is empty"),
       {},
       {}},
      {"a folder that cannot be looked at at the recorded place",
       &manifest,
       At::Loop,
       false,
       read_beside("it cannot be looked at: Too many levels of symbolic links (os error 40)"),
       {},
       {}},
      {"the recorded one gone, the one beside changed",
       &manifest,
       At::Gone,
       true,
       {},
       "the raw capture " + recorded.string() +
           " that the run read with --raw is not reachable (nothing is there), and not at " +
           beside.string() +
           " either, where it lay as reached from the package when the package was written (" +
           not_the_capture + differs(beside_gga) +
           "), so this re-check could not hash INFO/info.json and GPS/Rtk/rtk.gga again; put the "
           "raw capture back at that path, or beside the package at " +
           beside.string() + ", and re-check to cover it",
       {}},
      {"another capture at the recorded place, the one beside changed",
       &manifest,
       At::OtherCapture,
       true,
       {},
       {},
       {"the raw capture the run read with --raw is at neither place: at " + recorded.string() +
            ", where the run read it, " + not_the_capture + differs(recorded_gga) + "; at " +
            beside.string() +
            ", where it lay as reached from the package when the package was written, " +
            not_the_capture + differs(beside_gga) + "",
        differs(recorded_gga) + "; " + std::string(RAW_CAPTURE_CHANGED)}},
      {"copied whole with the export, the recorded one untouched",
       &with_export,
       At::Untouched,
       false,
       "this re-check read the raw capture at " + beside.string() +
           ", where it lay as reached from the package (\"../raw\"), since every file the run "
           "read from it is there with the SHA-256 the manifest records; " +
           recorded.string() +
           ", where the run read it with --raw, was not read: the copy beside the package is "
           "the one checked",
       {},
       {}},
      {"copied whole with the export, the recorded one untouched, the one beside changed",
       &with_export,
       At::Untouched,
       true,
       copy_differs + "; " + recorded.string() +
           ", where the run read it with --raw, still holds the capture as the run read it: copy "
           "it from there to " +
           beside.string() + " again to mend this copy",
       {},
       {differs(beside_gga)},
       // The copy is mended from the capture that is still whole, and no run is offered that
       // would take the copy as it is.
       {CopyStep{recorded, beside, {"GPS/Rtk/rtk.gga"}}}},
      {"copied whole with the export, the recorded one gone, the one beside changed",
       &with_export,
       At::Gone,
       true,
       copy_differs,
       {},
       {differs(beside_gga) + "; " + std::string(RAW_CAPTURE_CHANGED)}},
      {"copied whole with the export, another capture at the recorded place",
       &with_export,
       At::OtherCapture,
       false,
       "this re-check read the raw capture at " + beside.string() +
           ", where it lay as reached from the package (\"../raw\"), since every file the run "
           "read from it is there with the SHA-256 the manifest records; " +
           recorded.string() +
           ", where the run read it with --raw, was not read: the copy beside the package is "
           "the one checked",
       {},
       {}},
      {"a manifest that records no place beside the package, the recorded one gone",
       &older,
       At::Gone,
       false,
       {},
       "the raw capture " + recorded.string() +
           " that the run read with --raw is not reachable, so this re-check could not hash "
           "INFO/info.json and GPS/Rtk/rtk.gga again; put the raw capture back at that path and "
           "re-check to cover it",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(site);
    fs::remove_all(moved);
    dir.write("site/raw/INFO/info.json", info);
    dir.write("site/raw/GPS/Rtk/rtk.gga", gga);
    dir.write("site/export/Camera1/SITE_Camera1.PosC", posc);
    fs::create_directories(site / "package");
    fs::copy(site, moved, fs::copy_options::recursive);
    if (c.beside_changed) dir.write("moved/raw/GPS/Rtk/rtk.gga", other_gga);
    switch (c.recorded_now) {
      case At::Untouched:
        break;
      case At::Gone:
        fs::remove_all(recorded);
        break;
      case At::OtherCapture:
        dir.write("site/raw/GPS/Rtk/rtk.gga", other_gga);
        break;
      case At::Empty:
        fs::remove_all(recorded);
        fs::create_directory(recorded);
        break;
      case At::Loop:
        fs::remove_all(recorded);
        fs::create_directory_symlink("raw", recorded);
        break;
    }
    const RawCaptureCheck check = check_raw_capture(*c.manifest, moved / "package");
    EXPECT_EQ(check.found_beside, c.found_beside);
    EXPECT_EQ(check.not_reachable, c.not_reachable);
    ASSERT_EQ(check.failures.size(), c.failure_starts.size())
        << ::testing::PrintToString(founds(check.failures));
    for (std::size_t i = 0; i < c.failure_starts.size(); ++i) {
      const Finding& failure = check.failures[i];
      EXPECT_TRUE(failure.found.starts_with(c.failure_starts[i])) << failure.found << "\n"
                                                                  << c.failure_starts[i];
      ASSERT_TRUE(failure.way_on.has_value()) << failure.found;
      EXPECT_EQ(failure.way_on->copy, c.copies) << failure.found;
      // A run offered on the capture as it is now is offered only where no copy mends it.
      EXPECT_EQ(failure.way_on->run.has_value(), c.copies.empty()) << failure.found;
    }
  }

  // A manifest that names a file climbing out of the capture, in a copied site whose capture
  // differs: the line on that file stays beside the lines on the copy's files.
  Manifest climbing = with_export;
  climbing.export_.sha256_of_every_file_read.emplace_back(site / "raw/../../secret.txt",
                                                          sha256_hex(std::string("secret")));
  fs::remove_all(site);
  fs::remove_all(moved);
  dir.write("site/raw/INFO/info.json", info);
  dir.write("site/raw/GPS/Rtk/rtk.gga", gga);
  dir.write("site/export/Camera1/SITE_Camera1.PosC", posc);
  fs::create_directories(site / "package");
  fs::copy(site, moved, fs::copy_options::recursive);
  dir.write("moved/raw/GPS/Rtk/rtk.gga", other_gga);
  const RawCaptureCheck check = check_raw_capture(climbing, moved / "package");
  ASSERT_EQ(check.failures.size(), 2u) << ::testing::PrintToString(founds(check.failures));
  EXPECT_TRUE(check.failures[0].found.starts_with(
      (site / "raw/../../secret.txt").string() +
      ": the manifest records this file as read from the raw capture"))
      << check.failures[0].found;
  EXPECT_TRUE(check.failures[1].found.starts_with(differs(beside_gga))) << check.failures[1].found;
}

}  // namespace
}  // namespace kestry
