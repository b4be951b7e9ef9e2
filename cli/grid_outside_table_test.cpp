// An export on a projected grid that Kestry's table does not hold (WGS 84 / UTM zone 32N at
// Zurich, written by pyproj) runs as class B, and every word of the run says what its
// Easting/Northing are: the run's lines, README.txt, the report page, the KML and the refused
// files call them a projected grid the table does not hold, never a local frame, and the refusal
// of the grid's own --crs code says what the table holds and what the run without it delivers,
// which the test then follows. An export in a true local frame at the same place keeps the words
// of a local frame. The README and `kestry --help` name the grids the table holds.

#include "cli_test_support.h"
#include "geo/grid_registry.h"
#include "georef/grid_kind.h"
#include "project/generated_export.h"

#include <cctype>
#include <cmath>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using kestry::testing::command_output;
using kestry::testing::one_spaced;
using kestry::testing::python;
using kestry::testing::process_scratch_folder;
using kestry::testing::Ran;
using kestry::testing::read_bytes;
using kestry::testing::run_kestry;
using kestry::testing::says;
using kestry::testing::shell_quote;

constexpr const char* EXPORT_ARGS = "--frames 5 --photo-size 32 --cloud-points 500";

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
       {"georeference: class B, a projected grid outside Kestry's table - no grid of Kestry's "
        "table fits; the closest misses by",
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
       {"georeference: class B, no projected CRS - no grid of Kestry's table fits; the closest "
        "misses by",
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

// A member of the manifest's georeference section, read by Python's own JSON reader.
double manifest_number(const fs::path& package, const std::string& path_in_json) {
  return std::stod(python("import json; m = json.load(open(" +
                          shell_quote((package / "kestry-manifest.json").string()) +
                          ")); print(repr(float(m" + path_in_json + ")))"));
}

// The KML's Document description as xmllint reads it.
std::string kml_description(const fs::path& kml) {
  EXPECT_EQ(command_output("xmllint --noout " + shell_quote(kml.string()) + " 2>&1"), "") << kml;
  return command_output(
      "xmllint --xpath \"string(/*[local-name()='kml']/*[local-name()='Document']/"
      "*[local-name()='description'])\" " +
      shell_quote(kml.string()));
}

// The sentence of `text` that starts with `start`, up to and with its full stop: a full stop
// followed by a blank and a capital, or the end.
std::string sentence_from(const std::string& text, const std::string& start) {
  const std::size_t at = text.find(start);
  if (at == std::string::npos) return {};
  for (std::size_t i = at; i < text.size(); ++i) {
    if (text[i] != '.') continue;
    if (i + 1 == text.size() || (i + 2 < text.size() && text[i + 1] == ' ' &&
                                 std::isupper(static_cast<unsigned char>(text[i + 2])))) {
      return text.substr(at, i + 1 - at);
    }
  }
  return text.substr(at);
}

// "2,417 km" for 2416736.5 m, as a surveyor reads a distance of that size.
std::string kilometres(double metres) {
  std::string digits = std::to_string(std::llround(metres / 1000.0));
  for (std::size_t i = digits.size(); i > 3; i -= 3) digits.insert(i - 3, ",");
  return digits + " km";
}

const std::regex RESIDUAL_IN_MM(R"(residual [0-9]+\.[0-9]+ mm)");

// What a package says of its grid where no grid of Kestry's table fits, against what it says
// where one does. On WGS 84 / UTM zone 32N at Zurich and on a local frame there, the run's
// georeference line and README.txt give the closest table grid's miss as what it is, a distance
// in kilometres to a grid that does not fit, never as a residual in millimetres; README.txt's
// Metashape step gives the turn G13 measured (the grid's meridian convergence, which pyproj
// computes) instead of a convergence of 0; and the KML descriptions, read with xmllint, say in
// sentences that parse that a metre project's altitudes are metres as given. On North American
// table grids, in metres and in US survey feet, the texts stay as they were: the residual in
// millimetres, the convergence the grid gives, and the US-foot conversion through 1200/3937.

TEST(KestryGridMissWords, EveryTextSaysWhetherAGridOfTheTableFits) {
  const fs::path root = process_scratch_folder("grid_miss_words");
  struct Case {
    std::string name;
    std::string generator_args;
    kestry::GridKind kind;
    bool us_feet;
    std::string epsg;  // the grid outside the table, whose convergence pyproj computes
    double lat = 0.0;  // where
    double lon = 0.0;
  };
  using kestry::GridKind;
  const std::vector<Case> cases = {
      {"UTM 32N at Zurich",
       "--epsg 32632 --site 47.37 8.54 470",
       GridKind::OutsideTable,
       false,
       "32632",
       47.37,
       8.54},
      {"a local frame at Zurich", "--scenario local", GridKind::LocalFrame, false},
      {"a local frame in US survey feet",
       "--scenario local --unit us-ft",
       GridKind::LocalFrame,
       true},
      {"Alabama East in metres", "", GridKind::TableGrid, false},
      {"California 3 in US survey feet", "--scenario lcc-usft", GridKind::TableGrid, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool table_grid = c.kind == GridKind::TableGrid;
    const bool outside = c.kind == GridKind::OutsideTable;
    const fs::path case_root = root / std::to_string(n++);
    const fs::path exp = case_root / "export";
    const fs::path out = case_root / "package";
    ASSERT_TRUE(kestry::testing::generate_export(
        exp, std::string(EXPORT_ARGS) + " " + c.generator_args + " > /dev/null"));
    const Ran ran = run_kestry("prep " + shell_quote(exp.string()) + " --out " +
                                   shell_quote(out.string()) + " --for metashape,gis",
                               case_root);
    ASSERT_EQ(ran.code, 0) << ran.out << ran.err;
    const std::string readme = read_bytes(out / "README.txt");
    const std::size_t line_at = ran.err.find("georeference: class ");
    ASSERT_NE(line_at, std::string::npos) << ran.err;
    const std::string line = ran.err.substr(line_at, ran.err.find('\n', line_at) - line_at);
    const std::size_t header_end = readme.find("\nHeight       :");
    ASSERT_NE(header_end, std::string::npos) << readme;
    const std::string header = readme.substr(0, header_end);
    const double residual_m = manifest_number(out, "['georeference']['residual_m']");

    // The run's line and the README header: the miss as a distance where no grid fits, the
    // residual in millimetres where one does.
    if (table_grid) {
      EXPECT_TRUE(std::regex_search(line, RESIDUAL_IN_MM)) << line;
      EXPECT_TRUE(says(header, "identification residual")) << header;
      EXPECT_EQ(line.find("no grid of Kestry's table fits"), std::string::npos) << line;
    } else {
      EXPECT_GT(residual_m, 1000.0);  // a grid of another continent
      const std::string miss =
          "no grid of Kestry's table fits; the closest misses by " + kilometres(residual_m);
      EXPECT_TRUE(line.ends_with(" - " + miss)) << line;
      EXPECT_FALSE(std::regex_search(line, RESIDUAL_IN_MM)) << line;
      EXPECT_FALSE(says(header, "identification residual")) << header;
      EXPECT_FALSE(says(header, " mm;")) << header;
      EXPECT_TRUE(says(header,
                       outside ? "misses these Easting/Northing by " + kilometres(residual_m)
                               : "N" + miss.substr(1)))
          << header;
    }

    // The Metashape step's convergence: the grid's where there is one, else what G13 measured,
    // which is the size of the grid's own convergence (pyproj) where the grid is a projection.
    const std::size_t step4 = readme.find("4. [CORRECTED]");
    ASSERT_NE(step4, std::string::npos);
    const std::string step = readme.substr(step4, readme.find("5. [CORRECTED]") - step4);
    if (table_grid) {
      EXPECT_TRUE(says(step, "The meridian convergence is ")) << step;
    } else {
      EXPECT_FALSE(says(step, "convergence is 0.0 deg")) << step;
      EXPECT_FALSE(says(step, "gamma is below")) << step;
      EXPECT_TRUE(says(step, "No meridian convergence is known on this project")) << step;
      const double turned =
          manifest_number(out, "['georeference']['anchor']['rotation_from_identity_deg']");
      std::smatch m;
      const std::string flat = one_spaced(step);
      ASSERT_TRUE(std::regex_search(
          flat,
          m,
          std::regex(R"(G13 measured them turned ([0-9]+\.[0-9]{6}) deg from a tangent plane\.)")))
          << step;
      EXPECT_NEAR(std::stod(m[1].str()), turned, 1e-6);
      if (outside) {
        const double gamma = std::stod(python(
            "from pyproj import Proj; print(Proj('EPSG:" + c.epsg + "').get_factors(" +
            std::to_string(c.lon) + ", " + std::to_string(c.lat) + ").meridian_convergence)"));
        EXPECT_GT(std::fabs(gamma), 0.1);
        EXPECT_NEAR(std::stod(m[1].str()), std::fabs(gamma), 0.002);
      }
      for (const char* copy : {"cameras_C1_msframe.csv", "cameras_C2_msframe.csv"}) {
        EXPECT_FALSE(fs::exists(out / "packages" / "metashape" / copy)) << copy;
      }
    }

    // Both KMLs: well-formed, the altitude said in a sentence that parses, the unit's truth.
    for (const fs::path& kml : {out / "footprints.kml", out / "packages" / "gis" / "cameras.kml"}) {
      SCOPED_TRACE(kml.filename().string());
      const std::string description = kml_description(kml);
      ASSERT_FALSE(description.empty());
      const std::string altitude = sentence_from(description, "Altitude is ");
      EXPECT_TRUE(altitude.ends_with(c.us_feet
                                         ? ", converted to metres through the exact rational "
                                           "1200/3937 and written with altitudeMode=absolute."
                                         : ", in metres as this metre project's columns "
                                           "give it, and written with altitudeMode=absolute."))
          << altitude;
      EXPECT_EQ(description.find("1200/3937") != std::string::npos, c.us_feet) << description;
      EXPECT_EQ(description.find("this is the one that converted") != std::string::npos, c.us_feet)
          << description;
      // What follows the altitude is a sentence of its own, never a clause hung on another.
      EXPECT_EQ(description.find("here, converted"), std::string::npos) << description;
      EXPECT_EQ(description.find("(R7b), converted"), std::string::npos) << description;
      if (!table_grid) {
        const std::string height = sentence_from(
            description,
            outside ? "The Height column beside it" : "On a class-B project the Height column");
        EXPECT_TRUE(height.ends_with(outside ? "so it is not the altitude here." : "(R7b)."))
            << description;
      }
    }
  }
}

// README.txt's section whose numbered heading (its title, then a line of 48 '-') holds `title`,
// up to the next heading of any kind; empty when there is none.
std::string readme_section(const std::string& readme, const std::string& title) {
  std::vector<std::string> lines;
  std::istringstream in(readme);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const auto underline = [&](std::size_t i) {
    return i < lines.size() && lines[i].size() >= 3 &&
           lines[i].find_first_not_of('-') == std::string::npos;
  };
  std::string section;
  bool inside = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (underline(i + 1)) {
      if (inside) break;
      inside = lines[i].find(title) != std::string::npos && lines[i + 1].size() == 48;
    }
    if (inside) section += lines[i] + "\n";
  }
  return section;
}

// What README.txt says was converted, and what a tool's system must be set to. On a metre
// project (WGS 84 / UTM zone 32N at Zurich and NZGD2000 / NZTM 2000 at Auckland, both outside
// Kestry's table; Alabama East, in it) nothing is converted, and neither the GIS section nor
// the ODM one says otherwise; where no geo.txt was written the ODM section says nothing of its
// numbers. On a grid outside the table the Metashape and ContextCapture sections say, as the
// Global Mapper one does, that the chunk's and the block's system must be set to that grid by
// hand before building. A US-survey-foot project (California 3) keeps the conversion through
// 1200/3937 in both sections and the header. In every images mode.
TEST(KestryGridMissWords, OnlyAUsFootPackageSaysItConvertsAndAGridOutsideTheTableIsSetByHand) {
  const fs::path root = process_scratch_folder("grid_readme_words");
  struct Case {
    std::string name;
    std::string generator_args;
    bool outside;  // on a grid outside the table
    bool us_feet;
    bool geo_txt;  // packages/odm/geo.txt written
    std::vector<std::string> modes;
  };
  // In place last: it writes into the export.
  const std::vector<std::string> every_mode = {"copy", "link", "none", "in-place"};
  const std::vector<Case> cases = {
      {"UTM 32N at Zurich", "--epsg 32632 --site 47.37 8.54 470", true, false, false, every_mode},
      {"NZTM at Auckland", "--epsg 2193 --site -36.85 174.76 40", true, false, false, every_mode},
      {"Alabama East in metres", "", false, false, true, {"copy"}},
      {"California 3 in US survey feet", "--scenario lcc-usft", false, true, true, {"copy"}},
  };
  const std::string set_by_hand =
      "must be set to that grid, in metres, before building, and only you can name it";
  int n = 0;
  for (const Case& c : cases) {
    const fs::path case_root = root / std::to_string(n++);
    const fs::path exp = case_root / "export";
    ASSERT_TRUE(kestry::testing::generate_export(
        exp, std::string(EXPORT_ARGS) + " " + c.generator_args + " > /dev/null"))
        << c.name;
    for (const std::string& mode : c.modes) {
      SCOPED_TRACE(c.name + ", --images " + mode);
      const fs::path out = case_root / mode;
      const Ran ran = run_kestry("prep " + shell_quote(exp.string()) + " --out " +
                                     shell_quote(out.string()) + " --images " + mode,
                                 case_root);
      ASSERT_EQ(ran.code, 0) << ran.out << ran.err;
      EXPECT_EQ(fs::exists(out / "packages" / "odm" / "geo.txt"), c.geo_txt);
      const std::string readme = read_bytes(out / "README.txt");
      const std::string gis = readme_section(readme, "GIS, RealityScan");
      const std::string odm = readme_section(readme, "OpenDroneMap");
      const std::string metashape = readme_section(readme, "Agisoft Metashape");
      const std::string contextcapture = readme_section(readme, "Bentley ContextCapture");
      for (const std::string* section : {&gis, &odm, &metashape, &contextcapture}) {
        ASSERT_FALSE(section->empty()) << readme;
      }

      EXPECT_EQ(readme.find("1200/3937") != std::string::npos, c.us_feet) << readme;
      EXPECT_EQ(says(gis, "This package converts through 1200/3937"), c.us_feet) << gis;
      EXPECT_EQ(says(gis, "On this metre project there is nothing to convert"), !c.us_feet) << gis;
      EXPECT_EQ(says(odm,
                     "its numbers were converted from this project's US survey foot through the "
                     "exact 1200/3937 rational"),
                c.us_feet)
          << odm;
      EXPECT_EQ(says(odm, "its numbers are the .PosC's own metres, digit for digit"),
                c.geo_txt && !c.us_feet)
          << odm;
      // geo.txt's numbers and columns are spoken of only where there is one.
      EXPECT_EQ(says(odm, "geo.txt is in metres"), c.geo_txt) << odm;
      EXPECT_EQ(says(odm, "Its yaw, pitch and roll columns are zeros"), c.geo_txt) << odm;

      EXPECT_EQ(says(metashape, "The chunk's coordinate system " + set_by_hand), c.outside)
          << metashape;
      EXPECT_EQ(says(metashape,
                     "give CRS_WKT the grid's WKT in place of the LOCAL_CS text there, then run "
                     "the short way"),
                c.outside)
          << metashape;
      EXPECT_EQ(says(contextcapture, "The block's spatial reference system " + set_by_hand),
                c.outside)
          << contextcapture;
      for (const std::string* section : {&metashape, &contextcapture}) {
        EXPECT_EQ(says(*section, "projected grid that Kestry's table does not hold"), c.outside)
            << *section;
      }
      if (c.outside) {
        // The frame the script puts the chunk in, as it names it, until CRS_WKT is given.
        EXPECT_TRUE(says(metashape, "puts the chunk in \"Kestry local grid (metre)\""));
        const fs::path script = out / "packages" / "metashape" / "zo7_prep.py";
        std::string text = read_bytes(script);
        const std::size_t wkt =
            text.find("CRS_WKT = r\"\"\"LOCAL_CS[\"Kestry local grid (metre)\"");
        ASSERT_NE(wkt, std::string::npos);
        EXPECT_TRUE(says(metashape,
                         "Run kestry verify (at the end of this file) after that edit: it checks "
                         "the grid given against the photos' positions."));
        if (mode == "copy") {
          // The edit as printed, with the grid's WKT as PROJ writes it; the re-check then names
          // the grid given, and passes.
          const bool utm = c.name.starts_with("UTM");
          const std::string grid =
              python("import pyproj; print(pyproj.CRS.from_epsg(" +
                     std::string(utm ? "32632" : "2193") + ").to_wkt('WKT1_ESRI'))");
          const std::size_t start = text.find("LOCAL_CS[", wkt);
          const std::size_t end = text.find("\"\"\"", start);
          text.replace(start, end - start, grid.substr(0, grid.find_last_not_of('\n') + 1));
          kestry::testing::write_bytes(script, text);
          const Ran recheck = run_kestry("verify " + shell_quote(out.string()), case_root);
          EXPECT_EQ(recheck.code, 0) << recheck.out << recheck.err;
          EXPECT_TRUE(says(recheck.out,
                           "grid: packages/metashape/zo7_prep.py gives CRS_WKT the grid " +
                               std::string(utm ? "WGS 84 / UTM zone 32N (EPSG 32632)"
                                               : "NZGD2000 / New Zealand Transverse Mercator "
                                                 "2000 (EPSG 2193)") +
                               " in place of the local grid the run wrote"))
              << recheck.out;
          EXPECT_EQ(recheck.err.find("  FAIL "), std::string::npos) << recheck.err;
        }
      }
    }
  }
}

}  // namespace
