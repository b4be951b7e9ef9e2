// Systems the renderer and the tile merger must keep as they are: grids in a unit of their own
// (Namibia's Lo22 grids in the German legal metre), and PROJ's WKT 1 of a grid whose axes run
// south and west, which carries the code's AUTHORITY but no AXIS. Both programs are run over
// the same tiles; their products are read back with GDAL and pyproj, and every way either
// prints is followed and read back too.
#include "crs_oracle_support.h"
#include "test_folder.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace mesh_ortho::own_unit_oracle {
namespace {

using kestry::testing::TestFolder;
using namespace mesh_ortho::testing;

// The text of a refusal or a log without its last line break.
std::string trimmed(const std::string& text) {
  return text.substr(0, text.find_last_not_of('\n') + 1);
}

// Whether pyproj reads `prj` as putting the numbers E N where `system` (a code as "EPSG:n", or
// a WKT) does, to a centimetre.
bool prj_puts_numbers_on(const TestFolder& f,
                         const std::filesystem::path& prj,
                         const std::string& system,
                         const std::string& e,
                         const std::string& n) {
  const Outcome r =
      shell(f,
            quoted(KESTRY_PYTHON) + " -c " +
                quoted("import sys; from pyproj import CRS, Transformer; "
                       "a = CRS(open(sys.argv[1]).read()); b = CRS.from_user_input(sys.argv[2]); "
                       "t = Transformer.from_crs(a, b, always_xy=True); "
                       "e, n = float(sys.argv[3]), float(sys.argv[4]); "
                       "x, y = t.transform(e, n); print(abs(x - e) < 0.01 and abs(y - n) < 0.01)") +
                " " + quoted(prj.string()) + " " + quoted(system) + " " + e + " " + n);
  EXPECT_EQ(r.code, 0) << r.err;
  return r.out == "True\n";
}

// Products of a grid in the German legal metre keep the mesh's numbers and are keyed and named
// by the grid's code, in both programs: GDAL reads the GeoTIFF as that code, its unit the
// German legal metre, and the corners land within a metre of where the code puts the numbers
// (13.6 parts per million of Windhoek's 2,500 km southing is 34 m); the merger's georef.txt
// names the code and its georef.prj puts the numbers there. --units metres over such a grid is
// the nearest the operator can say, and takes the grid as it is. The grid line, a cut in the
// products' unit and the stats record (read back with Python's json) name the unit the numbers
// are in, not the metre. metadata.xml's <SRS> gives the grid by its code or writes it out, as
// PROJ's WKT 1, ESRI's WKT (which carries no code) or WKT 2: one answer for every form. Grids
// in a foot of their own (the Gold Coast foot, Clarke's foot, Sears' foot) are kept alike, the
// pixel given in metres read in feet.
TEST(OwnUnits, GermanLegalMetreGridsKeepTheirNumbersAndCode) {
  struct Row {
    std::string label;
    std::string form;  // as crs_oracle.py setsrs takes it
    std::uint32_t code;
    std::string lon_lat;
    std::string options;  // besides --gsd 1
    std::string unit = "German legal metre";
    std::string gsd = "1";  // the pixel in that unit, as the grid line writes it
  };
  const std::string feet_gsd = "3.2808398950131235";
  const Row rows[] = {
      {"Lo22/17 at Windhoek", "CODE", 29377, "17.08 -22.57", ""},
      {"Lo22/17 at Windhoek, --units metres", "CODE", 29377, "17.08 -22.57", "--units metres"},
      {"Lo22/17 at Windhoek, a pixel and a box in its unit",
       "CODE",
       29377,
       "17.08 -22.57",
       "--bbox 0 0 40 40 --zcut 50"},
      {"Lo22/17 at Windhoek, a cut in the products' unit",
       "CODE",
       29377,
       "17.08 -22.57",
       "--zcut 50 --zcut-units products"},
      {"Lo22/25 at Katima Mulilo", "CODE", 29385, "24.27 -17.5", ""},
      {"Lo22/17 at Windhoek as PROJ's WKT 1", "WKT1_GDAL", 29377, "17.08 -22.57", ""},
      {"Lo22/17 at Windhoek as ESRI's WKT", "WKT1_ESRI", 29377, "17.08 -22.57", ""},
      {"Lo22/17 at Windhoek as WKT 2", "WKT2_2019", 29377, "17.08 -22.57", ""},
      {"Lo22/17 at Windhoek as ESRI's WKT, --epsg 29377",
       "WKT1_ESRI",
       29377,
       "17.08 -22.57",
       "--epsg 29377"},
      {"Lo22/17 at Windhoek as PROJ's WKT 1, a box in its unit",
       "WKT1_GDAL",
       29377,
       "17.08 -22.57",
       "--bbox 0 0 40 40 --zcut 50"},
      {"Lo22/25 at Katima Mulilo as ESRI's WKT", "WKT1_ESRI", 29385, "24.27 -17.5", ""},
      {"Ghana National Grid at Accra as ESRI's WKT",
       "WKT1_ESRI",
       2136,
       "-0.19 5.6",
       "",
       "Gold Coast foot",
       feet_gsd},
      {"Trinidad Grid at Port of Spain as PROJ's WKT 1",
       "WKT1_GDAL",
       2314,
       "-61.51 10.66",
       "",
       "Clarke's foot",
       feet_gsd},
      {"RSO Borneo (ftSe) at Kota Kinabalu as WKT 2",
       "WKT2_2019",
       29872,
       "116.07 5.98",
       "",
       "British foot (Sears 1922)",
       feet_gsd},
  };
  const std::regex grid_line("\\ngrid \\d+ x \\d+ px at ");
  TestFolder f;
  const auto metadata = make_export(f);
  const auto model = metadata.parent_path();
  std::vector<std::string> pairs;
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const std::string code = std::to_string(row.code);
    const auto [e, north] = point_at(f, row.code, row.lon_lat);
    ASSERT_NO_FATAL_FAILURE(set_system(f, metadata, row.form + " EPSG:" + code, e + " " + north));
    const std::string prefix = (f.path() / "out" / ("g" + std::to_string(n++))).string();
    const Outcome r = shell(f,
                            MESH_ORTHO + " --input " + quoted((f.path() / "exp").string()) +
                                " --output " + quoted(prefix) + " --gsd 1 " + row.options);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("CRS linear unit " + row.unit), std::string::npos) << r.out;
    // Given in metres, the lengths are read in the unit, near a foot converted into feet first.
    const auto lengths = r.out.find("--gsd, --zcut and --bbox are ");
    EXPECT_NE(lengths, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("read in that unit", lengths), std::string::npos) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, grid_line)) << r.out;
    EXPECT_NE(r.out.find(" px at " + row.gsd + " " + row.unit + "/px, x0="), std::string::npos)
        << r.out;
    if (row.options.find("--zcut-units products") != std::string::npos) {
      EXPECT_NE(r.out.find("  --zcut 50 German legal metre, the products' own unit\n"),
                std::string::npos)
          << r.out;
    }
    const Outcome stats =
        shell(f,
              quoted(KESTRY_PYTHON) + " -c " +
                  quoted("import json, sys; r = json.load(open(sys.argv[1])); "
                         "print(r['linear_unit'], r['mesh_linear_unit'], sep='|')") +
                  " " + quoted(prefix + "_stats.json"));
    EXPECT_EQ(stats.out, row.unit + "|" + row.unit + "\n") << stats.err;
    pairs.push_back(code + ":" + prefix);

    const auto merged = f.path() / "out" / ("m" + std::to_string(n++));
    const Outcome merge = shell(
        f, quoted(OBJMERGE) + " " + quoted(model.string()) + " --out " + quoted(merged.string()));
    ASSERT_EQ(merge.code, 0) << merge.err;
    const std::string georef = read_whole_file(merged / "georef.txt");
    EXPECT_NE(georef.find("\nEPSG: " + code + "\n"), std::string::npos) << georef;
    EXPECT_NE(georef.find("\nUnits: " + row.unit + "\n"), std::string::npos) << georef;
    EXPECT_TRUE(prj_puts_numbers_on(f, merged / "georef.prj", "EPSG:" + code, e, north));
  }
  for (const auto& [prefix, a] : agreements(f, pairs)) {
    SCOPED_TRACE(prefix);
    EXPECT_FALSE(a.key_deprecated);
    EXPECT_NE(a.key, "none");
    EXPECT_EQ(a.gdal, a.key);
    EXPECT_LT(a.gdal_apart_m, 1.0);
    EXPECT_LT(a.prj_apart_m, 1.0);
  }
  // GDAL reads the GeoTIFF's unit as the grid's own.
  const Outcome unit = shell(
      f,
      quoted(KESTRY_PYTHON) + " -c " +
          quoted("import sys; from osgeo import gdal; s = gdal.Open(sys.argv[1]).GetSpatialRef(); "
                 "print(s.GetLinearUnitsName(), s.GetLinearUnits())") +
          " " + quoted(pairs[0].substr(pairs[0].find(':') + 1) + ".tif"));
  EXPECT_EQ(unit.out, "German legal metre 1.0000135965\n") << unit.err;
}

// A grid in a unit far from the three (RSO Borneo in British chains) writes no products, and its
// refusal offers a --units only where the numbers, read in that unit on the grid, fit it: over
// numbers in chains none; over numbers in metres at Kuching --units metres alone (read as feet
// they lie 42 km off Sarawak's coast), which, followed, lands where the same grid in metres
// (29873) puts them. The same grid with heights, written out as a
// compound PROJ identifies no code for, is judged on its grid alike.
TEST(OwnUnits, AGridInAFarUnitOffersOnlyTheUnitsTheNumbersFit) {
  struct Row {
    std::string label;
    std::string system;  // as crs_oracle.py setsrs takes it
    std::uint32_t numbers_on;
    std::string lon_lat;  // where they are
    bool metres_offered;
    std::string refusal;  // a piece of it
  };
  const Row rows[] = {
      {"numbers in chains at Kota Kinabalu",
       "CODE EPSG:29871",
       29871,
       "116.07 5.98",
       false,
       "a unit this tool writes no products in"},
      {"numbers in metres at Kuching",
       "CODE EPSG:29871",
       29873,
       "110.35 1.55",
       true,
       "a unit this tool writes no products in"},
      {"a compound written out, numbers in chains",
       "WKT1_GDAL EPSG:29871+5714",
       29871,
       "116.07 5.98",
       false,
       "which this tool does not know"},
      {"a compound written out, numbers in metres",
       "WKT1_GDAL EPSG:29871+5714",
       29873,
       "110.35 1.55",
       true,
       "which this tool does not know"},
  };
  TestFolder f;
  const auto metadata = make_export(f);
  std::vector<std::string> pairs;
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const auto [e, north] = point_at(f, row.numbers_on, row.lon_lat);
    ASSERT_NO_FATAL_FAILURE(set_system(f, metadata, row.system, e + " " + north));
    const auto render = [&](const std::string& options) {
      return render_export(f, "c", n, options);
    };
    const auto [prefix, r] = render("");
    ASSERT_EQ(r.code, 1) << r.out;
    const std::string refusal = trimmed(r.err);
    EXPECT_NE(refusal.find(row.refusal), std::string::npos) << refusal;
    if (!row.metres_offered) {
      EXPECT_EQ(refusal.find("--units"), std::string::npos) << refusal;
      continue;
    }
    EXPECT_NE(refusal.find("with --units metres."), std::string::npos) << refusal;
    for (const char* other : {"--units us-ft", "--units ft"}) {
      EXPECT_EQ(refusal.find(other), std::string::npos) << refusal;
    }
    const auto [followed_prefix, followed] = render("--units metres");
    ASSERT_EQ(followed.code, 0) << followed.err;
    pairs.push_back("29873:" + followed_prefix);
  }
  ASSERT_EQ(pairs.size(), 2u);
  for (const auto& [prefix, a] : agreements(f, pairs)) {
    SCOPED_TRACE(prefix);
    EXPECT_LT(a.prj_apart_m, 1.0);
  }
}

// Where nothing can judge the numbers by their unit (a grid in degrees, by its compound code or
// written out, and a code that is no grid), the refusal names each of the three --units as the
// operator's word for what the numbers are, and each, followed, runs.
TEST(OwnUnits, ARefusalNothingCanJudgeOffersEachUnitAndEachRuns) {
  struct Row {
    std::string label;
    std::string system;   // as crs_oracle.py setsrs takes it
    std::string refusal;  // a piece of it
  };
  const Row rows[] = {
      {"a compound code on a grid in degrees",
       "CODE EPSG:5498",
       "a compound system whose easting and northing are in degree"},
      {"the same written out", "WKT1_GDAL EPSG:4269+5703", "which this tool does not know"},
      {"a code that is no grid", "CODE EPSG:4326", "does not hold as a grid in metres or feet"},
  };
  TestFolder f;
  const auto metadata = make_export(f);
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    ASSERT_NO_FATAL_FAILURE(set_system(f, metadata, row.system, ""));
    const auto [prefix, r] = render_export(f, "j", n, "");
    ASSERT_EQ(r.code, 1) << r.out;
    const std::string refusal = trimmed(r.err);
    EXPECT_NE(refusal.find(row.refusal), std::string::npos) << refusal;
    static const std::regex way("--units [a-z-]+");
    std::vector<std::string> ways;
    for (auto it = std::sregex_iterator(refusal.begin(), refusal.end(), way);
         it != std::sregex_iterator();
         ++it) {
      ways.push_back(it->str());
    }
    EXPECT_EQ(ways, (std::vector<std::string>{"--units metres", "--units us-ft", "--units ft"}))
        << refusal;
    for (const std::string& option : ways) {
      SCOPED_TRACE(option);
      const auto [followed_prefix, followed] = render_export(f, "j", n, option);
      EXPECT_EQ(followed.code, 0) << followed.err;
    }
  }
}

// PROJ's WKT 1 of a grid whose axes run south and west (S-JTSK / Krovak, 5513, and its kin)
// writes no AXIS, so GDAL and PROJ read the text as easting and northing, while its AUTHORITY
// names the code. Over positive S-JTSK numbers as Czech surveys write them, which fit the code
// and lie 2,408 km away read on the text, both programs refuse, each with a way for either
// reading, and every way followed lands where its reading puts the numbers. Over numbers on the
// text, the text is identified anew without its AUTHORITY: the GeoTIFF is keyed with the code
// in force that is its very system (5514 for 5513) and lands there, and georef.txt names it.
TEST(OwnUnits, AnAxislessWkt1OfACodeLandsWhereTheNumbersAre) {
  struct Row {
    std::string label;
    std::uint32_t authority;  // the code the text is PROJ's WKT 1 of
    std::string text_code;    // the code in force that is the text's very system; "" none
    std::uint32_t numbers_on;
    std::string lon_lat;
    bool refused;
  };
  const Row rows[] = {
      {"S-JTSK / Krovak over Czech numbers at Prague", 5513, "5514", 5513, "14.42 50.09", true},
      {"S-JTSK / Krovak over east-north numbers at Prague",
       5513,
       "5514",
       5514,
       "14.42 50.09",
       false},
      {"S-JTSK (Ferro) / Krovak over Czech numbers at Brno",
       2065,
       "5221",
       2065,
       "16.61 49.2",
       true},
      {"S-JTSK (Ferro) / Krovak over east-north numbers at Brno",
       2065,
       "5221",
       5221,
       "16.61 49.2",
       false},
      {"S-JTSK [JTSK03] / Krovak over Slovak numbers at Bratislava",
       8352,
       "8353",
       8352,
       "17.11 48.15",
       true},
      {"S-JTSK [JTSK03] / Krovak over east-north numbers at Bratislava",
       8352,
       "8353",
       8353,
       "17.11 48.15",
       false},
      // The Cassini grids' text mirrors the numbers through the origin: far enough north of it
      // they lie 140 km and more south of the area.
      {"Gusterberg Grid over its numbers at Prague", 8044, "", 8044, "14.42 50.09", true},
      {"St. Stephen Grid over its numbers in Moravia", 8045, "", 8045, "16.6 49.9", true},
  };
  TestFolder f;
  const auto metadata = make_export(f);
  const auto model = metadata.parent_path();
  const std::regex code_way("give --epsg (\\d+)\\.");
  const std::regex own_way("stays on: (--georef .*)\\.$");
  const std::regex merge_code_way("holds EPSG:(\\d+)\\.");
  const std::regex merge_own_way("written out: (.*)$");
  std::vector<std::string> pairs;
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const std::string authority = std::to_string(row.authority);
    const auto [e, north] = point_at(f, row.numbers_on, row.lon_lat);
    ASSERT_NO_FATAL_FAILURE(
        set_system(f, metadata, "WKT1_GDAL EPSG:" + authority, e + " " + north));
    const auto render = [&](const std::string& options) {
      return render_export(f, "k", n, options);
    };
    const auto [prefix, r] = render("");
    const auto merged = f.path() / "out" / ("m" + std::to_string(n++));
    const Outcome merge = shell(
        f, quoted(OBJMERGE) + " " + quoted(model.string()) + " --out " + quoted(merged.string()));
    // One answer.
    EXPECT_EQ(merge.code, r.code) << r.err << "\n" << merge.err;
    if (!row.refused) {
      ASSERT_EQ(r.code, 0) << r.err;
      pairs.push_back(std::to_string(row.numbers_on) + ":" + prefix);
      ASSERT_EQ(merge.code, 0) << merge.err;
      const std::string georef = read_whole_file(merged / "georef.txt");
      EXPECT_NE(georef.find("\nEPSG: " + row.text_code + " ("), std::string::npos) << georef;
      EXPECT_TRUE(prj_puts_numbers_on(f, merged / "georef.prj", "EPSG:" + row.text_code, e, north));
      continue;
    }
    ASSERT_EQ(r.code, 1) << r.out;
    EXPECT_FALSE(std::filesystem::exists(prefix + ".tif"));
    const std::string refusal = trimmed(r.err);
    EXPECT_NE(refusal.find("The numbers fit EPSG " + authority), std::string::npos) << refusal;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(refusal, m, code_way)) << refusal;
    EXPECT_EQ(m[1].str(), authority);
    // The way for numbers on the code lands where the code puts them.
    const auto [on_code, followed] = render("--epsg " + authority);
    EXPECT_EQ(followed.code, 0) << followed.err;
    if (followed.code == 0) pairs.push_back(authority + ":" + on_code);
    // The way for numbers truly on the text lands where the text puts them.
    ASSERT_TRUE(std::regex_search(refusal, m, own_way)) << refusal;
    const auto [on_text, own] = render(m[1].str());
    EXPECT_EQ(own.code, 0) << own.err;
    if (own.code == 0) {
      // The text with its axes written out, as the way gives it, is the text as GDAL reads it.
      const std::string way = m[1].str();
      const auto from = way.find("--georef-wkt '") + 14;
      const std::string axes = way.substr(from, way.size() - 1 - from);
      EXPECT_TRUE(prj_puts_numbers_on(f, on_text + ".prj", axes, e, north));
      if (!row.text_code.empty()) pairs.push_back(row.text_code + ":" + on_text);
    }
    // The merger's ways, followed with --wkt-file.
    ASSERT_EQ(merge.code, 1);
    const std::string merge_refusal = trimmed(merge.err);
    ASSERT_TRUE(std::regex_search(merge_refusal, m, merge_code_way)) << merge_refusal;
    EXPECT_EQ(m[1].str(), authority);
    std::vector<std::pair<std::string, std::string>> held = {
        {"EPSG:" + authority, "EPSG:" + authority}};
    ASSERT_TRUE(std::regex_search(merge_refusal, m, merge_own_way)) << merge_refusal;
    held.push_back({m[1].str(), m[1].str()});
    for (const auto& [file_text, system] : held) {
      const auto file = f.path() / "out" / ("way" + std::to_string(n++) + ".wkt");
      std::ofstream(file, std::ios::binary | std::ios::trunc) << file_text;
      const auto out = f.path() / "out" / ("w" + std::to_string(n++));
      const Outcome way = shell(f,
                                quoted(OBJMERGE) + " " + quoted(model.string()) + " --out " +
                                    quoted(out.string()) + " --wkt-file " + quoted(file.string()));
      EXPECT_EQ(way.code, 0) << way.err;
      if (way.code == 0) {
        EXPECT_TRUE(prj_puts_numbers_on(f, out / "georef.prj", system, e, north));
      }
    }
  }
  for (const auto& [prefix, a] : agreements(f, pairs)) {
    SCOPED_TRACE(prefix);
    EXPECT_FALSE(a.key_deprecated);
    EXPECT_NE(a.key, "none");
    EXPECT_NE(a.key, "32767");
    EXPECT_LT(a.gdal_apart_m, 1.0) << a.gdal;
    EXPECT_LT(a.prj_apart_m, 1.0);
  }
}

}  // namespace
}  // namespace mesh_ortho::own_unit_oracle
