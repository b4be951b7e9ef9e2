#pragma once

// The IMU point of a photo: where a camera's lever arm ends. Some exports write the IMU
// point into the geodetic columns, so every comparison of the grid columns with those
// columns has to walk the grid at the same point.

#include "project/project.h"

#include <array>
#include <optional>

namespace kestry {

// The cam_imu_trans of the first camera record of this camera, in metres; none when the
// export has no record for it.
[[nodiscard]] std::optional<std::array<double, 3>> camera_lever_m(const Project& project,
                                                                  CameraId camera);

// The frame's Easting and Northing in metres plus the east and north components of R t,
// R the frame's camera-to-ENU rotation and t the camera's lever in metres.
[[nodiscard]] std::array<double, 2> imu_point_grid_m(const Frame& frame,
                                                     const std::array<double, 3>& lever_m);

// The up component of R t: how far the IMU point lies above the camera centre, R a frame's
// camera-to-ENU rotation and t its camera's lever in metres. A height taken at the IMU point
// less this is the camera's.
[[nodiscard]] double imu_point_rise_m(const Mat3& cam_to_enu, const std::array<double, 3>& lever_m);

}  // namespace kestry
