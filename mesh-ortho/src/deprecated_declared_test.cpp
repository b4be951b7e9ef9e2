#include "deprecated_declared.h"

#include <gtest/gtest.h>

namespace mesh_ortho {
namespace {

using kestry::GridUnit;

TEST(DeprecatedDeclared, OnlyADeprecatedCodeInSrs) {
  EXPECT_EQ(deprecated_declaration(std::string("EPSG:2163"))->code, 2163u);
  EXPECT_EQ(deprecated_declaration(std::string("EPSG:9311")), std::nullopt);  // in force
  EXPECT_EQ(deprecated_declaration(std::string("PROJCS[\"x\"]")), std::nullopt);
  EXPECT_EQ(deprecated_declaration(std::nullopt), std::nullopt);
}

// Each road of a declared deprecated code, untyped and typed, against PROJ's database.
TEST(DeprecatedDeclared, TheDeclaredDefinitionNamesTheProducts) {
  struct Row {
    std::string name;
    std::uint32_t declared;
    GridUnit unit;
    std::optional<std::uint32_t> typed;
    std::optional<std::uint16_t> code;  // the keys' code
    std::string says;                   // a piece of the line, or of the refusal
    bool refused = false;
  };
  const Row rows[] = {
      {"replaced by the same system: its current code",
       2036,
       GridUnit::Metre,
       std::nullopt,
       2953,
       "which GDAL reads in its place, the same system under its current code. The products keep "
       "that system, and the GeoTIFF keys and the .prj files name it by NAD83(CSRS) / New "
       "Brunswick Stereographic (EPSG 2953), its current code."},
      // What the replacements put where is said once the extent is known.
      {"replaced by another system: spelled out",
       6997,
       GridUnit::UsSurveyFoot,
       std::nullopt,
       std::nullopt,
       "so the same easting and northing lie elsewhere on it. The products keep that system: its "
       "definition goes into the .prj files, and the GeoTIFF keys spell it out rather than carry "
       "EPSG 6997."},
      {"replaced by none",
       3039,
       GridUnit::Metre,
       std::nullopt,
       std::nullopt,
       "EPSG names no code that replaces it, and a GIS may read it as another system than its "
       "definition. The products keep that system: its definition goes into the .prj files, and "
       "the GeoTIFF keys spell it out rather than carry EPSG 3039."},
      {"replaced by two",
       26432,
       GridUnit::Metre,
       std::nullopt,
       std::nullopt,
       "none of them the same system: EPSG 3353 (Mhast (onshore) / UTM zone 32S) and EPSG 3354 "
       "(Mhast (offshore) / UTM zone 32S). The products keep that system"},
      {"restated in another unit: the twin EPSG holds there",
       26814,
       GridUnit::Metre,
       std::nullopt,
       26983,
       "name it by NAD83 / Maine East (EPSG 26983)."},
      {"its replacement typed: the numbers are on it",
       6997,
       GridUnit::UsSurveyFoot,
       7132,
       7132,
       " --epsg 7132, typed, is the code that replaces it: it says the mesh's coordinates are on "
       "NAD83(2011) / San Francisco CS13 (ftUS) (EPSG 7132) rather than on EPSG 6997's "
       "definition, and the GeoTIFF keys and the .prj files name it."},
      {"the same system typed",
       2036,
       GridUnit::Metre,
       2953,
       2953,
       " --epsg 2953, typed, is the code that replaces it and the same system: the GeoTIFF keys "
       "and the .prj files name NAD83(CSRS) / New Brunswick Stereographic (EPSG 2953)."},
      {"another system typed: refused, naming both and the ways on",
       2163,
       GridUnit::Metre,
       32611,
       std::nullopt,
       "--epsg 32611 is WGS 84 / UTM zone 11N, but the export's system is "
       "\"US_National_Atlas_Equal_Area\", and PROJ finds them different systems",
       true},
      // Which code to give instead depends on where the numbers lie: the run refuses it once
      // the extent is known, and labels nothing with it before.
      {"the deprecated code itself typed: labelled as without it",
       2163,
       GridUnit::Metre,
       2163,
       std::nullopt,
       "The products keep that system: its definition goes into the .prj files, and the GeoTIFF "
       "keys spell it out rather than carry EPSG 2163."},
      {"a replacement in another unit than the numbers",
       6997,
       GridUnit::Metre,
       7132,
       std::nullopt,
       " --epsg 7132 is NAD83(2011) / San Francisco CS13 (ftUS), a grid in US survey feet, but "
       "the run takes the mesh's numbers in metres, as EPSG:6997 declares them. Leave --epsg "
       "out: the run then reads the numbers on EPSG 7132 in US survey feet too, and says which "
       "reading fits them and how to give it.",
       true},
      {"a (ftUS) replacement of a grid EPSG had defined in metres, typed without its unit",
       26814,
       GridUnit::Metre,
       26847,
       std::nullopt,
       " --epsg 26847 is NAD83 / Maine East (ftUS), a grid in US survey feet, but the run takes "
       "the mesh's numbers in metres, as EPSG:26814 declares them. Leave --epsg out: the run "
       "then reads the numbers on EPSG 26847 in US survey feet too, and says which reading fits "
       "them and how to give it.",
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto declared = deprecated_declaration("EPSG:" + std::to_string(row.declared));
    ASSERT_TRUE(declared.has_value());
    const auto label = deprecated_declared_label(*declared, row.unit, row.typed);
    ASSERT_EQ(label.has_value(), !row.refused) << (label ? label->line : label.error());
    if (!label) {
      EXPECT_NE(label.error().find(row.says), std::string::npos) << label.error();
      // The numbers are declared on a system: not the scanner's own frame, and no code in
      // another unit than they are in is offered for them.
      EXPECT_EQ(label.error().find("scanner's own frame"), std::string::npos) << label.error();
      continue;
    }
    EXPECT_EQ(label->code, row.code);
    EXPECT_TRUE(label->wkt.has_value());
    EXPECT_TRUE(label->line.starts_with(
        "metadata.xml names the mesh's system EPSG:" + std::to_string(row.declared) +
        ", and EPSG " + std::to_string(row.declared) + " ("))
        << label->line;
    EXPECT_NE(label->line.find(row.says), std::string::npos) << label->line;
    // Without a typed code there is nothing to leave out.
    EXPECT_EQ(label->line.find("--epsg out"), std::string::npos) << label->line;
  }
}

// A sphere's equal-area grid, which GDAL reads as NAD27's when its code is in the keys and as
// itself when they spell it out: the whole line, and the offer the refusal of another code
// typed over it adds.
TEST(DeprecatedDeclared, WholeTexts) {
  const auto declared = deprecated_declaration(std::string("EPSG:2163"));
  ASSERT_TRUE(declared);
  const auto untyped = deprecated_declared_label(*declared, GridUnit::Metre, std::nullopt);
  ASSERT_TRUE(untyped);
  EXPECT_EQ(untyped->line,
            "metadata.xml names the mesh's system EPSG:2163, and EPSG 2163 (US National Atlas "
            "Equal Area) is deprecated: EPSG replaces it with EPSG 9311 (NAD27 / US National "
            "Atlas Equal Area), which GDAL reads in its place, and which is not the same system: "
            "PROJ finds the datum (Not specified (based on Clarke 1866 Authalic Sphere) in EPSG "
            "2163, North American Datum 1927 in EPSG 9311) and the ellipsoid (Clarke 1866 "
            "Authalic Sphere (semi-major axis 6370997 m) in EPSG 2163, Clarke 1866 (semi-major "
            "axis 6378206.4 m, inverse flattening 294.9786982138982) in EPSG 9311) different, so "
            "the same easting and northing lie elsewhere on it. The products keep that system: its "
            "definition goes into the .prj files, and the GeoTIFF keys spell it out rather than "
            "carry EPSG 2163.");
  const auto other = deprecated_declared_label(*declared, GridUnit::Metre, 32611);
  ASSERT_FALSE(other);
  // The refusal of any code held against a system, then the way to the replacement: before the
  // extent is known no code can be offered that the next run surely takes, as the replacement
  // typed is held to where it puts the numbers.
  EXPECT_TRUE(other.error().starts_with("--epsg 32611 is WGS 84 / UTM zone 11N, but "))
      << other.error();
  EXPECT_TRUE(other.error().ends_with(
      ". If the mesh's coordinates are on a code that replaces EPSG 2163, leave --epsg out: the "
      "run then says which reading fits them and how to give it."))
      << other.error();
  EXPECT_EQ(other.error().find("give --epsg 9311"), std::string::npos) << other.error();
}

}  // namespace
}  // namespace mesh_ortho
