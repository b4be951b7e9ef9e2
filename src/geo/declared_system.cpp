#include "geo/declared_system.h"

#include "base/utf8.h"
#include "geo/epsg_catalog.h"
#include "geo/grid_registry.h"

namespace kestry {
namespace {

// A code in force that PROJ finds the very system of the text.
bool in_force_and_same(std::uint32_t code, std::string_view wkt) {
  return !epsg_deprecation(code) && epsg_matches_wkt(code, wkt) == Equivalence::Same;
}

}  // namespace

bool srs_names_code(std::string_view srs) {
  // A bare number is no system name: only the prefixed form counts.
  return parse_named_code(srs).has_value();
}

std::optional<std::uint32_t> declared_system_code(std::string_view srs) {
  const std::string_view text = trim_white_space(srs);
  if (text.empty()) return std::nullopt;
  if (const auto code = parse_named_code(text)) return code;
  // The code the text carries for itself or for its grid, where it is the text's own system:
  // PROJ's WKT 1 of a grid running south and west carries its code and describes another.
  for (const std::uint32_t code : wkt_epsg_ids(text)) {
    if (in_force_and_same(code, text)) return code;
  }
  // ESRI's WKT carries no code: PROJ identifies it.
  if (const auto code = equivalent_epsg_code(text); code && in_force_and_same(*code, text)) {
    return code;
  }
  return std::nullopt;
}

std::string srs_in_decided_form(std::string_view srs) {
  const std::string_view text = trim_white_space(srs);
  // A grid and its heights named by their two codes are the compound system PROJ makes of
  // them, read by its parts as that system written out is.
  if (const auto pair = parse_code_pair(text)) {
    if (auto compound = code_pair_wkt1_text(*pair)) return std::move(*compound);
    return std::string(srs);
  }
  if (text.empty() || srs_names_code(text)) return std::string(srs);
  const auto code = declared_system_code(text);
  if (!code) return std::string(srs);
  const auto found = find_epsg_crs(*code);
  if (!found || found->kind != CrsKind::Projected) return std::string(srs);
  if (epsg_linear_unit(*code) || !epsg_numbers_unit(*code)) return std::string(srs);
  return "EPSG:" + std::to_string(*code);
}

namespace {

// The numbers, in `unit`, read on the grid of `code`, which is in a unit of its own: restated
// into that unit first.
DeprecatedReading read_restated(std::uint32_t code, GridUnit unit, const NumbersExtent& extent) {
  const auto own = epsg_axis_unit(code);
  const double scale = to_metres(1.0, unit) / (own ? own->metres_per_unit : 1.0);
  return read_numbers_on(
      code,
      unit,
      {extent.min_e * scale, extent.min_n * scale, extent.max_e * scale, extent.max_n * scale});
}

}  // namespace

std::vector<GridUnit> units_numbers_fit(std::uint32_t code, const NumbersExtent& extent) {
  std::vector<GridUnit> fit;
  for (const GridUnit unit :
       {GridUnit::Metre, GridUnit::UsSurveyFoot, GridUnit::InternationalFoot}) {
    const DeprecatedReading reading = epsg_linear_unit(code) ? read_numbers_on(code, unit, extent)
                                                             : read_restated(code, unit, extent);
    if (reading.fits) fit.push_back(unit);
  }
  return fit;
}

AssertedUnitReadings read_asserted_unit(std::uint32_t code,
                                        GridUnit declared,
                                        GridUnit asserted,
                                        const NumbersExtent& extent) {
  AssertedUnitReadings r;
  r.declared = read_numbers_on(code, declared, extent);
  if (epsg_linear_unit(code)) {
    r.asserted = read_numbers_on(code, asserted, extent);
  } else {
    // A grid in a unit of its own near `declared` takes the numbers in that unit: the asserted
    // ones are restated into it first.
    r.asserted = read_restated(code, asserted, extent);
  }
  // The declared grid is read as far past its area as a code typed over a mesh with no system
  // (Bergen's numbers on UTM zone 33N, 368 km past it): a unit asserted that puts them further
  // still, off the grid's area, is refused as it is over numbers inside that area.
  r.declared_within_reach = r.declared.placed && r.declared.past_m &&
                            *r.declared.past_m <= TYPED_CODE_REACH_M;
  // Past the area, the declared reading is taken over one that lies further than a typed code
  // is taken: a frame near the false origin reads as far off in either unit.
  const bool asserted_beyond = !r.asserted.placed || !r.asserted.past_m ||
                               *r.asserted.past_m > TYPED_CODE_REACH_M;
  r.refused =
      r.declared_within_reach && !r.asserted.fits && (r.declared.fits || asserted_beyond);
  r.both_fit = r.declared.fits && r.asserted.fits;
  return r;
}

}  // namespace kestry
