/*
 * Pins the text that the Pix4D writers put on disk, and checks that the re-reads accept it and
 * report altered copies. Most tests take a run from small_run, change its project, options or
 * georeference, write into a TestFolder and compare the result by file name and line. The expected
 * rows spell out values of small_run's frames and cameras, so a change to that project must be
 * followed here. line_of counts lines from 1, which ties many expectations to the exact layout of
 * the .cam file.
 */
#include "emit/pix4d.h"

#include "base/number_text.h"
#include "base/test_support.h"
#include "base/utf8.h"
#include "emit/metashape_test_project.h"
#include "emit/positional_csv.h"
#include "emit/registry.h"

#include <cmath>

#include <fmt/format.h>
#include <gmock/gmock.h>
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

// Drops the folders, so expected lists do not depend on where the TestFolder lies. The order is
// kept, because the writers' order is part of what is tested.
std::vector<std::string> file_names(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::string> names;
  for (const auto& path : paths) names.push_back(path.filename().string());
  return names;
}

// Gives the re-read a file with CR LF line ends. A CR already present would be kept, so the input
// should hold bare LFs.
std::string replace_all_lf(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

// Counts line feeds, so a last line without one would not be counted.
std::size_t line_count(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(Pix4dRegistry, GeolocationBeforeCameraFiles) {
  const CarrierList carriers = carriers_for(Target::Pix4d);
  // The path holds Cn rather than a camera number, so two carriers share each path and the list
  // shows two pairs.
  ASSERT_EQ(carriers.size(), 4u);
  EXPECT_EQ(carriers[0]->path(), "pix4d/geoloc_opk_Cn.csv");
  EXPECT_EQ(carriers[1]->path(), "pix4d/geoloc_opk_Cn.csv");
  EXPECT_EQ(carriers[2]->path(), "pix4d/ZO7_sn_Cn.cam");
  EXPECT_EQ(carriers[3]->path(), "pix4d/ZO7_sn_Cn.cam");
}

TEST(Pix4dGeoloc, ThreeFilesOnAClassAProject) {
  const TestRun t = small_run();
  TestFolder root;
  auto written = write_pix4d_geoloc(CameraId::Camera1, t.context(), root.path());
  ASSERT_TRUE(written) << format_tool_error(written.error());
  EXPECT_EQ(file_names(*written),
            (std::vector<std::string>{
                "geoloc_opk_C1.csv", "geoloc_opk_C1_noheader.csv", "geoloc_geodetic_C1.csv"}));
  // One string serves both projected files: the headed one must end with it and the bare one must
  // equal it. Coordinates appear as the frame's column texts, with their trailing zeros, as in
  // 12.50.
  const std::string rows =
      "C1_0001.jpg,200100.500,1000200.250,12.50,-0.5,-3.25,-10.125,0.02,0.02\n"
      "C1_0002.jpg,200101.700,1000201.450,12.61,1.75,2.75,95.5,0.02,0.02\n"
      "C1_0003.jpg,200102.900,1000202.650,12.72,-5.0,-0.5,-170.25,0.02,0.02\n";
  EXPECT_EQ(read_file((*written)[0]),
            "# Kestry 0.1.3: these Easting/Northing are the .PosC columns verbatim, in NAD83 / "
            "Alabama East - identified by geometry from the data, datum realisation unconfirmed "
            "(R6). Pix4D's format carries no CRS field, so set it in the dialog to match.\n"
            "#imagename,X/Easting[m],Y/Northing[m],Z[m],omega[deg],phi[deg],kappa[deg],"
            "AccuracyHorz[m],AccuracyVert[m]\n" +
                rows);
  EXPECT_EQ(read_file((*written)[1]), rows);
  // The altitude is a formatted number here, not the column text: 12.50 in the projected rows
  // becomes 12.5.
  EXPECT_EQ(read_file((*written)[2]),
            "#imagename,latitude[deg],longitude[deg],altitude[m],omega[deg],phi[deg],kappa[deg],"
            "AccuracyHorz[m],AccuracyVert[m]\n"
            "C1_0001.jpg,39.5012345,-85.6512345,12.5,-0.5,-3.25,-10.125,0.02,0.02\n"
            "C1_0002.jpg,39.5012456,-85.6512456,12.61,1.75,2.75,95.5,0.02,0.02\n"
            "C1_0003.jpg,39.5012567,-85.6512567,12.72,-5.0,-0.5,-170.25,0.02,0.02\n");

  // Round trip: the expectations come from the same run that was written, so a failure points to
  // the text or to its re-read. Each file must match one record per Camera1 frame, with angles
  // equal to the last bit and positions within a micrometre.
  const ExpectedFrames expected = build_expected_frames(t.project, t.options, &t.georeference);
  for (const auto& path : *written) {
    SCOPED_TRACE(path.filename().string());
    auto check = reread_pix4d_geoloc(expected, path);
    ASSERT_TRUE(check);
    EXPECT_EQ(check->failures, std::vector<std::string>{});
    EXPECT_EQ(check->records_checked, 3u);
    EXPECT_LT(check->worst_position_m, 1e-6);
    EXPECT_EQ(check->worst_angle_deg, 0.0);
  }
}

TEST(Pix4dGeoloc, AFileNameTellsItsCamera) {
  // Letter case does not matter, but the whole name must fit: a camera other than 1 or 2, an
  // unknown stem or a further extension gives no camera.
  const struct {
    std::string name;
    std::optional<CameraId> camera;
  } cases[] = {
      {"geoloc_opk_C1.csv", CameraId::Camera1},
      {"GEOLOC_OPK_C2_NOHEADER.CSV", CameraId::Camera2},
      {"geoloc_geodetic_c2.csv", CameraId::Camera2},
      {"geoloc_opk_C3.csv", std::nullopt},
      {"geoloc_notes.csv", std::nullopt},
      {"geoloc_opk_C1.csv.bak", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pix4d_geoloc_camera(c.name), c.camera);
  }
  // Ties the recogniser to the names the writer uses, so that renaming a file in one place without
  // the other fails here.
  for (CameraId camera : {CameraId::Camera1, CameraId::Camera2}) {
    for (const std::string& name : pix4d_geoloc_file_names(camera)) {
      EXPECT_EQ(pix4d_geoloc_camera(name), camera) << name;
    }
  }
}

TEST(Pix4dGeoloc, UnitsClassesAndAssertions) {
  const std::string asserted =
      "# Kestry 0.1.3: these Easting/Northing are the .PosC columns verbatim. The coordinate "
      "system is ASSERTED as EPSG:2277 by --crs on the command line, not identified from the "
      "data. Pix4D's format carries no CRS field; this line is the assertion, and "
      "kestry-manifest.json carries it too.";
  const std::string local =
      "# Kestry 0.1.3: these Easting/Northing are a LOCAL frame. Do not attach a coordinate "
      "system to them.";
  const std::string class_b =
      "refused: pix4d/geoloc_opk_Cn.csv: this project is class B - its Easting/Northing are a "
      "local tangent grid and no projected CRS fits within 0.004 m (G2). A projected sidecar "
      "would invite its consumer to attach a CRS to coordinates that have none. Pass --crs "
      "EPSG:nnnn to assert one, or use packages/gis/ and footprints.kml, which carry the "
      "geodetic columns instead.";
  // A non-empty refusal means the write must fail with that text, and then comment and files are
  // not looked at. Otherwise comment is the first line of the headed file and files counts the
  // paths returned. The first case has both an identified CRS and --crs, and the assertion must
  // win. Class B passes once a code is asserted, and class C yields two files because it has no
  // geodetic one.
  const struct {
    const char* what;
    LinearUnit unit;
    GeorefClass georef_class;
    bool asserted;
    bool crs;
    std::string refusal;
    std::string comment;
    std::size_t files;
  } cases[] = {
      {"asserted on class A", LinearUnit::Metre, GeorefClass::A, true, true, "", asserted, 3},
      {"class B without --crs", LinearUnit::Metre, GeorefClass::B, false, false, class_b, "", 0},
      {"class B with --crs", LinearUnit::Metre, GeorefClass::B, true, false, "", asserted, 3},
      {"class C", LinearUnit::Metre, GeorefClass::C, false, false, "", local, 2},
      {"US survey feet", LinearUnit::UsSurveyFoot, GeorefClass::A, true, true, "", asserted, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestRun t = small_run(c.unit);
    t.georeference.georef_class = c.georef_class;
    if (!c.crs) t.georeference.crs.reset();
    if (c.asserted) t.options.crs = CrsChoice::code(2277);
    TestFolder root;
    auto written = write_pix4d_geoloc(CameraId::Camera2, t.context(), root.path());
    if (!c.refusal.empty()) {
      ASSERT_FALSE(written);
      EXPECT_EQ(format_tool_error(written.error()), c.refusal);
      // The refusal must come before the package folders are created, not just before a file is
      // written.
      EXPECT_FALSE(std::filesystem::exists(root / "packages"));
      continue;
    }
    ASSERT_TRUE(written) << format_tool_error(written.error());
    ASSERT_EQ(written->size(), c.files);
    const std::string opk = read_file((*written)[0]);
    EXPECT_EQ(line_of(opk, 1), c.comment);
    if (c.unit == LinearUnit::UsSurveyFoot) {
      EXPECT_EQ(line_of(opk, 2),
                "#imagename,X/Easting[us-ft],Y/Northing[us-ft],Z[us-ft],omega[deg],phi[deg],"
                "kappa[deg],AccuracyHorz[us-ft],AccuracyVert[us-ft]");
      // The coordinates are already in feet and stay as they are; the accuracy alone is converted,
      // 0.02 * 3937 / 1200 = 0.0656167.
      EXPECT_EQ(line_of(opk, 3),
                "C2_0001.jpg,200100.585,1000200.250,12.50,0.5,-1.5,10.125,0.0656167,0.0656167");
      // The geodetic file stays in metres: the height 12.50 becomes 12.50 * 1200 / 3937 =
      // 3.81000762001524, and the accuracy remains 0.02.
      EXPECT_EQ(line_of(read_file((*written)[2]), 2),
                "C2_0001.jpg,39.5012350,-85.6512340,3.81000762001524,0.5,-1.5,10.125,0.02,0.02");
    }
  }
}

TEST(Pix4dGeoloc, EdgeCasesOfFramesAndPositions) {
  TestRun t = small_run();
  std::erase_if(t.project.frames, [](const Frame& f) { return f.camera == CameraId::Camera2; });
  TestFolder root;
  // An export without Camera2 photos: no Camera2 file, which would hold no row and read back
  // as matching no frame.
  auto written = write_pix4d_geoloc(CameraId::Camera2, t.context(), root.path());
  ASSERT_FALSE(written);
  EXPECT_EQ(format_tool_error(written.error()),
            "refused: Camera2: the export has no Camera2 photos, so no geolocation file exists "
            "to write");
  EXPECT_FALSE(std::filesystem::exists(root / "packages"));

  // Geodetic columns that are the IMU point, with neither a grid to invert nor an anchor: the
  // positions cannot be derived, so the geodetic file is left out.
  TestRun imu = small_run();
  imu.georeference.geodetic_columns_are_imu = true;
  imu.georeference.crs.reset();
  auto two = write_pix4d_geoloc(CameraId::Camera1, imu.context(), root.path());
  ASSERT_TRUE(two) << format_tool_error(two.error());
  EXPECT_EQ(file_names(*two),
            (std::vector<std::string>{"geoloc_opk_C1.csv", "geoloc_opk_C1_noheader.csv"}));

  TestRun comma = small_run();
  // Column 0 supplies the frame's name. The writer does not quote fields, so the comma must be
  // refused rather than escaped.
  comma.project.frames[0].columns[0] = "a,b";
  auto refused = write_pix4d_geoloc(CameraId::Camera1, comma.context(), root.path());
  ASSERT_FALSE(refused);
  EXPECT_THAT(format_tool_error(refused.error()),
              ::testing::StartsWith("refused: pix4d/geoloc_opk_Cn.csv: the C1 frame named "
                                    "\"a,b\" holds \",\", this file's field separator"));
}

TEST(Pix4dCam, FileNameKeepsOnlySafeCharacters) {
  // Letters, digits, '.', '-' and '_' are kept and other characters become '_'. The replacement
  // goes by character, not by byte: the two-byte e-acute gives one underscore, as does the invalid
  // byte 0xff. Path separators go, so the serial cannot add a folder. A serial made up of dots has
  // them replaced as well, and an empty one becomes a single underscore, which leaves three in a
  // row in the name.
  const struct {
    std::string serial;
    std::string name;
  } cases[] = {
      {"ZO7A1234", "ZO7_ZO7A1234_C1.cam"},
      {"x.y-z_1", "ZO7_x.y-z_1_C1.cam"},
      {"../../etc/passwd", "ZO7_.._.._etc_passwd_C1.cam"},
      {"a\\b c", "ZO7_a_b_c_C1.cam"},
      {"\xc3\xa9t\xc3\xa9", "ZO7__t__C1.cam"},
      {"bad\xff", "ZO7_bad__C1.cam"},
      {"", "ZO7___C1.cam"},
      {".", "ZO7___C1.cam"},
      {"..", "ZO7____C1.cam"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.serial);
    EXPECT_EQ(pix4d_cam_file_name(c.serial, CameraId::Camera1), c.name);
  }
  EXPECT_EQ(pix4d_cam_file_name("SN", CameraId::Camera2), "ZO7_SN_C2.cam");
}

TEST(Pix4dCam, EquidistantLensRefitsToAQuarterTurnOfFocalLengths) {
  const Kb4 lens{816.803, 816.803, 1500, 1500, {0, 0, 0, 0}};
  const Pix4dFisheyeRefit refit = refit_pix4d_fisheye(lens);
  // With zero k terms the radius is f * theta. The fit's variable is theta over a quarter turn, so
  // C is the radius at 90 degrees: 816.803 * pi / 2, about 1283 px, and the higher coefficients
  // vanish. The tolerance is relative to that size.
  EXPECT_NEAR(refit.c, 816.803 * 1.5707963267948966, 1e-9 * 1283.0);
  EXPECT_NEAR(refit.p2, 0.0, 1e-9);
  EXPECT_NEAR(refit.p3, 0.0, 1e-9);
  EXPECT_NEAR(refit.p4, 0.0, 1e-9);
  EXPECT_EQ(format_fixed(refit.max_residual_px, 4), "0.0000");
  EXPECT_EQ(format_fixed(refit.rms_residual_px, 4), "0.0000");

  // The fitted family holds every quartic through the origin, so such a curve comes back whole.
  const Kb4 cubic{800, 800, 1500, 1500, {-0.03, 0, 0, 0}};
  const Pix4dFisheyeRefit exact = refit_pix4d_fisheye(cubic);
  const double c = 800 * 1.5707963267948966;
  EXPECT_NEAR(exact.c, c, 1e-9 * c);
  EXPECT_NEAR(exact.p2, 0.0, 1e-9);
  // Here r = f * (theta - 0.03 * theta^3). Putting theta = x * pi / 2 and taking out C = f * pi /
  // 2 leaves x - 0.03 * (pi / 2)^2 * x^3, so p3 is about -0.074.
  EXPECT_NEAR(exact.p3, -0.03 * 1.5707963267948966 * 1.5707963267948966, 1e-9);
  EXPECT_NEAR(exact.p4, 0.0, 1e-9);

  // A default lens must refit to plain zeros. Comparing the text rules out a NaN, which a division
  // by a zero scale could give.
  const Pix4dFisheyeRefit degenerate = refit_pix4d_fisheye(Kb4{});
  EXPECT_EQ(format_float_text(degenerate.c), "0.0");
  EXPECT_EQ(format_float_text(degenerate.p2), "0.0");
}

TEST(Pix4dCam, WritesTheCamAndTheTable) {
  TestRun t = small_run();
  TestFolder root;
  auto written = write_pix4d_cam(CameraId::Camera1, t.context(), root.path());
  ASSERT_TRUE(written) << format_tool_error(written.error());
  EXPECT_EQ(file_names(*written),
            (std::vector<std::string>{"ZO7_site_C1.cam", "refit_residual_C1.csv"}));
  const std::string cam = read_file((*written)[0]);
  const Pix4dFisheyeRefit refit = refit_pix4d_fisheye(t.project.cameras[0].calib);
  EXPECT_EQ(line_count(cam), 51u);
  EXPECT_EQ(line_of(cam, 1),
            "# Kestry 0.1.3: a REFIT of this unit's own Kannala-Brandt calibration into");
  EXPECT_EQ(line_of(cam, 12),
            "# Source model (exact, DOCUMENTED, CoPre Camera1Param.txt DistorType=3):");
  EXPECT_EQ(line_of(cam, 14), "#   fx = 816.803   fy = 816.9   cx = 1500.25   cy = 1499.75");
  EXPECT_EQ(line_of(cam, 18), "#   k4 = 0.0000187");
  EXPECT_EQ(line_of(cam, 26),
            "#   Fitted over 0..85.0 deg: max residual " + format_fixed(refit.max_residual_px, 4) +
                " px, RMS " + format_fixed(refit.rms_residual_px, 4) + " px.");
  EXPECT_EQ(line_of(cam, 28),
            "#   is in refit_residual_C1.csv beside this file, so the degradation is");
  // The radius is computed from the calibration, so its form is matched, three decimals and a full
  // stop, and not its digits.
  EXPECT_THAT(
      line_of(cam, 33),
      ::testing::MatchesRegex("# both: image width = 3000, circle radius r\\(95\\.0 deg\\) = "
                              "[0-9]+\\.[0-9]{3}\\."));
  EXPECT_EQ(line_of(cam, 36), "cameraModelName=ZO7_site_C1");
  // C and F must carry the same text, since reread_pix4d_cam compares the two bit for bit.
  EXPECT_EQ(line_of(cam, 43), "C=" + format_float_text(refit.c));
  EXPECT_EQ(line_of(cam, 46), "F=" + format_float_text(refit.c));
  EXPECT_EQ(line_of(cam, 47), "polynomialCoefficients=0-1-x-x-x");
  EXPECT_EQ(line_of(cam, 51), "p4=" + format_float_text(refit.p4));

  const std::string table = read_file((*written)[1]);
  // One header and 96 rows, for theta from 0 to 95 degrees in steps of one. The table thus runs
  // past the 85 degrees over which the residual is fitted.
  EXPECT_EQ(line_count(table), 97u);
  EXPECT_EQ(line_of(table, 1), "theta_deg,r_kb4_px,r_refit_px,residual_px");
  EXPECT_EQ(line_of(table, 2), "0.0,0.0,0.0,0.0");
  EXPECT_THAT(line_of(table, 97), ::testing::StartsWith("95.0,"));

  // The raw capture's serial names the file; the raw text stays inside it.
  t.project.capture_info = CaptureInfo{};
  t.project.capture_info->dev_sn = "ZO7/A 12";
  auto serial = write_pix4d_cam(CameraId::Camera2, t.context(), root.path());
  ASSERT_TRUE(serial);
  // The slash and the space become underscores in the file name, while cameraModelName keeps them
  // as given.
  EXPECT_EQ((*serial)[0], root / "packages/pix4d/ZO7_ZO7_A_12_C2.cam");
  EXPECT_EQ(line_of(read_file((*serial)[0]), 36), "cameraModelName=ZO7_ZO7/A 12_C2");

  // A line break in the serial stays inside the one line, escaped, and adds no line.
  t.project.capture_info->dev_sn = "A\nC=1";
  auto broken = write_pix4d_cam(CameraId::Camera2, t.context(), root.path());
  ASSERT_TRUE(broken);
  const std::string broken_text = read_file((*broken)[0]);
  EXPECT_EQ(line_count(broken_text), line_count(cam));
  EXPECT_EQ(line_of(broken_text, 36), "cameraModelName=ZO7_\"A\\nC=1\"_C2");
  EXPECT_EQ(line_of(broken_text, 37), "lensModel=fisheye");

  t.project.cameras.resize(1);
  auto missing = write_pix4d_cam(CameraId::Camera2, t.context(), root.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(format_tool_error(missing.error()),
            "refused: Camera2: the export carries no Camera2Param.txt, so no calibration exists "
            "to write");
  // A negative focal length is refused with the name of its source file.
  t.project.cameras[0].calib.fx = -1.0;
  auto focal = write_pix4d_cam(CameraId::Camera1, t.context(), root.path());
  ASSERT_FALSE(focal);
  EXPECT_THAT(format_tool_error(focal.error()),
              ::testing::StartsWith("refused: pix4d/ZO7_sn_Cn.cam: Camera1Param.txt gives Camera1 "
                                    "the focal length fx = -1.0"));
}

TEST(Pix4dCam, RereadTamperTable) {
  const TestRun t = small_run();
  TestFolder root;
  auto written = write_pix4d_cam(CameraId::Camera1, t.context(), root.path());
  ASSERT_TRUE(written);
  const std::string cam = read_file((*written)[0]);
  const std::string table = read_file((*written)[1]);
  const ExpectedFrames expected = build_expected_frames(t.project, t.options, &t.georeference);
  const std::string c_line = line_of(cam, 43);
  // Replaces the last digit of C by 1, or by 2 if it already is 1, so F differs from C and is
  // still a number. The length less 3 drops the two characters of "C=" and that digit.
  const std::string f_value =
      c_line.substr(2, c_line.size() - 3) + (c_line.back() == '1' ? "2" : "1");
  const std::string table_name = display_path(root / "packages/pix4d/refit_residual_C1.csv");
  const std::string r_refit_line3 = line_of(table, 3);
  std::string shifted = r_refit_line3;
  {
    // theta 1.0: move r_refit_px by a micro-pixel.
    const auto first = shifted.find(',');
    const auto second = shifted.find(',', first + 1);
    const auto third = shifted.find(',', second + 1);
    // r_refit_px lies between the second and third comma. It alone is moved, so r_kb4_px on the
    // same row must still pass.
    const double r = testing::number(shifted.substr(second + 1, third - second - 1));
    shifted = shifted.substr(0, second + 1) + format_float_text(r + 1e-6) + shifted.substr(third);
  }
  const struct {
    const char* what;
    std::string cam;
    std::string table;                  // empty: no table
    std::vector<std::string> failures;  // a trailing '*' matches the rest
    // An untouched pair counts 101: five exact keys of the .cam and 96 table rows. Losing the
    // width or spoiling one row leaves 100, while a missing p2 or table ends the check after the
    // five keys. A repeated theta still counts, because that row is compared as well.
    std::uint64_t records;
    // Counts exact fields whose bits differ, so the moved principal point gives 1. The shifted
    // radius leaves it at 0, as radii are compared with a tolerance and reported as failures
    // alone.
    std::uint64_t non_bit_exact;
  } cases[] = {
      {"untouched", cam, table, {}, 101, 0},
      {"untouched with CR LF", replace_all_lf(cam), table, {}, 101, 0},
      {"F differs from C",
       with_line(cam, 46, "F=" + f_value),
       table,
       {"C = " + c_line.substr(2) + " and F = " + f_value +
        " while symmetricAffine is declared; the two are the same scalar under that option and a "
        "consumer reading only one of them gets a different lens"},
       101,
       0},
      {"a moved principal point",
       replace_once(cam, "principalPointX=1500.25", "principalPointX=1500.5"),
       table,
       {"principalPointX: 1500.5 parses to 1500.5 where 1500.25 was derived"},
       101,
       1},
      {"no width",
       replace_once(cam, "imageWidth=3000\n", ""),
       table,
       {"imageWidth is missing or is not a number"},
       100,
       0},
      {"no p2",
       replace_once(cam, "\np2=", "\nq2="),
       table,
       {"C, p2, p3 or p4 is missing, so the fitted curve cannot be rebuilt"},
       5,
       0},
      {"no table",
       cam,
       "",
       {table_name +
        " is missing; the .cam publishes a residual and the table is where it is checkable"},
       5,
       0},
      {"a row of two fields",
       cam,
       with_line(table, 5, "3.0,1.0"),
       {table_name + ": line 5: theta, r_kb4_px or r_refit_px is missing or is not a number"},
       100,
       0},
      {"a theta that is not a number",
       cam,
       with_line(table, 5, "three,1,2,3"),
       {table_name + ": line 5: theta, r_kb4_px or r_refit_px is missing or is not a number"},
       100,
       0},
      {"a repeated theta",
       cam,
       with_line(table, 4, line_of(table, 3)),
       {table_name + ": line 4: theta 1 does not ascend; the curve is read as a function of theta "
                     "and an unordered table cannot be one"},
       101,
       0},
      {"a refit radius a micro-pixel off",
       cam,
       with_line(table, 3, shifted),
       {"refit_residual line 3 r_refit_px: *"},
       101,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for each case, so a table from an earlier case cannot stand in for one that
    // should be missing.
    TestFolder folder;
    const auto cam_path = folder.write("packages/pix4d/ZO7_site_C1.cam", c.cam);
    if (!c.table.empty()) folder.write("packages/pix4d/refit_residual_C1.csv", c.table);
    auto check = reread_pix4d_cam(expected, cam_path, CameraId::Camera1);
    // Altered content must come back as failures inside the check, not as an error of the call.
    ASSERT_TRUE(check) << format_tool_error(check.error());
    EXPECT_EQ(check->carrier, "pix4d/ZO7_sn_Cn.cam");
    std::vector<std::string> failures = check->failures;
    // The table's path names the folder of this case.
    for (std::string& failure : failures) {
      const std::string here = display_path(folder / "packages/pix4d/refit_residual_C1.csv");
      // Puts the path of the outer folder in place of this case's own, so the expected texts can
      // be built once before the loop.
      if (failure.starts_with(here)) failure = table_name + failure.substr(here.size());
    }
    // Stops here on a different count, because the loop below indexes both lists by the same
    // number.
    ASSERT_EQ(failures.size(), c.failures.size()) << ::testing::PrintToString(failures);
    for (std::size_t i = 0; i < c.failures.size(); ++i) {
      const std::string& want = c.failures[i];
      if (want.ends_with('*')) {
        EXPECT_THAT(failures[i], ::testing::StartsWith(want.substr(0, want.size() - 1)));
      } else {
        EXPECT_EQ(failures[i], want);
      }
    }
    EXPECT_EQ(check->records_checked, c.records);
    EXPECT_EQ(check->non_bit_exact_fields, c.non_bit_exact);
  }

  TestRun one = small_run();
  one.project.cameras.resize(1);
  const ExpectedFrames without = build_expected_frames(one.project, one.options, nullptr);
  // This .cam was not written. The missing calibration is found before the file is opened, so the
  // result is a failure in the check and not a read error.
  auto unverified = reread_pix4d_cam(without, root / "ZO7_site_C2.cam", CameraId::Camera2);
  ASSERT_TRUE(unverified);
  EXPECT_EQ(unverified->failures,
            std::vector<std::string>{"this package carries no Camera2 calibration to check " +
                                     display_path(root / "ZO7_site_C2.cam") +
                                     " against, so the file is unverified rather than verified"});
}

}  // namespace
}  // namespace kestry
