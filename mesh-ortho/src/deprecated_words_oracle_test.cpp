// What the renderer and the merger say of an export whose metadata.xml names a code EPSG has
// deprecated, held against pyproj and GDAL: one answer from both on which code, if any, is that
// system; the code in force offered where one is the very definition; no longitude of 128042
// degrees, no distance PROJ could not measure, differences named one by one; and the heights'
// warning said for where the mesh lies. Every way on offered is followed, and GDAL reads the
// products within a pixel of where pyproj puts the numbers.
#include "crs_oracle_support.h"
#include "geo/epsg_catalog.h"
#include "test_folder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace mesh_ortho::deprecated_words {
namespace {

using kestry::testing::TestFolder;
using namespace mesh_ortho::testing;

// words_oracle.py with its arguments: its standard output.
std::string oracle(const TestFolder& f, const std::string& arguments) {
  const Outcome r =
      shell(f,
            quoted(KESTRY_PYTHON) + " " +
                quoted(std::string(KESTRY_SOURCE_DIR) + "/mesh-ortho/src/words_oracle.py") + " " +
                arguments);
  EXPECT_EQ(r.code, 0) << r.err;
  return r.out;
}

double oracle_number(const TestFolder& f, const std::string& arguments) {
  const std::string out = oracle(f, arguments);
  return out.empty() ? NAN : std::stod(out);
}

Outcome ortho(const TestFolder& f, const std::string& prefix, const std::string& options) {
  return shell(f,
               MESH_ORTHO + " --input " + quoted((f.path() / "exp").string()) + " --output " +
                   quoted(prefix) + " " + options);
}

Outcome merge(const TestFolder& f, const std::filesystem::path& out, const std::string& options) {
  return shell(f,
               quoted(OBJMERGE) + " " + quoted((f.path() / "exp" / "Model").string()) + " --out " +
                   quoted(out.string()) + options);
}

// The grid's north-west corner as the run reports it: "x0=800000.000 y1=9400016.000".
std::pair<std::string, std::string> grid_corner(const std::string& report) {
  std::smatch m;
  if (!std::regex_search(report, m, std::regex("x0=(\\S+) y1=(\\S+)"))) return {"nan", "nan"};
  return {m[1].str(), m[2].str()};
}

// The products' GeoTIFF against pyproj: how far GDAL puts its corner from where `reference`
// (a code, or a file) puts the grid's corner numbers, in metres.
double products_off_m(const TestFolder& f,
                      const Outcome& run,
                      const std::string& prefix,
                      const std::string& reference) {
  const auto [x0, y1] = grid_corner(run.out);
  return oracle_number(
      f, "placed " + quoted(prefix + ".tif") + " " + x0 + " " + y1 + " " + quoted(reference));
}

// The code on georef.txt's EPSG line, or "none".
std::string epsg_line_code(const std::filesystem::path& out) {
  std::smatch m;
  const std::string txt = read_whole_file(out / "georef.txt");
  if (!std::regex_search(txt, m, std::regex("\nEPSG: (\\d+|none)"))) return "unread";
  return m[1].str();
}

// One export, both programs: where EPSG names two replacements on the two halves of a datum it
// split (26432, Mhast: onshore 3353 and offshore 3354), neither is 26432's system, and both
// programs say so; where a replacement is the same system (2036, 2153), both name it. pyproj
// confirms each answer: a code named is PROJ's equal of the definition, and a mesh where both
// halves' areas meet lies 120 m apart on the two, so no one of them is 26432's numbers.
TEST(DeprecatedWords, BothProgramsNameTheSameCodeForTheDeclaredSystemOrNone) {
  struct Row {
    std::uint32_t declared;
    double lon, lat;  // a point of the declared code's area
  };
  const Row rows[] = {{26432, 11.8, -5.3}, {2036, -66.0, 46.0}, {2153, -116.5, 52.0}};
  TestFolder f;
  const auto metadata = make_export(f);
  int n = 0;
  for (const Row& row : rows) {
    const std::string code = std::to_string(row.declared);
    SCOPED_TRACE("EPSG:" + code);
    std::istringstream middle(oracle(
        f, "middle " + code + " " + std::to_string(row.lon) + " " + std::to_string(row.lat)));
    std::string e, north;
    middle >> e >> north;
    set_system(f, metadata, "CODE EPSG:" + code, e + " " + north);
    const std::string prefix = (f.path() / "out" / ("o" + std::to_string(n))).string();
    const Outcome rendered = ortho(f, prefix, "--gsd 0.5");
    ASSERT_EQ(rendered.code, 0) << rendered.err;
    const auto merged = f.path() / "out" / ("m" + std::to_string(n++));
    const Outcome merged_run = merge(f, merged, "");
    ASSERT_EQ(merged_run.code, 0) << merged_run.err;

    // The code GDAL reads from the products is the code georef.txt names.
    std::string gdal_code = oracle(f, "keycode " + quoted(prefix + ".tif"));
    gdal_code = gdal_code.substr(0, gdal_code.find('\n'));
    EXPECT_EQ(epsg_line_code(merged), gdal_code) << read_whole_file(merged / "georef.txt") << "\n"
                                                 << rendered.out;
    // pyproj's answer.
    const auto deprecation = kestry::epsg_deprecation(row.declared);
    ASSERT_TRUE(deprecation.has_value());
    bool any_same = false;
    for (const auto& r : deprecation->replacements) {
      const std::string replacement = std::to_string(r.crs.code);
      const bool same = oracle(f, "differs " + code + " " + replacement) == "same\n";
      any_same = any_same || same;
      if (gdal_code == replacement) {
        EXPECT_TRUE(same) << replacement;
      }
    }
    EXPECT_EQ(gdal_code != "none", any_same);
    const bool said_none = rendered.out.find("none of them the same system") != std::string::npos;
    EXPECT_EQ(said_none, deprecation->replacements.size() > 1 && !any_same) << rendered.out;
    if (row.declared == 26432) {
      EXPECT_GT(oracle_number(f, "apart 3353 3354 " + e + " " + north), 1.0);
    }
    // Both land where the declared definition puts the numbers.
    EXPECT_LT(products_off_m(f, rendered, prefix, code), 0.5);
    const auto [x0, y1] = grid_corner(rendered.out);
    EXPECT_LT(oracle_number(f,
                            "apart " + code + " " + quoted((merged / "georef.prj").string()) + " " +
                                x0 + " " + y1),
              0.01);
  }
}

// EPSG names no replacement of 900913 (Google Maps Global Mercator), yet PROJ finds 3857 its
// very system: both refusals offer that code, and each way is followed: the products land
// where pyproj puts the numbers on 900913's definition, and GDAL reads them as 3857.
TEST(DeprecatedWords, ACodeInForceThatIsTheDeclaredDefinitionIsOffered) {
  TestFolder f;
  const auto metadata = make_export(f);
  EXPECT_EQ(oracle(f, "differs 900913 3857"), "same\n");
  set_system(f, metadata, "CODE EPSG:900913", "1000000 6000000");
  const std::string prefix = (f.path() / "out" / "o").string();
  const Outcome refused = ortho(f, prefix, "--gsd 0.5");
  ASSERT_NE(refused.code, 0);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(refused.err, m, std::regex("give --epsg (\\d+)\\.")))
      << refused.err;
  EXPECT_EQ(m[1].str(), "3857");
  EXPECT_EQ(refused.err.find("--georef-wkt"), std::string::npos) << refused.err;
  const Outcome followed = ortho(f, prefix, "--gsd 0.5 --epsg " + m[1].str());
  ASSERT_EQ(followed.code, 0) << followed.err;
  EXPECT_EQ(oracle(f, "keycode " + quoted(prefix + ".tif")), "3857\n");
  EXPECT_LT(products_off_m(f, followed, prefix, "900913"), 0.5);

  const Outcome merge_refused = merge(f, f.path() / "out" / "m", "");
  ASSERT_NE(merge_refused.code, 0);
  ASSERT_TRUE(std::regex_search(merge_refused.err, m, std::regex("holds EPSG:(\\d+)\\.")))
      << merge_refused.err;
  EXPECT_EQ(m[1].str(), "3857");
  const auto file = f.path() / "out" / "system.wkt";
  std::ofstream(file) << "EPSG:" << m[1].str();
  const auto merged = f.path() / "out" / "w";
  const Outcome merge_followed = merge(f, merged, " --wkt-file " + quoted(file.string()));
  ASSERT_EQ(merge_followed.code, 0) << merge_followed.err;
  EXPECT_EQ(epsg_line_code(merged), "3857");
  EXPECT_LT(oracle_number(
                f, "apart 900913 " + quoted((merged / "georef.prj").string()) + " 1000000 6000000"),
            0.01);
}

// The longitudes and latitudes a text gives.
std::vector<std::pair<double, double>> lon_lats(const std::string& text) {
  std::vector<std::pair<double, double>> out;
  const std::regex pattern("longitude (-?[0-9.]+), latitude (-?[0-9.]+)");
  for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) {
    out.emplace_back(std::stod((*it)[1].str()), std::stod((*it)[2].str()));
  }
  return out;
}

// RD/NAP's 7408 is latitude and longitude with heights: over Amersfoort / RD New numbers its own
// definition puts the mesh nowhere, and the refusals say so rather than give a longitude of
// 128042 degrees or a distance PROJ never measured; the way each offers is followed.
TEST(DeprecatedWords, AGeographicDefinitionOverGridNumbersIsSaidToPlaceNothing) {
  TestFolder f;
  const auto metadata = make_export(f);
  set_system(f, metadata, "CODE EPSG:7408", "128042.085 445798.509");
  const std::string prefix = (f.path() / "out" / "o").string();
  const Outcome refused = ortho(f, prefix, "--gsd 0.5 --units metres");
  const Outcome merge_refused = merge(f, f.path() / "out" / "m", "");
  for (const Outcome* said : {&refused, &merge_refused}) {
    SCOPED_TRACE(said == &refused ? "mesh-ortho" : "objmerge");
    ASSERT_NE(said->code, 0);
    for (const auto& [lon, lat] : lon_lats(said->err)) {
      EXPECT_LE(std::fabs(lon), 180.0) << said->err;
      EXPECT_LE(std::fabs(lat), 90.0) << said->err;
    }
    EXPECT_NE(said->err.find("which is no place on Earth"), std::string::npos) << said->err;
    // No distance where none was measured.
    EXPECT_EQ(said->err.find("onto EPSG 28992: more than"), std::string::npos) << said->err;
    EXPECT_EQ(said->err.find("in metres, the mesh has its corner at E 128042.085"),
              std::string::npos)
        << said->err;
  }
  std::smatch m;
  ASSERT_TRUE(std::regex_search(refused.err, m, std::regex("give --epsg (\\d+)\\.")))
      << refused.err;
  const Outcome followed = ortho(f, prefix, "--gsd 0.5 --units metres --epsg " + m[1].str());
  ASSERT_EQ(followed.code, 0) << followed.err;
  EXPECT_LT(products_off_m(f, followed, prefix, "28992"), 0.5);
  ASSERT_TRUE(std::regex_search(merge_refused.err, m, std::regex("holds EPSG:(\\d+)\\.")))
      << merge_refused.err;
  const auto file = f.path() / "out" / "system.wkt";
  std::ofstream(file) << "EPSG:" << m[1].str();
  const auto merged = f.path() / "out" / "w";
  const Outcome merge_followed = merge(f, merged, " --wkt-file " + quoted(file.string()));
  ASSERT_EQ(merge_followed.code, 0) << merge_followed.err;
  EXPECT_LT(
      oracle_number(
          f, "apart 28992 " + quoted((merged / "georef.prj").string()) + " 128042.085 445798.509"),
      0.01);
}

// The sentence on a deprecated code names what PROJ finds different between it and its one
// replacement, each as pyproj finds it, and nothing else.
TEST(DeprecatedWords, TheDeclaredLineSaysWhichPartsDiffer) {
  TestFolder f;
  const std::set<std::string> kinds = {
      "datum", "ellipsoid", "prime meridian", "projection", "unit"};
  for (const std::uint32_t code : {26591u, 6997u, 7408u, 26814u, 5388u, 3039u, 2163u}) {
    SCOPED_TRACE("EPSG " + std::to_string(code));
    const auto deprecation = kestry::epsg_deprecation(code);
    ASSERT_TRUE(deprecation.has_value());
    const std::string text = kestry::deprecation_text(*deprecation);
    EXPECT_EQ(text.find("projection, parameters, datum or unit"), std::string::npos) << text;
    if (deprecation->replacements.size() != 1 || deprecation->replacements[0].same_system) {
      continue;
    }
    const std::string replacement = std::to_string(deprecation->replacements[0].crs.code);
    std::set<std::string> expected;
    std::istringstream lines(oracle(f, "differs " + std::to_string(code) + " " + replacement));
    for (std::string line; std::getline(lines, line);) expected.insert(line);
    std::set<std::string> named;
    if (text.find("reads the numbers as degrees of longitude and latitude") != std::string::npos) {
      named.insert("degrees");
    }
    const std::regex item("the ([a-z ]+) \\([^()]*(?:\\([^()]*\\)[^()]*)* in EPSG " +
                          std::to_string(code) + ", ");
    for (std::sregex_iterator it(text.begin(), text.end(), item), end; it != end; ++it) {
      named.insert((*it)[1].str());
    }
    EXPECT_EQ(named, expected) << text;
    for (const std::string& what : named) {
      if (kinds.count(what) == 0 && what != "degrees") {
        // A parameter: named as PROJ names it.
        EXPECT_NE(text.find("the " + what + " ("), std::string::npos) << text;
      }
    }
  }
}

// EPSG 6996 and 6997, San Francisco CS13, state their scale factor as 1.000007 parts per
// million, a scale of 0.000001000007, where 7131 and 7132, which replace them, state 1.000007:
// the words say each scale as pyproj works it out, then as stated, never the two stated numbers
// alone as if one; and how far apart two scales are, as a plain scale.
TEST(DeprecatedWords, AScaleStatedInPartsPerMillionIsSaidAsTheScaleItIs) {
  struct Row {
    std::uint32_t deprecated;
    std::uint32_t replacement;
  };
  const Row rows[] = {{6997, 7132}, {6996, 7131}};
  TestFolder f;
  for (const Row& row : rows) {
    const std::string a = std::to_string(row.deprecated), b = std::to_string(row.replacement);
    SCOPED_TRACE("EPSG " + a + " and " + b);
    const std::string lines = oracle(f, "scales " + a + " " + b);
    ASSERT_FALSE(lines.empty());
    std::vector<std::string> fields;
    std::istringstream split(lines.substr(0, lines.find('\n')));
    for (std::string field; std::getline(split, field, '|');) fields.push_back(field);
    ASSERT_EQ(fields.size(), 8u) << lines;
    // The scale, then the value as stated where its unit is not unity.
    const auto said = [&](std::size_t at) {
      return fields[at + 2] == "unity"
                 ? fields[at]
                 : fields[at] + " (" + fields[at + 1] + " " + fields[at + 2] + ")";
    };
    const std::string name = fields[0];
    const auto deprecation = kestry::epsg_deprecation(row.deprecated);
    ASSERT_TRUE(deprecation.has_value());
    const std::string text = kestry::deprecation_text(*deprecation);
    EXPECT_NE(text.find("PROJ finds the " + name + " (" + said(1) + " in EPSG " + a + ", " +
                        said(4) + " in EPSG " + b + ") different"),
              std::string::npos)
        << text;
    const auto differences = kestry::epsg_code_differences(row.deprecated, row.replacement);
    const auto scale = std::find_if(
        differences.begin(), differences.end(), [&](const auto& d) { return d.what == name; });
    ASSERT_NE(scale, differences.end());
    EXPECT_EQ(scale->first, said(1));
    EXPECT_EQ(scale->second, said(4));
    EXPECT_EQ(scale->apart, fields[7]);
  }
}

// The DSM's warning names NAVD88 and the mountain west only for a mesh that lies inside NAVD88's
// area of use, as pyproj finds where the products' system puts the grid's middle; a mesh in
// Italy, in Angola or in no system at all gets the warning without them.
TEST(DeprecatedWords, NavdIsNamedOnlyWhereTheMeshLiesInItsArea) {
  struct Row {
    std::string system;  // as crs_oracle.py setsrs takes it
    std::string code;    // the code pyproj reads the numbers on; empty: no system
    double lon, lat;
    std::string options;
  };
  const Row rows[] = {
      {"CODE EPSG:26911", "26911", -115.5, 38.5, ""},  // Nevada
      {"CODE EPSG:3003", "3003", 11.0, 44.5, ""},      // Italy
      {"CODE EPSG:25832", "25832", 11.0, 44.5, ""},    // Italy again, on ETRS89
      {"CODE EPSG:26432", "26432", 11.8, -5.3, ""},    // Cabinda, on its own definition
      {"none", "", 0, 0, "--units metres"},            // a local frame
  };
  TestFolder f;
  const auto metadata = make_export(f);
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.system);
    std::string e = "1000", north = "2000";
    if (!row.code.empty()) {
      std::istringstream middle(oracle(
          f, "middle " + row.code + " " + std::to_string(row.lon) + " " + std::to_string(row.lat)));
      middle >> e >> north;
    }
    set_system(f, metadata, row.system, e + " " + north);
    const std::string prefix = (f.path() / "out" / ("z" + std::to_string(n++))).string();
    const Outcome run = ortho(f, prefix, "--gsd 0.5 " + row.options);
    ASSERT_EQ(run.code, 0) << run.err;
    const bool inside =
        !row.code.empty() && oracle(f, "navd " + row.code + " " + e + " " + north) == "inside\n";
    EXPECT_EQ(inside, row.code == "26911");
    const std::string stats = read_whole_file(prefix + "_stats.json");
    EXPECT_EQ(stats.find("NAVD88") != std::string::npos, inside) << stats;
    EXPECT_EQ(run.out.find("in the mountain west") != std::string::npos, inside) << run.out;
    EXPECT_NE(stats.find("\"z_disclosure\": \"DSM z is raw mesh height; no geoid model applied"),
              std::string::npos)
        << stats;
  }
}

}  // namespace
}  // namespace mesh_ortho::deprecated_words
