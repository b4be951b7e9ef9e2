#include "geo/deprecated_reading.h"

#include "base/number_text.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace kestry {
namespace {

struct Corner {
  double e = 0, n = 0;
};

std::vector<Corner> corners_of(const NumbersExtent& x) {
  return {{x.min_e, x.min_n}, {x.max_e, x.min_n}, {x.max_e, x.max_n}, {x.min_e, x.max_n}};
}

// A number in `from` restated in `to`.
double restated(double value, GridUnit from, GridUnit to) {
  return from == to ? value : from_metres(to_metres(value, from), to);
}

// Where the numbers land read on `code` in `unit`, held to the code's area of use as a zone is
// carried past its edge: a corner PROJ places nowhere is said first, else the first corner
// further than that from the area, else the one furthest past it.
void place_reading(DeprecatedReading& reading,
                   const std::vector<Corner>& corners,
                   GridUnit code_unit,
                   std::string_view wkt = {}) {
  const auto area = epsg_area_of_use(reading.code);
  reading.placed = true;
  reading.fits = true;
  std::string outside;
  std::string near;
  double furthest_near_m = 0.0;
  double furthest_m = 0.0;
  reading.past_m.reset();
  // A geographic system takes the numbers as degrees as they stand: PROJ hands back a longitude
  // of 128042 for 128042 metres of a grid, which is no place.
  const bool degrees = epsg_in_degrees(reading.code);
  for (const Corner& c : corners) {
    if (degrees && (std::fabs(c.e) > 180.0 || std::fabs(c.n) > 90.0)) {
      reading.placed = false;
      reading.fits = false;
      reading.where = fmt::format(
          "has its corner at E {}, N {}, which is no place on Earth: no longitude passes 180 "
          "degrees and no latitude 90",
          format_fixed(c.e, 3),
          format_fixed(c.n, 3));
      return;
    }
    const double e = restated(c.e, reading.unit, code_unit);
    const double n = restated(c.n, reading.unit, code_unit);
    const auto lon_lat = wkt.empty() ? epsg_lon_lat(reading.code, e, n) : wkt_lon_lat(wkt, e, n);
    if (!lon_lat) {
      reading.placed = false;
      reading.fits = false;
      reading.where = fmt::format("has its corner at E {}, N {} where PROJ places no point",
                                  format_fixed(c.e, 3),
                                  format_fixed(c.n, 3));
      return;
    }
    if (!area) continue;
    const double past_m = metres_past_area(*area, lon_lat->first, lon_lat->second);
    furthest_m = std::max(furthest_m, past_m);
    if (past_m > NEAR_AREA_M) {
      reading.fits = false;
      if (!outside.empty()) continue;
      outside = fmt::format(
          "has its corner at E {}, N {} at longitude {}, latitude {}, outside that system's area "
          "of use ({})",
          format_fixed(c.e, 3),
          format_fixed(c.n, 3),
          format_fixed(lon_lat->first, 4),
          format_fixed(lon_lat->second, 4),
          area_name_text(area->name));
    } else if (past_m > furthest_near_m) {
      furthest_near_m = past_m;
      near = fmt::format(
          "has its corner at E {}, N {} at longitude {}, latitude {}, {} outside that system's "
          "area of use ({}), as near as a zone carried past its edge",
          format_fixed(c.e, 3),
          format_fixed(c.n, 3),
          format_fixed(lon_lat->first, 4),
          format_fixed(lon_lat->second, 4),
          distance_text(past_m),
          area_name_text(area->name));
    }
  }
  if (area) reading.past_m = furthest_m;
  if (!outside.empty()) {
    reading.where = std::move(outside);
    if (furthest_m <= FAR_AREA_M) {
      reading.where += fmt::format(", {} past it at the furthest", distance_text(furthest_m));
    }
    return;
  }
  if (!near.empty()) {
    reading.where = std::move(near);
    return;
  }
  reading.where =
      area ? fmt::format("lies inside that system's area of use ({})", area_name_text(area->name))
           : std::string("lies where PROJ places it (PROJ states no area of use)");
}

// The farthest any corner of the deprecated reading lands from the same corner read on the
// replacement, in metres; none where PROJ cannot carry one.
std::optional<double> apart_m(const DeprecatedReading& own,
                              GridUnit own_code_unit,
                              const DeprecatedReading& other,
                              GridUnit other_code_unit,
                              const std::vector<Corner>& corners) {
  double farthest = 0;
  for (const Corner& c : corners) {
    const auto carried = epsg_carry(own.code,
                                    restated(c.e, own.unit, own_code_unit),
                                    restated(c.n, own.unit, own_code_unit),
                                    other.code);
    if (!carried) return std::nullopt;
    const double de = carried->first - restated(c.e, other.unit, other_code_unit);
    const double dn = carried->second - restated(c.n, other.unit, other_code_unit);
    const double metres = to_metres(std::hypot(de, dn), other_code_unit);
    if (!std::isfinite(metres)) return std::nullopt;
    farthest = std::max(farthest, metres);
  }
  return farthest;
}

// The grid a replacement stands for: its own, or a compound one's horizontal part, which is
// what a mesh's easting and northing can be on.
std::optional<std::uint32_t> grid_code_of(const EpsgReplacement& replacement) {
  if (replacement.crs.kind == CrsKind::Projected) return replacement.crs.code;
  if (replacement.crs.kind != CrsKind::Compound) return std::nullopt;
  const auto text = compound_epsg_wkt1_text(replacement.crs.code);
  return text ? grid_epsg_code(*text) : std::nullopt;
}

std::string reading_sentence(const DeprecatedReading& r, std::uint32_t deprecated, bool first) {
  const std::string on = r.code == deprecated ? fmt::format("EPSG:{}'s own definition", deprecated)
                                              : fmt::format("EPSG {} ({})", r.code, r.name);
  return fmt::format("Read on {}, {}, {} {}.",
                     on,
                     epsg_in_degrees(r.code) ? std::string("as longitude and latitude in degrees")
                                             : fmt::format("in {}", grid_unit_plural_text(r.unit)),
                     first ? "the mesh" : "it",
                     r.where);
}

std::string codes_text(const std::vector<std::uint32_t>& codes) {
  std::vector<std::string> named;
  for (const std::uint32_t code : codes) named.push_back(fmt::format("EPSG {}", code));
  if (named.size() <= 1) return fmt::format("{}", fmt::join(named, ""));
  const std::string last = named.back();
  named.pop_back();
  return fmt::format("{} and {}", fmt::join(named, ", "), last);
}

// Where each reading puts the mesh, and which of them fit the numbers.
std::string readings_text(const DeprecatedDecision& d) {
  const std::uint32_t code = d.own.code;
  std::string text = reading_sentence(d.own, code, true);
  for (const DeprecatedReading& r : d.replacements) text += " " + reading_sentence(r, code, false);
  std::vector<std::uint32_t> fitting;
  for (const DeprecatedReading& r : d.replacements) {
    if (r.fits) fitting.push_back(r.code);
  }
  if (!fitting.empty() && d.own.fits) {
    text +=
        " The numbers fit both readings; only the survey the mesh was made on can say "
        "which is right.";
  } else if (!fitting.empty()) {
    text += fmt::format(" The numbers fit {}.", codes_text(fitting));
  } else if (d.own.fits) {
    text += fmt::format(" The numbers fit EPSG:{}'s own definition.", code);
  } else {
    text += " The numbers fit no reading: check which system the site was surveyed on.";
  }
  return text;
}

std::string refusal_text(const DeprecatedDecision& d,
                         const EpsgDeprecation& deprecation,
                         double tolerance_m,
                         std::optional<std::uint32_t> near_one,
                         std::optional<std::uint32_t> apart_one) {
  const std::uint32_t code = d.own.code;
  std::string text = fmt::format(
      "metadata.xml names the mesh's system EPSG:{}, and {}.", code, deprecation_text(deprecation));
  if (d.replacements.empty()) {
    text += fmt::format(
        " Nothing holds the mesh to EPSG:{}'s own definition, which EPSG deprecated, so no "
        "product is written on it unasked.",
        code);
  } else {
    // A distance is said only where PROJ measured one; where it could not carry the mesh
    // across, nothing shows the two readings put it in one place.
    std::vector<std::string> apart;
    std::vector<std::uint32_t> not_carried;
    for (const DeprecatedReading& r : d.replacements) {
      if (r.apart_m) {
        apart.push_back(
            fmt::format("EPSG {} puts it {} from there", r.code, distance_text(*r.apart_m)));
      } else {
        not_carried.push_back(r.code);
      }
    }
    if (near_one && apart_one) {
      // One replacement keeps the definition's place, another offered too puts the numbers
      // elsewhere: writing on the definition would choose between them unasked.
      const bool none_fits = !d.own.fits && std::none_of(d.replacements.begin(),
                                                         d.replacements.end(),
                                                         [](const auto& r) { return r.fits; });
      text += fmt::format(
          " Where EPSG:{}'s own definition puts the mesh's numbers, {}. EPSG {} keeps that "
          "place within {}, but {}, so no product is written on that definition unasked.",
          code,
          fmt::join(apart, "; "),
          *near_one,
          format_shortest(tolerance_m) + " m",
          none_fits ? fmt::format("the numbers fit no reading, and EPSG {} puts them further "
                                  "away: either may be the grid they were surveyed on",
                                  *apart_one)
                    : fmt::format("the reading of EPSG {}, further away, fits the numbers too",
                                  *apart_one));
    } else if (!apart.empty()) {
      text += fmt::format(
          " Where EPSG:{}'s own definition puts the mesh's numbers, {}: more than {}, so no "
          "product is written on that definition unasked.",
          code,
          fmt::join(apart, "; "),
          format_shortest(tolerance_m) + " m");
    }
    if (!not_carried.empty()) {
      const std::string onto = codes_text(not_carried);
      const std::string unasked =
          apart.empty() ? ", and no product is written on that definition unasked" : "";
      text += d.own.placed ? fmt::format(
                                 " PROJ has no way to carry the mesh from where EPSG:{}'s own "
                                 "definition puts it onto {}, so nothing shows that they put it "
                                 "in one place{}.",
                                 code,
                                 onto,
                                 unasked)
                           : fmt::format(
                                 " EPSG:{}'s own definition places no point of the mesh that PROJ "
                                 "could carry onto {}, so nothing shows that they put it in one "
                                 "place{}.",
                                 code,
                                 onto,
                                 unasked);
    }
  }
  return text + " " + d.readings;
}

}  // namespace

// Kilometres need no ellipsoid.
double metres_past_area(const AreaOfUse& area, double lon, double lat) {
  if (inside_area(area, lon, lat)) return 0.0;
  constexpr double EARTH_RADIUS_M = 6371008.8;
  constexpr double RADIANS_PER_DEGREE = 0.017453292519943295;
  const double edge_lat = std::clamp(lat, area.south, area.north);
  const bool across = area.west > area.east;  // the area spans the antimeridian
  const bool within_lon =
      across ? lon >= area.west || lon <= area.east : lon >= area.west && lon <= area.east;
  double edge_lon = lon;
  if (!within_lon) {
    const double to_west = std::fabs(std::remainder(lon - area.west, 360.0));
    const double to_east = std::fabs(std::remainder(lon - area.east, 360.0));
    edge_lon = to_west < to_east ? area.west : area.east;
  }
  const double dlat = (edge_lat - lat) * RADIANS_PER_DEGREE;
  const double dlon = std::remainder(edge_lon - lon, 360.0) * RADIANS_PER_DEGREE;
  const double h = std::sin(dlat / 2) * std::sin(dlat / 2) +
                   std::cos(lat * RADIANS_PER_DEGREE) * std::cos(edge_lat * RADIANS_PER_DEGREE) *
                       std::sin(dlon / 2) * std::sin(dlon / 2);
  return 2.0 * EARTH_RADIUS_M * std::asin(std::min(1.0, std::sqrt(h)));
}

DeprecatedReading read_numbers_on(std::uint32_t code, GridUnit unit, const NumbersExtent& extent) {
  DeprecatedReading reading;
  reading.code = code;
  if (const auto found = find_epsg_crs(code)) reading.name = found->name;
  reading.unit = unit;
  place_reading(reading, corners_of(extent), epsg_linear_unit(code).value_or(unit));
  return reading;
}

DeprecatedReading read_numbers_on_text(std::string_view wkt,
                                       std::uint32_t area_code,
                                       GridUnit unit,
                                       const NumbersExtent& extent) {
  DeprecatedReading reading;
  reading.code = area_code;
  if (const auto name = wkt_system_name(wkt)) reading.name = *name;
  reading.unit = unit;
  place_reading(reading, corners_of(extent), unit, wkt);
  return reading;
}

std::string deprecated_definition_named(std::string wkt, std::uint32_t code) {
  const auto open = wkt.find('"');
  const auto close = open == std::string::npos ? open : wkt.find('"', open + 1);
  if (close == std::string::npos) return wkt;
  wkt.replace(open + 1, close - open - 1, fmt::format("EPSG {} deprecated definition", code));
  return wkt;
}

bool offered_replacement(const DeprecatedReading& reading) { return reading.offered; }

std::string distance_text(double metres) {
  if (metres >= 1000.0) return format_fixed(metres / 1000.0, 3) + " km";
  return format_fixed(metres, 3) + " m";
}

bool within_far_bound(const DeprecatedReading& reading) {
  return reading.placed && (!reading.past_m || *reading.past_m <= FAR_AREA_M);
}

std::string_view grid_unit_plural_text(GridUnit unit) {
  switch (unit) {
    case GridUnit::Metre:
      return "metres";
    case GridUnit::UsSurveyFoot:
      return "US survey feet";
    case GridUnit::InternationalFoot:
      return "international feet";
  }
  return "metres";
}

std::string area_name_text(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return std::string(name);
}

DeprecatedDecision decide_deprecated_declared(const EpsgDeprecation& deprecation,
                                              GridUnit unit,
                                              const NumbersExtent& extent,
                                              double tolerance_m) {
  DeprecatedDecision d;
  const std::vector<Corner> corners = corners_of(extent);
  const GridUnit own_unit = epsg_linear_unit(deprecation.deprecated.code).value_or(unit);
  d.own.code = deprecation.deprecated.code;
  d.own.name = deprecation.deprecated.name;
  d.own.unit = unit;
  place_reading(d.own, corners, own_unit);
  for (const EpsgReplacement& replacement : deprecation.replacements) {
    const auto grid = grid_code_of(replacement);
    const auto grid_unit = grid ? epsg_linear_unit(*grid) : std::nullopt;
    const auto found = grid ? find_epsg_crs(*grid) : std::nullopt;
    if (!grid_unit || !found) continue;
    const bool seen = std::any_of(d.replacements.begin(),
                                  d.replacements.end(),
                                  [&](const DeprecatedReading& r) { return r.code == *grid; });
    if (seen) continue;
    DeprecatedReading reading;
    reading.code = *grid;
    reading.name = found->name;
    reading.unit = *grid_unit != own_unit ? *grid_unit : unit;
    place_reading(reading, corners, *grid_unit);
    reading.apart_m = apart_m(d.own, own_unit, reading, *grid_unit, corners);
    reading.deprecated_in_turn = epsg_deprecation(reading.code).has_value();
    if (!d.same_place && reading.apart_m && *reading.apart_m <= tolerance_m) {
      d.same_place = reading.code;
    }
    d.replacements.push_back(std::move(reading));
  }
  const bool any_fits = std::any_of(
      d.replacements.begin(), d.replacements.end(), [](const auto& r) { return r.fits; });
  // A zone carried further past its area than NEAR_AREA_M fits no reading, yet it is surveyed
  // on one of them: each replacement PROJ places the numbers on is then as good a way on as the
  // definition, and a code in force given as --epsg takes them there.
  // Only as far as FAR_AREA_M, though: beyond, a reading is no zone carried past its edge.
  const bool none_fits = !any_fits && !d.own.fits;
  // Past that bound on every reading, none is nearer the numbers than another: each one PROJ
  // places them on is a way on, so that nothing runs unasked on the definition where a
  // replacement puts the mesh elsewhere, and a replacement typed is taken.
  const bool none_near =
      none_fits && !within_far_bound(d.own) &&
      std::none_of(d.replacements.begin(), d.replacements.end(), [](const DeprecatedReading& r) {
        return within_far_bound(r);
      });
  for (DeprecatedReading& r : d.replacements) {
    r.offered = !r.deprecated_in_turn &&
                (r.fits || (none_fits && (within_far_bound(r) || (none_near && r.placed))));
  }
  // A replacement offered that lies apart from the definition's place is as likely the system
  // the numbers were surveyed on: no place is chosen unasked.
  const std::optional<std::uint32_t> near_one = d.same_place;
  std::optional<std::uint32_t> apart_one;
  for (const DeprecatedReading& r : d.replacements) {
    if (near_one && offered_replacement(r) && (!r.apart_m || *r.apart_m > tolerance_m)) {
      apart_one = r.code;
      break;
    }
  }
  d.readings = readings_text(d);
  if (apart_one) d.same_place.reset();
  d.own_offered =
      d.own.placed && (d.own.fits || (!any_fits && (within_far_bound(d.own) || none_near)));
  if (!d.same_place) {
    d.refusal = refusal_text(d, deprecation, tolerance_m, near_one, apart_one);
  }
  return d;
}

}  // namespace kestry
