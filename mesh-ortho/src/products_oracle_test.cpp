// The products read back with GDAL, libtiff's tiffdump, listgeo and gdalsrsinfo.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>

#include "base/platform.h"
#include "products.h"
#include "test_folder.h"

namespace mesh_ortho {
namespace {

using testing::TestFolder;

// Runs a program and returns its standard output. A program that cannot be started and one that
// ends with a non-zero code are both recorded as failures without ending the test. The empty
// string returned when there is no result keeps `out` from being dereferenced, and the searches
// for expected text then fail too.
std::string run(const std::vector<std::string>& argv) {
  const auto out = kestry::run_program(argv);
  EXPECT_TRUE(out.has_value());
  if (!out) return "";
  EXPECT_EQ(out->exit_code, 0) << argv[0] << ": " << out->standard_output;
  return out->standard_output;
}

// Binary mode keeps line endings as they are on disk, so texts can be compared byte for byte. A
// file that cannot be opened reads as an empty string.
std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Fills in only the fields that follow from the grid and leaves the rest at their defaults. The
// tests here read the images, the .prj and the world files, not the stats record.
RenderRecord record_for(const OrthoGrid& g) {
  RenderRecord r;
  r.width = g.width;
  r.height = g.height;
  r.gsd = g.gsd;
  r.x0 = g.x0;
  r.y1 = g.y1;
  return r;
}

// Holds no EPSG code of its own and no line break between its parts. The test below writes it as
// the .prj, compares that file with it byte for byte, and has gdalsrsinfo find the code from the
// definition alone.
constexpr const char* WKT =
    "PROJCS[\"WGS 84 / UTM zone 11N\",GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS "
    "84\",6378137,298.257223563]],PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]],"
    "PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"latitude_of_origin\",0],PARAMETER["
    "\"central_meridian\",-117],PARAMETER[\"scale_factor\",0.9996],PARAMETER[\"false_easting\","
    "500000],PARAMETER[\"false_northing\",0],UNIT[\"metre\",1]]";

TEST(ProductsOracle, GdalReadsBackTheRasters) {
  TestFolder f;
  // Several strips in both images, noise that fills the LZW table, and every kind of height.
  OrthoGrid grid{500000.0, 4100000.0, 0.05, 1234, 877};
  auto rasters = allocate_rasters(grid, std::nullopt);
  ASSERT_TRUE(rasters.has_value());
  std::mt19937 rng(5);
  // Every seventh sample is random; the others follow a slow ramp that changes every 3000 samples
  // and wraps at 256. Strips therefore mix bytes that pack badly with bytes that repeat.
  for (std::size_t i = 0; i < rasters->colours.size(); ++i) {
    rasters->colours[i] = static_cast<std::uint8_t>(i % 7 == 0 ? rng() : i / 3000);
  }
  std::uniform_real_distribution<float> h(-50.0f, 3000.0f);
  // Out of a hundred heights about one is plus infinity, one NaN and 28 minus infinity; the other
  // 70 or so lie between -50 and 3000. The fixed seed gives the same mixture on every run.
  for (std::size_t i = 0; i < rasters->heights.size(); ++i) {
    const auto k = rng() % 100;
    rasters->heights[i] = k == 0   ? std::numeric_limits<float>::infinity()
                          : k == 1 ? std::numeric_limits<float>::quiet_NaN()
                          : k < 30 ? -std::numeric_limits<float>::infinity()
                                   : h(rng);
  }
  ProductCrs crs{std::string(WKT), 32611, kestry::GridUnit::Metre};
  const auto files = write_products(f.path() / "o", *rasters, crs, record_for(grid));
  ASSERT_TRUE(files.has_value()) << to_text(files.error());
  // The raw files hold the rasters as they are in memory, three bytes a pixel for colours and four
  // for heights, so the script has the source values beside each image.
  f.write("rgb.raw", std::string_view(reinterpret_cast<const char*>(rasters->colours.data()),
                                      rasters->colours.size()));
  f.write("dsm.raw", std::string_view(reinterpret_cast<const char*>(rasters->heights.data()),
                                      rasters->heights.size() * 4));
  const std::string script = std::string(KESTRY_SOURCE_DIR) + "/mesh-ortho/src/geotiff_oracle.py";
  for (const auto& [kind, tif, raw] : {std::tuple{"rgb", "o.tif", "rgb.raw"},
                                       std::tuple{"dsm", "o_dsm.tif", "dsm.raw"}}) {
    SCOPED_TRACE(kind);
    // The script's output is not looked at here: its exit code, which `run` expects to be zero,
    // decides. Width and height are passed because the raw files carry no size.
    run({KESTRY_PYTHON, script, kind, (f.path() / tif).string(), (f.path() / raw).string(), "1234",
         "877"});
  }
  const std::string info = run({"gdalinfo", (f.path() / "o.tif").string()});
  EXPECT_NE(info.find("Size is 1234, 877"), std::string::npos) << info;
  // The GeoTIFF origin is the outer corner of the north-west pixel, x0 and y1 themselves. The
  // world file gives that pixel's centre instead, here 500000.025 and 4099999.975.
  EXPECT_NE(info.find("Origin = (500000.000000000000000,4100000.000000000000000)"), std::string::npos);
  EXPECT_NE(info.find("Pixel Size = (0.050000000000000,-0.050000000000000)"), std::string::npos);
  EXPECT_NE(info.find("COMPRESSION=LZW"), std::string::npos);
  EXPECT_NE(info.find("ID[\"EPSG\",32611]"), std::string::npos);
  const std::string dsm = run({"gdalinfo", (f.path() / "o_dsm.tif").string()});
  EXPECT_NE(dsm.find("Type=Float32"), std::string::npos);
  EXPECT_NE(dsm.find("NoData Value=nan"), std::string::npos);
  const std::string srs = run({"gdalsrsinfo", "-o", "epsg", (f.path() / "o.prj").string()});
  EXPECT_NE(srs.find("EPSG:32611"), std::string::npos) << srs;
  EXPECT_EQ(read_all(f.path() / "o.prj"), WKT);
  // Both images lie on one grid, so their world files must be identical.
  EXPECT_EQ(read_all(f.path() / "o_dsm.tfw"), read_all(f.path() / "o.tfw"));
}

TEST(ProductsOracle, TiffdumpShowsExactlyTheTags) {
  TestFolder f;
  OrthoGrid grid{1000.0, 2000.0, 0.5, 4000, 100};  // 84 and 63 rows per strip: two strips each
  auto rasters = allocate_rasters(grid, std::nullopt);
  ASSERT_TRUE(rasters.has_value());
  const auto files = write_products(f.path() / "t", *rasters, ProductCrs{}, record_for(grid));
  ASSERT_TRUE(files.has_value());
  // Cuts each tag line of the dump before its values, so that the lists below pin names, numbers,
  // types, counts and order. Values that matter are searched for separately in the whole dump.
  const auto tags = [](const std::string& dump) {
    std::vector<std::string> names;
    std::istringstream in(dump);
    std::string line;
    while (std::getline(in, line)) {
      if (line.find('(') == std::string::npos || line.starts_with("Magic") ||
          line.starts_with("Directory")) {
        continue;
      }
      // "StripOffsets (273) LONG (4) 2<...>": keep the name, number, type and count.
      names.push_back(line.substr(0, line.find('<')));
    }
    return names;
  };
  // Tags stand in ascending number, as TIFF requires. The 16 shorts of tag 34735 are a header of
  // four and three keys of four each; a code in the ProductCrs would add a key and change that
  // count.
  const std::vector<std::string> rgb = {
      "ImageWidth (256) LONG (4) 1",        "ImageLength (257) LONG (4) 1",
      "BitsPerSample (258) SHORT (3) 3",    "Compression (259) SHORT (3) 1",
      "Photometric (262) SHORT (3) 1",      "StripOffsets (273) LONG (4) 2",
      "SamplesPerPixel (277) SHORT (3) 1",  "RowsPerStrip (278) LONG (4) 1",
      "StripByteCounts (279) LONG (4) 2",   "XResolution (282) RATIONAL (5) 1",
      "YResolution (283) RATIONAL (5) 1",   "ResolutionUnit (296) SHORT (3) 1",
      "Predictor (317) SHORT (3) 1",        "SampleFormat (339) SHORT (3) 3",
      "33550 (0x830e) DOUBLE (12) 3",       "33922 (0x8482) DOUBLE (12) 6",
      "34735 (0x87af) SHORT (3) 16",
  };
  const std::string rgb_dump = run({"tiffdump", (f.path() / "t.tif").string()});
  EXPECT_EQ(tags(rgb_dump), rgb) << rgb_dump;
  // A row takes 4000 * 3 = 12000 bytes, so 84 rows are the fewest that reach 1,000,000 bytes. The
  // height image has 16000 bytes a row and gets 63.
  EXPECT_NE(rgb_dump.find("RowsPerStrip (278) LONG (4) 1<84>"), std::string::npos);
  EXPECT_NE(rgb_dump.find("BitsPerSample (258) SHORT (3) 3<8 8 8>"), std::string::npos);
  EXPECT_NE(rgb_dump.find("Photometric (262) SHORT (3) 1<2>"), std::string::npos);
  EXPECT_NE(rgb_dump.find("34735 (0x87af) SHORT (3) 16<1 1 0 3 1024 0 1 1 1025 0 1 1 3076 0 1 9001>"),
            std::string::npos);
  // Ties pixel 0, 0 to the grid's north-west corner, E 1000, N 2000.
  EXPECT_NE(rgb_dump.find("33922 (0x8482) DOUBLE (12) 6<0 0 0 1000 2000 0>"), std::string::npos);

  auto dsm = rgb;
  // The height image differs in two counts, one sample a pixel in place of three, and in the
  // no-data tag. The indexes are positions in `rgb`, so a tag inserted there before them moves
  // them.
  dsm[2] = "BitsPerSample (258) SHORT (3) 1";
  dsm[13] = "SampleFormat (339) SHORT (3) 1";
  // The count of 4 is the three letters of "nan" and the closing zero byte. Its number is the
  // highest, so it belongs at the end.
  dsm.push_back("GDALNoDataValue (42113) ASCII (2) 4");
  const std::string dsm_dump = run({"tiffdump", (f.path() / "t_dsm.tif").string()});
  EXPECT_EQ(tags(dsm_dump), dsm) << dsm_dump;
  EXPECT_NE(dsm_dump.find("RowsPerStrip (278) LONG (4) 1<63>"), std::string::npos);
  EXPECT_NE(dsm_dump.find("GDALNoDataValue (42113) ASCII (2) 4<nan\\0>"), std::string::npos);
}

TEST(ProductsOracle, ListgeoShowsTheKeys) {
  struct Row {
    kestry::GridUnit unit;
    std::optional<std::uint16_t> epsg;
    std::string units_key;
  };
  const Row rows[] = {
      {kestry::GridUnit::Metre, std::nullopt, "ProjLinearUnitsGeoKey (Short,1): Linear_Meter"},
      {kestry::GridUnit::UsSurveyFoot, 2229,
       "ProjLinearUnitsGeoKey (Short,1): Linear_Foot_US_Survey"},
      {kestry::GridUnit::InternationalFoot, std::nullopt,
       "ProjLinearUnitsGeoKey (Short,1): Linear_Foot"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.units_key);
    TestFolder f;
    OrthoGrid grid{10.0, 20.0, 1.0, 2, 2};
    auto rasters = allocate_rasters(grid, std::nullopt);
    ASSERT_TRUE(rasters.has_value());
    const auto files =
        write_products(f.path() / "g", *rasters, ProductCrs{std::nullopt, row.epsg, row.unit},
                       record_for(grid));
    ASSERT_TRUE(files.has_value());
    // A code alone brings no .prj: without a WKT text there are five files, also in the row that
    // has an EPSG code.
    EXPECT_EQ(files->size(), 5u);
    const std::string geo = run({"listgeo", (f.path() / "g.tif").string()});
    // The line end is part of the search because "Linear_Foot" is also the beginning of
    // "Linear_Foot_US_Survey"; without it the wrong foot would pass.
    EXPECT_NE(geo.find(row.units_key + "\n"), std::string::npos) << geo;
    EXPECT_NE(geo.find("GTModelTypeGeoKey (Short,1): ModelTypeProjected"), std::string::npos);
    EXPECT_NE(geo.find("GTRasterTypeGeoKey (Short,1): RasterPixelIsArea"), std::string::npos);
    // The key for the projected system must be there exactly when a code is given, so a missing
    // code is never filled in from the unit.
    EXPECT_EQ(geo.find("ProjectedCSTypeGeoKey") != std::string::npos, row.epsg.has_value()) << geo;
  }
}

}  // namespace
}  // namespace mesh_ortho
