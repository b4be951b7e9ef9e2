#include "base/test_support.h"
#include "project/check_export.h"
#include "project/guards_geodetic.h"
#include "project/guards_las.h"
#include "project/guards_names.h"
#include "project/guards_rebuild.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace kestry {
namespace {

using kestry::testing::INF;

Frame frame(CameraId camera, std::string name, double t, double lat = 45.0, double lon = 7.0) {
  Frame f;
  f.columns[0] = std::move(name);
  f.camera = camera;
  f.gps_time = t;
  f.latitude = lat;
  f.longitude = lon;
  f.cam_to_enu = Mat3{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  return f;
}

bool ends_with(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(Guards, VincentyAndTheDiscriminator) {
  EXPECT_EQ(vincenty_distance(47.1, 8.2, 47.1, 8.2), 0.0);
  EXPECT_NEAR(vincenty_distance(0, 10, 0, 11), 6378137.0 * 0.017453292519943295, 1e-6);

  std::vector<Frame> frames;
  for (int k = 0; k < 3; ++k) frames.push_back(frame(CameraId::Camera1, "a", k));
  for (int k = 0; k < 5; ++k) {
    Frame f = frame(CameraId::Camera2, "b", k);
    f.easting.value = k < 3 ? 0.085 : 100.0;  // the two unpaired frames would move the median
    frames.push_back(f);
  }
  CrossCameraDiscrimination d = cross_camera_discriminator(frames);
  EXPECT_EQ(d.columns, ColumnMeaning::ImuPoint);
  EXPECT_EQ(d.geodesic_median_m, 0.0);
  EXPECT_DOUBLE_EQ(d.planar_median_m, 0.085);
  for (double planar : {0.08, 0.09}) {
    for (Frame& f : frames) {
      if (f.camera == CameraId::Camera2) f.easting.value = planar;
    }
    EXPECT_EQ(cross_camera_discriminator(frames).columns, ColumnMeaning::ImuPoint) << planar;
  }
  frames[3].easting.value = frames[4].easting.value = frames[5].easting.value = 0.0901;
  EXPECT_EQ(cross_camera_discriminator(frames).columns, ColumnMeaning::TrackCamera);
  frames.resize(3);
  EXPECT_EQ(cross_camera_discriminator(frames).columns, ColumnMeaning::NoPair);
}

TEST(Guards, KmlCoordinates) {
  EXPECT_TRUE(parse_kml_coordinates("<kml></kml>", "a.kml")->empty());
  auto one = parse_kml_coordinates("<Point><coordinates> 1,2,0\n</coordinates></Point>", "a.kml");
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0], "1,2,0");
  auto open = parse_kml_coordinates("<coordinates>1,2</coordinates><coordinates>3", "a.kml");
  ASSERT_FALSE(open.has_value());
  EXPECT_EQ(format_tool_error(open.error()), "a.kml:1: an unclosed <coordinates> element");
}

TEST(Guards, ArcLengthDegradedAndWarnCases) {
  Project p;
  p.frames = {frame(CameraId::Camera1, "a", 0), frame(CameraId::Camera2, "b", 0)};
  GuardVerdict v = arc_length_verdict(p, ColumnMeaning::TrackCamera);
  EXPECT_EQ(v.status, GuardStatus::Warn);
  EXPECT_TRUE(std::isnan(v.value));
  EXPECT_EQ(v.message, "fewer than two frames: there is no arc to measure");

  p.frames.push_back(frame(CameraId::Camera1, "c", 1));
  EXPECT_TRUE(arc_length_verdict(p, ColumnMeaning::TrackCamera)
                  .message.starts_with("no camera with frames publishes a cam_imu_trans"));
  Camera c1;
  c1.index = CameraId::Camera1;
  c1.cam_imu_trans_m = {Length{0.0}, Length{0.07}, Length{0.0}};
  p.cameras = {c1};
  EXPECT_TRUE(arc_length_verdict(p, ColumnMeaning::TrackCamera)
                  .message.starts_with("every Latitude/Longitude row holds the same position"));

  // 1000 m north along a meridian; the camera path is 0.2 % longer, the IMU path (the lever
  // points north and the camera turns half-way) matches within 0.05 %.
  const double geo = vincenty_distance(45.0, 7.0, 45.01, 7.0);
  Frame a = frame(CameraId::Camera1, "a", 0, 45.0, 7.0);
  Frame b = frame(CameraId::Camera1, "b", 1, 45.01, 7.0);
  b.northing.value = geo * 1.002;
  b.cam_to_enu = Mat3{{{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}}};  // north lever now points south
  p.frames = {a, b};
  // IMU path = camera path - 2 * 0.07 m.
  c1.cam_imu_trans_m = {Length{0.0}, Length{(geo * 0.002 - geo * 0.0003) / 2}, Length{0.0}};
  p.cameras = {c1};
  v = arc_length_verdict(p, ColumnMeaning::ImuPoint);
  EXPECT_EQ(v.status, GuardStatus::Pass);
  EXPECT_NEAR(v.value, 0.0003, 1e-9);
  EXPECT_TRUE(ends_with(v.message,
                        "At the camera centre the same file returns 1.002000, and that "
                        "gap is the rotating lever rather than a scale error"));
  v = arc_length_verdict(p, ColumnMeaning::TrackCamera);
  EXPECT_EQ(v.status, GuardStatus::Warn);
  EXPECT_NEAR(v.value, 0.002, 1e-9);
  EXPECT_EQ(v.threshold, 0.001);
  EXPECT_EQ(v.unit_label, "ratio");
  EXPECT_TRUE(v.message.starts_with("Camera1: arc-length ratio 1.002000 over "));
  EXPECT_NE(v.message.find("outside the 1e-3 tolerance at the point G8 selected and inside it at "
                           "the other one (3.0e-4)"),
            std::string::npos);
  EXPECT_TRUE(ends_with(v.message, "at the IMU point the same file returns 1.000300"));
}

GuardVerdict g5(double r, double c, std::vector<double> levers) {
  Project p;
  p.trajectory.residual_median_m = r;
  p.trajectory.shift_m = c;
  p.trajectory.lever_lengths_m = std::move(levers);
  p.trajectory.convention = PoslEulerConvention::RzPosHeadingRyPitchRxRoll;
  Camera cam;
  cam.index = CameraId::Camera1;
  p.cameras = {cam};
  p.frames = {frame(CameraId::Camera1, "a", 5.0)};  // outside the empty trajectory
  return camera_centre_verdict(p);
}

TEST(Guards, CameraCentreRebuildStatuses) {
  GuardVerdict v = g5(0.0004, 0.0002, {0.0701, 0.0699});
  EXPECT_EQ(v.status, GuardStatus::Pass);
  EXPECT_EQ(v.value, 0.0002);
  EXPECT_EQ(v.threshold, 0.05);
  EXPECT_EQ(
      v.message,
      "C_cam(t) = C_PosL(t) - R_cam_to_ENU(t) t_ci with the published lever: Camera1 NaN mm "
      "median, 0.000 mm max over 0 epochs. Six-parameter fit under Rz(+heading) Ry(pitch) "
      "Rx(roll): residual median 0.4000 mm, constant shift 0.2000 mm, fitted lever 70.100 mm, "
      "69.900 mm against the published 70.08 mm");
  v = g5(0.0004, 0.0002, {0.0701, 0.0755});
  EXPECT_EQ(v.status, GuardStatus::Warn);
  EXPECT_EQ(v.value, 0.0002);
  EXPECT_TRUE(ends_with(v.message,
                        ". The fitted lever is outside 0.060-0.075 m. WARN only, never "
                        "a trip: the corpus carries an unreconciled 0.0654-to-0.0705 m "
                        "conflict on this number, and |c| and the residual already "
                        "separate healthy from defective by four orders of magnitude"));
  EXPECT_EQ(g5(0.0004, 0.0002, {0.06, 0.075}).status, GuardStatus::Pass);
  EXPECT_EQ(g5(0.0004, 0.0002, {NAN}).status, GuardStatus::Warn);
  v = g5(0.007, 0.001, {0.07});
  EXPECT_EQ(v.status, GuardStatus::Trip);
  EXPECT_EQ(v.value, 0.007);
  EXPECT_EQ(v.threshold, 0.005);
  EXPECT_TRUE(ends_with(v.message,
                        ". The lever is not constant, so `PosC = PosL + a constant "
                        "lever + a constant boresight` does not hold on this export"));
  v = g5(0.007, 3.4439, {0.2});
  EXPECT_EQ(v.status, GuardStatus::Trip);
  EXPECT_EQ(v.value, 3.4439);
  EXPECT_EQ(v.threshold, 0.05);
  EXPECT_TRUE(ends_with(v.message, "so the export is internally consistent and wrong"));
}

TEST(Guards, EulerConventionSeparation) {
  struct Row {
    double r, o;
    GuardStatus status;
    std::string separation;
  };
  const Row rows[] = {{0.0003, 0.0042, GuardStatus::Pass, format_shortest(0.0042 / 0.0003)},
                      {0.0003, 0.0027, GuardStatus::Warn, format_shortest(0.0027 / 0.0003)},
                      {0.0, 0.01, GuardStatus::Pass, "inf"},
                      {0.0003, INF, GuardStatus::Pass, "inf"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.o);
    PoslTrajectory t;
    t.residual_median_m = row.r;
    t.rejected_residual_median_m = row.o;
    const GuardVerdict v = euler_convention_verdict(t);
    EXPECT_EQ(v.status, row.status);
    EXPECT_EQ(v.value, row.r);
    EXPECT_EQ(v.threshold, 0.005);
    EXPECT_EQ(v.message,
              "Rz(-heading) Rx(pitch) Ry(roll) fits the camera centres to " +
                  format_fixed(row.r * 1000, 4) + " mm against " + format_fixed(row.o * 1000, 4) +
                  " mm for the other branch, a " + row.separation +
                  "x separation. Fitted from this project's own data, never read off a firmware "
                  "version: MEASURED, firmware 1.2.11 on Tarnhollow uses Rz(+h) Ry(p) Rx(r), "
                  "which the synthesis attributed to 1.4.4");
  }
}

TEST(Guards, BasenameKeysAndCounts) {
  EXPECT_EQ(millisecond_truncated_key("20240315_103015.123456"), "20240315_103015.123");
  EXPECT_EQ(millisecond_truncated_key("20240315_103015.1234"), "20240315_103015.123");
  EXPECT_EQ(millisecond_truncated_key("20240315_103015.123"), "20240315_103015.123");
  EXPECT_EQ(millisecond_truncated_key("IMG_0001"), "IMG_0001");
  EXPECT_EQ(millisecond_truncated_key("a.b.cdef"), "a.b.c");
  EXPECT_EQ(millisecond_truncated_key("x.12\xC3\xA9"), "x.12");  // never half a character

  auto names = [](std::vector<std::string> c1, std::vector<std::string> c2) {
    std::vector<Frame> f;
    for (auto& n : c1) f.push_back(frame(CameraId::Camera1, n, 0));
    for (auto& n : c2) f.push_back(frame(CameraId::Camera2, n, 0));
    return f;
  };
  GuardVerdict v = basename_collision_verdict(names({"A.1234", "b"}, {"a.1239", "B"}));
  EXPECT_EQ(v.status, GuardStatus::Pass);
  EXPECT_EQ(v.value, 0.0);
  EXPECT_TRUE(v.message.starts_with(
      "cross-camera basename collisions over 2+2 frames: 0 exact, 1 case-insensitive, 0 "
      "millisecond-truncated, 0 extension-stripped. After the C<n>_ prefix: 0. The prefix"));
  v = basename_collision_verdict(names({"x.12345", "x.12399"}, {"x.123"}));
  EXPECT_NE(v.message.find(" 1 millisecond-truncated"), std::string::npos);
  v = basename_collision_verdict(names({"n", "n"}, {"n"}));
  EXPECT_TRUE(v.message.starts_with("cross-camera basename collisions over 2+1 frames: 1 exact"));
  EXPECT_EQ(prefixed_frame_names(names({"n", "n"}, {}), CameraId::Camera1),
            (std::set<std::string>{"C1_n"}));
}

TEST(Guards, WktUnitNote) {
  EXPECT_EQ(las_wkt_unit_note(std::nullopt, LinearUnit::Metre),
            ". The LAS carries no CRS VLR at all");
  EXPECT_EQ(las_wkt_unit_note("Metre", LinearUnit::Metre), ". The LAS WKT agrees, declaring Metre");
  EXPECT_EQ(las_wkt_unit_note("US Survey Foot", LinearUnit::UsSurveyFoot),
            ". The LAS WKT agrees, declaring US Survey Foot");
  EXPECT_EQ(las_wkt_unit_note("Meter", LinearUnit::Metre),
            ". The LAS WKT declares its linear unit as Meter over coordinates the .PosC header "
            "says are metre; the header is authoritative (R3) and a consumer that believes the "
            "WKT is out by 3.2808x");
}

// A LAS 1.2 cloud of n points of format 2 whose i-th point has red = i.
std::string colour_cloud(std::uint32_t n) {
  std::string b(227, '\0');
  std::memcpy(b.data(), "LASF", 4);
  b[24] = 1, b[25] = 2, b[94] = static_cast<char>(227), b[96] = static_cast<char>(227);
  b[104] = 2, b[105] = 26;
  std::memcpy(b.data() + 107, &n, 4);
  for (std::uint32_t i = 0; i < n; ++i) {
    std::string rec(26, '\0');
    const std::uint16_t red = static_cast<std::uint16_t>(i);
    std::memcpy(rec.data() + 20, &red, 2);
    b += rec;
  }
  return b;
}

TEST(Guards, LasSamplingChunks) {
  struct Row {
    std::uint32_t n;
    std::uint64_t examined;
    std::uint16_t max;
  };
  // Every point of a cloud under 2000000 points is in a chunk, each counted once (red is the
  // point's index, so the maximum shows the last point was read).
  for (const Row& r : {Row{100, 100, 99},
                       Row{5, 5, 4},
                       Row{0, 0, 0},
                       Row{1, 1, 0},
                       Row{9, 9, 8},
                       Row{17, 17, 16},
                       Row{4003, 4003, 4002}}) {
    SCOPED_TRACE(r.n);
    auto reader = LasReader::from_bytes(colour_cloud(r.n));
    ASSERT_TRUE(reader.has_value()) << reader.error();
    auto s = sample_las_colour(*reader);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->examined, r.examined);
    EXPECT_EQ(s->rgb_max, r.max);
    EXPECT_EQ(s->colour_seen, r.n > 0);
  }
  const GuardVerdict none = las_colour_verdict({}, LinearUnit::Metre);
  EXPECT_EQ(none.status, GuardStatus::Warn);
  EXPECT_TRUE(std::isnan(none.value));
  EXPECT_EQ(none.message,
            "Scanner1 holds no .las or .laz: the surface package cannot be built and the colour "
            "depth is unknown");
  const GuardVerdict missing = las_colour_verdict("no/such.las", LinearUnit::Metre);
  EXPECT_EQ(missing.message,
            "the Scanner1 cloud could not be read: refused: no/such.las: cannot open: No such "
            "file or directory (os error 2)");
}

TEST(Guards, NullIslandTimingAndRunIdentity) {
  Project p;
  for (int k = 0; k < 10; ++k) p.frames.push_back(frame(CameraId::Camera1, "a", k, 0.01, -0.01));
  GuardVerdict g1 = null_island_verdict(p);
  EXPECT_EQ(g1.status, GuardStatus::Trip);
  EXPECT_NEAR(g1.value, 36.0, 1e-9);
  EXPECT_TRUE(g1.message.starts_with(
      "every Latitude/Longitude sits within one arc-minute of (0, 0): max |lat| 36.000\", max "
      "|lon| 36.000\". These columns"));
  p.frames.push_back(frame(CameraId::Camera2, "b", 20, 0.0, 1.0 / 60.0));
  g1 = null_island_verdict(p);
  EXPECT_EQ(g1.status, GuardStatus::Pass);
  EXPECT_EQ(g1.message, "max |Latitude| 36.000\", max |Longitude| 60.000\"");
  EXPECT_EQ(null_island_verdict(Project{}).status, GuardStatus::Trip);

  PoslSample s0, s1;
  s0.gps_time = 0.0;
  s1.gps_time = 9.0;
  p.trajectory.samples = {s0, s1};
  GuardVerdict g11 = timing_verdict(p);  // ten inside, one at 20 s outside
  EXPECT_EQ(g11.status, GuardStatus::Warn);
  EXPECT_EQ(g11.value, 1.0);
  p.frames.erase(p.frames.begin());
  EXPECT_EQ(timing_verdict(p).status, GuardStatus::Trip);
  p.frames.back().gps_time = 9.0;
  EXPECT_EQ(timing_verdict(p).status, GuardStatus::Pass);
  p.frames.front().gps_time = 0.25;
  p.frames.back().gps_time = 9.5;
  g11 = timing_verdict(p);
  EXPECT_EQ(g11.message,
            "PosL spans 0.000 to 9.000 (2 rows); the camera epochs run 0.250 to 9.500. The first "
            "image sits +0.250 s inside the trajectory's start and the last -0.500 s inside its "
            "end, a negative figure meaning outside it. 1 of 10 epochs fall outside and are "
            "dropped from the camera-centre fit rather than extrapolated");
  Project empty;
  empty.trajectory.samples = {s0, s1};
  g11 = timing_verdict(empty);
  EXPECT_EQ(g11.status, GuardStatus::Pass);
  EXPECT_NE(g11.message.find("the camera epochs run inf to -inf"), std::string::npos);

  const GuardVerdict g12 = run_identity_verdict(empty);
  EXPECT_EQ(g12.status, GuardStatus::Warn);
  EXPECT_EQ(g12.value, 0.0);
  EXPECT_TRUE(g12.message.starts_with(
      "0 input files hashed; input digest "
      "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855. Two CoPre runs"));
}

TEST(Guards, CheckExportKeepsOtherVerdictsAndReplacesItsOwn) {
  Project p;
  p.frames = {frame(CameraId::Camera1, "a", 0)};
  GuardVerdict g2, g13;
  g2.id = Guard::G2CrsIdentification;
  g13.id = Guard::G13GeoreferencingAnchor;
  p.guards = {g13, g2};
  ASSERT_TRUE(check_export(p).has_value());
  ASSERT_TRUE(check_export(p).has_value());
  std::vector<Guard> ids;
  for (const auto& v : p.guards) ids.push_back(v.id);
  EXPECT_EQ(ids,
            (std::vector<Guard>{Guard::G1NullIsland,
                                Guard::G2CrsIdentification,
                                Guard::G4ArcLengthRatio,
                                Guard::G5CameraCentreRebuild,
                                Guard::G6PoslEulerConvention,
                                Guard::G8GeodeticColumnMeaning,
                                Guard::G9BasenameCollision,
                                Guard::G10LasColourDepth,
                                Guard::G11Timing,
                                Guard::G12RunIdentity,
                                Guard::G13GeoreferencingAnchor}));
}

}  // namespace
}  // namespace kestry
