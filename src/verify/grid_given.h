#pragma once

// README.txt of a package whose Easting/Northing lie on a grid outside Kestry's table asks the
// operator to give packages/metashape/zo7_prep.py's CRS_WKT that grid's WKT in place of the local
// grid the run wrote there. The re-check takes that one edit for what it is, not for a changed
// file, and holds the grid given to the package's own numbers: frames.csv's latitude and
// longitude, put through it, must land on their Easting/Northing.

#include "manifest/manifest.h"
#include "verify/verify_report.h"
#include "verify/way_on.h"

#include <filesystem>
#include <optional>
#include <string>

namespace kestry {

// How far frames.csv's latitude/longitude may land from their Easting/Northing on the grid
// given: on the grid the numbers are on they land within the rounding of their digits, while the
// zone next door puts them hundreds of kilometres off.
inline constexpr double GRID_GIVEN_MISS_M = 0.005;

struct GridGiven {
  // The grid given, as PROJ names it, with its EPSG code where PROJ finds one: "SIRGAS 2000 /
  // UTM zone 23S (EPSG 31983)".
  std::string grid;
  // Where the grid holds: the line that names it and says how close the frames land.
  std::optional<std::string> holds;
  // Where it does not: what is wrong with it, naming the script, and what to give instead.
  std::optional<Finding> failure;
};

// What the script of a class-B package is, when the run wrote its CRS_WKT as the local grid and
// the file there now is that file with another CRS_WKT value alone: put the run's value back and
// its bytes are the ones the manifest records. None for any other file, for the script as the
// run wrote it, and for one changed elsewhere too (or whose value no Python string literal
// spells), which stays a changed file.
[[nodiscard]] std::optional<GridGiven> grid_given(const std::filesystem::path& package,
                                                  const Manifest& manifest,
                                                  const WrittenFile& recorded);

// Each run the report offers writes the script with the local grid again: its way on says that
// the new script needs the grid given (`grid`) again.
void say_grid_needed_again(VerifyReport& report, const std::string& grid);

}  // namespace kestry
