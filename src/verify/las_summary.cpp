/*
 * Condenses one LAS file into a LasSummary: header fields first, then the WKT record and the unit
 * clause found in it, then an optional scan of the leading colour records. The unit search works
 * on text already stripped of its padding. A file without a WKT record still gives a summary, with
 * both text fields empty; a failed open or a failed read gives an error and no partial summary.
 */
#include "verify/las_summary.h"

#include "base/las.h"
#include "base/utf8.h"

#include <algorithm>
#include <vector>

namespace kestry {

namespace {

constexpr std::string_view PROJECTION_USER_ID = "LASF_Projection";
constexpr std::uint16_t WKT_RECORD_ID = 2112;

ToolError las_error(const std::filesystem::path& path, std::string message) {
  return ToolError{ToolError::Parse{path, 0, std::move(message)}};
}

std::string without_trailing_nul(std::string text) {
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

// Walks the clauses left to right, each linear one replacing the last, so a metre clause followed
// by a foot clause gives the foot. A nested AUTHORITY[...] closes the clause early: the result
// ends at that inner bracket. The search for "UNIT[" is case-sensitive.
std::optional<std::string> claimed_linear_unit(std::string_view wkt) {
  std::optional<std::string> claim;
  std::size_t from = 0;
  for (;;) {
    const std::size_t start = wkt.find("UNIT[", from);
    if (start == std::string_view::npos) return claim;
    const std::size_t close = wkt.find(']', start);
    // A clause cut off before its bracket makes the whole WKT's claim unreadable.
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view clause = wkt.substr(start, close + 1 - start);
    const std::string lower = ascii_lower(clause);
    const bool angular = lower.find("degree") != std::string::npos ||
                         lower.find("radian") != std::string::npos ||
                         lower.find("grad") != std::string::npos;
    if (!angular) claim = std::string(clause);
    from = close + 1;
  }
}

Result<LasSummary> read_las_summary(const std::filesystem::path& path, std::uint64_t sample_limit) {
  auto reader = LasReader::open(path);
  if (!reader)
    return std::unexpected(
        las_error(path, "the LiDAR file could not be opened: " + reader.error()));
  const LasHeader& header = reader->header();
  const LasPointLayout& layout = header.layout;

  LasSummary summary;
  summary.path = path;
  summary.point_count = header.point_count;
  summary.minimum = header.minimum;
  summary.maximum = header.maximum;
  // The reader refuses compressed records and format numbers outside 0 to 10, so every layout
  // it hands out has its LAS number.
  summary.point_format = layout.format;
  summary.has_colour = layout.colour;
  summary.has_gps_time = layout.gps_time;

  for (const LasVlr& vlr : reader->vlrs()) {
    if (vlr.user_id != PROJECTION_USER_ID || vlr.record_id != WKT_RECORD_ID) continue;
    summary.wkt = without_trailing_nul(decode_utf8_lossy(vlr.data));
    summary.linear_unit_claimed = claimed_linear_unit(*summary.wkt);
    // The first matching record wins; later ones are not looked at.
    break;
  }

  // rgb_maximum stays empty here, while a scan that meets no records sets it to 0.
  if (sample_limit == 0 || !layout.colour) return summary;
  std::uint16_t rgb_maximum = 0;
  std::vector<std::uint8_t> records;
  while (summary.points_sampled < sample_limit) {
    const std::uint64_t want = std::min(sample_limit - summary.points_sampled, LAS_SUMMARY_BATCH);
    auto got = reader->read_points(want, records);
    if (!got) return std::unexpected(las_error(path, "chunked read failed: " + got.error()));
    // A file with fewer points than the limit ends here; without this the loop would never reach
    // the limit.
    if (*got == 0) break;
    for (std::uint64_t i = 0; i < *got; ++i) {
      const auto rgb = las_rgb(layout, records.data() + i * layout.record_length);
      rgb_maximum = std::max({rgb_maximum, rgb[0], rgb[1], rgb[2]});
    }
    summary.points_sampled += *got;
  }
  summary.rgb_maximum = rgb_maximum;
  return summary;
}

}  // namespace kestry
