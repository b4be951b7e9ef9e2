// geo.txt and cameras.json of generated exports against PROJ and Python: the projection line
// parses in projinfo, cs2cs takes each photo's .PosC latitude and longitude through it to the
// file's own x and y, and Python's json module reads the lens back.

#include "base/utf8.h"
#include "emit/emit.h"
#include "emit/odm.h"
#include "emit/openmvg_odm_fixture.h"
#include "emit/registry.h"
#include "geo/finite_number.h"

#include <cmath>

#include <gtest/gtest.h>

namespace kestry {
namespace {

using testing::EmitFixture;
using testing::shell_quote;
using testing::TestFolder;

// Undoes the normalisation that cameras.json applies, so the test can compare pixels. Focal
// lengths are multiplied by the larger dimension; the centre also gets (size - 1) / 2 of its own
// axis back, so c_x 0.000623333 in a 3000-pixel image gives 1.87 + 1499.5 = 1501.37. Seven values
// are printed per lens, the first being the fourth word of the key, c1 or c2.
constexpr const char* LENS_READER = R"PY(
import json, sys
d = json.load(open(sys.argv[1], encoding="utf-8"))
for key, v in d.items():
    parts = key.split(" ")
    size = max(v["width"], v["height"])
    print(parts[3], v["projection_type"], len(parts), v["focal_x"] * size, v["focal_y"] * size,
          v["c_x"] * size + (v["width"] - 1) / 2, v["c_y"] * size + (v["height"] - 1) / 2)
)PY";

TEST(OdmOracle, GeoTxtProjectsThePhotosOwnLatitudesToItsRows) {
  // The scenarios cover a transverse Mercator grid in metres, a Lambert grid in US survey feet and
  // UTM, so the foot conversion is checked against PROJ as well.
  for (const char* scenario : {"tm-metre", "lcc-usft", "utm"}) {
    SCOPED_TRACE(scenario);
    TestFolder dir;
    EmitFixture fx;
    ASSERT_TRUE(testing::load_generated(
        fx,
        dir / "export",
        std::string("--scenario ") + scenario + " --frames 10 --no-photos --cloud-points 200"));
    // Class A lets geo.txt be written without the user naming an EPSG code.
    ASSERT_EQ(fx.georeference.georef_class, GeorefClass::A);
    auto outcome = emit::emit(fx.context(), Target::Odm, dir / "package");
    ASSERT_TRUE(outcome) << format_tool_error(outcome.error());
    ASSERT_TRUE(outcome->refused.empty()) << outcome->refused.front();
    const auto geo = dir / "package/packages/odm/geo.txt";
    std::vector<std::string> lines;
    const std::string text = testing::read_file(geo);
    // Splits without adding an empty line after the final newline. If the last line had no
    // newline, end - at would run past the text and substr would stop at its end.
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = text.find('\n', at);
      lines.push_back(text.substr(at, end - at));
      at = end == std::string::npos ? text.size() : end + 1;
    }
    // One projection line and one row per frame; the loop below pairs lines[i + 1] with frame i on
    // the strength of this.
    ASSERT_EQ(lines.size(), fx.project.frames.size() + 1);

    const std::string& projection = lines[0];
    // The listing is thrown away, as projinfo is run just to have PROJ parse the line.
    testing::command_output("projinfo " + shell_quote(projection) + " > /dev/null");

    // The geographic system on the line's own ellipsoid, so that no datum shift enters.
    std::string ellipsoid;
    std::string tokens;
    for (std::string_view token : split_white_space(projection)) {
      if (token.starts_with("+a=") || token.starts_with("+rf="))
        ellipsoid += " " + std::string(token);
      // Quoted one by one, because cs2cs takes the target system as separate arguments after +to.
      tokens += " " + shell_quote(std::string(token));
    }
    std::string input;
    for (const Frame& frame : fx.project.frames) {
      // Longitude goes first, the order +proj=longlat takes; in the frame's columns latitude is 5
      // and longitude 6.
      input += frame.columns[6] + " " + frame.columns[5] + "\n";
    }
    dir.write("lonlat.txt", input);
    const std::string projected =
        testing::command_output("cs2cs -f %.6f +proj=longlat" + ellipsoid + " +to" + tokens + " " +
                                shell_quote((dir / "lonlat.txt").string()));
    const std::vector<std::string_view> numbers = split_white_space(projected);
    // cs2cs prints x, y and z for a point, hence three numbers per frame and the 3 * i below.
    ASSERT_EQ(numbers.size(), 3 * fx.project.frames.size());
    double worst_m = 0.0;
    for (std::size_t i = 0; i < fx.project.frames.size(); ++i) {
      const std::vector<std::string_view> row = split_white_space(lines[i + 1]);
      ASSERT_EQ(row.size(), 9u);
      // Field 0 of a row is the photo name, so x and y are fields 1 and 2.
      const double dx = *parse_finite_number(row[1]) - *parse_finite_number(numbers[3 * i]);
      const double dy = *parse_finite_number(row[2]) - *parse_finite_number(numbers[3 * i + 1]);
      worst_m = std::max(worst_m, std::hypot(dx, dy));
    }
    // One millimetre, far above the 1e-6 m to which cs2cs prints here. Heights take no part in
    // this comparison.
    EXPECT_LT(worst_m, 0.001);

    // Runs the readers on the same generated package through the registry, so writer, reader and
    // PROJ are held to the same files.
    for (const auto& carrier : carriers_for(Target::Odm)) {
      SCOPED_TRACE(carrier->path());
      auto check = carrier->reread(fx.context(), dir / "package");
      ASSERT_TRUE(check) << format_tool_error(check.error());
      EXPECT_TRUE(check->failures.empty()) << check->failures.front();
      EXPECT_GT(check->records_checked, 0u);
    }

    dir.write("lens.py", LENS_READER);
    const std::string lenses = testing::command_output(
        std::string(KESTRY_PYTHON) + " " + shell_quote((dir / "lens.py").string()) + " " +
        shell_quote((dir / "package/packages/odm/cameras.json").string()));
    const std::vector<std::string_view> fields = split_white_space(lenses);
    // Two lenses of seven values each, which is where the 7 * c offsets come from.
    ASSERT_EQ(fields.size(), 14u);
    for (std::size_t c = 0; c < 2; ++c) {
      const Kb4& k = fx.project.cameras[c].calib;
      EXPECT_EQ(fields[7 * c], c == 0 ? "c1" : "c2");
      EXPECT_EQ(fields[7 * c + 1], "fisheye_opencv");
      EXPECT_EQ(fields[7 * c + 2], "8");
      const double pixels[] = {k.fx, k.fy, k.cx, k.cy};
      for (std::size_t v = 0; v < 4; ++v) {
        // Allows for the rounding of dividing by the image size in the writer and multiplying it
        // back in Python.
        EXPECT_NEAR(*parse_finite_number(fields[7 * c + 3 + v]), pixels[v], 1e-9);
      }
    }
  }
}

}  // namespace
}  // namespace kestry
