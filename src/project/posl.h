#pragma once

// The Scanner1 trajectory file (.PosL): header, rows, the attitude series unwrapped, and the
// pose interpolated at an epoch.

#include "geo/tool_error.h"
#include "project/project.h"

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace kestry {

struct PoslFile {
  std::vector<PoslSample> samples;  // file order, at least two
  LinearUnit unit = LinearUnit::Metre;
};

// The value of the named column of one row and the field's text; Parse at `line` "{} is not
// a number" with the column name.
[[nodiscard]] Result<std::pair<double, std::string_view>> posl_column_value(
    std::span<const std::string_view> fields,
    std::span<const std::string_view> header_names,
    const std::filesystem::path& path,
    std::uint32_t line,
    std::string_view column);

// The rows of a .PosL file's bytes, which must be UTF-8; `path` names the file in messages.
[[nodiscard]] Result<PoslFile> parse_posl(std::string_view text, const std::filesystem::path& path);
[[nodiscard]] Result<PoslFile> read_posl(const std::filesystem::path& path);

// Roll, pitch and heading (degrees) made continuous along the samples; borrows the samples.
struct UnwrappedAttitude {
  std::vector<double> roll;
  std::vector<double> pitch;
  std::vector<double> heading;
  std::span<const PoslSample> samples;
};

struct PoslPose {
  double easting_m = 0.0;
  double northing_m = 0.0;
  double height_m = 0.0;
  double roll_deg = 0.0;  // unwrapped
  double pitch_deg = 0.0;
  double heading_deg = 0.0;
};

[[nodiscard]] UnwrappedAttitude unwrap_posl_attitude(std::span<const PoslSample> samples);

// The pose at an epoch, linear between the two samples around it; none outside the span.
[[nodiscard]] std::optional<PoslPose> interpolate_posl(const UnwrappedAttitude& series,
                                                       double epoch_s);

}  // namespace kestry
