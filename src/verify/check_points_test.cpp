/*
 * Runs the check-point writer on small generated clouds and compares the CSV it leaves, or the
 * error it returns, with values worked out by hand. The helpers build frames that look straight
 * down and cameras with a plain lens, so that pixels, angles and ranges come out as simple
 * numbers. Most cases go through run, which writes the cloud, clears the package folder and reads
 * the result back. Cases that need their own cloud path call the writer directly.
 */
#include "verify/check_points.h"

#include "base/test_support.h"
#include "project/generated_export.h"
#include "verify/test_las.h"

#include <gtest/gtest.h>

namespace kestry {
namespace {

using verify_testing::las_file_bytes;
using verify_testing::TestCloud;
using verify_testing::TestPoint;

// Looking straight down: image x east, image y south.
constexpr Mat3 LOOK_DOWN{{{1.0, 0.0, 0.0}, {0.0, -1.0, 0.0}, {0.0, 0.0, -1.0}}};

// The first column carries the name that later shows up in the image name, so "B" on Camera1
// becomes C1_B.jpg.
Frame frame_at(CameraId camera, std::string name, double e, double n, double h, LinearUnit unit) {
  Frame f;
  f.columns[0] = std::move(name);
  f.easting = Length{e, unit};
  f.northing = Length{n, unit};
  f.height = Length{h, unit};
  f.cam_to_enu = LOOK_DOWN;
  f.camera = camera;
  return f;
}

// Both cameras get focal length 100, centre 200, no distortion and 400 by 400 pixels. A point
// straight below lands on 200, 200, and its ground size per pixel is the range divided by 100.
Project project_with(std::vector<Frame> frames, LinearUnit unit = LinearUnit::Metre) {
  Project p;
  p.unit = unit;
  for (CameraId id : {CameraId::Camera1, CameraId::Camera2}) {
    Camera c;
    c.index = id;
    c.calib = Kb4{100.0, 100.0, 200.0, 200.0, {0.0, 0.0, 0.0, 0.0}};
    c.width = 400;
    c.height = 400;
    p.cameras.push_back(c);
  }
  p.frames = std::move(frames);
  return p;
}

// lines stays empty when the writer failed, so a test has to check result before it indexes them.
struct Written {
  Result<std::filesystem::path> result;
  std::vector<std::string> lines;
};

// Takes the project by value because it replaces the cloud path. The surface lists no files, which
// makes the writer use that cloud.
Written run(const testing::TestFolder& folder,
            Project project,
            const std::vector<TestPoint>& points,
            const Masks* masks = nullptr) {
  TestCloud cloud;
  cloud.format = 0;
  cloud.points = points;
  project.cloud = folder.write("cloud.las", las_file_bytes(cloud));
  // Tests may call this several times on one folder. Without the removal, a case that expects no
  // output could find the file of the case before it.
  std::filesystem::remove_all(folder / "package");
  Surface surface;
  Written w{write_las_check_points(project, masks, surface, folder / "package"), {}};
  if (w.result) w.lines = testing::read_lines(*w.result);
  return w;
}

// Covers the smallest input, the last count where every cell is kept, the first where one is
// dropped, and a full 16 by 16 grid. For 256 cells the spacing is 255 / 23 = 11.09, so most gaps
// are 11 and now and then one is 12, as from 55 to 67.
TEST(CheckPoints, ChosenCellsSpreadFromFirstToLast) {
  EXPECT_EQ(chosen_cells(1), (std::vector<std::size_t>{0}));
  std::vector<std::size_t> all24(24);
  for (std::size_t i = 0; i < 24; ++i) all24[i] = i;
  EXPECT_EQ(chosen_cells(24), all24);
  std::vector<std::size_t> of25;
  for (std::size_t i = 0; i < 25; ++i) {
    if (i != 12) of25.push_back(i);
  }
  EXPECT_EQ(chosen_cells(25), of25);
  EXPECT_EQ(chosen_cells(256),
            (std::vector<std::size_t>{0,   11,  22,  33,  44,  55,  67,  78,  89,  100, 111, 122,
                                      133, 144, 155, 166, 177, 188, 200, 211, 222, 233, 244, 255}));
}

TEST(CheckPoints, TheFileNamesTheCloudTheCutsAndTheBestViews) {
  testing::TestFolder folder("check-points");
  // Frame B sees the point from straight above, 10 m up; so does A; C is 3 m up and sees it
  // finer; seven frames in all, so one view is cut.
  std::vector<Frame> frames;
  frames.push_back(frame_at(CameraId::Camera1, "B", 0.0, 0.0, 10.0, LinearUnit::Metre));
  frames.push_back(frame_at(CameraId::Camera1, "A", 0.0, 0.0, 10.0, LinearUnit::Metre));
  frames.push_back(frame_at(CameraId::Camera2, "C", 0.0, 0.0, 3.0, LinearUnit::Metre));
  for (int i = 0; i < 4; ++i) {
    frames.push_back(frame_at(
        CameraId::Camera2, "D" + std::to_string(i), 0.0, 0.0, 20.0 + i, LinearUnit::Metre));
  }
  Written w = run(folder, project_with(frames), {TestPoint{0.0, 0.0, 0.0, {}}});
  ASSERT_TRUE(w.result) << format_tool_error(w.result.error());
  EXPECT_EQ(*w.result, folder / "package" / "verify" / "las_check_points.csv");
  // Two comment lines, the column header and six rows. The scores are 0.03 for C, 0.10 for A and
  // B, and 0.20 to 0.23 for D0 to D3, so D3 is the seventh view and drops out.
  ASSERT_EQ(w.lines.size(), 9u);
  EXPECT_EQ(w.lines[0],
            "# Kestry check points: 1 LiDAR points, the 6 images that see each best, and the pixel "
            "each should land on.");
  EXPECT_EQ(w.lines[1],
            "# Source: " + (folder / "cloud.las").string() +
                ". Mask cut: theta <= 89.0 / 89.0 deg per camera. Predicted through the project's "
                "own Kannala-Brandt curve; no photogrammetry package needed to check it.");
  EXPECT_EQ(w.lines[2], "point_id,X,Y,Z,unit,image,camera,u_px,v_px,theta_deg,range_m,inside_mask");
  EXPECT_EQ(w.lines[3], "1,0.0,0.0,0.0,m,C2_C.jpg,2,200.0,200.0,0.0,3.0,yes");
  // A and B score the same, and A comes first by name although B was added before it.
  EXPECT_EQ(w.lines[4], "1,0.0,0.0,0.0,m,C1_A.jpg,1,200.0,200.0,0.0,10.0,yes");
  EXPECT_EQ(w.lines[5], "1,0.0,0.0,0.0,m,C1_B.jpg,1,200.0,200.0,0.0,10.0,yes");
  EXPECT_EQ(w.lines[8], "1,0.0,0.0,0.0,m,C2_D2.jpg,2,200.0,200.0,0.0,22.0,yes");
}

// The cloud is named after the project, whose name may hold a line break: the comment stays one
// line, and the file keeps its two comments, its header and its rows.
TEST(CheckPoints, ALineBreakInTheCloudsNameStaysInItsComment) {
  testing::TestFolder folder("check-points-line-break");
  Project project =
      project_with({frame_at(CameraId::Camera1, "A", 0.0, 0.0, 10.0, LinearUnit::Metre)});
  TestCloud cloud;
  cloud.format = 0;
  cloud.points = {TestPoint{0.0, 0.0, 0.0, {}}};
  // Writes the cloud itself because run fixes the name as cloud.las. The break in this name is a
  // real one, and the check below expects it as a backslash and an n inside quotes.
  project.cloud = folder.write("SITE\n0315_Scanner1.las", las_file_bytes(cloud));
  Surface surface;
  auto result = write_las_check_points(project, nullptr, surface, folder / "package");
  ASSERT_TRUE(result) << format_tool_error(result.error());
  const std::vector<std::string> lines = testing::read_lines(*result);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(lines[1].starts_with("# Source: \"" + folder.path().string() +
                                   "/SITE\\n0315_Scanner1.las\". Mask cut: "))
      << lines[1];
  EXPECT_EQ(lines[2], "point_id,X,Y,Z,unit,image,camera,u_px,v_px,theta_deg,range_m,inside_mask");
}

// Pairs of cases sit just on either side of a limit: 0.79 and 0.8 m for the nearest range, and a
// cut a millionth of a degree above and below 45. The last camera is 5 m under the point and looks
// down, so the depth is -5.
TEST(CheckPoints, RangeCutAndUnitDecideWhatIsListed) {
  testing::TestFolder folder("check-points");
  struct Case {
    const char* what;
    Frame frame;
    double cut_deg;  // 0: the run has no masks
    std::size_t rows;
  };
  // The point at the origin seen from 10 m up and 10 m west: 45 deg off the optical axis.
  const Case cases[] = {
      {"0.79 m away", frame_at(CameraId::Camera1, "F", 0.0, 0.0, 0.79, LinearUnit::Metre), 0, 0},
      {"0.8 m away", frame_at(CameraId::Camera1, "F", 0.0, 0.0, 0.8, LinearUnit::Metre), 0, 1},
      {"inside the cut",
       frame_at(CameraId::Camera1, "F", -10.0, 0.0, 10.0, LinearUnit::Metre),
       45.000001,
       1},
      {"beyond the cut",
       frame_at(CameraId::Camera1, "F", -10.0, 0.0, 10.0, LinearUnit::Metre),
       44.999999,
       0},
      {"behind the camera",
       frame_at(CameraId::Camera1, "F", 0.0, 0.0, -5.0, LinearUnit::Metre),
       0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Masks masks;
    // Filled in for each case but passed on only when the cut is above zero. The other cases hand
    // over null and get the default cut.
    masks.cut_deg_by_camera = {c.cut_deg, c.cut_deg};
    Written w = run(folder,
                    project_with({c.frame}),
                    {TestPoint{0.0, 0.0, 0.0, {}}},
                    c.cut_deg > 0.0 ? &masks : nullptr);
    // With a single point and a single frame, losing the one view leaves no rows at all, which is
    // a failure and not an empty file.
    if (c.rows == 0) {
      ASSERT_FALSE(w.result);
      EXPECT_EQ(format_tool_error(w.result.error()),
                "verification failed: no LiDAR point is visible in any frame, so the check-point "
                "file would claim nothing. Either the cloud and the cameras are in different "
                "frames, or the attitude convention is wrong - both are exactly what this file "
                "exists to show");
      // The check for rows comes before the folder is made, so a failed run leaves no verify
      // folder.
      EXPECT_FALSE(std::filesystem::exists(folder / "package" / "verify"));
    } else {
      ASSERT_TRUE(w.result) << format_tool_error(w.result.error());
      EXPECT_EQ(w.lines.size(), 3 + c.rows);
    }
  }
}

// The camera is 4 feet above the point, about 1.219 m. Coordinates must come out in feet as read,
// while the range must be in metres.
TEST(CheckPoints, UsSurveyFeetPrintFeetAndRangeInMetres) {
  testing::TestFolder folder("check-points");
  Written w = run(
      folder,
      project_with({frame_at(CameraId::Camera1, "F", 100.0, 200.0, 10.0, LinearUnit::UsSurveyFoot)},
                   LinearUnit::UsSurveyFoot),
      {TestPoint{100.0, 200.0, 6.0, {}}});
  ASSERT_TRUE(w.result) << format_tool_error(w.result.error());
  ASSERT_EQ(w.lines.size(), 4u);
  const std::string prefix = "1,100.0,200.0,6.0,us-ft,C1_F.jpg,1,200.0,200.0,0.0,";
  ASSERT_TRUE(w.lines[3].starts_with(prefix)) << w.lines[3];
  // Checked before the range is cut out, because the 4 subtracted below is the length of this
  // ending.
  ASSERT_TRUE(w.lines[3].ends_with(",yes")) << w.lines[3];
  // 4 US survey feet are 4 x 1200 / 3937 m, up to the rounding of the two heights in metres.
  const std::string range = w.lines[3].substr(prefix.size(), w.lines[3].size() - prefix.size() - 4);
  EXPECT_NEAR(std::stod(range), 4.0 * 1200.0 / 3937.0, 1e-12);
}

// All 40 points share x and y, so they fall in one cell at the same distance. The row must show
// height 0.0 from the first point and not the 1.0 given to the eighth.
TEST(CheckPoints, ACloudOfOnePlaceGivesOnePoint) {
  testing::TestFolder folder("check-points");
  std::vector<TestPoint> same(40, TestPoint{5.0, 5.0, 0.0, {}});
  same[7].z = 1.0;  // a later point at the same distance never replaces the first
  Written w =
      run(folder,
          project_with({frame_at(CameraId::Camera1, "F", 5.0, 5.0, 10.0, LinearUnit::Metre)}),
          same);
  ASSERT_TRUE(w.result) << format_tool_error(w.result.error());
  ASSERT_EQ(w.lines.size(), 4u);
  EXPECT_TRUE(w.lines[0].starts_with("# Kestry check points: 1 LiDAR points")) << w.lines[0];
  EXPECT_TRUE(w.lines[3].starts_with("1,5.0,5.0,0.0,m,")) << w.lines[3];
}

TEST(CheckPoints, AnEmptyOrMissingCloudIsAnError) {
  testing::TestFolder folder("check-points");
  Project project = project_with({frame_at(CameraId::Camera1, "F", 0, 0, 10, LinearUnit::Metre)});
  Written empty = run(folder, project, {});
  ASSERT_FALSE(empty.result);
  EXPECT_EQ(format_tool_error(empty.result.error()),
            "refused: " + (folder / "cloud.las").string() +
                " holds no points to choose check points from");

  // Calls the writer directly because run would put a real cloud in place of this missing one.
  project.cloud = folder / "missing.las";
  Surface surface;
  auto missing = write_las_check_points(project, nullptr, surface, folder / "package");
  ASSERT_FALSE(missing);
  EXPECT_EQ(format_tool_error(missing.error()),
            (folder / "missing.las").string() +
                ":0: the LiDAR file could not be opened: cannot open: No such file or directory "
                "(os error 2)");
}

TEST(CheckPoints, TheSurfacePackagesCloudIsPreferred) {
  testing::TestFolder folder("check-points");
  TestCloud cloud;
  cloud.format = 0;
  cloud.points = {TestPoint{1.0, 2.0, 0.0, {}}};
  // The extension is in capitals to show that its case does not matter when the surface files are
  // searched.
  folder.write("package/surface/site.LAS", las_file_bytes(cloud));
  Project project =
      project_with({frame_at(CameraId::Camera1, "F", 1.0, 2.0, 10.0, LinearUnit::Metre)});
  project.cloud = folder / "export.las";  // not there: only the package's copy can be read
  Surface surface;
  // The first entry has another extension and the second is not on disk, so the search has to go
  // past both to reach the third.
  surface.files = {"surface/trajectory.txt", "surface/.las", "surface/site.LAS"};
  auto written = write_las_check_points(project, nullptr, surface, folder / "package");
  ASSERT_TRUE(written) << format_tool_error(written.error());
  // The full stop at the end pins the path exactly, since the next sentence of that comment line
  // starts right after it.
  EXPECT_TRUE(testing::read_lines(*written)[1].starts_with(
      "# Source: " + (folder / "package" / "surface" / "site.LAS").string() + "."));
}

}  // namespace
}  // namespace kestry
