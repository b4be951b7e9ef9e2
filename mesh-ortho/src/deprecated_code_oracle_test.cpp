// Codes EPSG has deprecated, held against PROJ's database and read back with GDAL: GDAL reads a
// deprecated code in a GeoTIFF's keys as its replacement, which can lie a thousand kilometres
// from the system the .prj names, so no product is labelled with one.
#include "crs_oracle_support.h"
#include "geo/epsg_catalog.h"
#include "product_crs.h"
#include "test_folder.h"

#include <cmath>
#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace mesh_ortho::deprecated_oracle {
namespace {

using kestry::testing::TestFolder;
using mesh_ortho::testing::crs_oracle_command;
using mesh_ortho::testing::oracle_read;
using mesh_ortho::testing::Outcome;
using mesh_ortho::testing::set_system;
using mesh_ortho::testing::shell;

const std::string MESH_ORTHO = std::string(KESTRY_BINARY_DIR) + "/bin/mesh-ortho";

std::string quoted(const std::string& text) { return kestry::testing::shell_quote(text); }

struct Replacement {
  std::string code;
  // How far the replacement puts the deprecated code's easting and northing of a point in its
  // area of use, as PROJ carries the point between the two; NaN where it cannot.
  double metres_apart = 0;
};

// Every deprecated projected code that fits a GeoKey, with its replacements, as proj.db's
// deprecation table holds them.
std::map<std::uint32_t, std::vector<Replacement>> deprecated_codes(const TestFolder& f) {
  const Outcome r = shell(f, crs_oracle_command("deprecated"));
  EXPECT_EQ(r.code, 0) << r.err;
  std::map<std::uint32_t, std::vector<Replacement>> codes;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string word;
    words >> word;
    auto& replacements = codes[static_cast<std::uint32_t>(std::stoul(word))];
    while (words >> word) {
      const auto colon = word.find(':');
      replacements.push_back({word.substr(0, colon), std::stod(word.substr(colon + 1))});
    }
  }
  return codes;
}

TEST(DeprecatedCodes, EveryDeprecatedGridIsRefusedNamingItsReplacements) {
  TestFolder f;
  const auto codes = deprecated_codes(f);
  // proj.db 9.1 holds 364; a database that lists none would prove nothing.
  ASSERT_GT(codes.size(), 300u);
  for (const auto& [code, replacements] : codes) {
    SCOPED_TRACE("EPSG " + std::to_string(code));
    // Whatever the mesh's unit, and whether or not it has a system of its own, a deprecated
    // code is refused before anything else is held against it.
    const ProductsSystem local{
        kestry::epsg_linear_unit(code).value_or(kestry::GridUnit::Metre), false, std::nullopt};
    const auto refusal = check_products_code(code, local);
    ASSERT_TRUE(refusal.has_value());
    EXPECT_NE(refusal->find("--epsg " + std::to_string(code) +
                            " cannot label these GeoTIFFs: EPSG " + std::to_string(code) + " ("),
              std::string::npos)
        << *refusal;
    EXPECT_NE(refusal->find(" is deprecated: "), std::string::npos) << *refusal;
    for (const Replacement& r : replacements) {
      EXPECT_NE(refusal->find("EPSG " + r.code + " ("), std::string::npos) << *refusal;
    }
    if (replacements.empty()) {
      EXPECT_NE(refusal->find("EPSG names no code that replaces it"), std::string::npos)
          << *refusal;
    } else if (replacements.size() == 1) {
      const Replacement& only = replacements.front();
      SCOPED_TRACE(::testing::Message()
                   << "EPSG " << only.code << " places it " << only.metres_apart << " m away");
      // The replacement is offered only where the products take it: not where it is deprecated
      // in turn or in another unit. Then the refusal says so, and offers no code.
      const auto replacement_refused =
          check_products_code(static_cast<std::uint32_t>(std::stoul(only.code)), local);
      if (replacement_refused) {
        const std::string name = kestry::find_epsg_crs(std::stoul(only.code))->name;
        EXPECT_NE(refusal->find(only.code + " (" + name +
                                ") is not the system of these products either"),
                  std::string::npos)
            << *refusal;
        EXPECT_EQ(refusal->find("Give --epsg"), std::string::npos) << *refusal;
        continue;
      }
      // A replacement said to be the same system puts the same numbers in the same place; one
      // that moves them by more than a metre is said not to be. Between the two, a datum that
      // differs by its name alone may be said either.
      const bool said_same = refusal->find(
                                 ", the same system under its current code. Give "
                                 "--epsg " +
                                 only.code + ".") != std::string::npos;
      const bool said_other =
          refusal->find("which is not the same system") != std::string::npos &&
          refusal->find("Give --epsg " + only.code + " if the mesh's coordinates are on it") !=
              std::string::npos;
      EXPECT_NE(said_same, said_other) << *refusal;
      if (said_same) {
        EXPECT_LT(only.metres_apart, 0.01) << *refusal;
      }
      if (only.metres_apart > 1) {
        EXPECT_TRUE(said_other) << *refusal;
      }
    }
  }
}

// Monte Mario (Rome) / Italy zone 1, EPSG 26591, over a mesh at Florence: GDAL reads the code
// as EPSG 3003, whose central meridian counts from Greenwich where 26591's counts from Rome.
TEST(DeprecatedCodes, MonteMarioNeverLabelsAGeoTiffGdalReadsElsewhere) {
  struct Row {
    std::string label;
    std::string system;   // as crs_oracle.py setsrs takes it
    std::string options;  // besides --gsd
    std::string refusal;  // a piece of it; empty: the run goes through
    std::string epsg;     // the code GDAL and pyproj find; "None" for none
  };
  const std::string florence = "1681000 4850000";
  const Row rows[] = {
      {"typed over a local frame",
       "none",
       "--units metres --epsg 26591",
       "--epsg 26591 cannot label these GeoTIFFs: EPSG 26591 (Monte Mario (Rome) / Italy zone 1) "
       "is deprecated: EPSG replaces it with EPSG 3003 (Monte Mario / Italy zone 1), which GDAL "
       "reads in its place, and which is not the same system",
       ""},
      {"typed over its own WKT",
       "EPSG:26591",
       "--epsg 26591",
       "--epsg 26591 cannot label these GeoTIFFs",
       ""},
      // The export states its system: the keys spell out 26591's own definition.
      {"named by metadata.xml", "CODE EPSG:26591", "", "", "26591"},
      {"named by metadata.xml, its replacement typed", "CODE EPSG:3003", "", "", "3003"},
      {"named by metadata.xml and corrected with --epsg",
       "CODE EPSG:26591",
       "--epsg 3003",
       "",
       "3003"},
      // PROJ finds only the deprecated code for this WKT: the keys spell the system out rather
      // than carry the code, and GDAL reads them as the .prj.
      {"its WKT in metadata.xml", "WKT1_GDAL EPSG:26591", "", "", "26591"},
  };
  TestFolder f;
  ASSERT_EQ(std::system((quoted(KESTRY_PYTHON) + " " +
                         quoted(std::string(KESTRY_SOURCE_DIR) + "/tools/make_mesh_export.py") +
                         " " + quoted((f.path() / "exp").string()))
                            .c_str()),
            0);
  f.mkdir("out");
  const auto metadata = f.path() / "exp" / "Model" / "metadata.xml";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    set_system(f, metadata, row.system, florence);
    const std::string prefix = (f.path() / "out" / ("m" + std::to_string(&row - rows))).string();
    const Outcome r = shell(f,
                            MESH_ORTHO + " --input " + quoted((f.path() / "exp").string()) +
                                " --output " + quoted(prefix) + " --gsd 1 " + row.options);
    if (!row.refusal.empty()) {
      EXPECT_EQ(r.code, 1) << r.out;
      EXPECT_NE(r.err.find(row.refusal), std::string::npos) << r.err;
      EXPECT_FALSE(std::filesystem::exists(prefix + ".tif"));
      continue;
    }
    EXPECT_EQ(r.code, 0) << r.err;
    if (r.code != 0) continue;
    for (const char* tif : {".tif", "_dsm.tif"}) {
      SCOPED_TRACE(tif);
      const auto read = oracle_read(f, prefix + tif, prefix + ".prj");
      EXPECT_EQ(read.at("prj_epsg"), row.epsg);
      // GDAL reads no system, or the one the .prj names: never another.
      if (read.at("gdal_kind") != "none") {
        EXPECT_EQ(read.at("gdal_epsg"), row.epsg);
        EXPECT_EQ(read.at("same"), "True") << read.at("gdal_proj4") << "\n" << read.at("prj_proj4");
      }
    }
  }
}

// What GDAL, Pillow and pyproj read of one run's products, against the code its export declares.
struct Agreement {
  std::string key;    // the ProjectedCSTypeGeoKey: a code, "32767" spelled out, "none"
  bool key_deprecated = false;
  std::string gdal;   // the code GDAL reads, "-" a system without one, "local", "none"
  double gdal_apart_m = NAN;  // corners read on GDAL's system and on the declared code
  double prj_apart_m = NAN;   // the same for the .prj
};

// crs_oracle.py agree over every "CODE:PREFIX", by prefix.
std::map<std::string, Agreement> agreements(const TestFolder& f,
                                            const std::vector<std::string>& pairs) {
  std::string arguments = "agree";
  for (const std::string& pair : pairs) arguments += " " + quoted(pair);
  const Outcome r = shell(f, crs_oracle_command(arguments));
  EXPECT_EQ(r.code, 0) << r.err;
  std::map<std::string, Agreement> out;
  std::istringstream lines(r.out);
  for (const std::string& pair : pairs) {
    std::string code, deprecated, gdal_apart, prj_apart;
    Agreement a;
    lines >> code >> a.key >> deprecated >> a.gdal >> gdal_apart >> prj_apart;
    a.key_deprecated = deprecated == "True";
    a.gdal_apart_m = std::stod(gdal_apart);
    a.prj_apart_m = std::stod(prj_apart);
    out[pair.substr(pair.find(':') + 1)] = a;
  }
  return out;
}

// The <SRS> and <SRSOrigin> of a metadata.xml set to "EPSG:n" and a point of n's area.
void declare_code(const std::filesystem::path& metadata,
                  const std::string& template_xml,
                  std::uint32_t code,
                  const std::string& east,
                  const std::string& north) {
  std::string xml = std::regex_replace(
      template_xml, std::regex("<SRS>[^<]*</SRS>"), "<SRS>EPSG:" + std::to_string(code) + "</SRS>");
  xml = std::regex_replace(xml,
                           std::regex("<SRSOrigin>[^<]*</SRSOrigin>"),
                           "<SRSOrigin>" + east + "," + north + ",0.0</SRSOrigin>");
  std::ofstream(metadata, std::ios::binary | std::ios::trunc) << xml;
}

// An export whose metadata.xml names its system by a deprecated code states that system: with no
// --epsg the run goes through, its .prj and GeoTIFF read back by pyproj and GDAL as the code's
// own definition (every corner within a centimetre), its keys never carrying a deprecated code.
// Where the line offers a replacement for numbers that are on it, the offer is followed.
TEST(DeprecatedCodes, ADeclaredCodeLabelsTheProductsWithItsOwnDefinition) {
  TestFolder f;
  const auto codes = deprecated_codes(f);
  ASSERT_GT(codes.size(), 300u);
  // One in five of proj.db's deprecated grids, and the ones met in the field: a sphere's
  // equal-area grid, a grid in feet 13.7 km from its replacement, one replaced by none, one
  // replaced by two, one replaced by the same system.
  std::vector<std::uint32_t> sample = {2163, 6997, 3039, 26432, 2036};
  std::size_t i = 0;
  for (const auto& entry : codes) {
    if (i++ % 5 == 0) sample.push_back(entry.first);
  }
  std::string listed;
  for (std::uint32_t code : sample) listed += " " + std::to_string(code);
  const Outcome middles = shell(f, crs_oracle_command("middles" + listed));
  ASSERT_EQ(middles.code, 0) << middles.err;
  std::map<std::uint32_t, std::pair<std::string, std::string>> origin;
  std::istringstream lines(middles.out);
  for (std::string code, e, n; lines >> code >> e >> n;) {
    if (e != "nan") origin[std::stoul(code)] = {e, n};
  }
  // The world's Google Mercator, whose middle is Null Island, at Florence instead.
  sample.push_back(900913);
  origin[900913] = {"1252000.0", "5430000.0"};

  ASSERT_EQ(std::system((quoted(KESTRY_PYTHON) + " " +
                         quoted(std::string(KESTRY_SOURCE_DIR) + "/tools/make_mesh_export.py") +
                         " " + quoted((f.path() / "exp").string()))
                            .c_str()),
            0);
  f.mkdir("out");
  const auto metadata = f.path() / "exp" / "Model" / "metadata.xml";
  const std::string template_xml = mesh_ortho::testing::read_whole_file(metadata);
  const std::regex offer("give --epsg (\\d+)\\.");
  const std::regex named_by("name it by .* \\(EPSG (\\d+)\\)(, its current code)?\\.");
  struct Run {
    std::uint32_t declared;
    std::string prefix;
    std::string label;  // the code the line says names the products; empty: spelled out
    bool typed = false;
    bool keys_spell_it = false;  // the line says the GeoTIFF keys spell the system out
  };
  std::vector<Run> runs;
  std::vector<std::string> pairs;
  const auto render = [&](std::uint32_t declared, const std::string& options, bool typed) {
    const std::string prefix =
        (f.path() / "out" / (std::to_string(declared) + (typed ? "-typed" : ""))).string();
    return std::pair{prefix,
                     shell(f,
                           MESH_ORTHO + " --input " + quoted((f.path() / "exp").string()) +
                               " --output " + quoted(prefix) + " --gsd 1 " + options)};
  };
  for (std::uint32_t code : sample) {
    SCOPED_TRACE("EPSG " + std::to_string(code));
    // A grid PROJ cannot project onto has no point to put the mesh at.
    if (!origin.count(code)) continue;
    declare_code(metadata, template_xml, code, origin[code].first, origin[code].second);
    const auto [prefix, r] = render(code, "", false);
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string head = "metadata.xml names the mesh's system EPSG:" + std::to_string(code) +
                             ", and EPSG " + std::to_string(code) + " (";
    ASSERT_NE(r.out.find(head), std::string::npos) << r.out;
    EXPECT_EQ((r.out + r.err).find("leave --epsg out"), std::string::npos) << r.out;
    std::smatch m;
    const std::string said = r.out.substr(r.out.find(head));
    const std::string line = said.substr(0, said.find('\n'));
    runs.push_back({code,
                    prefix,
                    std::regex_search(line, m, named_by) ? m[1].str() : "",
                    false,
                    line.find("the GeoTIFF keys spell it out") != std::string::npos});
    pairs.push_back(std::to_string(code) + ":" + prefix);
    // The way the line offers for numbers on a replacement of another system: the run takes it.
    if (std::regex_search(line, m, offer)) {
      const std::string replacement = m[1].str();
      const auto [typed_prefix, typed] = render(code, "--epsg " + replacement, true);
      EXPECT_EQ(typed.code, 0) << typed.err;
      EXPECT_NE(typed.out.find("--epsg " + replacement + ", typed, is "), std::string::npos)
          << typed.out;
      runs.push_back({code, typed_prefix, replacement, true});
      pairs.push_back(replacement + ":" + typed_prefix);
    }
  }
  const auto read = agreements(f, pairs);
  std::size_t spelled = 0, coded = 0, followed = 0;
  for (const Run& run : runs) {
    SCOPED_TRACE("EPSG " + std::to_string(run.declared) + (run.typed ? ", typed " : " ") +
                 run.label);
    const Agreement& a = read.at(run.prefix);
    EXPECT_FALSE(a.key_deprecated) << a.key;
    EXPECT_NE(a.key, std::to_string(run.declared));
    EXPECT_LT(a.prj_apart_m, 0.01);
    if (a.gdal != "none" && a.gdal != "local") {
      EXPECT_LT(a.gdal_apart_m, 0.01) << a.gdal;
    }
    if (run.label.empty()) {
      // The keys spell the system out, where GeoTIFF has words for its projection.
      EXPECT_TRUE(a.key == "32767" || a.key == "none") << a.key;
      spelled += a.key == "32767";
      // Where the line says the keys spell the system out, GDAL reads it from them.
      if (run.keys_spell_it) {
        EXPECT_EQ(a.key, "32767");
        EXPECT_TRUE(a.gdal != "none" && a.gdal != "local") << a.gdal;
      }
    } else {
      EXPECT_EQ(a.key, run.label);
      EXPECT_EQ(a.gdal, run.label);
      (run.typed ? followed : coded) += 1;
    }
  }
  // A sample whose every run went one road would leave the others untried.
  EXPECT_GT(spelled, 10u);
  EXPECT_GT(coded, 5u);
  EXPECT_GT(followed, 10u);
}

}  // namespace
}  // namespace mesh_ortho::deprecated_oracle
