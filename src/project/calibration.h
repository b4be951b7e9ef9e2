#pragma once

// A camera's calibration file (CameraNParam.txt): key=value lines, the Kannala-Brandt model
// with four coefficients, the camera-to-IMU quaternion and lever, and the nominal lens values.

#include "geo/tool_error.h"
#include "project/project.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kestry {

using CalibrationFields = std::map<std::string, std::string, std::less<>>;

// The key's value as a finite number; Refused "<path>: no <key> field" or
// "<path>: <key>=<value> is not a number".
[[nodiscard]] Result<double> calibration_value(const CalibrationFields& fields,
                                               const std::filesystem::path& path,
                                               std::string_view key);

// The intrinsics when fx and fy are positive; OutOfRange naming the first that is not.
[[nodiscard]] Result<Kb4> check_intrinsics(
    double fx, double fy, double cx, double cy, const std::array<double, 4>& k);

// The rotation of the quaternion (w, x, y, z) after normalising it, as three triples (the
// columns of the usual rotation matrix); OutOfRange for a norm below 1e-12 or not finite,
// NotOrthonormal when the triples deviate from orthonormal by more than 1e-14.
[[nodiscard]] Result<Mat3> quaternion_to_rotation(double w, double x, double y, double z);

// The camera of a calibration file, for photos of `width` x `height` pixels. When `photo` names
// the photo that size was read from, the file's ImageWidth and ImageHeight (where it gives
// them) must be that size, and a photo of another size is refused by name.
[[nodiscard]] Result<Camera> parse_calibration(
    std::string_view text,
    const std::filesystem::path& path,
    CameraId camera,
    std::uint32_t width,
    std::uint32_t height,
    const std::optional<std::filesystem::path>& photo = std::nullopt);
[[nodiscard]] Result<Camera> read_calibration(
    const std::filesystem::path& path,
    CameraId camera,
    std::uint32_t width,
    std::uint32_t height,
    const std::optional<std::filesystem::path>& photo = std::nullopt);

}  // namespace kestry
