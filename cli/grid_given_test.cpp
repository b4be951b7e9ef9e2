// A class-B package on a grid outside Kestry's table (SIRGAS 2000 / UTM zone 23S at São Paulo,
// written by pyproj) whose Metashape script is given its grid as README.txt asks: the re-check
// takes that one edit for what it is and holds the grid given to frames.csv's own numbers, by
// the WKT texts PROJ and pyproj write. The right grid passes and is named; the zone next door
// fails with how far it puts the photos, as pyproj measures it; any other change to the script
// stays a changed file; the edited script builds on the grid under the Metashape stand-in; a
// run the re-check offers says the new script needs the grid again, and runs as printed; a
// class-A script's CRS_WKT stays held to what the run wrote.

#include "cli_test_support.h"
#include "project/generated_export.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using kestry::testing::command_output;
using kestry::testing::follow_command;
using kestry::testing::offered_command;
using kestry::testing::process_scratch_folder;
using kestry::testing::python;
using kestry::testing::Ran;
using kestry::testing::read_bytes;
using kestry::testing::run_kestry;
using kestry::testing::says;
using kestry::testing::shell_quote;
using kestry::testing::write_bytes;

constexpr const char* SAO_PAULO = "--epsg 31983 --site -23.55 -46.63 760";
constexpr const char* SCRIPT = "packages/metashape/zo7_prep.py";

// A system's WKT as the operator copies it: projinfo's WKT 2 over many lines, or pyproj's.
std::string projinfo_wkt(const std::string& code) {
  std::string text = command_output("projinfo -q -o WKT2_2019 EPSG:" + code);
  return text.substr(0, text.find_last_not_of('\n') + 1);
}
std::string pyproj_wkt(const std::string& code, const std::string& version) {
  std::string text =
      python("import pyproj; print(pyproj.CRS.from_epsg(" + code + ").to_wkt('" + version + "'))");
  return text.substr(0, text.find_last_not_of('\n') + 1);
}

// The script with the LOCAL_CS text inside CRS_WKT's r"""...""" replaced by `wkt`, as README.txt
// says.
std::string with_grid(std::string script, const std::string& wkt) {
  const std::size_t line = script.find("\nCRS_WKT = r\"\"\"LOCAL_CS[");
  EXPECT_NE(line, std::string::npos);
  if (line == std::string::npos) return script;
  const std::size_t start = script.find("LOCAL_CS[", line);
  const std::size_t end = script.find("\"\"\"", start);
  return script.replace(start, end - start, wkt);
}

// The largest distance, in metres, between frames.csv's Easting/Northing and its latitude and
// longitude put through EPSG `code` from its own geographic system, by pyproj.
double pyproj_largest_miss_m(const fs::path& package, const std::string& code) {
  return std::stod(
      python("import csv, math, pyproj\n"
             "crs = pyproj.CRS.from_epsg(" +
             code +
             ")\n"
             "t = pyproj.Transformer.from_crs(crs.geodetic_crs, crs, always_xy=True)\n"
             "worst = 0.0\n"
             "for row in csv.DictReader(open(" +
             shell_quote((package / "frames.csv").string()) +
             ")):\n"
             "    e, n = t.transform(float(row['lon']), float(row['lat']))\n"
             "    worst = max(worst, math.hypot(e - float(row['X']), n - float(row['Y'])))\n"
             "print(repr(worst))"));
}

std::string km_text(double metres) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f km", metres / 1000.0);
  return text;
}

TEST(KestryGridGiven, TheGridGivenAsReadmeSaysIsHeldToThePackagesNumbers) {
  const fs::path root = process_scratch_folder("grid_given");
  const fs::path exp = root / "export";
  const fs::path package = root / "package";
  ASSERT_TRUE(kestry::testing::generate_export(
      exp, std::string(kestry::testing::SMALL_EXPORT_ARGS) + " " + SAO_PAULO + " > /dev/null"));
  const Ran made = run_kestry(
      "prep " + shell_quote(exp.string()) + " --out " + shell_quote(package.string()), root);
  ASSERT_EQ(made.code, 0) << made.out << made.err;
  EXPECT_TRUE(says(read_bytes(package / "README.txt"),
                   "Run kestry verify (at the end of this file) after that edit: it checks the "
                   "grid given against the photos' positions."));
  const fs::path script = package / SCRIPT;
  const std::string as_written = read_bytes(script);
  const std::string sirgas_23s = "SIRGAS 2000 / UTM zone 23S (EPSG 31983)";
  const std::string given = "packages/metashape/zo7_prep.py gives CRS_WKT the grid ";
  const std::string changed =
      "FAILED: verification failed: packages/metashape/zo7_prep.py: the file is not the one the "
      "run wrote";
  const std::string give_instead =
      "give CRS_WKT the WKT of the grid the export's Easting/Northing are on";
  const double next_zone_m = pyproj_largest_miss_m(package, "31982");
  ASSERT_GT(next_zone_m, 100000.0);

  struct Case {
    std::string name;
    std::string script;
    int code;
    std::vector<std::string> says;
  };
  const std::vector<Case> cases = {
      {"31983 as projinfo writes it",
       with_grid(as_written, projinfo_wkt("31983")),
       0,
       {"PASS", "  grid: " + given + sirgas_23s + " in place of the local grid the run wrote"}},
      {"31983 as pyproj writes ESRI's WKT 1",
       with_grid(as_written, pyproj_wkt("31983", "WKT1_ESRI")),
       0,
       {"PASS", "  grid: " + given + sirgas_23s + " in place of the local grid the run wrote"}},
      {"31982, the zone next door",
       with_grid(as_written, projinfo_wkt("31982")),
       1,
       {"FAILED: verification failed: packages/metashape/zo7_prep.py: CRS_WKT gives the grid "
        "SIRGAS 2000 / UTM zone 22S (EPSG 31982) in place of the local grid the run wrote, and "
        "that grid puts the photos up to " +
            km_text(next_zone_m) + " from their Easting/Northing",
        give_instead}},
      {"31983 with another line of the script changed",
       kestry::testing::replaced(with_grid(as_written, projinfo_wkt("31983")),
                                 "\nMS_FRAME = \"as_written\"\n",
                                 "\nMS_FRAME = \"local_grid\"\n"),
       1,
       {changed}},
      {"31983 with code put after it",
       with_grid(as_written, projinfo_wkt("31983") + "\"\"\"\nimport os\nX = r\"\"\""),
       1,
       {changed}},
      {"a geographic system",
       with_grid(as_written, projinfo_wkt("4674")),
       1,
       {"CRS_WKT gives SIRGAS 2000 (EPSG 4674) in place of the local grid the run wrote, which "
        "PROJ reads as a geographic system in degrees of latitude and longitude, not a projected "
        "grid",
        give_instead}},
      {"a grid in US survey feet",
       with_grid(as_written, projinfo_wkt("2263")),
       1,
       {"and its unit is US survey feet where this project's Easting/Northing are in metres",
        give_instead}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(script, c.script);
    const Ran recheck = run_kestry("verify " + shell_quote(package.string()), root);
    EXPECT_EQ(recheck.code, c.code) << recheck.out << recheck.err;
    for (const std::string& words : c.says) {
      EXPECT_TRUE(says(recheck.out, words)) << words << "\n" << recheck.out;
    }
    // The grid is judged once, and nothing else of the package fails.
    EXPECT_EQ(recheck.err.find("  FAIL ", recheck.err.find("  FAIL ") + 1), std::string::npos)
        << recheck.err;
    if (c.code == 0) {
      // The largest miss is said, and is within the bar.
      const std::size_t at = recheck.out.find("lands within ");
      ASSERT_NE(at, std::string::npos) << recheck.out;
      EXPECT_LE(std::stod(recheck.out.substr(at + 13)), 5.0) << recheck.out;
    }
  }

  // The script given 31983 builds the orthomosaic on that grid under the Metashape stand-in.
  const std::string edited = with_grid(as_written, projinfo_wkt("31983"));
  const fs::path alone = root / "script alone";
  fs::create_directories((alone / SCRIPT).parent_path());
  write_bytes(alone / SCRIPT, edited);
  const std::string stand_in =
      "EXPECTED_GRID='SIRGAS 2000 / UTM zone 23S' " + std::string(KESTRY_PYTHON) + " " +
      shell_quote(std::string(KESTRY_SOURCE_DIR) + "/src/emit/metashape_script_check.py") +
      " run " + shell_quote(alone.string()) + " grid_as_given";
  const Ran built = kestry::testing::run_command(stand_in, root);
  EXPECT_EQ(built.code, 0) << stand_in << "\n" << built.out << built.err;

  // A re-check that offers a run, for a package given its grid: the new script needs it again.
  write_bytes(script, edited);
  fs::remove(package / "footprints.kml");
  const Ran offered = run_kestry("verify " + shell_quote(package.string()), root);
  EXPECT_EQ(offered.code, 1) << offered.out;
  EXPECT_TRUE(says(offered.out,
                   "its packages/metashape/zo7_prep.py has the local grid in CRS_WKT again and "
                   "needs the same grid again, " +
                       sirgas_23s + ", given as its README.txt says"))
      << offered.out;
  const std::size_t at = offered.out.find(": kestry prep ");
  ASSERT_NE(at, std::string::npos) << offered.out;
  const std::string command = offered_command(offered.out, at + 2);
  // The package's folder holds the script changed since its run: the run goes into a fresh one.
  EXPECT_TRUE(says(offered.out, "into a fresh folder")) << offered.out;
  const Ran remade = follow_command(command, root);
  ASSERT_EQ(remade.code, 0) << command << "\n" << remade.out << remade.err;
  const fs::path fresh = fs::path(package.string() + "-again");
  ASSERT_TRUE(fs::exists(fresh / SCRIPT)) << command;
  EXPECT_NE(read_bytes(fresh / SCRIPT).find("\nCRS_WKT = r\"\"\"LOCAL_CS["), std::string::npos);
}

// A class-A script's CRS_WKT is the grid the run identified: another text there is a changed
// file, as before.
TEST(KestryGridGiven, AClassAScriptStaysHeldToTheGridTheRunWrote) {
  const fs::path root = process_scratch_folder("grid_given_class_a");
  const fs::path exp = root / "export";
  const fs::path package = root / "package";
  ASSERT_TRUE(kestry::testing::generate_export(
      exp, std::string(kestry::testing::SMALL_EXPORT_ARGS) + " > /dev/null"));
  const Ran made = run_kestry("prep " + shell_quote(exp.string()) + " --out " +
                                  shell_quote(package.string()) + " --for metashape",
                              root);
  ASSERT_EQ(made.code, 0) << made.out << made.err;
  const fs::path script = package / SCRIPT;
  std::string text = read_bytes(script);
  const std::size_t line = text.find("\nCRS_WKT = r\"\"\"PROJCS[");
  ASSERT_NE(line, std::string::npos);
  const std::size_t start = text.find("PROJCS[", line);
  text.replace(start, text.find("\"\"\"", start) - start, projinfo_wkt("31983"));
  write_bytes(script, text);
  const Ran recheck = run_kestry("verify " + shell_quote(package.string()), root);
  EXPECT_EQ(recheck.code, 1) << recheck.out;
  EXPECT_TRUE(recheck.out.starts_with(
      "FAILED: verification failed: packages/metashape/zo7_prep.py: the file is not the one the "
      "run wrote"))
      << recheck.out;
  EXPECT_EQ(recheck.out.find("grid: "), std::string::npos) << recheck.out;
}

}  // namespace
