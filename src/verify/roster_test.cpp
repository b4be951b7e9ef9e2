#include "verify/roster.h"

#include "base/test_support.h"
#include "verify/test_truth.h"

#include <gtest/gtest.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;

TEST(Roster, ReadsWhatThePackageHoldsInRosterOrder) {
  testing::TestFolder folder("roster");
  const std::string rows = "name,x,y,z\nC1_0001.jpg,500.125,200.5,10.25\n";
  folder.write("frames.csv", "not,the,frames\n");
  folder.write("packages/gis/geodetic.csv", rows);
  folder.write("packages/pix4d/geoloc_opk_C2.csv", rows);
  folder.write("packages/pix4d/GEOLOC_OPK_C1.CSV", rows);
  folder.write("packages/pix4d/geoloc_notes.txt", rows);
  folder.mkdir("packages/pix4d/geoloc_folder.csv");
  folder.mkdir("surface");

  const ExpectedFrames truth =
      verify_testing::expected_frames({verify_testing::TruthFrame{CameraId::Camera1, "0001"}});
  auto checks = reread_carrier_files(truth, folder.path());
  ASSERT_TRUE(checks) << format_tool_error(checks.error());
  std::vector<std::pair<std::string, fs::path>> read;
  for (const CarrierCheck& c : *checks) {
    ASSERT_EQ(c.files.size(), 1u) << c.carrier;
    read.emplace_back(c.carrier, c.files[0]);
  }
  EXPECT_EQ(read,
            (std::vector<std::pair<std::string, fs::path>>{
                {"pix4d/GEOLOC_OPK_C1.CSV", folder / "packages/pix4d/GEOLOC_OPK_C1.CSV"},
                {"pix4d/geoloc_opk_C2.csv", folder / "packages/pix4d/geoloc_opk_C2.csv"},
                {"gis/geodetic.csv", folder / "packages/gis/geodetic.csv"},
                {"frames.csv", folder / "frames.csv"},
            }));
  EXPECT_EQ((*checks)[2].records_checked, 1u);
}

// Every file of the roster present, in a scrambled writing order; a twin without its grid file
// and a second camera file per camera that must not be read. Each check is labelled with its own
// file below packages/, so a failure names the file, never its family's pattern.
TEST(Roster, EveryFamilyInRosterOrder) {
  testing::TestFolder folder("roster");
  const std::vector<std::string> files = {
      "surface/trajectory.txt",
      "frames.csv",
      "footprints.kml",
      "packages/gis/cameras.kml",
      "packages/gis/geodetic.csv",
      "packages/3dsurvey/telemetry.csv",
      "packages/globalmapper/image_positions.csv",
      "packages/odm/geo.txt",
      "packages/odm/cameras.json",
      "packages/openmvg/sfm_data.json",
      "packages/pix4d/ZO7_B_C2.cam",
      "packages/pix4d/ZO7_B_C1.cam",
      "packages/pix4d/ZO7_A_C1.cam",
      "packages/pix4d/geoloc_opk_C1.csv",
      "packages/contextcapture/blocks.xml",
      "packages/metashape/calib_C2.xml",
      "packages/metashape/cameras_C2_msframe.csv",
      "packages/metashape/calib_C1.xml",
      "packages/metashape/cameras_C1_msframe.csv",
      "packages/metashape/cameras_C1.csv",
  };
  for (const std::string& f : files) folder.write(f, "x\n");
  const ExpectedFrames truth =
      verify_testing::expected_frames({verify_testing::TruthFrame{CameraId::Camera1, "0001"}});
  auto checks = reread_carrier_files(truth, folder.path());
  ASSERT_TRUE(checks) << format_tool_error(checks.error());
  std::vector<std::pair<std::string, std::string>> read;
  for (const CarrierCheck& c : *checks) {
    ASSERT_FALSE(c.files.empty()) << c.carrier;
    read.emplace_back(c.carrier, fs::relative(c.files[0], folder.path()).string());
  }
  EXPECT_EQ(read,
            (std::vector<std::pair<std::string, std::string>>{
                {"metashape/cameras_C1.csv", "packages/metashape/cameras_C1.csv"},
                {"metashape/cameras_C1_msframe.csv", "packages/metashape/cameras_C1_msframe.csv"},
                {"metashape/calib_C1.xml", "packages/metashape/calib_C1.xml"},
                // C2: the twin has no grid file beside it, so it is not read.
                {"metashape/calib_C2.xml", "packages/metashape/calib_C2.xml"},
                {"contextcapture/blocks.xml", "packages/contextcapture/blocks.xml"},
                {"pix4d/geoloc_opk_C1.csv", "packages/pix4d/geoloc_opk_C1.csv"},
                {"pix4d/ZO7_A_C1.cam", "packages/pix4d/ZO7_A_C1.cam"},
                {"pix4d/ZO7_B_C2.cam", "packages/pix4d/ZO7_B_C2.cam"},
                {"openmvg/sfm_data.json", "packages/openmvg/sfm_data.json"},
                {"odm/cameras.json", "packages/odm/cameras.json"},
                {"odm/geo.txt", "packages/odm/geo.txt"},
                {"globalmapper/image_positions.csv", "packages/globalmapper/image_positions.csv"},
                {"3dsurvey/telemetry.csv", "packages/3dsurvey/telemetry.csv"},
                {"gis/geodetic.csv", "packages/gis/geodetic.csv"},
                {"gis/cameras.kml", "packages/gis/cameras.kml"},
                {"footprints.kml", "footprints.kml"},
                {"frames.csv", "frames.csv"},
                {"surface/trajectory.txt", "surface/trajectory.txt"},
            }));
  // Junk in every file: each check says what is wrong. frames.csv and the trajectory read "x"
  // as a header with no row under it, and this truth has no trajectory sample to miss.
  for (const CarrierCheck& c : *checks) {
    if (c.carrier == "frames.csv" || c.carrier == "surface/trajectory.txt") continue;
    EXPECT_FALSE(c.failures.empty()) << c.carrier;
  }
}

TEST(Roster, AnEmptyPackageGivesNoCheck) {
  testing::TestFolder folder("roster");
  auto checks = reread_carrier_files(ExpectedFrames{}, folder.path());
  ASSERT_TRUE(checks);
  EXPECT_TRUE(checks->empty());
}

}  // namespace
}  // namespace kestry
