// telemetry.csv of generated exports, read by Python's csv module: the tab twin equals it cell by
// cell, the positions are the .PosC texts, and the rotation numpy rebuilds from yaw, pitch and
// roll is the one it derives on its own from the .PosC Omega, Phi and Kappa.

#include "emit/emit.h"
#include "emit/openmvg_odm_fixture.h"
#include "emit/registry.h"
#include "emit/threedsurvey.h"

#include <gtest/gtest.h>

namespace kestry {
namespace {

using testing::EmitFixture;
using testing::shell_quote;
using testing::TestFolder;

constexpr const char* THREEDSURVEY_READER = R"PY(
import csv, glob, os, sys
import numpy as np

folder, export, accuracy = sys.argv[1], sys.argv[2], sys.argv[3]
rows = list(csv.reader(open(os.path.join(folder, "telemetry.csv"), newline="")))
twin = list(csv.reader(open(os.path.join(folder, "telemetry_tab.txt"), newline=""), delimiter="\t"))
problems = []
if rows != twin:
    problems.append("the twin differs")
if rows[0] != ["name", "X", "Y", "Z", "Yaw", "Pitch", "Roll", "acc_h", "acc_v"]:
    problems.append("header %r" % rows[0])

posc = {}
for cam in (1, 2):
    for path in glob.glob(os.path.join(export, "Camera%d" % cam, "*_Camera%d.PosC" % cam)):
        for line in open(path).read().split("\n")[1:]:
            f = line.split()
            if f:
                posc["C%d_%s.jpg" % (cam, f[0])] = f

def rx(a):
    c, s = np.cos(a), np.sin(a)
    return np.array([[1, 0, 0], [0, c, -s], [0, s, c]])
def ry(a):
    c, s = np.cos(a), np.sin(a)
    return np.array([[c, 0, s], [0, 1, 0], [-s, 0, c]])
def rz(a):
    c, s = np.cos(a), np.sin(a)
    return np.array([[c, -s, 0], [s, c, 0], [0, 0, 1]])
ENU2NED = np.array([[0, 1, 0], [1, 0, 0], [0, 0, -1]], dtype=float)
CAM2BODY = np.array([[0, -1, 0], [1, 0, 0], [0, 0, 1]], dtype=float)

worst = 0.0
for row in rows[1:]:
    cols = posc[row[0]]
    if row[1:4] != cols[2:5]:
        problems.append("position of %s" % row[0])
    if row[7:9] != [accuracy, accuracy]:
        problems.append("accuracy of %s" % row[0])
    w = float(cols[12])
    w = w - 180.0 if w >= 0 else w + 180.0
    phi, kappa = np.radians(-float(cols[11])), np.radians(-float(cols[13]))
    expected = rx(np.radians(w)) @ ry(phi) @ rz(kappa) @ np.diag([1.0, -1.0, -1.0])
    yaw, pitch, roll = (np.radians(float(v)) for v in row[4:7])
    rebuilt = ENU2NED.T @ rz(yaw) @ ry(pitch) @ rx(roll) @ CAM2BODY
    worst = max(worst, np.abs(rebuilt - expected).max())
if worst > 1e-12:
    problems.append("rotation differs by %g" % worst)
if problems:
    print("\n".join(problems))
    sys.exit(1)
print("rows %d" % (len(rows) - 1))
)PY";

TEST(ThreeDSurveyOracle, TheTablesRebuildEveryPhotosPose) {
  // The accuracy cells are in the project's unit: 0.02 m is 0.02 * 3937 / 1200 = 0.0656167 US
  // survey feet, where the international foot would give 0.0656168.
  const struct {
    const char* scenario;
    const char* accuracy;
  } cases[] = {{"tm-metre", "0.02"}, {"lcc-usft", "0.0656167"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    TestFolder dir;
    EmitFixture fx;
    ASSERT_TRUE(testing::load_generated(
        fx,
        dir / "export",
        std::string("--scenario ") + c.scenario + " --frames 10 --no-photos --cloud-points 200"));
    auto outcome = emit::emit(fx.context(), Target::ThreeDSurvey, dir / "package");
    ASSERT_TRUE(outcome) << format_tool_error(outcome.error());
    // front() is not called on an empty list here, since gtest evaluates the streamed message only
    // when the assertion fails.
    ASSERT_TRUE(outcome->refused.empty()) << outcome->refused.front();
    ASSERT_EQ(outcome->written.size(), 2u);

    dir.write("reader.py", THREEDSURVEY_READER);
    // Ten frames from each of the two cameras make the 20 rows.
    EXPECT_EQ(testing::command_output(
                  std::string(KESTRY_PYTHON) + " " + shell_quote((dir / "reader.py").string()) +
                  " " + shell_quote((dir / "package/packages/3dsurvey").string()) + " " +
                  shell_quote((dir / "export").string()) + " " + c.accuracy),
              "rows 20\n");

    // The project's own reader has to agree with Python's. It is given the package root, not the
    // file, and finds the table itself.
    auto check = carriers_for(Target::ThreeDSurvey)[0]->reread(fx.context(), dir / "package");
    ASSERT_TRUE(check) << format_tool_error(check.error());
    EXPECT_EQ(check->records_checked, 20u);
    EXPECT_TRUE(check->failures.empty()) << check->failures.front();
    EXPECT_LT(check->worst_angle_deg, 1e-10);
  }
}

TEST(ThreeDSurveyOracle, ALocalFrameIsRefusedWithTheClassBText) {
  TestFolder dir;
  EmitFixture fx;
  ASSERT_TRUE(testing::load_generated(
      fx, dir / "export", "--scenario local --frames 6 --no-photos --cloud-points 200"));
  // If the generated export were not class B, the refusal below would prove nothing.
  ASSERT_EQ(fx.georeference.georef_class, GeorefClass::B);
  auto outcome = emit::emit(fx.context(), Target::ThreeDSurvey, dir / "package");
  // A refused carrier is not an error of emit: the call succeeds and the text comes back in
  // refused.
  ASSERT_TRUE(outcome) << format_tool_error(outcome.error());
  EXPECT_TRUE(outcome->written.empty());
  ASSERT_EQ(outcome->refused.size(), 1u);
  // Only the start is compared, because the residual that follows depends on the generated export.
  EXPECT_TRUE(outcome->refused[0].starts_with(
      "3dsurvey/telemetry.csv: this project is class B - its Easting/Northing are a local "
      "tangent grid and no projected CRS fits within "))
      << outcome->refused[0];
}

}  // namespace
}  // namespace kestry
