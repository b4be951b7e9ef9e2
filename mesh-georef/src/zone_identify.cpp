/*
 * Works out which grid of a table a .crd describes and which authority code to publish for it. The
 * .crd's false origin carries no unit, so identify_zone_in converts it to metres from three units
 * in turn and asks record_matches about the table's rows each time. A unit counts only if exactly
 * one row matches, and units that point at different rows end in an error. With the row settled,
 * the geoid file's name yields a datum realisation, and choose_code uses that and the delivery
 * unit to pick a code. describe_datum_realisation later puts the same choice into words, so its
 * cases have to stay in step with choose_code.
 */
#include "zone_identify.h"

#include "base/number_text.h"
#include "geo/deprecated_reading.h"
#include "geo/geoid.h"

#include <array>
#include <cmath>

#include <fmt/format.h>

namespace mesh_georef {
namespace {

using kestry::GridMethod;
using kestry::GridRecord;
using kestry::GridUnit;

// |a - b| <= tolerance; a difference that is not a number fails.
bool within(double a, double b, double tolerance) { return std::fabs(a - b) <= tolerance; }

// The false origin must arrive in metres, since it is compared with the row's values as they are.
// A NaN in the .crd's origin fails here through within.
bool record_matches(
    const GridRecord& row, GridMethod wanted, const CrdSystem& crd, double east_m, double north_m) {
  if (row.method != wanted) return false;
  if (!within(row.latitude_of_origin, crd.lat0, 1e-9)) return false;
  if (!within(row.central_meridian, crd.lon0, 1e-9)) return false;
  // The 0.1 mm tolerance absorbs a .crd rounded to four decimals of a foot: 1640416.6667 US survey
  // feet is about 500000.00001 m and still matches 500000.
  if (!within(row.false_easting, east_m, 1e-4)) return false;
  if (!within(row.false_northing, north_m, 1e-4)) return false;
  // A scale that is not a number identifies nothing, so it fails like the other tests.
  if (std::isfinite(row.scale_factor) && !within(row.scale_factor, crd.scale, 1e-12)) {
    return false;
  }
  // Parallels are compared position by position, and only when the row holds both as finite
  // numbers.
  if (std::isfinite(row.standard_parallel_1) && std::isfinite(row.standard_parallel_2)) {
    if (!within(row.standard_parallel_1, crd.stdLat1, 1e-9)) return false;
    if (!within(row.standard_parallel_2, crd.stdLat2, 1e-9)) return false;
  }
  return true;
}

// Three passes in falling preference: the geoid's realisation, plain NAD83, then the first code in
// the unit. The unit is never given up for a better label, so the result is null when the row has
// no code in it. The pointer refers into row.codes and is valid only as long as that storage.
const kestry::GridCode* choose_code(const GridRecord& row,
                                    GridUnit wanted,
                                    std::optional<std::string_view> realisation) {
  if (realisation) {
    for (const auto& code : row.codes) {
      if (code.unit == wanted && code.label == *realisation) return &code;
    }
  }
  for (const auto& code : row.codes) {
    if (code.unit == wanted && code.label == "NAD83") return &code;
  }
  for (const auto& code : row.codes) {
    if (code.unit == wanted) return &code;
  }
  return nullptr;
}

}  // namespace

std::string_view grid_unit_plural(GridUnit unit) { return kestry::grid_unit_plural_text(unit); }

// Model and region letter decide together. The views returned refer to string literals, so they
// outlive geoid_file.
std::optional<std::string_view> realisation_of_geoid(std::string_view geoid_file) {
  const auto model = kestry::geoid_model_name(geoid_file);
  if (!model) return std::nullopt;
  const char r = model->region;
  const auto& name = model->name;
  if (name == "GEOID18") {
    if (r == 'p' || r == 'u') return "NAD83(2011)";
  } else if (name == "GEOID12" || name == "GEOID12A" || name == "GEOID12B") {
    if (r == 'a' || r == 'p' || r == 'u') return "NAD83(2011)";
    if (r == 'h' || r == 's') return "NAD83(PA11)";
  } else if (name == "GEOID09") {
    if (r == 'a' || r == 'p') return "NAD83(CORS96)";
    if (r == 'u') return "NAD83(NSRS2007)";
  }
  return std::nullopt;
}

std::expected<ZoneMatch, std::string> identify_zone(const CrdSystem& crd, GridUnit wanted) {
  return identify_zone_in(kestry::GRID_REGISTRY, crd, wanted);
}

std::expected<ZoneMatch, std::string> identify_zone_in(std::span<const GridRecord> registry,
                                                       const CrdSystem& crd,
                                                       GridUnit wanted) {
  // A NaN parallel is not equal to 0, so it selects the Lambert method.
  const bool two_parallels = !(crd.stdLat1 == 0.0 && crd.stdLat2 == 0.0);
  const GridMethod method = two_parallels ? GridMethod::Lcc2sp : GridMethod::TransverseMercator;

  const GridRecord* found = nullptr;
  GridUnit found_unit = GridUnit::Metre;
  // The loop goes on after a match to find a second reading. Metre comes first because a false
  // origin of 0, 0 converts to itself in each unit, and the first unit to match is the one
  // reported.
  for (const GridUnit unit :
       {GridUnit::Metre, GridUnit::UsSurveyFoot, GridUnit::InternationalFoot}) {
    const double east_m = kestry::to_metres(crd.east0, unit);
    const double north_m = kestry::to_metres(crd.north0, unit);
    const GridRecord* only = nullptr;
    std::size_t matches = 0;
    for (const auto& row : registry) {
      if (record_matches(row, method, crd, east_m, north_m)) {
        if (++matches == 1) only = &row;
      }
    }
    if (matches != 1) continue;
    if (found == nullptr) {
      found = only;
      found_unit = unit;
    } else if (only != found) {
      // Rows are told apart by address, so the same row found again in a later unit is no
      // conflict.
      return std::unexpected(fmt::format(
          "the false origin {}, {} in this .crd reads as {} in {} and as {} in {}, so which zone "
          "it is cannot be decided. Name the authority code with --epsg.",
          kestry::format_fixed(crd.east0, 4),
          kestry::format_fixed(crd.north0, 4),
          kestry::grid_zone_name(*found),
          kestry::grid_unit_name(found_unit),
          kestry::grid_zone_name(*only),
          kestry::grid_unit_name(unit)));
    }
  }
  if (found == nullptr) {
    return std::unexpected(fmt::format(
        "{} is not a zone Kestry's table holds: latitude of origin {}, central meridian {}, scale "
        "{}, false origin {}, {}. The table covers {} State Plane, UTM and low-distortion grids.",
        crd.crsName,
        kestry::format_fixed(crd.lat0, 10),
        kestry::format_fixed(crd.lon0, 10),
        kestry::format_fixed(crd.scale, 10),
        kestry::format_fixed(crd.east0, 4),
        kestry::format_fixed(crd.north0, 4),
        kestry::count_executable_grids()));
  }
  ZoneMatch match;
  match.record = found;
  match.unit = found_unit;
  match.realisation = realisation_of_geoid(crd.geoidFile);
  match.code = choose_code(*found, wanted, match.realisation);
  return match;
}

std::string describe_datum_realisation(const ZoneMatch& match,
                                       bool asserted,
                                       std::string_view geoid_file,
                                       GridUnit unit,
                                       bool mesh_declares) {
  if (asserted) return "asserted";
  if (!match.realisation && mesh_declares) {
    return "from the zone and the output unit; metadata.xml names the system of the mesh's own "
           "numbers, and products that keep those numbers carry that system";
  }
  if (!match.realisation) {
    return "from the zone and the output unit; nothing in the job names a datum realisation";
  }
  // A null code must be caught here, because the text below reads match.code->label.
  if (match.code == nullptr || match.code->label == *match.realisation) {
    return fmt::format("from the zone, the output unit and {}, which the job's {} is published on",
                       *match.realisation,
                       geoid_file);
  }
  return fmt::format(
      "from the zone and the output unit; the job's {} is published on {}, and this zone has no "
      "code for that realisation in {}, so the {} member is written",
      geoid_file,
      *match.realisation,
      grid_unit_plural(unit),
      match.code->label);
}

}  // namespace mesh_georef
