/*
 * Checks the projection code against fixed PROJ values, by round trips over the registry, and
 * through the exact wording of its errors. Most checks go through the one-shot geo:: functions;
 * the round-trip test also holds a PreparedProjection and demands identical bits from both routes.
 * Small builders make a Crs from a registry row or straight from parameters, which lets the error
 * tests use values no real grid would have. The last tests cover the helpers beneath the
 * projections: cone set-up, longitude wrapping and isometric latitude.
 */
#include "geo/projection.h"

#include "base/number_text.h"
#include "base/test_support.h"
#include "geo/crs_from_grid.h"
#include "geo/grid_registry.h"
#include "geo/isometric.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace kestry {
namespace {

using kestry::testing::INF;
using kestry::testing::NaN;

const Ellipsoid GRS80{6378137.0, 298.257222101};

// Positions count from 1, so position 1 reads index 0 of the registry.
Crs registry_crs(std::size_t position, LinearUnit unit) {
  auto crs = crs_from_grid(GRID_REGISTRY.at(position - 1), unit);
  EXPECT_TRUE(crs.has_value());
  return *crs;
}

// Sets only the name, unit and projection. The unit defaults to metres to match the lengths made
// by m(); a foot Crs needs the unit passed in.
Crs with(Projection projection, LinearUnit unit = LinearUnit::Metre) {
  Crs crs;
  crs.name = "test";
  crs.unit = unit;
  crs.projection = std::move(projection);
  return crs;
}

Length m(double v) { return {v, LinearUnit::Metre}; }

template <class T>
std::string error_text(const Result<T>& r) {
  // A call that succeeds by surprise yields this text, so a comparison with an expected message
  // fails readably instead of reading an error that is not there.
  if (r) return "(no error)";
  return format_tool_error(r.error());
}

// Stricter than ==, which treats 0.0 and -0.0 as equal and a NaN as unequal to itself.
bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// Reference values from PROJ's cct and proj -V with the rows' own parameters.
TEST(Projection, AgreesWithProjAtReferencePoints) {
  struct Case {
    std::size_t position;
    LinearUnit unit;
    double lat, lon, easting, northing, scale, convergence;
  };
  // Row 1 appears in both units: 231079.42728753 m times 3937/1200 is 758133.0877 ft, while scale
  // and convergence have no length in them and stay the same.
  const Case cases[] = {
      {1, LinearUnit::Metre, 33.2, -85.5, 231079.42728753, 299425.08589860, 0.99997190, 0.18252254},
      {1,
       LinearUnit::UsSurveyFoot,
       33.2,
       -85.5,
       758133.08769249,
       982363.80265231,
       0.99997190,
       0.18252254},
      {103,
       LinearUnit::Metre,
       40.6,
       -88.6,
       1171173.80108843,
       541183.11464882,
       1.00003252,
       0.16236201},
      {5, LinearUnit::Metre, 52.5, 175, 390485.00865737, 205102.40615110, 0.99986529, -7.17230151},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    const Crs crs = registry_crs(c.position, c.unit);
    auto grid = geo::forward(crs, c.lat, c.lon);
    ASSERT_TRUE(grid) << error_text(grid);
    EXPECT_EQ(grid->easting.unit, c.unit);
    EXPECT_EQ(grid->northing.unit, c.unit);
    // The tolerance is in the grid's own unit, so the foot case is held to about 0.03 mm and the
    // metre cases to 0.1 mm.
    EXPECT_NEAR(grid->easting.value, c.easting, 1e-4);
    EXPECT_NEAR(grid->northing.value, c.northing, 1e-4);
    auto k = geo::point_scale(crs, c.lat, c.lon);
    ASSERT_TRUE(k) << error_text(k);
    // The reference values carry eight decimals, so a tighter limit would test their rounding.
    EXPECT_NEAR(*k, c.scale, 1e-8);
    auto gamma = geo::grid_convergence(crs, c.lat, c.lon);
    ASSERT_TRUE(gamma) << error_text(gamma);
    EXPECT_NEAR(*gamma, c.convergence, 1e-8);
  }
}

// Forward then inverse over a 7 x 7 lattice of each executable row's area of use, in
// both linear units; the prepared object must give the one-shot functions' exact bits.
TEST(Projection, RoundTripOverEveryExecutableRow) {
  double worst_deg = 0.0;
  for (std::size_t i = 0; i < GRID_REGISTRY.size(); ++i) {
    const GridRecord& row = GRID_REGISTRY[i];
    if (row.method == GridMethod::Unsupported) continue;
    // Both units run for each supported row, whether or not it has a code in feet.
    for (LinearUnit unit : {LinearUnit::Metre, LinearUnit::UsSurveyFoot}) {
      SCOPED_TRACE(::testing::Message() << "row " << i + 1 << " unit " << static_cast<int>(unit));
      const Crs crs = *crs_from_grid(row, unit);
      auto prepared = PreparedProjection::prepare(crs);
      ASSERT_TRUE(prepared) << error_text(prepared);
      // Where the area crosses 180 degrees, east is smaller than west and needs a full turn added:
      // west 170 and east -170 give a span of 20.
      const double span = row.west <= row.east ? row.east - row.west : row.east + 360.0 - row.west;
      for (int a = 0; a <= 6; ++a) {
        for (int b = 0; b <= 6; ++b) {
          // The poles are left out because Lambert refuses them and because longitude, which the
          // round trip compares, has no meaning there.
          const double lat = std::clamp(row.south + (row.north - row.south) * a / 6.0, -89.0, 89.0);
          const double lon = wrap180(row.west + span * b / 6.0);
          auto grid = prepared->forward(lat, lon);
          ASSERT_TRUE(grid) << error_text(grid);
          // Prepares again from the same Crs, so a mismatch in bits would mean that prepare and
          // the one-shot path no longer share their arithmetic.
          auto once = geo::forward(crs, lat, lon);
          ASSERT_TRUE(once);
          EXPECT_TRUE(same_bits(grid->easting.value, once->easting.value));
          EXPECT_TRUE(same_bits(grid->northing.value, once->northing.value));
          auto back = prepared->inverse(grid->easting, grid->northing);
          ASSERT_TRUE(back) << error_text(back);
          const double dlat = std::fabs(back->latitude_deg - lat);
          // Without the wrap, a point at 180 coming back as -180 would count as 360 degrees off.
          const double dlon = std::fabs(wrap180(back->longitude_deg - lon));
          worst_deg = std::max({worst_deg, dlat, dlon});
          EXPECT_LT(dlat, 1e-9) << lat << " " << lon;
          EXPECT_LT(dlon, 1e-9) << lat << " " << lon;
        }
      }
    }
  }
  RecordProperty("worst_round_trip_deg", std::to_string(worst_deg));
}

// Pins the full error text for bad points and bad parameters, so a change of wording, of number
// formatting or of the order of checks shows up here.
TEST(Projection, RefusedPointsAndParameters) {
  const Crs tm = with(TmParams{0, 0, 0.9996, m(500000), m(0), GRS80});
  const Crs lcc2 = with(Lcc2spParams{40, -100, 41, 43, m(0), m(0), GRS80});
  const Crs lcc1 = with(Lcc1spParams{40, -100, 1, m(0), m(0), GRS80});
  struct Case {
    const char* name;
    Result<GridPoint> result;
    std::string expected;
  };
  // The lower limit for a scale factor is the smallest normal double, which is why 0 is refused
  // while any ordinary positive scale passes. Formatting it with format_shortest saves writing its
  // long run of zeros in the table.
  const auto smallest_normal_bound = [](std::string head) {
    return head + format_shortest(2.2250738585072014e-308) + ", inf]";
  };
  // Each call runs while the table is built; the loop below only compares texts. Some refusals
  // come from deeper than a range check: a 1SP origin at 0 gives n = sin(0) = 0, and parallels at
  // -30 and 30 cancel to n = 0 too, so neither makes a cone. A parallel at exactly 90 passes the
  // parallel's own range check and is stopped later, by the conformal latitude.
  const Case cases[] = {
      {"tm equator 90 degrees out",
       geo::forward(tm, 0, 90),
       "point 90 degrees from the central meridian on the equator: 90 is outside [-90, 90]"},
      {"tm above the pole",
       geo::forward(tm, 90.000001, 0),
       "latitude for a Transverse Mercator projection: 90.000001 is outside [-90, 90]"},
      {"tm nan latitude",
       geo::forward(tm, NaN, 0),
       "latitude for a Transverse Mercator projection: NaN is outside [-90, 90]"},
      {"lcc north pole",
       geo::forward(lcc2, 90, 0),
       "latitude for a Lambert Conformal Conic projection: 90 is outside [-90, 90]"},
      {"lcc south pole",
       geo::forward(lcc1, -90, 0),
       "latitude for a Lambert Conformal Conic projection: -90 is outside [-90, 90]"},
      {"lcc1 origin on the equator",
       geo::forward(with(Lcc1spParams{0, 0, 1, m(0), m(0), GRS80}), 10, 0),
       "Lambert cone constant n: 0 is outside [0.000000000001, 1]"},
      {"lcc1 origin past the pole",
       geo::forward(with(Lcc1spParams{91, 0, 1, m(0), m(0), GRS80}), 10, 0),
       "latitude of natural origin: 91 is outside [-90, 90]"},
      {"lcc2 parallel past the pole",
       geo::forward(with(Lcc2spParams{40, 0, 95, 43, m(0), m(0), GRS80}), 10, 0),
       "standard parallel 1: 95 is outside [-90, 90]"},
      {"lcc2 nan parallel 2",
       geo::forward(with(Lcc2spParams{40, 0, 41, NaN, m(0), m(0), GRS80}), 10, 0),
       "standard parallel 2: NaN is outside [-90, 90]"},
      {"lcc2 parallel on the pole",
       geo::forward(with(Lcc2spParams{40, 0, 90, 43, m(0), m(0), GRS80}), 10, 0),
       "latitude for a conformal projection: 90 is outside [-90, 90]"},
      {"lcc2 symmetric parallels",
       geo::forward(with(Lcc2spParams{0, 0, -30, 30, m(0), m(0), GRS80}), 10, 0),
       "Lambert cone constant n: 0 is outside [0.000000000001, 1]"},
      {"lcc2 false origin past the pole",
       geo::forward(with(Lcc2spParams{-91, 0, 41, 43, m(0), m(0), GRS80}), 10, 0),
       "latitude of false origin: -91 is outside [-90, 90]"},
      {"tm scale zero",
       geo::forward(with(TmParams{0, 0, 0, m(0), m(0), GRS80}), 10, 0),
       smallest_normal_bound("scale factor at natural origin: 0 is outside [")},
      {"tm origin past the pole",
       geo::forward(with(TmParams{-90.5, 0, 1, m(0), m(0), GRS80}), 10, 0),
       "latitude of natural origin: -90.5 is outside [-90, 90]"},
      {"mixed false origin units",
       geo::forward(with(TmParams{0, 0, 1, m(0), {0, LinearUnit::UsSurveyFoot}, GRS80}), 10, 0),
       "unit mismatch: metre and US survey foot cannot combine without an explicit conversion"},
      {"local frame",
       geo::forward(with(LocalFrame{}), 10, 0),
       "refused: geo::forward: a local frame is not a projected CRS. A class-B project's geodetic "
       "output goes through the manifest anchor, not through a projection"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_text(c.result), c.expected);
  }
  // The refused value is printed after the colon and differs between these inputs, so only the
  // start of the message is compared.
  for (double k0 : {-1.0, INF, NaN}) {
    auto r = geo::forward(with(TmParams{0, 0, k0, m(0), m(0), GRS80}), 10, 0);
    ASSERT_FALSE(r);
    EXPECT_TRUE(error_text(r).starts_with("scale factor at natural origin: ")) << k0;
  }
  // Parameter errors come before point errors.
  EXPECT_TRUE(error_text(geo::forward(with(TmParams{0, 0, 0, m(0), m(0), GRS80}), 95, 0))
                  .starts_with("scale factor at natural origin"));
  // ... except the Lambert convergence, which checks the latitude first.
  EXPECT_TRUE(
      error_text(geo::grid_convergence(with(Lcc2spParams{40, 0, 95, 43, m(0), m(0), GRS80}), 90, 0))
          .starts_with("latitude for a Lambert Conformal Conic projection"));
  // The poles are fine for Transverse Mercator.
  EXPECT_TRUE(geo::forward(tm, 90, 0));
  EXPECT_TRUE(geo::forward(tm, -90, 45));
  EXPECT_TRUE(geo::point_scale(tm, 90, 0));
}

TEST(Projection, InverseRefusals) {
  const Crs feet = registry_crs(1, LinearUnit::UsSurveyFoot);
  // The message names the unit of the Crs first and the unit supplied second. Here the easting is
  // already wrong; the next case has a correct easting, so it reaches the northing check.
  EXPECT_EQ(
      error_text(geo::inverse(feet, m(656166), m(0))),
      "unit mismatch: US survey foot and metre cannot combine without an explicit conversion");
  EXPECT_EQ(
      error_text(geo::inverse(feet, {656166, LinearUnit::UsSurveyFoot}, m(0))),
      "unit mismatch: US survey foot and metre cannot combine without an explicit conversion");
  // The Crs and both lengths are in metres, so the unit checks pass and the local-frame refusal is
  // what remains.
  EXPECT_EQ(error_text(geo::inverse(with(LocalFrame{}), m(0), m(0))),
            "refused: geo::inverse: a local frame is not a projected CRS. A class-B project's "
            "geodetic output goes through the manifest anchor, not through a projection");
  // The cone apex of a Lambert grid.
  const Crs lcc = with(Lcc2spParams{40, -100, 41, 43, m(1000), m(2000), GRS80});
  // The set-up is called directly because rho0, the radius at the false origin, is needed to place
  // the apex and the geo:: functions do not return it.
  auto c = lcc2sp_setup(std::get<Lcc2spParams>(lcc.projection));
  ASSERT_TRUE(c);
  // The easting equals the false easting and the northing lies rho0 above the false northing, so
  // the distance from the apex is 0 and no direction, hence no longitude, can be derived.
  auto apex = geo::inverse(lcc, m(1000), m(2000 + c->rho0));
  EXPECT_TRUE(error_text(apex).starts_with(
      "grid point at the Lambert cone apex, where longitude is undefined: 0 is outside [0.0000"))
      << error_text(apex);
  // The limit has a very long run of zeros, so the test matches the message's start and the
  // limit's last digits and leaves the middle out.
  EXPECT_TRUE(error_text(apex).ends_with("22250738585072014, inf]"));
}

TEST(Projection, LocalFrameScaleAndConvergence) {
  const Crs local = with(LocalFrame{});
  // Exact comparison is right here, as the local frame returns constants and computes nothing from
  // the point.
  EXPECT_EQ(*geo::point_scale(local, 10, 10), 1.0);
  EXPECT_EQ(*geo::grid_convergence(local, 10, 10), 0.0);
}

TEST(Projection, TangentConeWhenParallelsCoincide) {
  // The general 2SP formula for n divides one difference between the parallels by another. That is
  // 0/0 when they are equal and mostly rounding error when they differ by the last bit, as
  // nextafter makes them. Both cases must give exactly the sine of the parallel.
  for (double sp2 : {45.0, std::nextafter(45.0, 46.0)}) {
    auto c = lcc2sp_setup(Lcc2spParams{40, 0, 45, sp2, m(0), m(0), GRS80});
    ASSERT_TRUE(c);
    EXPECT_EQ(c->n, std::sin(45 * DEG_TO_RAD)) << sp2;
  }
  // A 2SP tangent cone and the 1SP grid on the same parallel with k0 = 1 are one projection.
  const Crs two = with(Lcc2spParams{45, 10, 45, 45, m(0), m(0), GRS80});
  const Crs one = with(Lcc1spParams{45, 10, 1, m(0), m(0), GRS80});
  auto a = geo::forward(two, 50, 14);
  auto b = geo::forward(one, 50, 14);
  ASSERT_TRUE(a && b);
  // The two set-ups reach their constants by different routes, so the results are compared to a
  // micrometre and not bit for bit.
  EXPECT_NEAR(a->easting.value, b->easting.value, 1e-6);
  EXPECT_NEAR(a->northing.value, b->northing.value, 1e-6);
}

TEST(Projection, LongitudeWrap) {
  // The sign of the input decides which end of the range is returned: 540 gives 180 and -540 gives
  // -180, though both name the same meridian.
  EXPECT_EQ(wrap180(540), 180);
  EXPECT_EQ(wrap180(180), 180);
  EXPECT_EQ(wrap180(-180), -180);
  EXPECT_EQ(wrap180(-540), -180);
  EXPECT_EQ(wrap180(190), -170);
  EXPECT_EQ(wrap180(0), 0);
  EXPECT_EQ(wrap180_rad(540), 3.141592653589793);
  // The shortcut past fmod must agree bit for bit with the plain rule.
  const auto plain = [](double d) {
    // For 540, fmod(720, 360) is 0 and w becomes -180; as the input is positive, the last line
    // turns that into 180. For 190, fmod(370, 360) is 10, giving -170.
    double w = std::fmod(d + 180, 360);
    if (w < 0) w = w + 360;
    w = w - 180;
    return (w <= -180 && d > 0) ? 180.0 : w;
  };
  // The values sit at the edges where a shortcut could differ: neighbours of 180, 360 and 540,
  // huge inputs and tiny ones. For -0.0 and 1e-300 the plain rule adds and subtracts 180 and
  // returns +0.0, so handing such an input straight back would fail the bit comparison.
  for (double d : {-0.0, 0.0, 179.99999999999997, -180.00000000000003, 359.99999999999994,
                   -539.9999999999999, 1e-300, -1e-300, 1e300, -1e300, 12345.678, -0.5, 180.5}) {
    EXPECT_TRUE(same_bits(wrap180(d), plain(d))) << d;
  }
  EXPECT_TRUE(std::isnan(wrap180(NaN)));
  // A point 540 degrees east of the central meridian projects as one 180 degrees east.
  const Crs tm = with(TmParams{10, 0, 1, m(0), m(0), GRS80});
  auto a = geo::forward(tm, 40, 540);
  auto b = geo::forward(tm, 40, 180);
  ASSERT_TRUE(a && b);
  // Exact equality holds only if the longitude difference is wrapped before the trigonometry; the
  // sine of 540 degrees in radians is not the same double as that of 180.
  EXPECT_EQ(a->easting.value, b->easting.value);
  EXPECT_EQ(a->northing.value, b->northing.value);
  // An inverse landing exactly on +180 stays +180.
  const Crs lcc = with(Lcc2spParams{40, 180, 41, 43, m(0), m(0), GRS80});
  // The easting equals the false easting, so the point lies on the central meridian and the angle
  // added to 180 is 0.
  auto back = geo::inverse(lcc, m(0), m(10000));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->longitude_deg, 180.0);
}

TEST(Projection, IsometricLatitudeRoundTrip) {
  // The eccentricity itself, not its square: the root of (2 - f) * f with f = 1 / 298.257222101,
  // about 0.0818192.
  const double e = std::sqrt((2 - 1 / 298.257222101) / 298.257222101);
  // The latitudes cover both signs, zero, a value just off the equator and two close to the poles,
  // where isometric latitude grows without bound.
  for (double lat : {-89.9, -45.0, -1e-9, 0.0, 12.5, 60.0, 89.99}) {
    const double psi = isometric_latitude(lat * DEG_TO_RAD, e);
    auto phi = latitude_from_isometric(psi, e);
    ASSERT_TRUE(phi);
    // Near the poles 1 - sin(phi) cancels, which costs a few micrometres there.
    EXPECT_NEAR(*phi * RAD_TO_DEG, lat, std::fabs(lat) > 89 ? 1e-10 : 1e-12) << lat;
  }
  // A NaN must come back as an error; otherwise it would pass on as a latitude that looks like a
  // result.
  auto bad = latitude_from_isometric(NaN, e);
  ASSERT_FALSE(bad);
  EXPECT_EQ(format_tool_error(bad.error()),
            "isometric latitude did not converge to a geodetic latitude: NaN is outside [-20, 20]");
}

}  // namespace
}  // namespace kestry
