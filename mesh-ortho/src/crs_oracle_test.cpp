// The coordinate system of mesh-ortho's products over codes from around the world, read back
// the way GIS programs read them: the GeoTIFF by GDAL and listgeo, the .prj by pyproj.
#include "base/platform.h"
#include "crs_oracle_support.h"
#include "test_folder.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace mesh_ortho::crs_oracle {
namespace {

using kestry::testing::TestFolder;
using mesh_ortho::testing::make_export;
using mesh_ortho::testing::oracle_read;
using mesh_ortho::testing::Outcome;
using mesh_ortho::testing::read_whole_file;
using mesh_ortho::testing::set_system;
using mesh_ortho::testing::shell;

const std::string MESH_ORTHO = std::string(KESTRY_BINARY_DIR) + "/bin/mesh-ortho";

std::string quoted(const std::string& text) { return kestry::testing::shell_quote(text); }

// mesh-ortho over the folder's export, its products at `prefix`.
Outcome run_mesh_ortho(const TestFolder& f, const std::string& prefix, const std::string& options) {
  return shell(f,
               MESH_ORTHO + " --input " + quoted((f.path() / "exp").string()) + " --output " +
                   quoted(prefix) + " " + options);
}

// A run refused as a row expects: exit 1, `refusal` a piece of the error, no GeoTIFF written.
void expect_refused(const Outcome& r, const std::string& refusal, const std::string& prefix) {
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.err.find(refusal), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(prefix + ".tif"));
}

// One GeoTIFF of a run and the run's .prj as GDAL and pyproj read them, checked for what every
// labelled product shows: both find `epsg`, the GeoTIFF's unit is `unit_m` metres to the digits
// given, and PROJ finds the two one system. The rest of the reading, for a case's own checks.
std::map<std::string, std::string> expect_read_back(const TestFolder& f,
                                                    const std::string& tif,
                                                    const std::string& prj,
                                                    const std::string& epsg,
                                                    const std::string& unit_m) {
  auto read = oracle_read(f, tif, prj);
  EXPECT_EQ(read.at("gdal_epsg"), epsg);
  EXPECT_EQ(read.at("prj_epsg"), epsg);
  EXPECT_EQ(read.at("gdal_unit_m").substr(0, unit_m.size()), unit_m);
  EXPECT_EQ(read.at("same"), "True") << read.at("gdal_proj4") << "\n" << read.at("prj_proj4");
  return read;
}

struct Row {
  std::string label;
  std::string system;  // the export's own: "EPSG:n", a PROJ string, or "none"
  std::string origin;  // "E N", or empty for the middle of the system's area of use
  std::string options;
  std::string refusal;  // a piece of the refusal; empty: the run goes through
  std::string epsg;     // the code GDAL finds for the GeoTIFF and pyproj for the .prj
  std::string unit_m;   // metres per unit of the GeoTIFF's system, as GDAL reads it
  std::string datum;    // the GeoTIFF's datum, as GDAL names it
  std::string listgeo;  // a line listgeo prints
};

TEST(MeshOrthoCrs, ProductsReadBackAsTheMeshsSystem) {
  const std::string feet_utm = "+proj=utm +zone=11 +datum=WGS84 +units=us-ft +no_defs";
  const std::string feet_tm =
      "+proj=tmerc +lat_0=0 +lon_0=-117 +k=0.9996 +x_0=500000 +y_0=0 +ellps=GRS80 +units=ft "
      "+no_defs";
  const Row rows[] = {
      {"the export's WKT alone", "EPSG:32611", "", "", "", "32611", "1.0", "WGS_1984", ""},
      {"UTM 11N", "EPSG:32611", "", "--epsg 32611", "", "32611", "1.0", "WGS_1984", ""},
      {"UTM 10N on NAD83", "EPSG:26910", "", "--epsg 26910", "", "26910", "1.0", "", ""},
      {"Swiss LV95", "EPSG:2056", "", "--epsg 2056", "", "2056", "1.0", "", ""},
      {"British National Grid", "EPSG:27700", "", "--epsg 27700", "", "27700", "1.0", "", ""},
      {"New Zealand TM", "EPSG:2193", "", "--epsg 2193", "", "2193", "1.0", "", ""},
      {"ETRS89 UTM 32N", "EPSG:25832", "", "--epsg 25832", "", "25832", "1.0", "", ""},
      {"UTM 11S", "EPSG:32711", "", "--epsg 32711", "", "32711", "1.0", "", ""},
      {"web Mercator", "EPSG:3857", "1000000 6000000", "--epsg 3857", "", "3857", "1.0", "", ""},
      // A scanner's own frame read as a world grid lands on Null Island.
      {"a local frame under web Mercator",
       "none",
       "0 16",
       "--units metres --epsg 3857",
       "--epsg 3857 is WGS 84 / Pseudo-Mercator, and on it the products' point",
       "",
       "",
       "",
       ""},
      {"a local frame under world Mercator",
       "none",
       "300 -200",
       "--units metres --epsg 3395",
       "from 0° N 0° E: Null Island",
       "",
       "",
       "",
       ""},
      {"a local frame under equidistant cylindrical",
       "none",
       "0 0",
       "--units metres --epsg 4087",
       "Null Island",
       "",
       "",
       "",
       ""},
      {"a grid's own numbers at the origin", "EPSG:3857", "0 0", "", "Null Island", "", "", "", ""},
      // Further out, a scanner's frame read as a world-wide grid still lands in the sea.
      {"a local frame 6 km out under web Mercator",
       "none",
       "5000 3000",
       "--units metres --epsg 3857",
       "6 km from 0° N 0° E, in the open sea off Null Island. This mesh has no coordinate "
       "system of its own",
       "",
       "",
       "",
       ""},
      {"a local frame 250 km out under equidistant cylindrical",
       "none",
       "-200000 150000",
       "--units metres --epsg 4087",
       "km from 0° N 0° E, in the open sea off Null Island",
       "",
       "",
       "",
       ""},
      {"a local frame 480 km out under world Mercator",
       "none",
       "300000 -370000",
       "--units metres --epsg 3395",
       "in the open sea off Null Island",
       "",
       "",
       "",
       ""},
      {"a local frame on land under web Mercator",
       "none",
       "1000000 6000000",
       "--units metres --epsg 3857",
       "",
       "3857",
       "1.0",
       "",
       ""},
      // The same grid on another realisation of its datum: the operator's code corrects the one
      // metadata.xml declares.
      {"California 3 on NAD83(2011) typed as NAD83(HARN)",
       "EPSG:6419",
       "",
       "--epsg 2768",
       "",
       "2768",
       "1.0",
       "NAD83_High_Accuracy_Reference_Network",
       "ProjectedCSTypeGeoKey (Short,1): Code-2768"},
      {"California 3 on NAD83(2011) typed as California 5",
       "EPSG:6419",
       "",
       "--epsg 26945",
       "That system is EPSG 6419: give --epsg 6419, or leave --epsg out. If the site was surveyed "
       "on another realisation than NAD83(2011), give --epsg with that one's code for this grid: "
       "2768 for NAD83(HARN), 3493 for NAD83(NSRS2007), 26943 for NAD83.",
       "",
       "",
       "",
       ""},
      {"California 6 in US feet",
       "EPSG:2230",
       "",
       "--epsg 2230",
       "",
       "2230",
       "0.304800609601219",
       "",
       "ProjLinearUnitsGeoKey (Short,1): Linear_Foot_US_Survey"},
      {"degrees over a grid",
       "EPSG:32611",
       "",
       "--epsg 4326",
       "--epsg 4326 is WGS 84, a geographic system in degrees of latitude and longitude, but this "
       "mesh's coordinates are metres on WGS 84 / UTM zone 11N (EPSG 32611), so the GeoTIFFs "
       "would name a system their numbers are not in. Give --epsg 32611, or leave --epsg out.",
       "",
       "",
       "",
       ""},
      {"a geocentric code",
       "EPSG:32611",
       "",
       "--epsg 4978",
       "a geocentric system of X, Y, Z from the earth's centre, but this mesh's coordinates are "
       "metres on WGS 84 / UTM zone 11N (EPSG 32611), so the GeoTIFFs would name a system their "
       "numbers are not in. Give --epsg 32611, or leave --epsg out.",
       "",
       "",
       "",
       ""},
      {"a vertical code",
       "EPSG:32611",
       "",
       "--epsg 5703",
       "a vertical system of heights alone, but this mesh's coordinates are metres on WGS 84 / "
       "UTM zone 11N (EPSG 32611)",
       "",
       "",
       "",
       ""},
      {"the same grid in feet",
       "EPSG:26945",
       "",
       "--epsg 2229",
       "--epsg 2229 is NAD83 / California zone 5 (ftUS), a grid in US survey feet, but this "
       "mesh's coordinates are metres on NAD83 / California zone 5 (EPSG 26945), so the "
       "GeoTIFFs would name a system their numbers are not in. Give --epsg 26945, or leave "
       "--epsg out.",
       "",
       "",
       "",
       ""},
      {"another datum",
       "EPSG:32611",
       "",
       "--epsg 26911",
       "--epsg 26911 is NAD83 / UTM zone 11N, but the export's system is "
       "\"WGS_1984_UTM_Zone_11N\", and PROJ finds them different systems (the datum is North "
       "American Datum 1983 in EPSG 26911 and World Geodetic System 1984 in the export's system; "
       "the ellipsoid is GRS 1980 (semi-major axis 6378137 m, inverse flattening 298.257222101) "
       "in EPSG 26911 and WGS 84 (semi-major axis 6378137 m, inverse flattening 298.257223563) "
       "in the export's system), and the GeoTIFFs would name one system and their .prj files "
       "another. That system is EPSG 32611: give --epsg 32611, or leave --epsg out.",
       "",
       "",
       "",
       ""},
      {"another grid", "EPSG:2056", "", "--epsg 27700", "That system is EPSG 2056", "", "", "", ""},
      {"code 0",
       "EPSG:32611",
       "",
       "--epsg 0",
       "--epsg 0 names no coordinate system",
       "",
       "",
       "",
       ""},
      {"no such code",
       "EPSG:32611",
       "",
       "--epsg 1",
       "is not a coordinate system in PROJ's EPSG "
       "database",
       "",
       "",
       "",
       ""},
      {"a local frame off UTM 10N's coast",
       "none",
       "0 16",
       "--units metres --epsg 26910",
       "--epsg 26910 is NAD83 / UTM zone 10N, a grid for ",
       "",
       "",
       "",
       ""},
      {"a local frame inside UTM 10N",
       "none",
       "491000 5458000",
       "--units metres --epsg 26910",
       "",
       "26910",
       "1.0",
       "",
       ""},
      {"US feet without a code",
       feet_utm,
       "1640416.667 13123333.333",
       "",
       "",
       "None",
       "0.304800609601219",
       "WGS_1984",
       "GeographicTypeGeoKey (Short,1): GCS_WGS_84"},
      {"international feet without a code or a datum",
       feet_tm,
       "1640419.948 13123359.58",
       "",
       "",
       "None",
       "0.3048",
       "",
       "ProjLinearUnitsGeoKey (Short,1): Linear_Foot"},
  };
  TestFolder f;
  ASSERT_EQ(std::system((quoted(KESTRY_PYTHON) + " " +
                         quoted(std::string(KESTRY_SOURCE_DIR) + "/tools/make_mesh_export.py") +
                         " " + quoted((f.path() / "exp").string()))
                            .c_str()),
            0);
  f.mkdir("out");
  const auto metadata = f.path() / "exp" / "Model" / "metadata.xml";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    ASSERT_NO_FATAL_FAILURE(set_system(f, metadata, row.system, row.origin));
    const std::string prefix = (f.path() / "out" / ("p" + std::to_string(&row - rows))).string();
    const auto r = run_mesh_ortho(f, prefix, "--gsd 1 " + row.options);
    if (!row.refusal.empty()) {
      expect_refused(r, row.refusal, prefix);
      continue;
    }
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.find("note: "), std::string::npos) << r.out;
    for (const char* tif : {".tif", "_dsm.tif"}) {
      SCOPED_TRACE(tif);
      // The GeoTIFF and its .prj are one system.
      const auto read = expect_read_back(f, prefix + tif, prefix + ".prj", row.epsg, row.unit_m);
      EXPECT_EQ(read.at("gdal_kind"), "projected");
      if (!row.datum.empty()) {
        EXPECT_EQ(read.at("gdal_datum"), row.datum);
      }
    }
    if (!row.listgeo.empty()) {
      const auto geo = kestry::run_program({"listgeo", prefix + ".tif"});
      ASSERT_TRUE(geo.has_value());
      EXPECT_NE(geo->standard_output.find(row.listgeo), std::string::npos) << geo->standard_output;
    }
  }
}

// The value of a top-level member of a stats record, as its JSON text.
std::string stats_member(const std::string& prefix, const std::string& key) {
  const std::string text = read_whole_file(prefix + "_stats.json");
  const auto at = text.find("\n  \"" + key + "\": ");
  if (at == std::string::npos) return "(absent)";
  const auto start = at + key.size() + 7;
  return text.substr(start, text.find_first_of(",\n", start) - start);
}

// A compound system (a grid with the system of its heights) and a bound one (a grid carrying
// its transformation to WGS 84) are read by their grid: its unit for the pixels, its code in the
// GeoTIFF keys, and for the compound the heights' system in the vertical keys.
TEST(MeshOrthoCrs, CompoundAndBoundSystemsReadBackByTheirGrid) {
  struct Row {
    std::string label;
    std::string system;  // as crs_oracle.py setsrs takes it
    std::string options;
    std::string refusal;  // a piece of it; empty: the run goes through
    std::string epsg;     // the code GDAL finds for the GeoTIFF and pyproj for the .prj
    std::string unit_m;
    std::string vertical;  // the heights' code GDAL reads from the vertical keys; "-": none
  };
  const std::string california = "NAD83 / California zone 5 (ftUS) (EPSG 2229)";
  const Row rows[] = {
      {"COMPD_CS in US feet over metre heights",
       "WKT1_GDAL EPSG:2229+5703",
       "",
       "",
       "2229",
       "0.304800609601219",
       "5703"},
      {"COMPOUNDCRS in US feet over metre heights",
       "WKT2_2019 EPSG:2229+5703",
       "",
       "",
       "2229",
       "0.304800609601219",
       "5703"},
      {"the compound's grid typed",
       "WKT2_2019 EPSG:2229+5703",
       "--epsg 2229",
       "",
       "2229",
       "0.304800609601219",
       "5703"},
      {"the compound's grid in metres typed",
       "WKT2_2019 EPSG:2229+5703",
       "--epsg 26945",
       "--epsg 26945 is NAD83 / California zone 5, a grid in metres, but this mesh's coordinates "
       "are US survey feet on " +
           california +
           ", so the GeoTIFFs would name a system their numbers are not in. Give "
           "--epsg 2229, or leave --epsg out.",
       "",
       "",
       ""},
      {"a compound code typed",
       "WKT2_2019 EPSG:2229+5703",
       "--epsg 8718",
       "a compound system, a grid with a height system, and a GeoTIFF's ProjectedCSTypeGeoKey "
       "holds a projected grid alone, so no compound code can label it. Its grid, NAD83 / "
       "California zone 5 (ftUS), is EPSG 2229, which can: give --epsg 2229, or leave --epsg "
       "out.",
       "",
       "",
       ""},
      {"a plain grid has no vertical keys", "EPSG:2229", "", "", "2229", "0.304800609601219", "-"},
      {"GDAL's BOUNDCRS of a Gauss-Kruger zone", "BOUND EPSG:31467", "", "", "31467", "1.0", "-"},
      {"GDAL's BOUNDCRS with its code typed",
       "BOUND EPSG:31467",
       "--epsg 31467",
       "",
       "31467",
       "1.0",
       "-"},
  };
  TestFolder f;
  const auto metadata = make_export(f);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    set_system(f, metadata, row.system, "");
    const std::string prefix = (f.path() / "out" / ("c" + std::to_string(&row - rows))).string();
    const auto r = run_mesh_ortho(f, prefix, "--gsd 1 " + row.options);
    if (!row.refusal.empty()) {
      expect_refused(r, row.refusal, prefix);
      continue;
    }
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.find("note: "), std::string::npos) << r.out;
    for (const char* tif : {".tif", "_dsm.tif"}) {
      SCOPED_TRACE(tif);
      const auto read = expect_read_back(f, prefix + tif, prefix + ".prj", row.epsg, row.unit_m);
      const auto vertical = read.find("gdal_vertical_epsg");
      EXPECT_EQ(vertical == read.end() ? "-" : vertical->second, row.vertical);
      if (row.vertical != "-" && vertical != read.end()) {
        EXPECT_EQ(read.at("gdal_vertical_unit"), "metre");
      }
    }
  }
}

// A compound system named by its code, as CoPre writes a registry system, is read by its parts as
// its WKT is: the grid's code and unit label the products, its heights' system the vertical keys,
// and GDAL reads the whole back as that compound code. The grid's code typed goes through; a
// grid in degrees is refused naming the system.
TEST(MeshOrthoCrs, CompoundCodesReadBackAsTheirSystem) {
  struct Row {
    std::string label;
    std::string system;  // as crs_oracle.py setsrs takes it
    std::string options;
    std::string refusal;   // a piece of it; empty: the run goes through
    std::string epsg;      // the grid's code, as GDAL and pyproj find it
    std::string unit_m;    // metres per unit of the grid
    std::string vertical;  // the heights' code from the vertical keys; "-": none
    std::string whole;     // the code GDAL finds for the grid with its heights; "-": none
  };
  // The codes and their parts as EPSG defines them.
  const Row rows[] = {
      {"California 5 in US feet", "CODE EPSG:8718", "", "", "2229", "0.3048006096", "6360", "8718"},
      {"Arizona East in feet", "CODE EPSG:8700", "", "", "2222", "0.3048", "8228", "8700"},
      {"RD New with NAP", "CODE EPSG:7415", "", "", "28992", "1.0", "5709", "7415"},
      {"British National Grid with ODN", "CODE EPSG:7405", "", "", "27700", "1.0", "5701", "7405"},
      {"UTM 32N with DHHN92", "CODE EPSG:5555", "", "", "25832", "1.0", "5783", "5555"},
      {"CSRS UTM 10N with CGVD2013", "CODE EPSG:6653", "", "", "3157", "1.0", "6647", "6653"},
      {"the grid's code typed",
       "CODE EPSG:8718",
       "--epsg 2229",
       "",
       "2229",
       "0.3048006096",
       "6360",
       "8718"},
      // The very code metadata.xml names: its numbers are in it, but the key takes a grid.
      {"the compound's code typed",
       "CODE EPSG:8718",
       "--epsg 8718",
       "--epsg 8718 is NAD83 / California zone 5 (ftUS) + NAVD88 height (ftUS), a compound "
       "system, a grid with a height system, and a GeoTIFF's ProjectedCSTypeGeoKey holds a "
       "projected grid alone, so no compound code can label it. Its grid, NAD83 / California "
       "zone 5 (ftUS), is EPSG 2229, which can: give --epsg 2229, or leave --epsg out.",
       "",
       "",
       "",
       ""},
      {"a compound code over another grid",
       "CODE EPSG:7415",
       "--epsg 8718",
       "so no compound code can label it. Its grid, NAD83 / California zone 5 (ftUS) (EPSG "
       "2229), is not the system of these products either: this mesh's coordinates are metres "
       "on Amersfoort / RD New (EPSG 28992). Give --epsg 28992, or leave --epsg out.",
       "",
       "",
       "",
       ""},
      // --units speaks for every number, the heights' too: the grid restated, no heights named.
      {"RD New restated in US feet",
       "CODE EPSG:7415",
       "--units us-ft",
       "",
       "None",
       "0.3048006096",
       "-",
       "-"},
      {"a grid in degrees by its code",
       "CODE EPSG:5498",
       "",
       "this export's metadata.xml names its CRS as EPSG:5498, \"NAD83 + NAVD88 height\", a "
       "compound system whose easting and northing are in degree, not in metres or feet",
       "",
       "",
       "",
       ""},
      {"a grid in degrees by its WKT",
       "WKT1_GDAL EPSG:4269+5703",
       "",
       "the export's WKT declares \"NAD83 + NAVD88 height\", whose easting and northing are in "
       "degree, which this tool does not know",
       "",
       "",
       "",
       ""},
  };
  TestFolder f;
  const auto metadata = make_export(f);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    set_system(f, metadata, row.system, "");
    const std::string prefix = (f.path() / "out" / ("k" + std::to_string(&row - rows))).string();
    const auto r = run_mesh_ortho(f, prefix, "--gsd 1 " + row.options);
    if (!row.refusal.empty()) {
      expect_refused(r, row.refusal, prefix);
      continue;
    }
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.find("note: "), std::string::npos) << r.out;
    for (const char* tif : {".tif", "_dsm.tif"}) {
      SCOPED_TRACE(tif);
      const auto read = expect_read_back(f, prefix + tif, prefix + ".prj", row.epsg, row.unit_m);
      EXPECT_EQ(read.at("gdal_kind"), "projected");
      const auto vertical = read.find("gdal_vertical_epsg");
      EXPECT_EQ(vertical == read.end() ? "-" : vertical->second, row.vertical);
      const auto whole = read.find("gdal_compound_epsg");
      EXPECT_EQ(whole == read.end() ? "-" : whole->second, row.whole);
    }
    if (row.vertical != "-") {
      EXPECT_NE(stats_member(prefix, "z_datum").find("height"), std::string::npos);
      const auto geo = kestry::run_program({"listgeo", prefix + "_dsm.tif"});
      ASSERT_TRUE(geo.has_value());
      EXPECT_NE(geo->standard_output.find("VerticalCSTypeGeoKey (Short,1): Code-" + row.vertical),
                std::string::npos)
          << geo->standard_output;
    }
  }
}

// --units over a compound system: in its grid's own unit it confirms the system, heights and
// all, as if left out; in another unit the heights' numbers are taken in it too, and the record
// and the log say which height system metadata.xml declares for them. Never the disclaimer of
// heights nothing declares.
TEST(MeshOrthoCrs, UnitsOverACompoundSystemSayWhatTheHeightsAre) {
  struct Row {
    std::string system;  // as crs_oracle.py setsrs takes it
    std::string units;
    std::string vertical;  // the heights' code GDAL reads from the DSM's vertical keys; "-": none
    std::string z_datum;   // as the record names the heights
    std::string said;      // a piece of the record's z_disclosure
  };
  const std::string own =
      "), as the export's compound system declares it; this tool applied no "
      "geoid model and converted no height.";
  const Row rows[] = {
      {"CODE EPSG:8718", "us-ft", "6360", "NAVD88 height (ftUS)", own},
      {"CODE EPSG:7415", "metres", "5709", "NAP height", own},
      {"CODE EPSG:5555", "metres", "5783", "DHHN92 height", own},
      {"CODE EPSG:6653", "metres", "6647", "CGVD2013(CGG2013) height", own},
      {"CODE EPSG:8700", "ft", "8228", "NAVD88 height (ft)", own},
      {"WKT1_GDAL EPSG:6419+5703", "metres", "5703", "NAVD88 height", own},
      {"CODE EPSG:7415",
       "us-ft",
       "-",
       "NAP height",
       "taken in US survey foot as --units says; the export's compound system declares it as NAP "
       "height in metre"},
      {"CODE EPSG:8718",
       "metres",
       "-",
       "NAVD88 height (ftUS)",
       "taken in metre as --units says; the export's compound system declares it as NAVD88 "
       "height (ftUS) in US survey foot"},
  };
  TestFolder f;
  const auto metadata = make_export(f);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.system + " --units " + row.units);
    set_system(f, metadata, row.system, "");
    const std::string prefix = (f.path() / "out" / ("z" + std::to_string(&row - rows))).string();
    const auto r = run_mesh_ortho(f, prefix, "--gsd 1 --units " + row.units);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.find("NAVD88 conversion NOT performed"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n  heights in "), std::string::npos) << r.out;
    EXPECT_EQ(stats_member(prefix, "z_datum"), "\"" + row.z_datum + "\"");
    // A sentence of its own, commas and all.
    const std::string stats = read_whole_file(prefix + "_stats.json");
    const auto said = stats.find("\n  \"z_disclosure\": \"");
    ASSERT_NE(said, std::string::npos) << stats;
    const std::string disclosure = stats.substr(said, stats.find("\",\n", said) - said);
    EXPECT_NE(disclosure.find(row.said), std::string::npos) << disclosure;
    const auto read = oracle_read(f, prefix + "_dsm.tif", prefix + "_dsm.prj");
    const auto vertical = read.find("gdal_vertical_epsg");
    EXPECT_EQ(vertical == read.end() ? "-" : vertical->second, row.vertical);
    EXPECT_EQ(read.at("same"), "True");
  }
}

// A placement that keeps a compound system's numbers, as the window's "on the ground" makes one,
// keeps its heights: in its own unit the heights' system as it is, in another unit that system
// restated, the heights carried into it with the grid.
TEST(MeshOrthoCrs, AKeptPlacementKeepsACompoundSystemsHeights) {
  struct Case {
    std::string label;
    std::string system;
    std::string georef;    // --georef a and --georef-unit
    std::string grid;      // the placement's grid by its EPSG code, as GDAL's osr writes it
    bool in_metres;        // that grid restated in metres
    std::string vertical;  // the heights' code from the vertical keys
    std::string unit;      // their unit, as pyproj names it
    double z_scale;        // the DSM's heights over the mesh's own
  };
  const Case cases[] = {
      {"California 5 in its own US feet",
       "CODE EPSG:8718",
       "1 0 0 0 --georef-unit us-ft",
       "2229",
       false,
       "6360",
       "US survey foot",
       1.0},
      {"California 5 in metres",
       "CODE EPSG:8718",
       "0.30480060960121924 0 0 0 --georef-unit metres",
       "2229",
       true,
       "5703",
       "metre",
       1200.0 / 3937.0},
      {"UTM 32N in its own metres",
       "CODE EPSG:5555",
       "1 0 0 0 --georef-unit metres",
       "25832",
       false,
       "5783",
       "metre",
       1.0},
  };
  TestFolder f;
  const auto metadata = make_export(f);
  const auto dsm_max = [&](const std::string& dsm) {
    const auto info = kestry::run_program({"gdalinfo", "-mm", dsm});
    EXPECT_TRUE(info.has_value());
    const std::string& text = info->standard_output;
    const auto at = text.find("Computed Min/Max=");
    EXPECT_NE(at, std::string::npos) << text;
    const auto comma = text.find(',', at);
    return std::stod(text.substr(comma + 1));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    set_system(f, metadata, c.system, "");
    const std::string prefix = (f.path() / "out" / ("h" + std::to_string(&c - cases))).string();
    const std::string plain = prefix + "-own";
    ASSERT_EQ(run_mesh_ortho(f, plain, "--gsd 1").code, 0);
    // The grid's WKT as GDAL writes it, in the placement's unit when it differs.
    const std::string python =
        "from osgeo import osr; s = osr.SpatialReference(); s.ImportFromEPSG(" + c.grid + ")\n" +
        (c.in_metres ? std::string("s.SetLinearUnitsAndUpdateParameters('metre', 1.0)\n") : "") +
        "import sys; sys.stdout.write(s.ExportToWkt())";
    const auto wkt = shell(f, quoted(KESTRY_PYTHON) + " -c " + quoted(python));
    ASSERT_EQ(wkt.code, 0) << wkt.err;
    const auto r = run_mesh_ortho(
        f, prefix, "--gsd 1 --georef " + c.georef + " --georef-wkt " + quoted(wkt.out));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.find("NAVD88 conversion NOT performed"), std::string::npos) << r.out;
    const auto read = oracle_read(f, prefix + "_dsm.tif", prefix + ".prj");
    ASSERT_NE(read.find("gdal_vertical_epsg"), read.end()) << r.out;
    EXPECT_EQ(read.at("gdal_vertical_epsg"), c.vertical);
    EXPECT_EQ(read.at("gdal_vertical_unit"), c.unit);
    EXPECT_EQ(read.at("same"), "True");
    EXPECT_NEAR(dsm_max(prefix + "_dsm.tif"), dsm_max(plain + "_dsm.tif") * c.z_scale, 1e-3);
  }
}

// The pixels of a compound system in feet are feet: the grid is the one the same mesh gets on
// that grid alone, and the heights stay in the metres their system is in, cut in metres.
TEST(MeshOrthoCrs, CompoundGridKeepsItsUnitAndItsHeightsTheirs) {
  TestFolder f;
  const auto metadata = make_export(f);
  const std::string plain = (f.path() / "out" / "plain").string();
  const std::string compound = (f.path() / "out" / "compound").string();
  set_system(f, metadata, "EPSG:2229", "6500000 1900000");
  ASSERT_EQ(run_mesh_ortho(f, plain, "--gsd 0.3").code, 0);
  set_system(f, metadata, "WKT2_2019 EPSG:2229+5703", "6500000 1900000");
  const auto r = run_mesh_ortho(f, compound, "--gsd 0.3 --zcut 1000");
  ASSERT_EQ(r.code, 0) << r.err;
  for (const char* key : {"width", "height", "gsd", "x0", "y1", "linear_unit"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(stats_member(compound, key), stats_member(plain, key));
  }
  EXPECT_EQ(stats_member(compound, "linear_unit"), "\"US survey foot\"");
  EXPECT_EQ(stats_member(compound, "z_datum"), "\"NAVD88 height\"");
  // A cut of 1000 m stays 1000 in metre heights; in the grid's feet it would be 3280.8.
  EXPECT_EQ(stats_member(compound, "zcut"), "1000.0");
  EXPECT_NE(r.out.find("heights in metre (NAVD88 height"), std::string::npos) << r.out;
}

// The middle of the area of use of the code `system` names ("EPSG:n", "WKT1_GDAL EPSG:n") as
// numbers on its grid restated in the unit `options` asserts with --units: where a mesh is
// whose numbers are in that unit.
std::string middle_in_asserted_unit(const TestFolder& f,
                                    const std::string& system,
                                    const std::string& options) {
  const std::string code = system.substr(system.find("EPSG:") + 5);
  const std::string unit_m = options.find("--units us-ft") != std::string::npos ? "1200/3937"
                             : options.find("--units ft") != std::string::npos  ? "0.3048"
                                                                                : "1";
  const Outcome r =
      shell(f,
            quoted(KESTRY_PYTHON) + " -c " +
                quoted("import sys; from fractions import Fraction; from pyproj import CRS, "
                       "Transformer; c = CRS.from_epsg(int(sys.argv[1])); a = c.area_of_use; "
                       "e, n = Transformer.from_crs(4326, c, always_xy=True).transform("
                       "(a.west + a.east) / 2, (a.south + a.north) / 2); "
                       "k = c.axis_info[0].unit_conversion_factor / float(Fraction(sys.argv[2])); "
                       "print('%.3f %.3f' % (e * k, n * k))") +
                " " + code + " " + unit_m);
  EXPECT_EQ(r.code, 0) << r.err;
  return r.out.substr(0, r.out.find('\n'));
}

// --units over a WKT in another unit, over numbers in that unit: the products are labelled with
// that system restated in the numbers' unit, and named for that unit: where EPSG holds the
// same system in that unit, by that code and its name in every product and the record, and the
// code typed agrees; elsewhere by a name that spells the unit out, never the old system's name.
// Where the numbers fit the grid read in either unit, the run refuses instead.
TEST(MeshOrthoCrs, UnitsOverTheWktLabelTheSystemInTheNumbersUnit) {
  struct Row {
    std::string label;
    std::string system;
    std::string options;
    std::string refusal;
    std::string epsg;
    std::string unit_m;
    std::string stats_epsg;
    std::string name;     // as GDAL names the GeoTIFF's system and pyproj the .prj's
    std::string listgeo;  // a line listgeo prints
  };
  const std::string psc = "ProjectedCSTypeGeoKey (Short,1): ";
  const Row rows[] = {
      {"UTM 11N restated in US feet",
       "EPSG:32611",
       "--units us-ft",
       "",
       "None",
       "0.304800609601219",
       "null",
       "WGS_84_UTM_zone_11N_US_survey_foot",
       "GTCitationGeoKey (Ascii,35): \"WGS_84_UTM_zone_11N_US_survey_foot\""},
      {"UTM 10N on NAD83 restated in US feet",
       "EPSG:26910",
       "--units us-ft",
       "",
       "None",
       "0.304800609601219",
       "null",
       "NAD83_UTM_zone_10N_US_survey_foot",
       psc + "User-Defined"},
      {"UTM 11N typed over US feet",
       "EPSG:32611",
       "--units us-ft --epsg 32611",
       "--epsg 32611 is WGS 84 / UTM zone 11N, a grid in metres, but this mesh's coordinates are "
       "US survey feet",
       "",
       "",
       "",
       "",
       ""},
      {"California 5 in metres restated in US feet",
       "EPSG:26945",
       "--units us-ft",
       "",
       "2229",
       "0.304800609601219",
       "2229",
       "NAD83 / California zone 5 (ftUS)",
       psc + "Code-2229 (NAD83 / California zone 5 (ftUS))"},
      {"California 5's feet code typed over US feet",
       "EPSG:26945",
       "--units us-ft --epsg 2229",
       "",
       "2229",
       "0.304800609601219",
       "2229",
       "NAD83 / California zone 5 (ftUS)",
       ""},
      {"California 5 in feet restated in metres",
       "EPSG:2229",
       "--units metres",
       "",
       "26945",
       "1.0",
       "26945",
       "NAD83 / California zone 5",
       psc + "PCS_NAD83_California_5"},
      {"California 5's metre code typed over metres",
       "EPSG:2229",
       "--units metres --epsg 26945",
       "",
       "26945",
       "1.0",
       "26945",
       "NAD83 / California zone 5",
       ""},
      {"California 3 on NAD83(2011) in feet restated in metres",
       "EPSG:6420",
       "--units metres",
       "",
       "6419",
       "1.0",
       "6419",
       "NAD83(2011) / California zone 3",
       psc + "Code-6419 (NAD83(2011) / California zone 3)"},
      {"California 3 in feet restated in metres",
       "EPSG:2227",
       "--units metres",
       "",
       "26943",
       "1.0",
       "26943",
       "NAD83 / California zone 3",
       ""},
      {"Long Island on NAD83(2011) in feet restated in metres",
       "EPSG:6539",
       "--units metres",
       "",
       "6538",
       "1.0",
       "6538",
       "NAD83(2011) / New York Long Island",
       ""},
      // The zone is so wide that its metre numbers read as feet still lie on it: only the
      // survey can say which unit they are in, and the run asks.
      {"Arizona East in international feet, numbers in metres fitting both",
       "EPSG:2222",
       "--units metres",
       "--units metres says the mesh's numbers are in metres, not in the international feet "
       "metadata.xml's EPSG:2222 (NAD83 / Arizona East (ft)) declares, and both readings put "
       "them on that grid",
       "",
       "",
       "",
       "",
       ""},
      {"Arizona East in metres restated in international feet",
       "EPSG:26948",
       "--units ft",
       "",
       "2222",
       "0.3048",
       "2222",
       "NAD83 / Arizona East (ft)",
       psc + "Code-2222 (NAD83 / Arizona East (ft))"},
      {"California 3's WKT in feet restated in metres",
       "WKT1_GDAL EPSG:6420",
       "--units metres",
       "",
       "6419",
       "1.0",
       "6419",
       "NAD83(2011) / California zone 3",
       ""},
  };
  TestFolder f;
  const auto metadata = make_export(f);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    set_system(f, metadata, row.system, middle_in_asserted_unit(f, row.system, row.options));
    const std::string prefix = (f.path() / "out" / ("u" + std::to_string(&row - rows))).string();
    const auto r = run_mesh_ortho(f, prefix, "--gsd 1 " + row.options);
    if (!row.refusal.empty()) {
      expect_refused(r, row.refusal, prefix);
      continue;
    }
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.find("note: "), std::string::npos) << r.out;
    EXPECT_EQ(stats_member(prefix, "epsg"), row.stats_epsg);
    for (const char* tif : {".tif", "_dsm.tif"}) {
      SCOPED_TRACE(tif);
      const auto read = expect_read_back(f, prefix + tif, prefix + ".prj", row.epsg, row.unit_m);
      EXPECT_EQ(read.at("gdal_name"), row.name);
      EXPECT_EQ(read.at("prj_name"), row.name);
    }
    for (const std::string& prj : {prefix + ".prj", prefix + "_dsm.prj"}) {
      const auto info = kestry::run_program({"gdalsrsinfo", "-e", "-o", "epsg", prj});
      ASSERT_TRUE(info.has_value());
      // GDAL proposes its best guess for a system EPSG lacks, with its confidence below full.
      const std::string& said = info->standard_output;
      if (row.epsg == "None") {
        EXPECT_TRUE(said.find("EPSG:") == std::string::npos ||
                    said.find("Confidence in this match") != std::string::npos)
            << said;
      } else {
        EXPECT_NE(said.find("EPSG:" + row.epsg + "\n"), std::string::npos) << said;
        EXPECT_EQ(said.find("Confidence"), std::string::npos) << said;
      }
    }
    if (!row.listgeo.empty()) {
      const auto geo = kestry::run_program({"listgeo", prefix + ".tif"});
      ASSERT_TRUE(geo.has_value());
      EXPECT_NE(geo->standard_output.find(row.listgeo), std::string::npos) << geo->standard_output;
    }
  }
}

// With a PROJ_DATA that points where no proj.db is, a code cannot be checked: the refusal says
// PROJ's database could not be opened, not that the code is unknown.
TEST(MeshOrthoCrs, UnopenedDatabaseIsSaidSo) {
  TestFolder f;
  const auto metadata = make_export(f);
  set_system(f, metadata, "EPSG:32611", "");
  f.mkdir("elsewhere");
  const std::string prefix = (f.path() / "out" / "p").string();
  const auto r = shell(f,
                       "PROJ_DATA=" + quoted((f.path() / "elsewhere").string()) + " " + MESH_ORTHO +
                           " --input " + quoted((f.path() / "exp").string()) + " --output " +
                           quoted(prefix) + " --gsd 1 --epsg 32611");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("--epsg 32611 cannot be checked: PROJ could not open its database"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("Check the number"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(prefix + ".tif"));
}

// A georeference that keeps the mesh's own numbers (a scale of one unit to the other, no turn,
// no shift) leaves them in the system metadata.xml declares: another label on them is refused
// as a code alone is, naming both systems, and the mesh's own system in either unit goes
// through, read back as that system.
TEST(MeshOrthoCrs, AGeoreferenceKeepingTheNumbersKeepsTheMeshsSystem) {
  struct Case {
    std::string label;
    std::string options;
    std::vector<std::string> refusal;  // pieces of it; empty: the run goes through
    std::vector<std::string> proj4;    // pieces of the products' PROJ string, both readers
  };
  const auto wkt_of = [](const std::string& system) {
    return "--georef-wkt \"$(projinfo -q -o WKT1_ESRI " + system + ")\"";
  };
  const Case cases[] = {
      {"the .crd's zone over zone-11 numbers",
       "--georef 1 0 0 0 --georef-unit metres " + wkt_of("EPSG:26910") + " --epsg 26910",
       {"\"WGS 84 / UTM zone 11N\" (EPSG 32611)", "(EPSG 26910)", "different systems"},
       {}},
      {"the .crd's zone without a code",
       "--georef 1 0 0 0 --georef-unit metres " + wkt_of("EPSG:26910"),
       {"\"WGS 84 / UTM zone 11N\" (EPSG 32611)", "(EPSG 26910)"},
       {}},
      {"another datum on the same grid",
       "--georef 1 0 0 0 --georef-unit metres " + wkt_of("EPSG:26911"),
       {"(EPSG 32611)", "(EPSG 26911)"},
       {}},
      {"the mesh's own system",
       "--georef 1 0 0 0 --georef-unit metres " + wkt_of("EPSG:32611"),
       {},
       {"+proj=utm +zone=11 +datum=WGS84 +units=m"}},
      {"the mesh's own system in US survey feet",
       "--georef 3.2808333333333333 0 0 0 --georef-unit us-ft " +
           wkt_of("'+proj=utm +zone=11 +datum=WGS84 +units=us-ft +type=crs'"),
       {},
       {"+lon_0=-117 +k=0.9996 +x_0=500000", "+datum=WGS84 +units=us-ft"}},
  };
  TestFolder f;
  ASSERT_EQ(std::system((quoted(KESTRY_PYTHON) + " " +
                         quoted(std::string(KESTRY_SOURCE_DIR) + "/tools/make_mesh_export.py") +
                         " " + quoted((f.path() / "exp").string()))
                            .c_str()),
            0);
  f.mkdir("out");
  const auto metadata = f.path() / "exp" / "Model" / "metadata.xml";
  ASSERT_NO_FATAL_FAILURE(set_system(f, metadata, "EPSG:32611", ""));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string prefix = (f.path() / "out" / ("g" + std::to_string(&c - cases))).string();
    const auto r = run_mesh_ortho(f, prefix, "--gsd 1 " + c.options);
    if (!c.refusal.empty()) {
      EXPECT_EQ(r.code, 1) << r.out;
      for (const std::string& piece : c.refusal) {
        EXPECT_NE(r.err.find(piece), std::string::npos) << piece << "\n" << r.err;
      }
      EXPECT_FALSE(std::filesystem::exists(prefix + ".tif"));
      EXPECT_FALSE(std::filesystem::exists(prefix + ".prj"));
      continue;
    }
    ASSERT_EQ(r.code, 0) << r.err;
    const auto read = oracle_read(f, prefix + ".tif", prefix + ".prj");
    for (const std::string& piece : c.proj4) {
      EXPECT_NE(read.at("gdal_proj4").find(piece), std::string::npos) << read.at("gdal_proj4");
      EXPECT_NE(read.at("prj_proj4").find(piece), std::string::npos) << read.at("prj_proj4");
    }
    EXPECT_EQ(read.at("same"), "True");
  }
}

// pyproj's name of a code's system: "NAD83(2011) / California zone 3 (ftUS)".
std::string pyproj_name(const TestFolder& f, std::uint32_t code) {
  const auto r = shell(f,
                       quoted(KESTRY_PYTHON) + " -c " +
                           quoted("import sys; from pyproj import CRS; "
                                  "print(CRS.from_epsg(int(sys.argv[1])).name)") +
                           " " + std::to_string(code));
  EXPECT_EQ(r.code, 0) << r.err;
  return r.out.substr(0, r.out.find('\n'));
}

// A top-level member of a stats record as its whole JSON text, commas inside strings and all.
std::string stats_line_member(const std::string& prefix, const std::string& key) {
  const std::string text = read_whole_file(prefix + "_stats.json");
  const std::string head = "\n  \"" + key + "\": ";
  const auto at = text.find(head);
  if (at == std::string::npos) return "(absent)";
  std::string value = text.substr(at + head.size(), text.find('\n', at + 1) - at - head.size());
  if (value.ends_with(',')) value.pop_back();
  return value;
}

// A code typed for the same grid on another realisation of the datum metadata.xml declares
// labels the products, and the run says, in its log and its stats record, that the typed
// realisation replaces the declared one; the declared system's own code, or none, says
// nothing of the kind. Names and realisations are pyproj's.
TEST(MeshOrthoCrs, ATypedRealisationIsSaidToReplaceTheDeclaredOne) {
  struct Case {
    std::uint32_t declared;
    std::string typed;  // empty: no --epsg
    std::uint32_t label;
    std::string unit_m;
    bool replaces;
  };
  const Case cases[] = {
      {2227, "6420", 6420, "0.3048006", true},
      {2872, "6420", 6420, "0.3048006", true},
      {3740, "26910", 26910, "1.0", true},
      {6420, "2227", 2227, "0.3048006", true},
      {2227, "2227", 2227, "0.3048006", false},
      {2227, "", 2227, "0.3048006", false},
  };
  TestFolder f;
  const auto metadata = make_export(f);
  const auto realisation = [](const std::string& name) { return name.substr(0, name.find(" / ")); };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("EPSG:{} typed {}", c.declared, c.typed));
    ASSERT_NO_FATAL_FAILURE(set_system(f, metadata, fmt::format("EPSG:{}", c.declared), ""));
    const std::string prefix = (f.path() / "out" / ("r" + std::to_string(&c - cases))).string();
    const auto r =
        run_mesh_ortho(f, prefix, "--gsd 1" + (c.typed.empty() ? "" : " --epsg " + c.typed));
    ASSERT_EQ(r.code, 0) << r.err;
    for (const char* tif : {".tif", "_dsm.tif"}) {
      SCOPED_TRACE(tif);
      expect_read_back(f, prefix + tif, prefix + ".prj", std::to_string(c.label), c.unit_m);
    }
    const std::string declared = pyproj_name(f, c.declared);
    const std::string typed = pyproj_name(f, c.label);
    const std::string said = fmt::format(
        "--epsg {} is {}: the realisation typed, {}, replaces {}, the one metadata.xml declares "
        "({}, EPSG {}). The grid is the same; the GeoTIFF keys and the .prj files name {}.",
        c.label,
        typed,
        realisation(typed),
        realisation(declared),
        declared,
        c.declared,
        realisation(typed));
    if (c.replaces) {
      EXPECT_NE(r.out.find("\n" + said + "\n"), std::string::npos) << r.out;
      EXPECT_EQ(stats_line_member(prefix, "realisation_replaced"), "\"" + said + "\"");
    } else {
      EXPECT_EQ(r.out.find("replaces"), std::string::npos) << r.out;
      EXPECT_EQ(stats_line_member(prefix, "realisation_replaced"), "null");
    }
    EXPECT_EQ(stats_line_member(prefix, "epsg"), std::to_string(c.label));
  }
}

}  // namespace
}  // namespace mesh_ortho::crs_oracle
