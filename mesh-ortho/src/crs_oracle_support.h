#pragma once

#include "test_folder.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace mesh_ortho::testing {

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

}  // namespace mesh_ortho::testing
