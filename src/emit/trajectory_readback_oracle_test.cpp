// surface/trajectory.txt as the surface package writes it from generated exports, read back.

#include "emit/openmvg_odm_fixture.h"
#include "emit/trajectory_readback.h"
#include "surface/surface.h"
#include "surface/surface_package.h"

#include <gtest/gtest.h>

namespace kestry {
namespace {

using testing::EmitFixture;
using testing::TestFolder;

// The generated export goes through the real writer, build_surface and then write_surface_package,
// and the same project supplies the expected values, so a changed separator or digit in the writer
// fails here.
TEST(TrajectoryReadbackOracle, TheSurfacePackagesTrajectoryReadsBack) {
  const struct {
    const char* scenario;
    std::vector<std::string> failures;
  } cases[] = {
      {"tm-metre", {}},
      {"lcc-usft", {}},
      {"late-trajectory", {"C1_"}},  // the first photo lies before the trajectory starts (G11)
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    TestFolder dir;
    EmitFixture fx;
    ASSERT_TRUE(testing::load_generated(
        fx,
        dir / "export",
        std::string("--scenario ") + c.scenario + " --frames 12 --no-photos --cloud-points 200"));
    auto surface = build_surface(fx.project, false);
    ASSERT_TRUE(surface) << format_tool_error(surface.error());
    ASSERT_TRUE(write_surface_package(*surface, dir / "package", false));
    auto check = reread_trajectory_txt(fx.expected(), dir / "package/surface/trajectory.txt");
    ASSERT_TRUE(check) << format_tool_error(check.error());
    // The late-trajectory case must pass this too: its rows are intact, and the finding concerns a
    // photo's epoch, not the file's text.
    EXPECT_EQ(check->records_checked, fx.project.trajectory.samples.size());
    EXPECT_EQ(check->non_bit_exact_fields, 0u);
    // A fatal assertion, since the loop below indexes both lists by the expected count.
    ASSERT_EQ(check->failures.size(), c.failures.size());
    for (std::size_t i = 0; i < c.failures.size(); ++i) {
      // Only the start and the end of a finding are held, because the epoch and span between them
      // come from the generated data.
      EXPECT_TRUE(check->failures[i].starts_with(c.failures[i])) << check->failures[i];
      EXPECT_TRUE(check->failures[i].ends_with(" (G11)")) << check->failures[i];
    }
  }
}

}  // namespace
}  // namespace kestry
