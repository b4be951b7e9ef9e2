#include "project/guards_rebuild.h"

#include "base/number_text.h"
#include "project/median.h"
#include "project/posl.h"

#include <cmath>
#include <limits>
#include <string>

#include <fmt/format.h>

namespace kestry {

namespace {

constexpr double SHIFT_LIMIT_M = 0.05;
constexpr double RESIDUAL_LIMIT_M = 0.005;
constexpr double LEVER_LOW_M = 0.06;
constexpr double LEVER_HIGH_M = 0.075;
constexpr double SEPARATION_MIN = 10.0;

std::string mm3(double metres) { return format_fixed(metres * 1000.0, 3); }
std::string mm4(double metres) { return format_fixed(metres * 1000.0, 4); }

}  // namespace

std::vector<CameraRebuild> rebuild_camera_centres(const Project& project) {
  const UnwrappedAttitude series = unwrap_posl_attitude(project.trajectory.samples);
  std::vector<CameraRebuild> out;
  std::vector<double> residuals;
  for (const Camera& camera : project.cameras) {
    const std::array<double, 3> t = {to_metres(camera.cam_imu_trans_m[0]),
                                     to_metres(camera.cam_imu_trans_m[1]),
                                     to_metres(camera.cam_imu_trans_m[2])};
    residuals.clear();
    CameraRebuild r;
    r.camera = camera.index;
    for (const Frame& f : project.frames) {
      if (f.camera != camera.index) continue;
      const auto p = interpolate_posl(series, f.gps_time);
      if (!p) continue;
      const Mat3& m = f.cam_to_enu;  // triple c is column c
      const double rt[3] = {m[0][0] * t[0] + m[1][0] * t[1] + m[2][0] * t[2],
                            m[0][1] * t[0] + m[1][1] * t[1] + m[2][1] * t[2],
                            m[0][2] * t[0] + m[1][2] * t[1] + m[2][2] * t[2]};
      const double de = to_metres(f.easting) - (p->easting_m - rt[0]);
      const double dn = to_metres(f.northing) - (p->northing_m - rt[1]);
      const double dh = to_metres(f.height) - (p->height_m - rt[2]);
      const double residual = std::sqrt(de * de + dn * dn + dh * dh);
      residuals.push_back(residual);
      if (residual > r.largest_m) r.largest_m = residual;
    }
    r.epochs = residuals.size();
    r.median_m = median_total_order(residuals);
    out.push_back(r);
  }
  return out;
}

GuardVerdict camera_centre_verdict(const Project& project) {
  const PoslTrajectory& fit = project.trajectory;
  const double r = fit.residual_median_m;
  const double c = fit.shift_m;
  std::string camera_text;
  for (const CameraRebuild& cam : rebuild_camera_centres(project)) {
    if (!camera_text.empty()) camera_text += "; ";
    camera_text += fmt::format("{} {} mm median, {} mm max over {} epochs",
                               format_camera_id(cam.camera),
                               mm3(cam.median_m),
                               mm3(cam.largest_m),
                               format_uint(cam.epochs));
  }
  std::string lever_text;
  bool lever_outside = false;
  for (double length : fit.lever_lengths_m) {
    if (!lever_text.empty()) lever_text += ", ";
    lever_text += mm3(length) + " mm";
    if (!(length >= LEVER_LOW_M && length <= LEVER_HIGH_M)) lever_outside = true;
  }
  GuardVerdict v;
  v.id = Guard::G5CameraCentreRebuild;
  v.unit_label = "m";
  v.status = lever_outside ? GuardStatus::Warn : GuardStatus::Pass;
  if (r > RESIDUAL_LIMIT_M || c > SHIFT_LIMIT_M) v.status = GuardStatus::Trip;
  if (c > SHIFT_LIMIT_M) {
    v.value = c, v.threshold = SHIFT_LIMIT_M;
  } else if (r > RESIDUAL_LIMIT_M) {
    v.value = r, v.threshold = RESIDUAL_LIMIT_M;
  } else {
    v.value = c, v.threshold = SHIFT_LIMIT_M;
  }
  v.message = fmt::format(
      "C_cam(t) = C_PosL(t) - R_cam_to_ENU(t) t_ci with the published lever: {}. Six-parameter "
      "fit under {}: residual median {} mm, constant shift {} mm, fitted lever {} against the "
      "published 70.08 mm",
      camera_text,
      format_posl_euler_convention(fit.convention),
      mm4(r),
      mm4(c),
      lever_text);
  if (c > SHIFT_LIMIT_M) {
    v.message +=
        ". The camera centres sit a constant distance from the trajectory that no lever arm can "
        "explain. This is the defect zo7-test carries at 3443.9 mm: the trajectory and the LAS "
        "are usually still right and the camera positions are not, which is why no CRS guard "
        "catches it - the .PosC lat/lon and its E/N are displaced together, so the export is "
        "internally consistent and wrong";
  } else if (r > RESIDUAL_LIMIT_M) {
    v.message +=
        ". The lever is not constant, so `PosC = PosL + a constant lever + a constant boresight` "
        "does not hold on this export";
  } else if (lever_outside) {
    v.message += fmt::format(
        ". The fitted lever is outside {}-{} m. WARN only, never a trip: the corpus carries an "
        "unreconciled 0.0654-to-0.0705 m conflict on this number, and |c| and the residual "
        "already separate healthy from defective by four orders of magnitude",
        format_fixed(LEVER_LOW_M, 3),
        format_fixed(LEVER_HIGH_M, 3));
  }
  return v;
}

GuardVerdict euler_convention_verdict(const PoslTrajectory& trajectory) {
  const double r = trajectory.residual_median_m;
  const double o = trajectory.rejected_residual_median_m;
  const double separation = r > 0.0 ? o / r : std::numeric_limits<double>::infinity();
  GuardVerdict v;
  v.id = Guard::G6PoslEulerConvention;
  v.status = (separation < SEPARATION_MIN || std::isnan(separation)) ? GuardStatus::Warn
                                                                     : GuardStatus::Pass;
  v.value = r;
  v.threshold = RESIDUAL_LIMIT_M;
  v.unit_label = "m";
  v.message = fmt::format(
      "{} fits the camera centres to {} mm against {} mm for the other branch, a {}x separation. "
      "Fitted from this project's own data, never read off a firmware version: MEASURED, "
      "firmware 1.2.11 on Tarnhollow uses Rz(+h) Ry(p) Rx(r), which the synthesis attributed to "
      "1.4.4",
      format_posl_euler_convention(trajectory.convention),
      mm4(r),
      mm4(o),
      format_shortest(separation));
  return v;
}

}  // namespace kestry
