#pragma once

// The Pix4D carriers: the image-geolocation files geoloc_opk_C<n>.csv (with its header-less
// twin and the geodetic variant), and the camera file ZO7_<serial>_C<n>.cam with the refit
// table refit_residual_C<n>.csv, and the .cam re-read.

#include "emit/carrier.h"
#include "emit/carrier_check.h"
#include "emit/expected_frames.h"

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestry {

// packages/pix4d/geoloc_opk_C<n>.csv, geoloc_opk_C<n>_noheader.csv and, when every frame of
// the camera has a geodetic position, geoloc_geodetic_C<n>.csv.
[[nodiscard]] Result<std::vector<std::filesystem::path>> write_pix4d_geoloc(
    CameraId camera, const EmitContext& context, const std::filesystem::path& package_root);

// The names of a camera's geolocation files, in the order written: geoloc_opk_C<n>.csv,
// geoloc_opk_C<n>_noheader.csv, geoloc_geodetic_C<n>.csv.
[[nodiscard]] std::array<std::string, 3> pix4d_geoloc_file_names(CameraId camera);

// The camera whose geolocation file has this file name, ASCII case ignored; none for a name the
// writer does not give.
[[nodiscard]] std::optional<CameraId> pix4d_geoloc_camera(std::string_view file_name);

// Re-reads one geolocation file; when its name tells the camera, it must hold a row for each of
// that camera's frames, once.
[[nodiscard]] Result<CarrierCheck> reread_pix4d_geoloc(const ExpectedFrames& expected,
                                                       const std::filesystem::path& path);

// Pix4D's fisheye curve C (x + p2 x^2 + p3 x^3 + p4 x^4), x = theta / (pi/2), fitted by least
// squares to the Kannala-Brandt radius over 0 to 85 degrees.
struct Pix4dFisheyeRefit {
  double c = 0.0;
  double p2 = 0.0;
  double p3 = 0.0;
  double p4 = 0.0;
  double max_residual_px = 0.0;
  double rms_residual_px = 0.0;
};

[[nodiscard]] Pix4dFisheyeRefit refit_pix4d_fisheye(const Kb4& calibration);

// The refitted radius in pixels at theta radians.
[[nodiscard]] double pix4d_radius_px(double c, double p2, double p3, double p4, double theta);

// The unit serial: the raw capture's DevSN when the run read one, else the project name.
[[nodiscard]] std::string pix4d_unit_serial(const Project& project);

// The .cam file name for the serial and camera: "ZO7_{}_{}.cam", the serial with every character
// outside [A-Za-z0-9._-] made '_', and never empty, "." or "..".
[[nodiscard]] std::string pix4d_cam_file_name(std::string_view serial, CameraId camera);

// The whole .cam text and the whole refit table of a camera record.
[[nodiscard]] std::string pix4d_cam_text(const Camera& camera,
                                         const Pix4dFisheyeRefit& refit,
                                         std::string_view serial,
                                         std::string_view tool_version);
[[nodiscard]] std::string pix4d_refit_table(const Camera& camera, const Pix4dFisheyeRefit& refit);

// packages/pix4d/ZO7_<serial>_C<n>.cam, then refit_residual_C<n>.csv.
[[nodiscard]] Result<std::vector<std::filesystem::path>> write_pix4d_cam(
    CameraId camera, const EmitContext& context, const std::filesystem::path& package_root);

[[nodiscard]] Result<CarrierCheck> reread_pix4d_cam(const ExpectedFrames& expected,
                                                    const std::filesystem::path& cam_path,
                                                    CameraId camera);

[[nodiscard]] std::unique_ptr<Carrier> make_pix4d_geoloc_carrier(CameraId camera);
[[nodiscard]] std::unique_ptr<Carrier> make_pix4d_cam_carrier(CameraId camera);

}  // namespace kestry
