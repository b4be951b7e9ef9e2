#include "kept_frame.h"

#include "geo/epsg_catalog.h"

#include <gtest/gtest.h>

namespace mesh_ortho {
namespace {

using kestry::GridUnit;

mesh_georef::MeshGeoreference placement(double a,
                                        double tx,
                                        GridUnit unit,
                                        std::optional<std::uint32_t> label) {
  mesh_georef::MeshGeoreference geo;
  geo.a = a;
  geo.tx = tx;
  geo.unit = unit;
  geo.local_unit = std::nullopt;
  if (label) geo.wkt = kestry::epsg_prj_text(*label).value_or("");
  if (label) geo.epsg = static_cast<std::uint16_t>(*label);
  return geo;
}

// A placement that only carries the numbers into its unit leaves them in the mesh's system:
// PROJ decides whether its label is that system, whatever the label's name or code.
TEST(KeptFrame, ALabelOnKeptNumbersIsTheMeshsOwnSystem) {
  constexpr double FEET = 3937.0 / 1200.0;
  const auto zone_11 = kestry::epsg_prj_text(32611);
  ASSERT_TRUE(zone_11);
  const auto zone_11_feet =
      kestry::wkt_in_unit(*zone_11, GridUnit::UsSurveyFoot).value_or("");
  struct Case {
    const char* name;
    mesh_georef::MeshGeoreference geo;
    std::vector<std::string> refusal;  // pieces; empty: no refusal
  };
  auto feet = placement(FEET, 0, GridUnit::UsSurveyFoot, std::nullopt);
  feet.wkt = zone_11_feet;
  auto nad83_feet = placement(FEET, 0, GridUnit::UsSurveyFoot, std::nullopt);
  nad83_feet.wkt = kestry::epsg_prj_text_in_unit(26911, GridUnit::UsSurveyFoot).value_or("");
  const Case cases[] = {
      {"the mesh's own system", placement(1, 0, GridUnit::Metre, 32611), {}},
      {"its own system in feet", feet, {}},
      {"another zone",
       placement(1, 0, GridUnit::Metre, 26910),
       {"\"WGS 84 / UTM zone 11N\" (EPSG 32611)", "(EPSG 26910)", "Label them with EPSG 32611"}},
      {"another datum on the same zone",
       placement(1, 0, GridUnit::Metre, 26911),
       {"(EPSG 32611)", "(EPSG 26911)"}},
      {"another datum in feet",
       nad83_feet,
       {"\"WGS 84 / UTM zone 11N, in US survey feet\"", "\"NAD83_UTM_zone_11N_US_survey_foot\""}},
      // A placement that moves the numbers says where they go; nothing here holds it.
      {"a shifted placement", placement(1, 25, GridUnit::Metre, 26910), {}},
      {"a scaled placement", placement(1.0001, 0, GridUnit::Metre, 26910), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto refusal = check_kept_system(*zone_11, GridUnit::Metre, c.geo);
    if (c.refusal.empty()) {
      EXPECT_EQ(refusal, std::nullopt);
      continue;
    }
    ASSERT_TRUE(refusal.has_value());
    for (const std::string& piece : c.refusal) {
      EXPECT_NE(refusal->find(piece), std::string::npos) << piece << "\n" << *refusal;
    }
  }
}

// The mesh's system in another unit is EPSG's own twin where EPSG has one, and that system
// in the unit, datum kept, where it has none.
TEST(KeptFrame, OwnSystemInAnotherUnit) {
  struct Case {
    std::uint32_t own;
    GridUnit unit;
    std::optional<std::uint32_t> code;
    const char* datum;  // in ESRI's WKT 1
  };
  const Case cases[] = {
      {32610, GridUnit::Metre, 32610, "D_WGS_1984"},
      {32610, GridUnit::UsSurveyFoot, std::nullopt, "D_WGS_1984"},
      {26943, GridUnit::UsSurveyFoot, 2227, "D_North_American_1983"},
      // Deprecated codes PROJ still identifies: GDAL would read 2163 as NAD27's 9311, so no code
      // names it; 2036's replacement is the same system in force.
      {2163, GridUnit::Metre, std::nullopt, "D_Sphere_Clarke_1866_Authalic"},
      {2036, GridUnit::Metre, 2953, "D_North_American_1983_CSRS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.own);
    const auto own = kestry::epsg_prj_text(c.own);
    ASSERT_TRUE(own);
    const auto system = own_system_in_unit(*own, GridUnit::Metre, c.unit);
    ASSERT_TRUE(system.has_value());
    EXPECT_EQ(system->code, c.code);
    EXPECT_NE(system->wkt.find(c.datum), std::string::npos) << system->wkt;
    const auto parts = kestry::projected_parts(system->wkt);
    ASSERT_TRUE(parts.has_value());
    EXPECT_NEAR(parts->metres_per_unit, kestry::to_metres(1.0, c.unit), 1e-15);
  }
  // Numbers asserted in another unit than the WKT's are not in its system.
  EXPECT_EQ(
      own_system_in_unit(*kestry::epsg_prj_text(32610), GridUnit::UsSurveyFoot, GridUnit::Metre),
      std::nullopt);
}

}  // namespace
}  // namespace mesh_ortho
