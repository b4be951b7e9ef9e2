#pragma once

// The Metashape carriers: the reference CSVs (cameras_C<n>.csv and, on a grid whose meridian
// convergence is not zero, the convergence-turned cameras_C<n>_msframe.csv) and the calibration
// file calib_C<n>.xml, with their re-reads.

#include "emit/carrier.h"
#include "emit/carrier_check.h"
#include "emit/expected_frames.h"
#include "emit/position_space.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kestry {

// The whole text of one reference CSV for the camera. With `turn` the attitude is turned about
// the vertical by -gamma_deg and written in floating point; without it the angles are the
// exact decimal transforms of the .PosC texts and gamma_deg is not used.
[[nodiscard]] Result<std::string> write_metashape_camera_rows(CameraId camera,
                                                              const Project& project,
                                                              bool turn,
                                                              double gamma_deg);

// packages/metashape/cameras_C<n>.csv, then its _msframe twin on a class-A grid whose
// convergence is not zero.
[[nodiscard]] Result<std::vector<std::filesystem::path>> write_metashape_cameras(
    CameraId camera, const EmitContext& context, const std::filesystem::path& package_root);

[[nodiscard]] Result<CarrierCheck> reread_metashape_cameras(const ExpectedFrames& expected,
                                                            const std::filesystem::path& path,
                                                            CameraId camera);

// Checks that the twin differs from its grid twin by one and the same turn about the vertical
// on every row.
[[nodiscard]] Result<CarrierCheck> reread_metashape_msframe(
    const ExpectedFrames& expected,
    const std::filesystem::path& msframe_path,
    const std::filesystem::path& grid_twin_path,
    CameraId camera);

// How a position-space answer reads in the reference CSV failures.
[[nodiscard]] std::string describe_position_space(const PositionSpace& space);

// The whole text of calib_C<n>.xml for the camera's record.
[[nodiscard]] std::string metashape_calib_text(const Camera& camera);

// packages/metashape/calib_C<n>.xml.
[[nodiscard]] Result<std::vector<std::filesystem::path>> write_metashape_calib(
    CameraId camera, const EmitContext& context, const std::filesystem::path& package_root);

[[nodiscard]] Result<CarrierCheck> reread_metashape_calib(const ExpectedFrames& expected,
                                                          const std::filesystem::path& path,
                                                          CameraId camera);

[[nodiscard]] std::unique_ptr<Carrier> make_metashape_cameras_carrier(CameraId camera);
[[nodiscard]] std::unique_ptr<Carrier> make_metashape_calib_carrier(CameraId camera);

}  // namespace kestry
