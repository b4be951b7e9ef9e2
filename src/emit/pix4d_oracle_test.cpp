// The Pix4D files of generated exports against a numpy refit, and their re-reads.
#include "emit/metashape_oracle_project.h"
#include "emit/pix4d.h"
#include "emit/positional_csv.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestry {
namespace {

using testing::command_output;
using testing::generated_package;
using testing::shell_quote;

TEST(Pix4dOracle, CameraFilesAndGeolocationOfGeneratedExports) {
  for (const char* args : {"", "--scenario lcc-usft", "--scenario local"}) {
    SCOPED_TRACE(args);
    auto p = generated_package(args);
    ASSERT_TRUE(p);
    const bool class_b = p->georeference.georef_class == GeorefClass::B;
    // Class B without --crs: both geolocation carriers refuse, the camera files stand.
    EXPECT_EQ(p->pix4d.refused.size(), class_b ? 2u : 0u);
    // Each camera gives a .cam and a residual table, four files for the two cameras; three
    // geolocation files per camera bring that to ten when nothing is refused.
    EXPECT_EQ(p->pix4d.written.size(), class_b ? 4u : 10u);

    // The script is given the package root and the export folder, and passes when its output ends
    // with a count of zero failures.
    EXPECT_THAT(
        command_output(
            std::string(KESTRY_PYTHON) + " " +
            shell_quote(std::string(KESTRY_SOURCE_DIR) + "/src/emit/lens_fit_oracle.py") + " cam " +
            shell_quote(p->root().string()) + " " + shell_quote(p->options.export_dir.string())),
        ::testing::EndsWith(" 0 failed\n"));

    // Every file re-read as verification reads it, and through the carriers.
    const ExpectedFrames expected = build_expected_frames(p->project, p->options, &p->georeference);
    for (const auto& path : p->pix4d.written) {
      SCOPED_TRACE(path.filename().string());
      // Residual tables take the last branch with an empty check, because reread_pix4d_cam already
      // reads the table beside the .cam it is given.
      Result<CarrierCheck> check =
          path.extension() == ".cam"
              ? reread_pix4d_cam(
                    expected,
                    path,
                    path.stem().string().ends_with("C1") ? CameraId::Camera1 : CameraId::Camera2)
          : path.filename().string().starts_with("geoloc_") ? reread_pix4d_geoloc(expected, path)
                                                            : Result<CarrierCheck>(CarrierCheck{});
      ASSERT_TRUE(check) << format_tool_error(check.error());
      EXPECT_EQ(check->failures, std::vector<std::string>{});
      EXPECT_EQ(check->non_bit_exact_fields, 0u);
      // The limits are in metres and degrees: a micrometre for positions and a billionth of a
      // degree for angles.
      EXPECT_LT(check->worst_position_m, 1e-6);
      EXPECT_LT(check->worst_angle_deg, 1e-9);
    }
    for (const auto& carrier : carriers_for(Target::Pix4d)) {
      // The geolocation carriers refused this project, so there is no file of theirs to re-read.
      if (class_b && carrier->path() == "pix4d/geoloc_opk_Cn.csv") continue;
      auto check = carrier->reread(p->context(), p->root());
      ASSERT_TRUE(check) << format_tool_error(check.error());
      EXPECT_EQ(check->failures, std::vector<std::string>{});
      // Rules out a re-read that matched nothing and therefore had nothing to fail.
      EXPECT_GT(check->records_checked, 0u);
    }
  }
}

}  // namespace
}  // namespace kestry
