/*
 * Runs audit_image_tags over small synthetic photos in a temporary images/ folder and compares the
 * check and the audit figures with a truth of known numbers. audit_truth gives the one frame most
 * tests use, good_xmp the properties that agree with it, and `with` spoils a single property at a
 * time. The tests go from a photo that matches, through altitude sources and a table of single
 * faults, to which files count and how long the failure list may grow.
 */
#include "verify/image_audit.h"

#include "base/test_support.h"
#include "verify/test_photos.h"
#include "verify/test_truth.h"

#include <cmath>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace kestry {
namespace {

using namespace verify_testing;

constexpr double LAT = 33.5;
constexpr double LON = -86.25;
constexpr double ALT = 120.5;

// One frame C1_0001 at (LAT, LON), orthometric height ALT, looking down east-up: the rotation
// with columns (1,0,0), (0,-1,0), (0,0,-1).
ExpectedFrames audit_truth() {
  // This camera and number make the frame name C1_0001, which the photo's file name has to match.
  TruthFrame t{CameraId::Camera1, "0001"};
  t.height = "120.5";
  ExpectedFrames e = expected_frames({t});
  // The altitude here is 29.5 m off ALT, so an audit that took it for the expected altitude would
  // show up in worst_altitude_m.
  e.frames[0].geodetic = ExpectedGeodetic{LAT, LON, 150.0};
  e.frames[0].rotation = Mat3{{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}};
  return e;
}

using Attrs = std::vector<std::pair<std::string, std::string>>;

// The XMP a tagger writes for the frame: the pose angles, the .PosC copies and R(row, column) of
// the camera-to-ENU matrix.
Attrs good_xmp() {
  // The row is padded with spaces on purpose, since the audit trims before it compares. The matrix
  // entries are whole numbers, so they parse exactly and a match gives a rotation angle of exactly
  // 0.
  return {{"Camera:Yaw", "-0.0"},
          {"Camera:Pitch", "-0.0"},
          {"Camera:Roll", "-0.0"},
          {"Kestry:Easting", "500.125"},
          {"Kestry:Northing", "200.5"},
          {"Kestry:Height", "120.5"},
          {"Kestry:PoscRow", " 0001 1.0 500.125 200.5 120.5 "},
          {"Kestry:Omega", "0.0"},
          {"Kestry:Phi", "-0.0"},
          {"Kestry:Kappa", "-0.0"},
          {"Kestry:R00", "1"},
          {"Kestry:R01", "0"},
          {"Kestry:R02", "0"},
          {"Kestry:R10", "0"},
          {"Kestry:R11", "-1"},
          {"Kestry:R12", "0"},
          {"Kestry:R20", "0"},
          {"Kestry:R21", "0"},
          {"Kestry:R22", "-1"}};
}

// Replaces the value of a property already in the list; a name that is not there changes nothing.
// It works on a copy, so calls can be nested to spoil several entries.
Attrs with(Attrs attrs, const std::string& name, const std::string& value) {
  for (auto& [n, v] : attrs) {
    if (n == name) v = value;
  }
  return attrs;
}

TEST(ImageAudit, ATaggedPhotoThatHoldsItsFrame) {
  testing::TestFolder folder("image-audit");
  const Bytes photo = jpeg({exif_app1(LAT, LON, ALT), xmp_app1(good_xmp())}, 1);
  folder.write("images/C1_0001.jpg", std::string(photo.begin(), photo.end()));
  // Shares the folder with the photo but must not be audited, or records_checked would not be 1.
  folder.write("images/SHA256SUMS.txt", "not a photo");
  auto result = audit_image_tags(audit_truth(), folder / "images", true);
  ASSERT_TRUE(result) << format_tool_error(result.error());
  const CarrierCheck& check = result->check;
  EXPECT_EQ(check.carrier, "images/*.jpg (EXIF + XMP)");
  EXPECT_EQ(check.files, (std::vector<std::filesystem::path>{folder / "images"}));
  EXPECT_TRUE(check.failures.empty()) << check.failures.front();
  EXPECT_EQ(check.records_checked, 1u);
  EXPECT_EQ(check.non_bit_exact_fields, 0u);
  const ImageAudit& a = result->audit;
  EXPECT_EQ(a.images_checked, 1u);
  EXPECT_EQ(a.images_with_exif, 1u);
  EXPECT_EQ(a.images_with_xmp, 1u);
  // GPS values pass through rationals and back, so they are held to a tolerance, while the
  // rotation below can be held to exactly 0.
  EXPECT_LT(a.worst_geodetic_m, 1e-6);
  EXPECT_LT(a.worst_altitude_m, 1e-6);
  EXPECT_EQ(a.worst_rotation_deg, 0.0);
  EXPECT_EQ(a.quantum_m, 3.080077568733769e-06);
  EXPECT_EQ(check.worst_position_m, a.worst_geodetic_m);
}

// A package of ellipsoidal heights re-checked against its frames.csv: the truth has no H_Ell,
// and the photos' GPSAltitude is held to frames.csv's alt column, or counted as not checked
// where that is empty too.
TEST(ImageAudit, AnEllipsoidalAltitudeWithNoHEllIsHeldToTheStatedAltitude) {
  testing::TestFolder folder("image-audit-stated");
  const Bytes photo = jpeg({exif_app1(LAT, LON, ALT), xmp_app1(good_xmp())}, 1);
  folder.write("images/C1_0001.jpg", std::string(photo.begin(), photo.end()));
  struct Case {
    std::string what;
    double stated_altitude_m;
    double worst_altitude_m;  // within 1e-6 m
    std::uint64_t heights_not_checked;
  };
  // The tagged altitude is 120.5 m in each case, so a stated 118 m is 2.5 m off. With NaN there is
  // nothing to compare: the worst altitude stays at 0 and the height is counted as not checked.
  const Case cases[] = {
      {"frames.csv states the tagged altitude", ALT, 0.0, 0},
      {"frames.csv states another altitude", ALT - 2.5, 2.5, 0},
      {"frames.csv states none", std::nan(""), 0.0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectedFrames truth = audit_truth();
    truth.alt_is_ellipsoidal = true;
    ExpectedFrame& frame = truth.frames[0];
    // The geodetic altitude goes ahead of H_Ell, so it has to go too, or its 150 m would be used
    // and the stated altitude never reached. Latitude and longitude then come from the plain
    // fields, which is why they are set here.
    frame.geodetic.reset();
    frame.latitude = LAT;
    frame.longitude = LON;
    frame.h_ell = std::nan("");
    frame.stated_altitude_m = c.stated_altitude_m;
    auto result = audit_image_tags(truth, folder / "images", true);
    ASSERT_TRUE(result) << format_tool_error(result.error());
    EXPECT_EQ(result->audit.images_checked, 1u);
    EXPECT_NEAR(result->check.worst_altitude_m, c.worst_altitude_m, 1e-6);
    EXPECT_EQ(result->check.heights_not_checked, c.heights_not_checked);
  }
}

// One photo per case, each with a single fault or an accepted variation. Position and angle errors
// show only as figures, not as failure lines, so their cases expect an empty failure list and a
// lower bound or a value instead.
TEST(ImageAudit, FindingsPerPhoto) {
  struct Case {
    const char* what;
    Bytes photo;
    bool tagged;
    std::vector<std::string> failures;
    // A zero in these fields means the figure is expected to be practically zero, not that it goes
    // unchecked: the loop below turns it into an upper bound.
    double geodetic_at_least = 0.0;
    double angle_at_least = 0.0;
    std::uint64_t non_bit_exact = 0;
    double pose_off_deg = 0.0;  // a pose angle this far from the frame's, and which
    std::string pose_at = {};
  };
  // One metre north at 33.5 deg is 1 / 110874.4 deg of latitude, to about a millimetre.
  const double one_metre_north = 1.0 / 110874.4;
  // Some numbers behind the cases: swapped coordinates are 119.75 degrees apart in latitude, over
  // 13000 km, far past the 1e6 m asked for. The 0.8 and 0.6 entries turn the matrix by 36.87
  // degrees. R00 = 1.001 gives 1.001 * 1.001 - 1 = 2.001e-3. A yaw of 360 equals the frame's 0, so
  // whole turns must not count.
  const Case cases[] = {
      {"no tags in a tagged package",
       jpeg({}, 2),
       true,
       {"C1_0001.jpg: no EXIF APP1 segment, though the manifest records the photos as tagged: "
        "Kestry writes one into every photo it tags (without a position when the export has "
        "none), so this photo's tags were removed after the run, as a tool that strips tags or a "
        "photo manager's export without location does, so the photo is not the one the run "
        "wrote: the line on its digest gives the way on",
        "C1_0001.jpg: no XMP APP1 segment; a tagged image is a claim and the inputs to that "
        "claim travel inside it (6.3)"}},
      {"no tags in a linked package", jpeg({}, 2), false, {}},
      {"tagged a metre away",
       jpeg({exif_app1(LAT + one_metre_north, LON, ALT), xmp_app1(good_xmp())}, 3),
       true,
       {},
       0.999},
      {"latitude and longitude swapped",
       jpeg({exif_app1(LON, LAT, ALT), xmp_app1(good_xmp())}, 3),
       true,
       {},
       1e6},
      {"an Easting copy with a trailing zero",
       jpeg({exif_app1(LAT, LON, ALT), xmp_app1(with(good_xmp(), "Kestry:Easting", "500.1250"))},
            4),
       true,
       {"C1_0001.jpg XMP easting: wrote 500.1250 where the source digits are 500.125 (the same "
        "double, but R1 wants the digits through unchanged)"},
       0.0,
       0.0,
       1},
      {"the later of two Easting properties counts",
       jpeg({exif_app1(LAT, LON, ALT), xmp_app1([] {
               Attrs a = good_xmp();
               // Put in front, so the true Easting comes later and overwrites this 9 under the
               // shared key. Were the first one to win, the case would report a digit mismatch.
               a.insert(a.begin(), {"Other:Easting", "9"});
               return a;
             }())},
            4),
       true,
       {}},
      {"another .PosC row",
       jpeg({exif_app1(LAT, LON, ALT), xmp_app1(with(good_xmp(), "Kestry:PoscRow", "0001 2.0"))},
            5),
       true,
       {"C1_0001.jpg: the XMP copy of the .PosC row is not the row that was read"}},
      {"a rotation that is not the frame's",
       jpeg({exif_app1(LAT, LON, ALT),
             xmp_app1(with(with(with(with(good_xmp(), "Kestry:R01", "0.6"), "Kestry:R10", "0.6"),
                                "Kestry:R00",
                                "0.8"),
                           "Kestry:R11",
                           "-0.8"))},
            6),
       true,
       {},
       0.0,
       1.0},
      {"not a rotation",
       jpeg({exif_app1(LAT, LON, ALT), xmp_app1(with(good_xmp(), "Kestry:R00", "1.001"))}, 7),
       true,
       {"C1_0001.jpg: the XMP matrix is not a rotation: matrix is not orthonormal: |M^T M - I|max "
        "= 2.001e-3 exceeds 1.0e-14"}},
      {"a yaw that is not the frame's",
       jpeg({exif_app1(LAT, LON, ALT), xmp_app1(with(good_xmp(), "Camera:Yaw", "0.5"))}, 9),
       true,
       {},
       0.0,
       0.0,
       0,
       0.5,
       "C1_0001.jpg XMP yaw"},
      {"a pitch that is not the frame's",
       jpeg({exif_app1(LAT, LON, ALT), xmp_app1(with(good_xmp(), "Camera:Pitch", "-1.25"))}, 9),
       true,
       {},
       0.0,
       0.0,
       0,
       1.25,
       "C1_0001.jpg XMP pitch"},
      {"a yaw a whole turn on",
       jpeg({exif_app1(LAT, LON, ALT), xmp_app1(with(good_xmp(), "Camera:Yaw", "360.0"))}, 9),
       true,
       {}},
      {"a kappa that is not the frame's",
       jpeg({exif_app1(LAT, LON, ALT), xmp_app1(with(good_xmp(), "Kestry:Kappa", "-90.0"))}, 10),
       true,
       {},
       0.0,
       0.0,
       0,
       90.0,
       "C1_0001.jpg XMP kappa"},
      {"an omega that is not the frame's",
       jpeg({exif_app1(LAT, LON, ALT), xmp_app1(with(good_xmp(), "Kestry:Omega", "-180.0"))}, 10),
       true,
       {},
       0.0,
       0.0,
       0,
       180.0,
       "C1_0001.jpg XMP omega"},
      {"a roll that is not a number",
       jpeg({exif_app1(LAT, LON, ALT), xmp_app1(with(good_xmp(), "Camera:Roll", "level"))}, 11),
       true,
       {"C1_0001.jpg XMP roll: the angle is not finite"}},
      {"no matrix at all",
       jpeg({exif_app1(LAT, LON, ALT), xmp_app1({{"Kestry:Easting", "500.125"}})}, 8),
       true,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for each case, so no photo of an earlier case is audited again.
    testing::TestFolder folder("image-audit");
    folder.write("images/C1_0001.jpg", std::string(c.photo.begin(), c.photo.end()));
    auto result = audit_image_tags(audit_truth(), folder / "images", c.tagged);
    ASSERT_TRUE(result) << format_tool_error(result.error());
    // The whole list is compared, so an unexpected extra failure breaks the case as much as a
    // missing one.
    EXPECT_EQ(result->check.failures, c.failures);
    EXPECT_EQ(result->check.records_checked, 1u);
    EXPECT_EQ(result->check.non_bit_exact_fields, c.non_bit_exact);
    if (c.geodetic_at_least > 0.0) {
      EXPECT_GE(result->audit.worst_geodetic_m, c.geodetic_at_least);
      // The distance has to reach the check as well as the audit.
      EXPECT_GE(result->check.worst_position_m, c.geodetic_at_least);
    } else {
      // Photos without a position land here too: nothing raises their worst distance from 0.
      EXPECT_LT(result->check.worst_position_m, 1e-4);
    }
    if (c.angle_at_least > 0.0) {
      // A wrong matrix shows in both figures: the audit's own angle and the one check_rotation
      // hands to the check.
      EXPECT_GE(result->audit.worst_rotation_deg, c.angle_at_least);
      EXPECT_GE(result->check.worst_angle_deg, c.angle_at_least);
    } else if (c.pose_off_deg > 0.0) {
      // A wrong pose angle raises the check's worst angle and names the photo and property. The
      // audit's rotation figure comes from the matrix alone, so it stays at 0.
      EXPECT_NEAR(result->check.worst_angle_deg, c.pose_off_deg, 1e-12);
      EXPECT_EQ(result->check.worst_angle_at, c.pose_at);
      EXPECT_EQ(result->audit.worst_rotation_deg, 0.0);
    } else {
      // The matrix that is no rotation ends up here: check_rotation is not called for it, so its
      // small angle appears only in the audit's figure and its failure line carries the finding.
      EXPECT_LE(result->check.worst_angle_deg, 1e-9);
    }
  }
}

// Covers the choice of files: an upper-case extension counts, a photo without a frame fails but is
// not counted as checked, and text files and folders are left out whatever their names.
TEST(ImageAudit, WhichFilesCount) {
  testing::TestFolder folder("image-audit");
  const Bytes good = jpeg({exif_app1(LAT, LON, ALT), xmp_app1(good_xmp())}, 1);
  folder.write("images/C1_0001.JPG", std::string(good.begin(), good.end()));
  folder.write("images/C1_0009.jpg", std::string(good.begin(), good.end()));
  folder.write("images/notes.txt", "text");
  // Named like a photo but a folder, so it must give neither a count nor a failure to open.
  folder.mkdir("images/C1_0002.jpg");
  auto result = audit_image_tags(audit_truth(), folder / "images", true);
  ASSERT_TRUE(result) << format_tool_error(result.error());
  EXPECT_EQ(result->check.failures, (std::vector<std::string>{"C1_0009.jpg: names no frame"}));
  EXPECT_EQ(result->audit.images_checked, 1u);

  // A folder that does not exist is a success with nothing in it, and its empty `files` shows that
  // no audit took place.
  auto missing = audit_image_tags(audit_truth(), folder / "nowhere", true);
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->check.files.empty());
  EXPECT_TRUE(missing->check.failures.empty());
  EXPECT_EQ(missing->audit.images_checked, 0u);
  EXPECT_EQ(missing->audit.quantum_m, 3.080077568733769e-06);
}

// Fifteen untagged photos give two failures each, 30 in all: 24 are kept, and one closing line
// counts the other 6, which makes 25 entries.
TEST(ImageAudit, KeepsTwentyFourFailuresAndCountsTheRest) {
  testing::TestFolder folder("image-audit");
  std::vector<TruthFrame> frames;
  const Bytes bare = jpeg({}, 9);
  // Four-digit names make path order the same as number order, which the indexes checked below
  // rely on.
  for (int i = 0; i < 15; ++i) {
    const std::string name = fmt::format("{:04}", i);
    frames.push_back(TruthFrame{CameraId::Camera2, name});
    folder.write("images/C2_" + name + ".jpg", std::string(bare.begin(), bare.end()));
  }
  auto result = audit_image_tags(expected_frames(frames), folder / "images", true);
  ASSERT_TRUE(result);
  ASSERT_EQ(result->check.failures.size(), 25u);
  EXPECT_EQ(result->check.failures[0].substr(0, 30), "C2_0000.jpg: no EXIF APP1 segm");
  // Two lines per photo put the last kept one, index 23, at the twelfth photo, 0011, and at its
  // second failure, the XMP one.
  EXPECT_EQ(result->check.failures[23].substr(0, 29), "C2_0011.jpg: no XMP APP1 segm");
  EXPECT_EQ(result->check.failures[24], "... and 6 more of the same");
}

}  // namespace
}  // namespace kestry
