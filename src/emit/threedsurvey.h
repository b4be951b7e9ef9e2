#pragma once

// packages/3dsurvey/telemetry.csv and its tab-separated twin telemetry_tab.txt: one row per photo
// with the .PosC position, a yaw/pitch/roll body attitude and the position accuracies, and their
// re-read.

#include "emit/carrier.h"
#include "emit/carrier_check.h"
#include "emit/expected_frames.h"

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kestry {

inline constexpr std::string_view THREEDSURVEY_LABEL = "3dsurvey/telemetry.csv";

inline constexpr std::array<std::string_view, 9> TELEMETRY_HEADER = {
    "name", "X", "Y", "Z", "Yaw", "Pitch", "Roll", "acc_h", "acc_v"};

using TelemetryRow = std::array<std::string, 9>;

struct BodyAngles {
  double yaw_deg = 0.0;    // heading of the image's up direction from north, clockwise
  double pitch_deg = 0.0;  // the image's up direction above the horizon
  double roll_deg = 0.0;   // the image's right direction below the horizon
};

// The body angles of a camera-to-ENU rotation (stored triple c = column c): the body x axis is
// the image's up (camera -y), y the image's right (camera x), z the optical axis, and
// R_body = Rz(yaw) Ry(pitch) Rx(roll) turns body axes into north, east, down.
[[nodiscard]] BodyAngles telemetry_angles(const Mat3& cam_to_enu);

// The camera-to-ENU rotation of body angles in degrees, stored as `telemetry_angles` reads it.
[[nodiscard]] Mat3 cam_to_enu_from_telemetry(double yaw_deg, double pitch_deg, double roll_deg);

// The header line and one line per row, fields joined by the separator, each line ended by LF.
[[nodiscard]] std::string telemetry_text(const std::vector<TelemetryRow>& rows, char separator);

// Exactly the nine header names, in order.
[[nodiscard]] bool is_telemetry_header(const std::vector<std::string>& fields);

// Writes telemetry.csv, then telemetry_tab.txt; returns both paths in that order.
[[nodiscard]] Result<std::vector<std::filesystem::path>> write_3dsurvey_telemetry(
    const EmitContext& context, const std::filesystem::path& package_root);

// Re-reads telemetry.csv (the path given) and the twin beside it.
[[nodiscard]] Result<CarrierCheck> reread_3dsurvey_telemetry(const ExpectedFrames& expected,
                                                             const std::filesystem::path& path);

}  // namespace kestry
