// The merger against outside tools: assimp's reading of the merged model, an independent
// Python check of every face, cmp of the atlases and GDAL's reading of georef.prj.
#include "args.h"
#include "test_support.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>

namespace {

using objmerge::testing::list_files;
using objmerge::testing::read_file;
using objmerge::testing::TempDir;
using objmerge::testing::write_file;

struct Ran {
  int status = -1;
  std::string out;
};

std::string sh_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Runs a shell command; returns its exit status and standard output.
Ran run(const std::string& command) {
  Ran r;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int status = ::pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

using objmerge::testing::PYTHON;
const std::string TOOLS = std::string(KESTRY_SOURCE_DIR) + "/tools/";
using objmerge::testing::OBJMERGE;

// "Faces" and "Vertices" (face corners) as assimp reads a file without post-processing.
std::map<std::string, long> assimp_counts(const std::filesystem::path& obj) {
  const Ran r = run("assimp info " + sh_quote(obj.string()) + " -r 2>/dev/null");
  std::map<std::string, long> out;
  const std::regex line(R"(^(Faces|Vertices|Meshes):\s+(\d+))");
  std::size_t start = 0;
  while (start < r.out.size()) {
    std::size_t end = r.out.find('\n', start);
    if (end == std::string::npos) end = r.out.size();
    std::smatch m;
    const std::string l = r.out.substr(start, end - start);
    if (std::regex_search(l, m, line)) out[m[1]] = std::stol(m[2]);
    start = end + 1;
  }
  return out;
}

class ObjmergeOracle : public ::testing::Test {
 protected:
  void SetUp() override {
    const Ran made = run(PYTHON + " " + sh_quote(TOOLS + "objmerge_fixture.py") + " " +
                         sh_quote(dir.path().string()) + " --tiles 6 --grid 12");
    ASSERT_EQ(made.status, 0);
    model = dir / "Model";
    data = model / "OBJ" / "Data";
  }
  TempDir dir;
  std::filesystem::path model;
  std::filesystem::path data;
};

TEST_F(ObjmergeOracle, MergedModelMatchesItsTiles) {
  const auto out = dir / "merged";
  const Ran merged = run(sh_quote(OBJMERGE) + " " + sh_quote(model.string()) + " --out " +
                         sh_quote(out.string()) + " 2>/dev/null");
  ASSERT_EQ(merged.status, 0);
  EXPECT_EQ(merged.out,
            "objmerge: merged 6 tiles into " + (out / "merged.obj").string() +
                ": 1014 vertices, 1014 texture coordinates, 1728 faces, 6 materials\n");

  // assimp reads as many faces and face corners from the merged file as from all tiles.
  long faces = 0;
  long corners = 0;
  for (const auto& name : list_files(data)) {
    if (!name.ends_with(".obj")) continue;
    auto c = assimp_counts(data / name);
    faces += c["Faces"];
    corners += c["Vertices"];
  }
  auto m = assimp_counts(out / "merged.obj");
  EXPECT_EQ(faces, 1728);
  EXPECT_EQ(m["Faces"], faces);
  EXPECT_EQ(m["Vertices"], corners);

  // Every face, in order, has its tile's positions and texture coordinates.
  const Ran check = run(PYTHON + " " + sh_quote(TOOLS + "objmerge_check.py") + " " +
                        sh_quote(data.string()) + " " + sh_quote((out / "merged.obj").string()));
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_EQ(check.out, "vertices 1014 texture_coordinates 1014 faces 1728\n");

  // The atlases are byte copies.
  int atlases = 0;
  for (const auto& name : list_files(data)) {
    if (!name.ends_with(".jpg")) continue;
    ++atlases;
    const auto base = std::filesystem::path(name).filename();
    EXPECT_EQ(run("cmp " + sh_quote((data / name).string()) + " " + sh_quote((out / base).string()))
                  .status,
              0)
        << name;
  }
  EXPECT_EQ(atlases, 6);

  // GDAL reads georef.prj as the export's CRS.
  const Ran srs = run("gdalsrsinfo -o epsg " + sh_quote((out / "georef.prj").string()) + " 2>&1");
  EXPECT_EQ(srs.status, 0);
  EXPECT_NE(srs.out.find("EPSG:32633"), std::string::npos) << srs.out;
}

TEST_F(ObjmergeOracle, AppliedOriginIsExact) {
  const auto out = dir / "geo";
  ASSERT_EQ(run(sh_quote(OBJMERGE) + " " + sh_quote(model.string()) + " --out " +
                sh_quote(out.string()) + " --apply-origin >/dev/null 2>&1")
                .status,
            0);
  const Ran check =
      run(PYTHON + " " + sh_quote(TOOLS + "objmerge_check.py") + " " + sh_quote(data.string()) +
          " " + sh_quote((out / "geo.obj").string()) + " --origin 500000.5,4000000.25,120.125");
  EXPECT_EQ(check.status, 0) << check.out;
}

TEST_F(ObjmergeOracle, FailuresLeaveNoPartFileAndNoNewOutput) {
  // A write failure: the file-size limit stops the OBJ once its buffer is written out.
  const auto out = dir / "limited";
  const Ran limited = run("bash -c " +
                          sh_quote("trap '' XFSZ; ulimit -f 16; exec " + sh_quote(OBJMERGE) + " " +
                                   sh_quote(model.string()) + " --out " + sh_quote(out.string())) +
                          " 2>&1");
  EXPECT_EQ(limited.status, 1);
  EXPECT_NE(limited.out.find((out / "limited.obj.part").string() + ": File too large"),
            std::string::npos)
      << limited.out;
  for (const auto& name : list_files(out)) {
    EXPECT_FALSE(name.ends_with(".part")) << name;
    EXPECT_FALSE(name.starts_with("limited.")) << name;
  }

  // A refused run: an output folder inside the export creates nothing at all.
  const auto before = list_files(dir.path());
  const Ran refused = run(sh_quote(OBJMERGE) + " " + sh_quote(data.string()) + " --out " +
                          sh_quote((model / "merged").string()) + " 2>&1");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.out.find("is inside the export at"), std::string::npos) << refused.out;
  EXPECT_EQ(list_files(dir.path()), before);
  EXPECT_FALSE(std::filesystem::exists(model / "merged"));

  // No arguments: the help, exactly: the usage text, the version option and the exit codes.
  const Ran usage = run(sh_quote(OBJMERGE));
  EXPECT_EQ(usage.status, 0);
  EXPECT_EQ(usage.out, objmerge::merge_help_text());
  EXPECT_TRUE(usage.out.starts_with(objmerge::MERGE_USAGE));
  const Ran version = run(sh_quote(OBJMERGE) + " --version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "objmerge " + std::string(objmerge::OBJMERGE_VERSION) + "\n");
}

// A model folder that is not there, or is a file, is said to be that, and not to hold no tiles
// (which would send the user looking inside it); nothing is written.
TEST(ObjmergeProgram, AFolderThatIsNotThereIsSaidToBeNotThere) {
  TempDir dir;
  write_file(dir / "a-file", "not a folder");
  const struct {
    std::string name;
    std::filesystem::path model;
    std::string says;
  } cases[] = {
      {"nothing there", dir / "Model", "there is no folder at that path"},
      {"a file", dir / "a-file", "it is a file, not a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Ran ran = run(sh_quote(OBJMERGE) + " " + sh_quote(c.model.string()) + " --out " +
                        sh_quote((dir / "merged").string()) + " 2>&1");
    EXPECT_EQ(ran.status, 1) << ran.out;
    EXPECT_NE(ran.out.find(c.model.string() + ": " + c.says + ". Pick the mesh's Model folder"),
              std::string::npos)
        << ran.out;
    EXPECT_EQ(ran.out.find("holds no OBJ tiles"), std::string::npos) << ran.out;
    EXPECT_EQ(ran.out.find("no metadata.xml"), std::string::npos) << ran.out;
    EXPECT_FALSE(std::filesystem::exists(dir / "merged"));
  }
}

// The sample mesh export a newcomer makes with tools/make_mesh_export.py, the one mesh-ortho
// renders, merges as well: its slope atlas is named with a scale option, which the merged
// library keeps, and assimp reads the merged model with both atlases.
TEST(ObjmergeSample, MergesTheSampleMeshExport) {
  TempDir dir;
  ASSERT_EQ(run(PYTHON + " " + sh_quote(TOOLS + "make_mesh_export.py") + " " +
                sh_quote((dir / "exp").string()))
                .status,
            0);
  const auto model = dir / "exp" / "Model";
  const auto out = dir / "mesh";
  const Ran merged = run(sh_quote(OBJMERGE) + " " + sh_quote(model.string()) + " --out " +
                         sh_quote(out.string()) + " 2>&1");
  ASSERT_EQ(merged.status, 0) << merged.out;
  const std::string mtl = read_file(out / "mesh.mtl");
  EXPECT_NE(mtl.find("\nnewmtl Tile_+001_+000_slope\nmap_Kd -s 1 1 1 slope.jpg\n"),
            std::string::npos)
      << mtl;
  const auto data = model / "OBJ" / "Data";
  for (const auto& [tile, atlas] :
       {std::pair{"Tile_+000_+000", "ground.jpg"}, std::pair{"Tile_+001_+000", "slope.jpg"}}) {
    EXPECT_EQ(run("cmp " + sh_quote((data / tile / atlas).string()) + " " +
                  sh_quote((out / atlas).string()))
                  .status,
              0)
        << atlas;
  }
  long faces = 0;
  for (const char* tile : {"Tile_+000_+000", "Tile_+001_+000"}) {
    faces += assimp_counts(data / tile / (std::string(tile) + ".obj"))["Faces"];
  }
  EXPECT_GT(faces, 0);
  EXPECT_EQ(assimp_counts(out / "mesh.obj")["Faces"], faces);
  // assimp takes the file name after the option, as the atlas copied beside the library.
  const Ran textures = run("assimp info " + sh_quote((out / "mesh.obj").string()) + " 2>&1");
  EXPECT_NE(textures.out.find("slope.jpg"), std::string::npos) << textures.out;
}

}  // namespace

namespace {

// A delivery whose metadata.xml names its system as "EPSG:n": georef.prj is that system as GIS
// programs read a .prj, and georef.txt names the code and spells the system out.
TEST_F(ObjmergeOracle, SystemNamedByCodeReadsBackAsThatCode) {
  const auto metadata = model / "metadata.xml";
  const std::string original = read_file(metadata);
  const auto open = original.find("<SRS>") + 5;
  const auto close = original.find("</SRS>");
  ASSERT_NE(close, std::string::npos);
  for (const char* code :
       {"32611", "26910", "2056", "27700", "2193", "25832", "32711", "3857", "2230"}) {
    SCOPED_TRACE(code);
    std::string xml = original;
    xml.replace(open, close - open, std::string("EPSG:") + code);
    std::ofstream(metadata, std::ios::binary | std::ios::trunc) << xml;
    const auto out = dir / (std::string("code") + code);
    ASSERT_EQ(run(sh_quote(OBJMERGE) + " " + sh_quote(model.string()) + " --out " +
                  sh_quote(out.string()) + " >/dev/null 2>&1")
                  .status,
              0);
    const std::string prj = (out / "georef.prj").string();
    const Ran gdal = run("gdalsrsinfo -o epsg " + sh_quote(prj) + " 2>&1");
    EXPECT_EQ(gdal.status, 0);
    EXPECT_EQ(gdal.out, std::string("\nEPSG:") + code + "\n\n");
    const Ran pyproj = run(PYTHON + " -c " +
                           sh_quote("import sys, pyproj; print(pyproj.CRS(open(sys.argv[1]).read())"
                                    ".to_epsg(min_confidence=90))") +
                           " " + sh_quote(prj));
    EXPECT_EQ(pyproj.out, std::string(code) + "\n");
    const std::string txt = read_file(out / "georef.txt");
    EXPECT_NE(txt.find(std::string("\nEPSG: ") + code + "\n"), std::string::npos) << txt;
    EXPECT_NE(txt.find("\nWKT: PROJCS[\""), std::string::npos) << txt;
    EXPECT_EQ(txt.find("Units: unknown"), std::string::npos) << txt;
  }
}

}  // namespace

namespace {

// A system named by a code EPSG has deprecated is refused naming its replacement: georef.prj
// would hold the deprecated definition, while GDAL reads the code in georef.txt as the
// replacement, which for Monte Mario (Rome) zone 1 lies a thousand kilometres away. A
// --wkt-file naming the replacement takes the delivery through, and GDAL reads georef.prj as it.
TEST_F(ObjmergeOracle, DeprecatedCodeIsRefusedNamingItsReplacement) {
  struct Row {
    std::string label;
    std::string srs;       // the <SRS> text
    std::string wkt_file;  // the --wkt-file text; empty: none
    std::string refusal;   // a piece of it; empty: the merge goes through
    std::string epsg;      // the code GDAL reads georef.prj as
  };
  const Row rows[] = {
      {"named by metadata.xml",
       "EPSG:26591",
       "",
       "metadata.xml names the mesh's system EPSG:26591, and EPSG 26591 (Monte Mario (Rome) / "
       "Italy zone 1) is deprecated: "
       "EPSG replaces it with EPSG 3003 (Monte Mario / Italy zone 1), which GDAL reads in its "
       "place, and which is not the same system",
       ""},
      {"named by the --wkt-file",
       "EPSG:3003",
       "EPSG:26591",
       "--wkt-file names EPSG:26591, and EPSG 26591 (Monte Mario (Rome) / Italy zone 1) is "
       "deprecated",
       ""},
      {"split into several",
       "EPSG:3315",
       "",
       "EPSG 3315 (Katanga 1955 / Katanga TM) is deprecated: EPSG replaces it with 4 codes, none "
       "of them the same system: EPSG 398",
       ""},
      {"corrected with a --wkt-file", "EPSG:26591", "EPSG:3003", "", "3003"},
  };
  const auto metadata = model / "metadata.xml";
  const std::string original = read_file(metadata);
  const auto open = original.find("<SRS>") + 5;
  const auto close = original.find("</SRS>");
  ASSERT_NE(close, std::string::npos);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::string xml = original;
    xml.replace(open, close - open, row.srs);
    std::ofstream(metadata, std::ios::binary | std::ios::trunc) << xml;
    const auto out = dir / ("deprecated" + std::to_string(&row - rows));
    std::string options;
    if (!row.wkt_file.empty()) {
      const auto file = dir / ("system" + std::to_string(&row - rows) + ".wkt");
      write_file(file, row.wkt_file);
      options = " --wkt-file " + sh_quote(file.string());
    }
    const Ran merged = run(sh_quote(OBJMERGE) + " " + sh_quote(model.string()) + " --out " +
                           sh_quote(out.string()) + options + " 2>&1");
    if (!row.refusal.empty()) {
      EXPECT_NE(merged.status, 0);
      EXPECT_NE(merged.out.find(row.refusal), std::string::npos) << merged.out;
      EXPECT_FALSE(std::filesystem::exists(out / "georef.prj"));
      continue;
    }
    ASSERT_EQ(merged.status, 0) << merged.out;
    const Ran gdal =
        run("gdalsrsinfo -o epsg " + sh_quote((out / "georef.prj").string()) + " 2>&1");
    EXPECT_EQ(gdal.out, "\nEPSG:" + row.epsg + "\n\n");
    EXPECT_NE(read_file(out / "georef.txt").find("\nEPSG: " + row.epsg + "\n"), std::string::npos);
  }
}

}  // namespace

namespace {

// A delivery whose <SRS> PROJ takes apart: georef.txt gives the code PROJ identifies for its
// grid (the one mesh-ortho labels the products with), the grid's unit, and for a compound
// system the system of its heights.
TEST_F(ObjmergeOracle, GeorefTxtSaysWhatProjFindsInTheWkt) {
  struct Row {
    std::string label;
    std::string python;  // an expression of pyproj's CRS and GDAL's osr giving the WKT
    std::vector<std::string> lines;
    std::string prj_epsg;  // the code pyproj finds for georef.prj; empty: not asked
  };
  const Row rows[] = {
      {"ESRI's parameter-only UTM 11N",
       "CRS.from_epsg(32611).to_wkt('WKT1_ESRI')",
       {"EPSG: 32611"}},
      {"WKT 2 ending in its ID",
       "CRS.from_epsg(25832).to_wkt('WKT2_2019')",
       {"Units: metre", "EPSG: 25832"}},
      {"a compound of a grid in US feet and metre heights",
       "CRS.from_user_input('EPSG:2229+5703').to_wkt('WKT1_GDAL')",
       {"Units: US survey foot",
        "Z: NAVD88 height (EPSG 5703), in metre - the height part of this WKT's compound system",
        "EPSG: 2229"}},
      {"GDAL's BOUNDCRS of a Gauss-Kruger zone",
       "bound(31467)",
       {"Units: metre",
        "Z: the mesh's own heights, system not stated - no height system is named with the grid",
        "EPSG: 31467"}},
      // A compound system named by its code is read by its parts as its WKT is; EPSG's parts of
      // each code.
      {"a compound code in US feet",
       "'EPSG:8718'",
       {"Units: US survey foot",
        "Z: NAVD88 height (ftUS) (EPSG 6360), in US survey foot - the height part of the "
        "compound system EPSG:8718",
        "EPSG: 2229"},
       "8718"},
      {"a compound code of RD New with NAP",
       "'EPSG:7415'",
       {"Units: metre",
        "Z: NAP height (EPSG 5709), in metre - the height part of the compound system EPSG:7415",
        "EPSG: 28992"},
       "7415"},
      {"a compound code of the British National Grid with ODN",
       "'EPSG:7405'",
       {"Z: ODN height (EPSG 5701), in metre - the height part of the compound system EPSG:7405",
        "EPSG: 27700"},
       "7405"},
  };
  const std::string prelude =
      "from pyproj import CRS\n"
      "from osgeo import osr\n"
      "def bound(code):\n"
      "    s = osr.SpatialReference(); s.ImportFromEPSG(code)\n"
      "    s.SetTOWGS84(598.1, 73.7, 418.2, 0.202, 0.045, -2.455, 6.7)\n"
      "    return s.ExportToWkt(['FORMAT=WKT2_2019'])\n"
      "import sys\n"
      "wkt = ";
  const auto metadata = model / "metadata.xml";
  const std::string original = read_file(metadata);
  const auto open = original.find("<SRS>") + 5;
  const auto close = original.find("</SRS>");
  ASSERT_NE(close, std::string::npos);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const Ran wkt = run(PYTHON + " -c " +
                        sh_quote(prelude + row.python +
                                 "\nsys.stdout.write(wkt.replace('&', '&amp;').replace('<', "
                                 "'&lt;').replace('>', '&gt;').replace('\"', '&quot;'))"));
    ASSERT_EQ(wkt.status, 0);
    std::string xml = original;
    xml.replace(open, close - open, wkt.out);
    std::ofstream(metadata, std::ios::binary | std::ios::trunc) << xml;
    const auto out = dir / ("w" + std::to_string(&row - rows));
    ASSERT_EQ(run(sh_quote(OBJMERGE) + " " + sh_quote(model.string()) + " --out " +
                  sh_quote(out.string()) + " >/dev/null 2>&1")
                  .status,
              0);
    const std::string txt = read_file(out / "georef.txt");
    for (const std::string& line : row.lines) {
      EXPECT_NE(txt.find("\n" + line + "\n"), std::string::npos) << line << "\n" << txt;
    }
    if (!row.prj_epsg.empty()) {
      const Ran pyproj =
          run(PYTHON + " -c " +
              sh_quote("import sys, pyproj; print(pyproj.CRS(open(sys.argv[1]).read())"
                       ".to_epsg(min_confidence=90))") +
              " " + sh_quote((out / "georef.prj").string()));
      EXPECT_EQ(pyproj.out, row.prj_epsg + "\n");
    }
  }
}

// With a PROJ_DATA that points where no proj.db is, an <SRS> of "EPSG:n" has no definition:
// no georef.prj holding the bare code is written, and the warning says why and what to do.
TEST_F(ObjmergeOracle, UnopenedProjDatabaseWritesNoBarePrj) {
  const auto metadata = model / "metadata.xml";
  std::string xml = read_file(metadata);
  const auto open = xml.find("<SRS>") + 5;
  xml.replace(open, xml.find("</SRS>") - open, "EPSG:32611");
  std::ofstream(metadata, std::ios::binary | std::ios::trunc) << xml;
  const auto elsewhere = dir / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  const auto out = dir / "out";
  const Ran r =
      run("PROJ_DATA=" + sh_quote(elsewhere.string()) + " " + sh_quote(OBJMERGE) + " " +
          sh_quote(model.string()) + " --out " + sh_quote(out.string()) + " 2>&1 >/dev/null");
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(std::filesystem::exists(out / "georef.prj"));
  EXPECT_NE(r.out.find("georef.prj is not written: this delivery names its system as EPSG:32611, "
                       "and PROJ could not open its database"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("unset it, or point it at the folder that holds this PROJ's proj.db"),
            std::string::npos)
      << r.out;
  const std::string txt = read_file(out / "georef.txt");
  EXPECT_NE(txt.find("\nEPSG: 32611 (named by this delivery; PROJ could not open its database"),
            std::string::npos)
      << txt;
}

}  // namespace
