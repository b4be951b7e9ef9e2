// Vincenty's distance on GRS80 against PROJ's geod, and the LAS reader against numpy's reading
// of a generated cloud.

#include "base/las.h"
#include "project/generated_export.h"
#include "project/guards_geodetic.h"
#include "project/test_folder.h"

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;

// Sends all baselines through one geod run and compares line by line, so the output order must
// match the input order. The tolerance is absolute: 0.1 mm holds for the millimetre baseline and
// for the intercontinental ones alike.
TEST(GuardsOracle, VincentyAgreesWithGeodWithinATenthOfAMillimetre) {
  struct Baseline {
    double lat1, lon1, lat2, lon2;
  };
  const std::vector<Baseline> baselines = {
      {32.61, -85.48, 32.61000001, -85.48},    // about a millimetre
      {32.61, -85.48, 32.610002, -85.480003},  // a third of a metre
      {47.37, 8.54, 47.3701, 8.5412},          // a camera step
      {45.0, 7.0, 45.01, 7.02},                // two kilometres
      {37.38, -121.89, 37.9, -122.5},          // a county
      {0.0, 10.0, 0.0, 11.0},                  // along the equator
      {-33.9, 18.4, 51.5, -0.1},               // Cape Town to London
      {64.1, -21.9, -41.3, 174.8},             // Reykjavik to Wellington
      {89.9, 0.0, 89.9, 180.0},                // across the pole
      {-10.0, -50.0, 10.0, 50.0},
  };
  std::string input;
  for (const auto& b : baselines) {
    std::ostringstream line;
    // Seventeen significant digits let each double survive the trip through text, so both sides
    // solve the same problem. The default of six would turn 32.61000001 into 32.61 and the first
    // baseline into zero.
    line.precision(17);
    line << b.lat1 << ' ' << b.lon1 << ' ' << b.lat2 << ' ' << b.lon2 << '\n';
    input += line.str();
  }
  testing::TestFolder dir;
  const fs::path in = dir.write("baselines.txt", input);
  // The inverse mode prints two azimuths and then the distance. The -f format makes the azimuths
  // plain decimals, which the stream extraction below can read.
  const std::string out = testing::command_output("geod -I +ellps=GRS80 -f %.9f -F %.7f < " +
                                                  testing::shell_quote(in.string()));
  std::istringstream lines(out);
  for (const auto& b : baselines) {
    // If geod is missing or prints too few lines, dist stays at -1, which no computed distance can
    // match, so the comparison fails instead of passing unnoticed.
    double az1 = 0, az2 = 0, dist = -1;
    lines >> az1 >> az2 >> dist;
    SCOPED_TRACE(dist);
    EXPECT_NEAR(vincenty_distance(b.lat1, b.lon1, b.lat2, b.lon2), dist, 1e-4);
  }
}

// Generates one small export per point format and reads its cloud twice, once by the script and
// once through LasReader. Sums and maxima stand in for a comparison record by record.
TEST(GuardsOracle, LasReaderAgreesWithNumpy) {
  for (const char* args : {"--las-format 7",
                           "--las-format 8 --las-colour 16bit",
                           "--las-format 2",
                           "--las-format 3 --scenario lcc-usft"}) {
    SCOPED_TRACE(args);
    // A new folder for each pass keeps one format's export from being mistaken for the next one's.
    testing::TestFolder dir;
    const fs::path exp = dir.path() / "export";
    ASSERT_TRUE(testing::generate_export(
        exp, std::string(args) + " --no-photos --frames 10 --cloud-points 777"));
    const fs::path las = exp / "Scanner1" / "SITE_0315.las";
    // numpy reads the header and the records from the published layout: count, record length,
    // sums of X, of Y and of Z scaled, and the largest red, green or blue.
    const fs::path script = dir.write("read.py", R"(import struct, sys
import numpy as np
b = open(sys.argv[1], 'rb').read()
minor = b[25]
hs, off, nvlr, fmt, rl = struct.unpack_from('<HIIBH', b, 94)
n = struct.unpack_from('<I', b, 107)[0]
if minor >= 4:
    n = struct.unpack_from('<Q', b, 247)[0]
sc = struct.unpack_from('<3d', b, 131)
of = struct.unpack_from('<3d', b, 155)
rec = np.frombuffer(b, np.uint8, n * rl, off).reshape(n, rl)
xyz = rec[:, 0:12].copy().view('<i4').reshape(n, 3).astype(float) * sc + of
at = {2: 20, 3: 28, 7: 30, 8: 30}[fmt]
rgb = rec[:, at:at + 6].copy().view('<u2')
print(n, rl, repr(xyz[:, 0].sum()), repr(xyz[:, 1].sum()), repr(xyz[:, 2].sum()), rgb.max())
)");
    std::istringstream want(testing::command_output(std::string(KESTRY_PYTHON) + " " +
                                                    testing::shell_quote(script.string()) + " " +
                                                    testing::shell_quote(las.string())));
    std::uint64_t n = 0, rl = 0, rgb_max = 0;
    double sx = 0, sy = 0, sz = 0;
    want >> n >> rl >> sx >> sy >> sz >> rgb_max;
    auto reader = LasReader::open(las, 512);
    ASSERT_TRUE(reader.has_value()) << reader.error();
    EXPECT_EQ(reader->header().point_count, n);
    EXPECT_EQ(reader->header().layout.record_length, rl);
    std::vector<std::uint8_t> recs;
    double gx = 0, gy = 0, gz = 0;
    std::uint16_t gmax = 0;
    std::uint64_t seen = 0;
    // Batches of 100 do not divide 777 evenly, so the last read has to come back short. The loop
    // ends on a count of zero rather than on a short one.
    while (true) {
      auto got = reader->read_points(100, recs);
      ASSERT_TRUE(got.has_value()) << got.error();
      if (*got == 0) break;
      for (std::uint64_t i = 0; i < *got; ++i) {
        const auto* r = recs.data() + i * rl;
        const auto xyz = las_xyz(reader->header(), r);
        gx += xyz[0], gy += xyz[1], gz += xyz[2];
        const auto rgb = las_rgb(reader->header().layout, r);
        gmax = std::max({gmax, rgb[0], rgb[1], rgb[2]});
      }
      seen += *got;
    }
    // Catches points lost or repeated between batches, which the header count alone would not
    // show.
    EXPECT_EQ(seen, n);
    // The two sides may add the values in a different order, so the last digits can differ and the
    // limit scales with the sum.
    EXPECT_NEAR(gx, sx, std::abs(sx) * 1e-12);
    EXPECT_NEAR(gy, sy, std::abs(sy) * 1e-12);
    // Heights may sum to nearly zero, where a purely relative limit would shrink to nothing; the
    // fixed 1e-9 keeps a floor under it.
    EXPECT_NEAR(gz, sz, std::abs(sz) * 1e-12 + 1e-9);
    EXPECT_EQ(gmax, rgb_max);
  }
}

}  // namespace
}  // namespace kestry
