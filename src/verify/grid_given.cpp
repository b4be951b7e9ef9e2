#include "verify/grid_given.h"

#include "base/number_text.h"
#include "base/sha256.h"
#include "base/utf8.h"
#include "emit/package_wkt.h"
#include "emit/python_literal.h"
#include "geo/deprecated_reading.h"
#include "geo/wkt_grid.h"
#include "project/export_files.h"
#include "verify/recheck.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view SCRIPT = "packages/metashape/zo7_prep.py";
// The assignment as the run writes it, at the start of a line: "CRS_WKT = <literal>".
constexpr std::string_view ASSIGNED = "\nCRS_WKT";
// Room for the grid's text beyond the bytes the run wrote: a WKT 2 text with its area of use
// runs to a few kilobytes, and a file far longer is no such edit, nor read whole to find out.
constexpr std::uint64_t ROOM_FOR_WKT = 1u << 20;

// The value given to CRS_WKT, where the script with the run's own " = <literal>" put back in
// place of what follows CRS_WKT is, byte for byte, the file the run wrote. The run's text after
// the value is as long as it was, so where the value given ends follows from the recorded size.
std::optional<std::string> value_given(const std::string& now,
                                       const WrittenFile& recorded,
                                       const std::string& written_literal) {
  const std::size_t name = now.find(ASSIGNED);
  if (name == std::string::npos) return std::nullopt;
  const std::size_t start = name + ASSIGNED.size();
  const std::string written = " = " + written_literal;
  if (recorded.bytes < start + written.size()) return std::nullopt;
  const std::size_t tail = recorded.bytes - start - written.size();
  if (now.size() < start + tail) return std::nullopt;
  const std::size_t end = now.size() - tail;
  const std::string as_written = now.substr(0, start) + written + now.substr(end);
  if (sha256_hex(as_written) != recorded.sha256) return std::nullopt;
  std::string_view given = std::string_view(now).substr(start, end - start);
  // "CRS_WKT", blanks, "=", then the literal: a line break before the "=" is no Python.
  given.remove_prefix(std::min(given.find_first_not_of(" \t"), given.size()));
  if (!given.starts_with('=')) return std::nullopt;
  given.remove_prefix(1);
  return read_python_string_literal(given);
}

std::string grid_words(const WktGrid& grid) {
  if (grid.epsg) return fmt::format("{} (EPSG {})", grid.name, *grid.epsg);
  return grid.name;
}

// Where frames.csv's latitude/longitude land on the grid given, held to their Easting/Northing:
// why the grid is not theirs, or nothing with the largest miss in metres.
struct Landing {
  std::optional<std::string> refused;
  double largest_miss_m = 0.0;
};

Landing land_frames(const fs::path& package, LinearUnit unit, std::string_view wkt) {
  auto frames = frames_csv_truth(package / "frames.csv", unit);
  if (!frames) {
    return Landing{
        fmt::format("and it cannot be held to the package's numbers, as frames.csv "
                    "does not read: {}",
                    format_tool_error(frames.error()))};
  }
  std::vector<std::pair<double, double>> lat_lon;
  std::vector<const ExpectedFrame*> placed;
  for (const ExpectedFrame& frame : frames->frames) {
    if (!std::isfinite(frame.latitude) || !std::isfinite(frame.longitude)) continue;
    lat_lon.emplace_back(frame.latitude, frame.longitude);
    placed.push_back(&frame);
  }
  if (placed.empty()) {
    return Landing{"and frames.csv holds no latitude/longitude to hold it to"};
  }
  const auto points = wkt_grid_points(wkt, lat_lon);
  if (!points) {
    return Landing{"and PROJ cannot put frames.csv's latitude/longitude through it"};
  }
  Landing out;
  const ExpectedFrame* worst = nullptr;
  for (std::size_t i = 0; i < placed.size(); ++i) {
    const double miss_m = to_metres(std::hypot((*points)[i].first - placed[i]->easting,
                                               (*points)[i].second - placed[i]->northing),
                                    unit);
    if (worst == nullptr || miss_m > out.largest_miss_m) {
      out.largest_miss_m = miss_m;
      worst = placed[i];
    }
  }
  if (out.largest_miss_m > GRID_GIVEN_MISS_M) {
    out.refused = fmt::format(
        "and that grid puts the photos up to {} from their Easting/Northing (frame {}'s "
        "latitude/longitude in frames.csv, put through it)",
        distance_text(out.largest_miss_m),
        worst->key);
  }
  return out;
}

GridGiven judge_grid(const fs::path& package, LinearUnit unit, std::string_view wkt) {
  GridGiven out;
  const auto refused = [&](std::string_view what, const std::string& why) {
    out.failure = Finding{
        fmt::format("{}: CRS_WKT gives {} in place of the local grid the run wrote, {}; give "
                    "CRS_WKT the WKT of the grid the export's Easting/Northing are on",
                    SCRIPT,
                    what,
                    why),
        std::nullopt};
    return out;
  };
  const std::optional<WktGrid> grid = read_wkt_grid(wkt);
  if (!grid) {
    out.grid = "a text PROJ does not read as a coordinate system";
    return refused(out.grid, "so no grid is given");
  }
  out.grid = grid_words(*grid);
  if (grid->kind != CrsKind::Projected) {
    return refused(
        out.grid,
        fmt::format("which PROJ reads as {}, not a projected grid", crs_kind_text(grid->kind)));
  }
  const std::string the_grid = "the grid " + out.grid;
  const GridUnit own = grid_unit_of(unit);
  if (grid->unit != own) {
    return refused(the_grid,
                   fmt::format("and its unit is {} where this project's Easting/Northing are in {}",
                               grid->unit ? grid_unit_plural_text(*grid->unit)
                                          : std::string_view("none of metres and feet"),
                               grid_unit_plural_text(own)));
  }
  const Landing landing = land_frames(package, unit, wkt);
  if (landing.refused) return refused(the_grid, *landing.refused);
  out.holds = fmt::format(
      "{} gives CRS_WKT {} in place of the local grid the run wrote, as README.txt asks, and is "
      "otherwise the script the run wrote; every frame's latitude/longitude in frames.csv lands "
      "within {} mm of its Easting/Northing on that grid",
      SCRIPT,
      the_grid,
      format_fixed(landing.largest_miss_m * 1000.0, 1));
  return out;
}

}  // namespace

std::optional<GridGiven> grid_given(const fs::path& package,
                                    const Manifest& manifest,
                                    const WrittenFile& recorded) {
  if (recorded.path != SCRIPT || recorded.sha256.empty()) return std::nullopt;
  // A class-A script's CRS_WKT is the grid the run identified; only a class-B one's is the
  // local grid that README.txt asks the operator to replace.
  if (!manifest.georeference || manifest.georeference->georef_class != GeorefClass::B) {
    return std::nullopt;
  }
  const fs::path at = package / recorded.path;
  std::error_code ec;
  if (!fs::is_regular_file(fs::status(at, ec))) return std::nullopt;
  const std::uintmax_t size = fs::file_size(at, ec);
  if (ec || size > recorded.bytes + ROOM_FOR_WKT) return std::nullopt;
  auto now = read_file_bytes(at);
  if (!now) return std::nullopt;
  const std::string local = local_grid_wkt(manifest.unit.value);
  const auto value = value_given(*now, recorded, python_raw_triple_or_escaped(local));
  if (!value || *value == local) return std::nullopt;
  return judge_grid(package, manifest.unit.value, trim_white_space(*value));
}

void say_grid_needed_again(VerifyReport& report, const std::string& grid) {
  const std::string again = fmt::format(
      "its {} has the local grid in CRS_WKT again and needs the same grid again, {}, given as "
      "its README.txt says",
      SCRIPT,
      grid);
  for (FailureWayOn& entry : report.ways_on) {
    if (!entry.way_on.run) continue;
    entry.way_on.run->not_replayed.push_back(again);
    report.failures[entry.failure] = finding_text(entry.found, entry.way_on);
  }
  if (report.export_photos_named_at && report.export_photos_named_at->way_on &&
      report.export_photos_named_at->way_on->run) {
    report.export_photos_named_at->way_on->run->not_replayed.push_back(again);
  }
}

}  // namespace kestry
