/*
 * Pins the WKT written for registry rows, both from the row's own parameters and from PROJ's
 * definition of a code. The cases without a code compare literal text, so spelling, number
 * formatting and element order all count. The cases with a known code compare against
 * epsg_wkt1_text instead and then read the result back. Rows are addressed by registry index, so
 * reordering the registry breaks these tests.
 */
#include "geo/wkt.h"

#include "geo/epsg_catalog.h"
#include "geo/grid_registry.h"
#include "geo/test_grid.h"

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace kestry {
namespace {

using kestry::testing::row_at;

// With no code there is no closing AUTHORITY on the PROJCS, though the datum, ellipsoid and units
// keep theirs. Angles are written as decimal degrees: 85°50' W becomes -85.83333333333333.
TEST(Wkt, AlabamaEastWithoutCodeWhole) {
  EXPECT_EQ(
      write_wkt(row_at(1), std::nullopt, GridUnit::Metre),
      R"w(PROJCS["Alabama East",GEOGCS["NAD83",DATUM["North American Datum 1983",)w"
      R"w(SPHEROID["GRS 1980",6378137,298.257222101,AUTHORITY["EPSG","7019"]],)w"
      R"w(AUTHORITY["EPSG","6269"]],PRIMEM["Greenwich",0,AUTHORITY["EPSG","8901"]],)w"
      R"w(UNIT["degree",0.017453292519943295,AUTHORITY["EPSG","9122"]],)w"
      R"w(AUTHORITY["EPSG","4269"]],PROJECTION["Transverse_Mercator"],)w"
      R"w(PARAMETER["latitude_of_origin",30.5],PARAMETER["central_meridian",-85.83333333333333],)w"
      R"w(PARAMETER["scale_factor",0.99996],PARAMETER["false_easting",200000],)w"
      R"w(PARAMETER["false_northing",0],UNIT["metre",1.0,AUTHORITY["EPSG","9001"]],)w"
      R"w(AXIS["Easting",EAST],AXIS["Northing",NORTH]])w");
}

// A row carries every realisation of its grid on one ellipsoid (the UTM rows on GRS 1980), so
// a code's text is PROJ's definition of that code, datum and ellipsoid included.
TEST(Wkt, CodePROJKnowsIsPROJsDefinition) {
  // Each row index is paired with a code that the registry must resolve to that same row.
  struct Case {
    std::size_t row;
    std::uint32_t code;
    GridUnit unit;
    const char* ellipsoid;  // as EPSG names it
  };
  const Case cases[] = {
      {1, 26929, GridUnit::Metre, R"w(SPHEROID["GRS 1980",)w"},
      {404, 32613, GridUnit::Metre, R"w(SPHEROID["WGS 84",)w"},
      {20, 20050, GridUnit::InternationalFoot, R"w(SPHEROID["GRS 1980",)w"},
      {334, 2992, GridUnit::InternationalFoot, R"w(SPHEROID["GRS 1980",)w"},
      {68, 6093, GridUnit::Metre, R"w(SPHEROID["WGS 84",)w"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const auto found = find_grid_code(c.code);
    ASSERT_TRUE(found);
    // Compares addresses: the lookup must return the registry's own row, not an equal one
    // elsewhere.
    ASSERT_EQ(found->record, &row_at(c.row));
    const std::string wkt = write_wkt(row_at(c.row), *found->code, c.unit);
    EXPECT_EQ(wkt, epsg_wkt1_text(c.code));
    // The code must close the text, which makes it the authority of the whole PROJCS and not of a
    // nested datum or unit.
    EXPECT_TRUE(wkt.ends_with(fmt::format("AUTHORITY[\"EPSG\",\"{}\"]]", c.code))) << wkt;
    EXPECT_NE(wkt.find(c.ellipsoid), std::string::npos) << wkt;
    EXPECT_EQ(epsg_matches_wkt(c.code, wkt), Equivalence::Same);
  }
}

// The false easting follows the requested unit: 1,000,000 m divided by 0.3048006096012192 m per
// foot is 3280833.3333333335. Angles do not change with it.
TEST(Wkt, WithoutCodeInUsFeet) {
  EXPECT_EQ(write_wkt(row_at(5), std::nullopt, GridUnit::UsSurveyFoot),
            R"w(PROJCS["Alaska zone 10 (ftUS)",GEOGCS["NAD83",DATUM["North American Datum 1983",)w"
            R"w(SPHEROID["GRS 1980",6378137,298.257222101,AUTHORITY["EPSG","7019"]],)w"
            R"w(AUTHORITY["EPSG","6269"]],PRIMEM["Greenwich",0,AUTHORITY["EPSG","8901"]],)w"
            R"w(UNIT["degree",0.017453292519943295,AUTHORITY["EPSG","9122"]],)w"
            R"w(AUTHORITY["EPSG","4269"]],PROJECTION["Lambert_Conformal_Conic_2SP"],)w"
            R"w(PARAMETER["standard_parallel_1",53.833333333333336],)w"
            R"w(PARAMETER["standard_parallel_2",51.833333333333336],)w"
            R"w(PARAMETER["latitude_of_origin",51],PARAMETER["central_meridian",-176],)w"
            R"w(PARAMETER["false_easting",3280833.3333333335],PARAMETER["false_northing",0],)w"
            R"w(UNIT["US survey foot",0.3048006096012192,AUTHORITY["EPSG","9003"]],)w"
            R"w(AXIS["Easting",EAST],AXIS["Northing",NORTH]])w");
}

// A cone with one standard parallel is written as the 1SP method, with that parallel as the
// latitude of origin plus a scale factor. Only these pieces are checked, each as one unbroken run,
// so their inner order matters.
TEST(Wkt, LccOneParallelWithoutCode) {
  const std::string wkt = write_wkt(row_at(103), std::nullopt, GridUnit::Metre);
  for (
      const char* piece :
      {R"w(PROJCS["ICS83-Bloomington",)w",
       R"w(PROJECTION["Lambert_Conformal_Conic_1SP"],PARAMETER["latitude_of_origin",40.5],)w"
       R"w(PARAMETER["central_meridian",-88.85],PARAMETER["scale_factor",1.000031],)w"
       R"w(PARAMETER["false_easting",1150012.70003],PARAMETER["false_northing",530048.260097],)w"}) {
    EXPECT_NE(wkt.find(piece), std::string::npos) << piece << "\nin\n" << wkt;
  }
}

TEST(Wkt, UnknownEllipsoidAndDatum) {
  GridRecord row = row_at(1);
  // An inverse flattening of 300 on a copy of the row stands for an ellipsoid the writer cannot
  // name. The names then become "unknown" and the AUTHORITY entries go, including those of the
  // prime meridian and the degree.
  row.inverse_flattening = 300;
  GridCode code{"NAD27", 1234, GridUnit::Metre};
  const std::string wkt = write_wkt(row, code, GridUnit::Metre);
  EXPECT_NE(wkt.find(R"w(GEOGCS["unknown",DATUM["unknown",SPHEROID["unknown",6378137,300]],)w"
                     R"w(PRIMEM["Greenwich",0],UNIT["degree",0.017453292519943295]],)w"),
            std::string::npos)
      << wkt;
  // The system's name is built from the code's label and the row's name.
  EXPECT_TRUE(wkt.starts_with(R"w(PROJCS["NAD27 / Alabama East",)w"));
}

}  // namespace
}  // namespace kestry
