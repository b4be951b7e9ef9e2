/*
 * Samples a LAS cloud to find out whether its colour uses 8 or 16 bits and which linear unit its
 * WKT names. las_colour_verdict opens the cloud, hands the reader to sample_las_colour and words
 * the result, with las_wkt_unit_note adding the comparison against the project's unit. A cloud
 * that is absent or unreadable gives Warn; any sample that succeeds gives Pass, whatever its depth
 * or unit.
 */
#include "project/guards_las.h"

#include "base/number_text.h"
#include "base/utf8.h"
#include "geo/tool_error.h"

#include <algorithm>
#include <limits>
#include <vector>

#include <fmt/format.h>

namespace kestry {

namespace {

constexpr std::uint64_t CHUNK_CAP = 249999;

// Folds only A to Z, so the result does not depend on the locale and bytes outside ASCII must
// match exactly.
bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::string las_wkt_unit_note(const std::optional<std::string>& unit, LinearUnit project_unit) {
  if (!unit) return ". The LAS carries no CRS VLR at all";
  const std::string_view expected = format_length_unit(project_unit);
  if (ascii_equal_ignoring_case(*unit, expected)) {
    return fmt::format(". The LAS WKT agrees, declaring {}", *unit);
  }
  return fmt::format(
      ". The LAS WKT declares its linear unit as {} over coordinates the .PosC header says are "
      "{}; the header is authoritative (R3) and a consumer that believes the WKT is out by 3.2808x",
      *unit,
      expected);
}

// Seeks before each read, so the reader's position on entry does not matter, but it is left moved
// afterwards. A failed seek or read discards the whole sample.
std::expected<LasColourSample, std::string> sample_las_colour(LasReader& reader) {
  LasColourSample s;
  for (const LasVlr& vlr : reader.vlrs()) {
    // A projection record that names no unit does not end the search; the loop moves on to the
    // next one.
    if (vlr.user_id != "LASF_Projection") continue;
    if (auto name = wkt_linear_unit_name(decode_utf8_lossy(vlr.data))) {
      s.unit = std::move(name);
      break;
    }
  }
  const LasPointLayout& layout = reader.header().layout;
  const std::uint64_t n = reader.header().point_count;
  s.point_count = n;
  // The added point closes the gaps that rounding n / 8 down would leave. For n = 100 a chunk is
  // 13 points and the starts are 0, 12, 25, 37, 50, 62, 75 and 87, so the last one ends exactly at
  // 100. For large clouds the cap makes it 250000 points.
  const std::uint64_t chunk = std::min(n / 8, CHUNK_CAP) + 1;
  std::vector<std::uint8_t> records;
  // Below 2000000 points a chunk reaches one point into the next; that point is read once, so
  // that the count says how many points the maximum is over.
  std::uint64_t unread = 0;  // the first point after those read so far
  for (std::uint64_t k = 0; k < 8; ++k) {
    // n * k / 8 without overflow for any u64 count.
    const std::uint64_t chunk_start = n / 8 * k + (n % 8) * k / 8;
    if (chunk_start >= n || s.examined >= n) break;
    const std::uint64_t start = std::max(chunk_start, unread);
    const std::uint64_t end = chunk_start + std::min(chunk, n - chunk_start);
    // Happens with fewer than 8 points, where several chunks share a start: for n = 3 the starts
    // are 0, 0, 0, 1, 1, 1, 2, 2.
    if (start >= end) continue;
    if (auto sought = reader.seek(start); !sought) return std::unexpected(sought.error());
    auto got = reader.read_points(end - start, records);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    // Advances by what was delivered, not by what was requested, so a short read is not counted as
    // covered.
    unread = start + *got;
    if (layout.colour) {
      s.colour_seen = true;
      for (std::uint64_t i = 0; i < *got; ++i) {
        const auto rgb = las_rgb(layout, records.data() + i * layout.record_length);
        s.rgb_max = std::max({s.rgb_max, rgb[0], rgb[1], rgb[2]});
      }
    }
    s.examined += *got;
  }
  return s;
}

GuardVerdict las_colour_verdict(const std::filesystem::path& cloud, LinearUnit project_unit) {
  GuardVerdict v;
  v.id = Guard::G10LasColourDepth;
  v.threshold = 255.0;
  v.unit_label = "count";
  if (cloud.empty()) {
    v.status = GuardStatus::Warn;
    v.value = std::numeric_limits<double>::quiet_NaN();
    v.message =
        "Scanner1 holds no .las or .laz: the surface package cannot be built and the colour "
        "depth is unknown";
    return v;
  }
  // Failures to open and failures to sample are folded into one expected, so both reach the same
  // Warn below.
  auto reader = LasReader::open(cloud, 8192);
  std::expected<LasColourSample, std::string> sample =
      reader ? sample_las_colour(*reader) : std::unexpected(reader.error());
  if (!sample) {
    v.status = GuardStatus::Warn;
    v.value = std::numeric_limits<double>::quiet_NaN();
    v.message = "the Scanner1 cloud could not be read: " +
                format_tool_error(
                    ToolError{ToolError::Refused{display_path(cloud) + ": " + sample.error()}});
    return v;
  }
  // Depth is reported, not judged. A maximum of exactly 255 still reads as 8-bit, since 255 * 257
  // = 65535 is what full brightness would be in 16 bits, and 255 / 257 in whole numbers is 0.
  v.status = GuardStatus::Pass;
  v.value = static_cast<double>(sample->rgb_max);
  if (!sample->colour_seen) {
    v.value = 0.0;
    v.message = fmt::format("{}: the point format carries no colour", display_path(cloud));
  } else if (sample->rgb_max <= 255) {
    v.message = fmt::format(
        "RGB maximum {} over {} of {} points: 8-bit colour stored in the LAS format's 16-bit "
        "fields. Code that follows the "
        "format and divides by 257 renders this cloud black{}",
        format_uint(sample->rgb_max),
        format_uint(sample->examined),
        format_uint(sample->point_count),
        las_wkt_unit_note(sample->unit, project_unit));
  } else {
    v.message = fmt::format("RGB maximum {} over {} of {} points: genuinely 16-bit colour{}",
                            format_uint(sample->rgb_max),
                            format_uint(sample->examined),
                            format_uint(sample->point_count),
                            las_wkt_unit_note(sample->unit, project_unit));
  }
  return v;
}

}  // namespace kestry
