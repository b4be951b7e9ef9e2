#include "trajectory.h"

#include "base/number_parse.h"
#include "base/utf8.h"
#include "georef_files.h"

#include <cmath>

namespace mesh_georef {
namespace {

constexpr double RAD_PER_DEG = 0.017453292519943295;
// The GRS80 / WGS 84 equatorial radius and the meridian radius of curvature at the equator:
// the .PosI writes its local metres into its latitude and longitude columns through them.
constexpr double EQUATORIAL_RADIUS_M = 6378137.0;
constexpr double MERIDIAN_RADIUS_M = 6335439.3272928195;

}  // namespace

void add_posi_line(std::string_view line, Trajectory& trajectory) {
  const auto columns = kestry::split_white_space(line);
  if (columns.size() < 3) return;
  // "nan" or "1e999" is no time or position: such an epoch would pair with a fix and carry
  // a NaN into the fit.
  const auto t = kestry::parse_finite_double(columns[0]);
  const auto lat = kestry::parse_finite_double(columns[1]);
  const auto lon = kestry::parse_finite_double(columns[2]);
  if (!t || !lat || !lon) return;
  const double x = EQUATORIAL_RADIUS_M * *lon * RAD_PER_DEG;
  const double y = MERIDIAN_RADIUS_M * *lat * RAD_PER_DEG;
  if (!std::isfinite(x) || !std::isfinite(y)) return;  // degrees past 1e300 overflow
  if (columns.size() > 20) {
    const auto local_x = kestry::parse_double(columns[19]);
    const auto local_y = kestry::parse_double(columns[20]);
    if (local_x && local_y) {
      trajectory.agreement_m = std::fmax(trajectory.agreement_m, std::fabs(*local_x - x));
      trajectory.agreement_m = std::fmax(trajectory.agreement_m, std::fabs(*local_y - y));
    }
  }
  trajectory.epochs.push_back({*t, x, y});
}

std::expected<Trajectory, GeorefError> read_posi(const std::filesystem::path& path) {
  auto failed = [&](std::string message) {
    return std::unexpected(GeorefError{GeorefError::PosIRead{path, std::move(message)}});
  };
  LineReader reader;
  if (const auto ec = reader.open(path)) return failed(ec.message());
  Trajectory trajectory;
  std::string_view line;
  while (reader.next(line)) {
    if (!kestry::is_valid_utf8(line)) return failed(invalid_utf8_error().message());
    add_posi_line(line, trajectory);
  }
  if (reader.error()) return failed(reader.error().message());
  return trajectory;
}

}  // namespace mesh_georef
