/*
 * Checks the text of frames.csv column by column, then its re-read, then the refusal of frame
 * names. The column tests change a fixture project, split the text from `frames_csv_text` and
 * compare fields by their index, counted from 0 in header order. The re-read tests write a real
 * file; `reread_tampered` then edits its lines on disk and has them compared with frames built
 * from the untouched project. An edit can show up as a failure text, as a worst difference or as
 * both, so the tests look at the list and at the measured figures.
 */
#include "emit/frames_csv.h"

#include "base/utf8.h"
#include "emit/emit.h"
#include "emit/emit_test_support.h"
#include "mask/mask_design.h"
#include "project/generated_export.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <numbers>

namespace kestry {
namespace {

namespace fs = std::filesystem;

// Empty fields are kept, since the tests find columns by position: "a,,b" gives three fields, a
// trailing comma gives a last empty one, and an empty line gives a single empty field. Quotes have
// no meaning here, so a quoted comma would shift the fields after it.
std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = line.find(',', start);
    fields.push_back(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) return fields;
    start = comma + 1;
  }
}

// The rows of frames.csv as written, fields split at commas (no row here holds a quoted comma).
std::vector<std::vector<std::string>> rows_of(const testing::EmitFixture& f) {
  auto text = frames_csv_text(f.context());
  EXPECT_TRUE(text) << to_text(text.error());
  std::vector<std::vector<std::string>> rows;
  std::size_t start = 0;
  const std::string& t = *text;
  // The loop below depends on the final newline: `end` is the newline of the current row, and
  // after the last row `end + 1` equals `t.size()`, which ends the loop.
  EXPECT_TRUE(t.ends_with('\n'));
  while (start < t.size()) {
    const std::size_t end = t.find('\n', start);
    rows.push_back(split(t.substr(start, end - start)));
    start = end + 1;
  }
  return rows;
}

TEST(FramesCsv, RowsCarryTheExportTextsAndTheExactAngles) {
  testing::EmitFixture f;
  const auto rows = rows_of(f);
  // Row 0 is the header, so frame i sits in row i + 1. The size is asserted because the loop
  // indexes rows by frame.
  ASSERT_EQ(rows.size(), 1 + f.project.frames.size());
  EXPECT_EQ(rows[0], split(std::string(FRAMES_CSV_HEADER)));
  for (std::size_t i = 0; i < f.project.frames.size(); ++i) {
    SCOPED_TRACE(i);
    const Frame& frame = f.project.frames[i];
    const auto& r = rows[i + 1];
    // 25 is the number of names in FRAMES_CSV_HEADER, so the last index is 24, `reject_reason`. A
    // row that leaves out an unknown value instead of writing it empty fails here before any field
    // is read by index.
    ASSERT_EQ(r.size(), 25u);
    const std::string cam = frame.camera == CameraId::Camera1 ? "C1" : "C2";
    EXPECT_EQ(r[0], cam + "_" + frame.name() + ".jpg");
    EXPECT_EQ(r[1], cam);
    // Source columns 1 to 4 (epoch, X, Y, Z) land one place further right, in fields 2 to 5,
    // because the camera is put in after the name. They are compared as text, so a reformatted
    // number with the same value would fail.
    for (std::size_t c = 1; c <= 4; ++c) EXPECT_EQ(r[c + 1], frame.columns[c]);
    // Omega -179.5 and 12.25 on the digits; Phi 3.5 and Kappa -44.75 negated.
    EXPECT_EQ(r[6], frame.camera == CameraId::Camera1 ? "0.5" : "-167.75");
    // Phi and kappa only change sign. Omega, checked above, moves by half a turn and stays within
    // 180 degrees: -179.5 + 180 = 0.5 for Camera1, and 12.25 - 180 = -167.75 for Camera2.
    EXPECT_EQ(r[7], "-3.5");
    EXPECT_EQ(r[8], "44.75");
    // Class A with camera geodetic columns: the .PosC texts, the Height as altitude.
    EXPECT_EQ(r[9], frame.columns[5]);
    EXPECT_EQ(r[10], frame.columns[6]);
    EXPECT_EQ(r[11], format_float_text(frame.height.value));
    // These figures have no source in the plain fixture and must be empty, not 0, which would read
    // as a measurement. Fields 13, 14, 18 and 20 are left out of the list because the
    // StationFigures test covers them.
    for (std::size_t c : {12u, 15u, 16u, 17u, 19u, 21u, 22u, 24u}) EXPECT_EQ(r[c], "") << c;
    EXPECT_EQ(r[23], "1");
  }

  // The same project under a class C georeference must leave lat, lon and alt empty. The three
  // fields are joined, so one comparison with "" proves all of them empty; the loop starts at 1 to
  // skip the header.
  f.georeference = testing::class_c();
  const auto class_c_rows = rows_of(f);
  for (std::size_t i = 1; i < class_c_rows.size(); ++i) {
    EXPECT_EQ(class_c_rows[i][9] + class_c_rows[i][10] + class_c_rows[i][11], "");
  }
}

TEST(FramesCsv, StationFigures) {
  const double deg = std::numbers::pi / 180.0;
  const struct {
    double rate;
    std::string radius;
    std::string enabled;
  } cases[] = {
      {40.0, format_float_text(std::min(0.02 / (40.0 * deg * 0.0099), 12.0)), "1"},
      {300.0, format_float_text(0.02 / (300.0 * deg * 0.0099)), "0"},
      {0.0, "12.0", "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    testing::EmitFixture f;
    f.project = testing::walk_project({.heading_rate_deg_s = c.rate});
    const auto rows = rows_of(f);
    const auto& first = rows[1];
    const double rate = std::stod(first[13]);
    EXPECT_NEAR(rate, c.rate, 1e-6);
    // The rate in the file may differ from the nominal one by up to 1e-6, so the last digits of
    // the radius can differ too. Five characters, such as 0.385, are enough to tell the cases
    // apart.
    EXPECT_EQ(first[14].substr(0, 5), c.radius.substr(0, 5));
    EXPECT_EQ(first[23], c.enabled);
    if (c.enabled == "0") {
      // The reason is written in quotes, so the checks include the opening and the closing one. A
      // comma inside the text would make `split` cut the field short, and the check on its end
      // would fail.
      const std::string note = first[24];
      EXPECT_TRUE(note.starts_with("\"usable radius 0.38")) << note;
      EXPECT_NE(note.find("m is below the 0.5 m floor: the station was turning at 300"),
                std::string::npos)
          << note;
      EXPECT_TRUE(note.ends_with("only its far field is smeared (5.3)\"")) << note;
    } else {
      EXPECT_EQ(first[24], "");
    }
    // Spacing: empty for each camera's first frame, the 3D step for the next.
    EXPECT_EQ(first[18], "");
    // Frames are ordered by camera, all of Camera1 and then all of Camera2, so Camera2 starts at
    // row 1 + per_camera. Its spacing must be empty there: a step measured from the last Camera1
    // frame would join two separate walks.
    const std::size_t per_camera = f.project.frames.size() / 2;
    EXPECT_EQ(rows[1 + per_camera][18], "");
    const Frame& a = f.project.frames[0];
    const Frame& b = f.project.frames[1];
    const double step = std::sqrt(std::pow(b.easting.value - a.easting.value, 2) +
                                  std::pow(b.northing.value - a.northing.value, 2) +
                                  std::pow(b.height.value - a.height.value, 2));
    EXPECT_NEAR(std::stod(rows[2][18]), step, 1e-9);
    // Each camera stands 4 cm east of the diagonal walk: 4 cm / sqrt 2 from it (the texts
    // round to the millimetre).
    EXPECT_NEAR(std::stod(first[20]), 0.04 / std::sqrt(2.0), 1e-3);
  }

  // A frame with no .PosL sample within the windows has no rate, radius or distance.
  testing::EmitFixture sparse;
  // Without trajectory samples the three figures that come from the path are empty, yet the frame
  // stays enabled: an unknown radius is not a radius below the floor.
  sparse.project.trajectory.samples.clear();
  const auto rows = rows_of(sparse);
  EXPECT_EQ(rows[1][13] + rows[1][14] + rows[1][20], "");
  EXPECT_EQ(rows[1][23], "1");
}

TEST(FramesCsv, MaskFiguresAndFixClass) {
  testing::EmitFixture f;
  Masks masks;
  CameraMask c1;
  c1.camera = CameraId::Camera1;
  c1.kept_area_fraction = 0.75;
  masks.cameras.push_back(c1);
  // The maps are keyed by camera and frame name without the .jpg ending that the name column
  // carries. The NaN entry stands for a figure that exists but can't be written as a number.
  masks.saturated_ground["C1_00001"] = 0.125;
  masks.saturated_ground["C2_00001"] = std::nan("");
  masks.ground.push_back({"C1_00002", 0.5, {}, CameraId::Camera1});
  // 43200 s is noon. The quality 4 must reach `gnss_fix_class` of the first row, a field that
  // stays empty on the unchanged fixture.
  f.project.rtk_fixes = std::vector<RtkFix>{RtkFix{.time_of_day_s = 43200.0, .quality = 4}};
  EmitContext context = f.context();
  // The context only points at `masks`, which therefore has to outlive it. `rows_of` builds its
  // own context without masks, so the rows are split by hand here.
  context.masks = &masks;
  auto text = frames_csv_text(context);
  ASSERT_TRUE(text);
  std::vector<std::vector<std::string>> rows;
  for (std::size_t start = 0; start < text->size();) {
    const std::size_t end = text->find('\n', start);
    rows.push_back(split(text->substr(start, end - start)));
    start = end + 1;
  }
  const std::size_t c2 = 1 + f.project.frames.size() / 2;
  EXPECT_EQ(rows[1][16], "0.75");
  EXPECT_EQ(rows[c2][16], "");  // Camera2 has no design
  EXPECT_EQ(rows[1][21], "0.125");
  EXPECT_EQ(rows[c2][21], "");  // not finite
  EXPECT_EQ(rows[2][22], "0.5");
  // C1_00001 has no entry in `ground`, and a missing entry has to give an empty field and not 0.
  EXPECT_EQ(rows[1][22], "");
  EXPECT_EQ(rows[1][12], "4");
}

// The round trip must be exact in both units: no failures, no field with other digits, and worst
// differences of exactly 0.0, without a tolerance. The foot project shows that no conversion error
// creeps in between writing and reading.
TEST(FramesCsv, RereadOfTheFileJustWrittenFindsNothing) {
  for (LinearUnit unit : {LinearUnit::Metre, LinearUnit::UsSurveyFoot}) {
    SCOPED_TRACE(static_cast<int>(unit));
    testing::EmitFixture f;
    f.project = testing::walk_project({.unit = unit});
    f.georeference = testing::class_a(unit);
    const fs::path root = testing::emit_temp_folder("frames-reread");
    auto written = write_frames_csv(f.context(), root);
    ASSERT_TRUE(written) << to_text(written.error());
    // Goes through the Carrier interface, which finds the file from the package root and builds
    // the expected frames itself; the tamper tests call `reread_frames_csv` directly.
    auto check = make_frames_csv_carrier()->reread(f.context(), root);
    ASSERT_TRUE(check) << to_text(check.error());
    EXPECT_EQ(check->carrier, "frames.csv");
    EXPECT_EQ(check->files, (std::vector<fs::path>{root / "frames.csv"}));
    EXPECT_EQ(check->failures, std::vector<std::string>{});
    EXPECT_EQ(check->records_checked, f.project.frames.size());
    EXPECT_EQ(check->non_bit_exact_fields, 0u);
    EXPECT_EQ(check->worst_position_m, 0.0);
    EXPECT_EQ(check->worst_altitude_m, 0.0);
    EXPECT_EQ(check->worst_angle_deg, 0.0);
  }
}

// frames.csv with line `line` (1-based, the header is line 1) changed by `edit`.
CarrierCheck reread_tampered(const testing::EmitFixture& f,
                             const std::function<void(std::vector<std::string>&)>& edit) {
  const fs::path root = testing::emit_temp_folder("frames-tamper");
  EXPECT_TRUE(write_frames_csv(f.context(), root));
  auto lines = testing::read_lines(root / "frames.csv");
  edit(lines);
  testing::write_lines(root / "frames.csv", lines);
  // The expected frames come from the project and not from the file, so an edit to the file can't
  // change what it is compared with.
  auto check = reread_frames_csv(
      build_expected_frames(f.project, f.options, &f.georeference), root / "frames.csv");
  EXPECT_TRUE(check);
  return check ? *check : CarrierCheck{};
}

void set_field(std::vector<std::string>& lines, std::size_t line, std::size_t field, std::string text) {
  auto fields = split(lines[line - 1]);
  fields[field] = std::move(text);
  std::string joined;
  for (std::size_t i = 0; i < fields.size(); ++i) joined += (i ? "," : "") + fields[i];
  lines[line - 1] = joined;
}

TEST(FramesCsv, TamperedFilesGiveTheirFailures) {
  testing::EmitFixture f;
  f.project = testing::walk_project({.per_camera = 20});
  const std::string x2 = f.project.frames[0].columns[2];  // line 2 holds frame 0
  const std::string z2 = f.project.frames[0].columns[4];
  // The trailing-zero case below needs a Z text that ends in 0; with another last digit, dropping
  // it would change the value as well as the text.
  ASSERT_TRUE(z2.ends_with("0"));

  {
    SCOPED_TRACE("one digit changed");
    std::string changed = x2;
    // Moves the last digit by one. A 9 goes down to 8, because adding one to the character '9'
    // gives ':' and not a digit. The texts end at the millimetre, hence the worst position of
    // 0.001 m.
    changed.back() = changed.back() == '9' ? '8' : static_cast<char>(changed.back() + 1);
    auto check = reread_tampered(f, [&](auto& l) { set_field(l, 2, 3, changed); });
    EXPECT_EQ(check.failures,
              std::vector<std::string>{"line 2 X: wrote " + changed + " where the source digits are " + x2});
    EXPECT_EQ(check.non_bit_exact_fields, 1u);
    EXPECT_NEAR(check.worst_position_m, 0.001, 1e-9);
  }
  {
    SCOPED_TRACE("a trailing zero dropped");
    const std::string dropped = z2.substr(0, z2.size() - 1);
    // The value is unchanged, so the worst altitude stays 0, but X, Y and Z are compared digit by
    // digit and the shorter text is still a failure.
    auto check = reread_tampered(f, [&](auto& l) { set_field(l, 2, 5, dropped); });
    EXPECT_EQ(check.failures,
              std::vector<std::string>{"line 2 Z: wrote " + dropped + " where the source digits are " +
                                       z2 + " (the same double, but R1 wants the digits through unchanged)"});
    EXPECT_EQ(check.worst_altitude_m, 0.0);
  }
  {
    SCOPED_TRACE("a sign flipped");
    auto check = reread_tampered(f, [&](auto& l) {
      set_field(l, 3, 6, "-0.5");  // omega of frame 1 is 0.5
      set_field(l, 4, 4, "-" + f.project.frames[2].columns[3]);
    });
    // The two edits are reported differently. Omega goes from 0.5 to -0.5, which is only measured,
    // as 1 degree, and adds no failure. The negated Y is listed and lies twice the northing away,
    // over 8000 km.
    EXPECT_NEAR(check.worst_angle_deg, 1.0, 1e-12);
    ASSERT_EQ(check.failures.size(), 1u);
    EXPECT_TRUE(check.failures[0].starts_with("line 4 Y: wrote -")) << check.failures[0];
    EXPECT_GT(check.worst_position_m, 8e6);
  }
  {
    SCOPED_TRACE("one row in metres on a US-foot project");
    testing::EmitFixture ft;
    ft.project = testing::walk_project({.per_camera = 20, .unit = LinearUnit::UsSurveyFoot});
    ft.georeference = testing::class_a(LinearUnit::UsSurveyFoot);
    const Frame& frame = ft.project.frames[10];
    auto check = reread_tampered(ft, [&](auto& l) {
      set_field(l, 12, 3, format_float_text(us_survey_feet_to_metres(frame.easting.value)));
    });
    ASSERT_EQ(check.failures.size(), 1u);
    EXPECT_TRUE(check.failures[0].starts_with("line 12 X: wrote ")) << check.failures[0];
    EXPECT_GT(check.worst_position_m, 1e5);
  }
  {
    // The whole file in another layout: read as its numbers fit, it would pass.
    SCOPED_TRACE("every row in metres on a US-foot project");
    testing::EmitFixture ft;
    ft.project = testing::walk_project({.per_camera = 20, .unit = LinearUnit::UsSurveyFoot});
    ft.georeference = testing::class_a(LinearUnit::UsSurveyFoot);
    auto check = reread_tampered(ft, [&](auto& l) {
      for (std::size_t i = 0; i < ft.project.frames.size(); ++i) {
        const Frame& frame = ft.project.frames[i];
        const Length* xyz[] = {&frame.easting, &frame.northing, &frame.height};
        for (std::size_t a = 0; a < 3; ++a) {
          set_field(l, i + 2, 3 + a, format_float_text(us_survey_feet_to_metres(xyz[a]->value)));
        }
      }
    });
    EXPECT_TRUE(!check.failures.empty() && check.failures[0].starts_with("line 2 X: wrote "))
        << ::testing::PrintToString(check.failures);
    // All three coordinates of every row differ, so the count is three times the number of frames.
    // The columns have to be read in the project's own unit: a reader that picked the unit by best
    // fit would accept this file.
    EXPECT_EQ(check.non_bit_exact_fields, 3 * ft.project.frames.size());
    EXPECT_GT(check.worst_position_m, 1e5);
    EXPECT_GT(check.worst_altitude_m, 300.0);
  }
  {
    SCOPED_TRACE("X, Y and Z carrying each row's lat, lon and alt");
    auto check = reread_tampered(f, [&](auto& l) {
      for (std::size_t line = 2; line <= l.size(); ++line) {
        const auto fields = split(l[line - 1]);
        // Makes sure there are geodetic texts to copy; with empty fields the case would test
        // missing numbers instead of numbers in the wrong columns.
        ASSERT_FALSE(fields[9].empty());
        for (std::size_t a = 0; a < 3; ++a) set_field(l, line, 3 + a, fields[9 + a]);
      }
    });
    EXPECT_TRUE(!check.failures.empty() && check.failures[0].starts_with("line 2 X: wrote "))
        << ::testing::PrintToString(check.failures);
    EXPECT_GT(check.worst_position_m, 1e6);
  }
  {
    SCOPED_TRACE("an epoch");
    auto check = reread_tampered(f, [&](auto& l) {
      // Epochs are compared as numbers, unlike the coordinates: an added zero gives no failure,
      // while a difference of 1e-7 s on the next line does.
      set_field(l, 2, 2, f.project.frames[0].columns[1] + "0");  // same double
      set_field(l, 3, 2, "302401.0000001");
    });
    EXPECT_EQ(check.failures,
              std::vector<std::string>{"line 3: epoch 302401.0000001 is not the frame's own 302401"});
  }
  {
    SCOPED_TRACE("unknown names and short rows");
    auto check = reread_tampered(f, [&](auto& l) {
      set_field(l, 2, 0, "C3_00001.jpg");
      l[2] = "C1_00002.jpg,C1";
    });
    // The renamed row leaves its own frame without a row.
    EXPECT_EQ(check.failures,
              (std::vector<std::string>{"line 2: C3_00001.jpg names no frame",
                                        "line 3: no X/Y/Z columns",
                                        display_path(check.files.at(0)) +
                                            " holds no row for \"C1_00001.jpg\", a frame its "
                                            "writer puts in this file; write the package again"}));
  }
  {
    SCOPED_TRACE("more than 24 failures");
    auto check = reread_tampered(f, [&](auto& l) {
      for (std::size_t line = 2; line <= 31; ++line) set_field(l, line, 0, "nobody");
    });
    ASSERT_EQ(check.failures.size(), 25u);
    EXPECT_EQ(check.failures[0], "line 2: nobody names no frame");
    EXPECT_EQ(check.failures.back(), "... and 7 more of the same");  // the frames without rows
  }
  {
    SCOPED_TRACE("header in mixed case");
    // Column names are matched without regard to case, so this header still leads to every column
    // and all frames are checked.
    auto check = reread_tampered(f, [&](auto& l) {
      l[0] = "NAME,camera,epoch,x,Y,z" + l[0].substr(std::string("name,camera,epoch,X,Y,Z").size());
    });
    EXPECT_EQ(check.failures, std::vector<std::string>{});
    EXPECT_EQ(check.records_checked, f.project.frames.size());
  }
  {
    SCOPED_TRACE("no header");
    // Without a header no column can be located, so the re-read stops at this one failure and
    // doesn't go on to list each frame as lacking a row.
    auto check = reread_tampered(f, [&](auto& l) { l = {"C1_00001.jpg,1,2,3"}; });
    EXPECT_EQ(check.failures,
              std::vector<std::string>{"frames.csv carries no header row, and its columns are read by name"});
  }
}

// One bad name is enough to refuse the whole file. The refusal is listed in the outcome while the
// call itself succeeds, so the root's other file still gets its turn. The names cover the
// separator, the quote, both line breaks, a control character and a path that climbs out of its
// folder.
TEST(FramesCsv, AHostileNameRefusesTheFileAndWritesNothing) {
  for (std::string name : std::vector<std::string>{"a,b", "a\"b", "a\rb", "a\nb", "a\x02", "../b"}) {
    SCOPED_TRACE(name);
    testing::EmitFixture f;
    f.project.frames[1].columns[0] = name;
    const fs::path root = testing::emit_temp_folder("frames-hostile");
    auto outcome = emit_package_root(f.context(), root);
    ASSERT_TRUE(outcome) << to_text(outcome.error());
    // footprints.kml, the root's second file, decides for itself (a comma suits KML).
    EXPECT_EQ(std::count(outcome->written.begin(), outcome->written.end(), root / "frames.csv"), 0);
    ASSERT_GE(outcome->refused.size(), 1u);
    EXPECT_TRUE(outcome->refused[0].starts_with("frames.csv: the C1 frame named ")) << outcome->refused[0];
    EXPECT_FALSE(fs::exists(root / "frames.csv"));
  }
}

}  // namespace
}  // namespace kestry
