// The EPSG catalog against what GDAL reads of its .prj texts, and against facts of the codes.

#include "base/number_text.h"
#include "base/test_support.h"
#include "geo/authority_code.h"
#include "geo/epsg_catalog.h"
#include "geo/oracle_support.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace kestry {
namespace {

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 4096> buffer{};
  while (fgets(buffer.data(), buffer.size(), pipe) != nullptr) out += buffer.data();
  pclose(pipe);
  const auto first = out.find_first_not_of("\n ");
  const auto last = out.find_last_not_of("\n ");
  return first == std::string::npos ? std::string() : out.substr(first, last - first + 1);
}

// `AUTHORITY["EPSG","n"]`.
std::string fmt_code(std::uint32_t code) {
  return "AUTHORITY[\"EPSG\",\"" + std::to_string(code) + "\"]";
}

// The code GDAL reads in a .prj text's own AUTHORITY, and the one pyproj identifies it by at 70
// or more ("None" for none).
std::string gdal_authority_of(const std::filesystem::path& folder, const std::string& prj) {
  const auto path = folder / "authority.prj";
  std::ofstream(path, std::ios::binary) << prj;
  return run(testing::shell_quote(KESTRY_PYTHON) +
             " -c 'import sys, warnings; warnings.simplefilter(\"ignore\"); from osgeo import osr; "
             "from pyproj import CRS; t = open(sys.argv[1]).read(); s = osr.SpatialReference(); "
             "s.SetFromUserInput(t); print(s.GetAuthorityCode(None), "
             "CRS.from_user_input(t).to_epsg(min_confidence=70))' " +
             testing::shell_quote(path.string()) + " 2>&1");
}

// What gdalsrsinfo identifies a .prj text as.
std::string gdal_epsg_of(const std::filesystem::path& folder, const std::string& prj) {
  const auto path = folder / "system.prj";
  std::ofstream(path, std::ios::binary) << prj;
  return run("gdalsrsinfo -o epsg " + testing::shell_quote(path.string()) + " 2>&1");
}

TEST(EpsgCatalogOracle, KindsOfCodes) {
  struct Case {
    std::uint32_t code;
    std::optional<CrsKind> kind;
  };
  const Case cases[] = {
      {32611, CrsKind::Projected},
      {3857, CrsKind::Projected},
      {4326, CrsKind::Geographic},
      {4978, CrsKind::Geocentric},
      {5703, CrsKind::Vertical},
      {7405, CrsKind::Compound},
      {0, std::nullopt},
      {1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const auto found = find_epsg_crs(c.code);
    ASSERT_EQ(found.has_value(), c.kind.has_value());
    if (found) {
      EXPECT_EQ(found->kind, *c.kind);
    }
  }
}

TEST(EpsgCatalogOracle, PrjTextsReadBackAsTheirCodes) {
  const testing::TestFolder folder("kestry-epsg-catalog");
  for (std::uint32_t code : {32611u, 26910u, 2056u, 27700u, 2193u, 25832u, 32711u, 3857u, 2230u}) {
    SCOPED_TRACE(code);
    const auto prj = epsg_prj_text(code);
    ASSERT_TRUE(prj);
    EXPECT_TRUE(prj->starts_with("PROJCS[")) << *prj;
    EXPECT_EQ(gdal_epsg_of(folder.path(), *prj), "EPSG:" + std::to_string(code)) << *prj;
    EXPECT_EQ(epsg_matches_wkt(code, *prj), Equivalence::Same);
    EXPECT_EQ(equivalent_epsg_code(*prj), code);
  }
  // Another datum, another zone, another unit: each a different system.
  const auto utm11 = epsg_prj_text(32611);
  ASSERT_TRUE(utm11);
  for (std::uint32_t other : {26911u, 32610u, 4326u}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(epsg_matches_wkt(other, *utm11), Equivalence::Differs);
  }
  EXPECT_EQ(epsg_matches_wkt(32611, "PROJCS[nonsense"), Equivalence::Unreadable);
}

TEST(EpsgCatalogOracle, CodeInAnotherUnitKeepsItsDatum) {
  const auto feet = epsg_prj_text_in_unit(32611, GridUnit::UsSurveyFoot);
  ASSERT_TRUE(feet);
  EXPECT_NE(feet->find("D_WGS_1984"), std::string::npos) << *feet;
  const auto parts = projected_parts(*feet);
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->unit_code, 9003u);
  EXPECT_EQ(parts->geographic_code, 4326u);
  EXPECT_EQ(parts->method_code, 9807u);
  bool false_easting = false;
  for (const auto& p : parts->parameters) {
    if (p.epsg_code == 8806) {
      EXPECT_NEAR(p.value, 500000.0 * 3937.0 / 1200.0, 1e-6);
      false_easting = true;
    }
  }
  EXPECT_TRUE(false_easting);
  EXPECT_EQ(epsg_prj_text_in_unit(32611, GridUnit::Metre), epsg_prj_text(32611));
}

TEST(EpsgCatalogOracle, AreaOfUse) {
  const auto area = epsg_area_of_use(26910);
  ASSERT_TRUE(area);
  const auto off_coast = epsg_lon_lat(26910, 0.0, 16.0);
  ASSERT_TRUE(off_coast);
  EXPECT_FALSE(inside_area(*area, off_coast->first, off_coast->second));
  const auto vancouver = epsg_lon_lat(26910, 491000.0, 5458000.0);
  ASSERT_TRUE(vancouver);
  EXPECT_NEAR(vancouver->first, -123.12, 0.05);
  EXPECT_NEAR(vancouver->second, 49.28, 0.05);
  EXPECT_TRUE(inside_area(*area, vancouver->first, vancouver->second));
}

// A grid on the Paris, Ferro or Bern meridian gives its points in degrees east of Greenwich, as
// areas of use are stated, not in its own geographic system's grads from Paris or degrees from
// Ferro or Bern. pyproj places each site on the grid and reads it back through PROJ's own
// change of meridian to the same datum on Greenwich.
TEST(EpsgCatalogOracle, GridsOnOtherMeridiansGiveGreenwichDegrees) {
  struct Place {
    std::uint32_t code;
    std::uint32_t on_greenwich;  // the code's datum on the Greenwich meridian
    double lon;
    double lat;
    const char* name;
  };
  const Place places[] = {
      {27571, 4275, 2.2945, 48.8584, "Paris on NTF (Paris) / Lambert zone I"},
      {27572, 4275, 2.2945, 48.8584, "Paris on NTF (Paris) / Lambert zone II"},
      {27572, 4275, -0.5792, 44.8378, "Bordeaux, west of Greenwich, on Lambert zone II"},
      {27573, 4275, 5.3698, 43.2965, "Marseille on NTF (Paris) / Lambert zone III"},
      {31253, 4312, 16.3731, 48.2084, "Vienna on MGI (Ferro) / Austria GK East Zone"},
      {31253, 4312, 13.0550, 47.8095, "Salzburg, west of the East Zone's area"},
      {21780, 4149, 7.4474, 46.9480, "Bern on Bern 1898 (Bern) / LV03C"},
      {26910, 4269, -123.12, 49.28, "Vancouver on NAD83 / UTM zone 10N, a Greenwich grid"},
  };
  std::string input;
  for (const Place& p : places) {
    input += std::to_string(p.code) + "\t" + std::to_string(p.on_greenwich) + "\t" +
             format_shortest(p.lon) + "\t" + format_shortest(p.lat) + "\n";
  }
  const OracleFolder folder("meridians");
  const auto lines = folder.run_python("greenwich", input);
  ASSERT_EQ(lines.size(), std::size(places));
  int inside = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Place& p = places[i];
    SCOPED_TRACE(p.name);
    const auto fields = split_tabs(lines[i]);
    ASSERT_EQ(fields.size(), 5u) << lines[i];
    const double e = parse_double(fields[0]);
    const double n = parse_double(fields[1]);
    const auto got = epsg_lon_lat(p.code, e, n);
    ASSERT_TRUE(got);
    // A ten-millionth of a degree is about a centimetre.
    EXPECT_NEAR(got->first, parse_double(fields[2]), 1e-7);
    EXPECT_NEAR(got->second, parse_double(fields[3]), 1e-7);
    const auto area = epsg_area_of_use(p.code);
    ASSERT_TRUE(area);
    EXPECT_EQ(inside_area(*area, got->first, got->second), fields[4] == "inside");
    inside += fields[4] == "inside";
  }
  EXPECT_EQ(inside, 7);  // every site but Salzburg lies in its grid's area
}

// A system restated in another unit takes the code EPSG holds for it there, though EPSG
// rounds that code's false origin to 0.001 ft or 0.01 m, which sets the two up to 0.8 mm
// apart. pyproj finds the code from its own definitions: named for the unit, with datum,
// method and axes the same, angles within 1e-9 degree, false origins within 5 mm. Moved
// further, turned by more, or on another datum, the system is another and takes no code.
TEST(EpsgCatalogOracle, RestatedSystemTakesItsTwinThroughEpsgRounding) {
  struct Case {
    std::uint32_t code;
    GridUnit unit;
    double easting_shift_m = 0;
    double angle_shift_deg = 0;
    std::string datum = "-";
  };
  using U = GridUnit;
  const Case cases[] = {
      // North Carolina on NAD83 and NAD83(2011), then one zone of each state, both ways.
      {2264, U::Metre},
      {32119, U::UsSurveyFoot},
      {6543, U::Metre},
      {6542, U::UsSurveyFoot},
      {2236, U::Metre},  // Florida East
      {26958, U::UsSurveyFoot},
      {2237, U::Metre},  // Florida West
      {26959, U::UsSurveyFoot},
      {2275, U::Metre},  // Texas North
      {32137, U::UsSurveyFoot},
      {2285, U::Metre},  // Washington North
      {32148, U::UsSurveyFoot},
      {2249, U::Metre},  // Massachusetts Mainland
      {26986, U::UsSurveyFoot},
      {2248, U::Metre},  // Maryland
      {26985, U::UsSurveyFoot},
      {2261, U::Metre},  // New York Central
      {32116, U::UsSurveyFoot},
      {2262, U::Metre},  // New York West
      {32117, U::UsSurveyFoot},
      {2246, U::Metre},  // Kentucky North
      {2205, U::UsSurveyFoot},
      {2965, U::Metre},  // Indiana East
      {26973, U::UsSurveyFoot},
      {2269, U::Metre},  // Oregon North, in international feet
      {32126, U::InternationalFoot},
      {7587, U::Metre},  // Wisconsin's county grids end in " (m)" in metres
      {7528, U::UsSurveyFoot},
      // Within and beyond EPSG's rounding, of the false origin and of an angle.
      {2264, U::Metre, 0.004},
      {2264, U::Metre, -0.006},
      {2264, U::Metre, 0, 5e-10},
      {2264, U::Metre, 0, 2e-9},
      // The same numbers on NAD27.
      {2264, U::Metre, 0, 0, "4267"},
  };
  std::string input;
  for (const Case& c : cases) {
    // The oracle names the international foot as EPSG does.
    const std::string unit =
        c.unit == U::InternationalFoot ? "foot" : std::string(grid_unit_name(c.unit));
    input += std::to_string(c.code) + "\t" + unit + "\t" + format_shortest(c.easting_shift_m) +
             "\t" + format_shortest(c.angle_shift_deg) + "\t" + c.datum + "\n";
  }
  const OracleFolder folder("twins");
  const auto lines = folder.run_python("twin", input);
  ASSERT_EQ(lines.size(), std::size(cases));
  int twins = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(::testing::Message()
                 << c.code << " in " << grid_unit_name(c.unit) << ", moved " << c.easting_shift_m
                 << " m, turned " << c.angle_shift_deg << " degree, datum " << c.datum);
    const auto fields = split_tabs(lines[i]);
    ASSERT_EQ(fields.size(), 3u) << lines[i];
    const bool varied = c.easting_shift_m != 0 || c.angle_shift_deg != 0 || c.datum != "-";
    const auto restated =
        varied ? wkt_in_unit(fields[0], c.unit) : epsg_prj_text_in_unit(c.code, c.unit);
    ASSERT_TRUE(restated);
    const auto code = equivalent_epsg_code(*restated);
    if (fields[1] == "-") {
      EXPECT_EQ(code, std::nullopt) << *restated;
      continue;
    }
    ++twins;
    EXPECT_EQ(code, std::stoul(fields[1])) << *restated;
    EXPECT_EQ(gdal_epsg_of(folder.path(), *restated), "EPSG:" + fields[1]) << *restated;
  }
  EXPECT_EQ(twins, 30);  // every row but the three beyond EPSG's rounding
}

// A system another program restated in the other unit, its false origin rounded to 3, 4 or 6
// decimals there (1 decimal is beyond EPSG's rounding), named as EPSG names the system in that
// unit or as the code it came from: every road that takes a WKT finds the code EPSG holds for
// it, as the oracle finds it among EPSG's systems of that name. The identified code is the one
// mesh-ortho labels products with, objmerge writes into georef.txt and the window shows; the
// typed code is --epsg and the window's code box held against the WKT; --units restates the WKT
// back into the unit of the code it came from.
TEST(EpsgCatalogOracle, ARestatedSystemFindsItsCodeOnEveryRoad) {
  struct Pair {
    std::uint32_t code;
    GridUnit unit;  // the unit it is restated in
  };
  using U = GridUnit;
  const Pair pairs[] = {
      {2264, U::Metre},  // North Carolina: 2,000,000 US survey feet against 609,601.22 m
      {32119, U::UsSurveyFoot},
      {2227, U::Metre},  // California zone 3
      {26943, U::UsSurveyFoot},
      {6420, U::Metre},  // the same on NAD83(2011)
      {2222, U::Metre},  // Arizona East, in international feet
      {26948, U::InternationalFoot},
      {7587, U::Metre},  // a Wisconsin county grid, whose metre name ends in " (m)"
      {7528, U::UsSurveyFoot},
  };
  struct Case {
    Pair pair;
    int decimals;
    std::string naming;
  };
  std::vector<Case> cases;
  std::string input;
  for (const Pair& pair : pairs) {
    for (int decimals : {1, 3, 4, 6}) {
      for (const char* naming : {"twin", "own"}) {
        cases.push_back({pair, decimals, naming});
        const std::string unit =
            pair.unit == U::InternationalFoot ? "foot" : std::string(grid_unit_name(pair.unit));
        input += std::to_string(pair.code) + "\t" + unit + "\t" + std::to_string(decimals) + "\t" +
                 naming + "\n";
      }
    }
  }
  const OracleFolder folder("producer");
  const auto lines = folder.run_python("producer", input);
  ASSERT_EQ(lines.size(), cases.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(::testing::Message()
                 << "EPSG " << c.pair.code << " in " << grid_unit_name(c.pair.unit) << " to "
                 << c.decimals << " decimals, named " << c.naming);
    const auto fields = split_tabs(lines[i]);
    ASSERT_EQ(fields.size(), 2u) << lines[i];
    const std::string& wkt = fields[0];
    const std::optional<std::uint32_t> twin =
        fields[1] == "-" ? std::nullopt : std::optional<std::uint32_t>(std::stoul(fields[1]));
    // Within EPSG's rounding at 3 decimals or more; at 1, within it only where the rounding
    // falls on EPSG's own value.
    if (c.decimals >= 3) {
      EXPECT_TRUE(twin) << wkt;
    }
    EXPECT_EQ(grid_epsg_code(wkt), twin) << wkt;
    EXPECT_EQ(equivalent_epsg_code(wkt), twin) << wkt;
    if (twin) {
      EXPECT_EQ(epsg_matches_wkt(*twin, wkt), Equivalence::Same) << wkt;
    }
    // Off by more than EPSG's rounding, the twin is another system.
    const auto own_twin = epsg_prj_text_in_unit(c.pair.code, c.pair.unit);
    ASSERT_TRUE(own_twin);
    if (!twin) {
      const auto code = equivalent_epsg_code(*own_twin);
      ASSERT_TRUE(code);
      EXPECT_EQ(epsg_matches_wkt(*code, wkt), Equivalence::Differs) << wkt;
    }
    if (twin) {
      const auto own_unit = epsg_linear_unit(c.pair.code);
      ASSERT_TRUE(own_unit);
      const auto back = wkt_in_unit(wkt, *own_unit);
      ASSERT_TRUE(back) << wkt;
      EXPECT_EQ(equivalent_epsg_code(*back), c.pair.code) << *back;
    }
  }
}

// Compound and bound systems taken apart as pyproj takes them: the grid's code and unit, and
// the heights' code and unit.
TEST(EpsgCatalogOracle, CompoundAndBoundSystemsByTheirParts) {
  const char* script =
      "import sys\n"
      "from pyproj import CRS\n"
      "from osgeo import osr\n"
      "def bound(code):\n"
      "    s = osr.SpatialReference(); s.ImportFromEPSG(code)\n"
      "    s.SetTOWGS84(598.1, 73.7, 418.2, 0.202, 0.045, -2.455, 6.7)\n"
      "    return s.ExportToWkt(['FORMAT=WKT2_2019'])\n"
      "for wkt in [CRS('EPSG:2229+5703').to_wkt('WKT1_GDAL'),\n"
      "            CRS('EPSG:2229+5703').to_wkt('WKT2_2019'),\n"
      "            CRS('EPSG:32611+5773').to_wkt('WKT2_2019'),\n"
      "            bound(31467), CRS.from_epsg(25832).to_wkt('WKT2_2019')]:\n"
      "    c = CRS(wkt)\n"
      "    grid = c.sub_crs_list[0] if c.is_compound else (c.source_crs if c.is_bound else c)\n"
      "    h = c.sub_crs_list[1] if c.is_compound else None\n"
      "    print(wkt)\n"
      "    print(grid.to_epsg(), grid.axis_info[0].unit_name, h.to_epsg() if h else '-',\n"
      "          h.axis_info[0].unit_name if h else '-', sep='|')\n";
  const testing::TestFolder folder("kestry-epsg-parts");
  const auto path = folder.path() / "parts.py";
  std::ofstream(path, std::ios::binary) << script;
  const std::string out =
      run(std::string(KESTRY_PYTHON) + " " + testing::shell_quote(path.string()));
  std::istringstream lines(out);
  int cases = 0;
  for (std::string wkt, expected; std::getline(lines, wkt) && std::getline(lines, expected);) {
    SCOPED_TRACE(wkt.substr(0, 60));
    ++cases;
    const auto parts = system_parts(wkt);
    ASSERT_TRUE(parts);
    const auto code = grid_epsg_code(wkt);
    std::string got =
        (code ? std::to_string(*code) : "None") + "|" + parts->unit_name + "|" +
        (parts->heights && parts->heights->code ? std::to_string(*parts->heights->code)
                                                : std::string(parts->heights ? "None" : "-")) +
        "|" + (parts->heights ? parts->heights->unit_name : "-");
    EXPECT_EQ(got, expected);
    EXPECT_EQ(parts->whole, wkt.starts_with("PROJCRS["));
    // The grid alone reads back, through GDAL, as the grid's code.
    EXPECT_EQ(gdal_epsg_of(folder.path(), parts->grid_wkt),
              "EPSG:" + expected.substr(0, expected.find('|')));
  }
  EXPECT_EQ(cases, 5);
}

// A WKT loses the identifiers of deprecated objects wherever they stand, and keeps every other
// byte: its names, its parameters and the codes in force, which GDAL writes into GeoTIFF keys.
TEST(EpsgCatalogOracle, AWktLosesItsDeprecatedCodesAtAnyDepth) {
  // NAD83(CSRS98) / UTM zone 11N: the system and its GEOGCS are deprecated, its datum is not.
  const std::string wkt1 = epsg_wkt1_text(2153).value_or("");
  ASSERT_NE(wkt1.find("AUTHORITY[\"EPSG\",\"4140\"]"), std::string::npos) << wkt1;
  const auto erased = [](std::string text, std::initializer_list<std::string_view> pieces) {
    for (const std::string_view piece : pieces) text.erase(text.find(piece), piece.size());
    return text;
  };
  const std::string geogcs =
      "GEOGCS[\"NAD83(CSRS98)\",DATUM[\"NAD83_Canadian_Spatial_Reference_System\",SPHEROID["
      "\"GRS 1980\",6378137,298.257222101,AUTHORITY[\"EPSG\",\"7019\"]],AUTHORITY[\"EPSG\","
      "\"6140\"]],PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]";
  const std::string tm =
      "PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"latitude_of_origin\",0],PARAMETER["
      "\"central_meridian\",-117],PARAMETER[\"scale_factor\",0.9996],PARAMETER[\"false_"
      "easting\",500000],PARAMETER[\"false_northing\",0],UNIT[\"metre\",1]";
  const std::string wkt2 =
      "PROJCRS[\"NAD83(CSRS98) / UTM zone 11N\",\n"
      "  BASEGEOGCRS[\"NAD83(CSRS98)\",DATUM[\"NAD83 Canadian Spatial Reference System\","
      "ELLIPSOID[\"GRS 1980\",6378137,298.257222101]],ID[\"EPSG\",4140]],\n"
      "  CONVERSION[\"UTM zone 11N\",METHOD[\"Transverse Mercator\",ID[\"EPSG\",9807]],"
      "PARAMETER[\"Latitude of natural origin\",0,ANGLEUNIT[\"degree\",0.0174532925199433]],"
      "PARAMETER[\"Longitude of natural origin\",-117,ANGLEUNIT[\"degree\",0.0174532925199433]],"
      "PARAMETER[\"Scale factor at natural origin\",0.9996,SCALEUNIT[\"unity\",1]],"
      "PARAMETER[\"False easting\",500000,LENGTHUNIT[\"metre\",1]],"
      "PARAMETER[\"False northing\",0,LENGTHUNIT[\"metre\",1]],ID[\"EPSG\",16011]],\n"
      "  CS[Cartesian,2],AXIS[\"easting\",east,ORDER[1],LENGTHUNIT[\"metre\",1]],"
      "AXIS[\"northing\",north,ORDER[2],LENGTHUNIT[\"metre\",1]],\n"
      "  ID[\"EPSG\",2153,URI[\"urn:ogc:def:crs:EPSG::2153\"]]]";
  struct Case {
    std::string label;
    std::string wkt;
    std::string expected;
  };
  const Case cases[] = {
      {"PROJ's WKT 1 of a deprecated grid",
       wkt1,
       erased(wkt1, {",AUTHORITY[\"EPSG\",\"4140\"]", ",AUTHORITY[\"EPSG\",\"2153\"]"})},
      {"a WKT 2 with line breaks, a conversion in force and a URI in an ID",
       wkt2,
       erased(
           wkt2,
           {",ID[\"EPSG\",4140]", ",\n  ID[\"EPSG\",2153,URI[\"urn:ogc:def:crs:EPSG::2153\"]]"})},
      {"a grid of its own on a deprecated GEOGCS, the authority in lower case and blanks inside",
       "PROJCS[\"site grid\"," + geogcs + ", AUTHORITY [ \"epsg\" , 4140 ]]," + tm + "]",
       "PROJCS[\"site grid\"," + geogcs + "]," + tm + "]"},
      {"another authority's code, and a deprecated code quoted inside a name",
       "PROJCS[\"AUTHORITY[EPSG,2153]\"," + geogcs + ",AUTHORITY[\"ESRI\",\"4140\"]]," + tm + "]",
       "PROJCS[\"AUTHORITY[EPSG,2153]\"," + geogcs + ",AUTHORITY[\"ESRI\",\"4140\"]]," + tm + "]"},
      {"a system in force", epsg_wkt1_text(32611).value_or(""), epsg_wkt1_text(32611).value_or("")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string kept = wkt_without_deprecated_ids(c.wkt);
    EXPECT_EQ(kept, c.expected);
    // The same system, as PROJ reads the two.
    EXPECT_EQ(wkts_match(kept, c.wkt), Equivalence::Same) << kept;
  }
}

// PROJ's WKT 1 of a grid whose axes are not east and north has no AXIS and keeps the code's
// AUTHORITY: GDAL reads the text as an east-north grid and names it by that code. The code is
// found another system and dropped, every other identifier kept; a grid PROJ reads alike from
// its WKT 1 (northing first, which GIS programs read as easting first; west and south written
// by the method) keeps its code.
TEST(EpsgCatalogOracle, AWktLosesTheCodeOfAnotherSystem) {
  testing::TestFolder folder;
  struct Case {
    std::uint32_t code;
    bool other;
  };
  const Case cases[] = {{5513, true},
                        {2065, true},
                        {8352, true},
                        {8044, true},
                        {8045, true},
                        {31467, false},
                        {2053, false},
                        {5514, false},
                        {32611, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const std::string wkt1 = epsg_wkt1_text(c.code).value_or("");
    const std::string authority = fmt_code(c.code);
    ASSERT_NE(wkt1.find(authority), std::string::npos) << wkt1;
    const auto other = wkt_names_other_code(wkt1);
    const std::string kept = wkt_without_misleading_ids(wkt1);
    if (!c.other) {
      EXPECT_FALSE(other.has_value());
      EXPECT_EQ(kept, wkt1);
      continue;
    }
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(other->code, c.code);
    EXPECT_TRUE(other->axisless);
    const auto axes = std::find_if(
        other->differences.begin(), other->differences.end(), [](const SystemDifference& d) {
          return d.what == "axis order";
        });
    ASSERT_NE(axes, other->differences.end());
    EXPECT_EQ(axes->second, "easting, northing");
    EXPECT_NE(axes->first, "easting, northing");
    // Only the system's own code goes, and the axes it is read with are written out: the text
    // read as before, its GEOGCS still named.
    EXPECT_EQ(kept.find(authority), std::string::npos) << kept;
    EXPECT_NE(kept.find("AXIS[\"Easting\",EAST],AXIS[\"Northing\",NORTH]"), std::string::npos)
        << kept;
    const auto geogcs = wkt1.find("AUTHORITY", wkt1.find("UNIT[\"degree\""));
    const std::string geogcs_code = wkt1.substr(geogcs, wkt1.find(']', geogcs) + 1 - geogcs);
    EXPECT_NE(kept.find(geogcs_code), std::string::npos) << kept;
    EXPECT_EQ(wkts_match(kept, wkt1), Equivalence::Same);
    // GDAL labels what it writes from the text with the code it reads there, and PROJ
    // identifies a grid written with its axes by them.
    EXPECT_EQ(gdal_authority_of(folder.path(), wkt1).rfind(std::to_string(c.code) + " ", 0), 0u);
    EXPECT_EQ(gdal_authority_of(folder.path(), kept), "None None");
  }
}

}  // namespace
}  // namespace kestry
