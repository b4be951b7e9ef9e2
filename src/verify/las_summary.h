#pragma once

// What a LiDAR file says of itself: the header's count, bounds and point format, the
// coordinate-system WKT it carries and the linear unit that WKT claims, and the largest colour
// value among its first records. Nothing here is trusted for the run: the claim is reported,
// never used as the project's unit.

#include "geo/tool_error.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestry {

struct LasSummary {
  std::filesystem::path path;  // as the caller gave it
  std::uint64_t point_count = 0;
  std::array<double, 3> minimum{};
  std::array<double, 3> maximum{};
  std::uint8_t point_format = 0;
  bool has_colour = false;
  bool has_gps_time = false;
  std::optional<std::string> wkt;
  std::optional<std::string> linear_unit_claimed;
  std::optional<std::uint16_t> rgb_maximum;  // present exactly when the colour scan ran
  std::uint64_t points_sampled = 0;
};

// The verify stage's sample of colour records, and the read batch of the scan.
inline constexpr std::uint64_t VERIFY_LAS_SAMPLE = 200000;
inline constexpr std::uint64_t LAS_SUMMARY_BATCH = 500000;

// Reads the header, the WKT and, when `sample_limit` is above 0 and the format carries colour,
// the largest colour word of the first `sample_limit` records. Errors are Parse with line 0:
// "the LiDAR file could not be opened: {}" or "chunked read failed: {}".
[[nodiscard]] Result<LasSummary> read_las_summary(const std::filesystem::path& path,
                                                  std::uint64_t sample_limit);

// The last linear UNIT[...] clause of a WKT, up to its first "]", case kept; none when the WKT
// has no linear clause or a "UNIT[" with no "]" after it.
[[nodiscard]] std::optional<std::string> claimed_linear_unit(std::string_view wkt);

}  // namespace kestry
