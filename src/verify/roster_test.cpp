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
                {"pix4d/geoloc_opk_Cn.csv", folder / "packages/pix4d/GEOLOC_OPK_C1.CSV"},
                {"pix4d/geoloc_opk_Cn.csv", folder / "packages/pix4d/geoloc_opk_C2.csv"},
                {"gis/geodetic.csv", folder / "packages/gis/geodetic.csv"},
                {"frames.csv", folder / "frames.csv"},
            }));
  EXPECT_EQ((*checks)[2].records_checked, 1u);
}

TEST(Roster, AnEmptyPackageGivesNoCheck) {
  testing::TestFolder folder("roster");
  auto checks = reread_carrier_files(ExpectedFrames{}, folder.path());
  ASSERT_TRUE(checks);
  EXPECT_TRUE(checks->empty());
}

}  // namespace
}  // namespace kestry
