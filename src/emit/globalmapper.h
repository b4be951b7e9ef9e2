#pragma once

// packages/globalmapper/image_positions.csv: the image position list Global Mapper's Pixels to
// Points importer reads (file name, latitude, longitude, elevation), and its re-read.

#include "emit/carrier.h"
#include "emit/carrier_check.h"
#include "emit/expected_frames.h"

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace kestry {

inline constexpr std::string_view GLOBALMAPPER_HEADER = "Filename,Latitude,Longitude,Elevation";

[[nodiscard]] Result<std::vector<std::filesystem::path>> write_globalmapper_positions(
    const EmitContext& context, const std::filesystem::path& package_root);

[[nodiscard]] Result<CarrierCheck> reread_globalmapper_positions(
    const ExpectedFrames& expected, const std::filesystem::path& path);

// Line numbers (the header line is 1, blank lines not counted) of the lines after the header
// that do not hold exactly four comma-separated fields; at most `limit` of them.
[[nodiscard]] std::vector<std::uint64_t> lines_without_four_fields(std::string_view text,
                                                                   std::size_t limit);

}  // namespace kestry
