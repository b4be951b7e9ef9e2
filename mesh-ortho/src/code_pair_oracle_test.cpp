// A metadata.xml that names its system by a grid's code and its heights' code, "EPSG:h+v" as
// PROJ writes a compound system EPSG holds no code for, and one whose system names no heights:
// the renderer and the tile merger read both alike. Their products and georef files are read
// back with GDAL, and the truth of each pair comes from pyproj.
#include "crs_oracle_support.h"
#include "test_folder.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace mesh_ortho::code_pair_oracle {
namespace {

using kestry::testing::TestFolder;
using namespace mesh_ortho::testing;

// The value of a top-level member of a stats record, its JSON quotes taken off.
std::string stats_text(const std::string& prefix, const std::string& key) {
  const std::string text = read_whole_file(prefix + "_stats.json");
  const auto at = text.find("\n  \"" + key + "\": \"");
  if (at == std::string::npos) return "(absent)";
  const auto start = at + key.size() + 8;
  return text.substr(start, text.find("\",\n", start) - start);
}

// The line of a text file that starts with `head`, without it; "(absent)" where none does.
std::string line_after(const std::string& text, const std::string& head) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(head)) return line.substr(head.size());
  }
  return "(absent)";
}

// What GDAL reads of a .prj: "GRID HEIGHTS", the EPSG codes pyproj finds for the grid and for
// the heights' system of what GDAL made of the file ("-" for no heights), or "unreadable".
std::string gdal_reads_prj(const TestFolder& f, const std::filesystem::path& prj) {
  const Outcome r =
      shell(f,
            quoted(KESTRY_PYTHON) + " -c " +
                quoted("import sys\n"
                       "from osgeo import osr\n"
                       "from pyproj import CRS\n"
                       "osr.UseExceptions()\n"
                       "s = osr.SpatialReference()\n"
                       "try:\n"
                       "    s.SetFromUserInput(open(sys.argv[1]).read())\n"
                       "except RuntimeError:\n"
                       "    print('unreadable'); sys.exit(0)\n"
                       "c = CRS.from_wkt(s.ExportToWkt(['FORMAT=WKT2_2019']))\n"
                       "parts = c.sub_crs_list if c.is_compound else [c]\n"
                       "codes = [str(p.to_epsg(min_confidence=90)) for p in parts] + ['-']\n"
                       "print(codes[0], codes[1])\n") +
                " " + quoted(prj.string()));
  EXPECT_EQ(r.code, 0) << r.err;
  return r.out.substr(0, r.out.find('\n'));
}

// pyproj's parts of a system: "GRID HEIGHTS NAME", the heights' code and name, or "- -" without.
std::string pyproj_parts(const TestFolder& f, const std::string& system) {
  const Outcome r = shell(f,
                          quoted(KESTRY_PYTHON) + " -c " +
                              quoted("import sys\n"
                                     "from pyproj import CRS\n"
                                     "c = CRS.from_user_input(sys.argv[1])\n"
                                     "if c.is_compound:\n"
                                     "    g, h = c.sub_crs_list\n"
                                     "    print(g.to_epsg(), h.to_epsg(), h.name)\n"
                                     "else:\n"
                                     "    print(c.to_epsg(min_confidence=90), '-', '-')\n") +
                              " " + quoted(system));
  EXPECT_EQ(r.code, 0) << r.err;
  return r.out.substr(0, r.out.find('\n'));
}

// `<SRS>EPSG:2056+5728</SRS>` is the compound system PROJ makes of the pair, in both programs,
// as the same system written out as WKT is: the GeoTIFFs keyed to the grid with the heights'
// system in their vertical keys, the .prj files GDAL reads as the grid, georef.prj as the grid
// with its heights, georef.txt naming both. Where nothing names the heights, both programs say
// they are the mesh's own, in one wording; where a system does, they name it alike.
TEST(MeshCodePair, BothProgramsReadAPairAsPROJsCompoundSystem) {
  struct Row {
    std::string label;
    std::string srs;     // as crs_oracle.py setsrs takes it
    std::string truth;   // the system pyproj is asked for its parts
    std::string origin;  // E N; empty: the middle of the grid's area
  };
  const Row rows[] = {
      {"LV95 with LN02 heights as PROJ writes the pair",
       "CODE EPSG:2056+5728",
       "EPSG:2056+5728",
       "2600000 1200000"},
      {"the prefix in lower case", "CODE epsg:2056+5728", "EPSG:2056+5728", ""},
      // Blanks round the plus and after the colon, which PROJ and GDAL read as the pair.
      {"blanks round the plus", "CODE EPSG:2056 + 5728", "EPSG:2056 + 5728", ""},
      {"a blank after the colon", "CODE EPSG: 2056+5728", "EPSG: 2056+5728", ""},
      {"the same system written out", "WKT1_GDAL EPSG:2056+5728", "EPSG:2056+5728", ""},
      {"a grid in US survey feet with metre heights", "CODE EPSG:2229+5703", "EPSG:2229+5703", ""},
      {"a grid that names no heights", "CODE EPSG:2056", "EPSG:2056", ""},
      {"the sample's written-out grid, no heights", "WKT1_ESRI EPSG:32611", "EPSG:32611", ""},
  };
  TestFolder f;
  const auto metadata = make_export(f);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    set_system(f, metadata, row.srs, row.origin);
    std::istringstream truth(pyproj_parts(f, row.truth));
    std::string grid, heights, heights_name;
    truth >> grid >> heights;
    std::getline(truth >> std::ws, heights_name);
    ASSERT_FALSE(grid.empty());

    const std::string n = std::to_string(&row - rows);
    const std::string prefix = (f.path() / "out" / ("pair" + n)).string();
    const Outcome ortho = shell(f,
                                MESH_ORTHO + " --input " + quoted((f.path() / "exp").string()) +
                                    " --output " + quoted(prefix) + " --gsd 1");
    ASSERT_EQ(ortho.code, 0) << ortho.err << ortho.out;
    // The run ends naming the system the products carry, heights and all.
    const std::string carried = line_after(ortho.out, "the products carry ");
    EXPECT_TRUE(carried.starts_with("EPSG:" + grid + ", ")) << ortho.out;
    EXPECT_EQ(carried.find(", with heights on ") != std::string::npos, heights != "-") << carried;
    if (heights != "-") {
      EXPECT_TRUE(
          carried.ends_with(", with heights on " + heights_name + " (EPSG " + heights + ")"))
          << carried;
    }
    const auto read = oracle_read(f, prefix + "_dsm.tif", prefix + "_dsm.prj");
    EXPECT_EQ(read.at("gdal_epsg"), grid);
    const auto vertical = read.find("gdal_vertical_epsg");
    EXPECT_EQ(vertical == read.end() ? "-" : vertical->second, heights);
    EXPECT_EQ(read.at("same"), "True");
    for (const char* product : {".prj", "_dsm.prj"}) {
      EXPECT_EQ(gdal_reads_prj(f, prefix + product), grid + " -") << product;
    }

    const auto merged = f.path() / "out" / ("merged" + n);
    const Outcome merge = shell(f,
                                OBJMERGE + " " + quoted((f.path() / "exp" / "Model").string()) +
                                    " --out " + quoted(merged.string()));
    ASSERT_EQ(merge.code, 0) << merge.err;
    EXPECT_EQ(gdal_reads_prj(f, merged / "georef.prj"), grid + " " + heights);
    const std::string txt = read_whole_file(merged / "georef.txt");
    EXPECT_EQ(line_after(txt, "EPSG: "), grid) << txt;

    // What each program says of the heights: the renderer's record names them, and the merger's
    // Z line starts with the same words.
    const std::string z_datum = stats_text(prefix, "z_datum");
    const std::string z_line = line_after(txt, "Z: ");
    EXPECT_TRUE(z_line.starts_with(z_datum + " ")) << z_line << "\n" << z_datum;
    if (heights == "-") {
      EXPECT_EQ(z_datum, "the mesh's own heights, system not stated");
      EXPECT_EQ(stats_text(prefix, "z_datum_source"), "metadata.xml names no height system");
    } else {
      EXPECT_EQ(z_datum, heights_name);
      EXPECT_TRUE(z_line.starts_with(heights_name + " (EPSG " + heights + ")")) << z_line;
    }
    EXPECT_EQ(z_line.find("ellipsoidal"), std::string::npos) << z_line;
  }
}

// The merger's --wkt-file holding a code pair, blanks and all, as an operator types it: georef.prj
// is PROJ's compound system of it, which GDAL reads as the grid with its heights, and georef.txt
// names both, as for the same pair in metadata.xml.
TEST(MeshCodePair, APairInAWktFileIsReadAsPROJReadsIt) {
  TestFolder f;
  const auto metadata = make_export(f);
  set_system(f, metadata, "none", "2600000 1200000");
  std::istringstream truth(pyproj_parts(f, "EPSG:2056 + 5728"));
  std::string grid, heights, heights_name;
  truth >> grid >> heights;
  std::getline(truth >> std::ws, heights_name);
  ASSERT_EQ(grid, "2056");
  ASSERT_EQ(heights, "5728");
  for (const std::string pair : {"EPSG:2056 + 5728", "EPSG: 2056+5728", "EPSG:2056+\t5728\n"}) {
    SCOPED_TRACE(pair);
    const auto file = f.path() / "system.wkt";
    std::ofstream(file) << pair;
    const auto merged = f.path() / "out" / "merged";
    std::filesystem::remove_all(merged);
    const Outcome merge =
        shell(f,
              OBJMERGE + " " + quoted((f.path() / "exp" / "Model").string()) + " --out " +
                  quoted(merged.string()) + " --wkt-file " + quoted(file.string()));
    ASSERT_EQ(merge.code, 0) << merge.err;
    EXPECT_EQ(gdal_reads_prj(f, merged / "georef.prj"), grid + " " + heights);
    const std::string txt = read_whole_file(merged / "georef.txt");
    EXPECT_EQ(line_after(txt, "EPSG: "), grid) << txt;
    EXPECT_TRUE(line_after(txt, "Z: ").starts_with(heights_name + " (EPSG " + heights + ")"))
        << txt;
  }
}

// An <SRS> or a --wkt-file that holds neither a code, a code pair nor WKT names no system: the
// renderer says so and, given --units, renders the mesh as one with no system of its own and
// writes no .prj; the merger says so and writes no georef.prj. Without --units the renderer's
// refusal says what the <SRS> holds rather than that it names nothing.
TEST(MeshCodePair, TextThatIsNoCodePairOrWktNamesNoSystem) {
  const std::string texts[] = {"UTM 32N", "EPSG 2056", "EPSG:2056 +", "ETRS89 / UTM zone 32N"};
  TestFolder f;
  const auto metadata = make_export(f);
  int n = 0;
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    set_system(f, metadata, "CODE " + text, "500000 5000000");
    const std::string neither =
        "\"" + text + "\", which is neither an EPSG code (EPSG:n), a code pair (EPSG:h+v) nor WKT";
    const std::string prefix = (f.path() / "out" / ("neither" + std::to_string(n))).string();
    const std::string render = MESH_ORTHO + " --input " + quoted((f.path() / "exp").string()) +
                               " --output " + quoted(prefix) + " --gsd 1";
    const Outcome refused = shell(f, render);
    EXPECT_NE(refused.code, 0);
    EXPECT_NE(refused.err.find("metadata.xml names no CRS: its <SRS> holds " + neither),
              std::string::npos)
        << refused.err;
    const Outcome taken = shell(f, render + " --units metres");
    ASSERT_EQ(taken.code, 0) << taken.err << taken.out;
    const std::string said = "metadata.xml's <SRS> holds " + neither + ": it names no coordinate";
    EXPECT_NE(taken.out.find(said + " system, so the mesh is taken as one with no system"),
              std::string::npos)
        << taken.out;
    for (const char* product : {".prj", "_dsm.prj"}) {
      EXPECT_FALSE(std::filesystem::exists(prefix + product)) << product;
    }
    // The merger, from metadata.xml and from a --wkt-file holding the same text.
    const auto file = f.path() / "system.wkt";
    std::ofstream(file) << text;
    for (const bool asserted : {false, true}) {
      SCOPED_TRACE(asserted ? "--wkt-file" : "<SRS>");
      const auto merged = f.path() / "out" / ("merged" + std::to_string(n++));
      const Outcome merge =
          shell(f,
                OBJMERGE + " " + quoted((f.path() / "exp" / "Model").string()) + " --out " +
                    quoted(merged.string()) +
                    (asserted ? " --wkt-file " + quoted(file.string()) : std::string()));
      ASSERT_EQ(merge.code, 0) << merge.err;
      EXPECT_FALSE(std::filesystem::exists(merged / "georef.prj"));
      EXPECT_NE(merge.err.find("georef.prj is not written: "), std::string::npos) << merge.err;
      EXPECT_NE(merge.err.find(" holds " + neither + ", so it names no coordinate system"),
                std::string::npos)
          << merge.err;
      const std::string txt = read_whole_file(merged / "georef.txt");
      EXPECT_EQ(line_after(txt, "EPSG: "), "none (georef.prj is not written)") << txt;
      EXPECT_NE(line_after(txt, "WKT: ").find(neither), std::string::npos) << txt;
    }
  }
}

// A mesh without any system: the merger says of its heights what the renderer's record does.
TEST(MeshCodePair, HeightsOfAMeshWithoutASystemAreSaidAlike) {
  TestFolder f;
  const auto metadata = make_export(f);
  set_system(f, metadata, "none", "1000 2000");
  const std::string prefix = (f.path() / "out" / "local").string();
  const Outcome ortho = shell(f,
                              MESH_ORTHO + " --input " + quoted((f.path() / "exp").string()) +
                                  " --output " + quoted(prefix) + " --gsd 1 --units metres");
  ASSERT_EQ(ortho.code, 0) << ortho.err << ortho.out;
  // The run ends saying its products carry no system and lie nowhere on Earth.
  EXPECT_EQ(line_after(ortho.out, "the products carry "),
            "no coordinate system: no .prj, and no code in their GeoTIFF keys");
  EXPECT_NE(line_after(ortho.out, "their centre, ").find("in the mesh's own frame"),
            std::string::npos)
      << ortho.out;
  const auto merged = f.path() / "out" / "merged";
  const Outcome merge = shell(f,
                              OBJMERGE + " " + quoted((f.path() / "exp" / "Model").string()) +
                                  " --out " + quoted(merged.string()));
  ASSERT_EQ(merge.code, 0) << merge.err;
  const std::string z_datum = stats_text(prefix, "z_datum");
  EXPECT_EQ(z_datum, "the mesh's own heights, system not stated");
  const std::string z_line = line_after(read_whole_file(merged / "georef.txt"), "Z: ");
  EXPECT_TRUE(z_line.starts_with(z_datum + " ")) << z_line;
}

// A pair PROJ makes no compound system of: the renderer refuses it, naming the pair and why,
// rather than saying metadata.xml names no system; given --units it renders and writes no .prj,
// and the merger writes no georef.prj, where each would have held the bare pair GDAL cannot
// read. Every .prj either writes is read by GDAL.
TEST(MeshCodePair, APairPROJCannotMakeWritesNoPrjGDALCannotRead) {
  struct Row {
    std::string srs;
    std::string why;  // a piece of what the refusal and the warning say
  };
  const Row rows[] = {
      {"EPSG:2056+9999", "PROJ's EPSG database holds no coordinate system EPSG:9999."},
      {"EPSG:5728+2056",
       "PROJ makes no compound system of them: EPSG:5728 (LN02 height) is a vertical system of "
       "heights alone, and EPSG:2056 (CH1903+ / LV95) is a projected grid"},
  };
  TestFolder f;
  const auto metadata = make_export(f);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.srs);
    set_system(f, metadata, "CODE " + row.srs, "2600000 1200000");
    const std::string n = std::to_string(&row - rows);
    const std::string prefix = (f.path() / "out" / ("undefined" + n)).string();
    const std::string render = MESH_ORTHO + " --input " + quoted((f.path() / "exp").string()) +
                               " --output " + quoted(prefix) + " --gsd 1";
    const Outcome refused = shell(f, render);
    EXPECT_NE(refused.code, 0);
    EXPECT_NE(refused.err.find("names its CRS as " + row.srs + ", the grid EPSG:"),
              std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find(row.why), std::string::npos) << refused.err;
    EXPECT_FALSE(std::filesystem::exists(prefix + ".tif"));

    const Outcome taken = shell(f, render + " --units metres");
    ASSERT_EQ(taken.code, 0) << taken.err << taken.out;
    for (const char* product : {".prj", "_dsm.prj"}) {
      EXPECT_FALSE(std::filesystem::exists(prefix + product)) << product;
    }

    const auto merged = f.path() / "out" / ("merged" + n);
    const Outcome merge = shell(f,
                                OBJMERGE + " " + quoted((f.path() / "exp" / "Model").string()) +
                                    " --out " + quoted(merged.string()));
    ASSERT_EQ(merge.code, 0) << merge.err;
    EXPECT_FALSE(std::filesystem::exists(merged / "georef.prj"));
    EXPECT_NE(merge.err.find("georef.prj is not written: this delivery names its system as " +
                             row.srs + ", and " + row.why.substr(0, 20)),
              std::string::npos)
        << merge.err;
    const std::string txt = read_whole_file(merged / "georef.txt");
    EXPECT_EQ(line_after(txt, "Z: "), "unknown - PROJ gave no definition of " + row.srs) << txt;
  }
}

}  // namespace
}  // namespace mesh_ortho::code_pair_oracle
