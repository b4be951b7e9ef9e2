#include "geo/wkt.h"

#include "geo/grid_registry.h"
#include "geo/test_grid.h"

#include <string>

#include <gtest/gtest.h>

namespace kestry {
namespace {

using kestry::testing::row_at;

TEST(Wkt, AlabamaEastMetreWhole) {
  EXPECT_EQ(
      write_wkt(row_at(1), *find_grid_code(26929)->code, GridUnit::Metre),
      R"w(PROJCS["NAD83 / Alabama East",GEOGCS["NAD83",DATUM["North American Datum 1983",)w"
      R"w(SPHEROID["GRS 1980",6378137,298.257222101,AUTHORITY["EPSG","7019"]],)w"
      R"w(AUTHORITY["EPSG","6269"]],PRIMEM["Greenwich",0,AUTHORITY["EPSG","8901"]],)w"
      R"w(UNIT["degree",0.017453292519943295,AUTHORITY["EPSG","9122"]],)w"
      R"w(AUTHORITY["EPSG","4269"]],PROJECTION["Transverse_Mercator"],)w"
      R"w(PARAMETER["latitude_of_origin",30.5],PARAMETER["central_meridian",-85.83333333333333],)w"
      R"w(PARAMETER["scale_factor",0.99996],PARAMETER["false_easting",200000],)w"
      R"w(PARAMETER["false_northing",0],UNIT["metre",1.0,AUTHORITY["EPSG","9001"]],)w"
      R"w(AXIS["Easting",EAST],AXIS["Northing",NORTH],AUTHORITY["EPSG","26929"]])w");
}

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

TEST(Wkt, PiecesByRowCodeAndUnit) {
  struct Case {
    const char* name;
    std::string wkt;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {"UTM 13N on WGS 84 code, GRS 1980 row",
       write_wkt(row_at(404), *find_grid_code(32613)->code, GridUnit::Metre),
       {R"w(PROJCS["WGS 84 / UTM zone 13N",GEOGCS["WGS 84",DATUM["World Geodetic System 1984 ensemble",)w"
        R"w(SPHEROID["GRS 1980",6378137,298.257222101,AUTHORITY["EPSG","7019"]],AUTHORITY["EPSG","6326"]])w",
        R"w(AUTHORITY["EPSG","4326"]],PROJECTION["Transverse_Mercator"],)w",
        R"w(AUTHORITY["EPSG","32613"]])w"}},
      {"international foot",
       write_wkt(row_at(20), *find_grid_code(20050)->code, GridUnit::InternationalFoot),
       {R"w(PROJCS["NAD83(2011) / Amtrak NECCS21 (ft)",GEOGCS["NAD83(2011)",)w",
        R"w(PROJECTION["Hotine Oblique Mercator (variant B)"],)w",
        R"w(UNIT["foot",0.3048,AUTHORITY["EPSG","9002"]],)w"}},
      {"Oregon in international feet",
       write_wkt(row_at(334), *find_grid_code(2992)->code, GridUnit::InternationalFoot),
       {R"w(PARAMETER["false_easting",1312335.9579986876],PARAMETER["false_northing",0],)w",
        R"w(UNIT["foot",0.3048,AUTHORITY["EPSG","9002"]],)w"}},
      {"WGS 84 ellipsoid row",
       write_wkt(row_at(68), *find_grid_code(6093)->code, GridUnit::Metre),
       {R"w(SPHEROID["WGS 84",6378137,298.257223563,AUTHORITY["EPSG","7030"]])w",
        R"w(PARAMETER["latitude_of_origin",72.0250091944],PARAMETER["central_meridian",179],)w",
        R"w(PARAMETER["false_easting",27500000],PARAMETER["false_northing",5500000],)w"}},
      {"LCC 1SP",
       write_wkt(row_at(103), std::nullopt, GridUnit::Metre),
       {R"w(PROJCS["ICS83-Bloomington",)w",
        R"w(PROJECTION["Lambert_Conformal_Conic_1SP"],PARAMETER["latitude_of_origin",40.5],)w"
        R"w(PARAMETER["central_meridian",-88.85],PARAMETER["scale_factor",1.000031],)w"
        R"w(PARAMETER["false_easting",1150012.70003],PARAMETER["false_northing",530048.260097],)w"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& piece : c.pieces) {
      EXPECT_NE(c.wkt.find(piece), std::string::npos) << piece << "\nin\n" << c.wkt;
    }
  }
}

TEST(Wkt, UnknownEllipsoidAndDatum) {
  GridRecord row = row_at(1);
  row.inverse_flattening = 300;
  GridCode code{"NAD27", 1234, GridUnit::Metre};
  const std::string wkt = write_wkt(row, code, GridUnit::Metre);
  EXPECT_NE(wkt.find(R"w(GEOGCS["unknown",DATUM["unknown",SPHEROID["unknown",6378137,300]],)w"
                     R"w(PRIMEM["Greenwich",0],UNIT["degree",0.017453292519943295]],)w"),
            std::string::npos)
      << wkt;
  EXPECT_TRUE(wkt.starts_with(R"w(PROJCS["NAD27 / Alabama East",)w"));
}

}  // namespace
}  // namespace kestry
