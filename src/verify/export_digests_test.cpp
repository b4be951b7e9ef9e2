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

  EXPECT_EQ(export_digest_failures(manifest, exp), std::vector<std::string>());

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
      export_digest_failures(manifest, exp),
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
  EXPECT_EQ(export_digest_failures(manifest, dir / "link"), std::vector<std::string>());
  fs::remove(dir / "elsewhere/Camera1/Camera1Param.txt");
  EXPECT_EQ(export_digest_failures(manifest, dir / "link"),
            std::vector<std::string>{(dir / "link/Camera1/Camera1Param.txt").string() +
                                     ": the run read this file and it is missing; " +
                                     std::string(EXPORT_CHANGED)});
}

}  // namespace
}  // namespace kestry
