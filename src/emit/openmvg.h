#pragma once

// packages/openmvg/sfm_data.json: an OpenMVG scene in OpenMVG's own archive layout (one view and
// one fixed pose per photo, one fisheye intrinsics group per camera), and its re-read.

#include "base/json.h"
#include "emit/carrier.h"
#include "emit/carrier_check.h"
#include "emit/expected_frames.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestry {

inline constexpr std::string_view OPENMVG_LABEL = "openmvg/sfm_data.json";

// The JSON number text of one centre coordinate: the trimmed .PosC text when it already is a
// JSON number, else `format_float_text` of its finite value; Refused naming the frame otherwise.
[[nodiscard]] Result<std::string> column_json_number(std::string_view text, const Frame& frame);

// The whole text of sfm_data.json, or the refusal that keeps it from being written.
[[nodiscard]] Result<std::string> openmvg_sfm_data_text(const EmitContext& context);

// Writes <package root>/packages/openmvg/sfm_data.json; returns its path.
[[nodiscard]] Result<std::vector<std::filesystem::path>> write_openmvg_sfm_data(
    const EmitContext& context, const std::filesystem::path& package_root);

// An array of three arrays of three numbers, row by row; nothing otherwise.
[[nodiscard]] std::optional<std::array<double, 9>> parse_rotation_array(const JsonValue& value);
// The rows when they are orthonormal within 1e-14 (NaN terms skipped); NotOrthonormal otherwise.
[[nodiscard]] Result<std::array<double, 9>> check_orthonormal(const std::array<double, 9>& rows);
// An array of exactly three numbers.
[[nodiscard]] std::optional<std::array<double, 3>> parse_center_array(const JsonValue& value);

// The element texts of every three-element "center" array, in text order: what the file says
// digit for digit, before any JSON reader turns it into doubles.
[[nodiscard]] std::vector<std::array<std::string, 3>> raw_center_triples(std::string_view text);

[[nodiscard]] Result<CarrierCheck> reread_openmvg_sfm_data(const ExpectedFrames& expected,
                                                           const std::filesystem::path& path);

}  // namespace kestry
