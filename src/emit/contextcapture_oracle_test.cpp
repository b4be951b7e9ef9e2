// blocks.xml of generated exports against xmllint, xmlstarlet, GDAL and a numpy fit.
#include "base/number_text.h"
#include "emit/contextcapture.h"
#include "emit/metashape_oracle_project.h"

#include <map>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestry {
namespace {

using testing::command_output;
using testing::generated_package;
using testing::shell_quote;

std::string oracle_script() {
  return std::string(KESTRY_SOURCE_DIR) + "/src/emit/lens_fit_oracle.py";
}

// The +key=value tokens of a PROJ string that fix a projection.
std::map<std::string, std::string> projection_tokens(const std::string& proj4) {
  // Only the listed keys are kept, so a token such as +no_defs or +datum never reaches the
  // comparison. If a key repeats, its last value wins.
  std::map<std::string, std::string> tokens;
  std::istringstream in(proj4);
  for (std::string token; in >> token;) {
    const auto equals = token.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = token.substr(0, equals);
    for (const char* wanted : {"+proj",
                               "+lat_0",
                               "+lon_0",
                               "+lat_1",
                               "+lat_2",
                               "+k",
                               "+k_0",
                               "+x_0",
                               "+y_0",
                               "+units",
                               "+ellps"}) {
      if (key == wanted) tokens[key] = token.substr(equals + 1);
    }
  }
  return tokens;
}

// Each export is judged twice, first by outside programs that share no code with the writer, then
// by the re-read, which must find no difference at all.
TEST(ContextCaptureOracle, BlocksExchangeOfGeneratedExports) {
  for (const char* args : {"", "--scenario lcc-usft", "--scenario local --cameras 1"}) {
    SCOPED_TRACE(args);
    auto p = generated_package(args);
    ASSERT_TRUE(p);
    ASSERT_EQ(p->contextcapture.written.size(), 1u);
    EXPECT_TRUE(p->contextcapture.refused.empty());
    const std::filesystem::path blocks = p->contextcapture.written[0];
    const std::string file = shell_quote(blocks.string());

    // With --noout, xmllint prints nothing for a well-formed file, and 2>&1 brings its complaints
    // into the compared text, so the empty string means it found no error.
    EXPECT_EQ(command_output("xmllint --noout " + file + " 2>&1"), "");

    // Frames whose camera has no calibration get no photo, so the expected count leaves them out.
    // The break keeps a frame from being counted twice.
    std::size_t calibrated_frames = 0;
    for (const Frame& frame : p->project.frames) {
      for (const Camera& camera : p->project.cameras) {
        if (camera.index == frame.camera) {
          ++calibrated_frames;
          break;
        }
      }
    }
    // Without this guard an export with no usable frame would pass the count below as 0 against 0.
    ASSERT_GT(calibrated_frames, 0u);
    EXPECT_EQ(command_output("xmlstarlet sel -t -v 'count(//Photo)' " + file),
              std::to_string(calibrated_frames));

    // The SRS definition as a consumer unescapes it, parsed by GDAL.
    const auto srs = p->folder / "srs.wkt";
    command_output("xmlstarlet sel -t -v '//SRS/Definition' " + file + " > " +
                   shell_quote(srs.string()));
    const std::string ours =
        command_output("gdalsrsinfo --single-line -o proj4 " + shell_quote(srs.string()));
    EXPECT_FALSE(ours.empty());
    if (p->georeference.crs && p->georeference.crs->epsg) {
      const std::string reference = command_output("gdalsrsinfo --single-line -o proj4 EPSG:" +
                                                   format_uint(*p->georeference.crs->epsg));
      const auto mine = projection_tokens(ours);
      const auto theirs = projection_tokens(reference);
      // The loop runs over the reference's keys: a parameter missing from the written definition
      // fails, while an extra one there goes unnoticed.
      for (const auto& [key, value] : theirs) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(mine.contains(key)) << ours;
        const double a = testing::number(mine.at(key));
        const double b = testing::number(value);
        if (key == "+proj" || key == "+units" || key == "+ellps") {
          EXPECT_EQ(mine.at(key), value);
        } else {
          // The tolerance is relative above 1 and absolute below it: a false easting of 200000 may
          // differ by 0.0002, a scale factor near 1 by about 1e-9.
          EXPECT_NEAR(a, b, 1e-9 * std::max(1.0, std::fabs(b))) << ours << "\n" << reference;
        }
      }
    } else {
      // Without an EPSG code there is no reference to compare with, so the definition only has to
      // be read by GDAL as a local coordinate system.
      EXPECT_THAT(command_output("gdalsrsinfo -o wkt1 " + shell_quote(srs.string())),
                  ::testing::HasSubstr("LOCAL_CS"));
    }

    // The space before the 0 matters: without it, output ending in "10 failed" would also match.
    EXPECT_THAT(command_output(std::string(KESTRY_PYTHON) + " " + shell_quote(oracle_script()) +
                               " blocks " + shell_quote(p->root().string()) + " " +
                               shell_quote(p->options.export_dir.string())),
                ::testing::EndsWith(" 0 failed\n"));

    const ExpectedFrames expected = build_expected_frames(p->project, p->options, &p->georeference);
    auto check = reread_contextcapture_blocks(expected, blocks);
    ASSERT_TRUE(check) << format_tool_error(check.error());
    // These bounds are exact, not near: the centres and rotations in the file must parse back to
    // the very doubles the project holds.
    EXPECT_EQ(check->failures, std::vector<std::string>{});
    EXPECT_EQ(check->records_checked, calibrated_frames);
    EXPECT_EQ(check->non_bit_exact_fields, 0u);
    EXPECT_EQ(check->worst_position_m, 0.0);
    EXPECT_EQ(check->worst_angle_deg, 0.0);
  }
}

}  // namespace
}  // namespace kestry
