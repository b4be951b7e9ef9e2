/*
 * Compares the two report blocks with complete expected texts, so a change in wording, spacing or
 * decimals shows up here. RecordingSink collects the lines and joined() gives them back as one
 * string. The CRD block is fed hand-filled systems, and the CRS block is fed hand-built ZoneMatch
 * values that point at registry rows, so zone identification plays no part in the results. The
 * returned CrsReport is checked beside the printed text, because callers use both.
 */
#include "zone_report.h"

#include "geo/test_grid.h"
#include "geo/wkt.h"
#include "georef_test_support.h"

#include <vector>

#include <gtest/gtest.h>

namespace mesh_georef {
namespace {

using kestry::GridUnit;
using testing::RecordingSink;

using kestry::testing::row_named;

// Filled so that each optional part of the CRD block appears: the sentinel note for projMethod
// 999999, the standard parallels and the geoid model.
CrdSystem california_feet() {
  CrdSystem crd;
  crd.crsName = "NAD83 / California zone 3 (ftUS)";
  crd.usSPCZone = 403;
  crd.projMethod = 999999;
  crd.lat0 = 36.5;
  crd.lon0 = -120.5;
  crd.scale = 1.0;
  // The zone's false origin in US survey feet: 2000000 m times 3937/1200 is 6561666.6667, and
  // 500000 m gives the 1640416.6667 below.
  crd.east0 = 6561666.666666667;
  crd.north0 = 1640416.6666666667;
  crd.stdLat1 = 38.43333333333333;
  crd.stdLat2 = 37.06666666666667;
  crd.ellipsoidName = "GRS80";
  crd.semiMajor = 6378137.0;
  crd.invFlattening = 298.257222101;
  crd.geoidFile = "g2018u0.bin";
  return crd;
}

TEST(ReportCrd, Golden) {
  RecordingSink sink;
  report_crd(california_feet(), sink);
  EXPECT_EQ(sink.joined(),
            "\nCRD  NAD83 / California zone 3 (ftUS)\n"
            "  usSPCZone           403\n"
            "  projMethod          999999   <- the \"no projection\" sentinel: this CRS was "
            "configured, never applied\n"
            "  latitude of origin  36.5000000000 deg\n"
            "  central meridian    -120.5000000000 deg\n"
            "  scale factor        1.0000000000\n"
            "  false easting       6561666.6667   false northing 1640416.6667\n"
            "  standard parallels  38.4333333333, 37.0666666667 deg\n"
            "  ellipsoid           GRS80 a=6378137.0000 1/f=298.257222101\n"
            "  geoid model         g2018u0.bin\n");
  EXPECT_EQ(sink.errors, 0);

  // The opposite case, with no optional line. Zone number, latitude, false northing and parallels
  // keep their defaults, and the expected text needs those to be 0.
  CrdSystem utm;
  utm.crsName = "UTM10";
  utm.projMethod = 1;
  utm.lon0 = -123.0;
  utm.scale = 0.9996;
  utm.east0 = 500000.0;
  utm.ellipsoidName = "WGS 84";
  utm.semiMajor = 6378137.0;
  utm.invFlattening = 298.257223563;
  RecordingSink plain;
  report_crd(utm, plain);
  EXPECT_EQ(plain.joined(),
            "\nCRD  UTM10\n"
            "  usSPCZone           0\n"
            "  projMethod          1\n"
            "  latitude of origin  0.0000000000 deg\n"
            "  central meridian    -123.0000000000 deg\n"
            "  scale factor        0.9996000000\n"
            "  false easting       500000.0000   false northing 0.0000\n"
            "  ellipsoid           WGS 84 a=6378137.0000 1/f=298.257223563\n");
}

TEST(ReportCrs, Golden) {
  const auto& california = row_named("California zone 3");
  const auto& utm = row_named("UTM zone 10N");
  // Looks the code up by number, so the expected WKT does not depend on the position a case uses
  // to pick its code.
  auto code_of = [](const kestry::GridRecord& row, std::uint32_t number) {
    for (const auto& code : row.codes) {
      if (code.code == number) return std::optional<kestry::GridCode>(code);
    }
    // ADD_FAILURE is used because a fatal gtest assertion cannot stand in a function that returns
    // a value. The empty code lets the test carry on, already marked as failed.
    ADD_FAILURE() << "no code " << number;
    return std::optional<kestry::GridCode>();
  };
  // The match member is filled by position in the cases below: record, code, realisation, unit.
  // Reordering the fields of ZoneMatch would break them.
  struct Row {
    std::string name;
    ZoneMatch match;
    GridUnit delivery;
    std::optional<std::uint32_t> asserted;
    std::string geoid;
    std::string head;  // the block without its WKT line
    std::string label;
    std::optional<std::uint32_t> code;
    std::string wkt;
  };
  const auto* california_ft = &california.codes[0];  // NAD83, 2227, US survey foot
  // Stops at once if the registry's code order changes. The other cases that pick a code by
  // position are held by their expected label and WKT.
  ASSERT_EQ(california_ft->code, 2227u);
  // The expected WKT comes from write_wkt itself, so these cases prove which row, code and unit
  // report_crs passes on, not what the WKT says. Delivery unit and .crd unit differ in the case
  // with another grid's code, which shows the label following the first and the false easting line
  // the second.
  const std::vector<Row> rows = {
      {"State Plane in US survey feet",
       {&california, california_ft, std::nullopt, GridUnit::UsSurveyFoot},
       GridUnit::UsSurveyFoot,
       std::nullopt,
       "",
       "\nCRS  NAD83 / California zone 3 (ftUS)\n"
       "  US survey foot (false easting 6561666.6667 is California zone 3's own false easting in "
       "that unit)\n"
       "  EPSG:2227 (from the zone and the output unit; nothing in the job names a datum "
       "realisation)\n",
       "NAD83 / California zone 3 (ftUS)",
       2227,
       kestry::write_wkt(california, code_of(california, 2227), GridUnit::UsSurveyFoot)},
      {"UTM in US survey feet has no code",
       {&utm, nullptr, std::nullopt, GridUnit::UsSurveyFoot},
       GridUnit::UsSurveyFoot,
       std::nullopt,
       "",
       "\nCRS  UTM zone 10N (ftUS)\n"
       "  US survey foot (false easting 1640416.6667 is UTM zone 10N's own false easting in that "
       "unit)\n"
       "  no authority code: name one, or the .prj carries parameters only\n",
       "UTM zone 10N (ftUS)",
       std::nullopt,
       kestry::write_wkt(utm, std::nullopt, GridUnit::UsSurveyFoot)},
      // Another grid's code names neither this grid's WKT nor its label: the renderer holds
      // the code against this grid's system and refuses it, naming both.
      {"asserted code of another grid keeps this grid's WKT",
       {&utm, nullptr, std::nullopt, GridUnit::Metre},
       GridUnit::UsSurveyFoot,
       6420,
       "g2018u0.bin",
       "\nCRS  UTM zone 10N (ftUS)\n"
       "  metre (false easting 500000.0000 is UTM zone 10N's own false easting in that unit)\n"
       "  EPSG:6420 (asserted)\n",
       "UTM zone 10N (ftUS)",
       6420,
       kestry::write_wkt(utm, std::nullopt, GridUnit::UsSurveyFoot)},
      {"asserted code outside the table keeps the match's code",
       {&utm, &utm.codes[utm.codes.size() - 2], std::nullopt, GridUnit::Metre},
       GridUnit::Metre,
       102700,
       "",
       "\nCRS  NAD83 / UTM zone 10N\n"
       "  metre (false easting 500000.0000 is UTM zone 10N's own false easting in that unit)\n"
       "  EPSG:102700 (asserted)\n",
       "NAD83 / UTM zone 10N",
       102700,
       kestry::write_wkt(utm, code_of(utm, 26910), GridUnit::Metre)},
      {"realisation of the geoid",
       {&california, &california.codes[6], "NAD83(2011)", GridUnit::UsSurveyFoot},
       GridUnit::UsSurveyFoot,
       std::nullopt,
       "g2018u0.bin",
       "\nCRS  NAD83(2011) / California zone 3 (ftUS)\n"
       "  US survey foot (false easting 6561666.6667 is California zone 3's own false easting in "
       "that unit)\n"
       "  EPSG:6420 (from the zone, the output unit and NAD83(2011), which the job's "
       "g2018u0.bin is published on)\n",
       "NAD83(2011) / California zone 3 (ftUS)",
       6420,
       kestry::write_wkt(california, code_of(california, 6420), GridUnit::UsSurveyFoot)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    RecordingSink sink;
    const auto report = report_crs(row.match, row.delivery, row.asserted, row.geoid, sink);
    ASSERT_TRUE(report) << report.error();
    // The WKT must be the last line of the block, indented by two spaces.
    EXPECT_EQ(sink.joined(), row.head + "  " + row.wkt + "\n");
    EXPECT_EQ(report->label, row.label);
    EXPECT_EQ(report->code, row.code);
    EXPECT_EQ(report->wkt, row.wkt);
  }
}

TEST(ReportCrs, UnsupportedMethodWritesNothing) {
  const auto& albers = row_named("Alaska Albers");
  // Guards the premise: if this row gained a supported method, the test would no longer reach the
  // refusal.
  ASSERT_EQ(albers.method, kestry::GridMethod::Unsupported);
  RecordingSink sink;
  const auto report = report_crs(
      {&albers, nullptr, std::nullopt, GridUnit::Metre}, GridUnit::Metre, std::nullopt, "", sink);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error(), "Alaska Albers uses a projection method this build does not compute.");
  // An empty sink shows that the refusal came before the heading line and not part of the way
  // through the block.
  EXPECT_TRUE(sink.lines.empty());
}

}  // namespace
}  // namespace mesh_georef
