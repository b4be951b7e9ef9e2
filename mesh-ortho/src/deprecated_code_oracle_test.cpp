// Codes EPSG has deprecated, held against PROJ's database and read back with GDAL: GDAL reads a
// deprecated code in a GeoTIFF's keys as its replacement, which can lie a thousand kilometres
// from the system the .prj names, so no product is labelled with one.
#include "crs_oracle_support.h"
#include "geo/epsg_catalog.h"
#include "product_crs.h"
#include "test_folder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace mesh_ortho::deprecated_oracle {
namespace {

using kestry::testing::TestFolder;
using mesh_ortho::testing::Agreement;
using mesh_ortho::testing::agreements;
using mesh_ortho::testing::crs_oracle_command;
using mesh_ortho::testing::oracle_read;
using mesh_ortho::testing::Outcome;
using mesh_ortho::testing::point_at;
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
        EXPECT_NE(
            refusal->find(only.code + " (" + name + ") is not the system of these products either"),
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
      // The export names the code over Florence's numbers on its replacement, 1,000 km from
      // where the deprecated definition puts them: nothing is written on that definition.
      {"named by metadata.xml",
       "CODE EPSG:26591",
       "",
       "The numbers fit EPSG 3003. If the mesh's numbers are on EPSG 3003, give --epsg 3003.",
       ""},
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

// The ways a refusal offers: a code to type, the code typed kept, and the mesh's own system.
const std::regex CODE_WAY("give (--epsg (\\d+)(?: --units [a-z-]+)?)\\.");
const std::regex GIVEN_WAY("Give (--epsg (\\d+)), or leave --epsg out");
const std::regex OWN_WAY("stays on: (--georef .*)\\.$");

// A mesh export whose metadata.xml declares a code at a time, and mesh-ortho run on it, each
// run into a prefix of its own below out/ named `stem` and a number.
struct DeclaredRuns {
  explicit DeclaredRuns(std::string stem_) : stem(std::move(stem_)) {}

  // metadata.xml set to `declared` at the point `lon_lat` as `numbers_on` numbers it: the
  // point's easting and northing.
  std::pair<std::string, std::string> declare(std::uint32_t numbers_on,
                                              const std::string& lon_lat,
                                              std::uint32_t declared) {
    auto point = point_at(f, numbers_on, lon_lat);
    declare_code(metadata, template_xml, declared, point.first, point.second);
    return point;
  }

  // mesh-ortho over the export with `options`: the prefix it wrote to, and how it ended.
  std::pair<std::string, Outcome> render(const std::string& options) {
    const std::string prefix = (f.path() / "out" / (stem + std::to_string(n++))).string();
    return std::pair{prefix,
                     shell(f,
                           MESH_ORTHO + " --input " + quoted(model.parent_path().string()) +
                               " --output " + quoted(prefix) + " --gsd 1 " + options)};
  }

  TestFolder f;
  std::filesystem::path metadata = mesh_ortho::testing::make_export(f);
  std::filesystem::path model = metadata.parent_path();
  std::string template_xml = mesh_ortho::testing::read_whole_file(metadata);
  std::string stem;
  int n = 0;
};

// Each run that wrote products lies where its reading puts the numbers: the .prj read by
// pyproj and the GeoTIFF by GDAL, every corner within the pixel, and no deprecated code in the
// GeoTIFF's keys.
void expect_products_agree(const TestFolder& f, const std::vector<std::string>& pairs) {
  for (const auto& [prefix, a] : agreements(f, pairs)) {
    SCOPED_TRACE(prefix);
    EXPECT_FALSE(a.key_deprecated) << a.key;
    EXPECT_LT(a.prj_apart_m, 1.0);
    if (a.gdal != "none" && a.gdal != "local") {
      EXPECT_LT(a.gdal_apart_m, 1.0) << a.gdal;
    }
  }
}

// crs_oracle.py over "CODE..." with one subcommand: the first three words of each line.
std::map<std::uint32_t, std::pair<std::string, std::string>> code_points(const TestFolder& f,
                                                                         const std::string& what,
                                                                         const std::string& codes) {
  const Outcome r = shell(f, crs_oracle_command(what + codes));
  EXPECT_EQ(r.code, 0) << r.err;
  std::map<std::uint32_t, std::pair<std::string, std::string>> out;
  std::istringstream lines(r.out);
  for (std::string code, e, n; lines >> code >> e >> n;) {
    if (e != "nan") out[std::stoul(code)] = {e, n};
  }
  return out;
}

// One reading of one export's numbers as PROJ and pyproj see them.
struct Expected {
  std::string own;  // "True", "False", or "none" where the deprecated definition places nothing
  struct Other {
    std::string code;
    double apart_m = NAN;
    bool fits = false;
    bool deprecated = false;  // in turn: read, never offered
    bool placed = false;      // PROJ places every corner on it
  };
  std::vector<Other> others;
};

Expected expected_readings(const TestFolder& f, const std::string& item) {
  const Outcome r =
      shell(f, crs_oracle_command("readings " + quoted((f.path() / "exp").string()) + " " + item));
  EXPECT_EQ(r.code, 0) << r.err;
  Expected x;
  std::istringstream words(r.out);
  std::string word;
  words >> word >> word;
  x.own = word.substr(4);
  while (words >> word) {
    const auto eq = word.find('='), colon = word.find(':'), last = word.rfind(':');
    const std::string fits = word.substr(colon + 1, last - colon - 1);
    x.others.push_back({word.substr(0, eq),
                        std::stod(word.substr(eq + 1, colon - eq - 1)),
                        fits == "True",
                        word.substr(last + 1) == "True",
                        fits != "none"});
  }
  return x;
}

// An export whose metadata.xml names its system by a deprecated code D holds numbers on D's own
// definition or, mostly, on a replacement's. The run writes products on D's definition only
// where a replacement puts the mesh within a pixel of it; otherwise it refuses, saying which
// reading fits the mesh (as pyproj finds it), with a way on for each, and every way is
// followed: the run takes it, and GDAL and pyproj read the products where that reading puts
// the numbers.
TEST(DeprecatedCodes, ADeclaredCodeWritesProductsOnlyWhereItsReplacementPutsThemWithinAPixel) {
  TestFolder f;
  const auto codes = deprecated_codes(f);
  ASSERT_GT(codes.size(), 300u);
  // One in five of proj.db's deprecated grids, and the ones met in the field: Monte Mario
  // (Rome), an NTM zone, Peru96 UTM 17S, "(ftUS)" state planes EPSG had defined in metres,
  // San Francisco CS13, a code whose replacement is the same system, a sphere's equal-area
  // grid, one replaced by none, one replaced by two, three each replaced at the definition's
  // place and by the grid in use.
  std::vector<std::uint32_t> sample = {
      26591, 4863, 5388, 26814, 26830, 26846, 6997, 2153, 2163, 3039, 26432, 3103, 3104, 3105};
  std::size_t i = 0;
  for (const auto& entry : codes) {
    if (i++ % 5 == 0 && std::find(sample.begin(), sample.end(), entry.first) == sample.end()) {
      sample.push_back(entry.first);
    }
  }
  std::string listed;
  for (std::uint32_t code : sample) {
    listed += " " + std::to_string(code);
    for (const Replacement& r : codes.at(code)) listed += " " + r.code;
  }
  const auto centre = code_points(f, "centres", listed);

  ASSERT_EQ(std::system((quoted(KESTRY_PYTHON) + " " +
                         quoted(std::string(KESTRY_SOURCE_DIR) + "/tools/make_mesh_export.py") +
                         " " + quoted((f.path() / "exp").string()))
                            .c_str()),
            0);
  f.mkdir("out");
  const auto metadata = f.path() / "exp" / "Model" / "metadata.xml";
  const std::string template_xml = mesh_ortho::testing::read_whole_file(metadata);
  const std::regex code_way("give (--epsg (\\d+)(?: --units [a-z-]+)?)\\.");
  const std::regex own_way("stays on: (--georef .*)\\.$");
  // Numbers on a definition that a code in force is too are given that code.
  const std::regex same_way("is that very system under a code in force: give --epsg \\d+\\.");
  int run_no = 0;
  const auto render = [&](const std::string& options) {
    const std::string prefix = (f.path() / "out" / ("r" + std::to_string(run_no++))).string();
    return std::pair{prefix,
                     shell(f,
                           MESH_ORTHO + " --input " + quoted((f.path() / "exp").string()) +
                               " --output " + quoted(prefix) + " --gsd 1 " + options)};
  };
  // Every run that wrote products, with the code whose reading it must land on.
  struct Landed {
    std::string label;
    std::string code;
    std::string prefix;
  };
  std::vector<Landed> landed;
  std::size_t ran = 0, refused = 0, followed = 0, own_followed = 0, fit_told = 0;
  for (std::uint32_t code : sample) {
    // Numbers on the deprecated definition, then on each replacement, in that one's unit.
    std::vector<std::pair<std::string, std::uint32_t>> cases = {{"own", code}};
    for (const Replacement& r : codes.at(code))
      cases.push_back({"on " + r.code, std::stoul(r.code)});
    for (const auto& [numbers, where] : cases) {
      const std::string label = "EPSG:" + std::to_string(code) + " numbers " + numbers;
      SCOPED_TRACE(label);
      if (!centre.count(where)) continue;
      const auto& [e, n] = centre.at(where);
      const Expected x = expected_readings(f, std::to_string(code) + ":" + e + ":" + n);
      double nearest = INFINITY;
      for (const auto& o : x.others) {
        if (!std::isnan(o.apart_m)) nearest = std::min(nearest, o.apart_m);
      }
      // Each replacement in force whose reading fits is offered, and where no reading fits,
      // each that PROJ places the numbers on: the survey alone says which they are on.
      const bool own_fits = x.own == "True";
      const bool any_fits =
          std::any_of(x.others.begin(), x.others.end(), [](const auto& o) { return o.fits; });
      const auto offers = [&](const Expected::Other& o) {
        return !o.deprecated && (o.fits || (!own_fits && !any_fits && o.placed));
      };
      // A replacement offered lies apart from the one at the definition's place: the numbers
      // may be in two places, and none is chosen unasked.
      bool fits_apart = false, fits_near_pixel = false;
      for (const auto& o : x.others) {
        if (!offers(o)) continue;
        fits_apart = fits_apart || std::isnan(o.apart_m) || o.apart_m >= 2;
        fits_near_pixel = fits_near_pixel || (o.apart_m > 0.5 && o.apart_m < 2);
      }
      // A mesh a few metres across: a replacement a pixel off at its middle may be either.
      if (nearest > 0.5 && nearest < 2) continue;
      if (nearest <= 0.5 && fits_near_pixel) continue;
      declare_code(metadata, template_xml, code, e, n);
      const auto [prefix, r] = render("");
      if (nearest <= 0.5 && !fits_apart) {
        EXPECT_EQ(r.code, 0) << r.err;
        if (r.code == 0) landed.push_back({label, std::to_string(code), prefix});
        ++ran;
        continue;
      }
      EXPECT_EQ(r.code, 1) << r.out;
      EXPECT_FALSE(std::filesystem::exists(prefix + ".tif"));
      if (r.code != 1) continue;
      ++refused;
      const std::string text = r.err.substr(0, r.err.find_last_not_of('\n') + 1);
      EXPECT_NE(text.find("metadata.xml names the mesh's system EPSG:" + std::to_string(code)),
                std::string::npos)
          << text;
      for (const auto& o : x.others) {
        EXPECT_NE(text.find("EPSG " + o.code + " ("), std::string::npos) << text;
      }
      const std::string fit =
          own_fits && any_fits ? "The numbers fit both readings"
          : any_fits           ? "The numbers fit EPSG "
          : own_fits ? "The numbers fit EPSG:" + std::to_string(code) + "'s own definition."
                     : "The numbers fit no reading";
      EXPECT_NE(text.find(fit), std::string::npos) << text;
      // The reading the numbers were made on is told as fitting them.
      fit_told += text.find(fit) != std::string::npos;
      // A way on for each reading that fits: each replacement's code, the unit its numbers are
      // in where that differs, and the deprecated definition typed out where PROJ places it.
      std::vector<std::pair<std::string, std::string>> ways;  // the options, the code landed on
      for (std::sregex_iterator it(text.begin(), text.end(), code_way), end; it != end; ++it) {
        ways.push_back({(*it)[1].str(), (*it)[2].str()});
        const bool with_unit = (*it)[1].str().find(" --units ") != std::string::npos;
        EXPECT_EQ(
            with_unit,
            kestry::epsg_linear_unit(std::stoul((*it)[2].str())) != kestry::epsg_linear_unit(code))
            << (*it)[1].str();
      }
      for (const auto& o : x.others) {
        const bool offered = std::any_of(
            ways.begin(), ways.end(), [&](const auto& w) { return w.second == o.code; });
        EXPECT_EQ(offered, offers(o)) << "EPSG " << o.code << "\n" << text;
      }
      std::smatch m;
      const bool own_offered = std::regex_search(text, m, own_way);
      // The definition itself, or the code in force that is that very system, is offered where
      // it fits the numbers or nothing does: never to put the mesh where no reading that fits
      // would.
      EXPECT_EQ(own_offered || std::regex_search(text, same_way),
                x.own != "none" && (own_fits || !any_fits))
          << text;
      if (own_offered) ways.push_back({m[1].str(), std::to_string(code)});
      for (const auto& [options, on] : ways) {
        SCOPED_TRACE(options.substr(0, 60));
        const auto [way_prefix, way] = render(options);
        EXPECT_EQ(way.code, 0) << way.err;
        if (way.code != 0) continue;
        landed.push_back({label + ", " + options.substr(0, 40), on, way_prefix});
        (on == std::to_string(code) ? own_followed : followed) += 1;
      }
    }
  }
  // Each run that wrote products lies where its reading puts the numbers: the .prj read by
  // pyproj and the GeoTIFF by GDAL, every corner within the pixel.
  std::vector<std::string> pairs;
  for (const Landed& l : landed) pairs.push_back(l.code + ":" + l.prefix);
  const auto read = agreements(f, pairs);
  for (const Landed& l : landed) {
    SCOPED_TRACE(l.label);
    const Agreement& a = read.at(l.prefix);
    EXPECT_FALSE(a.key_deprecated) << a.key;
    EXPECT_LT(a.prj_apart_m, 1.0);
    if (a.gdal != "none" && a.gdal != "local") {
      EXPECT_LT(a.gdal_apart_m, 1.0) << a.gdal;
    }
  }
  // A sample whose every run went one road would leave the others untried.
  EXPECT_GT(ran, 10u);
  EXPECT_GT(refused, 20u);
  EXPECT_GT(followed, 10u);
  EXPECT_GT(own_followed, 5u);
  std::cout << "ran " << ran << ", refused " << refused << " (fit told " << fit_told
            << "), replacement ways followed " << followed << ", own definitions followed "
            << own_followed << "\n";
}

// A replacement typed over a declared deprecated code is held to the declared system: in the
// unit its numbers are in, and where it puts them.
TEST(DeprecatedCodes, ATypedReplacementIsHeldToTheDeclaredSystem) {
  struct Row {
    std::string label;
    std::uint32_t declared;
    std::uint32_t numbers_on;  // the numbers: the middle of this code's area, in its unit
    std::string options;
    std::string said;  // a piece of the refusal; empty: the run writes the products
    std::string not_said;
    std::uint32_t lands = 0;  // the code whose reading the products lie on; 0: numbers_on
    std::string lon_lat;      // where the numbers lie on WGS 84; empty: the middle of the area
    std::string said_too;     // another piece of the refusal
  };
  const Row rows[] = {
      {"a (ftUS) replacement typed without its unit",
       26814,
       26847,
       "--epsg 26847",
       "--epsg 26847 is NAD83 / Maine East (ftUS), a grid in US survey feet, but the run takes "
       "the mesh's numbers in metres, as EPSG:26814 declares them. Leave --epsg out: the run "
       "then reads the numbers on EPSG 26847 in US survey feet too, and says which reading fits "
       "them and how to give it.",
       "scanner's own frame"},
      {"the same with its unit", 26814, 26847, "--epsg 26847 --units us-ft", "", ""},
      // 26983 is 26814's own definition, in metres, under a code in force: typed over numbers
      // in feet it is held to the decision the run without a code takes, which writes nothing
      // on that definition where they fit 26847 alone, as it would 857 km away.
      {"26814's own definition in metres typed over numbers in feet on 26847",
       26814,
       26847,
       "--epsg 26983",
       "--epsg 26983, typed, is the very system of EPSG:26814's own definition, but the mesh does "
       "not lie where it puts the numbers. metadata.xml names the mesh's system EPSG:26814",
       "",
       0,
       "",
       "The numbers fit EPSG 26847. If the mesh's numbers are on EPSG 26847, give --epsg 26847 "
       "--units us-ft."},
      {"that grid on another realisation typed over numbers in feet on 26847",
       26814,
       26847,
       "--epsg 2802",
       "--epsg 2802, typed, names the products as on EPSG:26814's own definition, but the mesh "
       "does not lie where it puts the numbers.",
       "",
       0,
       "",
       "The numbers fit EPSG 26847. If the mesh's numbers are on EPSG 26847, give --epsg 26847 "
       "--units us-ft."},
      {"26814's own definition in metres typed over numbers on it",
       26814,
       26814,
       "--epsg 26983",
       "",
       ""},
      // The declared code itself labels nothing, and the way on is the one its refusal gives.
      {"the declared code typed over numbers in feet on 26847",
       26814,
       26847,
       "--epsg 26814",
       "--epsg 26814, typed, is the code metadata.xml names, which EPSG has deprecated",
       "",
       0,
       "",
       "The numbers fit EPSG 26847. If the mesh's numbers are on EPSG 26847, give --epsg 26847 "
       "--units us-ft."},
      // Read in US survey feet the two put the mesh in one place, 85 km west of Maine East,
      // 261 km from where the numbers are: in the metres declared they fit the definition, so
      // the unit typed is held to that and refused.
      {"its unit over numbers on the deprecated definition",
       26814,
       26814,
       "--epsg 26847 --units us-ft",
       "--units says the mesh's numbers are in US survey feet, not in the metres EPSG:26814 "
       "declares, but so taken they fit no reading",
       ""},
      // A zone carried a few kilometres past its area of use is taken, as the road for a code
      // in force takes it.
      {"Milan's numbers 7 km past 12 degrees E typed on the replacement",
       26591,
       3003,
       "--epsg 3003",
       "",
       "",
       0,
       "12.09 43.5"},
      {"UTM 11's numbers 7 km past 114 degrees W typed on the replacement",
       2153,
       2955,
       "--epsg 2955",
       "",
       "",
       0,
       "-113.9 53"},
      {"NTM zone 5's numbers 6 m past its area typed on the replacement",
       4855,
       5105,
       "--epsg 5105",
       "",
       "",
       0,
       "6.0001 60"},
      // The replacement's definition as the system a placement keeps the numbers in: the
      // refusal gives the code, which the row above follows, never the deprecated definition
      // 6,400 km south.
      {"NTM zone 5's numbers 6 m past its area placed on the replacement's definition",
       4855,
       5105,
       "--georef 1 0 0 0 --georef-unit metres --georef-wkt @5105",
       "metadata.xml names the mesh's system EPSG:4855, which EPSG has deprecated. If the numbers "
       "are on EPSG 5105, which replaces it, give --epsg 5105 in place of the georeference",
       "Label them with",
       0,
       "6.0001 60"},
      // Further, a replacement the run without a code labels the products with is taken too.
      {"UTM 11's numbers 70 km past, where the run without a code labels them 2955",
       2153,
       2955,
       "--epsg 2955",
       "",
       "",
       0,
       "-113.0 53"},
      {"Monte Mario (Rome)'s numbers 13 km past 12 degrees E, 3003 typed",
       26591,
       26591,
       "--epsg 3003",
       "--epsg 3003, typed, is one of the codes that replace EPSG:26591, but the mesh does not "
       "lie where it puts the numbers. metadata.xml names the mesh's system EPSG:26591",
       "",
       0,
       "12.16 43.5"},
      // Past the margin no reading fits, and the grid in use lies 200 m from the definition
      // 3367 keeps: the survey alone says which the numbers are on, and either typed is taken.
      {"Mauritania 1999's numbers 50 km past its area, 3343 typed",
       3103,
       3103,
       "--epsg 3343",
       "",
       "",
       3343,
       "-11.5 19"},
      // Rome lies 41 km past 3003's "west of 12 degrees E", where no reading fits: the code
      // typed is taken, as a mesh declared on it would be.
      {"Rome's numbers 41 km past 12 degrees E typed on the replacement",
       26591,
       3003,
       "--epsg 3003",
       "",
       "",
       0,
       "12.4964 41.9028"},
      {"the grid in use of Mauritania 1999 typed over its numbers",
       3103,
       3343,
       "--epsg 3343",
       "",
       "",
       0,
       "-15.5 19"},
      {"Milan's numbers typed on the replacement", 26591, 3003, "--epsg 3003", "", ""},
      {"Peru96's deprecated numbers typed on the replacement",
       5388,
       5388,
       "--epsg 5839",
       "The numbers fit EPSG:5388's own definition.",
       ""},
  };
  TestFolder f;
  ASSERT_EQ(std::system((quoted(KESTRY_PYTHON) + " " +
                         quoted(std::string(KESTRY_SOURCE_DIR) + "/tools/make_mesh_export.py") +
                         " " + quoted((f.path() / "exp").string()))
                            .c_str()),
            0);
  f.mkdir("out");
  const auto metadata = f.path() / "exp" / "Model" / "metadata.xml";
  const std::string template_xml = mesh_ortho::testing::read_whole_file(metadata);
  const auto centre = code_points(f, "centres", " 26814 26847 26591 3003 5388");
  std::vector<std::string> pairs;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const auto [e, n] =
        row.lon_lat.empty() ? centre.at(row.numbers_on) : point_at(f, row.numbers_on, row.lon_lat);
    declare_code(metadata, template_xml, row.declared, e, n);
    const std::string prefix = (f.path() / "out" / ("t" + std::to_string(&row - rows))).string();
    // "@n" stands for the definition of EPSG n as pyproj writes it.
    std::string options = row.options;
    if (const auto at = options.find('@'); at != std::string::npos) {
      const Outcome wkt = shell(f,
                                quoted(KESTRY_PYTHON) + " -c " +
                                    quoted("import sys; from pyproj import CRS; "
                                           "print(CRS.from_epsg(int(sys.argv[1]))"
                                           ".to_wkt('WKT1_ESRI'))") +
                                    " " + options.substr(at + 1));
      ASSERT_EQ(wkt.code, 0) << wkt.err;
      options = options.substr(0, at) + quoted(wkt.out.substr(0, wkt.out.find('\n')));
    }
    const Outcome r = shell(f,
                            MESH_ORTHO + " --input " + quoted((f.path() / "exp").string()) +
                                " --output " + quoted(prefix) + " --gsd 1 " + options);
    if (row.said.empty()) {
      EXPECT_EQ(r.code, 0) << r.err;
      pairs.push_back(std::to_string(row.lands ? row.lands : row.numbers_on) + ":" + prefix);
      continue;
    }
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.err.find(row.said), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(row.said_too), std::string::npos) << r.err;
    // Every sentence of a refusal says something: no reason left out between two blanks.
    EXPECT_EQ(r.err.find("  "), std::string::npos) << r.err;
    if (!row.not_said.empty()) {
      EXPECT_EQ(r.err.find(row.not_said), std::string::npos) << r.err;
    }
    EXPECT_FALSE(std::filesystem::exists(prefix + ".tif"));
  }
  const auto read = agreements(f, pairs);
  for (const auto& [prefix, a] : read) {
    SCOPED_TRACE(prefix);
    EXPECT_LT(a.prj_apart_m, 1.0);
    EXPECT_LT(a.gdal_apart_m, 1.0) << a.gdal;
    // The code typed labels the products, as GDAL reads them.
    const Row& row = rows[std::stoul(prefix.substr(prefix.rfind('t') + 1))];
    EXPECT_EQ("--epsg " + a.gdal, row.options.substr(0, row.options.find(" --units"))) << a.gdal;
  }
}

// The words both programs share: from "metadata.xml names" to the first way on.
std::string shared_words(const std::string& text) {
  const auto from = text.find("metadata.xml names the mesh's system EPSG:");
  if (from == std::string::npos) return "";
  std::string said = text.substr(from);
  for (const char* way : {" If the mesh's numbers are on EPSG", " If they are truly on EPSG:"}) {
    said = said.substr(0, said.find(way));
  }
  return said.substr(0, said.find('\n'));
}

// One export, one answer: the renderer at a centimetre pixel and the tile merger take the same
// decision over a declared deprecated code, in the same words, and each way on the merger
// offers is followed: the merge goes through and GDAL and pyproj read georef.prj as the
// reading offered.
TEST(DeprecatedCodes, TheRendererAndTheMergerGiveOneAnswer) {
  const std::string objmerge = std::string(KESTRY_BINARY_DIR) + "/bin/objmerge";
  struct Row {
    std::uint32_t declared;
    std::uint32_t numbers_on;
    bool runs;
  };
  const Row rows[] = {
      {2153, 2955, true},     // the same system under a current code
      {26591, 3003, false},   // Milan's numbers, 976 km from Monte Mario (Rome)'s
      {26591, 26591, false},  // numbers truly on Monte Mario (Rome)
      {5388, 5839, false},    // Peru96 UTM 17S, 10,000 km
      {26830, 26857, false},  // a "(ftUS)" state plane EPSG had defined in metres
      {6997, 7132, false},    // San Francisco CS13
      {4863, 5113, false},    // an NTM zone
  };
  TestFolder f;
  ASSERT_EQ(std::system((quoted(KESTRY_PYTHON) + " " +
                         quoted(std::string(KESTRY_SOURCE_DIR) + "/tools/make_mesh_export.py") +
                         " " + quoted((f.path() / "exp").string()))
                            .c_str()),
            0);
  f.mkdir("out");
  const auto model = f.path() / "exp" / "Model";
  const auto metadata = model / "metadata.xml";
  const std::string template_xml = mesh_ortho::testing::read_whole_file(metadata);
  std::string listed;
  for (const Row& row : rows) listed += " " + std::to_string(row.numbers_on);
  const auto centre = code_points(f, "centres", listed);
  const std::regex code_way("holds EPSG:(\\d+)\\.");
  const std::regex own_way("holds it: (.*)$");
  int n = 0;
  for (const Row& row : rows) {
    const std::string label =
        "EPSG:" + std::to_string(row.declared) + " numbers on " + std::to_string(row.numbers_on);
    SCOPED_TRACE(label);
    ASSERT_TRUE(centre.count(row.numbers_on));
    const auto& [e, north] = centre.at(row.numbers_on);
    declare_code(metadata, template_xml, row.declared, e, north);
    const std::string prefix = (f.path() / "out" / ("o" + std::to_string(n))).string();
    const Outcome ortho = shell(f,
                                MESH_ORTHO + " --input " + quoted(model.parent_path().string()) +
                                    " --output " + quoted(prefix) + " --gsd 0.01");
    const auto merged_dir = f.path() / "out" / ("m" + std::to_string(n++));
    const Outcome merge = shell(
        f,
        quoted(objmerge) + " " + quoted(model.string()) + " --out " + quoted(merged_dir.string()));
    EXPECT_EQ(ortho.code == 0, row.runs) << ortho.err;
    EXPECT_EQ(merge.code == 0, row.runs) << merge.err;
    if (row.runs) {
      // The products' .prj and georef.prj both carry the definition, without the code.
      EXPECT_EQ(mesh_ortho::testing::read_whole_file(merged_dir / "georef.txt")
                    .find("EPSG: " + std::to_string(row.declared)),
                std::string::npos);
      continue;
    }
    const std::string ortho_said = shared_words(ortho.err);
    const std::string merge_said = shared_words(merge.err);
    EXPECT_FALSE(ortho_said.empty()) << ortho.err;
    EXPECT_EQ(merge_said, ortho_said);
    // Named by what the file says.
    EXPECT_NE(merge.err.find("names the mesh's system EPSG:" + std::to_string(row.declared)),
              std::string::npos)
        << merge.err;
    EXPECT_FALSE(std::filesystem::exists(merged_dir / "georef.prj"));
    // Each way on the merger offers, followed.
    std::vector<std::pair<std::string, std::string>> ways;  // the file's text, the code read
    const std::string text = merge.err.substr(0, merge.err.find_last_not_of('\n') + 1);
    for (std::sregex_iterator it(text.begin(), text.end(), code_way), end; it != end; ++it) {
      ways.push_back({"EPSG:" + (*it)[1].str(), (*it)[1].str()});
    }
    std::smatch m;
    if (std::regex_search(text, m, own_way)) ways.push_back({m[1].str(), ""});
    EXPECT_FALSE(ways.empty()) << text;
    for (const auto& [held, code] : ways) {
      SCOPED_TRACE(held.substr(0, 60));
      const auto file = f.path() / "out" / ("way" + std::to_string(n) + ".wkt");
      std::ofstream(file, std::ios::binary | std::ios::trunc) << held;
      const auto out = f.path() / "out" / ("w" + std::to_string(n++));
      const Outcome way = shell(f,
                                quoted(objmerge) + " " + quoted(model.string()) + " --out " +
                                    quoted(out.string()) + " --wkt-file " + quoted(file.string()));
      EXPECT_EQ(way.code, 0) << way.err;
      if (way.code != 0) continue;
      // pyproj finds georef.prj the offered system: the replacement by its code, or the
      // deprecated definition PROJ holds.
      const std::string wanted = code.empty() ? std::to_string(row.declared) : code;
      const Outcome same =
          shell(f,
                quoted(KESTRY_PYTHON) + " -c " +
                    quoted("import sys; from pyproj import CRS; a = CRS(open(sys.argv[1]).read()); "
                           "b = CRS.from_epsg(int(sys.argv[2])); "
                           "print(CRS(a.to_wkt('WKT1_ESRI')).equals(CRS(b.to_wkt('WKT1_ESRI'))))") +
                    " " + quoted((out / "georef.prj").string()) + " " + wanted);
      EXPECT_EQ(same.out, "True\n") << same.err;
    }
  }
}

// Numbers a zone carried a few kilometres past its area of use, or on the second of two
// replacements that lie apart, over a declared deprecated code, with no code typed or with the
// declared one: the renderer and the merger take one decision, say which reading fits, and
// offer a way on for exactly the readings that fit; none puts the mesh where no fitting reading
// does. Every way is followed, and GDAL and pyproj read the products where its reading puts
// the numbers.
TEST(DeprecatedCodes, NearItsAreaOrOnASecondReplacementEveryWayOnLandsWhereAReadingFits) {
  const std::string objmerge = std::string(KESTRY_BINARY_DIR) + "/bin/objmerge";
  struct Row {
    std::string label;
    std::uint32_t declared;
    std::uint32_t numbers_on;
    std::string lon_lat;  // where the numbers lie, on WGS 84
    std::string options;  // besides --gsd 1
    std::string fit;      // the fit sentence of the refusal; empty: the run writes products
    std::vector<std::string> ways;  // the codes offered, "own" for the definition itself
    std::string said = "";          // another piece of the refusal
  };
  const Row rows[] = {
      {"UTM 11 carried 7 km past 114 degrees W", 2153, 2955, "-113.9 53", "", "", {}},
      {"Milan's grid carried 7 km past 12 degrees E",
       26591,
       3003,
       "12.09 43.5",
       "",
       "The numbers fit EPSG 3003.",
       {"3003"}},
      {"NTM zone 5 carried 6 m past its area",
       4855,
       5105,
       "6.0001 60",
       "",
       "The numbers fit EPSG 5105.",
       {"5105"}},
      {"Mauritania 1999's grid in use, zone 28",
       3103,
       3343,
       "-15.5 19",
       "",
       "The numbers fit both readings",
       {"3343", "3367", "own"}},
      {"Mauritania 1999's grid in use, zone 29",
       3104,
       3344,
       "-9 21",
       "",
       "The numbers fit both readings",
       {"3344", "3368", "own"}},
      {"Mauritania 1999's grid in use, zone 30",
       3105,
       3345,
       "-5.4 20",
       "",
       "The numbers fit both readings",
       {"3345", "3369", "own"}},
      // Carried past the margin, the numbers fit no reading, and the grid in use lies 200 m
      // from the definition 3367 keeps: nothing is written on that definition unasked, and
      // both codes and the definition are offered, on every side of the zone.
      {"Mauritania 1999's grid in use, zone 28, 21 km past its east edge",
       3103,
       3343,
       "-11.8 19",
       "",
       "The numbers fit no reading",
       {"3343", "3367", "own"},
       "EPSG 3367 keeps that place within 1 m, but the numbers fit no reading, and EPSG 3343 "
       "puts them further away"},
      {"Mauritania 1999's grid in use, zone 28, 21 km past its north edge",
       3103,
       3343,
       "-15 23.65",
       "",
       "The numbers fit no reading",
       {"3343", "3367", "own"}},
      // Out at sea, 100 km past 3343's area, the definition and 3367 lie further than a zone is
      // carried past their own, onshore areas: 3343 alone is a way on.
      {"Mauritania 1999's grid in use, zone 28, 100 km past its west edge",
       3103,
       3343,
       "-18.95 19",
       "",
       "The numbers fit no reading",
       {"3343"}},
      // 200 km past it, every reading lies further than a zone is carried: none is nearer the
      // numbers than another, and the grid in use lies 183 m from the definition 3367 keeps.
      // Nothing is written on that definition unasked, and each reading is a way on.
      {"Mauritania 1999's grid in use, zone 28, 200 km past its west edge",
       3103,
       3343,
       "-19.9 19",
       "",
       "The numbers fit no reading",
       {"3343", "3367", "own"}},
      {"Mauritania 1999's grid in use, zone 29, 21 km past its west edge",
       3104,
       3344,
       "-12.21 21",
       "",
       "The numbers fit no reading",
       {"3344", "3368", "own"}},
      {"Mauritania 1999's grid in use, zone 29, 100 km past its east edge",
       3104,
       3344,
       "-5.04 21",
       "",
       "The numbers fit no reading",
       {"3344", "3368", "own"}},
      {"Mauritania 1999's grid in use, zone 29, 100 km past its north edge",
       3104,
       3344,
       "-9 28.2",
       "",
       "The numbers fit no reading",
       {"3344", "3368", "own"}},
      // Rome lies 41 km past 3003's "west of 12 degrees E": the replacement is offered, never
      // the definition, which puts the numbers 976 km away.
      {"Rome on Monte Mario's grid",
       26591,
       3003,
       "12.4964 41.9028",
       "",
       "The numbers fit no reading",
       {"3003"}},
      // Numbers on a replacement 50 km past its area: the replacement is the way on, never the
      // definition, whose reading of them lies past its area too.
      {"Maine East's replacement carried 50 km past its area",
       26814,
       26847,
       "-66.25 45.5",
       "",
       "The numbers fit no reading",
       {"26847"}},
      // San Francisco CS13's definition places nothing there: the replacement is the one way.
      {"San Francisco CS13 106 km past its area",
       6997,
       7132,
       "-120.0 37.5",
       "",
       "The numbers fit no reading",
       {"7132"}},
      // The declared code typed: deprecated, so it labels nothing; the numbers fit the
      // replacement, which is given.
      {"San Francisco CS13 typed as declared",
       6997,
       7132,
       "-122.3 37.8",
       "--epsg 6997",
       "The numbers fit EPSG 7132.",
       {"7132"},
       "--epsg 6997, typed, is the code metadata.xml names, which EPSG has deprecated"},
      {"Monte Mario (Rome) typed as declared over Florence",
       26591,
       3003,
       "11.25 43.77",
       "--epsg 26591",
       "The numbers fit EPSG 3003.",
       {"3003"},
       "--epsg 26591, typed, is the code metadata.xml names, which EPSG has deprecated"},
      {"UTM 11 typed as declared",
       2153,
       2955,
       "-113.9 53",
       "--epsg 2153",
       "",
       {"2955", "none"},
       "--epsg 2153, typed, is the code metadata.xml names, which EPSG has deprecated"},
  };
  DeclaredRuns runs("n");
  const TestFolder& f = runs.f;
  const std::filesystem::path& model = runs.model;
  int& n = runs.n;
  const std::regex merge_code_way("holds EPSG:(\\d+)\\.");
  const std::regex merge_own_way("holds it: (.*)$");
  // The code on whose reading each run's products must lie, by prefix.
  std::vector<std::string> pairs;
  std::vector<std::string> labels;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const auto [e, north] = runs.declare(row.numbers_on, row.lon_lat, row.declared);
    const auto [prefix, r] = runs.render(row.options);
    const std::string code = std::to_string(row.declared);
    // The ways the refusal offers, each with the code its products must lie on.
    std::vector<std::pair<std::string, std::string>> ways;
    if (row.fit.empty() && row.said.empty()) {
      EXPECT_EQ(r.code, 0) << r.err;
      if (r.code == 0) pairs.push_back(std::to_string(row.numbers_on) + ":" + prefix);
    } else {
      EXPECT_EQ(r.code, 1) << r.out;
      EXPECT_FALSE(std::filesystem::exists(prefix + ".tif"));
      const std::string text = r.err.substr(0, r.err.find_last_not_of('\n') + 1);
      if (!row.fit.empty()) {
        EXPECT_NE(text.find(row.fit), std::string::npos) << text;
      }
      if (!row.said.empty()) {
        EXPECT_NE(text.find(row.said), std::string::npos) << text;
      }
      EXPECT_EQ(text.find("is not the system of these products either"), std::string::npos) << text;
      EXPECT_EQ(text.find("  "), std::string::npos) << text;
      std::vector<std::string> offered;
      for (std::sregex_iterator it(text.begin(), text.end(), CODE_WAY), end; it != end; ++it) {
        ways.push_back({(*it)[1].str(), (*it)[2].str()});
        offered.push_back((*it)[2].str());
      }
      for (std::sregex_iterator it(text.begin(), text.end(), GIVEN_WAY), end; it != end; ++it) {
        ways.push_back({(*it)[1].str(), (*it)[2].str()});
        offered.push_back((*it)[2].str());
        // Leaving --epsg out, the other way this sentence gives.
        ways.push_back({"", std::to_string(row.numbers_on)});
        offered.push_back("none");
      }
      std::smatch m;
      if (std::regex_search(text, m, OWN_WAY)) {
        ways.push_back({m[1].str(), code});
        offered.push_back("own");
      }
      EXPECT_EQ(offered, row.ways) << text;
    }
    for (const auto& [options, on] : ways) {
      SCOPED_TRACE(options.substr(0, 60));
      const auto [way_prefix, way] = runs.render(options);
      EXPECT_EQ(way.code, 0) << way.err;
      if (way.code == 0) pairs.push_back(on + ":" + way_prefix);
    }
    if (!row.options.empty()) continue;
    // The merger over the same tiles: the same decision, the same fit, the same ways, each
    // followed with --wkt-file, and georef.prj is the system offered as pyproj reads it.
    const auto merged = f.path() / "out" / ("m" + std::to_string(n++));
    const Outcome merge = shell(
        f, quoted(objmerge) + " " + quoted(model.string()) + " --out " + quoted(merged.string()));
    EXPECT_EQ(merge.code, r.code) << merge.err;
    std::vector<std::pair<std::string, std::string>> held;  // the file's text, the code read
    if (merge.code != 0) {
      const std::string text = merge.err.substr(0, merge.err.find_last_not_of('\n') + 1);
      EXPECT_NE(text.find(row.fit), std::string::npos) << text;
      std::vector<std::string> offered;
      for (std::sregex_iterator it(text.begin(), text.end(), merge_code_way), end; it != end;
           ++it) {
        held.push_back({"EPSG:" + (*it)[1].str(), (*it)[1].str()});
        offered.push_back((*it)[1].str());
      }
      std::smatch m;
      if (std::regex_search(text, m, merge_own_way)) {
        held.push_back({m[1].str(), code});
        offered.push_back("own");
      }
      EXPECT_EQ(offered, row.ways) << text;
    } else {
      held.push_back({"", std::to_string(row.numbers_on)});
    }
    for (const auto& [text, wanted] : held) {
      SCOPED_TRACE(text.substr(0, 60));
      auto out = merged;
      if (!text.empty()) {
        const auto file = f.path() / "out" / ("way" + std::to_string(n) + ".wkt");
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
        out = f.path() / "out" / ("w" + std::to_string(n++));
        const Outcome way =
            shell(f,
                  quoted(objmerge) + " " + quoted(model.string()) + " --out " +
                      quoted(out.string()) + " --wkt-file " + quoted(file.string()));
        EXPECT_EQ(way.code, 0) << way.err;
        if (way.code != 0) continue;
      }
      // georef.prj read by pyproj puts the tiles' numbers where the offered reading does.
      const Outcome same = shell(
          f,
          quoted(KESTRY_PYTHON) + " -c " +
              quoted("import sys; from pyproj import CRS, Transformer; "
                     "a = CRS(open(sys.argv[1]).read()); b = CRS.from_epsg(int(sys.argv[2])); "
                     "t = Transformer.from_crs(a, b, always_xy=True); "
                     "e, n = float(sys.argv[3]), float(sys.argv[4]); "
                     "x, y = t.transform(e, n); print(abs(x - e) < 0.01 and abs(y - n) < 0.01)") +
              " " + quoted((out / "georef.prj").string()) + " " + wanted + " " + e + " " + north);
      EXPECT_EQ(same.out, "True\n") << same.err;
    }
  }
  expect_products_agree(f, pairs);
}

// A code or a unit typed over a declared deprecated code is held to the readings the numbers
// fit. Grand Cayman's 3356, in metres, over numbers on its own definition: 6128, the grid in
// feet that replaces it, typed with or without --units ft, or --units ft alone, would put the
// mesh 1,529 km from the island; the US-feet replacements of 26814, 26815 and 26830 likewise,
// 261 to 641 km off. Each is refused, and every way a refusal prints is followed and lands
// where the numbers are. The code in force for 26822's definition, 32104, typed over metre
// numbers 50 km past its area, is taken there, as that code declared would be, and the run
// says how far past.
TEST(DeprecatedCodes, ATypedCodeOrUnitIsHeldToTheReadingsTheNumbersFit) {
  struct Row {
    std::string label;
    std::uint32_t declared;
    std::uint32_t numbers_on;  // the code whose reading is where the numbers are
    std::string lon_lat;
    std::string options;  // besides --gsd 1
    bool refused;
    std::string said;  // a piece of the refusal or, for a run, of its log
  };
  const Row rows[] = {
      {"Grand Cayman, 6128 typed",
       3356,
       3356,
       "-81.25 19.3",
       "--epsg 6128",
       true,
       "Leave --epsg out: the run then reads the numbers on EPSG 6128 in international feet"},
      {"Grand Cayman, 6128 typed in feet",
       3356,
       3356,
       "-81.25 19.3",
       "--epsg 6128 --units ft",
       true,
       "--epsg 6128, typed with --units ft, is held to the readings the numbers fit."},
      {"Grand Cayman, feet alone",
       3356,
       3356,
       "-81.25 19.3",
       "--units ft",
       true,
       "--units says the mesh's numbers are in international feet"},
      {"Grand Cayman, nothing typed",
       3356,
       3356,
       "-81.25 19.3",
       "",
       true,
       "The numbers fit EPSG:3356's own definition."},
      {"Maine East in US feet",
       26814,
       26814,
       "-68.47 45.675",
       "--epsg 26847 --units us-ft",
       true,
       ""},
      {"Maine West in US feet",
       26815,
       26815,
       "-70.175 44.81",
       "--epsg 26848 --units us-ft",
       true,
       ""},
      {"Minnesota North in US feet",
       26830,
       26830,
       "-93.355 48.01",
       "--epsg 26857 --units us-ft",
       true,
       ""},
      {"Minnesota North, US feet alone", 26830, 26830, "-93.355 48.01", "--units us-ft", true, ""},
      {"Nebraska's definition 50 km past its area, its code in force typed",
       26822,
       32104,
       "-100 43.46",
       "--epsg 32104",
       false,
       "outside that system's area of use"},
  };
  DeclaredRuns runs("t");
  std::vector<std::string> pairs;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    runs.declare(row.numbers_on, row.lon_lat, row.declared);
    const auto [prefix, r] = runs.render(row.options);
    if (!row.refused) {
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_NE(r.out.find(row.said), std::string::npos) << r.out;
      if (r.code == 0) pairs.push_back(std::to_string(row.numbers_on) + ":" + prefix);
      continue;
    }
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_FALSE(std::filesystem::exists(prefix + ".tif"));
    const std::string text = r.err.substr(0, r.err.find_last_not_of('\n') + 1);
    EXPECT_NE(text.find(row.said), std::string::npos) << text;
    // Every way printed, followed, lands where the numbers are.
    std::vector<std::string> ways;
    for (std::sregex_iterator it(text.begin(), text.end(), CODE_WAY), end; it != end; ++it) {
      ways.push_back((*it)[1].str());
    }
    for (std::sregex_iterator it(text.begin(), text.end(), GIVEN_WAY), end; it != end; ++it) {
      ways.push_back((*it)[1].str());
    }
    std::smatch m;
    if (std::regex_search(text, m, OWN_WAY)) ways.push_back(m[1].str());
    for (const std::string& way : ways) {
      SCOPED_TRACE(way.substr(0, 60));
      const auto [way_prefix, followed] = runs.render(way);
      EXPECT_EQ(followed.code, 0) << followed.err;
      if (followed.code == 0) pairs.push_back(std::to_string(row.numbers_on) + ":" + way_prefix);
    }
  }
  expect_products_agree(runs.f, pairs);
}

}  // namespace
}  // namespace mesh_ortho::deprecated_oracle
