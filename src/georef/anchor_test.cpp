/*
 * Exercises the anchor fit on synthetic tracks whose grid columns come from a known tangent plane,
 * then disturbed in one controlled way at a time. PlaneGrid supplies the disturbance,
 * plane_project builds the project from it, and the tests check the recovered class, figures and
 * verdict text. The fixed offset of 1000, 5000 and 50 m is what the fit should return as its
 * translation. The lever test rewrites the grid columns afterwards, since its shift depends on
 * each frame's attitude.
 */
#include "georef/anchor.h"

#include "georef/synthetic_project.h"

#include <cmath>

#include <gtest/gtest.h>

namespace kestry {
namespace {

using testing::enu_of;
using testing::GridXyz;
using testing::track_project;

constexpr double LAT0 = 47.37, LON0 = 8.54, H0 = 470.0;

// The tangent point the fit takes: the first Camera1 frame of track_project.
double first_lat() { return LAT0 + (-0.0425 * -std::sin(0.3)) / 111000.0; }
// A degree of longitude shortens with the cosine of the latitude: at 47.37 it is about 75,200 m
// against 111,000 m for latitude.
double first_lon() {
  return LON0 + (-0.0425 * std::cos(0.3)) / (111000.0 * std::cos(LAT0 * grs80::RAD_PER_DEG));
}

// A tangent-plane grid at the first station, moved by a fixed offset, optionally turned about
// the vertical, scaled, and with a height wobble on every other station.
struct PlaneGrid {
  // A positive turn carries east towards north.
  double turn_deg = 0.0;
  double scale = 1.0;
  double wobble_m = 0.0;
  // Mutable because the call operator is const. The sign of the wobble follows the order of calls,
  // and over an even number of calls it averages to zero, so the fitted height offset is
  // unaffected and the residual equals the wobble itself.
  mutable int count = 0;
  GridXyz operator()(double lat, double lon, double h) const {
    const GridXyz p = enu_of(first_lat(), first_lon(), H0, lat, lon, h);
    const double t = turn_deg * grs80::RAD_PER_DEG;
    const double e = scale * (std::cos(t) * p.e - std::sin(t) * p.n);
    const double n = scale * (std::sin(t) * p.e + std::cos(t) * p.n);
    const double w = (count++ % 2 == 0) ? wobble_m : -wobble_m;
    // The offset is added after turning and scaling, so it stays exactly 1000, 5000 and 50 m.
    // Height is scaled like the plane, which makes the scale a true three-dimensional one.
    return {e + 1000.0, n + 5000.0, scale * p.h + 50.0 + w};
  }
};

// The track has two cameras, so the default of 40 per camera gives 80 frames.
Project plane_project(const PlaneGrid& grid, std::size_t per_camera = 40) {
  return track_project(LAT0, LON0, H0, per_camera, LinearUnit::Metre, grid);
}

TEST(Anchor, ExactTangentPlaneIsClassB) {
  const Project p = plane_project(PlaneGrid{});
  auto anchor = fit_anchor(p);
  ASSERT_TRUE(anchor.has_value());
  ASSERT_TRUE(anchor->has_value());
  const Anchor& a = **anchor;
  EXPECT_EQ(a.anchor_class, AnchorClass::ClassB);
  EXPECT_EQ(a.model, "ENU_TANGENT_TRANSLATION");
  EXPECT_EQ(a.ellipsoid, "GRS80");
  // Exact equality holds because the tangent point is copied from the frame, not computed.
  EXPECT_EQ(a.tangent_lat_deg, p.frames[0].latitude);
  EXPECT_EQ(a.tangent_lon_deg, p.frames[0].longitude);
  EXPECT_EQ(a.tangent_h_ell_m, H0);
  EXPECT_NEAR(a.translation_m[0], 1000.0, 1e-8);
  EXPECT_NEAR(a.translation_m[1], 5000.0, 1e-8);
  EXPECT_NEAR(a.translation_m[2], 50.0, 1e-8);
  EXPECT_LT(a.residual_max_mm, 1e-5);
  EXPECT_LT(std::fabs(a.scale_ppm), 1e-3);
  EXPECT_LT(a.rotation_from_identity_deg, 1e-6);
  EXPECT_EQ(a.n_rows, 80u);
  // The lever is kept only when it lowers the largest residual, so the plain fit is the expected
  // choice here.
  EXPECT_FALSE(a.lever_applied);
  const GuardVerdict v = anchor_verdict(*anchor);
  EXPECT_EQ(v.id, Guard::G13GeoreferencingAnchor);
  EXPECT_EQ(v.status, GuardStatus::Pass);
  EXPECT_EQ(v.value, a.residual_max_mm);
  // Searching backwards from position 0 and getting 0 is a prefix test; the digits that follow in
  // the message are left free.
  EXPECT_EQ(v.message.rfind("the Easting/Northing are a GRS80 ENU tangent plane at the first .PosC "
                            "epoch: a pure translation reproduces all 80 rows to 0.000000 mm max",
                            0),
            0u)
      << v.message;
  EXPECT_NE(v.message.find("The lever was not applied: both column groups describe the same "
                           "point. Geodetic output is derived through this anchor"),
            std::string::npos);
}

TEST(Anchor, RotationIsTheFullAngleAndScaleIsPpm) {
  struct Case {
    PlaneGrid grid;
    AnchorClass expected;
  };
  // 0.176 deg is past the 0.01 deg limit and 1.0003 is 300 ppm, past 10, so both are ClassA.
  // 1.000005 is 5 ppm: under 10 but over the 1 ppm of ClassB. It moves a point 0.005 mm per metre
  // from the centroid, which stays within 1 mm out to 200 m.
  const Case cases[] = {
      {PlaneGrid{0.176, 1.0, 0.0}, AnchorClass::ClassA},
      {PlaneGrid{0.0, 1.0003, 0.0}, AnchorClass::ClassA},
      {PlaneGrid{0.0, 1.000005, 0.0}, AnchorClass::ClassBDegraded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.grid.turn_deg);
    SCOPED_TRACE(c.grid.scale);
    auto anchor = fit_anchor(plane_project(c.grid));
    ASSERT_TRUE(anchor.has_value());
    const Anchor& a = **anchor;
    EXPECT_EQ(a.anchor_class, c.expected);
    // The track climbs a little, so the vertical spread dilutes the planar rotation slightly.
    EXPECT_NEAR(a.rotation_from_identity_deg, c.grid.turn_deg, 1e-3 * c.grid.turn_deg + 1e-9);
    // The fitted scale carries the cosine of the turn, so the turned case expects about -4.7 ppm
    // although its scale is 1.
    EXPECT_NEAR(a.scale_ppm,
                (c.grid.scale * std::cos(c.grid.turn_deg * grs80::RAD_PER_DEG) - 1) * 1e6,
                0.5);
  }
}

TEST(Anchor, ResidualClasses) {
  struct Case {
    double wobble_m;
    AnchorClass expected;
    GuardStatus status;
  };
  // The wobbles are in metres: 0.005, 0.5 and 1.5 mm, one on each side of the 0.01 mm and 1 mm
  // limits and one between them.
  for (const Case& c : {Case{0.000005, AnchorClass::ClassB, GuardStatus::Pass},
                        Case{0.0005, AnchorClass::ClassBDegraded, GuardStatus::Warn},
                        Case{0.0015, AnchorClass::Refused, GuardStatus::Trip}}) {
    SCOPED_TRACE(c.wobble_m);
    auto anchor = fit_anchor(plane_project(PlaneGrid{0.0, 1.0, c.wobble_m}));
    ASSERT_TRUE(anchor.has_value());
    EXPECT_EQ((*anchor)->anchor_class, c.expected);
    EXPECT_NEAR((*anchor)->residual_max_mm, 1000.0 * c.wobble_m, 1e-4);
    EXPECT_EQ(anchor_verdict(*anchor).status, c.status);
  }
}

TEST(Anchor, VerdictTexts) {
  // The anchor is filled in by hand and its class set directly, so the figures need not agree with
  // the class: the verdict words whatever class it is handed. Here -409.66249 prints as -409.662
  // and 0.2282149 as 0.228215.
  Anchor a;
  a.n_rows = 120;
  a.residual_max_mm = 0.5;
  a.residual_rms_mm = 0.25;
  a.scale_ppm = -409.66249;
  a.rotation_from_identity_deg = 0.2282149;
  a.anchor_class = AnchorClass::ClassA;
  EXPECT_EQ(anchor_verdict(a).message,
            "the Easting/Northing are a PROJECTION, not a tangent plane: a free similarity from "
            "the GRS80 ENU frame at the first .PosC epoch returns -409.662 ppm of scale and "
            "0.228215 deg of rotation, which are this grid's own point scale and meridian "
            "convergence. G2 identifies it");
  a.anchor_class = AnchorClass::ClassB;
  a.lever_applied = true;
  // A positive scale is printed with its plus sign.
  a.scale_ppm = 0.25;
  EXPECT_EQ(anchor_verdict(a).message,
            "the Easting/Northing are a GRS80 ENU tangent plane at the first .PosC epoch: a pure "
            "translation reproduces all 120 rows to 0.500000 mm max and 0.250000 mm RMS, with a "
            "free similarity returning +0.250 ppm and 0.228215 deg. The lever was applied: the "
            "geodetic columns are the IMU point and the grid columns the camera. Geodetic output "
            "is derived through this anchor");
  a.anchor_class = AnchorClass::ClassBDegraded;
  EXPECT_EQ(anchor_verdict(a).message,
            "the anchor fits all 120 rows to 0.500000 mm max, outside the 0.01 mm a plain "
            "class-B anchor holds to but inside the 1 mm refusal. The geodetic output is written "
            "and 0.500000 mm is the fidelity figure it carries, not the sub-millimetre promise");
  a.anchor_class = AnchorClass::Refused;
  a.residual_max_mm = 1.5;
  const GuardVerdict refused = anchor_verdict(a);
  EXPECT_EQ(refused.status, GuardStatus::Trip);
  EXPECT_EQ(refused.threshold, 0.01);
  EXPECT_EQ(refused.unit_label, "mm");
  EXPECT_EQ(refused.message,
            "no local-to-geodetic anchor fits: the best three-parameter ENU tangent translation "
            "leaves 1.500 mm over 120 rows, against a 1 mm limit. The Easting/Northing and the "
            "Latitude/Longitude of this export do not describe the same points, so no geodetic "
            "output can be derived from the grid and none is written");
}

TEST(Anchor, LeverArmIsSubtractedWhenItFitsBetter) {
  // Geodetic columns at the IMU; grid columns at the camera, which sits on a lever that turns
  // with the attitude.
  Project p = plane_project(PlaneGrid{});
  Camera c1, c2;
  c1.index = CameraId::Camera1;
  // The horizontal levers are opposite for the two cameras, and the vertical part is the same 0.05
  // m for both.
  c1.cam_imu_trans_m = {Length{0.03}, Length{-0.02}, Length{0.05}};
  c2.index = CameraId::Camera2;
  c2.cam_imu_trans_m = {Length{-0.03}, Length{0.02}, Length{0.05}};
  p.cameras = {c1, c2};
  for (std::size_t k = 0; k < p.frames.size(); ++k) {
    Frame& f = p.frames[k];
    // Each frame turns 0.2 rad further, so over 80 frames the lever swings through more than two
    // full circles. A fixed lever direction would be absorbed by the translation and the two fits
    // could not be told apart.
    const double yaw = 0.2 * static_cast<double>(k);
    f.cam_to_enu = {
        {{std::cos(yaw), std::sin(yaw), 0}, {-std::sin(yaw), std::cos(yaw), 0}, {0, 0, 1}}};
    const Camera& cam = f.camera == CameraId::Camera1 ? c1 : c2;
    // Pointers to the three grid columns let the loop apply the same sum over rows of cam_to_enu
    // as the fit does.
    double* g[3] = {&f.easting.value, &f.northing.value, &f.height.value};
    for (int axis = 0; axis < 3; ++axis) {
      for (int i = 0; i < 3; ++i) *g[axis] -= cam.cam_imu_trans_m[i].value * f.cam_to_enu[i][axis];
    }
  }
  auto anchor = fit_anchor(p);
  ASSERT_TRUE(anchor.has_value());
  EXPECT_TRUE((*anchor)->lever_applied);
  EXPECT_EQ((*anchor)->anchor_class, AnchorClass::ClassB);
  // Without the lever, the horizontal arm of about 36 mm (0.03 by 0.02 m) goes unexplained, well
  // above the 10 mm asked for below.
  auto off = fit_enu_translation(p, {first_lat(), first_lon(), H0}, false);
  ASSERT_TRUE(off.has_value());
  EXPECT_GT(off->residual_max_mm, 10.0);
}

TEST(Anchor, TangentPointAndEmptyProjects) {
  Project p = plane_project(PlaneGrid{}, 5);
  // Moves the five Camera1 frames behind the five of Camera2, so the tangent point must now come
  // from index 5 and not from the front.
  std::rotate(p.frames.begin(), p.frames.begin() + 5, p.frames.end());  // Camera2 rows first
  auto a = fit_anchor(p);
  EXPECT_EQ((*a)->tangent_lat_deg, p.frames[5].latitude);
  // With no Camera1 frame left, the choice falls back to the first frame.
  p.frames.erase(p.frames.begin() + 5, p.frames.end());  // Camera2 only
  a = fit_anchor(p);
  EXPECT_EQ((*a)->tangent_lat_deg, p.frames[0].latitude);

  // The same empty project is a success without an anchor in fit_anchor but a refusal in
  // fit_enu_translation, which has nothing else to return.
  Project empty;
  auto none = fit_anchor(empty);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  auto refused = fit_enu_translation(empty, {}, false);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(format_tool_error(refused.error()),
            "refused: G13: the project has no camera stations to anchor");
}

}  // namespace
}  // namespace kestry
