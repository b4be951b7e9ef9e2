/*
 * Checks the telemetry writer and its reader against each other and against values worked out by
 * hand. A small project held in memory is written to a temporary folder, and the tests then either
 * compare the bytes or change the files on disk and read them back. The reader is given the path
 * of the comma file and what the same project expects, and its failure texts are compared word for
 * word and in order. The angle conversion is tested on its own in both directions, so that an
 * error shared by writer and reader cannot hide.
 */
#include "emit/threedsurvey.h"

#include "base/test_support.h"
#include "base/utf8.h"
#include "emit/carrier_csv.h"
#include "emit/openmvg_odm_fixture.h"
#include "emit/registry.h"

#include <cmath>

#include <gtest/gtest.h>

namespace kestry {
namespace {

using testing::EmitFixture;
using testing::read_file;
using testing::refusal_text;
using testing::replace_once;
using testing::small_fixture;
using testing::TestFolder;
using testing::write_file;

// Camera-to-ENU rotations stored column by column: x right, y down, z optical, in E, N, U.
constexpr Mat3 NADIR_NORTH_UP = {{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}};
// The image's right points south and its down points west, so its top is east and the yaw is 90.
constexpr Mat3 NADIR_EAST_UP = {{{0, -1, 0}, {-1, 0, 0}, {0, 0, -1}}};

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty: an empty one is found at every position
// and the loop would not end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Other tests take carriers[0] without looking at the size, which this test pins to one.
TEST(ThreeDSurveyTelemetry, RegistryOffersTheOneCarrier) {
  const CarrierList carriers = carriers_for(Target::ThreeDSurvey);
  ASSERT_EQ(carriers.size(), 1u);
  EXPECT_EQ(carriers[0]->path(), "3dsurvey/telemetry.csv");
}

// The named angles fix the signs, which the round trip alone cannot do: two functions with the
// same wrong sign would still undo each other. In the tilted case the image's up is minus the
// second column, (0, c30, s30), which rises 30 degrees above the horizon, so the pitch is +30. In
// the rolled case the image's right is the first column, (c30, 0, -s30), which falls 30 degrees
// below it, so the roll is +30.
TEST(ThreeDSurveyTelemetry, BodyAnglesOfKnownCameras) {
  const double s30 = 0.5;
  const double c30 = std::sqrt(3.0) / 2.0;
  const struct {
    const char* name;
    Mat3 rotation;
    double yaw, pitch, roll;
  } cases[] = {
      {"straight down, image top north", NADIR_NORTH_UP, 0.0, 0.0, 0.0},
      {"straight down, image top east", NADIR_EAST_UP, 90.0, 0.0, 0.0},
      // The optical axis tilted 30 degrees from nadir towards the image top (north).
      {"tilted towards the image top",
       {{{1, 0, 0}, {0, -c30, -s30}, {0, s30, -c30}}},
       0.0,
       30.0,
       0.0},
      // Rolled: the image's right (east) dips 30 degrees below the horizon.
      {"rolled right wing down", {{{c30, 0, -s30}, {0, -1, 0}, {-s30, 0, -c30}}}, 0.0, 0.0, 30.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const BodyAngles a = telemetry_angles(c.rotation);
    EXPECT_NEAR(a.yaw_deg, c.yaw, 1e-12);
    EXPECT_NEAR(a.pitch_deg, c.pitch, 1e-12);
    EXPECT_NEAR(a.roll_deg, c.roll, 1e-12);
    const Mat3 back = cam_to_enu_from_telemetry(a.yaw_deg, a.pitch_deg, a.roll_deg);
    for (std::size_t i = 0; i < 3; ++i) {
      // The tolerance is only a few units in the last place of a double near 1, so the angles have
      // to carry the rotation at full precision.
      for (std::size_t j = 0; j < 3; ++j) EXPECT_NEAR(back[i][j], c.rotation[i][j], 1e-15);
    }
  }
}

TEST(ThreeDSurveyTelemetry, WritesTheSameTableTwice) {
  EmitFixture fx = small_fixture();
  // Two frames with simple attitudes keep the expected table short enough to spell out in full.
  // Their rotations are set before the write because the writer takes the angles from them.
  fx.project.frames.resize(2);
  fx.project.frames[0].cam_to_enu = NADIR_EAST_UP;
  fx.project.frames[1].cam_to_enu = NADIR_NORTH_UP;
  TestFolder dir;
  auto written = write_3dsurvey_telemetry(fx.context(), dir.path());
  ASSERT_TRUE(written) << format_tool_error(written.error());
  EXPECT_EQ(*written,
            (std::vector<std::filesystem::path>{dir / "packages/3dsurvey/telemetry.csv",
                                                dir / "packages/3dsurvey/telemetry_tab.txt"}));
  // atan2 and asin of signed zeros give signed zeros, which format_float_text keeps.
  const std::string csv =
      "name,X,Y,Z,Yaw,Pitch,Roll,acc_h,acc_v\n"
      "C1_20250315_101500.000000.jpg,216001.250,224012.5,190.100,90.0,-0.0,-0.0,0.02,0.02\n"
      "C1_20250315_101501.000000.jpg,216002.375,224013.75,190.150,-0.0,-0.0,-0.0,0.02,0.02\n";
  EXPECT_EQ(read_file((*written)[0]), csv);
  // Swapping every comma for a tab gives the twin exactly, because no cell of this table holds a
  // comma.
  EXPECT_EQ(read_file((*written)[1]), replace_all(csv, ",", "\t"));
}

// An empty refusal means that the edited project must still be written: class C passes, and so
// does class B once an EPSG code is asserted for it.
TEST(ThreeDSurveyTelemetry, RefusalsAndTheClassGate) {
  const struct {
    const char* name;
    void (*edit)(EmitFixture&);
    std::string refusal;
  } cases[] = {
      {"class C", [](EmitFixture& f) { f.georeference.georef_class = GeorefClass::C; }, ""},
      {"class B with --crs EPSG:26929",
       [](EmitFixture& f) {
         f.georeference.georef_class = GeorefClass::B;
         f.options.crs = CrsChoice::code(26929);
       },
       ""},
      {"class B with --crs local",
       [](EmitFixture& f) {
         f.georeference.georef_class = GeorefClass::B;
         // The refusal prints the residual to the millimetre, so 0.0125 appears as 0.013.
         f.georeference.residual_m = 0.0125;
         f.options.crs = CrsChoice::local();
       },
       "3dsurvey/telemetry.csv: this project is class B - its Easting/Northing are a local "
       "tangent grid and no projected CRS fits within 0.013 m (G2). A projected sidecar would "
       "invite its consumer to attach a CRS to coordinates that have none. Pass --crs EPSG:nnnn "
       "to assert one, or use packages/gis/ and footprints.kml, which carry the geodetic columns "
       "instead."},
      {"a comma in a Name",
       [](EmitFixture& f) { f.project.frames[1].columns[0] = "a,b"; },
       "3dsurvey/telemetry.csv: the C1 frame named \"a,b\" holds \",\", this file's field "
       "separator, which this file cannot carry in a name: the row would break the file or read "
       "back as another frame, so the file is not written. Rename the photo and its .PosC row"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case edits its own fixture and writes to its own folder, so neither an edit nor a file
    // left by one case can affect the next.
    EmitFixture fx = small_fixture();
    c.edit(fx);
    TestFolder dir;
    auto written = write_3dsurvey_telemetry(fx.context(), dir.path());
    if (c.refusal.empty()) {
      EXPECT_TRUE(written) << format_tool_error(written.error());
      continue;
    }
    ASSERT_FALSE(written);
    EXPECT_EQ(refusal_text(written.error()), c.refusal);
    // The refusal has to come before the first folder is made, so that a refused write leaves
    // nothing behind, not even a half-filled package.
    EXPECT_FALSE(std::filesystem::exists(dir / "packages"));
  }
  // A tripped guard stops the write as well, but as the GuardTrip alternative of the error, so the
  // test looks at the type and not at a text.
  EmitFixture fx = small_fixture();
  fx.project.guards.push_back(
      GuardVerdict{Guard::G11Timing, GuardStatus::Trip, 2.0, 0.0, "s", "late trajectory"});
  TestFolder dir;
  auto written = write_3dsurvey_telemetry(fx.context(), dir.path());
  ASSERT_FALSE(written);
  EXPECT_TRUE(std::holds_alternative<ToolError::GuardTrip>(written.error().value));
}

TEST(ThreeDSurveyTelemetry, UntouchedFilesReadBackClean) {
  for (LinearUnit unit : {LinearUnit::Metre, LinearUnit::UsSurveyFoot}) {
    SCOPED_TRACE(unit == LinearUnit::Metre ? "metre" : "US survey foot");
    const EmitFixture fx = small_fixture(unit);
    TestFolder dir;
    ASSERT_TRUE(write_3dsurvey_telemetry(fx.context(), dir.path()));
    const std::string text = read_file(dir / "packages/3dsurvey/telemetry.csv");
    // The line feed at the end ties the match to the last two cells of a row.
    const std::string accuracy =
        unit == LinearUnit::Metre ? ",0.02,0.02\n" : ",0.0656167,0.0656167\n";
    EXPECT_NE(text.find(accuracy), std::string::npos);

    auto check = carriers_for(Target::ThreeDSurvey)[0]->reread(fx.context(), dir.path());
    ASSERT_TRUE(check) << format_tool_error(check.error());
    EXPECT_EQ(check->files,
              (std::vector<std::filesystem::path>{dir / "packages/3dsurvey/telemetry.csv",
                                                  dir / "packages/3dsurvey/telemetry_tab.txt"}));
    EXPECT_EQ(check->records_checked, 5u);
    EXPECT_EQ(check->non_bit_exact_fields, 0u);
    EXPECT_TRUE(check->failures.empty()) << check->failures.front();
    // Exactly zero is possible because the positions are copied as text and parse to the same
    // doubles. The angles pass through trigonometry and decimal text, so they get a tolerance.
    EXPECT_EQ(check->worst_position_m, 0.0);
    EXPECT_LT(check->worst_angle_deg, 1e-10);
  }
}

// Rebuilds the rotations straight from the cells, without the reread function, so a mistake in the
// reread cannot cover one in the writer. Row i is compared with frame i, which also requires the
// rows to keep the order of the frames.
TEST(ThreeDSurveyTelemetry, TheWrittenAnglesRebuildTheFramesRotation) {
  const EmitFixture fx = small_fixture();
  TestFolder dir;
  ASSERT_TRUE(write_3dsurvey_telemetry(fx.context(), dir.path()));
  auto table = read_carrier_csv(dir / "packages/3dsurvey/telemetry.csv", false);
  ASSERT_TRUE(table);
  ASSERT_EQ(table->rows.size(), fx.project.frames.size());
  for (std::size_t i = 0; i < table->rows.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& f = table->rows[i].fields;
    const Mat3 rebuilt =
        cam_to_enu_from_telemetry(std::stod(f[4]), std::stod(f[5]), std::stod(f[6]));
    for (std::size_t a = 0; a < 3; ++a) {
      for (std::size_t b = 0; b < 3; ++b) {
        EXPECT_NEAR(rebuilt[a][b], fx.project.frames[i].cam_to_enu[a][b], 1e-12);
      }
    }
  }
}

// The files are written once and their text is kept; each case then edits a copy of that text and
// puts both files on disk again.
TEST(ThreeDSurveyTelemetry, TamperedFilesReportWhatChanged) {
  const EmitFixture fx = small_fixture();
  TestFolder dir;
  ASSERT_TRUE(write_3dsurvey_telemetry(fx.context(), dir.path()));
  const auto csv_path = dir / "packages/3dsurvey/telemetry.csv";
  const auto tab_path = dir / "packages/3dsurvey/telemetry_tab.txt";
  const std::string csv = read_file(csv_path);
  const std::string tab = read_file(tab_path);
  const std::string name2 = "C1_20250315_101500.000000.jpg";
  const std::string row2 =
      csv.substr(csv.find(name2), csv.find('\n', csv.find(name2)) - csv.find(name2));
  const std::string tab_row2 = replace_all(row2, ",", "\t");
  const std::string head = row2.substr(0, row2.rfind(",0.02,0.02"));   // without the accuracies
  // The 9 is the length of ",190.100,", so the angles start right behind the comma that follows Z.
  const std::string angles = head.substr(head.find(",190.100,") + 9);  // "yaw,pitch,roll"

  // Only the yaw text goes and its comma stays, so the row keeps nine fields and the pitch does
  // not slide into the yaw column.
  const std::string empty_yaw =
      replace_once(row2, angles, "," + angles.substr(angles.find(',') + 1));
  // Spells a row the way the failure texts do: "a,b" becomes ["a", "b"]. The last field has no
  // comma behind it, so the loop adds it before it stops, and an empty field still appears as "".
  auto list = [](const std::string& row) {
    std::string out = "[";
    std::size_t start = 0;
    for (;;) {
      std::size_t end = row.find(',', start);
      out += (start ? ", " : "") + quote_text(row.substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return out + "]";
  };
  // The failures are listed in the order the reader reports them, a row's own faults before its
  // difference from the twin. A row cut to seven fields gives the same accuracy text twice, once
  // for each missing cell.
  const struct {
    const char* name;
    bool both;  // the same change in the twin
    std::string from;
    std::string to;
    std::vector<std::string> failures;
  } cases[] = {
      {"a trailing zero dropped in both",
       true,
       row2,
       replace_once(row2, "216001.250", "216001.25"),
       {"line 2 X: wrote 216001.25 where the source digits are 216001.250 (the same double, but "
        "R1 wants the digits through unchanged)"}},
      {"one cell of the twin edited",
       false,
       "",
       "",
       {"line 2: the tab twin holds " + list(replace_once(row2, "190.100", "190.200")) +
        " where telemetry.csv holds " + list(row2) +
        "; the two files exist because the format is UNCONFIRMED, not so they can differ"}},
      {"a row of seven fields",
       true,
       row2,
       head,
       {"line 2: accuracy \"\" is not a number", "line 2: accuracy \"\" is not a number"}},
      {"an empty yaw",
       false,
       row2,
       empty_yaw,
       {"line 2: Yaw, Pitch or Roll is missing or is not a number",
        "line 2: the tab twin holds " + list(row2) + " where telemetry.csv holds " +
            list(empty_yaw) +
            "; the two files exist because the format is UNCONFIRMED, not so they can differ"}},
      {"accuracies out of range",
       true,
       row2,
       head + ",2.0,abc",
       {"line 2: accuracy 2 in the project's unit is not a per-epoch figure; a consumer would "
        "fall back to its own default (standing rule 12)",
        "line 2: accuracy \"abc\" is not a number"}},
      {"a name of no frame",
       true,
       name2,
       "C1_nope.jpg",
       {"line 2: \"C1_nope.jpg\" names no frame",
        display_path(csv_path) +
            " holds no row for \"C1_20250315_101500.000000.jpg\", a frame its writer puts in "
            "this file; write the package again"}},
      {"a missing Z",
       false,
       row2,
       replace_once(row2, ",190.100,", ",,"),
       {"line 2: X, Y or Z is missing",
        "line 2: the tab twin holds " + list(row2) + " where telemetry.csv holds " +
            list(replace_once(row2, ",190.100,", ",,")) +
            "; the two files exist because the format is UNCONFIRMED, not so they can differ"}},
      {"another header",
       true,
       "name,X,Y,Z,Yaw,Pitch,Roll,acc_h,acc_v",
       "name,E,N,H,Yaw,Pitch,Roll,acc_h,acc_v",
       {"the header is [\"name\", \"E\", \"N\", \"H\", \"Yaw\", \"Pitch\", \"Roll\", \"acc_h\", "
        "\"acc_v\"] where design 7.2 fixes it to [\"name\", \"X\", \"Y\", \"Z\", \"Yaw\", "
        "\"Pitch\", \"Roll\", \"acc_h\", \"acc_v\"]",
        "the tab twin's header is [\"name\", \"E\", \"N\", \"H\", \"Yaw\", \"Pitch\", \"Roll\", "
        "\"acc_h\", \"acc_v\"] where design 7.2 fixes it to [\"name\", \"X\", \"Y\", \"Z\", "
        "\"Yaw\", \"Pitch\", \"Roll\", \"acc_h\", \"acc_v\"]"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string new_csv = csv;
    std::string new_tab = tab;
    // This case changes the twin alone, which the from and to fields cannot express, so they stay
    // empty and the edit is made here. The row is looked up in its tab form because the comma form
    // does not occur in the twin.
    if (std::string(c.name) == "one cell of the twin edited") {
      new_tab = replace_once(
          tab, tab_row2, replace_all(replace_once(row2, "190.100", "190.200"), ",", "\t"));
    } else {
      new_csv = replace_once(csv, c.from, c.to);
      // When only the comma file changes, the twin keeps the old row and a difference between the
      // two is reported as well.
      if (c.both)
        new_tab = replace_once(tab, replace_all(c.from, ",", "\t"), replace_all(c.to, ",", "\t"));
    }
    // Both files are written even if only one was edited, which also removes the previous case's
    // change.
    write_file(csv_path, new_csv);
    write_file(tab_path, new_tab);
    auto check = reread_3dsurvey_telemetry(fx.expected(), csv_path);
    ASSERT_TRUE(check) << format_tool_error(check.error());
    EXPECT_EQ(check->failures, c.failures);
    // A row that names no frame or lacks a coordinate is not counted, which leaves 4 of the 5.
    // Rows with a bad yaw or accuracy still count.
    const bool row_skipped =
        std::string(c.name) == "a name of no frame" || std::string(c.name) == "a missing Z";
    EXPECT_EQ(check->records_checked, row_skipped ? 4u : 5u);
  }
}

TEST(ThreeDSurveyTelemetry, AnAttitudeOffByADegreeShowsAsTheWorstAngle) {
  EmitFixture fx = small_fixture();
  TestFolder dir;
  // This is a reference into the fixture, so turning it changes what the writer sees.
  Mat3& r = fx.project.frames[2].cam_to_enu;
  const Mat3 original = r;
  // Turn the camera one degree about the vertical before writing.
  const double c = std::cos(1.0 * 0.017453292519943295), s = std::sin(1.0 * 0.017453292519943295);
  // The new triple is complete before it is assigned, so the second component still uses the old
  // first one. Seen from above the turn is counterclockwise, which lowers the yaw by one degree.
  for (auto& axis : r) axis = {c * axis[0] - s * axis[1], s * axis[0] + c * axis[1], axis[2]};
  ASSERT_TRUE(write_3dsurvey_telemetry(fx.context(), dir.path()));
  // The original has to be back before fx.expected() is called; otherwise the reader would expect
  // the turned camera and find no difference.
  r = original;
  auto check = reread_3dsurvey_telemetry(fx.expected(), dir / "packages/3dsurvey/telemetry.csv");
  ASSERT_TRUE(check);
  // A wrong attitude is not a failure of its own; it shows only in worst_angle_deg.
  EXPECT_TRUE(check->failures.empty());
  EXPECT_NEAR(check->worst_angle_deg, 1.0, 1e-9);
}

TEST(ThreeDSurveyTelemetry, TheTwinMustBeThereAndHoldAsManyRows) {
  const EmitFixture fx = small_fixture();
  TestFolder dir;
  ASSERT_TRUE(write_3dsurvey_telemetry(fx.context(), dir.path()));
  const auto csv_path = dir / "packages/3dsurvey/telemetry.csv";
  const auto tab_path = dir / "packages/3dsurvey/telemetry_tab.txt";
  const std::string tab = read_file(tab_path);

  // The cut falls at the start of the last row, so four whole rows remain and the difference in
  // count is the only failure.
  write_file(tab_path, tab.substr(0, tab.rfind("C2_")));
  auto shorter = reread_3dsurvey_telemetry(fx.expected(), csv_path);
  ASSERT_TRUE(shorter);
  EXPECT_EQ(shorter->failures,
            std::vector<std::string>{"telemetry.csv holds 5 rows and its tab twin 4"});

  // The file has to go first, because a directory cannot be created where a file of that name
  // exists.
  std::filesystem::remove(tab_path);
  std::filesystem::create_directory(tab_path);  // a folder by that name counts as missing
  auto missing = reread_3dsurvey_telemetry(fx.expected(), csv_path);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->files, std::vector<std::filesystem::path>{csv_path});
  EXPECT_EQ(missing->failures,
            std::vector<std::string>{
                display_path(tab_path) +
                " is missing; the delimiter 3Dsurvey's manual documents is UNCONFIRMED and both "
                "spellings ship together"});
  // The comma file is still checked in full without its twin.
  EXPECT_EQ(missing->records_checked, 5u);
}

// The rows are built by hand because the writer would use the project's unit. The zero angles do
// not match the frames, which does not matter here: only the first failure and the position
// figures are checked.
TEST(ThreeDSurveyTelemetry, AFileInMetresOnAFootProjectIsNamed) {
  const EmitFixture feet = small_fixture(LinearUnit::UsSurveyFoot);
  std::string text = "name,X,Y,Z,Yaw,Pitch,Roll,acc_h,acc_v\n";
  for (const Frame& f : feet.project.frames) {
    text += expected_key(f.camera, f.name()) + ".jpg," + format_float_text(to_metres(f.easting)) +
            "," + format_float_text(to_metres(f.northing)) + "," +
            format_float_text(to_metres(f.height)) + ",0,0,0,0.02,0.02\n";
  }
  TestFolder dir;
  // The reader looks for the twin beside the path it is given, so the two files need no package
  // folder around them.
  const auto path = dir.write("telemetry.csv", text);
  dir.write("telemetry_tab.txt", replace_all(text, ",", "\t"));
  auto check = reread_3dsurvey_telemetry(feet.expected(), path);
  ASSERT_TRUE(check);
  ASSERT_FALSE(check->failures.empty());
  EXPECT_EQ(check->failures[0],
            "telemetry.csv holds E/N/H in metres where 7.2 fixes it to the project's own linear "
            "unit");
  // The positions are compared as the metres they are, so the wrong unit does not appear as a huge
  // distance. Converting feet to metres and printing them can leave a tiny rounding error, hence
  // the tolerance.
  EXPECT_LT(check->worst_position_m, 1e-9);
  EXPECT_EQ(check->non_bit_exact_fields, 0u);  // no digit check on a file in another unit
}

}  // namespace
}  // namespace kestry
