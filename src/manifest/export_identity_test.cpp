#include "manifest/export_identity.h"

#include "base/sha256.h"
#include "base/test_support.h"

#include <string>

#include <gtest/gtest.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;

ExportIdentity identity(std::string project,
                        std::set<std::string> photos,
                        std::map<std::string, std::string> files = {}) {
  return ExportIdentity{"/data/AUTOSOLVE", std::move(project), std::move(photos), std::move(files)};
}

const std::string MONDAY_1 = "Camera1/20250315_120000.300000.jpg";
const std::string MONDAY_2 = "Camera1/20250315_120001.300000.jpg";
const std::string TUESDAY_1 = "Camera1/20250316_093000.100000.jpg";
const std::string POSC = "Camera1/SITE_Camera1.PosC";

// The same scan moved, copied, edited, exported again with a frame fewer or under another project
// name is its package's own: the photos known on both sides decide before the names. Another scan
// is another export wherever it lies, the same place and the same project included.
TEST(ExportIdentity, AnExportIsItsPackagesOwnOnlyWhenItIsTheSameScan) {
  struct Case {
    const char* what;
    ExportIdentity recorded;
    ExportIdentity now;
    ExportMatch expected;
  };
  const Case cases[] = {
      {"the same scan",
       identity("SITE", {MONDAY_1, MONDAY_2}),
       identity("SITE", {MONDAY_1, MONDAY_2}),
       ExportMatch::Own},
      {"exported again with a frame fewer, a table edited",
       identity("SITE", {MONDAY_1, MONDAY_2}, {{POSC, "aa"}}),
       identity("SITE", {MONDAY_2}, {{POSC, "bb"}}),
       ExportMatch::Own},
      {"another day's scan of the same project",
       identity("SITE", {MONDAY_1, MONDAY_2}),
       identity("SITE", {TUESDAY_1}),
       ExportMatch::Another},
      {"its project's name as a Mac writes it",
       identity("Caf\xC3\xA9", {MONDAY_1}),
       identity("Cafe\xCC\x81", {MONDAY_1}),
       ExportMatch::Own},
      {"this scan exported again under a project name put right",
       identity("SITE", {MONDAY_1}),
       identity("SITE_v2", {MONDAY_1}),
       ExportMatch::Own},
      {"another project, no photos known on one side",
       identity("SITE", {}, {{POSC, "aa"}}),
       identity("HARBOUR", {MONDAY_1}, {{POSC, "aa"}}),
       ExportMatch::Another},
      {"no photos known: the same station table",
       identity("SITE", {}, {{POSC, "aa"}}),
       identity("SITE", {MONDAY_1}, {{POSC, "aa"}}),
       ExportMatch::Own},
      {"no photos known: another station table",
       identity("SITE", {}, {{POSC, "aa"}}),
       identity("SITE", {MONDAY_1}, {{POSC, "bb"}}),
       ExportMatch::Another},
      {"no photos known: no station table there",
       identity("", {MONDAY_1}, {{POSC, "aa"}}),
       identity("", {}, {}),
       ExportMatch::Another},
      {"this scan's station table emptied, cut to its header or saved in another layout",
       identity("SITE", {MONDAY_1, MONDAY_2}, {{POSC, "aa"}}),
       identity("SITE", {}, {{POSC, "bb"}}),
       ExportMatch::Own},
      {"another project's station table that names no photo",
       identity("SITE", {MONDAY_1}, {{POSC, "aa"}}),
       identity("HARBOUR", {}, {{"Camera1/HARBOUR_Camera1.PosC", "bb"}}),
       ExportMatch::Another},
      {"a record that says nothing of its export",
       identity("", {}),
       identity("SITE", {MONDAY_1}),
       ExportMatch::Unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(match_export(c.recorded, c.now), c.expected);
  }
}

// The record's side: its project, the photos of its images section (or, with none delivered,
// those it read), and the files it read within the export, photos and the raw capture's aside,
// their digests in any case.
TEST(ExportIdentity, TheRecordGivesItsProjectPhotosAndFilesWithinTheExport) {
  Manifest manifest;
  manifest.export_.absolute_path = "/data/site/AUTOSOLVE";
  manifest.export_.project_name = "SITE_0315";
  manifest.export_.sha256_of_every_file_read = {
      {"/data/site/AUTOSOLVE/Camera1/SITE_0315_Camera1.PosC", "ABCD"},
      {"/data/site/AUTOSOLVE/Camera1/20250315_120000.300000.jpg", "ee"},
      {"/data/site/raw/GPS/Rtk/rtk.gga", "ff"}};
  manifest.export_photos = std::vector<ExportPhoto>{{.source = MONDAY_2}};
  ExportIdentity read = identity_of_record(manifest);
  EXPECT_EQ(read.project_name, "SITE_0315");
  EXPECT_EQ(read.photos, std::set<std::string>{MONDAY_2});
  EXPECT_EQ(read.files,
            (std::map<std::string, std::string>{{"Camera1/SITE_0315_Camera1.PosC", "abcd"}}));
  manifest.images = ImagesSection{};
  manifest.images->images = {ImageRecord{.name = "C1_x.jpg", .source = MONDAY_1}};
  EXPECT_EQ(identity_of_record(manifest).photos, std::set<std::string>{MONDAY_1});
}

// A quick look at a folder reads its station tables only: the project from their names, the
// photos from their rows, and their digests. A folder that is no export gives nothing.
TEST(ExportIdentity, AQuickLookReadsTheStationTablesOnly) {
  testing::TestFolder folder("kestry-identity");
  const std::string table =
      "Name GPSTime Easting(m) Northing(m) Height(m) Latitude Longitude H_Ell(m) Roll Pitch "
      "Heading Phi Omega Kappa\n"
      "20250315_120000.300000 1742040000.3 1 2 3 4 5 6 7 8 9 10 11 12\r\n"
      "\n"
      "20250315_120001.300000 1742040001.3 1 2 3 4 5 6 7 8 9 10 11 12\n";
  folder.write("export/Camera1/SITE_0315_Camera1.PosC", table);
  folder.write("export/Camera2/SITE_0315_Camera2.PosC", "Name GPSTime\n");
  folder.write("export/Camera1/20250315_120000.300000.jpg", "not hashed");
  const ExportIdentity read = read_export_identity(folder / "export");
  EXPECT_EQ(read.project_name, "SITE_0315");
  EXPECT_EQ(read.photos, (std::set<std::string>{MONDAY_1, MONDAY_2}));
  EXPECT_EQ(read.files,
            (std::map<std::string, std::string>{
                {"Camera1/SITE_0315_Camera1.PosC", sha256_hex(table)},
                {"Camera2/SITE_0315_Camera2.PosC", sha256_hex(std::string("Name GPSTime\n"))}}));
  const ExportIdentity none = read_export_identity(folder / "nothing");
  EXPECT_TRUE(none.project_name.empty());
  EXPECT_TRUE(none.photos.empty());
  EXPECT_TRUE(none.files.empty());

  // Tables the export reader would not read name no photo, though they are there.
  const std::string cases[] = {
      "",
      table.substr(0, table.find('\n') + 1),
      "Name,GPSTime,Easting(m),Northing(m),Height(m),Latitude,Longitude,H_Ell(m),Roll,Pitch,"
      "Heading,Phi,Omega,Kappa\n20250315_120000.300000,1742040000.3,1,2,3,4,5,6,7,8,9,10,11,12\n",
      "Name GPSTime\n20250315_120000.300000 1742040000.3\n"};
  for (const std::string& damaged : cases) {
    SCOPED_TRACE(damaged);
    folder.write("damaged/Camera1/SITE_0315_Camera1.PosC", damaged);
    const ExportIdentity read_damaged = read_export_identity(folder / "damaged");
    EXPECT_EQ(read_damaged.project_name, "SITE_0315");
    EXPECT_TRUE(read_damaged.photos.empty());
    EXPECT_EQ(read_damaged.files,
              (std::map<std::string, std::string>{
                  {"Camera1/SITE_0315_Camera1.PosC", sha256_hex(damaged)}}));
  }
}

// A scan is said by its project, its photos and the moments their names give, so that two
// scans of one project and as many photos are told apart.
TEST(ExportIdentity, AScanIsSaidByItsProjectAndWhenItsPhotosWereTaken) {
  struct Case {
    const char* what;
    ExportIdentity scan;
    const char* expected;
  };
  const Case cases[] = {
      {"photos of one day",
       identity("SITE", {MONDAY_2, MONDAY_1, "Camera2/20250315_120001.300018.jpg"}),
       "project \"SITE\", 3 photos taken 2025-03-15 12:00:00 to 12:00:01 UTC"},
      {"photos over midnight",
       identity("SITE",
                {"Camera1/20250315_235959.100000.jpg", "Camera1/20250316_000001.100000.jpg"}),
       "project \"SITE\", 2 photos taken 2025-03-15 23:59:59 to 2025-03-16 00:00:01 UTC"},
      {"one photo", identity("", {TUESDAY_1}), "1 photo taken 2025-03-16 09:30:00 UTC"},
      {"names that give no moment",
       identity("SITE", {"Camera1/IMG_0001.jpg", "Camera1/20250315_1200.jpg"}),
       "project \"SITE\", 2 photos"},
      {"nothing known", identity("", {}), "its station tables (.PosC) unread"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(scan_text(c.scan), c.expected);
  }
}

}  // namespace
}  // namespace kestry
