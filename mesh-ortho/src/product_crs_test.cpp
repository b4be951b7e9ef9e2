#include "product_crs.h"

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace mesh_ortho {
namespace {

using kestry::GridUnit;

// Oregon's statewide Lambert in international feet as ESRI writes it: one Lambert name for
// both forms, parameter names in mixed case, the false easting in feet.
std::string oregon_esri(const std::string& parallel_2) {
  return "PROJCS[\"NAD_1983_2011_Oregon_Statewide_Lambert_Ft_Intl\",GEOGCS[\"GCS_NAD_1983_2011\","
         "DATUM[\"D_NAD_1983_2011\",SPHEROID[\"GRS_1980\",6378137.0,298.257222101]],"
         "PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]],"
         "PROJECTION[\"Lambert_Conformal_Conic\"],PARAMETER[\"False_Easting\",1312335.958],"
         "PARAMETER[\"False_Northing\",0.0],PARAMETER[\"Central_Meridian\",-120.5],"
         "PARAMETER[\"Standard_Parallel_1\",43.0],PARAMETER[\"Standard_Parallel_2\"," +
         parallel_2 + "],PARAMETER[\"Latitude_Of_Origin\",41.75],UNIT[\"Foot\",0.3048]]";
}

TEST(ProductsCode, HeldAgainstTheProductsSystem) {
  struct Row {
    std::string name;
    std::uint32_t code;
    ProductsSystem system;
    std::string refusal;  // empty: accepted
  };
  const Row rows[] = {
      {"a grid in the products' unit, a local frame", 26911, {}, ""},
      {"code 0",
       0,
       {},
       "--epsg 0 names no coordinate system: EPSG has no code 0. Give the EPSG code of the grid "
       "the mesh is in, or leave --epsg out."},
      {"a geographic code",
       4326,
       {},
       "--epsg 4326 is WGS 84, a geographic system in degrees of latitude and longitude, but this "
       "mesh has no coordinate system of its own, and its numbers are metres, so the GeoTIFFs "
       "would name a system their numbers are not in. Give the EPSG code of the projected grid "
       "the mesh is in, or leave --epsg out."},
      {"another unit, with a twin in the products' unit",
       2229,
       {},
       "--epsg 2229 is NAD83 / California zone 5 (ftUS), a grid in US survey feet, but this "
       "mesh has no coordinate system of its own, and its numbers are metres, so the GeoTIFFs "
       "would name a system their numbers are not in. EPSG 26945 is the same system in metres: "
       "give --epsg 26945, or leave --epsg out." +
           keep_code_way(2229, GridUnit::Metre)},
      // Where the numbers lie is known: the twin is offered only where it puts them inside the
      // code's area, Los Angeles's metres on California zone 5's, not Bern's LV95 numbers.
      {"another unit, its twin holding the numbers",
       2229,
       {GridUnit::Metre,
        false,
        std::nullopt,
        kestry::NumbersExtent{1975000, 560000, 1975000, 560000}},
       "--epsg 2229 is NAD83 / California zone 5 (ftUS), a grid in US survey feet, but this "
       "mesh has no coordinate system of its own, and its numbers are metres, so the GeoTIFFs "
       "would name a system their numbers are not in. EPSG 26945 is the same system in metres: "
       "give --epsg 26945, or leave --epsg out." +
           keep_code_way(2229, GridUnit::Metre)},
      {"another unit, its twin far from the numbers",
       2229,
       {GridUnit::Metre,
        false,
        std::nullopt,
        kestry::NumbersExtent{2600000, 1200000, 2600000, 1200000}},
       "--epsg 2229 is NAD83 / California zone 5 (ftUS), a grid in US survey feet, but this "
       "mesh has no coordinate system of its own, and its numbers are metres, so the GeoTIFFs "
       "would name a system their numbers are not in. Give the code of the system the mesh is "
       "in, or leave --epsg out." +
           keep_code_way(2229, GridUnit::Metre)},
      {"another unit on a placed grid",
       26911,
       {GridUnit::UsSurveyFoot, true, std::nullopt},
       "--epsg 26911 is NAD83 / UTM zone 11N, a grid in metres, but the products are placed on a "
       "grid in US survey feet, so the GeoTIFFs would name a system their numbers are not in. "
       "Give the code of the system the mesh is in, or leave --epsg out."},
      {"ESRI's Lambert in feet, the same system",
       6557,
       {GridUnit::InternationalFoot, false, oregon_esri("45.5")},
       ""},
      {"ESRI's Lambert in feet, another parallel",
       6557,
       {GridUnit::InternationalFoot, false, oregon_esri("45.0")},
       "--epsg 6557 is NAD83(2011) / Oregon GIC Lambert (ft), but the export's system is "
       "\"NAD_1983_2011_Oregon_Statewide_Lambert_Ft_Intl\", and PROJ finds them different "
       "systems (the latitude of 2nd standard parallel is 45.5 degrees in EPSG 6557 and 45 "
       "degrees in the export's system, 0.5 degrees apart), and the GeoTIFFs would name one "
       "system and their .prj files another. Leave --epsg out: the .prj files and the GeoTIFF "
       "keys then name it."},
      {"a text PROJ cannot read",
       26911,
       {GridUnit::Metre, true, "PROJCS[\"tm\",PROJECTION[\"Transverse_Mercator\"]"},
       "--epsg 26911 is NAD83 / UTM zone 11N, but PROJ cannot read the georeference's system "
       "(\"tm\"), so nothing can check that the two are one system. Leave --epsg out and the "
       ".prj alone names it."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(check_products_code(row.code, row.system).value_or(""), row.refusal);
  }
}

TEST(ProductsCode, TheExportsOwnCode) {
  // An export's "EPSG:n" gives the .prj and the GeoKey, in n's unit only.
  const std::optional<std::string> oregon = "EPSG:6557";
  EXPECT_EQ(export_products_code(oregon, GridUnit::InternationalFoot), 6557);
  EXPECT_EQ(export_products_code(oregon, GridUnit::Metre), std::nullopt);
  ASSERT_TRUE(export_products_wkt(oregon, GridUnit::InternationalFoot).has_value());
  EXPECT_TRUE(export_products_wkt(oregon, GridUnit::InternationalFoot)
                  ->starts_with("PROJCS[\"NAD_1983_2011_Oregon_Statewide_Lambert_Ft_Intl\""));
  // Numbers an operator says are in metres: the same system restated in metres.
  const auto in_metres = export_products_wkt(oregon, GridUnit::Metre);
  ASSERT_TRUE(in_metres.has_value());
  EXPECT_NE(in_metres->find("PARAMETER[\"False_Easting\",399999.99999"), std::string::npos)
      << *in_metres;
  EXPECT_TRUE(in_metres->ends_with("UNIT[\"Meter\",1.0]]")) << *in_metres;
  // Any code of PROJ's database, not only the grid table's.
  EXPECT_EQ(export_products_code(std::string("EPSG:25832"), GridUnit::Metre), 25832);
  EXPECT_TRUE(export_products_wkt(std::string("EPSG:25832"), GridUnit::Metre)
                  ->starts_with("PROJCS[\"ETRS_1989_UTM_Zone_32N\""));
  EXPECT_EQ(export_products_code(std::string("EPSG:100000"), GridUnit::Metre), std::nullopt);
  EXPECT_EQ(export_products_code(std::string("EPSG:4326"), GridUnit::Metre), std::nullopt);
  // A WKT is carried as written and gives no code; a local frame gives neither.
  EXPECT_EQ(export_products_wkt(std::string(" PROJCS[\"x\"] "), GridUnit::Metre), "PROJCS[\"x\"]");
  EXPECT_EQ(export_products_code(std::string("PROJCS[\"x\"]"), GridUnit::Metre), std::nullopt);
  EXPECT_EQ(export_products_wkt(std::string("local"), GridUnit::Metre), std::nullopt);
}

TEST(ProductsCode, AreaOfUseOfAMeshWithoutASystem) {
  EXPECT_EQ(check_code_area(26910, 491000, 5458000, 491012, 5458016), std::nullopt);
  const auto refusal = check_code_area(26910, 0, 16, 12, 32);
  ASSERT_TRUE(refusal.has_value());
  EXPECT_TRUE(refusal->starts_with("--epsg 26910 is NAD83 / UTM zone 10N, a grid for "))
      << *refusal;
  EXPECT_NE(refusal->find("has its corner at E 0.000, N 16.000 at longitude "), std::string::npos)
      << *refusal;
  // The area whole, as PROJ names it: a cut of it could drop the site's own country.
  EXPECT_NE(refusal->find(" a grid for North America - between 126°W and 120°W - onshore and "
                          "offshore. Canada - British Columbia; Northwest Territories; Yukon. "
                          "United States (USA) - California; Oregon; Washington (longitude -126 "
                          "to -119.99, "),
            std::string::npos)
      << *refusal;
}

// Grids on the Paris, Ferro and Bern meridians hold a site to their areas in degrees east of
// Greenwich, as the areas are stated. The sites' eastings and northings are pyproj's.
TEST(ProductsCode, AreaOfUseOfAGridOnAnotherMeridian) {
  struct Case {
    std::uint32_t code;
    double e;
    double n;
    const char* site;
  };
  const Case inside[] = {
      {27571, 596865, 1128654, "Paris"},
      {27572, 596863, 2428889, "Paris"},
      {27573, 846035, 3115267, "Marseille"},
      {31253, 2955, 341056, "Vienna"},
      {21780, 595, -490, "Bern"},
  };
  for (const Case& c : inside) {
    SCOPED_TRACE(c.site);
    EXPECT_EQ(check_code_area(c.code, c.e, c.n, c.e + 20, c.n + 20), std::nullopt);
  }
  // Salzburg, at 13.055° E, and Innsbruck, at 11.39° E, lie 134 and 260 km west of the Austrian
  // East Zone's 14.83° E: grid numbers a country carries that far, taken as the code declared
  // would be there. Brest, at 4.49° W, lies 1,427 km west of it: refused. Each distance is
  // measured in degrees east of Greenwich, as the area is stated; counted from Ferro, 17.67°
  // west of Greenwich, Brest would lie a hundred kilometres from the zone.
  EXPECT_EQ(check_code_area(31253, -245503, 301913, -245483, 301933), std::nullopt);
  EXPECT_EQ(check_code_area(31253, -373951.331, 248654.609, -373931.331, 248674.609), std::nullopt);
  const auto brest = check_code_area(31253, -1537416.282, 574695.472, -1537396.282, 574715.472);
  ASSERT_TRUE(brest.has_value());
  EXPECT_TRUE(brest->starts_with("--epsg 31253 is MGI (Ferro) / Austria GK East Zone")) << *brest;
  EXPECT_NE(brest->find("Its furthest corner lies 14"), std::string::npos) << *brest;
}

// A mesh in the scanner's own frame has numbers within a few kilometres of 0, 0. Read on a grid
// whose false origin lies off its area, or at its edge, they are no survey's; read on a grid
// counted from a natural origin inside its area they can be.
TEST(ProductsCode, AScannersFrameAtTheGridsFalseOrigin) {
  struct Case {
    std::uint32_t code;
    double e;
    double n;
    bool refused;
    const char* why;
  };
  const Case cases[] = {
      {32633, 120, -40, true, "on the equator, 500 km west of 15 E"},
      {27700, 0, 16, true, "in the sea off the Scilly Isles, at the edge of the grid's area"},
      {27700, 5000, 5000, true, "5 km from the false origin"},
      {31253, 300, 200, true, "in Croatia, 158 km south of the Austrian East Zone"},
      {29377, -8000, 63000, false, "Windhoek: Lo22 is counted from 22 S, 17 E"},
      {29377, 100, 200, false, "Lo22's natural origin, inside Namibia"},
      {21780, 595, -490, false, "Bern, LV03C's origin"},
      {27700, 530000, 180000, false, "London"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const auto refusal = check_code_area(c.code, c.e, c.n, c.e + 12, c.n + 16);
    EXPECT_EQ(refusal.has_value(), c.refused) << refusal.value_or("");
    if (!refusal) continue;
    EXPECT_TRUE(refusal->starts_with(fmt::format("--epsg {} is ", c.code))) << *refusal;
    EXPECT_NE(refusal->find("of E 0, N 0, the grid's false origin"), std::string::npos) << *refusal;
    EXPECT_TRUE(
        refusal->ends_with("Its numbers are the scanner's own frame, not that grid's. "
                           "Leave --epsg out, or place the mesh on the ground first."))
        << *refusal;
  }
}

// The window judges a code typed over a mesh with no system of its own off its drawing thread,
// while a run may judge another: the judgement asked from several threads at once, its answers
// kept per process as they are made, is the one asked on one thread.
TEST(ProductsCode, TheJudgementOfACodeIsTheSameFromAnyThread) {
  struct Ask {
    std::uint32_t code;
    kestry::NumbersExtent x;
  };
  const std::vector<Ask> asks = {
      {21781, {2600104, 1199879, 2600120, 1199895}},  // LV95 numbers: refused, 2056 offered
      {2056, {465276, 5247496, 465292, 5247512}},     // UTM zone 32N numbers: refused
      {25832, {876244, 6121830, 876260, 6121846}},    // Bornholm: taken
      {32633, {120, -40, 132, -24}},                  // a scanner's frame: refused
  };
  constexpr int THREADS = 4;
  std::vector<std::vector<std::optional<std::string>>> said(THREADS);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      // Each thread asks in another order, so that first answers are made on several threads.
      for (std::size_t i = 0; i < asks.size(); ++i) {
        const Ask& a = asks[(i + static_cast<std::size_t>(t)) % asks.size()];
        said[t].push_back(check_code_area(a.code, a.x.min_e, a.x.min_n, a.x.max_e, a.x.max_n));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < THREADS; ++t) {
    for (std::size_t i = 0; i < asks.size(); ++i) {
      const Ask& a = asks[(i + static_cast<std::size_t>(t)) % asks.size()];
      SCOPED_TRACE(fmt::format("thread {}, --epsg {}", t, a.code));
      EXPECT_EQ(said[t][i], check_code_area(a.code, a.x.min_e, a.x.min_n, a.x.max_e, a.x.max_n));
    }
  }
  EXPECT_FALSE(said[0][2].has_value());
  EXPECT_TRUE(said[0][0].has_value());
}

}  // namespace
}  // namespace mesh_ortho
