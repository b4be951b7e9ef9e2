#pragma once

// The LAS colour and unit guard (G10): samples the Scanner1 cloud's colour and says whether
// its coordinate-system description agrees with the .PosC header's unit.

#include "base/las.h"
#include "project/project.h"
#include "project/wkt_unit.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestry {

// The closing text of the G10 message about the cloud's own unit.
[[nodiscard]] std::string las_wkt_unit_note(const std::optional<std::string>& unit,
                                            LinearUnit project_unit);

struct LasColourSample {
  std::optional<std::string> unit;  // from the first LASF_Projection record that names one
  std::uint64_t point_count = 0;
  std::uint64_t examined = 0;  // points read, each once: the whole cloud under 2000000 points
  std::uint16_t rgb_max = 0;
  bool colour_seen = false;
};

// Eight chunks spread over the cloud, at most 2,000,000 records in all.
[[nodiscard]] std::expected<LasColourSample, std::string> sample_las_colour(LasReader& reader);

[[nodiscard]] GuardVerdict las_colour_verdict(const std::filesystem::path& cloud,
                                              LinearUnit project_unit);

}  // namespace kestry
