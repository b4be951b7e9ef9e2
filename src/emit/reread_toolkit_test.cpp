/*
 * Pins down the parts that read an emitted table back: parsing numbers and comparing them digit by
 * digit, splitting comma or blank separated rows, working out what the position columns hold, and
 * the small helpers around a re-read. The tests that need frames build a synthetic project, derive
 * the expected frames from it, feed in cells known to be right or wrong and look at what was
 * recorded. Findings come as failure texts, as counters and as worst-distance or worst-angle
 * figures, and a miss in one need not show in another. Failure texts are compared whole, so a
 * change of wording has to be made here too.
 */
#include "emit/carrier_csv.h"
#include "emit/emit_test_support.h"
#include "emit/position_space.h"
#include "emit/positional_csv.h"
#include "emit/readback.h"
#include "emit/reread_numbers.h"
#include "project/generated_export.h"

#include <cmath>
#include <functional>

#include <gtest/gtest.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;

TEST(RereadNumbers, ParseAndDigits) {
  // Blanks around a number are dropped before parsing, but the whole remaining text has to be a
  // number: a decimal comma is refused instead of being read as 12. A text that overflows a
  // double, such as 1e999, gets the same refusal as a literal NaN.
  EXPECT_EQ(parse_finite_number(" 12.5 "), 12.5);
  EXPECT_EQ(to_text(parse_finite_number("12,5").error()), "refused: \"12,5\" is not a number");
  for (const char* text : {"1e999", "NaN"}) {
    EXPECT_EQ(to_text(parse_finite_number(text).error()),
              "refused: \"" + std::string(text) +
                  "\" parses as a non-finite number, and no column, carrier or manifest field in "
                  "this tool has a meaning for one");
  }
  // The value is rounded to as many decimals as the text shows, and the two are then compared. At
  // three decimals -0.0001 becomes a zero, and the sign of a zero does not count, so "0.000"
  // matches it and "-0.000" matches 0.0. The sign of any other number does count.
  const struct {
    const char* text;
    double x;
    bool match;
  } digits[] = {
      {"0.000", -0.0001, true},
      {"1.234", 1.2345, true},  // the double nearest 1.2345 lies below it
      {"5", 5.0, true},
      {"1.235", 1.2345, false},
      {"-1.5", 1.5, false},  // a sign flip is never the same digits
      {"-0.000", 0.0, true},
  };
  for (const auto& d : digits) {
    SCOPED_TRACE(d.text);
    EXPECT_EQ(digits_match_value(d.text, d.x), d.match);
  }
}

TEST(RereadNumbers, Comparisons) {
  CarrierCheck check;
  // The leading blank is trimmed before the byte comparison, so this call records nothing. The
  // next two each add a failure and raise the counter, 1.50 included: being the same double
  // changes the message but does not excuse the digits.
  note_digit_mismatch(check, "line 2 x", " 1.5", "1.5");
  EXPECT_TRUE(check.failures.empty());
  note_digit_mismatch(check, "line 2 x", "1.50", "1.5");
  note_digit_mismatch(check, "line 3 x", "1.6", "1.5");
  EXPECT_EQ(check.failures,
            (std::vector<std::string>{
                "line 2 x: wrote 1.50 where the source digits are 1.5 (the same double, but R1 "
                "wants the digits through unchanged)",
                "line 3 x: wrote 1.6 where the source digits are 1.5"}));
  EXPECT_EQ(check.non_bit_exact_fields, 2u);

  CarrierCheck json;
  check_json_number(json, "fx", "1.25", 1.25);
  // At the one decimal the text shows, 1.25 cannot give 1.5, so this is a digit mismatch. The text
  // "x" fails earlier, because it does not parse at all.
  check_json_number(json, "fx", "1.5", 1.25);
  check_json_number(json, "fx", "x", 1.25);
  const JsonValue whole = JsonValue::number(3.0);
  check_json_number_field(json, "n", &whole, 3.0);
  check_json_number_field(json, "m", nullptr, 3.0);
  // For x = 1 the tolerance is max(1, 1) x 1e-12. The first text is 2.5e-12 away and fails; the
  // second is 0.5e-12 away and passes without a trace.
  check_json_number_tolerance(json, "t", "1.0000000000025", 1.0);
  check_json_number_tolerance(json, "t", "1.0000000000005", 1.0);
  EXPECT_EQ(json.failures,
            (std::vector<std::string>{
                "fx: 1.5 parses to 1.5 where 1.25 was derived",
                "fx: x is not a number",
                "m is missing or is not a number",
                "t: 1.0000000000025 parses to 1.0000000000025 where 1 was derived, a difference "
                "of              2.500e-12 against a tolerance of 1.000e-12"}));
  // Four failures stand beside one counted field, so the two numbers must not be taken for each
  // other. The tolerance check in particular reports its miss without touching this counter.
  EXPECT_EQ(json.non_bit_exact_fields, 1u);

  CarrierCheck angles;
  // Angles are compared as directions: 10 and 370 differ by a full turn, which is no turn at all.
  check_angle(angles, "a", 10.0, 370.0);
  EXPECT_EQ(angles.worst_angle_deg, 0.0);
  // The short way from 179.9 to -179.9 crosses 180 and is 0.2 degrees, where plain subtraction
  // would give 359.8. The bound of 1e-9 leaves room for rounding in that reduction.
  check_angle(angles, "a", 179.9, -179.9);
  EXPECT_NEAR(angles.worst_angle_deg, 0.2, 1e-9);
  check_angle(angles, "b", std::nan(""), 1.0);
  EXPECT_EQ(angles.failures, std::vector<std::string>{"b: the angle is not finite"});

  CarrierCheck rotations;
  const std::array<double, 9> identity{1, 0, 0, 0, 1, 0, 0, 0, 1};
  check_rotation(rotations, "r", identity, identity);
  EXPECT_EQ(rotations.worst_angle_deg, 0.0);
  // A half turn about the first axis. The trace is 1 - 1 - 1 = -1, so the cosine of the angle is
  // (-1 - 1) / 2 = -1 and the angle 180, the largest two rotations can be apart.
  check_rotation(rotations, "r", identity, {1, 0, 0, 0, -1, 0, 0, 0, -1});
  EXPECT_NEAR(rotations.worst_angle_deg, 180.0, 1e-9);
  check_rotation(rotations, "s", identity, {std::nan(""), 0, 0, 0, 1, 0, 0, 0, 1});
  EXPECT_EQ(rotations.failures, std::vector<std::string>{"s: the rotation is not finite"});
}

TEST(CarrierCsv, HeaderCommentsAndData) {
  const CarrierTable table = parse_carrier_csv("#name,x\r\nA,1\n  # note\n\nB,2", false);
  EXPECT_EQ(table.header, (std::vector<std::string>{"name", "x"}));
  ASSERT_EQ(table.rows.size(), 2u);
  EXPECT_EQ(table.rows[0].fields, (std::vector<std::string>{"A", "1"}));
  EXPECT_EQ(table.rows[0].line, 2u);
  EXPECT_EQ(table.rows[1].line, 5u);

  // With no header line the first row is recognised as data and kept, so both rows come back and
  // the header stays empty.
  const CarrierTable data = parse_carrier_csv("C1_0001,1,2,3\nC1_0002,4,5,6\n", false);
  EXPECT_TRUE(data.header.empty());
  EXPECT_EQ(data.rows.size(), 2u);
  // A trailing comma opens one more, empty cell: "a,b," is three wide, not two.
  EXPECT_EQ(parse_carrier_csv("a,b,\n", false).header.size(), 3u);
  // With the second argument true the row is split at white space, and a run of blanks is a single
  // separator. The two blanks between 1 and 2 therefore make no empty cell, and the count is four.
  EXPECT_EQ(parse_carrier_csv("x 1  2\t3\n", true).rows[0].fields.size(), 4u);

  const fs::path dir = testing::emit_temp_folder("carrier-csv");
  // Both leading byte order marks have to go, or the first header cell would not equal "name". The
  // stray byte FF is not valid UTF-8 and comes back as the replacement character U+FFFD, so the
  // row is still readable.
  testing::write_bytes(dir / "bom.csv", "\xEF\xBB\xBF\xEF\xBB\xBFname,x\nA,\xFF\n");
  auto read = read_carrier_csv(dir / "bom.csv", false);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->header[0], "name");
  EXPECT_EQ(read->rows[0].fields[1], "\xEF\xBF\xBD");
  // A file that is not there is an Io error, not an empty table, so callers can tell the two
  // apart.
  auto missing = read_carrier_csv(dir / "none.csv", false);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(std::holds_alternative<ToolError::Io>(missing.error().value));
}

TEST(PositionSpace, DetectsHowTheColumnsRead) {
  Project project = testing::walk_project({.per_camera = 4, .unit = LinearUnit::UsSurveyFoot});
  testing::add_camera_levers(project);
  Georeference georeference = testing::class_a(LinearUnit::UsSurveyFoot);
  georeference.geodetic_columns_are_imu = true;
  PrepOptions options;
  options.alt_ellipsoidal = true;
  const ExpectedFrames expected = build_expected_frames(project, options, &georeference);
  // Pairs each expected frame with the position that xyz computes for it. The samples point into
  // expected.frames, so expected must outlive them and must not be changed in between.
  auto samples = [&](auto xyz) {
    std::vector<XyzSample> s;
    for (const ExpectedFrame& f : expected.frames) {
      const auto [x, y, z] = xyz(f);
      s.push_back({&f, x, y, z});
    }
    return s;
  };
  // With nothing to go by, the answer falls back to the project's own grid and unit.
  EXPECT_EQ(detect_position_space({}, true),
            (PositionSpace{HeightKind::HeightProjectUnit, PositionLayout::GridProjectUnit}));
  EXPECT_EQ(detect_position_space(samples([](const ExpectedFrame& f) {
              return std::array{f.easting, f.northing, f.height};
            }),
                                  true),
            (PositionSpace{HeightKind::HeightProjectUnit, PositionLayout::GridProjectUnit}));
  // The same grid converted from feet to metres must be told apart from the project's own columns
  // by its size alone, for the plane and for the height.
  EXPECT_EQ(detect_position_space(samples([](const ExpectedFrame& f) {
              return std::array{us_survey_feet_to_metres(f.easting),
                                us_survey_feet_to_metres(f.northing),
                                us_survey_feet_to_metres(f.height)};
            }),
                                  true),
            (PositionSpace{HeightKind::HeightMetres, PositionLayout::GridMetres}));
  // The height kind here equals that of the next case, although the geoid separation is subtracted
  // in this one and not in the other. What separates the two cases is which of latitude and
  // longitude comes first.
  EXPECT_EQ(detect_position_space(samples([](const ExpectedFrame& f) {
              return std::array{f.geodetic->latitude_deg,
                                f.geodetic->longitude_deg,
                                f.geodetic->altitude_m - f.geoid_separation_m};
            }),
                                  true),
            (PositionSpace{HeightKind::Altitude, PositionLayout::LatLon}));
  EXPECT_EQ(detect_position_space(samples([](const ExpectedFrame& f) {
              return std::array{f.geodetic->longitude_deg,
                                f.geodetic->latitude_deg,
                                f.geodetic->altitude_m};
            }),
                                  true),
            (PositionSpace{HeightKind::Altitude, PositionLayout::LonLat}));
}

TEST(PositionalCsv, RereadsNameXyzAndAngles) {
  testing::EmitFixture f;
  f.project = testing::walk_project({.per_camera = 8});
  const ExpectedFrames expected = build_expected_frames(f.project, f.options, &f.georeference);
  const fs::path dir = testing::emit_temp_folder("positional");
  std::string text = "name,x,y,z,omega,phi,kappa\n";
  // The coordinates are the frame's own column texts, copied unchanged, which is why the position
  // error below can be compared with exactly zero. The three angle cells are zeros on purpose, so
  // that the angle comparison has something to find.
  for (const Frame& frame : f.project.frames) {
    text += expected_key(frame.camera, frame.name()) + ".jpg," + frame.columns[2] + "," +
            frame.columns[3] + "," + frame.columns[4] + ",0,0,0\n";
  }
  testing::write_bytes(dir / "good.csv", text);
  auto good = reread_positional_csv(expected,
                                    dir / "good.csv",
                                    "pix4d/geoloc_opk_Cn.csv",
                                    PositionColumns::ProjectGrid,
                                    EVERY_FRAME);
  ASSERT_TRUE(good);
  EXPECT_EQ(good->failures, std::vector<std::string>{});
  EXPECT_EQ(good->records_checked, f.project.frames.size());
  EXPECT_EQ(good->worst_position_m, 0.0);
  EXPECT_EQ(good->worst_angle_deg, 167.75);  // omega 0 against Camera2's -167.75

  // Latitude and longitude swapped on one row of a geodetic file, after the rows that decide
  // the layout: that row is far off.
  std::string geo = "name,lat,lon,alt\n";
  for (std::size_t i = 0; i < f.project.frames.size(); ++i) {
    const Frame& frame = f.project.frames[i];
    const std::string a = frame.columns[5], b = frame.columns[6];
    geo += expected_key(frame.camera, frame.name()) + ".jpg," + (i == 12 ? b + "," + a : a + "," + b) +
           "," + format_float_text(frame.height.value) + "\n";
  }
  testing::write_bytes(dir / "geo.csv", geo);
  auto swapped = reread_positional_csv(
      expected, dir / "geo.csv", "gis/geodetic.csv", PositionColumns::LatLonAltitude, EVERY_FRAME);
  ASSERT_TRUE(swapped);
  EXPECT_EQ(swapped->failures, std::vector<std::string>{});
  // The swapped row adds no failure text. It shows up as a distance of more than 1000 km, so a
  // caller has to look at the worst figures as well as at the failures.
  EXPECT_GT(swapped->worst_position_m, 1e6);

  // The two rows fail in different ways: the first is complete but its name is unknown, the second
  // is short and is reported for its missing column. As neither can be compared, a closing failure
  // says that no row matched.
  testing::write_bytes(dir / "unknown.csv", "C3_1.jpg,1,2,3\nC3_2.jpg,1,2\n");
  auto unknown = reread_positional_csv(
      expected, dir / "unknown.csv", "x", PositionColumns::Undeclared, std::nullopt);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->failures,
            (std::vector<std::string>{"line 1: C3_1.jpg names no frame",
                                      "line 2: a position column is missing",
                                      "no row of " + (dir / "unknown.csv").string() +
                                          " matched a frame"}));
}

// A file is held to the columns its format and the run's height choice give it: latitude and
// longitude swapped, the other of the two heights, or a grid in metres on a US-survey-foot
// project miss the bars instead of being read the way their numbers fit.
TEST(PositionalCsv, HoldsAFileToTheColumnsItsFormatGives) {
  using Xyz = std::array<std::string, 3>;
  // Converts when the length is in US survey feet and passes the value through otherwise, so the
  // same column builders serve both project units.
  const auto metres = [](const Length& l) {
    return format_float_text(l.unit == LinearUnit::UsSurveyFoot ? us_survey_feet_to_metres(l.value)
                                                                : l.value);
  };
  const auto lat_lon_height = [&](const Frame& f) {
    return Xyz{f.columns[5], f.columns[6], metres(f.height)};
  };
  const auto lat_lon_h_ell = [&](const Frame& f) {
    return Xyz{f.columns[5], f.columns[6], metres(f.h_ell)};
  };
  const struct {
    const char* what;
    LinearUnit unit;
    bool alt_ellipsoidal;
    PositionColumns columns;
    std::function<Xyz(const Frame&)> xyz;
    bool position_off;
    bool altitude_off;
    // The one case that sets it expects 24: two cameras with four frames each make 8 rows, and
    // three coordinate cells per row miss the source digits.
    std::uint64_t digits_off = 0;  // fields that are not the .PosC digits
  } cases[] = {
      {"geodetic, orthometric run",
       LinearUnit::Metre,
       false,
       PositionColumns::LatLonAltitude,
       lat_lon_height,
       false,
       false},
      {"longitude first",
       LinearUnit::Metre,
       false,
       PositionColumns::LatLonAltitude,
       [&](const Frame& f) {
         return Xyz{f.columns[6], f.columns[5], metres(f.height)};
       },
       true,
       false},
      {"ellipsoidal heights on an orthometric run",
       LinearUnit::Metre,
       false,
       PositionColumns::LatLonAltitude,
       lat_lon_h_ell,
       false,
       true},
      {"geodetic, ellipsoidal run",
       LinearUnit::UsSurveyFoot,
       true,
       PositionColumns::LatLonAltitude,
       lat_lon_h_ell,
       false,
       false},
      {"orthometric heights on an ellipsoidal run",
       LinearUnit::UsSurveyFoot,
       true,
       PositionColumns::LatLonAltitude,
       lat_lon_height,
       false,
       true},
      {"the grid as the .PosC holds it",
       LinearUnit::UsSurveyFoot,
       false,
       PositionColumns::ProjectGrid,
       [](const Frame& f) {
         return Xyz{f.columns[2], f.columns[3], f.columns[4]};
       },
       false,
       false},
      {"the grid in metres on a US-survey-foot project",
       LinearUnit::UsSurveyFoot,
       false,
       PositionColumns::ProjectGrid,
       [&](const Frame& f) {
         return Xyz{metres(f.easting), metres(f.northing), metres(f.height)};
       },
       true,
       true,
       24},
      {"undeclared columns, read as they fit",
       LinearUnit::Metre,
       false,
       PositionColumns::Undeclared,
       [&](const Frame& f) {
         return Xyz{f.columns[6], f.columns[5], metres(f.h_ell)};
       },
       false,
       false},
  };
  const fs::path dir = testing::emit_temp_folder("positional-columns");
  // A tenth of a millimetre, applied separately to position and altitude. A wrong choice of height
  // has to trip the altitude bar and leave the position bar alone, and swapped latitude and
  // longitude the reverse.
  constexpr double BAR_M = 1e-4;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Project project = testing::walk_project({.per_camera = 4, .unit = c.unit});
    const Georeference georeference = testing::class_a(c.unit);
    PrepOptions options;
    options.alt_ellipsoidal = c.alt_ellipsoidal;
    const ExpectedFrames expected = build_expected_frames(project, options, &georeference);
    std::string text = "name,x,y,z\n";
    for (const Frame& frame : project.frames) {
      const Xyz xyz = c.xyz(frame);
      text += expected_key(frame.camera, frame.name()) + ".jpg," + xyz[0] + "," + xyz[1] + "," +
              xyz[2] + "\n";
    }
    testing::write_bytes(dir / "file.csv", text);
    auto check = reread_positional_csv(expected, dir / "file.csv", "x", c.columns, EVERY_FRAME);
    ASSERT_TRUE(check);
    EXPECT_EQ(check->non_bit_exact_fields, c.digits_off);
    // Among these cases failure texts appear exactly where digits differ. The rows that are merely
    // far off leave the list empty and are caught by the two bars below.
    EXPECT_EQ(check->failures.empty(), c.digits_off == 0)
        << ::testing::PrintToString(check->failures);
    EXPECT_EQ(check->records_checked, project.frames.size());
    EXPECT_EQ(check->worst_position_m > BAR_M, c.position_off) << check->worst_position_m;
    EXPECT_EQ(check->worst_altitude_m > BAR_M, c.altitude_off) << check->worst_altitude_m;
  }
}

TEST(Readback, HelpersOfTheRereads) {
  std::vector<CarrierCheck> checks;
  // A check that succeeded is added as it is, keeping its own carrier name. An error is turned
  // into a check under the given label, with the file listed and the reason as its failure, so the
  // list has an entry either way.
  reread_or_fail(checks, "odm/geo.txt", "packages/odm/geo.txt", CarrierCheck{.carrier = "kept"});
  reread_or_fail(checks,
                 "odm/geo.txt",
                 "packages/odm/geo.txt",
                 std::unexpected(ToolError{ToolError::Refused{"no"}}));
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_EQ(checks[0].carrier, "kept");
  EXPECT_EQ(checks[1].carrier, "odm/geo.txt");
  EXPECT_EQ(checks[1].files, std::vector<fs::path>{"packages/odm/geo.txt"});
  EXPECT_EQ(checks[1].failures,
            std::vector<std::string>{"packages/odm/geo.txt could not be read back at all: refused: no"});

  const fs::path dir = testing::emit_temp_folder("list-jpegs");
  // The extension is matched whatever its case, the PNG is left out, and so is the folder d.jpg
  // despite its name. The order is by bytes, which puts the capital A before b.
  for (const char* name : {"b.jpeg", "A.JPG", "c.png"}) testing::write_bytes(dir / name, "");
  fs::create_directory(dir / "d.jpg");
  auto listed = list_dir_sorted(dir);
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, (std::vector<fs::path>{dir / "A.JPG", dir / "b.jpeg"}));
  EXPECT_FALSE(list_dir_sorted(dir / "missing"));

  // The folder in front of the name is ignored and the extension is optional, but the prefix is
  // case-sensitive: c1 gives no camera.
  EXPECT_EQ(camera_of_image_name("metashape/C2_100.jpg"), CameraId::Camera2);
  EXPECT_EQ(camera_of_image_name("C1_1"), CameraId::Camera1);
  EXPECT_EQ(camera_of_image_name("c1_100.jpg"), std::nullopt);

  // Sorting looks at the name alone and is stable. The two rows called b keep the order 1, 0,
  // which a sort on the whole pair would reverse, and B comes before a by byte value.
  std::vector<std::pair<std::string, int>> rows{{"b", 1}, {"a", 2}, {"b", 0}, {"B", 3}};
  sort_rows_by_name(rows);
  EXPECT_EQ(rows, (std::vector<std::pair<std::string, int>>{{"B", 3}, {"a", 2}, {"b", 1}, {"b", 0}}));

  // The named-row walk spends its budget on every row it looks at.
  testing::EmitFixture f;
  const ExpectedFrames expected = build_expected_frames(f.project, f.options, nullptr);
  const CarrierTable table =
      parse_carrier_csv("Name,X,Y,Z\nnobody,1,2,3\nC1_00001.jpg,1,2,3\nC1_00002.jpg,4,5,6\n", false);
  // Starts at row 0 with a budget of 2. The unknown name uses one and C1_00001 the other, so the
  // second call finds nothing although C1_00002 is still ahead.
  NamedRowCursor cursor{table.rows, 0, 2};
  auto first = next_named_xyz_row(cursor, expected, table.header);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->frame->key, "C1_00001");
  EXPECT_EQ(first->z, 3.0);
  EXPECT_FALSE(next_named_xyz_row(cursor, expected, table.header));
}

TEST(UsSurveyFoot, TheTwoWordingsDifferInTheLastBit) {
  // x 1200 / 3937 and x 0.3048006096012192 agree on most values and not on all.
  EXPECT_EQ(us_survey_feet_to_metres(1000.0), us_survey_feet_to_metres_by_factor(1000.0));
  // Compared exactly, since a last-bit difference is the whole subject. The two functions are
  // neighbouring doubles apart at 3 feet, so exchanging one for the other can change a digit-exact
  // result.
  EXPECT_EQ(us_survey_feet_to_metres(3.0), 0.9144018288036576);
  EXPECT_EQ(us_survey_feet_to_metres_by_factor(3.0), 0.9144018288036575);
  EXPECT_EQ(std::nextafter(us_survey_feet_to_metres_by_factor(3.0), 1.0),
            us_survey_feet_to_metres(3.0));
}

}  // namespace
}  // namespace kestry
