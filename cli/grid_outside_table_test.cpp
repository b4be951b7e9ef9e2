// An export on a projected grid that Kestry's table does not hold (WGS 84 / UTM zone 32N at
// Zurich, written by pyproj) runs as class B, and every word of the run says what its
// Easting/Northing are: the run's lines, README.txt, the report page, the KML and the refused
// files call them a projected grid the table does not hold, never a local frame, and the refusal
// of the grid's own --crs code says what the table holds and what the run without it delivers,
// which the test then follows. An export in a true local frame at the same place keeps the words
// of a local frame. The README and `kestry --help` name the grids the table holds.

#include "cli_test_support.h"
#include "geo/grid_registry.h"
#include "project/generated_export.h"

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using kestry::testing::process_scratch_folder;
using kestry::testing::Ran;
using kestry::testing::read_bytes;
using kestry::testing::run_kestry;
using kestry::testing::shell_quote;

constexpr const char* EXPORT_ARGS = "--frames 5 --photo-size 32 --cloud-points 500";

// The text with every run of white space made one blank, so that wrapped lines compare.
std::string one_spaced(const std::string& text) {
  std::istringstream words(text);
  std::string out;
  for (std::string word; words >> word;) out += (out.empty() ? "" : " ") + word;
  return out;
}

// A page's or a KML's text as read: the few entities their writers use made characters again.
std::string as_read(std::string text) {
  for (const auto& [entity, character] : {std::pair<std::string, std::string>{"&#39;", "'"},
                                          {"&apos;", "'"},
                                          {"&quot;", "\""},
                                          {"&lt;", "<"},
                                          {"&gt;", ">"},
                                          {"&amp;", "&"}}) {
    text = kestry::testing::replaced(text, entity, character);
  }
  return text;
}

bool says(const std::string& text, const std::string& words) {
  return one_spaced(text).find(one_spaced(words)) != std::string::npos;
}

TEST(KestryGridOutsideTable, EveryWordSaysWhatTheEastingNorthingAre) {
  const fs::path root = process_scratch_folder("grid_outside_table");
  // What a local frame's words are; none of them may describe a projected grid.
  const std::vector<std::string> local_frame_words = {
      "are a local frame",
      "local tangent grid",
      "local tangent plane is not a CRS",
      "local frame's origin",
      "local vertical origin",
      "above the start of the walk",
      "--crs EPSG:nnnn",
  };
  const std::string outside = "projected grid that Kestry's table does not hold";
  struct Case {
    std::string name;
    std::string generator_args;
    std::vector<std::string> run_says;     // on standard error
    std::vector<std::string> readme_says;  // in README.txt
    std::string refusal_says;              // of each of the four refused files
    bool local_frame;                      // whether the local frame's words are right
  };
  const std::vector<Case> cases = {
      {"WGS 84 / UTM zone 32N at Zurich",
       "--epsg 32632 --site 47.37 8.54 470",
       {"georeference: class B, a projected grid outside Kestry's table, residual",
        "The geodetic columns are real, and the Easting/Northing are on a " + outside +
            ": they carry a projection's own scale and rotation (G3, G13), and the table holds " +
            std::string(kestry::GRID_TABLE_COVERAGE),
        "No grid of Kestry's table reproduces it (G2): it is a projected grid the table does "
        "not hold",
        "height.geoid_separation is Height - H_Ell as the export gives it, 32.5 m with a scatter "
        "of 0.0 m: the Easting/Northing are on a " +
            outside +
            ", and Kestry cannot say which height system CoPre wrote in the Height "
            "column"},
       {"Georeference : class B - a " + outside + ". The table holds " +
            std::string(kestry::GRID_TABLE_COVERAGE),
        "carry the PosC Height column, as the export gives it: these Easting/Northing are on a " +
            outside +
            ", so Kestry cannot say which height system CoPre wrote there. Height "
            "minus H_Ell is 32.5000 m over the whole file",
        "crs.wkt/.prj NOT WRITTEN. The Easting/Northing are on a " + outside},
       "this project is class B - its Easting/Northing are on a " + outside +
           ", and no grid of the table fits them within",
       false},
      {"a local frame at Zurich",
       "--scenario local",
       {"georeference: class B, no projected CRS, residual",
        "The Easting/Northing are a local frame even though the geodetic columns are real",
        "the anchor fits all 10 rows to",
        "height.geoid_separation is NOT a geoid separation on this class-B project (R7b): Height "
        "- H_Ell is the height of the local vertical origin"},
       {"Georeference : class B - no projected CRS fits this project's Easting/Northing",
        "which on this class-B project is the height above the local frame's origin, not a "
        "sea-level height",
        "crs.wkt/.prj NOT WRITTEN. A local tangent plane is not a CRS"},
       "this project is class B - its Easting/Northing are a local tangent grid and no projected "
       "CRS fits within",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path case_root = root / (c.local_frame ? "local" : "utm32");
    const fs::path exp = case_root / "export";
    const fs::path out = case_root / "package";
    ASSERT_TRUE(kestry::testing::generate_export(
        exp, std::string(EXPORT_ARGS) + " " + c.generator_args + " > /dev/null"));

    // The grid's own code first, as a user who knows it would give it.
    const Ran named = run_kestry("prep " + shell_quote(exp.string()) + " --out " +
                                     shell_quote(out.string()) + " --crs EPSG:32632",
                                 case_root);
    EXPECT_EQ(named.code, 1) << named.out;
    EXPECT_TRUE(says(named.out,
                     "FAILED: refused: --crs EPSG:32632 is not one of the 1921 EPSG codes in "
                     "Kestry's table"))
        << named.out;
    EXPECT_TRUE(says(named.out, "The table holds " + std::string(kestry::GRID_TABLE_COVERAGE)))
        << named.out;
    EXPECT_TRUE(says(named.out,
                     "Without --crs no grid in Kestry's table fits them to 1 mm, and the run "
                     "delivers class B: G2 warns, the photos' tags, frames.csv, footprints.kml "
                     "and packages/gis/ carry the export's own latitude, longitude and altitudes, "
                     "and the files that need a projected grid are refused"))
        << named.out;
    EXPECT_EQ(named.out.find("Leave --crs out"), std::string::npos) << named.out;
    EXPECT_EQ(named.out.find("identifies the grid"), std::string::npos) << named.out;

    // The way it gives, followed: the same command without --crs makes a class-B package whose
    // geodetic files are there.
    const Ran ran = run_kestry(
        "prep " + shell_quote(exp.string()) + " --out " + shell_quote(out.string()), case_root);
    ASSERT_EQ(ran.code, 0) << ran.out << ran.err;
    EXPECT_TRUE(ran.out.starts_with("PASS: ")) << ran.out;
    for (const char* file : {"footprints.kml", "packages/gis/geodetic.csv", "frames.csv"}) {
      EXPECT_TRUE(fs::is_regular_file(out / file)) << file;
    }
    const std::string readme = read_bytes(out / "README.txt");
    const std::string report = as_read(read_bytes(out / "kestry-report.html"));
    const std::string kml = as_read(read_bytes(out / "footprints.kml"));
    for (const std::string& words : c.run_says) EXPECT_TRUE(says(ran.err, words)) << words;
    for (const std::string& words : c.readme_says) EXPECT_TRUE(says(readme, words)) << words;
    for (const char* file :
         {"pix4d/geoloc_opk_Cn.csv", "odm/geo.txt", "3dsurvey/telemetry.csv", "gis/crs.wkt"}) {
      EXPECT_TRUE(says(ran.err, "refused: " + std::string(file) + ": " + c.refusal_says)) << file;
    }
    // The run's G2 and G13 lines reach the report page as they are.
    EXPECT_TRUE(says(report, c.local_frame ? "are a local frame" : outside)) << "report";

    const std::vector<std::pair<std::string, const std::string*>> texts = {
        {"the run", &ran.err}, {"README.txt", &readme}, {"the report", &report}, {"KML", &kml}};
    for (const auto& [what, text] : texts) {
      SCOPED_TRACE(what);
      bool any_local = false;
      for (const std::string& words : local_frame_words) {
        if (!says(*text, words)) continue;
        any_local = true;
        EXPECT_TRUE(c.local_frame) << "says \"" << words << "\"";
      }
      EXPECT_EQ(any_local, c.local_frame);
      EXPECT_FALSE(says(*text, "G2 identifies it"));
      EXPECT_EQ(says(*text, outside), !c.local_frame);
    }
  }
}

TEST(KestryGridOutsideTable, TheReadmeAndTheHelpNameTheGridsTheTableHolds) {
  const fs::path root = process_scratch_folder("grid_outside_table_words");
  const Ran help = run_kestry("--help", root);
  ASSERT_EQ(help.code, 0);
  const std::string readme = read_bytes(fs::path(KESTRY_SOURCE_DIR) / "README.md");
  for (const std::string* text : {&help.out, &readme}) {
    EXPECT_TRUE(says(*text, std::string(kestry::GRID_TABLE_COVERAGE))) << *text;
  }
}

}  // namespace
