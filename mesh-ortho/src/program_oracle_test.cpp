// The mesh-ortho program end to end on generated exports, read back with GDAL's tools.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

#include "base/platform.h"
#include "test_folder.h"

namespace mesh_ortho {
namespace {

using testing::TestFolder;

const std::string PROGRAM = std::string(KESTRY_BINARY_DIR) + "/bin/mesh-ortho";

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

// Runs a command line through the shell with both streams captured in files.
Outcome shell(const TestFolder& f, const std::string& command) {
  const auto out = f.path() / "stdout.txt";
  const auto err = f.path() / "stderr.txt";
  const int status =
      std::system((command + " >'" + out.string() + "' 2>'" + err.string() + "'").c_str());
  return Outcome{WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_all(out), read_all(err)};
}

std::string value_at(const std::filesystem::path& tif, double e, double n) {
  const auto out = kestry::run_program({"gdallocationinfo", "-valonly", "-geoloc", tif.string(),
                                        std::to_string(e), std::to_string(n)});
  EXPECT_TRUE(out.has_value());
  return out ? out->standard_output : "";
}

TEST(MeshOrthoProgram, RendersTheAnalyticExport) {
  TestFolder f;
  ASSERT_EQ(std::system((std::string(KESTRY_PYTHON) + " '" + KESTRY_SOURCE_DIR +
                         "/tools/make_mesh_export.py' '" + (f.path() / "exp").string() + "'")
                            .c_str()),
            0);
  f.mkdir("out");
  const auto r = shell(f, PROGRAM + " --input '" + (f.path() / "exp").string() + "' --output '" +
                              (f.path() / "out" / "site").string() +
                              "' --gsd 0.25 --nearest --threads 0 --epsg 0");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("2 tile(s) under ")) << r.out;
  EXPECT_NE(r.out.find("\ngrid 64 x 64 px at 0.25 metre/px, x0=1000.000 y1=2016.000\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("\nwrote 7 file(s); grid 64 x 64 px, coverage 79.6875%, 2 tile(s), parse "),
            std::string::npos);
  const auto dsm = f.path() / "out" / "site_dsm.tif";
  // Origin z 50: ground 50, roof 53, the slope 50.5 + 0.25 (x - 10) at x = 13.125.
  EXPECT_EQ(value_at(dsm, 1000.125, 2015.875), "50\n");
  EXPECT_EQ(value_at(dsm, 1006.125, 2005.875), "53\n");
  EXPECT_EQ(value_at(dsm, 1013.125, 2011.875), "51.28125\n");
  EXPECT_EQ(value_at(dsm, 1012.625, 2015.875), "nan\n");  // between ground and slope
  EXPECT_EQ(read_all(f.path() / "out" / "site.tfw"),
            "0.2500000000\n0.0\n0.0\n-0.2500000000\n1000.1250000000\n2015.8750000000\n");
  const std::string stats = read_all(f.path() / "out" / "site_stats.json");
  EXPECT_TRUE(stats.starts_with("{\n  \"width\": 64,\n  \"height\": 64,\n  \"gsd\": 0.25,\n"
                                "  \"x0\": 1000.0,\n  \"y1\": 2016.0,\n  \"linear_unit\": "
                                "\"metre\",\n"))
      << stats;
  EXPECT_NE(stats.find("  \"epsg\": null,\n"), std::string::npos);  // --epsg 0 names nothing
  EXPECT_NE(stats.find("  \"filter\": \"nearest\",\n"), std::string::npos);
  EXPECT_NE(stats.find("  \"covered_pixels\": 3264,\n  \"coverage\": 0.796875,\n"),
            std::string::npos);
  EXPECT_NE(stats.find("    \"triangles\": 428,\n    \"drawn\": 420,\n"), std::string::npos);
  const std::string listgeo = read_all(f.path() / "out" / "site.prj");
  EXPECT_TRUE(listgeo.starts_with("PROJCS[\"Synthetic / Local TM\""));

  // The same run with one thread writes the same image bytes.
  const auto one = shell(f, PROGRAM + " --input '" + (f.path() / "exp").string() +
                                "' --output '" + (f.path() / "out" / "one").string() +
                                "' --gsd 0.25 --nearest --threads 1");
  ASSERT_EQ(one.code, 0) << one.err;
  EXPECT_EQ(read_all(f.path() / "out" / "one.tif"), read_all(f.path() / "out" / "site.tif"));
  EXPECT_EQ(read_all(f.path() / "out" / "one_dsm.tif"), read_all(dsm));
}

// Without --epsg the export's WKT goes into the .prj files only, which GDAL's GeoTIFF reader
// does not read: the run says so before its closing lines and names --epsg, and with --epsg
// GDAL finds the system in the GeoTIFF itself.
TEST(MeshOrthoProgram, SaysWhenTheGeoTiffNamesNoCoordinateSystem) {
  TestFolder f;
  ASSERT_EQ(std::system((std::string(KESTRY_PYTHON) + " '" + KESTRY_SOURCE_DIR +
                         "/tools/make_mesh_export.py' '" + (f.path() / "exp").string() + "'")
                            .c_str()),
            0);
  f.mkdir("out");
  const std::string base = PROGRAM + " --input '" + (f.path() / "exp").string() + "' --gsd 1";
  const std::string p = (f.path() / "out" / "p").string();
  const std::string note =
      "note: the GeoTIFF keys of " + p + ".tif and " + p +
      "_dsm.tif carry no coordinate system. The export's WKT names \"Synthetic / Local TM\", and "
      "it went into " + p + ".prj and " + p +
      "_dsm.prj, which GDAL's GeoTIFF reader does not read, so a GIS shows the rasters in an "
      "unnamed frame. Run again with --epsg CODE, the EPSG code of that system, to put it in the "
      "GeoTIFFs\n";
  struct Row {
    std::string prefix;
    std::string options;
    bool noted;
    std::string gdal_says;  // in gdalinfo's report of the GeoTIFF
  };
  // GDAL reads the .tif alone: without a code it finds an unnamed frame, never the WKT's name.
  const Row rows[] = {
      {"p", "", true, "Coordinate System is:\nENGCRS[\"unnamed\""},
      {"e", " --epsg 26910", false, "Coordinate System is:\nPROJCRS[\"NAD83 / UTM zone 10N\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.options);
    const std::string prefix = (f.path() / "out" / row.prefix).string();
    const auto r = shell(f, base + " --output '" + prefix + "'" + row.options);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.find(note) != std::string::npos, row.noted) << r.out;
    EXPECT_EQ(r.out.find("note: the GeoTIFF keys") != std::string::npos, row.noted) << r.out;
    // The run still closes with the summary and the z disclosure.
    const auto wrote = r.out.rfind("\nwrote ");
    ASSERT_NE(wrote, std::string::npos);
    EXPECT_EQ(std::count(r.out.begin() + static_cast<std::ptrdiff_t>(wrote) + 1, r.out.end(), '\n'),
              2)
        << r.out;
    const auto info = kestry::run_program({"gdalinfo", prefix + ".tif"});
    ASSERT_TRUE(info.has_value());
    EXPECT_NE(info->standard_output.find(row.gdal_says), std::string::npos)
        << info->standard_output;
    EXPECT_EQ(info->standard_output.find("Synthetic / Local TM"), std::string::npos)
        << info->standard_output;
  }
}

TEST(MeshOrthoProgram, RefusalsAndHelp) {
  TestFolder f;
  f.write("exp/metadata.xml", "<SRSOrigin>0,0,0</SRSOrigin>");
  f.write("exp/Data/t/t.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nusemtl m\nf 1/1 2/1 3/1\n");
  f.mkdir("out");
  const std::string base = PROGRAM + " --input '" + (f.path() / "exp").string() + "' --output '" +
                           (f.path() / "out" / "p").string() + "' --gsd 0.1";
  const auto no_unit = shell(f, base);
  EXPECT_EQ(no_unit.code, 1);
  EXPECT_TRUE(no_unit.err.starts_with("error: this export's metadata.xml names no CRS")) << no_unit.err;
  EXPECT_TRUE(std::filesystem::is_empty(f.path() / "out"));

  const auto twice = shell(f, base + " --output elsewhere");
  EXPECT_EQ(twice.code, 2);
  EXPECT_TRUE(twice.err.starts_with(
      "error: the argument '--output <PREFIX>' cannot be used multiple times\n\nUsage: mesh-ortho"))
      << twice.err;

  const auto ok = shell(f, base + " --units metres");
  EXPECT_EQ(ok.code, 0) << ok.err;
  EXPECT_TRUE(std::filesystem::exists(f.path() / "out" / "p.tif"));
  EXPECT_FALSE(std::filesystem::exists(f.path() / "out" / "p.prj"));  // no WKT, no .prj

  const auto help = shell(f, PROGRAM + " --help");
  EXPECT_EQ(help.code, 0);
  EXPECT_TRUE(help.out.starts_with(
      "True-ortho and DSM rasters rendered from a textured OBJ mesh export\n\nUsage: mesh-ortho "
      "[OPTIONS] --input <DIR> --output <PREFIX> --gsd <METRES>\n"));
  const auto version = shell(f, PROGRAM + " --version");
  EXPECT_EQ(version.out, "mesh-ortho 0.1.0\n");
}

}  // namespace
}  // namespace mesh_ortho
