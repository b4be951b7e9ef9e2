// The mesh-ortho program end to end on generated exports, read back with GDAL's tools.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/platform.h"
#include "test_folder.h"

namespace mesh_ortho {
namespace {

using testing::one_line;
using testing::Outcome;
using testing::read_whole_file;
using testing::shell;
using testing::TestFolder;

const std::string MESH_ORTHO = std::string(KESTRY_BINARY_DIR) + "/bin/mesh-ortho";

std::string value_at(const std::filesystem::path& tif, double e, double n) {
  const auto out = kestry::run_program({"gdallocationinfo", "-valonly", "-geoloc", tif.string(),
                                        std::to_string(e), std::to_string(n)});
  EXPECT_TRUE(out.has_value());
  return out ? out->standard_output : "";
}

// An --input folder that is not there, or is a file, is said to be that, and not to hold no
// metadata.xml (which would send the user looking inside it); nothing is written.
TEST(MeshOrthoProgram, AnInputThatIsNotAFolderIsSaidToBeThat) {
  TestFolder f;
  f.mkdir("out");
  {
    std::ofstream file(f.path() / "a-file");
    file << "not a folder";
  }
  const struct {
    std::string name;
    std::filesystem::path input;
    std::string says;
  } cases[] = {
      {"nothing there", f.path() / "Model", "there is no folder at that path"},
      {"a file", f.path() / "a-file", "it is a file, not a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = shell(f,
                         MESH_ORTHO + " --input '" + c.input.string() + "' --output '" +
                             (f.path() / "out" / "site").string() + "' --gsd 0.25");
    EXPECT_NE(r.code, 0);
    EXPECT_NE(r.err.find(c.input.string() + ": " + c.says +
                         ". Give the mesh export's folder, the one that holds metadata.xml"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("no metadata.xml"), std::string::npos) << r.err;
    EXPECT_TRUE(std::filesystem::is_empty(f.path() / "out"));
  }
}

TEST(MeshOrthoProgram, RendersTheAnalyticExport) {
  TestFolder f;
  ASSERT_EQ(std::system((std::string(KESTRY_PYTHON) + " '" + KESTRY_SOURCE_DIR +
                         "/tools/make_mesh_export.py' '" + (f.path() / "exp").string() + "'")
                            .c_str()),
            0);
  f.mkdir("out");
  const auto r =
      shell(f,
            MESH_ORTHO + " --input '" + (f.path() / "exp").string() + "' --output '" +
                (f.path() / "out" / "site").string() + "' --gsd 0.25 --nearest --threads 0");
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
  EXPECT_EQ(read_whole_file(f.path() / "out" / "site.tfw"),
            "0.2500000000\n0.0\n0.0\n-0.2500000000\n1000.1250000000\n2015.8750000000\n");
  const std::string stats = read_whole_file(f.path() / "out" / "site_stats.json");
  EXPECT_TRUE(stats.starts_with("{\n  \"width\": 64,\n  \"height\": 64,\n  \"gsd\": 0.25,\n"
                                "  \"x0\": 1000.0,\n  \"y1\": 2016.0,\n  \"linear_unit\": "
                                "\"metre\",\n"))
      << stats;
  // PROJ finds the WKT to be WGS 84 / UTM zone 11N.
  EXPECT_NE(stats.find("  \"epsg\": 32611,\n"), std::string::npos);
  EXPECT_NE(stats.find("  \"filter\": \"nearest\",\n"), std::string::npos);
  EXPECT_NE(stats.find("  \"covered_pixels\": 3264,\n  \"coverage\": 0.796875,\n"),
            std::string::npos);
  EXPECT_NE(stats.find("    \"triangles\": 428,\n    \"drawn\": 420,\n"), std::string::npos);
  const std::string listgeo = read_whole_file(f.path() / "out" / "site.prj");
  EXPECT_TRUE(listgeo.starts_with("PROJCS[\"WGS_1984_UTM_Zone_11N\""));

  // The same run with one thread writes the same image bytes.
  const auto one = shell(f, MESH_ORTHO + " --input '" + (f.path() / "exp").string() +
                                "' --output '" + (f.path() / "out" / "one").string() +
                                "' --gsd 0.25 --nearest --threads 1");
  ASSERT_EQ(one.code, 0) << one.err;
  EXPECT_EQ(read_whole_file(f.path() / "out" / "one.tif"), read_whole_file(f.path() / "out" / "site.tif"));
  EXPECT_EQ(read_whole_file(f.path() / "out" / "one_dsm.tif"), read_whole_file(dsm));
}

// The GeoTIFF keys name the export's system by its code where PROJ finds one; a WKT PROJ can
// neither identify nor take apart (a projection it does not know) goes into the .prj files
// only, which GDAL's GeoTIFF reader does not read: the run says so before its closing lines,
// and asks for no code where none exists.
TEST(MeshOrthoProgram, SaysWhenTheGeoTiffNamesNoCoordinateSystem) {
  TestFolder f;
  ASSERT_EQ(std::system((std::string(KESTRY_PYTHON) + " '" + KESTRY_SOURCE_DIR +
                         "/tools/make_mesh_export.py' '" + (f.path() / "exp").string() + "'")
                            .c_str()),
            0);
  f.mkdir("out");
  const auto metadata = f.path() / "exp" / "Model" / "metadata.xml";
  const std::string xml = read_whole_file(metadata);
  const std::string unknown_method = [&] {
    std::string text = xml;
    const auto at = text.find("Transverse_Mercator");
    text.replace(at, std::string("Transverse_Mercator").size(), "Kestry_Private_Projection");
    return text;
  }();
  // A Hotine oblique Mercator of a site's own: PROJ reads it, but EPSG has no code for it and
  // GeoTIFF keys have no way to spell it.
  const std::string hotine = [&] {
    std::string text = xml;
    const auto open = text.find("<SRS>") + 5;
    text.replace(open,
                 text.find("</SRS>") - open,
                 "PROJCS[&quot;Site Hotine&quot;,GEOGCS[&quot;GCS_unknown&quot;,DATUM[&quot;"
                 "D_Unknown_based_on_GRS80_ellipsoid&quot;,SPHEROID[&quot;GRS_1980&quot;,"
                 "6378137.0,298.257222101]],PRIMEM[&quot;Greenwich&quot;,0.0],UNIT[&quot;Degree&"
                 "quot;,0.0174532925199433]],PROJECTION[&quot;Rectified_Skew_Orthomorphic_Center&"
                 "quot;],PARAMETER[&quot;False_Easting&quot;,804671.0],PARAMETER[&quot;"
                 "False_Northing&quot;,0.0],PARAMETER[&quot;Scale_Factor&quot;,0.99984],"
                 "PARAMETER[&quot;Azimuth&quot;,-36.975],PARAMETER[&quot;Longitude_Of_Center&"
                 "quot;,102.25],PARAMETER[&quot;Latitude_Of_Center&quot;,4.0],PARAMETER[&quot;"
                 "XY_Plane_Rotation&quot;,-36.87],UNIT[&quot;Meter&quot;,1.0]]");
    return text;
  }();
  const std::string base = MESH_ORTHO + " --input '" + (f.path() / "exp").string() + "' --gsd 1";
  const auto note = [&](const std::string& p, const std::string& name) {
    return "note: the GeoTIFF keys of " + p + ".tif and " + p +
           "_dsm.tif carry no coordinate system. The export's WKT names \"" + name +
           "\", which has no EPSG code in PROJ's database and whose projection GeoTIFF keys "
           "cannot spell out, so it went into " +
           p + ".prj and " + p +
           "_dsm.prj alone, which GDAL's GeoTIFF reader does not read: a GIS shows the rasters in "
           "an unnamed frame until it is given the system of the .prj files\n";
  };
  struct Row {
    std::string prefix;
    std::string metadata;
    std::string note;       // empty: none
    std::string gdal_says;  // in gdalinfo's report of the GeoTIFF
  };
  const auto out = [&](const char* name) { return (f.path() / "out" / name).string(); };
  const Row rows[] = {
      {"p",
       unknown_method,
       note(out("p"), "Synthetic / Local TM"),
       "Coordinate System is:\nENGCRS[\"unnamed\""},
      {"h", hotine, note(out("h"), "Site Hotine"), "Coordinate System is:\nENGCRS[\"unnamed\""},
      {"e", xml, "", "Coordinate System is:\nPROJCRS[\"WGS 84 / UTM zone 11N\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.prefix);
    f.write("exp/Model/metadata.xml", row.metadata);
    const std::string prefix = (f.path() / "out" / row.prefix).string();
    const auto r = shell(f, base + " --output '" + prefix + "'");
    ASSERT_EQ(r.code, 0) << r.err;
    if (!row.note.empty()) {
      EXPECT_NE(r.out.find(row.note), std::string::npos) << r.out;
    }
    EXPECT_EQ(r.out.find("note: the GeoTIFF keys") != std::string::npos, !row.note.empty())
        << r.out;
    // No code exists to ask for.
    EXPECT_EQ(r.out.find("--epsg CODE"), std::string::npos) << r.out;
    // The run still closes with the summary, the z disclosure, and the products' system and
    // place.
    const auto wrote = r.out.rfind("\nwrote ");
    ASSERT_NE(wrote, std::string::npos);
    EXPECT_EQ(std::count(r.out.begin() + static_cast<std::ptrdiff_t>(wrote) + 1, r.out.end(), '\n'),
              4)
        << r.out;
    EXPECT_NE(r.out.find("\nthe products carry ", wrote), std::string::npos) << r.out;
    const auto info = kestry::run_program({"gdalinfo", prefix + ".tif"});
    ASSERT_TRUE(info.has_value());
    EXPECT_NE(info->standard_output.find(row.gdal_says), std::string::npos)
        << info->standard_output;
  }
}

void make_sample(const TestFolder& f) {
  ASSERT_EQ(std::system((std::string(KESTRY_PYTHON) + " '" + KESTRY_SOURCE_DIR +
                         "/tools/make_mesh_export.py' '" + (f.path() / "exp").string() + "'")
                            .c_str()),
            0);
}

// PROJ's own answer to whether a .prj and an EPSG code are one system: projection,
// parameters, datum and unit.
bool proj_says_same(const std::filesystem::path& prj, const std::string& code) {
  const char* script =
      "import sys, pyproj\n"
      "a = pyproj.CRS(open(sys.argv[1]).read())\n"
      "b = pyproj.CRS.from_user_input(sys.argv[2])\n"
      "print('same' if a.equals(b, ignore_axis_order=True) else 'different')\n";
  const auto out = kestry::run_program({KESTRY_PYTHON, "-c", script, prj.string(), code});
  EXPECT_TRUE(out.has_value());
  return out && out->standard_output == "same\n";
}

// The sample export's WKT is a metre Transverse Mercator on WGS 84 with the parameters of UTM
// zone 11N. A code goes into the GeoTIFF keys only when it is that system; a code of another
// unit or projection is refused naming both, where PROJ agrees that they differ.
TEST(MeshOrthoProgram, TheGeoTiffCodeIsTheSystemOfThePrj) {
  TestFolder f;
  make_sample(f);
  f.mkdir("out");
  // The export's own WKT as PROJ reads it, entities undone.
  {
    std::string xml = read_whole_file(f.path() / "exp" / "Model" / "metadata.xml");
    const auto open = xml.find("<SRS>") + 5;
    std::string wkt = xml.substr(open, xml.find("</SRS>") - open);
    for (std::size_t at; (at = wkt.find("&quot;")) != std::string::npos;) wkt.replace(at, 6, "\"");
    f.write("reference.prj", wkt);
  }
  struct Row {
    std::string epsg;          // as typed
    std::string code;          // as PROJ takes it
    std::string refusal_start;  // empty: accepted
    std::string gdal_says;
    std::string listgeo_says;
  };
  const Row rows[] = {
      {"32611", "EPSG:32611", "", "PROJCRS[\"WGS 84 / UTM zone 11N\"", "PCS_WGS84_UTM_zone_11N"},
      {"EPSG:32611",
       "EPSG:32611",
       "",
       "PROJCRS[\"WGS 84 / UTM zone 11N\"",
       "PCS_WGS84_UTM_zone_11N"},
      // The same grid on NAD83: another datum, another system.
      {"epsg:26911",
       "EPSG:26911",
       "error: --epsg 26911 is NAD83 / UTM zone 11N, but the export's system is \"Synthetic / "
       "Local TM\", and PROJ finds them different systems (the datum is North American Datum "
       "1983 in EPSG 26911 and World Geodetic System 1984 in the export's system; the ellipsoid "
       "is GRS 1980 (semi-major axis 6378137 m, inverse flattening 298.257222101) in EPSG 26911 "
       "and WGS 84 (semi-major axis 6378137 m, inverse flattening 298.257223563) in the export's "
       "system), and the GeoTIFFs would name one system and their .prj files another. That "
       "system is EPSG 32611: give --epsg 32611, or leave --epsg out.\n",
       "",
       ""},
      {"6557",
       "EPSG:6557",
       "error: --epsg 6557 is NAD83(2011) / Oregon GIC Lambert (ft), a grid in international "
       "feet, but this mesh's coordinates are metres on WGS 84 / UTM zone 11N (EPSG 32611)",
       "",
       ""},
      {"26910",
       "EPSG:26910",
       "error: --epsg 26910 is NAD83 / UTM zone 10N, but the export's system is \"Synthetic / "
       "Local TM\", and PROJ finds them different systems",
       "",
       ""},
      {"2992",  // NAD83 / Oregon GIC Lambert (ft): no metre twin to offer
       "EPSG:2992",
       "error: --epsg 2992 is NAD83 / Oregon GIC Lambert (ft), a grid in international feet",
       "",
       ""},
      {"26929",  // NAD83 / Alabama East: a metre Transverse Mercator elsewhere
       "EPSG:26929",
       "error: --epsg 26929 is NAD83 / Alabama East, but the export's system is \"Synthetic / "
       "Local TM\"",
       "",
       ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.epsg);
    const auto out = f.path() / "out" / ("p" + std::to_string(&row - rows));
    const auto r = shell(f, MESH_ORTHO + " --input '" + (f.path() / "exp" / "Model").string() +
                                "' --output '" + out.string() + "' --gsd 1 --epsg " + row.epsg);
    EXPECT_EQ(proj_says_same(f.path() / "reference.prj", row.code), row.refusal_start.empty());
    if (!row.refusal_start.empty()) {
      EXPECT_EQ(r.code, 1);
      EXPECT_TRUE(r.err.starts_with(row.refusal_start)) << r.err;
      EXPECT_FALSE(std::filesystem::exists(out.string() + ".tif"));
      continue;
    }
    ASSERT_EQ(r.code, 0) << r.err;
    const auto info = kestry::run_program({"gdalinfo", out.string() + ".tif"});
    ASSERT_TRUE(info.has_value());
    EXPECT_NE(info->standard_output.find("Coordinate System is:\n" + row.gdal_says),
              std::string::npos)
        << info->standard_output;
    const auto geo = kestry::run_program({"listgeo", out.string() + "_dsm.tif"});
    ASSERT_TRUE(geo.has_value());
    // listgeo names the code and spells out its projection from its own tables.
    EXPECT_NE(geo->standard_output.find("ProjectedCSTypeGeoKey (Short,1): " + row.listgeo_says),
              std::string::npos)
        << geo->standard_output;
    EXPECT_NE(geo->standard_output.find("ProjNatOriginLongGeoKey: -117.000000"),
              std::string::npos)
        << geo->standard_output;
    EXPECT_NE(geo->standard_output.find("ProjLinearUnitsGeoKey (Short,1): Linear_Meter"),
              std::string::npos)
        << geo->standard_output;
    EXPECT_TRUE(proj_says_same(out.string() + ".prj", row.code));
  }
}

// An export whose metadata.xml names its system as "EPSG:n" renders without --units or
// --epsg: its GeoTIFFs carry n and its .prj files n's WKT, which PROJ reads as n.
TEST(MeshOrthoProgram, ExportNamingItsSystemByCode) {
  TestFolder f;
  make_sample(f);
  f.mkdir("out");
  const auto metadata = f.path() / "exp" / "Model" / "metadata.xml";
  std::string xml = read_whole_file(metadata);
  const auto open = xml.find("<SRS>") + 5;
  xml.replace(open, xml.find("</SRS>") - open, "EPSG:32611");
  f.write("exp/Model/metadata.xml", xml);
  const auto out = f.path() / "out" / "site";
  const auto r = shell(f, MESH_ORTHO + " --input '" + (f.path() / "exp" / "Model").string() +
                              "' --output '" + out.string() + "' --gsd 1");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\nCRS linear unit metre (declared by metadata.xml as EPSG:32611, a grid "
                       "in metres by PROJ's EPSG database); "),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("note: "), std::string::npos) << r.out;
  const auto info = kestry::run_program({"gdalinfo", out.string() + ".tif"});
  ASSERT_TRUE(info.has_value());
  EXPECT_NE(info->standard_output.find("Coordinate System is:\nPROJCRS[\"WGS 84 / UTM zone 11N\""),
            std::string::npos)
      << info->standard_output;
  const auto geo = kestry::run_program({"listgeo", out.string() + ".tif"});
  ASSERT_TRUE(geo.has_value());
  EXPECT_NE(geo->standard_output.find("ProjectedCSTypeGeoKey (Short,1): PCS_WGS84_UTM_zone_11N"),
            std::string::npos)
      << geo->standard_output;
  for (const char* prj : {".prj", "_dsm.prj"}) {
    EXPECT_TRUE(proj_says_same(out.string() + prj, "EPSG:32611")) << prj;
  }
}

// The geotransform's origin and pixel size as GDAL reads them, and the unit it names.
struct GdalGrid {
  double x0 = 0, y1 = 0, gsd = 0;
  std::string unit;
};
GdalGrid gdal_grid(const TestFolder& f, const std::filesystem::path& tif) {
  const char* script =
      "import sys\n"
      "from osgeo import gdal\n"
      "d = gdal.Open(sys.argv[1])\n"
      "t = d.GetGeoTransform()\n"
      "print(repr(t[0]), repr(t[3]), repr(t[1]), d.GetSpatialRef().GetLinearUnitsName())\n";
  const auto r =
      shell(f, std::string(KESTRY_PYTHON) + " -c '" + script + "' '" + tif.string() + "'");
  EXPECT_EQ(r.code, 0) << r.err;
  GdalGrid g;
  std::istringstream words(r.out);
  words >> g.x0 >> g.y1 >> g.gsd;
  std::getline(words >> std::ws, g.unit);
  return g;
}

// --units says what the mesh's numbers are and converts nothing: the help and the page on the
// products say so, and a mesh in metres given --units us-ft keeps its numbers, now read as US
// survey feet, on a grid 3.28 times coarser in those numbers.
TEST(MeshOrthoProgram, UnitsStatesTheMeshsUnitAndConvertsNothing) {
  TestFolder f;
  const std::string says = "An assertion about the export, not a request to convert it";
  const auto help = shell(f, MESH_ORTHO + " --help");
  EXPECT_NE(one_line(help.out).find(says), std::string::npos) << help.out;
  const std::string page =
      one_line(read_whole_file(std::filesystem::path(KESTRY_SOURCE_DIR) / "docs/mesh-products.md"));
  EXPECT_NE(page.find("`--units metres|us-ft|ft` is an assertion about the export, not a request "
                      "to convert it: it says what the numbers in the OBJ already are"),
            std::string::npos);
  EXPECT_NE(page.find("`--units us-ft` on a mesh in metres writes a raster 3.28 times too small"),
            std::string::npos);

  make_sample(f);
  f.mkdir("out");
  const auto run = [&](const std::string& name, const std::string& units) {
    const auto r = shell(f,
                         MESH_ORTHO + " --input '" + (f.path() / "exp").string() + "' --output '" +
                             (f.path() / "out" / name).string() + "' --gsd 0.25 " + units);
    EXPECT_EQ(r.code, 0) << r.err;
    return gdal_grid(f, f.path() / "out" / (name + ".tif"));
  };
  const GdalGrid metres = run("m", "");
  const GdalGrid feet = run("ft", "--units us-ft");
  EXPECT_EQ(metres.unit, "metre");
  EXPECT_EQ(feet.unit, "US survey foot");
  // The same numbers, each a foot where it was a metre: nothing was converted.
  EXPECT_NEAR(feet.x0, metres.x0, feet.gsd);
  EXPECT_NEAR(feet.y1, metres.y1, feet.gsd);
  EXPECT_DOUBLE_EQ(feet.gsd, 0.25 * 3937.0 / 1200.0);
}

// What a newcomer types: a folder for --output, a code with its EPSG: prefix, a negative GSD.
// Each is a refused command line, which exits 2 as the help says, and writes nothing.
TEST(MeshOrthoProgram, OutputNamesAndValuesAsTyped) {
  TestFolder f;
  make_sample(f);
  f.mkdir("ortho");
  const std::string base =
      MESH_ORTHO + " --input '" + (f.path() / "exp" / "Model").string() + "' --gsd 1";
  const std::string ortho = (f.path() / "ortho").string();
  struct Row {
    std::string options;
    int code;
    std::string err;
  };
  const Row rows[] = {
      {" --output '" + ortho + "/'",
       2,
       "error: --output " + ortho + "/ ends in a folder, not a file name, so the products would "
       "be hidden files named .tif, _dsm.tif and so on. --output is a folder and a file name: "
       "--output " + ortho + "/site writes " + ortho + "/site.tif, " + ortho +
       "/site_dsm.tif and their side files.\n"},
      {" --output '" + ortho + "'",
       2,
       "error: --output " + ortho + " is an existing folder, but --output is a folder and a "
       "file name: the products would be written beside that folder as " + ortho +
       ".tif and so on, not into it. To write into it, add a name: --output " + ortho +
       "/site writes " + ortho + "/site.tif, " + ortho + "/site_dsm.tif and their side files.\n"},
      {" --output ''",
       2,
       "error: --output is empty; it is a folder and a file name for the products. For "
       "instance, --output ortho/site writes ortho/site.tif, ortho/site_dsm.tif and their side "
       "files.\n"},
      {" --output '" + ortho + "/missing/site'",
       2,
       "error: the output prefix " + ortho + "/missing/site names the folder " + ortho +
       "/missing for its products, which is not an existing folder. Create it, or choose an "
       "output prefix in an existing folder.\n"},
      {" --output '" + (f.path() / "exp" / "Model" / "site").string() + "'",
       2,
       "error: the output prefix " + (f.path() / "exp" / "Model" / "site").string() +
       " lies inside the mesh export " + (f.path() / "exp" / "Model").string() +
       "; nothing is ever written into an export. Choose an output folder outside it.\n"},
      {" --output '" + ortho + "/site' --bbox 0 0 1 1 --bbox 0 0 1 1",
       2,
       "error: --bbox takes exactly four numbers (MINX MINY MAXX MAXY), not 8\n"},
      {" --output '" + ortho + "/site' --epsg EPSG:x",
       2,
       "error: invalid value 'EPSG:x' for '--epsg <CODE>': an EPSG code is digits, written "
       "26911 or EPSG:26911\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.options);
    const auto r = shell(f, base + row.options);
    EXPECT_EQ(r.code, row.code);
    EXPECT_TRUE(r.err.starts_with(row.err)) << r.err;
    EXPECT_TRUE(std::filesystem::is_empty(f.path() / "ortho"));
  }
  const auto gsd = shell(f, MESH_ORTHO + " --input in --output out/site --gsd -1");
  EXPECT_EQ(gsd.code, 2);
  EXPECT_TRUE(gsd.err.starts_with(
      "error: invalid value '-1' for '--gsd <METRES>': the GSD is the size of one pixel on the "
      "ground, so it must be a positive finite number of metres, such as 0.05 for 5 cm "
      "pixels\n"))
      << gsd.err;

  const auto written = shell(f, base + " --output '" + ortho + "/site' --epsg EPSG:32611");
  ASSERT_EQ(written.code, 0) << written.err;
  const auto geo = kestry::run_program({"listgeo", ortho + "/site.tif"});
  ASSERT_TRUE(geo.has_value());
  EXPECT_NE(geo->standard_output.find("ProjectedCSTypeGeoKey (Short,1): PCS_WGS84_UTM_zone_11N"),
            std::string::npos)
      << geo->standard_output;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(f.path() / "ortho")) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"site.prj",
                                      "site.tfw",
                                      "site.tif",
                                      "site_dsm.prj",
                                      "site_dsm.tfw",
                                      "site_dsm.tif",
                                      "site_stats.json"}));
}

TEST(MeshOrthoProgram, RefusalsAndHelp) {
  TestFolder f;
  f.write("exp/metadata.xml", "<SRSOrigin>0,0,0</SRSOrigin>");
  f.write("exp/Data/t/t.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nusemtl m\nf 1/1 2/1 3/1\n");
  f.mkdir("out");
  const std::string base = MESH_ORTHO + " --input '" + (f.path() / "exp").string() + "' --output '" +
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

  const auto help = shell(f, MESH_ORTHO + " --help");
  EXPECT_EQ(help.code, 0);
  EXPECT_TRUE(help.out.starts_with(
      "True-ortho and DSM rasters rendered from a textured OBJ mesh export\n\nUsage: mesh-ortho "
      "[OPTIONS] --input <DIR> --output <PREFIX> --gsd <METRES>\n"));
  const auto version = shell(f, MESH_ORTHO + " --version");
  EXPECT_EQ(version.out, "mesh-ortho 0.1.0\n");
}

}  // namespace
}  // namespace mesh_ortho
