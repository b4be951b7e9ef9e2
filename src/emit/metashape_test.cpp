/*
 * Tests the Metashape camera CSVs and calibration XML in both directions: what the writers put
 * down, and what the reread checks report when a file has been altered. The tamper tables write a
 * good file from small_run, change one line or element, and reread it against ExpectedFrames built
 * from the same run. A reread returns an error when the file cannot be read or parsed. Content
 * that is wrong comes back as a successful check with entries in failures, so the tests look at
 * both levels.
 */
#include "emit/metashape.h"

#include "base/number_text.h"
#include "base/test_support.h"
#include "base/utf8.h"
#include "emit/metashape_test_project.h"
#include "emit/registry.h"
#include "georef/frame_values.h"

#include <sstream>

#include <gtest/gtest.h>

namespace kestry {
namespace {

using testing::line_of;
using testing::read_file;
using testing::replace_once;
using testing::small_run;
using testing::TestFolder;
using testing::TestRun;
using testing::with_line;

// path() returns the pattern with Cn in it, not a camera number, so both carriers of a pair give
// the same string. The test therefore fixes the number of carriers and the order of the two kinds,
// and cannot tell the cameras within a pair apart.
TEST(MetashapeRegistry, FourCarriersKindByKind) {
  const CarrierList carriers = carriers_for(Target::Metashape);
  ASSERT_EQ(carriers.size(), 4u);
  EXPECT_EQ(carriers[0]->path(), "metashape/cameras_Cn.csv");
  EXPECT_EQ(carriers[1]->path(), "metashape/cameras_Cn.csv");
  EXPECT_EQ(carriers[2]->path(), "metashape/calib_Cn.xml");
  EXPECT_EQ(carriers[3]->path(), "metashape/calib_Cn.xml");
}

TEST(MetashapeCameras, PlainFileCarriesThePoscDigitsAndExactAngles) {
  const TestRun t = small_run();
  auto text = write_metashape_camera_rows(CameraId::Camera1, t.project, false, 0.0);
  ASSERT_TRUE(text) << format_tool_error(text.error());
  // Positions keep the source's trailing zeros, as in 200100.500, because they are copied as
  // digits and not printed from a double. The reread holds the file to the same rule.
  EXPECT_EQ(*text,
            "n,x,y,z,omega,phi,kappa,accX,accY,accZ,accOm,accPhi,accKap\n"
            "C1_0001.jpg,200100.500,1000200.250,12.50,-0.5,-3.25,-10.125,0.02,0.02,0.02,2,2,2\n"
            "C1_0002.jpg,200101.700,1000201.450,12.61,1.75,2.75,95.5,0.02,0.02,0.02,2,2,2\n"
            "C1_0003.jpg,200102.900,1000202.650,12.72,-5.0,-0.5,-170.25,0.02,0.02,0.02,2,2,2\n");

  // The unit does not touch the position digits, which are already in the project's unit. The
  // accuracy is defined in metres and is converted: 0.02 x 3937 / 1200 = 0.0656167. The angular
  // accuracies stay at 2.
  const TestRun feet = small_run(LinearUnit::UsSurveyFoot);
  auto feet_text = write_metashape_camera_rows(CameraId::Camera2, feet.project, false, 0.0);
  ASSERT_TRUE(feet_text);
  EXPECT_EQ(line_of(*feet_text, 2),
            "C2_0001.jpg,200100.585,1000200.250,12.50,0.5,-1.5,10.125,0.0656167,0.0656167,"
            "0.0656167,2,2,2");

  TestRun no_camera2 = small_run();
  std::erase_if(no_camera2.project.frames,
                [](const Frame& f) { return f.camera == CameraId::Camera2; });
  // The row builder accepts a camera without frames and returns the bare header. Refusing that
  // case is left to write_metashape_cameras, checked next.
  auto header_only = write_metashape_camera_rows(CameraId::Camera2, no_camera2.project, false, 0.0);
  ASSERT_TRUE(header_only);
  EXPECT_EQ(*header_only, "n,x,y,z,omega,phi,kappa,accX,accY,accZ,accOm,accPhi,accKap\n");
  // The carrier writes no file for a camera the export does not have: it would read back as
  // matching no frame and fail the package's verification.
  TestFolder root;
  auto refused = write_metashape_cameras(CameraId::Camera2, no_camera2.context(), root.path());
  ASSERT_FALSE(refused);
  EXPECT_EQ(format_tool_error(refused.error()),
            "refused: Camera2: the export has no Camera2 photos, so no reference file exists to "
            "write");
  EXPECT_FALSE(std::filesystem::exists(root / "packages"));
}

// The second file exists to take the meridian convergence out of the attitudes, so it is written
// only for class A and only when the angle's size reaches 1e-12 degrees. The sign does not matter:
// -0.01 gives two files, 9e-13 gives one. Classes B and C ignore the 0.75 they are given here.
TEST(MetashapeCameras, TwinOnlyOnAClassAGridThatTurns) {
  const struct {
    const char* what;
    GeorefClass georef_class;
    double convergence_deg;
    std::size_t files;
  } cases[] = {
      {"class A, 0.75 deg", GeorefClass::A, 0.75, 2},
      {"class A, -0.01 deg", GeorefClass::A, -0.01, 2},
      {"class A, no convergence", GeorefClass::A, 0.0, 1},
      {"class A, below 1e-12", GeorefClass::A, 9e-13, 1},
      {"class B", GeorefClass::B, 0.75, 1},
      {"class C", GeorefClass::C, 0.75, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestRun t = small_run();
    t.georeference.georef_class = c.georef_class;
    t.georeference.convergence_deg = c.convergence_deg;
    TestFolder root;
    auto written = write_metashape_cameras(CameraId::Camera1, t.context(), root.path());
    ASSERT_TRUE(written) << format_tool_error(written.error());
    ASSERT_EQ(written->size(), c.files);
    // The plain file comes first and the turned one second. Later tests index the result by that
    // order.
    EXPECT_EQ((*written)[0], root / "packages/metashape/cameras_C1.csv");
    if (c.files == 2) {
      EXPECT_EQ((*written)[1], root / "packages/metashape/cameras_C1_msframe.csv");
    }
  }
}

// At phi = 90 degrees omega and kappa turn about the same axis, so just their combination is
// determined. The writer settles this by setting kappa to 0 and giving omega the whole turn.
TEST(MetashapeCameras, TurnedFileAtPhiNinetyHasZeroKappa) {
  TestRun t = small_run();
  t.project.frames.resize(1);
  t.project.frames[0] = testing::make_frame(
      CameraId::Camera1,
      {"0001", "1", "1.0", "2.0", "3.0", "39.5", "-85.6", "-20", "-90", "179.5", "12.5"},
      LinearUnit::Metre);
  // A turn about the vertical leaves phi at 90 only when it is no turn at all, so the lock is
  // reached through the turned decomposition with gamma 0.
  auto text = write_metashape_camera_rows(CameraId::Camera1, t.project, true, 0.0);
  ASSERT_TRUE(text);
  const std::string row = line_of(*text, 2);
  std::vector<std::string> fields;
  std::istringstream in(row);
  for (std::string field; std::getline(in, field, ',');) fields.push_back(field);
  // The count is asserted before the fields are indexed. Fields 4, 5 and 6 are omega, phi and
  // kappa, after the name and the three coordinates.
  ASSERT_EQ(fields.size(), 13u);
  // Locked: omega takes omega + kappa, (-0.5) + (-12.5).
  EXPECT_NEAR(testing::number(fields[4]), -13.0, 1e-12);
  // Phi and kappa are set to fixed values in the locked case, so their text can be compared
  // exactly, while omega is the result of arithmetic and gets a tolerance.
  EXPECT_EQ(fields[5], "90.0");
  EXPECT_EQ(fields[6], "0.0");
}

TEST(MetashapeCameras, HostileNameOrBadAngleWritesNothing) {
  TestRun comma = small_run();
  // Column 0 holds the frame's name, which ends up in the first CSV field. A comma there would
  // shift the fields that follow it.
  comma.project.frames[1].columns[0] = "00,02";
  TestFolder root;
  auto refused = write_metashape_cameras(CameraId::Camera1, comma.context(), root.path());
  ASSERT_FALSE(refused);
  EXPECT_EQ(format_tool_error(refused.error()),
            "refused: metashape/cameras_Cn.csv: the C1 frame named \"00,02\" holds \",\", this "
            "file's field separator, which this file cannot carry in a name: the row would break "
            "the file or read back as another frame, so the file is not written. Rename the photo "
            "and its .PosC row");
  // The other camera's file does not hold that frame.
  EXPECT_TRUE(write_metashape_cameras(CameraId::Camera2, comma.context(), root.path()));

  TestRun angle = small_run();
  // The value stands for 180, but one angle column in this form is enough to make the writer
  // refuse the whole file.
  angle.project.frames[2].columns[12] = "1.8e2";
  auto bad = write_metashape_cameras(CameraId::Camera1, angle.context(), root.path());
  ASSERT_FALSE(bad);
  EXPECT_TRUE(std::holds_alternative<ToolError::Refused>(bad.error().value));
  // Neither refusal may leave a partial file. The check names the C1 file because the Camera2
  // write above succeeded in the same folder.
  EXPECT_FALSE(std::filesystem::exists(root / "packages/metashape/cameras_C1.csv"));
}

// One altered line of the plain CSV and the full result expected from rereading it.
struct PlainCase {
  const char* what;
  std::size_t line;  // 0: keep the file
  std::string replacement;
  // Compared as a whole list, so the wording, the number and the order of the messages are all
  // fixed.
  std::vector<std::string> failures;
  // Rows that name a known frame and carry a position. A row lacking either is reported but not
  // counted.
  std::uint64_t records;
  // Counts fields whose text differs from what the writer would produce. Problems with the
  // accuracy columns do not add to it.
  std::uint64_t non_bit_exact;
};

TEST(MetashapeCameras, PlainRereadTamperTable) {
  const TestRun t = small_run();
  TestFolder root;
  auto written = write_metashape_cameras(CameraId::Camera1, t.context(), root.path());
  ASSERT_TRUE(written);
  const std::string original = read_file((*written)[0]);
  const ExpectedFrames expected = build_expected_frames(t.project, t.options, &t.georeference);
  // These shared message endings are kept apart so that the table shows just the part that changes
  // from case to case.
  const std::string per_epoch =
      " in the project's unit is not a per-epoch figure; a consumer would fall back to its own "
      "default (standing rule 12)";
  const std::string no_column =
      "; without one the consumer's own default applies and Metashape's is 10 m (standing rule "
      "12)";
  const std::string no_row_for = display_path(root / "tampered.csv") + " holds no row for ";
  const std::string written_once =
      ", a frame its writer puts in this file; write the package again";
  // A short row still counts as present: the three-field row is not also reported as missing,
  // while the unknown name is, because C1_0002.jpg then appears nowhere. Accuracy columns are
  // numbered from 0, so accX is 7 and accY is 8, and the first absent one ends the search. With
  // kappa gone its text is empty, hence the double space in that message. The header line is not
  // compared.
  const PlainCase cases[] = {
      {"untouched", 0, "", {}, 3, 0},
      {"three fields",
       3,
       "C1_0002.jpg,200101.700,1000201.450",
       {"line 3: x, y or z is missing"},
       2,
       0},
      {"unknown name",
       3,
       "C1_9999.jpg,200101.700,1000201.450,12.61,1.75,2.75,95.5,0.02,0.02,0.02,2,2,2",
       {"line 3: \"C1_9999.jpg\" names no frame of Camera1",
        no_row_for + "\"C1_0002.jpg\"" + written_once},
       2,
       0},
      {"omega a turn away",
       2,
       "C1_0001.jpg,200100.500,1000200.250,12.50,359.5,-3.25,-10.125,0.02,0.02,0.02,2,2,2",
       {"line 2 omega: 359.5 parses to 359.5 where -0.5 was derived"},
       3,
       1},
      {"trailing zero dropped",
       2,
       "C1_0001.jpg,200100.5,1000200.250,12.50,-0.5,-3.25,-10.125,0.02,0.02,0.02,2,2,2",
       {"line 2 x: wrote 200100.5 where the source digits are 200100.500 (the same double, but R1 "
        "wants the digits through unchanged)"},
       3,
       1},
      {"accuracies 0 and 1",
       2,
       "C1_0001.jpg,200100.500,1000200.250,12.50,-0.5,-3.25,-10.125,0,1,abc,2,2,2",
       {"line 2: accuracy 0" + per_epoch,
        "line 2: accuracy 1" + per_epoch,
        "line 2: accuracy \"abc\" is not a number"},
       3,
       0},
      {"eight fields",
       2,
       "C1_0001.jpg,200100.500,1000200.250,12.50,-0.5,-3.25,-10.125,0.02",
       {"line 2: no accuracy column 8" + no_column},
       3,
       0},
      {"seven fields",
       2,
       "C1_0001.jpg,200100.500,1000200.250,12.50,-0.5,-3.25,-10.125",
       {"line 2: no accuracy column 7" + no_column},
       3,
       0},
      {"no kappa",
       2,
       "C1_0001.jpg,200100.500,1000200.250,12.50,-0.5,-3.25",
       {"line 2 kappa:  is not a number", "line 2: no accuracy column 7" + no_column},
       3,
       0},
      {"header is any text", 1, "whatever", {}, 3, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Line numbers start at 1, which leaves 0 free to mean an unchanged file. The same name is
    // reused, so each case overwrites the one before.
    const auto path = root.write(
        "tampered.csv", c.line == 0 ? original : with_line(original, c.line, c.replacement));
    auto check = reread_metashape_cameras(expected, path, CameraId::Camera1);
    ASSERT_TRUE(check) << format_tool_error(check.error());
    EXPECT_EQ(check->carrier, "metashape/cameras_Cn.csv");
    EXPECT_EQ(check->failures, c.failures);
    EXPECT_EQ(check->records_checked, c.records);
    EXPECT_EQ(check->non_bit_exact_fields, c.non_bit_exact);
    EXPECT_EQ(check->worst_position_m, 0.0);
    // Both maxima stay at zero even in the failing cases. Omega 359.5 and -0.5 are the same
    // attitude, and 200100.5 and 200100.500 are the same double, so those rows fail on their text
    // and not on their geometry.
    EXPECT_EQ(check->worst_angle_deg, 0.0);
  }
}

TEST(MetashapeCameras, PlainRereadOfOtherFiles) {
  const TestRun t = small_run();
  TestFolder root;
  const ExpectedFrames expected = build_expected_frames(t.project, t.options, &t.georeference);

  const auto empty =
      root.write("empty.csv", "n,x,y,z,omega,phi,kappa,accX,accY,accZ,accOm,accPhi,accKap\n");
  auto none = reread_metashape_cameras(expected, empty, CameraId::Camera2);
  ASSERT_TRUE(none);
  // Several absent frames are folded into one message with a count and the first name, here 2 of
  // 2. A file in which no row matched gets a second message of its own.
  EXPECT_EQ(none->failures,
            (std::vector<std::string>{
                display_path(empty) +
                    " holds no row for 2 of the 2 frames its writer puts in this file, the first "
                    "\"C2_0001.jpg\"; write the package again",
                "no row of the reference CSV matched a frame"}));

  // The same frames written in metres on a US-survey-foot project.
  const TestRun feet = small_run(LinearUnit::UsSurveyFoot);
  const ExpectedFrames feet_expected =
      build_expected_frames(feet.project, feet.options, &feet.georeference);
  std::string metres = "n,x,y,z,omega,phi,kappa,accX,accY,accZ,accOm,accPhi,accKap\n";
  // Rebuilds the Camera1 rows as the writer would, except that the positions are converted to
  // metres. The angles use the exact source text, so the unit is the one thing wrong.
  for (const Frame& f : feet.project.frames) {
    if (f.camera != CameraId::Camera1) continue;
    auto angles = exact_angle_text(f);
    ASSERT_TRUE(angles);
    metres += "C1_" + f.name() + ".jpg," + format_float_text(to_metres(f.easting)) + "," +
              format_float_text(to_metres(f.northing)) + "," +
              format_float_text(to_metres(f.height)) + "," + angles->omega + "," + angles->phi +
              "," + angles->kappa + ",0.02,0.02,0.02,2,2,2\n";
  }
  auto check =
      reread_metashape_cameras(feet_expected, root.write("metres.csv", metres), CameraId::Camera1);
  ASSERT_TRUE(check);
  ASSERT_FALSE(check->failures.empty());
  // Only the first message is pinned, since the point is that the reread recognises the metre
  // values and names the unit as the cause.
  EXPECT_EQ(check->failures[0],
            "the reference CSV holds E/N/H in metres where 7.2 fixes it to the project's own "
            "linear unit; Metashape imports it with the CRS in that unit");
  // Once the values are recognised as metres the positions agree closely, so the deviation is
  // tiny. A comparison in the wrong unit would be off by a factor of about 3.28.
  EXPECT_LT(check->worst_position_m, 1e-6);
  EXPECT_EQ(check->non_bit_exact_fields, 0u);

  // A file that cannot be opened is an error of the call, not a check with failures in it.
  auto missing = reread_metashape_cameras(expected, root / "absent.csv", CameraId::Camera1);
  ASSERT_FALSE(missing);
}

TEST(MetashapeCameras, MsframeRereadTamperTable) {
  const TestRun t = small_run();
  TestFolder root;
  auto written = write_metashape_cameras(CameraId::Camera1, t.context(), root.path());
  ASSERT_TRUE(written);
  ASSERT_EQ(written->size(), 2u);
  const std::string grid = read_file((*written)[0]);
  const std::string turned = read_file((*written)[1]);
  const ExpectedFrames expected = build_expected_frames(t.project, t.options, &t.georeference);

  // Rows turned by 0.8 degrees, where small_run itself uses 0.75. Mixing one of them in gives a
  // file with two different turns.
  auto other_turn = write_metashape_camera_rows(CameraId::Camera1, t.project, true, 0.8);
  ASSERT_TRUE(other_turn);
  std::string tilted_row = line_of(turned, 3);
  {
    // One degree more omega tilts the camera off the vertical turn.
    std::vector<std::string> fields;
    std::istringstream in(tilted_row);
    for (std::string field; std::getline(in, field, ',');) fields.push_back(field);
    // Field 4 is omega. Tilting by one degree moves the vertical axis by sin(1 degree) = 0.01745,
    // which is the 0.017 in the expected message.
    fields[4] = format_float_text(testing::number(fields[4]) + 1.0);
    tilted_row.clear();
    // Joins the fields again with commas between them and none in front, so that nothing but omega
    // differs from the written row.
    for (std::size_t i = 0; i < fields.size(); ++i) tilted_row += (i ? "," : "") + fields[i];
  }
  // The message quotes the twin's path, so it is worked out here, before the loop writes a file of
  // that name.
  const std::string twin_path = display_path(root / "grid.csv");

  // The checks work on different levels. The tilted row fails by itself, whereas the row turned by
  // 0.8 is a proper vertical turn and shows up only by comparison with the other rows. A row
  // without a partner in the twin, or without its angles, still counts as a record because its
  // name and position are good. The unknown name does not, which leaves 2.
  const struct {
    const char* what;
    std::string msframe;
    std::string grid;
    std::vector<std::string> failures;
    std::uint64_t records;
  } cases[] = {
      {"untouched", turned, grid, {}, 3},
      {"tilted row",
       with_line(turned, 3, tilted_row),
       grid,
       {"line 3: the msframe attitude differs from the grid attitude by a rotation that leans "
        "0.017 off the vertical. R9b removes the meridian convergence, which is a turn about the "
        "vertical and nothing else"},
       3},
      {"two turns",
       with_line(turned, 4, line_of(*other_turn, 4)),
       grid,
       {"the turn between the two frames is -0.800000 deg on one row and -0.750000 deg on "
        "another. R9b applies one meridian convergence, taken at the track centroid, to every "
        "camera of the project"},
       3},
      {"row missing from the twin",
       turned,
       with_line(grid, 4, "C1_0009.jpg,1,2,3,0,0,0"),
       {"line 4: \"C1_0003.jpg\" has no row in the grid twin " + twin_path +
        ", so the turn between the two frames cannot be checked and the file is unverified "
        "rather than verified"},
       3},
      {"unknown name without a position",
       with_line(turned, 2, "C1_4242.jpg,1"),
       grid,
       {"line 2: \"C1_4242.jpg\" names no frame of Camera1",
        display_path(root / "ms.csv") +
            " holds no row for \"C1_0001.jpg\", a frame its writer puts in this file; write the "
            "package again"},
       2},
      {"no angles",
       with_line(turned, 2, "C1_0001.jpg,200100.500,1000200.250,12.50,1"),
       grid,
       {"line 2: omega, phi or kappa is missing"},
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto ms = root.write("ms.csv", c.msframe);
    const auto twin = root.write("grid.csv", c.grid);
    auto check = reread_metashape_msframe(expected, ms, twin, CameraId::Camera1);
    ASSERT_TRUE(check) << format_tool_error(check.error());
    EXPECT_EQ(check->carrier, "metashape/cameras_Cn_msframe.csv");
    // The twin is consulted but not listed: the check vouches for the msframe file alone.
    EXPECT_EQ(check->files, std::vector<std::filesystem::path>{ms});
    EXPECT_EQ(check->failures, c.failures);
    EXPECT_EQ(check->records_checked, c.records);
    EXPECT_EQ(check->non_bit_exact_fields, 0u);
    if (c.failures.empty()) {
      // A tolerance is needed because the turned angles are computed and do not repeat source
      // digits. It is applied only where no failure is expected, since the altered rows may
      // deviate by more.
      EXPECT_LT(check->worst_angle_deg, 1e-9);
    }
  }
}

// The whole text is compared, comments included, so a change of wording in the file has to be made
// here as well. The principal point is moved to the image centre: 1500.25 + 0.5 - 1500 = 0.75 for
// cx and 1499.75 + 0.5 - 1500 = 0.25 for cy.
TEST(MetashapeCalib, GoldenTextAndWriter) {
  const Camera camera =
      testing::make_camera(CameraId::Camera1,
                           3000,
                           3000,
                           Kb4{1000, 1000, 1500.25, 1499.75, {0.1, -0.01, 0.001, -0.0001}});
  EXPECT_EQ(
      metashape_calib_text(camera),
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<calibration>\n"
      "  <projection>fisheye</projection>\n"
      "  <width>3000</width>\n"
      "  <height>3000</height>\n"
      "  <f>1000.0</f>\n"
      "  <cx>0.75</cx>\n"
      "  <cy>0.25</cy>\n"
      "  <k1>0.1</k1>\n"
      "  <k2>-0.01</k2>\n"
      "  <k3>0.001</k3>\n"
      "  <k4>-0.0001</k4>\n"
      "  <!-- Principal point: Metashape's image coordinate system has its origin in the middle "
      "of the top-left pixel, at (0.5, 0.5), and stores cx/cy as an offset from the image "
      "centre, so cx_ms = cx + 0.5 - w/2 (DOCUMENTED, Metashape 2.1.2 help Appendix D; MEASURED "
      "through three independent Agisoft code paths). CoPre Camera1Param.txt gives cx = "
      "1500.25, cy = 1499.75. The cx - w/2 form, which would be 0.25 / -0.25, is half a pixel "
      "short and is REFUTED, not an alternative: 0.5 px is 0.0378 deg at theta 85, i.e. 2.0 mm "
      "of ground at 3 m. -->\n"
      "  <!-- Kannala-Brandt, CoPre DistorType=3: r(theta) = f * (theta + k1 theta^3 + k2 "
      "theta^5 + k3 theta^7 + k4 theta^9), theta in radians. fx = 1000.0, fy = 1000.0, |fx - "
      "fy| / fx = 0.0. Read from this unit's own file; no built-in profile ships with Kestry, "
      "because f, cx, cy and k1..k4 differ per unit (MEASURED, 4.2). Set this calibration "
      "BEFORE importing camera positions and fix it: an import that finds no calibration resets "
      "the sensor to Metashape's EXIF default f = 4902.903 and the project still looks complete "
      "(MEASURED, 7.2). -->\n"
      "</calibration>\n");

  const TestRun t = small_run();
  const std::string text = metashape_calib_text(t.project.cameras[0]);
  // The golden camera has equal focal lengths, so this one covers the case where they differ:
  // (816.9 - 816.803) / 816.803 = 0.00011875....
  EXPECT_NE(text.find("fx = 816.803, fy = 816.9, |fx - fy| / fx = 0.00011875568527537239."),
            std::string::npos);

  TestFolder root;
  auto written = write_metashape_calib(CameraId::Camera2, t.context(), root.path());
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, std::vector<std::filesystem::path>{root / "packages/metashape/calib_C2.xml"});
  // The writer must put down exactly what the text function returns, and for Camera2 it must pick
  // the second camera and not the first.
  EXPECT_EQ(read_file((*written)[0]), metashape_calib_text(t.project.cameras[1]));
}

TEST(MetashapeCalib, RefusesAMissingCameraOrAFocalLengthThatImagesNothing) {
  TestRun one = small_run();
  // Keeps Camera1 and drops Camera2 from the project.
  one.project.cameras.resize(1);
  TestFolder root;
  auto missing = write_metashape_calib(CameraId::Camera2, one.context(), root.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(format_tool_error(missing.error()),
            "refused: Camera2: the export carries no Camera2Param.txt, so no calibration exists "
            "to write");

  // NaN needs its own case because it compares false with everything, so a test for "zero or less"
  // would let it through. Infinity is positive and would pass that test too. The bad fy shows that
  // both focal lengths are checked, not just the fx that becomes the file's f.
  const struct {
    double fx, fy;
    const char* text;
  } cases[] = {
      {0.0, 816.9, "fx = 0.0"},
      {-816.8, 816.9, "fx = -816.8"},
      {816.8, std::numeric_limits<double>::quiet_NaN(), "fy = NaN"},
      {std::numeric_limits<double>::infinity(), 816.9, "fx = inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TestRun t = small_run();
    t.project.cameras[0].calib.fx = c.fx;
    t.project.cameras[0].calib.fy = c.fy;
    auto refused = write_metashape_calib(CameraId::Camera1, t.context(), root.path());
    ASSERT_FALSE(refused);
    EXPECT_EQ(format_tool_error(refused.error()),
              std::string("refused: metashape/calib_Cn.xml: Camera1Param.txt gives Camera1 the "
                          "focal length ") +
                  c.text +
                  ", which is not a positive finite number of pixels; a camera written from it "
                  "would image nothing, so the file is not written. Check the export's "
                  "calibration");
  }
  // Checked once after the loop, since the cases share one folder and none of them may leave a
  // file.
  EXPECT_FALSE(std::filesystem::exists(root / "packages/metashape/calib_C1.xml"));
}

TEST(MetashapeCalib, RereadTamperTable) {
  const TestRun t = small_run();
  TestFolder root;
  auto written = write_metashape_calib(CameraId::Camera1, t.context(), root.path());
  ASSERT_TRUE(written);
  const std::string original = read_file((*written)[0]);
  const ExpectedFrames expected = build_expected_frames(t.project, t.options, &t.georeference);
  const std::string missing =
      " is missing; an import that finds no calibration resets the sensor to Metashape's EXIF "
      "default f = 4902.903 and the project still looks complete (MEASURED, 7.2)";
  // The nine records are the numeric elements: width, height, f, cx, cy and k1 to k4. The
  // projection is checked without being counted, so "pinhole" still gives 9, while a missing k4
  // gives 8. The refuted cx draws two messages, one for the wrong value and one naming the known
  // mistake: 1500.25 - 1500 = 0.25. The reference &#56; is the character 8, so that file reads as
  // 816.803 and must pass.
  const struct {
    const char* what;
    std::string text;
    std::vector<std::string> failures;
    std::uint64_t records;
    std::uint64_t non_bit_exact;
  } cases[] = {
      {"untouched", original, {}, 9, 0},
      {"the refuted cx",
       replace_once(original, "<cx>0.75</cx>", "<cx>0.25</cx>"),
       {"<cx>: 0.25 parses to 0.25 where 0.75 was derived",
        "<cx> is 0.25, which is the REFUTED cx - w/2 spelling rather than the emitted cx + 0.5 - "
        "w/2; half a pixel is 2.0 mm of ground at 3 m (4.2)"},
       9,
       1},
      {"pinhole",
       replace_once(original, ">fisheye<", ">pinhole<"),
       {"<projection> is \"pinhole\" where CoPre DistorType=3 is Kannala-Brandt and Metashape's "
        "name for it is 'fisheye'; any other value silently re-parameterises the lens"},
       9,
       0},
      {"no k4", replace_once(original, "  <k4>0.0000187</k4>\n", ""), {"<k4>" + missing}, 8, 0},
      {"an escaped number",
       replace_once(original, "<f>816.803</f>", "<f>&#56;16.803</f>"),
       {},
       9,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto path = root.write("calib.xml", c.text);
    auto check = reread_metashape_calib(expected, path, CameraId::Camera1);
    ASSERT_TRUE(check) << format_tool_error(check.error());
    EXPECT_EQ(check->carrier, "metashape/calib_Cn.xml");
    EXPECT_EQ(check->failures, c.failures);
    EXPECT_EQ(check->records_checked, c.records);
    EXPECT_EQ(check->non_bit_exact_fields, c.non_bit_exact);
  }

  // The f element is never closed, so the document is not well formed. That is a parse error of
  // the call, unlike a readable file with wrong values.
  auto broken = reread_metashape_calib(
      expected, root.write("broken.xml", "<calibration><f>1</calibration>"), CameraId::Camera1);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(std::holds_alternative<ToolError::Parse>(broken.error().value));

  TestRun one = small_run();
  one.project.cameras.resize(1);
  const ExpectedFrames without = build_expected_frames(one.project, one.options, nullptr);
  // The file named here was not written, and still the call succeeds. With no Camera2 calibration
  // to compare against, the reread reports the file as unverified instead of failing to open it.
  auto unverified = reread_metashape_calib(without, root / "nowhere.xml", CameraId::Camera2);
  ASSERT_TRUE(unverified);
  EXPECT_EQ(unverified->failures,
            std::vector<std::string>{"this package carries no Camera2 calibration to check " +
                                     display_path(root / "nowhere.xml") +
                                     " against, so the file is unverified rather than verified"});
}

}  // namespace
}  // namespace kestry
