/*
 * Exercises the .PosL reader, the attitude unwrapping and interpolation, and the camera-centre fit
 * that picks the Euler convention. The reader tests hand whole texts to parse_posl and compare
 * values, kept texts and complete error messages, line numbers included. The fit tests make their
 * own input: a synthetic trajectory is unwrapped, interpolated at the camera epochs and given
 * camera centres from known levers and a known shift, so the fit has exact numbers to recover.
 * Interpolation takes the result of unwrap_posl_attitude, not the raw samples, so unwrapping comes
 * first throughout.
 */
#include "project/posl.h"

#include "base/number_parse.h"
#include "geo/tool_error.h"
#include "project/posl_fit.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestry {
namespace {

// Ten columns with the lengths in metres. In a row such as "1 10 20 30 47 8 80 1 2 3" the time is
// therefore 1, easting 10, northing 20, height 30, latitude 47, longitude 8, H_Ell 80, roll 1,
// pitch 2 and heading 3.
const char* const HEADER =
    "GPSTime Easting(m) Northing(m) Height(m) Latitude Longitude H_Ell(m) Roll Pitch Heading";

std::string error_text(const ToolError& e) { return format_tool_error(e); }

TEST(Posl, ReadsRowsWithTheirTextsAndUnit) {
  // The known columns stand in the reverse of HEADER's order behind an unknown one, so the values
  // come out right only when columns are found by name. The rows also bring a CRLF ending, a blank
  // line and a surplus twelfth field, none of which may shift or refuse a row.
  const std::string text = std::string("Extra ") +
                           "Heading Pitch Roll H_Ell(us-ft) Longitude Latitude Height(us-ft) "
                           "Northing(us-ft) Easting(us-ft) GPSTime\n"
                           "x 350 1 2 10 8.5 47.1 20 5000.25 1000.125 100.5\r\n"
                           "\n"
                           "y 10 1 2 10 8.5 47.1 20 5000.25 1000.125 100.75 extra\n";
  auto file = parse_posl(text, "a.PosL");
  ASSERT_TRUE(file.has_value()) << error_text(file.error());
  EXPECT_EQ(file->unit, LinearUnit::UsSurveyFoot);
  ASSERT_EQ(file->samples.size(), 2u);
  // The second sample comes from the row after the blank line, the one with the surplus field, so
  // a miscount in either place shows in the values below.
  const PoslSample& s = file->samples[1];
  EXPECT_EQ(s.gps_time_text, "100.75");
  EXPECT_EQ(s.easting_text, "1000.125");
  EXPECT_EQ(s.northing_text, "5000.25");
  EXPECT_EQ(s.height_text, "20");
  EXPECT_EQ(s.gps_time, 100.75);
  EXPECT_EQ(s.easting.value, 1000.125);
  EXPECT_EQ(s.easting.unit, LinearUnit::UsSurveyFoot);
  EXPECT_EQ(s.h_ell.value, 10.0);
  EXPECT_EQ(s.latitude, 47.1);
  EXPECT_EQ(s.longitude, 8.5);
  EXPECT_EQ(s.roll, 2.0);
  EXPECT_EQ(s.pitch, 1.0);
  EXPECT_EQ(s.heading, 10.0);
}

TEST(Posl, RefusesDefectsWithTheirTexts) {
  const std::string row1 = "\n1 10 20 30 47 8 80 1 2 3";
  struct Row {
    const char* what;
    std::string text;
    std::string message;
  };
  const Row rows[] = {
      {"empty", "", "a.PosL:1: refused: a .PosL header must name a GPSTime column: \"\""},
      {"missing",
       "GPSTime Easting(m) Northing(m) Height(m) Latitude Longitude Roll Pitch Heading",
       "a.PosL:1: refused: a .PosL header must name a H_Ell column: \"GPSTime Easting(m) "
       "Northing(m) Height(m) Latitude Longitude Roll Pitch Heading\""},
      {"no unit",
       "GPSTime Easting Northing(m) Height(m) Latitude Longitude H_Ell(m) Roll Pitch Heading",
       "a.PosL:1: refused: the .PosL Easting column carries no unit: \"GPSTime Easting "
       "Northing(m) Height(m) Latitude Longitude H_Ell(m) Roll Pitch Heading\""},
      {"open paren",
       "GPSTime Easting(m) Northing( Height(m) Latitude Longitude H_Ell(m) Roll Pitch Heading",
       "a.PosL:1: refused: the .PosL Northing column carries no unit: \"GPSTime Easting(m) "
       "Northing( Height(m) Latitude Longitude H_Ell(m) Roll Pitch Heading\""},
      {"ft",
       "GPSTime Easting(ft) Northing(ft) Height(ft) Latitude Longitude H_Ell(ft) Roll Pitch "
       "Heading",
       "a.PosL:1: refused: the .PosL header declares its linear unit as \"ft\", which Kestry has "
       "never seen"},
      {"mixed",
       "GPSTime Easting(m) Northing(m) Height(m) Latitude Longitude H_Ell(us-ft) Roll Pitch "
       "Heading",
       "a.PosL:1: refused: the .PosL header mixes units: Easting is m and H_Ell is us-ft"},
      {"short row", std::string(HEADER) + "\n1 2 3", "a.PosL:2: 3 columns, expected at least 10"},
      {"bad number",
       std::string(HEADER) + row1 + "\n2 10 x 30 47 8 80 1 2 3",
       "a.PosL:3: Northing is not a number"},
      {"non-finite",
       std::string(HEADER) + "\n\n1 10 20 30 47 8 80 1 2 inf",
       "a.PosL:3: Heading is not a number"},
      {"time equal",
       std::string(HEADER) + row1 + "\n1.0 10 20 30 47 8 80 1 2 3",
       "a.PosL:3: GPSTime 1 does not advance past the previous row's 1"},
      {"time back",
       std::string(HEADER) + row1 + "\n0.5 10 20 30 47 8 80 1 2 3",
       "a.PosL:3: GPSTime 0.5 does not advance past the previous row's 1"},
      {"not UTF-8",
       std::string(HEADER) + row1 + "\n2 10 20 30 47 8 80 1 2 \xE2\x80",
       "a.PosL:1: not valid UTF-8: incomplete utf-8 byte sequence from index 136"},
      {"one row",
       std::string(HEADER) + row1 + "\n",
       "a.PosL:1: a trajectory needs at least two samples"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    auto file = parse_posl(r.text, "a.PosL");
    ASSERT_FALSE(file.has_value());
    EXPECT_EQ(error_text(file.error()), r.message);
  }
}

// A long file is read in runs of about 4 MiB on the worker pool; blank lines, line numbers
// and the time order across the runs' seams must come out as from one pass.
TEST(Posl, LongFilesReadAsOnePass) {
  // A row is 68 bytes long, so 90000 rows make about 6.1 million bytes, enough to pass the 4 MiB
  // (4194304 bytes) of one run and need a second.
  constexpr std::size_t ROWS = 90000;
  // Place k and time t are separate arguments so that one row can be given a wrong time while its
  // other columns stay in sequence.
  auto row = [](std::size_t k, std::size_t t) {
    char buf[128];
    const int n = std::snprintf(buf,
                                sizeof buf,
                                "%09zu.000 %012zu.125 4000000.250 %06zu.5 47 8 80 1 2 %03zu\n",
                                t,
                                1000 + k,
                                k % 1000,
                                k % 360);
    return std::string(buf, static_cast<std::size_t>(n));
  };
  // Zero padding gives the rows used here one common width, which lets the offsets below be
  // computed by multiplication instead of by searching the text.
  const std::size_t width = row(0, 0).size();
  const std::string header = std::string(HEADER) + "\n";
  std::string text = header;
  for (std::size_t k = 0; k < ROWS; ++k) {
    text += row(k, k);
    if (k % 25000 == 7) text += "\n";  // blank lines move the later line numbers
  }
  auto file = parse_posl(text, "a.PosL");
  ASSERT_TRUE(file.has_value()) << error_text(file.error());
  ASSERT_EQ(file->samples.size(), ROWS);
  for (std::size_t k = 0; k < ROWS; k += 997) {
    EXPECT_EQ(file->samples[k].gps_time, static_cast<double>(k));
    // Exact comparison holds because .125 is a binary fraction and whole numbers of this size fit
    // a double without rounding.
    EXPECT_EQ(file->samples[k].easting.value, 1000.125 + static_cast<double>(k));
  }
  // The time text is the first 13 characters of a row: nine digits, the point and three decimals,
  // with the leading zeros kept as written.
  EXPECT_EQ(file->samples.back().gps_time_text, row(ROWS - 1, ROWS - 1).substr(0, 13));

  // A defect far into the file names its true line; a time step back across the first seam
  // of runs is caught there.
  std::string bad = text;
  // Blank lines follow rows 7, 25007, 50007 and 75007, one byte each, so this is the first byte of
  // row 80000. Row k would stand on line k + 2 after the header; the four blank lines make that
  // 80006. The easting begins 14 bytes into the row, after the 13-character time and a blank.
  const std::size_t at = header.size() + 80000 * width + 4;  // four blank lines before it
  bad.replace(at + 14, 6, "x00000");
  auto broken = parse_posl(bad, "a.PosL");
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(error_text(broken.error()), "a.PosL:80006: Easting is not a number");

  std::string utf8 = text;
  // Byte 20 of the row lies inside the easting, yet the encoding fault is what gets reported, with
  // its index in the whole text and not in the row or the run.
  utf8[at + 20] = '\xFF';
  EXPECT_EQ(error_text(parse_posl(utf8, "a.PosL").error()),
            "a.PosL:1: not valid UTF-8: invalid utf-8 sequence of 1 bytes from index " +
                std::to_string(at + 20));

  std::string seam = header;
  const std::size_t first_of_second = ((std::size_t{4} << 20) - 1) / width + 1;
  for (std::size_t k = 0; k < ROWS; ++k) seam += row(k, k == first_of_second ? 5 : k);
  auto back = parse_posl(seam, "a.PosL");
  ASSERT_FALSE(back.has_value());
  EXPECT_EQ(error_text(back.error()),
            "a.PosL:" + std::to_string(first_of_second + 2) +
                ": GPSTime 5 does not advance past "
                "the previous row's " +
                std::to_string(first_of_second - 1));
}

// The reader's short path for plain decimals must give the very double the general number
// reader gives, for every digit count on either side of its limits.
TEST(Posl, PlainDecimalsReadAsTheGeneralReaderReadsThem) {
  // The fixed seed yields the same engine output on every run and platform, so a failing value can
  // be reproduced.
  std::mt19937_64 random(20251212);
  std::string text = std::string(HEADER) + "\n";
  std::vector<std::string> values;
  for (int i = 0; i < 4000; ++i) {
    std::string v = (random() % 3 == 0) ? "-" : (random() % 5 == 0 ? "+" : "");
    // Zero to 17 digits before the point and up to 24 after it, so the values range from a few
    // digits to far more than a double can hold exactly.
    const int int_digits = static_cast<int>(random() % 18);
    const int frac_digits = static_cast<int>(random() % 26) - 1;  // -1: no point
    for (int d = 0; d < int_digits; ++d) v += static_cast<char>('0' + random() % 10);
    if (frac_digits >= 0) v += '.';
    for (int d = 0; d < frac_digits; ++d) v += static_cast<char>('0' + random() % 10);
    // Without this a value could be empty, a bare sign or a lone point. The digit turns them into
    // "7", "-7" or ".7", which still covers a number with no integer part.
    if (int_digits == 0 && frac_digits <= 0) v += "7";
    values.push_back(v);
    // The time is i + 1 because GPSTime must increase from row to row; the random value goes into
    // the easting column.
    text += std::to_string(i + 1) + " " + v + " 0 0 0 0 0 0 0 0\n";
  }
  auto file = parse_posl(text, "a.PosL");
  ASSERT_TRUE(file.has_value()) << error_text(file.error());
  for (std::size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(values[i]);
    const double want = *parse_double(values[i]);
    // Bytes are compared because == would accept 0.0 for -0.0, and a value such as "-0" must keep
    // its sign bit.
    EXPECT_EQ(std::memcmp(&file->samples[i].easting.value, &want, sizeof want), 0);
  }
}

// Northing is twice the easting and height its negative, so swapped axes cannot pass unnoticed in
// the interpolation test.
PoslSample sample(double t, double e, double heading) {
  PoslSample s;
  s.gps_time = t;
  s.easting = Length{e, LinearUnit::Metre};
  s.northing = Length{2 * e, LinearUnit::Metre};
  s.height = Length{-e, LinearUnit::Metre};
  s.heading = heading;
  return s;
}

TEST(Posl, UnwrapsAndInterpolates) {
  const std::vector<PoslSample> samples = {sample(0, 0, 170),
                                           sample(1, 10, -170),
                                           sample(2, 20, 10),
                                           sample(3, 30, -170),
                                           sample(4, 40, 10)};
  // Each step is brought into the half-open range above -180 up to +180 and added on. From 170 to
  // -170 the raw step is -340, taken as +20, which gives 190; the raw step of +180 to 10 then
  // gives 370, and the -180 back to -170 counts as +180 and gives 550.
  const UnwrappedAttitude u = unwrap_posl_attitude(samples);
  // +180 stays +180 and -180 becomes +180.
  EXPECT_EQ(u.heading, (std::vector<double>{170, 190, 370, 550, 730}));
  struct Row {
    double t;
    bool inside;
    double e, heading;
  };
  // Both ends of the span belong to it, while a time just outside or NaN gives no pose. At 0.25
  // the heading is 170 + 0.25 * 20 = 175; at 3.5 it is halfway from 550 to 730, so 640, and is not
  // folded back into one turn.
  const Row rows[] = {{-1e-6, false, 0, 0},
                      {0, true, 0, 170},
                      {0.25, true, 2.5, 175},
                      {1, true, 10, 190},
                      {3.5, true, 35, 640},
                      {4, true, 40, 730},
                      {4.000001, false, 0, 0},
                      {NAN, false, 0, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.t);
    const auto pose = interpolate_posl(u, r.t);
    ASSERT_EQ(pose.has_value(), r.inside);
    if (!pose) continue;
    EXPECT_DOUBLE_EQ(pose->easting_m, r.e);
    EXPECT_DOUBLE_EQ(pose->northing_m, 2 * r.e);
    EXPECT_DOUBLE_EQ(pose->height_m, -r.e);
    EXPECT_DOUBLE_EQ(pose->heading_deg, r.heading);
  }
  // 3937 US survey feet are exactly 1200 m, so the midpoint must come out as 600 m: the pose is in
  // metres whatever the samples' unit.
  std::vector<PoslSample> feet = {sample(0, 0, 0), sample(1, 3937, 0)};
  for (auto& s : feet) s.easting.unit = s.northing.unit = s.height.unit = LinearUnit::UsSurveyFoot;
  EXPECT_DOUBLE_EQ(interpolate_posl(unwrap_posl_attitude(feet), 0.5)->easting_m, 600.0);
}

// A trajectory that turns, rolls and pitches, and camera centres built from it under a
// convention with known levers and shift.
struct Synthetic {
  std::vector<PoslSample> samples;
  std::vector<Camera> cameras;
  std::vector<Frame> frames;
};

Synthetic synthetic(PoslEulerConvention convention,
                    int frames_per_camera,
                    double shift_e,
                    bool turning = true) {
  Synthetic s;
  // Samples come every 0.01 s and cover frames_per_camera + 2 seconds from 1000. Epochs start at
  // 1001, so with 20 frames they run to about 1020 inside a span that ends at 1022, and the
  // interpolation below finds a pose for each.
  for (int i = 0; i <= 100 * (frames_per_camera + 2); ++i) {
    const double t = 1000.0 + i * 0.01;
    PoslSample p;
    p.gps_time = t;
    p.easting = Length{500.0 + 1.2 * (t - 1000.0), LinearUnit::Metre};
    p.northing = Length{800.0 + 0.3 * std::sin(t), LinearUnit::Metre};
    p.height = Length{40.0 + 0.1 * std::cos(t), LinearUnit::Metre};
    p.roll = turning ? 6.0 * std::sin(t * 0.9) : 0.0;
    p.pitch = turning ? 4.0 * std::cos(t * 0.7) : 0.0;
    double h = std::fmod(300.0 + 9.0 * (t - 1000.0), 360.0);
    if (h > 180.0) h -= 360.0;  // written in -180..180, so it wraps
    p.heading = h;
    s.samples.push_back(p);
  }
  // Lever arms in the body frame, in metres, one per camera. They differ in sign and length, so
  // mixing up the cameras would spoil the fit.
  const std::array<double, 3> levers[2] = {{-0.0425, 0.0, -0.056}, {0.0425, 0.01, -0.056}};
  for (int c = 0; c < 2; ++c) {
    Camera cam;
    cam.index = c == 0 ? CameraId::Camera1 : CameraId::Camera2;
    s.cameras.push_back(cam);
  }
  const UnwrappedAttitude u = unwrap_posl_attitude(s.samples);
  for (int c = 0; c < 2; ++c) {
    for (int k = 0; k < frames_per_camera; ++k) {
      // The second camera's epochs lie 18 microseconds after the first's, so the two do not share
      // exact times.
      const double t = 1001.0 + k + 0.000018 * c;
      const auto pose = interpolate_posl(u, t);
      const Mat3 p =
          posl_body_to_enu_rows(convention, pose->roll_deg, pose->pitch_deg, pose->heading_deg);
      const auto& l = levers[c];
      Frame f;
      f.camera = s.cameras[c].index;
      f.gps_time = t;
      // The centre is the pose plus the rotation times the lever, written out row by row. The
      // constant shift goes into easting alone, so its length equals shift_e.
      f.easting =
          Length{pose->easting_m + p[0][0] * l[0] + p[0][1] * l[1] + p[0][2] * l[2] + shift_e,
                 LinearUnit::Metre};
      f.northing = Length{pose->northing_m + p[1][0] * l[0] + p[1][1] * l[1] + p[1][2] * l[2],
                          LinearUnit::Metre};
      f.height = Length{pose->height_m + p[2][0] * l[0] + p[2][1] * l[1] + p[2][2] * l[2],
                        LinearUnit::Metre};
      s.frames.push_back(f);
    }
  }
  return s;
}

TEST(PoslFit, RecoversLeversShiftAndConvention) {
  for (auto convention : {PoslEulerConvention::RzNegHeadingRxPitchRyRoll,
                          PoslEulerConvention::RzPosHeadingRyPitchRxRoll}) {
    SCOPED_TRACE(static_cast<int>(convention));
    Synthetic s = synthetic(convention, 20, 0.003);
    // Fitted under the convention the centres were built with, so the residuals are down to
    // rounding and the levers must come back to within a nanometre. The 0.0001 in the second
    // lever's length is 0.01 squared.
    auto fit = fit_camera_centres(s.samples, convention, s.cameras, s.frames);
    ASSERT_TRUE(fit.has_value()) << error_text(fit.error());
    EXPECT_NEAR(fit->lever_lengths_m[0], std::hypot(0.0425, 0.056), 1e-9);
    EXPECT_NEAR(fit->lever_lengths_m[1], std::sqrt(0.0425 * 0.0425 + 0.0001 + 0.056 * 0.056), 1e-9);
    EXPECT_NEAR(fit->shift_m, 0.003, 1e-9);
    EXPECT_LT(fit->residual_median_m, 1e-9);
    // A single fit has no rival to compare with, so this median stays NaN until
    // choose_posl_convention has run both.
    EXPECT_TRUE(std::isnan(fit->rejected_residual_median_m));
    auto t = choose_posl_convention(s.samples, s.cameras, s.frames);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->convention, convention);
    // The wrong convention must miss by more than a millimetre in the median, which shows that the
    // choice rests on a clear gap and not on rounding.
    EXPECT_GT(t->rejected_residual_median_m, 1e-3);
    EXPECT_EQ(t->samples.size(), s.samples.size());
    EXPECT_EQ(t->residual_median_m, fit->residual_median_m);
  }
}

TEST(PoslFit, RefusesTooFewEpochsAndAFlatTrajectory) {
  const auto conv = PoslEulerConvention::RzPosHeadingRyPitchRxRoll;
  Synthetic s = synthetic(conv, 10, 0.0);
  // Ten Camera1 frames inside and three outside the span: exactly ten fit.
  std::vector<Frame> frames(s.frames.begin(), s.frames.begin() + 10);
  // Time 900 lies before the first sample at 1000. These frames cannot be fitted but still count
  // in the total, which is why the message below says 12 and not 9.
  for (int k = 0; k < 3; ++k) {
    Frame f = s.frames[10];
    f.gps_time = 900.0;
    frames.push_back(f);
  }
  const std::span<const Camera> camera1 = std::span(s.cameras).first(1);
  EXPECT_TRUE(fit_camera_centres(s.samples, conv, camera1, frames).has_value());
  // Dropping one inside frame leaves nine of twelve, one below the minimum, so the pair of calls
  // pins the limit from both sides.
  frames.erase(frames.begin());
  auto nine = fit_camera_centres(s.samples, conv, camera1, frames);
  ASSERT_FALSE(nine.has_value());
  EXPECT_EQ(error_text(nine.error()),
            "refused: only 9 of 12 camera epochs lie inside the .PosL span; the camera-centre fit "
            "needs at least 10");
  auto none = fit_camera_centres(s.samples, conv, {}, s.frames);
  EXPECT_EQ(error_text(none.error()), "refused: the export holds no camera to rebuild");
  EXPECT_EQ(error_text(choose_posl_convention({}, s.cameras, s.frames).error()),
            "refused: the .PosL file holds no samples");

  // Without roll, pitch or turning the lever and the shift cannot be told apart.
  Synthetic flat = synthetic(conv, 12, 0.0, false);
  // synthetic() keeps the heading turning even when roll and pitch are off, so it is levelled
  // here. With one fixed rotation, lever and shift add up to a single constant offset, and many
  // pairs of them give the same centres. Twelve frames per camera keep the epoch count from being
  // the reason for refusal.
  for (auto& p : flat.samples) p.heading = 0.0;
  auto singular = choose_posl_convention(flat.samples, flat.cameras, flat.frames);
  ASSERT_FALSE(singular.has_value());
  EXPECT_EQ(error_text(singular.error()),
            "refused: the trajectory does not turn enough over the camera epochs to separate the "
            "lever arm from a constant shift: the six-parameter fit is singular");
}

}  // namespace
}  // namespace kestry
