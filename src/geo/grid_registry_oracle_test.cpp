// The committed registry table is exactly what the generator makes of the shared EPSG
// parameter table (skipped when that folder is not beside the repository).

#include "geo/grid_registry.h"
#include "geo/oracle_support.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestry {
namespace {

// Binary mode keeps line endings untranslated, so the comparison is byte for byte.
std::string read_all(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Runs the generator into a temporary folder and compares its output with the committed source, so
// a hand edit of the table or an unregenerated change to the source data fails here.
TEST(GridRegistryOracle, CommittedTableIsTheGeneratorOutput) {
  const std::filesystem::path source = KESTRY_SOURCE_DIR;
  const std::filesystem::path shared = source / ".." / "shared";
  if (!std::filesystem::exists(shared / "data" / "grid-registry-source.csv")) {
    GTEST_SKIP() << "no shared/data/grid-registry-source.csv beside the repository";
  }
  OracleFolder folder("registry");
  const std::filesystem::path out = folder.path() / "grid_registry_rows.cpp";
  // Each path is quoted separately so that blanks in it do not split the shell's arguments.
  const std::string command = shell_quote(KESTRY_PYTHON) + " " +
                              shell_quote((source / "tools" / "gen_grid_registry.py").string()) +
                              " " + shell_quote(shared.string()) + " --out " +
                              shell_quote(out.string());
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing both whole files, as EXPECT_EQ
  // would.
  EXPECT_TRUE(read_all(out) == read_all(source / "src" / "geo" / "grid_registry_rows.cpp"))
      << "src/geo/grid_registry_rows.cpp differs from the generator's output; run "
         "tools/gen_grid_registry.py";
}

// Splits one CSV line; a field may be double-quoted (zone names with commas).
std::vector<std::string> csv_fields(const std::string& line) {
  // Starts with one empty field, so an empty line gives one field, and a trailing comma gives an
  // empty last one.
  std::vector<std::string> out(1);
  bool quoted = false;
  for (char c : line) {
    if (c == '"') {
      // Quotes only switch the state and are not kept: `7,"A, B",x` gives 7, then A, B as one
      // field, then x.
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

// Walks the CSV and the compiled table in step, so row order is checked along with the values.
TEST(GridRegistryOracle, CompiledDoublesAreTheSourceDoubles) {
  const std::filesystem::path csv = std::filesystem::path(KESTRY_SOURCE_DIR) / ".." / "shared" /
                                    "data" / "grid-registry-source.csv";
  if (!std::filesystem::exists(csv)) GTEST_SKIP() << "no grid-registry-source.csv";
  std::ifstream file(csv, std::ios::binary);
  std::string line;
  std::getline(file, line);  // header
  std::size_t i = 0;
  for (; std::getline(file, line); ++i) {
    // Stops before the index below could run past the table when the CSV has more rows.
    ASSERT_LT(i, GRID_REGISTRY.size());
    const auto f = csv_fields(line);
    // Four leading fields and the thirteen numbers compared below; the check keeps `f[4 + k]` in
    // range.
    ASSERT_EQ(f.size(), 17u) << line;
    const GridRecord& row = GRID_REGISTRY[i];
    std::string zones(row.zones[0]);
    // The CSV joins a row's two zone names with " | " in one field.
    if (row.zones.size() == 2) zones += " | " + std::string(row.zones[1]);
    EXPECT_EQ(zones, f[1]);
    EXPECT_EQ(row.unsupported_method, f[3]);
    // Must follow the CSV's column order, which ends west, south, east, north, unlike the south,
    // north, west, east of GridRecord.
    const double stored[] = {row.latitude_of_origin,
                             row.central_meridian,
                             row.standard_parallel_1,
                             row.standard_parallel_2,
                             row.scale_factor,
                             row.false_easting,
                             row.false_northing,
                             row.semi_major_axis,
                             row.inverse_flattening,
                             row.west,
                             row.south,
                             row.east,
                             row.north};
    for (std::size_t k = 0; k < 13; ++k) {
      const std::string& text = f[4 + k];
      // NaN has many bit patterns and never equals itself, so it is tested by kind and not by
      // bits.
      if (text == "NaN") {
        EXPECT_TRUE(std::isnan(stored[k])) << "row " << i + 1 << " column " << 4 + k;
      } else {
        // Comparing bits leaves no tolerance and also tells 0.0 from -0.0, which `==` treats as
        // equal.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(stored[k]),
                  std::bit_cast<std::uint64_t>(parse_double(text)))
            << "row " << i + 1 << " column " << 4 + k << ": " << text;
      }
    }
  }
  // Catches a CSV with fewer rows than the table, which the loop alone would let pass.
  EXPECT_EQ(i, GRID_REGISTRY.size());
}

}  // namespace
}  // namespace kestry
