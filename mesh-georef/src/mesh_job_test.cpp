/*
 * Runs prepare_mesh_job on small export folders written to disk and checks what it returns and
 * reports. The first test follows a US survey foot job to the end and compares the whole report.
 * The second fills one folder step by step, so that each call gets further than the one before.
 * The third takes a table of declared systems through the refusal given when there is no .crd.
 */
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

// Neither a unit nor a code is asserted here, so the unit must come from job.cpr and the code
// stays empty.
TEST(PrepareMeshJob, ReportsExportCrdUnitAndCrsInOrder) {
  TestFolder folder;
  const auto exp = folder.mkdir("job/export");
  folder.write("job/export/Model/metadata.xml", "<SRS>Unknown</SRS><SRSOrigin>0,0,0</SRSOrigin>");
  crd::Params p;
  // 500000 m x 3937 / 1200 = 1640416.6667. The projection values not set here, such as the central
  // meridian of -123 in the report, come from the defaults of Params.
  p.east0 = 1640416.6666666667;  // UTM zone 10N's false easting in US survey feet
  p.geoid = "g2012bu0.bin";
  folder.write("job/export/site.crd", crd::system_file(p));
  // Written one level above the export folder, so this also covers the search outside the export
  // itself.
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
  // The Crs stays in metres although the delivery unit is feet; only the label, the WKT and the
  // zone match follow the delivery unit.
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

  // A metadata.xml directly in the export folder is accepted too, so discovery passes and the
  // missing .crd is the next obstacle. The empty SRS names no system, which gives the short form
  // of the refusal.
  folder.write("export/metadata.xml", "<SRS></SRS>");
  job = prepare_mesh_job(exp, std::nullopt, std::nullopt, sink);
  ASSERT_FALSE(job);
  EXPECT_EQ(to_text(job.error()),
            kestry::display_path(exp) +
                ": no .crd in the export, and none given. Without it nothing names the CRS the "
                "operator configured.");

  // Four bytes are enough to reach the magic check, which prints them in hex: P and K are 50 and
  // 4b.
  folder.write("export/a.crd", "PK\x03\x04");
  job = prepare_mesh_job(exp, std::nullopt, std::nullopt, sink);
  ASSERT_FALSE(job);
  EXPECT_EQ(to_text(job.error()),
            "not a CHC .crd: magic is [50, 4b, 03, 04], expected [4a, 42, 55, 48] (\"JBUH\")");

  crd::Params p;
  p.name = "Local";
  // With metres asserted, a false easting of 12 matches no zone, and the asserted code 32610 does
  // not rescue it, because the zone is identified before the code is looked at.
  p.east0 = 12.0;
  folder.write("export/a.crd", crd::system_file(p));
  RecordingSink lines;
  job = prepare_mesh_job(exp, GridUnit::Metre, 32610, lines);
  ASSERT_FALSE(job);
  EXPECT_EQ(to_text(job.error()).substr(0, 41), "Local is not a zone Kestry's table holds:");
  // UNIT as the last block shows that the step stopped before anything was written about the CRS.
  EXPECT_EQ(lines.lines.back(), "\nUNIT  metre (asserted)");

  // The same file now matches although its name is still Local: the zone is found from the
  // parameters, not from the name.
  p.east0 = 500000.0;
  folder.write("export/a.crd", crd::system_file(p));
  RecordingSink asserted;
  job = prepare_mesh_job(exp, GridUnit::Metre, 32610, asserted);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->code, 32610u);
  EXPECT_EQ(job->label, "WGS 84 / UTM zone 10N");
}

// Without a .crd, a mesh whose metadata.xml names its own system is not said to be named by
// nothing: the refusal names that system, and says what the ground still needs the .crd for.
TEST(PrepareMeshJob, NoCrdBesideADeclaredSystemNamesIt) {
  struct Row {
    std::string srs;    // as metadata.xml writes it
    std::string named;  // how the refusal names it (a WKT by PROJ's name); empty: nothing does
    std::string as_scanned = "As scanned labels the products with it";
  };
  // The long PROJCS row is XML-escaped, so its quotes must be restored before it can be read as
  // WKT. The broken one still counts as a declared system, but is described without a name. The
  // last three rows count as no declaration, even with blanks around the word.
  const Row rows[] = {
      {"EPSG:8718", "EPSG:8718"},
      // GDAL reads 6997 as 7132, 13.7 km away, and numbers declared on it are mostly 7132's:
      // As scanned never writes the code, and its definition only where 7132 agrees with it.
      {"EPSG:6997",
       "EPSG:6997",
       "EPSG has deprecated that code, so As scanned keeps its definition only where a code "
       "that replaces it puts the mesh in the same place, and otherwise says which the numbers "
       "fit"},
      {"PROJCS[&quot;NAD_1983_UTM_Zone_10N&quot;,GEOGCS[&quot;GCS_North_American_1983&quot;,"
       "DATUM[&quot;D_North_American_1983&quot;,SPHEROID[&quot;GRS_1980&quot;,6378137.0,"
       "298.257222101]],PRIMEM[&quot;Greenwich&quot;,0.0],UNIT[&quot;Degree&quot;,"
       "0.0174532925199433]],PROJECTION[&quot;Transverse_Mercator&quot;],PARAMETER[&quot;False_"
       "Easting&quot;,500000.0],PARAMETER[&quot;False_Northing&quot;,0.0],PARAMETER[&quot;"
       "Central_Meridian&quot;,-123.0],PARAMETER[&quot;Scale_Factor&quot;,0.9996],PARAMETER[&quot;"
       "Latitude_Of_Origin&quot;,0.0],UNIT[&quot;Meter&quot;,1.0]]",
       "\"NAD83 / UTM zone 10N\""},
      {"PROJCS[broken", "given as WKT"},
      {"unknown", ""},
      {" Local ", ""},
      {"", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.srs);
    TestFolder folder;
    const auto exp = folder.mkdir("export");
    folder.write("export/metadata.xml", "<SRS>" + row.srs + "</SRS>");
    RecordingSink sink;
    // The asserted unit plays no part in these rows: the step ends at the missing .crd, before the
    // unit is resolved.
    const auto job = prepare_mesh_job(exp, GridUnit::Metre, std::nullopt, sink);
    ASSERT_FALSE(job);
    const std::string text = to_text(job.error());
    if (row.named.empty()) {
      EXPECT_EQ(text,
                kestry::display_path(exp) +
                    ": no .crd in the export, and none given. Without it nothing names the CRS "
                    "the operator configured.");
      continue;
    }
    EXPECT_EQ(text,
              kestry::display_path(exp) +
                  ": no .crd in the export or the folder above it, and none given. metadata.xml "
                  "names the mesh's own system, " +
                  row.named + ", and " + row.as_scanned +
                  "; putting the mesh on the ground also reads the zone the operator configured "
                  "in CoPre, which only the job's .crd holds.");
  }
}

}  // namespace
}  // namespace mesh_georef
