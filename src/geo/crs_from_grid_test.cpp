/*
 * Runs the conversion from registry row to Crs on chosen rows and compares the results exactly.
 * Rows are picked by position, so reordering the registry or changing its figures breaks these
 * expectations even when the conversion is unchanged. The first test covers the choice of code,
 * the name and the false easting; the later ones cover the projection parameters, rows that give
 * no Crs, and the label texts.
 */
#include "geo/crs_from_grid.h"

#include "geo/grid_registry.h"
#include "geo/test_grid.h"

#include <string>

#include <gtest/gtest.h>

namespace kestry {
namespace {

using kestry::testing::row_at;

TEST(CrsFromGrid, CodeChoiceNameAndFalseOrigin) {
  struct Case {
    std::size_t position;
    LinearUnit unit;
    std::optional<std::uint32_t> epsg;
    const char* label;
    const char* name;
    double false_easting;
  };
  // Between them the rows reach each outcome of the code choice: a NAD83 code, the first code of
  // another label, and no code at all, which still has to give a named Crs.
  const Case cases[] = {
      // No NAD83 code in US feet: the first US-foot code.
      {1, LinearUnit::UsSurveyFoot, 9748, "NAD83(2011)", "Alabama East (ftUS)", 656166.6666666666},
      // A NAD83 metre code wins over earlier codes of other labels.
      {1, LinearUnit::Metre, 26929, "NAD83", "Alabama East", 200000},
      // Row 297: NAD83 US-foot codes 2260 and 3424; the first in the row's order.
      {297, LinearUnit::UsSurveyFoot, 2260, "NAD83", "New Jersey (ftUS)", 492125},
      // Row 404: no NAD83 code in US feet and none in any other label either.
      {404,
       LinearUnit::UsSurveyFoot,
       std::nullopt,
       "unknown",
       "UTM zone 13N (ftUS)",
       1640416.6666666667},
      // Only international-foot codes: no code matches either linear unit.
      {334, LinearUnit::Metre, std::nullopt, "unknown", "Oregon GIC Lambert", 399999.999998},
      {103, LinearUnit::Metre, std::nullopt, "unknown", "ICS83-Bloomington", 1150012.70003},
      {32, LinearUnit::UsSurveyFoot, 32164, "NAD83", "BLM 14N (ftUS)", 1640416.6699999932},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto crs = crs_from_grid(row_at(c.position), c.unit);
    // Ends the test on an empty result, since the lines below dereference crs.
    ASSERT_TRUE(crs.has_value());
    EXPECT_EQ(crs->epsg, c.epsg);
    EXPECT_EQ(crs->label_code_realisation, c.label);
    EXPECT_EQ(crs->name, c.name);
    EXPECT_EQ(crs->unit, c.unit);
    EXPECT_FALSE(crs->geodetic_epsg.has_value());
    // The projection types share no base, so the field is read by a generic visitor. LocalFrame
    // has no false_easting and would give a default Length of 0 m.
    const Length fe = std::visit(
        [](const auto& p) -> Length {
          if constexpr (requires { p.false_easting; }) return p.false_easting;
          return {};
        },
        crs->projection);
    // Foot values are the row's metres converted, not rounded to a neat figure: 500000 m gives
    // 1640416.6666666667, and the BLM row ends in .6699999932 instead of .67.
    EXPECT_EQ(fe.value, c.false_easting);
    EXPECT_EQ(fe.unit, c.unit);
  }
}

TEST(CrsFromGrid, ProjectionCarriesTheRowParameters) {
  auto tm = crs_from_grid(row_at(1), LinearUnit::UsSurveyFoot);
  // std::get throws when the variant holds another alternative, so this line also checks that the
  // row's method selected the right projection type.
  const auto& t = std::get<TmParams>(tm->projection);
  EXPECT_EQ(t.latitude_of_origin_deg, 30.5);
  EXPECT_EQ(t.central_meridian_deg, -85.83333333333333);
  EXPECT_EQ(t.scale_factor, 0.99996);
  EXPECT_EQ(t.false_northing.value, 0.0);
  // A zero offset must still carry the wanted unit, not the metre a default Length has.
  EXPECT_EQ(t.false_northing.unit, LinearUnit::UsSurveyFoot);
  EXPECT_EQ(t.ellipsoid.semi_major_axis_m, 6378137.0);
  EXPECT_EQ(t.ellipsoid.inverse_flattening, 298.257222101);

  auto l1 = crs_from_grid(row_at(103), LinearUnit::Metre);
  const auto& one = std::get<Lcc1spParams>(l1->projection);
  EXPECT_EQ(one.scale_factor, 1.000031);
  EXPECT_EQ(one.false_northing.value, 530048.260097);

  auto l2 = crs_from_grid(row_at(68), LinearUnit::Metre);
  // The parallels keep the row's order, here the northern one first; they are not sorted.
  const auto& two = std::get<Lcc2spParams>(l2->projection);
  EXPECT_EQ(two.latitude_of_origin_deg, 72.0250091944);
  EXPECT_EQ(two.standard_parallel_1_deg, 73.66666666666667);
  EXPECT_EQ(two.standard_parallel_2_deg, 70.33333333333333);
  // The ellipsoid is the row's own: this flattening differs from that of the first row above only
  // from the sixth decimal on.
  EXPECT_EQ(two.ellipsoid.inverse_flattening, 298.257223563);
  EXPECT_EQ(l2->epsg, 6093u);
  EXPECT_EQ(l2->label_code_realisation, "WGS 84");

  // An Unsupported row gives nothing in either unit, because the method is tested before a code is
  // looked for.
  EXPECT_FALSE(crs_from_grid(row_at(85), LinearUnit::Metre).has_value());
  EXPECT_FALSE(crs_from_grid(row_at(3), LinearUnit::UsSurveyFoot).has_value());
}

TEST(CrsFromGrid, EpsgLabel) {
  // The suffix comes from the unit of the code itself. " (ft)" can appear here although
  // crs_from_grid never chooses an international-foot code.
  EXPECT_EQ(epsg_label(*find_grid_code(20050)->code, "Amtrak NECCS21"),
            "NAD83(2011) / Amtrak NECCS21 (ft)");
  EXPECT_EQ(epsg_label(*find_grid_code(9748)->code, "Alabama East"),
            "NAD83(2011) / Alabama East (ftUS)");
  EXPECT_EQ(epsg_label(*find_grid_code(26929)->code, "Alabama East"), "NAD83 / Alabama East");
}

TEST(CrsFromGrid, PoslEulerConventionTexts) {
  // The two texts differ in the sign of the heading and also in the axes that pitch and roll turn
  // about, so they cannot stand in for each other.
  EXPECT_EQ(format_posl_euler_convention(PoslEulerConvention::RzNegHeadingRxPitchRyRoll),
            "Rz(-heading) Rx(pitch) Ry(roll)");
  EXPECT_EQ(format_posl_euler_convention(PoslEulerConvention::RzPosHeadingRyPitchRxRoll),
            "Rz(+heading) Ry(pitch) Rx(roll)");
}

}  // namespace
}  // namespace kestry
