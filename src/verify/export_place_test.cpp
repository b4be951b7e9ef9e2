#include "verify/export_place.h"

#include "base/sha256.h"
#include "base/test_support.h"
#include "verify/test_photos.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;
using verify_testing::Bytes;
using verify_testing::exif_app1;
using verify_testing::jpeg;

const std::string POSC_HEADER =
    "Name GPSTime Easting(m) Northing(m) Height(m) Latitude Longitude H_Ell(m) Roll Pitch "
    "Heading Phi Omega Kappa\n";
const std::string PHOTO_NAMES[] = {"20250315_121544.300000", "20250315_121545.300000"};
const std::string POSC_PATH = "Camera1/SITE_0315_Camera1.PosC";

// A station table naming `names`, each row at `easting`.
std::string table(const std::vector<std::string>& names, const std::string& easting) {
  std::string text = POSC_HEADER;
  for (const std::string& name : names) {
    text += name + " 1742040944.3 " + easting +
            " 234002.2 222.5 32.61 -85.48 190.0 5 -3 318 "
            "-41 -121 -27\n";
  }
  return text;
}

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The pixel part of a test photo: everything after SOI, which carries no APPn segment here.
std::string pixels_digest(std::uint8_t seed) {
  const Bytes bare = jpeg({}, seed);
  return sha256_hex(std::string_view(text_of(bare)).substr(2));
}

// Whether the scan at a folder is another than the package's is said only on evidence: photos
// that are not the package's, or photos named alike none of which holds the pixels the run
// read, where the station tables are not the ones it read. A table that names no photo, a
// table edited, photos missing or photos whose tags alone changed show no other scan.
TEST(ExportPlace, AnotherScanIsSaidOnlyOnEvidence) {
  struct Case {
    const char* what;
    std::string table;                      // Camera1's station table there
    std::vector<std::uint8_t> photo_seeds;  // the photos there, by PHOTO_NAMES; 0: none
    bool tagged;                            // the photos there carry an EXIF APP1
    const char* why;                        // empty: not another scan
  };
  const std::string as_read = table({PHOTO_NAMES[0], PHOTO_NAMES[1]}, "233161.5206");
  const std::string elsewhere = table({PHOTO_NAMES[0], PHOTO_NAMES[1]}, "541729.5675");
  const Case cases[] = {
      {"the tables as the run read them, photos of other pixels", as_read, {31, 32}, false, ""},
      {"a table edited, the photos the run read, tagged since", elsewhere, {1, 2}, true, ""},
      {"a table edited, one photo the run read among others", elsewhere, {1, 32}, false, ""},
      {"a table edited, its photos missing", elsewhere, {0, 0}, false, ""},
      {"a table cut to its header", POSC_HEADER, {31, 32}, false, ""},
      {"a table emptied", "", {31, 32}, false, ""},
      {"another site's table and photos, named alike",
       elsewhere,
       {31, 32},
       false,
       "names its photos as this package's scan does, but its station tables are not the ones "
       "the run read and none of the 2 photos of those names there holds the pixels the run "
       "read, so it is another capture"},
      {"another site's table, one of its photos named alike there",
       elsewhere,
       {0, 32},
       false,
       "names its photos as this package's scan does, but its station tables are not the ones "
       "the run read and the one photo of those names there does not hold the pixels the run "
       "read, so it is another capture"},
      {"another day's scan",
       table({"20250316_093000.100000"}, "233161.5206"),
       {0, 0},
       false,
       "shares none of its photos, so it is another capture"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TestFolder folder("kestry-export-place");
    const fs::path there = folder / ("export-" + std::to_string(n++));
    Manifest manifest;
    manifest.export_.absolute_path = there;
    manifest.export_.project_name = "SITE_0315";
    manifest.export_.sha256_of_every_file_read = {{there / POSC_PATH, sha256_hex(as_read)}};
    manifest.images = ImagesSection{};
    for (std::size_t i = 0; i < 2; ++i) {
      ImageRecord record;
      record.name = "C1_" + PHOTO_NAMES[i] + ".jpg";
      record.source = "Camera1/" + PHOTO_NAMES[i] + ".jpg";
      record.stripped_sha256 = pixels_digest(static_cast<std::uint8_t>(i + 1));
      manifest.images->images.push_back(record);
    }
    folder.write(there.lexically_relative(folder.path()) / POSC_PATH, c.table);
    for (std::size_t i = 0; i < 2; ++i) {
      if (c.photo_seeds[i] == 0) continue;
      const Bytes photo = c.tagged ? jpeg({exif_app1(32.61, -85.48, 190.0)}, c.photo_seeds[i])
                                   : jpeg({}, c.photo_seeds[i]);
      folder.write(there.lexically_relative(folder.path()) / "Camera1" / (PHOTO_NAMES[i] + ".jpg"),
                   text_of(photo));
    }
    const std::optional<AnotherScan> another = another_scan_at(manifest, there);
    EXPECT_EQ(another ? another->why : std::string(), c.why);
  }
}

}  // namespace
}  // namespace kestry
