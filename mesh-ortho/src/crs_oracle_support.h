#pragma once

#include "test_folder.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace mesh_ortho::testing {

// The programs the oracle tests run, from the build folder.
inline const std::string MESH_ORTHO = std::string(KESTRY_BINARY_DIR) + "/bin/mesh-ortho";
inline const std::string OBJMERGE = std::string(KESTRY_BINARY_DIR) + "/bin/objmerge";

// `text` as one word of a shell command.
inline std::string quoted(const std::string& text) { return kestry::testing::shell_quote(text); }

// crs_oracle.py: sets a mesh export's system and reads products back with GDAL and PROJ.
inline std::string crs_oracle_script() {
  return std::string(KESTRY_SOURCE_DIR) + "/mesh-ortho/src/crs_oracle.py";
}

// crs_oracle.py with its arguments, as one shell command.
inline std::string crs_oracle_command(const std::string& arguments) {
  return kestry::testing::shell_quote(KESTRY_PYTHON) + " " +
         kestry::testing::shell_quote(crs_oracle_script()) + " " + arguments;
}

// What GDAL and PROJ read of a GeoTIFF and its .prj, as the oracle's key=value lines.
inline std::map<std::string, std::string> oracle_read(const TestFolder& f,
                                                      const std::string& tif,
                                                      const std::string& prj) {
  const auto r = shell(f,
                       crs_oracle_command("read " + kestry::testing::shell_quote(tif) + " " +
                                          kestry::testing::shell_quote(prj)));
  EXPECT_EQ(r.code, 0) << r.err;
  std::map<std::string, std::string> values;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

// metadata.xml's <SRS> set to `system` as crs_oracle.py setsrs takes it, its origin at `origin`.
inline void set_system(const TestFolder& f,
                       const std::filesystem::path& metadata,
                       const std::string& system,
                       const std::string& origin) {
  const auto set =
      shell(f,
            crs_oracle_command("setsrs " + kestry::testing::shell_quote(metadata.string()) + " " +
                               kestry::testing::shell_quote(system) + " " + origin));
  ASSERT_EQ(set.code, 0) << set.err;
}

// An export made by the fixture generator in the folder's "exp", an empty "out" beside it; the
// path of its metadata.xml.
inline std::filesystem::path make_export(TestFolder& f) {
  EXPECT_EQ(std::system((kestry::testing::shell_quote(KESTRY_PYTHON) + " " +
                         kestry::testing::shell_quote(std::string(KESTRY_SOURCE_DIR) +
                                                      "/tools/make_mesh_export.py") +
                         " " + kestry::testing::shell_quote((f.path() / "exp").string()))
                            .c_str()),
            0);
  f.mkdir("out");
  return f.path() / "exp" / "Model" / "metadata.xml";
}

// What GDAL, Pillow and pyproj read of one run's products, against the code its export declares.
struct Agreement {
  std::string key;  // the ProjectedCSTypeGeoKey: a code, "32767" spelled out, "none"
  bool key_deprecated = false;
  std::string gdal;           // the code GDAL reads, "-" a system without one, "local", "none"
  double gdal_apart_m = NAN;  // corners read on GDAL's system and on the declared code
  double prj_apart_m = NAN;   // the same for the .prj
};

// crs_oracle.py agree over every "CODE:PREFIX", by prefix.
inline std::map<std::string, Agreement> agreements(const TestFolder& f,
                                                   const std::vector<std::string>& pairs) {
  std::string arguments = "agree";
  for (const std::string& pair : pairs) arguments += " " + kestry::testing::shell_quote(pair);
  const Outcome r = shell(f, crs_oracle_command(arguments));
  EXPECT_EQ(r.code, 0) << r.err;
  std::map<std::string, Agreement> out;
  std::istringstream lines(r.out);
  for (const std::string& pair : pairs) {
    std::string code, deprecated, gdal_apart, prj_apart;
    Agreement a;
    lines >> code >> a.key >> deprecated >> a.gdal >> gdal_apart >> prj_apart;
    a.key_deprecated = deprecated == "True";
    a.gdal_apart_m = std::stod(gdal_apart);
    a.prj_apart_m = std::stod(prj_apart);
    out[pair.substr(pair.find(':') + 1)] = a;
  }
  return out;
}

// Where GDAL reads one run's products, against a code's area of use (crs_oracle.py lands).
struct Landing {
  std::string gdal;  // the code pyproj finds for GDAL's reading; "-" for none
  double lat = NAN;  // of the raster's centre, on that system's geographic system
  double lon = NAN;
  double past_m = NAN;  // how far the furthest corner lies past the code's area; 0 inside
  std::string name;     // PROJ's name of the code
};

// crs_oracle.py lands over each prefix, held to `code`'s area of use; by prefix.
inline std::map<std::string, Landing> landings(const TestFolder& f,
                                               std::uint32_t code,
                                               const std::vector<std::string>& prefixes) {
  std::string arguments = "lands " + std::to_string(code);
  for (const std::string& prefix : prefixes)
    arguments += " " + kestry::testing::shell_quote(prefix);
  const Outcome r = shell(f, crs_oracle_command(arguments));
  EXPECT_EQ(r.code, 0) << r.err;
  std::map<std::string, Landing> out;
  std::istringstream lines(r.out);
  for (const std::string& prefix : prefixes) {
    Landing l;
    lines >> l.gdal >> l.lat >> l.lon >> l.past_m;
    std::getline(lines >> std::ws, l.name);
    out[prefix] = l;
  }
  return out;
}

// mesh-ortho over the folder's export "exp" at a 1 m pixel with `options` besides, into a prefix
// of its own under "out": `stem` and the next of `n`. The prefix and how the run ended.
inline std::pair<std::string, Outcome> render_export(const TestFolder& f,
                                                     const std::string& stem,
                                                     int& n,
                                                     const std::string& options) {
  const std::string prefix = (f.path() / "out" / (stem + std::to_string(n++))).string();
  return {prefix,
          shell(f,
                MESH_ORTHO + " --input " + quoted((f.path() / "exp").string()) + " --output " +
                    quoted(prefix) + " --gsd 1 " + options)};
}

// The easting and northing, in `code`'s unit, of "LON LAT" on WGS 84, as pyproj puts them.
inline std::pair<std::string, std::string> point_at(const TestFolder& f,
                                                    std::uint32_t code,
                                                    const std::string& lon_lat) {
  const Outcome r = shell(f, crs_oracle_command("at " + std::to_string(code) + " " + lon_lat));
  EXPECT_EQ(r.code, 0) << r.err;
  std::istringstream words(r.out);
  std::string e, n;
  words >> e >> n;
  return {e, n};
}

}  // namespace mesh_ortho::testing
