// The ways on that mesh-ortho's refusals of an EPSG code offer, followed: every code a refusal
// tells the operator to give is given to the next run, which must take it. And what a refusal
// says sets two systems of one name apart, held against pyproj's reading of both.
#include "crs_oracle_support.h"
#include "geo/epsg_catalog.h"
#include "product_crs.h"
#include "test_folder.h"

#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace mesh_ortho::code_offers {
namespace {

using kestry::testing::TestFolder;
using mesh_ortho::testing::crs_oracle_command;
using mesh_ortho::testing::make_export;
using mesh_ortho::testing::oracle_read;
using mesh_ortho::testing::Outcome;
using mesh_ortho::testing::set_system;
using mesh_ortho::testing::shell;

const std::string MESH_ORTHO = std::string(KESTRY_BINARY_DIR) + "/bin/mesh-ortho";

std::string quoted(const std::string& text) { return kestry::testing::shell_quote(text); }

Outcome run_mesh_ortho(const TestFolder& f, const std::string& prefix, const std::string& options) {
  return shell(f,
               MESH_ORTHO + " --input " + quoted((f.path() / "exp").string()) + " --output " +
                   quoted(prefix) + " --gsd 1 " + options);
}

// Every code a text tells the operator to give: "give --epsg 32611", "give --epsg 2768 or
// --epsg 2769", and the list after "that one's code for this grid: 2768 for NAD83(HARN), ...".
std::set<std::string> offered_codes(const std::string& text) {
  std::set<std::string> codes;
  static const std::regex give("[Gg]ive (--epsg [0-9]+(?:(?:,| or) --epsg [0-9]+)*)");
  static const std::regex code("--epsg ([0-9]+)");
  for (std::sregex_iterator m(text.begin(), text.end(), give), end; m != end; ++m) {
    const std::string options = (*m)[1];
    for (std::sregex_iterator c(options.begin(), options.end(), code); c != end; ++c) {
      codes.insert((*c)[1]);
    }
  }
  static const std::regex listed("that one's code for this grid: ([^.]*)\\.");
  static const std::regex listed_code("(?:^|, )([0-9]+) for ");
  for (std::sregex_iterator m(text.begin(), text.end(), listed), end; m != end; ++m) {
    const std::string list = (*m)[1];
    for (std::sregex_iterator c(list.begin(), list.end(), listed_code); c != end; ++c) {
      codes.insert((*c)[1]);
    }
  }
  return codes;
}

// Whether the text says of EPSG `code` that it is not the products' system.
bool said_not_the_system(const std::string& text, const std::string& code) {
  const std::regex not_it("EPSG " + code + "( \\([^)]*\\))?\\)?,? is not the system");
  return std::regex_search(text, not_it);
}

// Over meshes of their own systems, of deprecated codes and of a frame of their own, and codes
// typed that are deprecated, compound, of another datum, unit or kind: each refusal's offered
// codes are given to the next run in turn, which writes the products; over a mesh with no system
// of its own, GDAL reads them inside the typed code's area of use.
TEST(CodeOffers, EveryCodeARefusalOffersIsTaken) {
  struct Row {
    std::string label;
    std::string system;  // as crs_oracle.py setsrs takes it
    std::string origin;  // "E N", or empty for the middle of the system's area of use
    std::string options;
    std::vector<std::string> typed;  // --epsg values; "" for none
  };
  const Row rows[] = {
      // NAD83(CSRS98), Monte Mario (Rome), RD/NAP: deprecated codes whose replacements are
      // not this mesh's system, or a compound one.
      {"WGS 84 / UTM 11N",
       "EPSG:32611",
       "",
       "",
       {"2153", "26591", "26911", "2229", "4326", "8718", "7408", "2163", "3785", "2191"}},
      {"RD/NAP by its deprecated compound code",
       "CODE EPSG:7408",
       "155000 463000",
       "--units metres",
       {"", "7408", "7415", "8718", "4326"}},
      // Numbers on its replacement, 18.6 km from where 2163's sphere puts them, in Idaho: the
      // middle of an area that crosses the antimeridian would be in Asia.
      {"US National Atlas Equal Area by its deprecated code",
       "CODE EPSG:2163",
       "-2221584.681 420421.494",
       "",
       {"", "2163", "9311", "26591", "2153"}},
      {"web Mercator as ESRI writes 3785", "EPSG:3785", "1000000 6000000", "", {"3785", "2153"}},
      {"California 3 on NAD83(2011)", "EPSG:6419", "", "", {"26945", "6420", "2153", "8718"}},
      {"Porto Santo / UTM 28N", "EPSG:2942", "", "", {"2191", "32628"}},
      {"Monte Mario / Italy zone 1's WKT",
       "WKT1_GDAL EPSG:26591",
       "1681000 4850000",
       "",
       {"26591", "3003"}},
      // A frame of its own: a code is held to the unit, and the extent to its area, so the mesh
      // lies where the code typed is meant for.
      {"a frame in California",
       "none",
       "1980000 560000",
       "--units metres",
       {"2229", "8718", "4326"}},
      {"a frame in Alberta", "none", "500000 5600000", "--units metres", {"2153"}},
      {"a frame in the Netherlands", "none", "155000 463000", "--units metres", {"7408", "7415"}},
      {"a frame in Tuscany", "none", "1681000 4850000", "--units metres", {"26591"}},
      {"a frame in US feet in California",
       "none",
       "6500000 1840000",
       "--units us-ft",
       {"26945", "2153", "8718"}},
  };
  TestFolder f;
  const auto metadata = make_export(f);
  std::set<std::string> followed;
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    ASSERT_NO_FATAL_FAILURE(set_system(f, metadata, row.system, row.origin));
    for (const std::string& typed : row.typed) {
      SCOPED_TRACE("--epsg " + typed);
      const std::string options = row.options + (typed.empty() ? "" : " --epsg " + typed);
      const std::string prefix = (f.path() / "out" / ("p" + std::to_string(n++))).string();
      const Outcome first = run_mesh_ortho(f, prefix, options);
      if (first.code == 0) continue;
      ASSERT_EQ(first.code, 1) << first.err;
      for (const std::string& code : offered_codes(first.err)) {
        SCOPED_TRACE("offered --epsg " + code + " by: " + first.err);
        EXPECT_FALSE(said_not_the_system(first.err, code));
        const std::string next = (f.path() / "out" / ("p" + std::to_string(n++))).string();
        const Outcome taken = run_mesh_ortho(f, next, row.options + " --epsg " + code);
        EXPECT_EQ(taken.code, 0) << taken.err;
        EXPECT_TRUE(std::filesystem::exists(next + ".tif"));
        followed.insert(code);
        // Over a mesh with no system of its own, where the operator's code says the site is.
        if (row.system == "none" && taken.code == 0) {
          const auto at = mesh_ortho::testing::landings(f, std::stoul(typed), {next}).at(next);
          EXPECT_EQ(at.past_m, 0.0) << at.lat << " " << at.lon;
        }
      }
    }
  }
  // Codes these refusals must have offered among others, so that a refusal offering nothing
  // does not pass unseen: meshes' own codes, a compound replacement's grid, replacements.
  for (const char* code :
       {"32611", "28992", "6419", "2942", "2955", "26945", "2229", "3857", "9311"}) {
    EXPECT_TRUE(followed.contains(code)) << code;
  }
}

// A typed code over a mesh of another system's WKT that bears the same name: the refusal says
// what differs, each value as the two systems state it and how far apart, as pyproj reads them.
TEST(CodeOffers, ARefusedCodeSaysWhatSetsItApart) {
  struct Row {
    std::string label;
    std::uint32_t code;
    kestry::GridUnit unit;
    std::string from;  // in the code's ESRI text
    std::string to;
  };
  const auto esri = [](std::uint32_t code) { return kestry::epsg_prj_text(code).value_or(""); };
  const auto geographic = [&](std::uint32_t code) {
    const std::string text = esri(code);
    const auto start = text.find("GEOGCS");
    return text.substr(start, text.find(",PROJECTION") - start);
  };
  const Row rows[] = {
      {"a false easting off by half a metre",
       26911,
       kestry::GridUnit::Metre,
       "PARAMETER[\"False_Easting\",500000.0]",
       "PARAMETER[\"False_Easting\",500000.5]"},
      {"a false northing rounded in US feet",
       2229,
       kestry::GridUnit::UsSurveyFoot,
       "PARAMETER[\"False_Northing\",1640416.667]",
       "PARAMETER[\"False_Northing\",1640416.7]"},
      {"a scale factor rounded",
       27700,
       kestry::GridUnit::Metre,
       "PARAMETER[\"Scale_Factor\",0.9996012717]",
       "PARAMETER[\"Scale_Factor\",0.9996013]"},
      {"a central meridian a hair off",
       3003,
       kestry::GridUnit::Metre,
       "PARAMETER[\"Central_Meridian\",9.0]",
       "PARAMETER[\"Central_Meridian\",9.000001]"},
      {"WGS 84 under NAD83's name",
       26911,
       kestry::GridUnit::Metre,
       geographic(26911),
       geographic(32611)},
  };
  TestFolder f;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::string wkt = esri(row.code);
    const auto at = wkt.find(row.from);
    ASSERT_NE(at, std::string::npos) << wkt;
    wkt.replace(at, row.from.size(), row.to);
    const auto file = f.path() / "system.prj";
    std::ofstream(file) << wkt;
    const Outcome read = shell(
        f, crs_oracle_command("differences " + std::to_string(row.code) + " " + quoted(file)));
    ASSERT_EQ(read.code, 0) << read.err;
    // pyproj's reading, in the refusal's words.
    const auto plural = [](std::string unit) -> std::string {
      // ESRI's text names its units in capitals ("Degree").
      for (char& c : unit) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (unit == "metre") return " metres";
      if (unit == "us survey foot") return " US survey feet";
      if (unit == "degree") return " degrees";
      return "";
    };
    const std::string in_code = " in EPSG " + std::to_string(row.code) + " and ";
    const std::string in_wkt = " in the export's system";
    std::vector<std::string> said;
    std::istringstream lines(read.out);
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> v;
      std::istringstream fields(line);
      for (std::string field; std::getline(fields, field, '|');) v.push_back(field);
      if (v[0] == "datum") {
        said.push_back("the datum is " + v[1] + in_code + v[2] + in_wkt);
      } else if (v[0] == "ellipsoid") {
        said.push_back("the ellipsoid is " + v[1] + " (semi-major axis " + v[2] +
                       " m, inverse flattening " + v[3] + ")" + in_code + v[4] +
                       " (semi-major axis " + v[5] + " m, inverse flattening " + v[6] + ")" +
                       in_wkt);
      } else {
        std::string name = v[0];
        name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
        said.push_back("the " + name + " is " + v[1] + plural(v[2]) + in_code + v[3] +
                       plural(v[4]) + in_wkt + ", " + v[5] + plural(v[2]) + " apart");
      }
    }
    ASSERT_FALSE(said.empty()) << wkt;
    std::string expected;
    for (const std::string& s : said) expected += (expected.empty() ? "" : "; ") + s;
    const auto refusal = check_products_code(row.code, ProductsSystem{row.unit, false, wkt});
    ASSERT_TRUE(refusal.has_value());
    EXPECT_NE(refusal->find("PROJ finds them different systems (" + expected +
                            "), and the GeoTIFFs would name one system and their .prj files "
                            "another."),
              std::string::npos)
        << *refusal << "\n"
        << expected;
  }
}

// Web Mercator as ESRI writes EPSG 3785: PROJ knows the text by that deprecated code alone, and
// finds it the system of 3857, its replacement. The note says so and offers 3857, and a run
// given it labels the GeoTIFFs so that GDAL reads them as the .prj.
TEST(CodeOffers, ASystemKnownOnlyByADeprecatedCodeIsSaidSo) {
  TestFolder f;
  const auto metadata = make_export(f);
  ASSERT_NO_FATAL_FAILURE(set_system(f, metadata, "EPSG:3785", "1000000 6000000"));
  const std::string prefix = (f.path() / "out" / "w").string();
  const Outcome first = run_mesh_ortho(f, prefix, "");
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_NE(first.out.find("The export's WKT names \"WGS_1984_Web_Mercator\", whose only EPSG "
                           "code, 3785, is deprecated, and whose projection GeoTIFF keys cannot "
                           "spell out"),
            std::string::npos)
      << first.out;
  EXPECT_EQ(first.out.find("has no EPSG code"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("EPSG replaces 3785 with EPSG 3857 (WGS 84 / Pseudo-Mercator), which "
                           "PROJ finds this very system: give --epsg 3857 and the GeoTIFF keys "
                           "name it"),
            std::string::npos)
      << first.out;
  const auto codes = offered_codes(first.out);
  ASSERT_EQ(codes, std::set<std::string>{"3857"});
  const std::string next = (f.path() / "out" / "w3857").string();
  const Outcome taken = run_mesh_ortho(f, next, "--epsg 3857");
  ASSERT_EQ(taken.code, 0) << taken.err;
  EXPECT_EQ(taken.out.find("note: "), std::string::npos) << taken.out;
  const auto read = oracle_read(f, next + ".tif", next + ".prj");
  EXPECT_EQ(read.at("gdal_epsg"), "3857");
  EXPECT_EQ(read.at("prj_epsg"), "3857");
  EXPECT_EQ(read.at("same"), "True");
}

}  // namespace
}  // namespace mesh_ortho::code_offers
