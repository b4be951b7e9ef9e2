// A system an export declares is read the same whatever form it comes in: pyproj writes each
// code out in PROJ's WKT 1, ESRI's WKT and WKT 2, and each text is read as that code; a grid in
// a unit of its own near the metre or a foot stands as its code, any other text as written.

#include "geo/declared_system.h"

#include "geo/epsg_catalog.h"
#include "geo/oracle_support.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace kestry {
namespace {

TEST(DeclaredSystem, EveryFormIsReadAsItsCode) {
  struct Row {
    std::uint32_t code;
    std::string form;
    std::optional<std::uint32_t> read_as;
    bool stands_as_code;  // srs_in_decided_form gives "EPSG:code"
  };
  const std::vector<Row> rows = {
      {29377, "WKT1_GDAL", 29377, true},
      {29377, "WKT1_ESRI", 29377, true},
      {29377, "WKT2_2019", 29377, true},
      {29385, "WKT1_ESRI", 29385, true},
      {2136, "WKT1_ESRI", 2136, true},    // the Gold Coast foot
      {2314, "WKT1_GDAL", 2314, true},    // Clarke's foot
      {29872, "WKT2_2019", 29872, true},  // Sears' foot
      {32633, "WKT1_ESRI", 32633, false},
      {2263, "WKT1_GDAL", 2263, false},
      // PROJ's WKT 1 of S-JTSK / Krovak has no axes: the text is another system than the 5513
      // its AUTHORITY names, and PROJ finds no code the very system of the text as written.
      {5513, "WKT1_GDAL", std::nullopt, false},
      // Far from the three units: kept as written, its unit refused by name.
      {29871, "WKT1_ESRI", 29871, false},
  };
  OracleFolder folder("declared-system");
  std::string input;
  for (const Row& row : rows) input += std::to_string(row.code) + "\t" + row.form + "\n";
  const auto texts = folder.run_python("forms", input);
  ASSERT_EQ(texts.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(std::to_string(row.code) + " as " + row.form);
    EXPECT_EQ(declared_system_code(texts[i]), row.read_as);
    EXPECT_EQ(srs_in_decided_form(texts[i]),
              row.stands_as_code ? "EPSG:" + std::to_string(row.code) : texts[i]);
  }
  // The code as CoPre writes it, and no system at all.
  EXPECT_EQ(declared_system_code(" epsg:29377 "), 29377u);
  EXPECT_EQ(srs_in_decided_form("EPSG:29377"), "EPSG:29377");
  EXPECT_EQ(declared_system_code("local"), std::nullopt);
  EXPECT_EQ(declared_system_code(""), std::nullopt);
  EXPECT_EQ(srs_in_decided_form("local"), "local");
}

// A grid and its heights named by their codes, as PROJ writes the pair: "EPSG:h+v", the prefix
// in any letter case, blanks after the colon and round the plus, is a pair wherever pyproj reads
// the text as one, and none where it does not; a pair stands as the compound system PROJ makes
// of it. A single code is read where pyproj reads it as that code.
TEST(DeclaredSystem, ACodePairIsRecognisedByItsForm) {
  const std::vector<std::string> texts = {
      "EPSG:2056+5728",
      " epsg:2056+5728\n",
      "EPSG:2056 + 5728",
      "EPSG: 2056+5728",
      "EPSG:\t2056 +\t5728 ",
      "EPSG :2056+5728",
      "EPSG:2056 5728",
      "EPSG:2056",
      "EPSG: 2056",
      "EPSG :2056",
      "2056+5728",
      "EPSG:2056+",
      "EPSG:2056+5728+5729",
      "ESRI:2056+5728",
  };
  OracleFolder folder("code-pair");
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    // pyproj's reading of the text as typed: "2056 5728" for the pair, "2056" for the code,
    // "none" where it reads no system.
    const auto raw = folder.path() / "raw.txt";
    std::ofstream(raw, std::ios::binary) << text;
    const std::string read_raw =
        shell_quote(KESTRY_PYTHON) + " -c " +
        shell_quote(
            "import sys\nfrom pyproj import CRS\n"
            "try:\n    c = CRS(open(sys.argv[1]).read())\n"
            "except Exception:\n    print('none'); sys.exit(0)\n"
            "print(*[p.to_epsg() for p in c.sub_crs_list] if c.is_compound else [c.to_epsg()])") +
        " " + shell_quote(raw.string()) + " > " + shell_quote((folder.path() / "raw").string());
    ASSERT_EQ(std::system(read_raw.c_str()), 0);
    std::string truth;
    std::getline(std::ifstream(folder.path() / "raw"), truth);
    const auto pair = parse_code_pair(text);
    const auto code = parse_named_code(text);
    EXPECT_EQ(pair   ? fmt::format("{} {}", pair->horizontal, pair->vertical)
              : code ? std::to_string(*code)
                     : std::string("none"),
              truth);
    if (!pair) {
      EXPECT_EQ(srs_in_decided_form(text), text);
      continue;
    }
    // pyproj reads the text it stands as as the very system it makes of the pair, part by part.
    const auto wkt = folder.path() / "pair.wkt";
    std::ofstream(wkt, std::ios::binary) << srs_in_decided_form(text);
    const std::string command =
        shell_quote(KESTRY_PYTHON) + " -c " +
        shell_quote(
            "import sys\nfrom pyproj import CRS\nc = CRS(open(sys.argv[1]).read())\n"
            "print(c.equals(CRS('EPSG:2056+5728')), *[p.to_epsg() for p in "
            "c.sub_crs_list])") +
        " " + shell_quote(wkt.string()) + " > " + shell_quote((folder.path() / "read").string());
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream read(folder.path() / "read");
    std::string said;
    std::getline(read, said);
    EXPECT_EQ(said, "True 2056 5728");
  }
}

}  // namespace
}  // namespace kestry
