// sfm_data.json of generated exports, read by Python's json module: a small reader rebuilds every
// view's pose and lens from the file and holds them against the export's own .PosC and
// CameraNParam.txt, the rotation derived independently from Omega, Phi and Kappa.

#include "emit/emit.h"
#include "emit/openmvg.h"
#include "emit/openmvg_odm_fixture.h"
#include "emit/registry.h"

#include <gtest/gtest.h>

namespace kestry {
namespace {

using testing::EmitFixture;
using testing::TestFolder;

// Parses the file twice, once into doubles and once with each number kept as text, so centres can
// be held against .PosC columns 2 to 4 digit for digit. Views find their row by the name
// C<camera>_<first column>.jpg. Pointer ids run on from the views to the lenses: with 24 views the
// last view has 2147483672 and the two lenses 2147483673 and 2147483674. Failed expectations are
// collected, so one run prints them all and exits with 1; otherwise the only output is the summary
// line that the test compares.
constexpr const char* READER = R"PY(
import glob, json, os, sys
import numpy as np

sfm_path, export = sys.argv[1], sys.argv[2]
text = open(sfm_path, encoding="utf-8").read()
d = json.loads(text)
raw = json.loads(text, parse_float=str, parse_int=str)  # every number as its text
problems = []
def expect(ok, what):
    if not ok:
        problems.append(what)

expect(list(d) == ["sfm_data_version", "root_path", "views", "intrinsics", "extrinsics",
                   "structure", "control_points"], "member order %r" % list(d))
expect(d["sfm_data_version"] == "0.3" and d["root_path"] == "images", "version or root")
expect(d["structure"] == [] and d["control_points"] == [], "structure or control points")

posc, params = {}, {}
for cam in (1, 2):
    for path in glob.glob(os.path.join(export, "Camera%d" % cam, "*_Camera%d.PosC" % cam)):
        for line in open(path).read().split("\n")[1:]:
            f = line.split()
            if f:
                posc["C%d_%s.jpg" % (cam, f[0])] = (cam, f)
    path = os.path.join(export, "Camera%d" % cam, "Camera%dParam.txt" % cam)
    if os.path.exists(path):
        params[cam] = dict(t.split("=", 1) for t in open(path).read().split() if "=" in t)

def rx(a):
    c, s = np.cos(a), np.sin(a)
    return np.array([[1, 0, 0], [0, c, -s], [0, s, c]])
def ry(a):
    c, s = np.cos(a), np.sin(a)
    return np.array([[c, 0, s], [0, 1, 0], [-s, 0, c]])
def rz(a):
    c, s = np.cos(a), np.sin(a)
    return np.array([[c, -s, 0], [s, c, 0], [0, 0, 1]])
def cam_to_enu(phi, omega, kappa):
    w = float(omega)
    w = w - 180.0 if w >= 0 else w + 180.0
    m = rx(np.radians(w)) @ ry(np.radians(-float(phi))) @ rz(np.radians(-float(kappa)))
    return m @ np.diag([1.0, -1.0, -1.0])

views, intrinsics, extrinsics = d["views"], d["intrinsics"], d["extrinsics"]
n = len(views)
poses = {e["key"]: (i, e["value"]) for i, e in enumerate(extrinsics)}
lenses = {e["key"]: e["value"]["ptr_wrapper"]["data"] for e in intrinsics}
cams_of_lens = {}
for j, e in enumerate(intrinsics):
    v = e["value"]
    expect(e["key"] == j, "intrinsics key %d" % j)
    expect(v["ptr_wrapper"]["id"] == 2147483649 + n + j, "intrinsics ptr id %d" % j)
    if j == 0:
        expect(v["polymorphic_id"] == 2147483649 and v["polymorphic_name"] == "fisheye", "type")
    else:
        expect(v["polymorphic_id"] == 1 and "polymorphic_name" not in v, "type reference")
worst_rotation = 0.0
for i, view in enumerate(views):
    v = view["value"]
    data = v["ptr_wrapper"]["data"]
    expect(view["key"] == i and data["id_view"] == i and data["id_pose"] == i, "ids of %d" % i)
    expect(v["polymorphic_id"] == 1073741824 and v["ptr_wrapper"]["id"] == 2147483649 + i,
           "view pointer %d" % i)
    cam, cols = posc[data["filename"]]
    p = params[cam]
    lens = lenses[data["id_intrinsic"]]
    cams_of_lens.setdefault(data["id_intrinsic"], set()).add(cam)
    expect(lens["focal_length"] == float(p["fx"]) == float(p["fy"]), "focal %d" % i)
    expect(lens["principal_point"] == [float(p["cx"]), float(p["cy"])], "principal point %d" % i)
    expect(lens["fisheye"] == [float(p["k%d" % k]) for k in (1, 2, 3, 4)], "fisheye %d" % i)
    expect([lens["width"], lens["height"], data["width"], data["height"]]
           == [int(p["ImageWidth"]), int(p["ImageHeight"])] * 2, "size %d" % i)
    q, pose = poses[data["id_pose"]]
    w = np.array(pose["rotation"])
    expect(np.abs(w @ w.T - np.eye(3)).max() <= 1e-12, "orthonormal %d" % i)
    derived = cam_to_enu(cols[11], cols[12], cols[13])
    worst_rotation = max(worst_rotation, np.abs(w - derived.T).max())
    expect(raw["extrinsics"][q]["value"]["center"] == cols[2:5], "centre texts %d" % i)
expect(all(len(c) == 1 for c in cams_of_lens.values()), "a lens shared by two cameras")
expect(worst_rotation <= 1e-12, "rotation differs by %g" % worst_rotation)
if problems:
    print("\n".join(problems))
    sys.exit(1)
print("views %d lenses %d" % (n, len(intrinsics)))
)PY";

// Checks one written file with two separate readers: the Python script, which works from the
// export's own text files, and the carrier's C++ re-read, which works from the loaded project. An
// error shared by the C++ writer and re-read can therefore still show up in Python.
TEST(OpenMvgOracle, PythonRebuildsEveryViewsPoseAndLens) {
  // The summaries fix the counts as well as success: 12 frames from each of two cameras make 24
  // views and two lenses, while the last case covers a file with a single lens.
  const struct {
    const char* args;
    const char* summary;
  } cases[] = {
      {"--scenario tm-metre --frames 12", "views 24 lenses 2\n"},
      {"--scenario lcc-usft --frames 12", "views 24 lenses 2\n"},
      {"--scenario utm --frames 12 --cameras 2", "views 12 lenses 1\n"},
  };
  for (const auto& c : cases) {
    // Names the scenario in any failure below, since every case runs through the same assertions.
    SCOPED_TRACE(c.args);
    TestFolder dir;
    EmitFixture fx;
    ASSERT_TRUE(
        testing::load_generated(fx, dir / "export", std::string(c.args) + " --cloud-points 200"));
    auto outcome = emit::emit(fx.context(), Target::OpenMvg, dir / "package");
    ASSERT_TRUE(outcome) << format_tool_error(outcome.error());
    // A refusal is not an error: emit returns a value and lists the refusal in it, so both have to
    // be checked. The streamed front() is evaluated only when the assertion fails, that is, when
    // the list has an element.
    ASSERT_TRUE(outcome->refused.empty()) << outcome->refused.front();
    const auto sfm = dir / "package/packages/openmvg/sfm_data.json";
    // Comparing the whole list also catches an extra file, not just a missing one.
    ASSERT_EQ(outcome->written, std::vector<std::filesystem::path>{sfm});

    dir.write("reader.py", READER);
    // Comparing the output is enough to detect a failed run: listed problems differ from the
    // summary, and a script that stops on an exception never reaches the print.
    EXPECT_EQ(testing::command_output(std::string(KESTRY_PYTHON) + " " +
                                      testing::shell_quote((dir / "reader.py").string()) + " " +
                                      testing::shell_quote(sfm.string()) + " " +
                                      testing::shell_quote((dir / "export").string())),
              c.summary);

    // The record count must equal the number of frames, because an empty failure list alone would
    // not show how many views were compared.
    auto check = carriers_for(Target::OpenMvg)[0]->reread(fx.context(), dir / "package");
    ASSERT_TRUE(check) << format_tool_error(check.error());
    EXPECT_EQ(check->records_checked, fx.project.frames.size());
    EXPECT_EQ(check->non_bit_exact_fields, 0u);
    EXPECT_TRUE(check->failures.empty()) << check->failures.front();
  }
}

// Scaling fy by 0.9995 makes the focal lengths differ by 5e-4 relative, the figure quoted in the
// message. The full text is compared, so a change of wording in the writer has to be made here
// too.
TEST(OpenMvgOracle, AGeneratedCalibrationWithTwoFocalLengthsIsRefused) {
  TestFolder dir;
  EmitFixture fx;
  ASSERT_TRUE(testing::load_generated(
      fx, dir / "export", "--frames 6 --no-photos --cloud-points 200 --fy-scale 0.9995"));
  auto outcome = emit::emit(fx.context(), Target::OpenMvg, dir / "package");
  ASSERT_TRUE(outcome) << format_tool_error(outcome.error());
  EXPECT_TRUE(outcome->written.empty());
  EXPECT_EQ(outcome->refused,
            std::vector<std::string>{
                "openmvg/sfm_data.json: Camera1's calibration has fx and fy differing by 5.000e-4 "
                "relative, and OpenMVG's Pinhole_Intrinsic_Fisheye carries a single "
                "focal_length. Writing fx would quietly drop the aspect ratio, so no file is "
                "written. Every corpus unit MEASURES 0."});
  // The disk is checked as well as the list, because an empty written list does not prove that no
  // file was left behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "package/packages/openmvg/sfm_data.json"));
}

}  // namespace
}  // namespace kestry
