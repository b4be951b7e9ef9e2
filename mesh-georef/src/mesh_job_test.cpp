#include "mesh_job.h"

#include "base/utf8.h"
#include "geo/wkt.h"
#include "georef_test_support.h"

#include <gtest/gtest.h>

namespace mesh_georef {
namespace {

using kestry::GridUnit;
using testing::RecordingSink;
using testing::TestFolder;
namespace crd = testing::crd;

TEST(PrepareMeshJob, ReportsExportCrdUnitAndCrsInOrder) {
  TestFolder folder;
  const auto exp = folder.mkdir("job/export");
  folder.write("job/export/Model/metadata.xml", "<SRS>Unknown</SRS><SRSOrigin>0,0,0</SRSOrigin>");
  crd::Params p;
  p.east0 = 1640416.6666666667;  // UTM zone 10N's false easting in US survey feet
  p.geoid = "g2012bu0.bin";
  folder.write("job/export/site.crd", crd::system_file(p));
  folder.write("job.cpr", "<CoPreWorkspace unit=\"US Survey Feet\"/>");
  RecordingSink sink;
  const auto job = prepare_mesh_job(exp, std::nullopt, std::nullopt, sink);
  ASSERT_TRUE(job) << to_text(job.error());
  EXPECT_EQ(job->unit, GridUnit::UsSurveyFoot);
  EXPECT_EQ(job->zone.unit, GridUnit::UsSurveyFoot);
  EXPECT_EQ(job->label, "UTM zone 10N (ftUS)");
  EXPECT_FALSE(job->code);
  EXPECT_EQ(job->crd_path, exp / "site.crd");
  EXPECT_EQ(job->crd.crsName, "UTM zone 10N");
  EXPECT_EQ(job->crs.unit, kestry::LinearUnit::Metre);
  const std::string wkt =
      kestry::write_wkt(*job->zone.record, std::nullopt, GridUnit::UsSurveyFoot);
  EXPECT_EQ(job->wkt, wkt);
  const std::string shown = kestry::display_path(folder.path());
  EXPECT_EQ(
      sink.joined(),
      "EXPORT  " + shown +
          "/job/export\n"
          "  Model/metadata.xml       SRS <Unknown>, SRSOrigin [0.0, 0.0, 0.0]\n"
          "  site.crd                 UTM zone 10N\n"
          "\nCRD  UTM zone 10N\n"
          "  usSPCZone           0\n"
          "  projMethod          1\n"
          "  latitude of origin  0.0000000000 deg\n"
          "  central meridian    -123.0000000000 deg\n"
          "  scale factor        0.9996000000\n"
          "  false easting       1640416.6667   false northing 0.0000\n"
          "  ellipsoid           WGS 84 a=6378137.0000 1/f=298.257223563\n"
          "  geoid model         g2012bu0.bin\n"
          "\nUNIT  US survey foot (from " +
          shown +
          "/job.cpr unit=\"US Survey Feet\")\n"
          "\nCRS  UTM zone 10N (ftUS)\n"
          "  US survey foot (false easting 1640416.6667 is UTM zone 10N's own false easting in "
          "that unit)\n"
          "  no authority code: name one, or the .prj carries parameters only\n"
          "  " +
          wkt + "\n");
}

TEST(PrepareMeshJob, FailuresEndTheStep) {
  TestFolder folder;
  const auto exp = folder.mkdir("export");
  RecordingSink sink;
  auto job = prepare_mesh_job(exp, std::nullopt, std::nullopt, sink);
  ASSERT_FALSE(job);
  EXPECT_EQ(to_text(job.error()),
            kestry::display_path(exp) +
                ": no Model/metadata.xml - is this a CoPre mesh export directory?");

  folder.write("export/metadata.xml", "<SRS></SRS>");
  job = prepare_mesh_job(exp, std::nullopt, std::nullopt, sink);
  ASSERT_FALSE(job);
  EXPECT_EQ(to_text(job.error()),
            kestry::display_path(exp) +
                ": no .crd in the export, and none given. Without it nothing names the CRS the "
                "operator configured.");

  folder.write("export/a.crd", "PK\x03\x04");
  job = prepare_mesh_job(exp, std::nullopt, std::nullopt, sink);
  ASSERT_FALSE(job);
  EXPECT_EQ(to_text(job.error()),
            "not a CHC .crd: magic is [50, 4b, 03, 04], expected [4a, 42, 55, 48] (\"JBUH\")");

  crd::Params p;
  p.name = "Local";
  p.east0 = 12.0;
  folder.write("export/a.crd", crd::system_file(p));
  RecordingSink lines;
  job = prepare_mesh_job(exp, GridUnit::Metre, 32610, lines);
  ASSERT_FALSE(job);
  EXPECT_EQ(to_text(job.error()).substr(0, 41), "Local is not a zone Kestry's table holds:");
  EXPECT_EQ(lines.lines.back(), "\nUNIT  metre (asserted)");

  p.east0 = 500000.0;
  folder.write("export/a.crd", crd::system_file(p));
  RecordingSink asserted;
  job = prepare_mesh_job(exp, GridUnit::Metre, 32610, asserted);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->code, 32610u);
  EXPECT_EQ(job->label, "WGS 84 / UTM zone 10N");
}

}  // namespace
}  // namespace mesh_georef
