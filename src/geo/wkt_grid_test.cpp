// A grid given as WKT, read by PROJ: its name, code, kind and unit, and latitudes/longitudes put
// through it, held to the inverse the catalog already trusts (epsg_lon_lat) on grids in metres,
// in US survey feet and on the Paris meridian in grads.

#include "geo/wkt_grid.h"

#include <cmath>

#include <gtest/gtest.h>

namespace kestry {
namespace {

TEST(WktGrid, ReadsAGridAndPutsLatitudesAndLongitudesThroughIt) {
  struct Case {
    std::uint32_t code;
    std::string name;
    CrsKind kind;
    std::optional<GridUnit> unit;
    std::vector<std::pair<double, double>> easting_northing;  // in the grid's unit
  };
  const std::vector<Case> cases = {
      {31983,
       "SIRGAS 2000 / UTM zone 23S",
       CrsKind::Projected,
       GridUnit::Metre,
       {{333622.2979, 7394649.0566}, {500000.0, 10000000.0}}},
      {2263,
       "NAD83 / New York Long Island (ftUS)",
       CrsKind::Projected,
       GridUnit::UsSurveyFoot,
       {{984000.0, 200000.0}}},
      {27572,
       "NTF (Paris) / Lambert zone II",
       CrsKind::Projected,
       GridUnit::Metre,
       {{600000.0, 2200000.0}}},
      {4674, "SIRGAS 2000", CrsKind::Geographic, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const auto wkt = epsg_wkt1_text(c.code);
    ASSERT_TRUE(wkt);
    const auto grid = read_wkt_grid(*wkt);
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->name, c.name);
    EXPECT_EQ(grid->epsg, c.code);
    EXPECT_EQ(grid->kind, c.kind);
    EXPECT_EQ(grid->unit, c.unit);
    std::vector<std::pair<double, double>> lat_lon;
    for (const auto& [e, n] : c.easting_northing) {
      const auto lon_lat = epsg_lon_lat(c.code, e, n);
      ASSERT_TRUE(lon_lat);
      lat_lon.emplace_back(lon_lat->second, lon_lat->first);
    }
    const auto points = wkt_grid_points(*wkt, lat_lon);
    ASSERT_EQ(points.has_value(), c.kind == CrsKind::Projected);
    if (!points) continue;
    ASSERT_EQ(points->size(), c.easting_northing.size());
    for (std::size_t i = 0; i < points->size(); ++i) {
      EXPECT_NEAR((*points)[i].first, c.easting_northing[i].first, 1e-6);
      EXPECT_NEAR((*points)[i].second, c.easting_northing[i].second, 1e-6);
    }
  }
  EXPECT_FALSE(read_wkt_grid("PROJCS[\"unfinished\""));
  EXPECT_FALSE(read_wkt_grid("EPSG 31983"));
}

}  // namespace
}  // namespace kestry
