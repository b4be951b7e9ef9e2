/*
 * Finds a receiver log on disk and turns its bytes into position fixes ordered by time of day.
 * find_gnss_log only picks a path; reading the file is left to the caller, who passes the bytes to
 * parse_gga_log. That function locates each marker, tests the checksum, hands the text between
 * marker and "*" to parse_gga_body, then sorts and thins the accepted fixes. A rejected sentence
 * never stops the scan, and only a wrong checksum is counted.
 */
#include "gnss_log.h"

#include "base/number_parse.h"
#include "base/platform.h"
#include "base/utf8.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace mesh_georef {
namespace {

namespace fs = std::filesystem;

constexpr double RAD_PER_DEG = 0.017453292519943295;

// -1 marks a character that is not a hexadecimal digit, which the scan takes to mean that the
// sentence has no checksum.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Empty fields are kept so that positions stay fixed: "a,,b" gives three fields and an empty text
// gives one. The views point into the caller's text.
std::vector<std::string_view> split_commas(std::string_view text) {
  std::vector<std::string_view> fields;
  while (true) {
    const auto comma = text.find(',');
    fields.push_back(text.substr(0, comma));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return fields;
}

// ddmm.mmmm as degrees; none unless finite.
std::optional<double> nmea_degrees(std::string_view field) {
  // 4807.038 splits into 48 whole degrees and 7.038 minutes, giving 48.1173. The hemisphere is
  // applied by the caller.
  const auto v = kestry::parse_finite_double(field);
  if (!v) return std::nullopt;
  const double degrees = std::trunc(*v / 100.0);
  return degrees + (*v - degrees * 100.0) / 60.0;
}

bool has_gps_log_name(const fs::path& path) {
  const std::string name = path.filename().string();
  // Guards the subtraction below, which would wrap around for a shorter name.
  if (name.size() < 6) return false;
  std::string tail = name.substr(name.size() - 6);
  for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return tail == "_t.gps";
}

}  // namespace

std::optional<GgaFix> parse_gga_body(std::string_view body) {
  const auto fields = split_commas(body);
  // Fields in order: time, latitude, N or S, longitude, E or W, quality, satellites. Later ones
  // are ignored.
  if (fields.size() < 7 || fields[5].empty()) return std::nullopt;
  const auto quality = kestry::parse_integer<std::uint8_t>(fields[5]);
  if (!quality || *quality == 0) return std::nullopt;
  const std::string_view time = fields[0];
  // substr throws when its start lies past the end, so four characters must exist before the
  // seconds are cut off.
  if (time.size() < 4) return std::nullopt;
  const auto hours = kestry::parse_double(time.substr(0, 2));
  const auto minutes = kestry::parse_double(time.substr(2, 2));
  const auto seconds = kestry::parse_double(time.substr(4));
  if (!hours || !minutes || !seconds) return std::nullopt;
  auto lat = nmea_degrees(fields[1]);
  auto lon = nmea_degrees(fields[3]);
  if (!lat || !lon) return std::nullopt;
  if (fields[2] == "S") *lat = -*lat;
  if (fields[4] == "W") *lon = -*lon;
  GgaFix fix;
  // 123519.50 gives 43200 + 2100 + 19.5 = 45319.5 seconds.
  fix.tod = *hours * 3600.0 + *minutes * 60.0 + *seconds;
  fix.lat = *lat * RAD_PER_DEG;
  fix.lon = *lon * RAD_PER_DEG;
  fix.quality = *quality;
  fix.satellites = kestry::parse_integer<std::uint8_t>(fields[6]).value_or(0);
  return fix;
}

GgaLog parse_gga_log(std::string_view bytes) {
  constexpr std::string_view MARKER = "$GPGGA,";
  GgaLog log;
  std::size_t pos = 0;
  while (true) {
    const auto at = bytes.find(MARKER, pos);
    if (at == std::string_view::npos) break;
    const auto start = at + MARKER.size();
    const auto star = bytes.find('*', start);
    // With no "*" after this marker, no later marker can have one either, so the scan can end.
    if (star == std::string_view::npos) break;
    // The next sentence may begin inside a damaged one, so the scan resumes after the marker.
    pos = start;
    const std::string_view body = bytes.substr(start, star - start);
    // A sentence that carries a checksum (two hexadecimal digits after the "*") is used only
    // when it matches: a corrupted sentence would otherwise move the placement silently.
    const int high = star + 1 < bytes.size() ? hex_value(bytes[star + 1]) : -1;
    const int low = star + 2 < bytes.size() ? hex_value(bytes[star + 2]) : -1;
    if (high >= 0 && low >= 0) {
      unsigned sum = 0;
      // The sum covers what lies between "$" and "*", both excluded, so it starts at the G of the
      // marker and not at the body.
      for (const char c : bytes.substr(at + 1, star - at - 1)) {
        sum ^= static_cast<unsigned char>(c);
      }
      if (sum != static_cast<unsigned>(high * 16 + low)) {
        ++log.checksum_mismatches;
        continue;
      }
    }
    if (!kestry::is_valid_utf8(body)) continue;
    if (auto fix = parse_gga_body(body)) log.fixes.push_back(*fix);
  }
  // Stability matters: fixes of equal time keep their order in the log, so the pass below retains
  // the one logged first.
  std::stable_sort(log.fixes.begin(), log.fixes.end(), [](const GgaFix& a, const GgaFix& b) {
    return a.tod < b.tod;
  });
  std::vector<GgaFix> kept;
  kept.reserve(log.fixes.size());
  for (const auto& fix : log.fixes) {
    // Times are compared with a tolerance because they are sums of doubles; 1.0 and 1.0000001
    // count as one instant.
    if (!kept.empty() && std::fabs(fix.tod - kept.back().tod) < 1e-6) continue;
    kept.push_back(fix);
  }
  log.fixes = std::move(kept);
  return log;
}

std::expected<fs::path, ExportError> find_gnss_log(const fs::path& location) {
  std::error_code ec;
  if (fs::is_regular_file(location, ec)) return location;
  if (!fs::is_directory(location, ec)) {
    return std::unexpected(ExportError{ExportError::NoGnssLog{location}});
  }
  std::vector<fs::path> matches;
  std::vector<fs::path> pending{location};
  // An explicit stack replaces recursion. The order of visits has no effect on the result, since
  // the smallest path is chosen at the end.
  while (!pending.empty()) {
    const fs::path folder = std::move(pending.back());
    pending.pop_back();
    fs::directory_iterator it(folder, ec);
    if (ec) return std::unexpected(ExportError{ExportError::Io{folder, ec}});
    for (const fs::directory_iterator end; it != end;) {
      const fs::directory_entry& entry = *it;
      std::error_code kind_ec;
      // symlink_status describes the link itself, while entry.is_directory looks at its target.
      // Using both tells a real folder from a link to one, which also keeps link cycles from
      // trapping the search.
      const auto status = entry.symlink_status(kind_ec);
      if (fs::is_directory(status)) {
        pending.push_back(entry.path());
      } else if (!entry.is_directory(kind_ec) && has_gps_log_name(entry.path())) {
        // A link to a folder is neither searched nor taken as a log.
        matches.push_back(entry.path());
      }
      // Advancing comes last because entry refers to the iterator's current element. A failure
      // ends the whole search, so a log is never chosen from a partial listing.
      it.increment(ec);
      if (ec) return std::unexpected(ExportError{ExportError::Io{folder, ec}});
    }
  }
  if (matches.empty()) return std::unexpected(ExportError{ExportError::NoGnssLog{location}});
  return *std::min_element(matches.begin(), matches.end(), kestry::PathLess{});
}

}  // namespace mesh_georef
