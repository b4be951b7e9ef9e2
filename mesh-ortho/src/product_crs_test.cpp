#include "product_crs.h"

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
    std::string note;     // empty: none
  };
  const Row rows[] = {
      {"a code in the products' unit, nothing to compare", 26911, {}, "", ""},
      {"the table lacks the code",
       25832,
       {},
       "",
       "EPSG:25832 is not in this tool's grid table, so nothing here can check it against the "
       "mesh; the GeoTIFFs carry it as given"},
      {"another unit, with a twin in the products' unit",
       2229,
       {},
       "--epsg 2229 is NAD83 / California zone 5 (ftUS), a grid in US survey feet, but this "
       "mesh's coordinates are in metres, so the GeoTIFFs would name a system their numbers are "
       "not in. EPSG 26945 is the same system in metres: give --epsg 26945, or leave --epsg out.",
       ""},
      {"another unit on a placed grid",
       26911,
       {GridUnit::UsSurveyFoot, true, std::nullopt, std::nullopt},
       "--epsg 26911 is NAD83 / UTM zone 11N, a grid in metres, but the products are placed on a "
       "grid in US survey feet, so the GeoTIFFs would name a system their numbers are not in. "
       "Give the code of the system the mesh is in, or leave --epsg out.",
       ""},
      {"ESRI's Lambert in feet, the same grid",
       6557,
       {GridUnit::InternationalFoot, false, oregon_esri("45.5"), std::nullopt},
       "",
       ""},
      {"ESRI's Lambert in feet, another parallel",
       6557,
       {GridUnit::InternationalFoot, false, oregon_esri("45.0"), std::nullopt},
       "--epsg 6557 is NAD83(2011) / Oregon GIC Lambert (ft), but the export's WKT names "
       "\"NAD_1983_2011_Oregon_Statewide_Lambert_Ft_Intl\", whose Standard_Parallel_2 is 45 where "
       "EPSG 6557's is 45.5: the GeoTIFFs would name one system and their .prj files another. "
       "Give the EPSG code of \"NAD_1983_2011_Oregon_Statewide_Lambert_Ft_Intl\", or leave "
       "--epsg out and the .prj alone names it.",
       ""},
      {"a Lambert code over a Transverse Mercator",
       6557,
       {GridUnit::InternationalFoot,
        true,
        "PROJCS[\"tm\",PROJECTION[\"Transverse_Mercator\"],UNIT[\"foot\",0.3048]]",
        std::nullopt},
       "--epsg 6557 is NAD83(2011) / Oregon GIC Lambert (ft), but the georeference's WKT names "
       "\"tm\", a Transverse_Mercator projection, where EPSG 6557 is a Lambert Conformal Conic "
       "grid: the GeoTIFFs would name one system and their .prj files another. Give the EPSG "
       "code of \"tm\", or leave --epsg out and the .prj alone names it.",
       ""},
      {"a WKT 2 text names no PROJECTION to compare",
       26911,
       {GridUnit::Metre,
        false,
        "PROJCRS[\"x\",CONVERSION[\"y\",METHOD[\"Lambert\"]]]",
        std::nullopt},
       "",
       ""},
      {"the export's own code on the same grid, another datum",
       32611,
       {GridUnit::Metre, false, std::nullopt, 26911},
       "",
       ""},
      {"the export's own code on another grid",
       26910,
       {GridUnit::Metre, false, std::nullopt, 26911},
       "--epsg 26910 is NAD83 / UTM zone 10N, but metadata.xml names the mesh's system as "
       "EPSG:26911, NAD83 / UTM zone 11N, another grid: the GeoTIFFs would name one system and "
       "their .prj files another. Give --epsg 26911, or leave --epsg out and the export's own "
       "code is used.",
       ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const CodeCheck check = check_products_code(row.code, row.system);
    EXPECT_EQ(check.refusal.value_or(""), row.refusal);
    EXPECT_EQ(check.note.value_or(""), row.note);
  }
}

TEST(ProductsCode, TheExportsOwnCode) {
  // An export's "EPSG:n" gives the .prj and the GeoKey, in n's unit only.
  const std::optional<std::string> oregon = "EPSG:6557";
  EXPECT_EQ(export_products_code(oregon, GridUnit::InternationalFoot), 6557);
  EXPECT_EQ(export_products_code(oregon, GridUnit::Metre), std::nullopt);
  ASSERT_TRUE(export_products_wkt(oregon, GridUnit::InternationalFoot).has_value());
  EXPECT_TRUE(export_products_wkt(oregon, GridUnit::InternationalFoot)
                  ->starts_with("PROJCS[\"NAD83(2011) / Oregon GIC Lambert (ft)\""));
  EXPECT_EQ(export_products_wkt(oregon, GridUnit::Metre), std::nullopt);
  // A code the table lacks still names the system in the keys, but no WKT can be written.
  EXPECT_EQ(export_products_code(std::string("EPSG:25832"), GridUnit::Metre), 25832);
  EXPECT_EQ(export_products_wkt(std::string("EPSG:25832"), GridUnit::Metre), std::nullopt);
  EXPECT_EQ(export_products_code(std::string("EPSG:100000"), GridUnit::Metre), std::nullopt);
  // A WKT is carried as written and gives no code; a local frame gives neither.
  EXPECT_EQ(export_products_wkt(std::string(" PROJCS[\"x\"] "), GridUnit::Metre), "PROJCS[\"x\"]");
  EXPECT_EQ(export_products_code(std::string("PROJCS[\"x\"]"), GridUnit::Metre), std::nullopt);
  EXPECT_EQ(export_products_wkt(std::string("local"), GridUnit::Metre), std::nullopt);
}

}  // namespace
}  // namespace mesh_ortho
