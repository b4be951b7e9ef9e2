#include "project/imu_point.h"

namespace kestry {

std::optional<std::array<double, 3>> camera_lever_m(const Project& project, CameraId camera) {
  for (const Camera& record : project.cameras) {
    if (record.index == camera) {
      return std::array<double, 3>{to_metres(record.cam_imu_trans_m[0]),
                                   to_metres(record.cam_imu_trans_m[1]),
                                   to_metres(record.cam_imu_trans_m[2])};
    }
  }
  return std::nullopt;
}

std::array<double, 2> imu_point_grid_m(const Frame& frame, const std::array<double, 3>& lever_m) {
  // Triple c of the rotation is column c, so R t sums the triples weighted by t.
  const Mat3& r = frame.cam_to_enu;
  const std::array<double, 3>& t = lever_m;
  return {to_metres(frame.easting) + r[0][0] * t[0] + r[1][0] * t[1] + r[2][0] * t[2],
          to_metres(frame.northing) + r[0][1] * t[0] + r[1][1] * t[1] + r[2][1] * t[2]};
}

double imu_point_rise_m(const Mat3& cam_to_enu, const std::array<double, 3>& lever_m) {
  const Mat3& r = cam_to_enu;
  const std::array<double, 3>& t = lever_m;
  return r[0][2] * t[0] + r[1][2] * t[1] + r[2][2] * t[2];
}

}  // namespace kestry
