/*
 * Pins the WKT texts character by character, so a change in element order, number format or unit
 * name shows up here. The first test covers the projected texts, the second the local ones, the
 * choice srs_wkt makes and the line breaks of indent_wkt. The Crs and Georeference fixtures come
 * from the shared test support, and the cases change copies of them.
 */
#include "emit/package_wkt.h"

#include "emit/emit_test_support.h"

#include <gtest/gtest.h>

namespace kestry {
namespace {

TEST(PackageWkt, EsriProjectedText) {
  Crs crs = testing::utm13_crs();
  // The quotes in the name must come out as single quotes, otherwise they would close the PROJCS
  // name early.
  crs.name = "NAD83 / UTM \"13N\"";
  EXPECT_EQ(write_esri_wkt(crs),
            "PROJCS[\"NAD83 / UTM '13N'\",GEOGCS[\"Not specified (based on GRS 1980 ellipsoid)\","
            "DATUM[\"Not specified (based on GRS 1980 ellipsoid)\",SPHEROID[\"GRS 1980\","
            "6378137.0,298.257222101]],PRIMEM[\"Greenwich\",0],UNIT[\"degree\","
            "0.0174532925199433]],PROJECTION[\"Transverse_Mercator\"],PARAMETER["
            "\"latitude_of_origin\",0.0],PARAMETER[\"central_meridian\",-105.0],PARAMETER["
            "\"scale_factor\",0.9996],PARAMETER[\"false_easting\",500000.0],PARAMETER["
            "\"false_northing\",0.0],UNIT[\"metre\",1.0],AXIS[\"Easting\",EAST],AXIS["
            "\"Northing\",NORTH]]");

  // Changing nothing but the flattening must switch the ellipsoid's name, while the semi-major
  // axis stays 6378137.0.
  std::get<TmParams>(crs.projection).ellipsoid.inverse_flattening = 298.257223563;
  EXPECT_NE(write_esri_wkt(crs).find("SPHEROID[\"WGS 84\",6378137.0,298.257223563]"),
            std::string::npos);

  // A foot-based conic with two standard parallels: the parallels come before the latitude of
  // origin, no scale factor stands between, and the false origin is printed in feet as stored,
  // next to a UNIT factor in metres.
  Crs lcc;
  lcc.name = "NAD83 / California zone 3 (ftUS)";
  lcc.unit = LinearUnit::UsSurveyFoot;
  Lcc2spParams p;
  p.latitude_of_origin_deg = 36.5;
  p.central_meridian_deg = -120.5;
  p.standard_parallel_1_deg = 38.43333333333333;
  p.standard_parallel_2_deg = 37.06666666666667;
  p.false_easting = {6561666.667, LinearUnit::UsSurveyFoot};
  p.false_northing = {1640416.667, LinearUnit::UsSurveyFoot};
  p.ellipsoid = {6378137.0, 298.257222101};
  lcc.projection = p;
  const std::string text = write_esri_wkt(lcc);
  EXPECT_NE(text.find("PROJECTION[\"Lambert_Conformal_Conic_2SP\"],PARAMETER["
                      "\"standard_parallel_1\",38.43333333333333],PARAMETER[\"standard_parallel_2\","
                      "37.06666666666667],PARAMETER[\"latitude_of_origin\",36.5],PARAMETER["
                      "\"central_meridian\",-120.5],PARAMETER[\"false_easting\",6561666.667],"
                      "PARAMETER[\"false_northing\",1640416.667],UNIT[\"US survey foot\","
                      "0.3048006096012192],"),
            std::string::npos)
      << text;
}

TEST(PackageWkt, LocalTextsAndTheIndentedForm) {
  // The name is left unset because a local frame's text is built from the unit alone.
  Crs local;
  local.unit = LinearUnit::Metre;
  local.projection = LocalFrame{};
  const std::string text = write_esri_wkt(local);
  EXPECT_EQ(text,
            "LOCAL_CS[\"Kestry local grid (metre)\",LOCAL_DATUM[\"Local Datum\",0],UNIT[\"metre\","
            "1.0],AXIS[\"Easting\",EAST],AXIS[\"Northing\",NORTH]]");
  // The comma before the 0 of LOCAL_DATUM and the one before the UNIT factor are at depth 2, so
  // they do not break; the four commas at depth 1 do.
  EXPECT_EQ(indent_wkt(text),
            "LOCAL_CS[\"Kestry local grid (metre)\",\n    LOCAL_DATUM[\"Local Datum\",0],\n    "
            "UNIT[\"metre\",1.0],\n    AXIS[\"Easting\",EAST],\n    AXIS[\"Northing\",NORTH]]");
  // A comma inside quotes does not break a line; a stray closing bracket leaves the depth at 0.
  EXPECT_EQ(indent_wkt("A[\"x,y\"],B]],C[D[E,F],G]"),
            "A[\"x,y\"],\n    B]],\n    C[D[E,F],\n    G]");

  // With no map grid in the georeference, the feet must come from the project.
  Project project;
  project.unit = LinearUnit::UsSurveyFoot;
  EXPECT_EQ(srs_wkt(project, testing::class_b()),
            "LOCAL_CS[\"Kestry local grid (US survey foot)\",LOCAL_DATUM[\"Local Datum\",0],UNIT["
            "\"US survey foot\",0.3048006096012192],AXIS[\"Easting\",EAST],AXIS[\"Northing\","
            "NORTH]]");
  // Here the georeference has a projected crs, which wins even though the project is still set to
  // feet.
  EXPECT_TRUE(srs_wkt(project, testing::class_a()).starts_with("PROJCS[\"NAD83 / UTM zone 13N\""));

  // Without an anchor the name has to say so, and the frame is still written.
  Georeference anchored = testing::class_b();
  EXPECT_NE(grid_aligned_local_wkt(project, anchored)
                .find("(US survey foot) - no anchor was fitted for this project\""),
            std::string::npos);
  // The translation is given in metres and expected in feet, at 3937/1200 feet to the metre: 3 m
  // gives 9.8425. The height of 1600.0 must stay in metres.
  anchored.anchor = Anchor{};
  anchored.anchor->translation_m = {10.0, 20.0, 3.0};
  anchored.anchor->tangent_lat_deg = 39.5;
  anchored.anchor->tangent_lon_deg = -105.25;
  anchored.anchor->tangent_h_ell_m = 1600.0;
  EXPECT_EQ(grid_aligned_local_wkt(project, anchored),
            "LOCAL_CS[\"Kestry grid-aligned local frame (US survey foot) - origin at the manifest "
            "anchor - grid E 32.80833333333333 N 65.61666666666666 H 9.8425 US survey foot = lat "
            "39.5 lon -105.25 h_ell 1600.0 m on GRS80\",LOCAL_DATUM[\"Kestry anchor\",0],UNIT[\"US "
            "survey foot\",0.3048006096012192],AXIS[\"Easting\",EAST],AXIS[\"Northing\",NORTH]]");
}

}  // namespace
}  // namespace kestry
