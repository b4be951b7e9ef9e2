// The Metashape files of generated exports against xmllint and a numpy composition of the
// msframe turn, and their re-reads.
#include "base/number_text.h"
#include "emit/metashape.h"
#include "emit/metashape_oracle_project.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestry {
namespace {

using testing::command_output;
using testing::generated_package;
using testing::shell_quote;

// Each scenario runs the whole chain from export to written package. Outside tools judge the files
// first, then the project's own re-readers compare them with frames built from the project in
// memory, so writer and reader cannot pass merely by agreeing with each other.
TEST(MetashapeOracle, CamerasTwinsAndCalibrationsOfGeneratedExports) {
  for (const char* args : {"", "--scenario lcc-usft", "--scenario local"}) {
    SCOPED_TRACE(args);
    auto p = generated_package(args);
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->metashape_refused.empty());
    // Each camera has a cameras CSV and a calibration XML, which makes four files; a turn adds one
    // _msframe CSV per camera, which makes six.
    const bool turns = p->georeference.georef_class == GeorefClass::A &&
                       std::fabs(p->georeference.convergence_deg) >= 1e-12;
    EXPECT_EQ(p->metashape.size(), turns ? 6u : 4u);
    const std::filesystem::path folder = p->root() / "packages/metashape";

    // With --noout xmllint prints nothing for well-formed XML, and 2>&1 brings its errors into the
    // captured text, so an empty string means both files parsed.
    EXPECT_EQ(command_output("xmllint --noout " + shell_quote((folder / "calib_C1.xml").string()) +
                             " " + shell_quote((folder / "calib_C2.xml").string()) + " 2>&1"),
              "");
    if (turns) {
      // The space before the 0 matters: without it, a summary ending in "10 failed" would match
      // too.
      EXPECT_THAT(command_output(
                      std::string(KESTRY_PYTHON) + " " +
                      shell_quote(std::string(KESTRY_SOURCE_DIR) + "/src/emit/lens_fit_oracle.py") +
                      " msframe " + shell_quote(p->root().string()) + " " +
                      format_shortest(p->georeference.convergence_deg)),
                  ::testing::EndsWith(" 0 failed\n"));
    }

    const ExpectedFrames expected = build_expected_frames(p->project, p->options, &p->georeference);
    for (CameraId camera : {CameraId::Camera1, CameraId::Camera2}) {
      const std::string c = camera == CameraId::Camera1 ? "C1" : "C2";
      std::vector<Result<CarrierCheck>> checks;
      checks.push_back(
          reread_metashape_cameras(expected, folder / ("cameras_" + c + ".csv"), camera));
      checks.push_back(reread_metashape_calib(expected, folder / ("calib_" + c + ".xml"), camera));
      if (turns) {
        checks.push_back(reread_metashape_msframe(expected,
                                                  folder / ("cameras_" + c + "_msframe.csv"),
                                                  folder / ("cameras_" + c + ".csv"),
                                                  camera));
      }
      // The ASSERT must precede every use of check->, since a failed Result holds no value.
      // Requiring more than zero records stops an empty file from passing with no failures.
      for (const auto& check : checks) {
        ASSERT_TRUE(check) << format_tool_error(check.error());
        SCOPED_TRACE(check->carrier);
        EXPECT_EQ(check->failures, std::vector<std::string>{});
        EXPECT_GT(check->records_checked, 0u);
        EXPECT_EQ(check->non_bit_exact_fields, 0u);
        EXPECT_EQ(check->worst_position_m, 0.0);
        EXPECT_LT(check->worst_angle_deg, 1e-9);
      }
    }
    // The same package is read again through the registered carriers.
    for (const auto& carrier : carriers_for(Target::Metashape)) {
      auto check = carrier->reread(p->context(), p->root());
      ASSERT_TRUE(check) << format_tool_error(check.error());
      EXPECT_EQ(check->failures, std::vector<std::string>{});
    }
  }
}

}  // namespace
}  // namespace kestry
