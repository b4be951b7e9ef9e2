/*
 * Checks each route of geodetic_from_grid, and its refusals, on georeferences filled in by hand,
 * so no project has to be identified first. The projection route is tested as a round trip through
 * geo::forward, and the anchor route with points whose answer is known from the geometry. Refusals
 * are compared as whole texts, so rewording a message means changing it here as well.
 */
#include "georef/geodetic.h"

#include "geo/crs_from_grid.h"
#include "geo/grs80.h"
#include "geo/projection.h"
#include "geo/test_grid.h"
#include "georef/synthetic_project.h"

#include <cmath>

#include <gtest/gtest.h>

namespace kestry {
namespace {

using kestry::testing::crs_of_code;

// With the default zero translation, grid coordinates in metres are directly the east, north and
// up offsets from the tangent point.
Anchor anchor_at(double lat, double lon, double h, std::array<double, 3> t = {0, 0, 0}) {
  Anchor a;
  a.anchor_class = AnchorClass::ClassB;
  a.tangent_lat_deg = lat;
  a.tangent_lon_deg = lon;
  a.tangent_h_ell_m = h;
  a.translation_m = t;
  return a;
}

// A success gives an empty text, so an unexpected success fails the comparison instead of reading
// an error that is not there.
std::string refusal(const Result<GridGeodetic>& r) {
  return r ? std::string() : format_tool_error(r.error());
}

// The class letter goes between the two halves, which lets one wording serve every class tested.
const std::string G8_TEXT_START =
    "refused: G8 says this project's PosC Latitude/Longitude are the IMU point and not the "
    "camera, so every camera's geodetic position must be derived from its own Easting/Northing "
    "- and this project is class ";
const std::string G8_TEXT_END =
    " with no identified CRS to invert and no usable local-to-geodetic anchor (G13). Writing the "
    "columns instead would be 70.1 mm out in an attitude-dependent direction, so nothing is "
    "written.";

// geodetic_columns_are_imu stays false here, and that alone decides: the columns are used as read
// both with a CRS present and with nothing set.
TEST(GeodeticFromGrid, ColumnsAsReadUnlessTheyAreTheImu) {
  Georeference g;
  g.georef_class = GeorefClass::A;
  g.crs = crs_of_code(26929);
  const Length e{200000.0}, n{180000.0}, h{100.0};
  EXPECT_TRUE(
      std::holds_alternative<grid_geodetic::ColumnsAsRead>(*geodetic_from_grid(g, e, n, h)));
  g = Georeference{};  // class C, nothing
  EXPECT_TRUE(
      std::holds_alternative<grid_geodetic::ColumnsAsRead>(*geodetic_from_grid(g, e, n, h)));
}

TEST(GeodeticFromGrid, InverseOfTheGridInItsOwnUnit) {
  Georeference g;
  g.geodetic_columns_are_imu = true;
  g.georef_class = GeorefClass::A;
  g.crs = crs_of_code(2227);  // US survey feet
  auto fwd = geo::forward(*g.crs, 37.38, -121.89);
  ASSERT_TRUE(fwd.has_value());
  auto feet = geodetic_from_grid(g, fwd->easting, fwd->northing, Length{0.0});
  ASSERT_TRUE(feet.has_value());
  const auto& via = std::get<grid_geodetic::ViaCrs>(*feet);
  // A tolerance of 1e-11 degrees is about a micrometre on the ground.
  EXPECT_NEAR(via.latitude_deg, 37.38, 1e-11);
  EXPECT_NEAR(via.longitude_deg, -121.89, 1e-11);
  // The same point given in metres is converted to feet first.
  auto metres = geodetic_from_grid(g,
                                   convert_length(fwd->easting, LinearUnit::Metre),
                                   convert_length(fwd->northing, LinearUnit::Metre),
                                   Length{0.0});
  ASSERT_TRUE(metres.has_value());
  EXPECT_NEAR(std::get<grid_geodetic::ViaCrs>(*metres).latitude_deg, 37.38, 1e-11);

  // The CRS is still set, so the call goes to via_crs and must report the missing inverse there,
  // not fall through to the general refusal.
  g.crs->projection = LocalFrame{};
  EXPECT_EQ(refusal(geodetic_from_grid(g, fwd->easting, fwd->northing, Length{0.0})),
            "refused: a local frame has no inverse, so a camera's geodetic position cannot be "
            "derived from its Easting/Northing (6.3)");
}

TEST(GeodeticFromGrid, ThroughTheAnchor) {
  Georeference g;
  g.geodetic_columns_are_imu = true;
  g.georef_class = GeorefClass::B;
  // The first grid point equals the translation, so all three offsets are 0 and the tangent point
  // itself must come back.
  g.anchor = anchor_at(45.0, 7.5, 300.0, {1000.0, 5000.0, 50.0});
  auto origin = geodetic_from_grid(g, Length{1000.0}, Length{5000.0}, Length{50.0});
  ASSERT_TRUE(origin.has_value());
  const auto& o = std::get<grid_geodetic::ViaAnchor>(*origin);
  EXPECT_NEAR(o.latitude_deg, 45.0, 1e-12);
  EXPECT_NEAR(o.longitude_deg, 7.5, 1e-12);
  EXPECT_NEAR(o.h_ell_m, 300.0, 1e-8);

  // The height is 150 - 50 = 100 m above the tangent point. Up is the ellipsoid's normal there, so
  // latitude and longitude stay put and the height becomes 300 + 100 = 400 m.
  auto up = geodetic_from_grid(g, Length{1000.0}, Length{5000.0}, Length{150.0});
  const auto& u = std::get<grid_geodetic::ViaAnchor>(*up);
  EXPECT_NEAR(u.latitude_deg, 45.0, 1e-11);
  EXPECT_NEAR(u.longitude_deg, 7.5, 1e-12);
  EXPECT_NEAR(u.h_ell_m, 400.0, 1e-6);

  // A grid point in US survey feet is brought to metres first.
  auto feet = geodetic_from_grid(g,
                                 Length{1000.0 * 3937.0 / 1200.0, LinearUnit::UsSurveyFoot},
                                 Length{5000.0 * 3937.0 / 1200.0, LinearUnit::UsSurveyFoot},
                                 Length{50.0 * 3937.0 / 1200.0, LinearUnit::UsSurveyFoot});
  // The height of 50 m is written as about 164.04 ft; taken as metres, it would put the point some
  // 114 m too high.
  EXPECT_NEAR(std::get<grid_geodetic::ViaAnchor>(*feet).h_ell_m, 300.0, 1e-8);

  g.anchor->anchor_class = AnchorClass::ClassBDegraded;
  EXPECT_TRUE(geodetic_from_grid(g, Length{0}, Length{0}, Length{0}).has_value());
}

TEST(GeodeticFromGrid, PolarAxisPoint) {
  Georeference g;
  g.geodetic_columns_are_imu = true;
  // The class is left at its default because the route depends on the anchor's class; georef_class
  // only enters the refusal text.
  g.anchor = anchor_at(-90.0, 0.0, 0.0);
  // At the south pole's tangent plane (lambda0 = 0) east is +Y and north is +X, so a northing
  // of -X0 lands exactly on the axis.
  const auto pole = grs80::to_ecef(-90.0 * grs80::RAD_PER_DEG, 0.0, 0.0);
  // The cosine of -90 degrees is not exactly 0 in doubles, so pole[0] is a tiny nonzero length.
  // The northing cancels it exactly, which makes p zero and reaches the polar branch.
  auto r = geodetic_from_grid(g, Length{0.0}, Length{-pole[0]}, Length{0.0});
  ASSERT_TRUE(r.has_value());
  const auto& p = std::get<grid_geodetic::ViaAnchor>(*r);
  // Exact equality holds because the polar branch returns these angles as constants.
  EXPECT_EQ(p.latitude_deg, -90.0);
  EXPECT_EQ(p.longitude_deg, 0.0);
  // Repeats via_anchor's own sum for z with u = 0, so that the height can be compared to the last
  // bit.
  const double z = pole[2] + std::cos(-90.0 * grs80::RAD_PER_DEG) * -pole[0];
  EXPECT_EQ(p.h_ell_m, std::fabs(z) - 6356752.314140356);
  EXPECT_NEAR(p.h_ell_m, 0.0, 1e-8);
}

TEST(GeodeticFromGrid, RefusedWithoutCrsOrUsableAnchor) {
  Georeference g;
  g.geodetic_columns_are_imu = true;
  g.georef_class = GeorefClass::B;
  g.anchor = anchor_at(45.0, 7.5, 300.0);
  g.anchor->anchor_class = AnchorClass::Refused;
  EXPECT_EQ(refusal(geodetic_from_grid(g, Length{0}, Length{0}, Length{0})),
            G8_TEXT_START + "B" + G8_TEXT_END);
  // The anchor's class changes but the message still says B, since the letter comes from
  // georef_class.
  g.anchor->anchor_class = AnchorClass::ClassA;
  EXPECT_EQ(refusal(geodetic_from_grid(g, Length{0}, Length{0}, Length{0})),
            G8_TEXT_START + "B" + G8_TEXT_END);
  g.georef_class = GeorefClass::C;
  g.anchor.reset();
  EXPECT_EQ(refusal(geodetic_from_grid(g, Length{0}, Length{0}, Length{0})),
            G8_TEXT_START + "C" + G8_TEXT_END);
}

}  // namespace
}  // namespace kestry
