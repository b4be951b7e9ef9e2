// What a GIS reads from products whose export names its system through a code EPSG has
// deprecated: GDAL reads such a code as its replacement, which can lie a thousand kilometres
// from the system the export describes, so no .prj and no GeoTIFF key may carry one, and an
// export that names no grid of its own is offered the code of its replacement's grid.
#include "crs_oracle_support.h"
#include "geo/epsg_catalog.h"
#include "test_folder.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace mesh_ortho::deprecated_labels {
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

// The oracle's lines for `arguments`, each split into its words.
std::vector<std::vector<std::string>> oracle_lines(const TestFolder& f,
                                                   const std::string& arguments) {
  const Outcome r = shell(f, crs_oracle_command(arguments));
  EXPECT_EQ(r.code, 0) << r.err;
  std::vector<std::vector<std::string>> lines;
  std::istringstream text(r.out);
  for (std::string line; std::getline(text, line);) {
    std::istringstream words(line);
    lines.emplace_back();
    for (std::string word; words >> word;) lines.back().push_back(word);
  }
  return lines;
}

// A metadata.xml whose WKT carries a deprecated code for its system and, in WKT 1 and WKT 2, for
// its GEOGCS (2153's NAD83(CSRS98), 2163's sphere): whatever labels the products, the .prj files
// carry no deprecated code at any depth, a GeoTIFF that GDAL labels from them (gdal_translate
// -a_srs) lies where the WKT's own definition puts it, and so does the GeoTIFF as written, whose
// raw keys carry no deprecated code either.
TEST(DeprecatedLabels, AWktCarryingADeprecatedCodeLabelsTheProductsWithItsDefinition) {
  TestFolder f;
  // Monte Mario (Rome) read as Monte Mario, 1,000 km east; Gunung Segara's Mercator on
  // another datum, 11,900 km off; the US National Atlas sphere, kilometres off; NAD83(CSRS98),
  // the same grid on a deprecated geographic system: each in the three forms. Then one in six
  // of proj.db's deprecated grids, each in one form in turn.
  const std::vector<std::string> forms = {"WKT1_GDAL", "WKT2_2019", "WKT1_ESRI"};
  std::vector<std::pair<std::string, std::string>> sample;  // code, form
  for (const char* code : {"26591", "2934", "2163", "2153"}) {
    for (const std::string& form : forms) sample.emplace_back(code, form);
  }
  std::size_t i = 0;
  for (const auto& words : oracle_lines(f, "deprecated")) {
    if (i % 6 == 0) sample.emplace_back(words.at(0), forms[i / 6 % forms.size()]);
    ++i;
  }
  // proj.db 9.1 holds 364; a database that lists none would prove nothing.
  ASSERT_GT(i, 300u);
  std::string listed;
  for (const auto& [code, form] : sample) listed += " " + code;
  std::map<std::string, std::string> origin;
  for (const auto& words : oracle_lines(f, "middles" + listed)) {
    if (words.at(1) != "nan") origin[words.at(0)] = words.at(1) + " " + words.at(2);
  }
  const auto metadata = make_export(f);
  struct Run {
    std::string label;
    std::string prefix;
    bool labelled_held = true;  // whether a GeoTIFF GDAL labels from the .prj is held too
  };
  std::vector<Run> runs;
  std::string arguments = "labels";
  for (const auto& [code, form] : sample) {
    // A grid PROJ cannot project onto has no point to put the mesh at.
    if (!origin.count(code)) continue;
    const std::string label = form + " EPSG:" + code;
    SCOPED_TRACE(label);
    ASSERT_NO_FATAL_FAILURE(set_system(f, metadata, label, origin[code]));
    const std::string prefix = (f.path() / "out" / (code + "-" + form)).string();
    const Outcome r = run_mesh_ortho(f, prefix, "");
    if (r.code != 0) {
      // Only a unit the tool does not know stops a run that types no --epsg.
      EXPECT_NE(r.err.find("which this tool does not know"), std::string::npos) << r.err;
      continue;
    }
    runs.push_back({label, prefix});
    arguments += " " + quoted(form + ":" + code + ":" + prefix);
  }
  // A grid of its own on a deprecated GEOGCS off Greenwich, NDG (Paris): keys that spell that
  // system out must carry its meridian too. GDAL labelling from a .prj spells out a GEOGCS in
  // grads that has no code in force with its meridian wrong, over 150 km off, whatever the text
  // says, so only the products' own keys are held here.
  const std::string paris =
      "PROJCS[\"NDG (Paris) / site grid\"," + kestry::epsg_wkt1_text(4902).value_or("") +
      ",PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"latitude_of_origin\",0],PARAMETER["
      "\"central_meridian\",0],PARAMETER[\"scale_factor\",1],PARAMETER[\"false_easting\","
      "500000],PARAMETER[\"false_northing\",0],UNIT[\"metre\",1]]";
  const auto paris_file = f.path() / "paris.wkt";
  std::ofstream(paris_file, std::ios::binary) << paris;
  ASSERT_NO_FATAL_FAILURE(set_system(f, metadata, "CODE " + paris, "500000 5500000"));
  const std::string paris_prefix = (f.path() / "out" / "paris").string();
  const Outcome paris_run = run_mesh_ortho(f, paris_prefix, "");
  ASSERT_EQ(paris_run.code, 0) << paris_run.err;
  runs.push_back({"a site grid on NDG (Paris)", paris_prefix, false});
  arguments += " " + quoted("FILE:" + paris_file.string() + ":" + paris_prefix);
  ASSERT_GT(runs.size(), 50u);
  const auto read = oracle_lines(f, arguments);
  ASSERT_EQ(read.size(), runs.size());
  for (std::size_t k = 0; k < runs.size(); ++k) {
    SCOPED_TRACE(runs[k].label);
    const auto& words = read[k];
    EXPECT_EQ(words.at(0), "-") << "deprecated codes in " << runs[k].prefix << ".prj";
    EXPECT_EQ(words.at(1), "-") << "deprecated codes in the GeoTIFF keys";
    if (runs[k].labelled_held) {
      EXPECT_LT(std::stod(words.at(2)), 0.01) << "metres off, labelled from the .prj";
    }
    const double own = std::stod(words.at(3));
    // GDAL reads no system from keys that cannot spell out the projection.
    if (!std::isnan(own) || !runs[k].labelled_held) {
      EXPECT_LT(own, 0.01) << "metres off, as written";
    }
  }
}

// A metadata.xml naming a deprecated compound code (a grid, or RD/NAP's latitude and longitude,
// with its heights): the products are named by a grid, or the run offers the grid of the
// compound that replaces it. Every offer is followed, and GDAL reads the code offered.
TEST(DeprecatedLabels, ADeclaredDeprecatedCompoundNamesItsGridOrOffersOne) {
  TestFolder f;
  const auto metadata = make_export(f);
  const auto compounds = oracle_lines(f, "compounds");
  // proj.db 9.1 holds 11, RD/NAP among them.
  ASSERT_GT(compounds.size(), 5u);
  static const std::regex offer("give --epsg (\\d+)");
  std::set<std::string> followed;
  int n = 0;
  for (const auto& words : compounds) {
    // The code, the units the replacement's grid is in, where the mesh lies on it, and the
    // codes of the replacements' grids.
    const std::string& code = words.at(0);
    SCOPED_TRACE("EPSG:" + code);
    const std::string options = "--units " + words.at(1);
    ASSERT_NO_FATAL_FAILURE(
        set_system(f, metadata, "CODE EPSG:" + code, words.at(2) + " " + words.at(3)));
    const std::string prefix = (f.path() / "out" / ("c" + std::to_string(n++))).string();
    const Outcome first = run_mesh_ortho(f, prefix, options);
    ASSERT_TRUE(first.code == 0 || first.code == 1) << first.err;
    const std::string said = first.out + first.err;
    std::set<std::string> offered;
    for (std::sregex_iterator m(said.begin(), said.end(), offer), end; m != end; ++m) {
      offered.insert((*m)[1]);
    }
    const bool named =
        first.code == 0 && oracle_read(f, prefix + ".tif", "-").at("gdal_kind") == "projected";
    if (!named) {
      const std::set<std::string> grids(words.begin() + 4, words.end());
      bool grid_offered = false;
      for (const std::string& c : offered) grid_offered = grid_offered || grids.contains(c);
      EXPECT_TRUE(grid_offered) << said;
      // PROJ's database holds every code listed: what it lacks is a grid, not a definition.
      EXPECT_EQ(said.find("PROJ gives no definition"), std::string::npos) << said;
    }
    for (const std::string& c : offered) {
      SCOPED_TRACE("offered --epsg " + c + " by: " + said);
      const std::string next = (f.path() / "out" / ("c" + std::to_string(n++))).string();
      const Outcome taken = run_mesh_ortho(f, next, options + " --epsg " + c);
      ASSERT_EQ(taken.code, 0) << taken.err;
      const auto read = oracle_read(f, next + ".tif", next + ".prj");
      EXPECT_EQ(read.at("gdal_epsg"), c);
      EXPECT_EQ(read.at("prj_epsg"), c);
      followed.insert(c);
    }
  }
  EXPECT_TRUE(followed.contains("28992"));
}

}  // namespace
}  // namespace mesh_ortho::deprecated_labels
