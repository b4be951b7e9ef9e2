/*
 * Builds a Crs in a wanted linear unit from one grid registry row. The code and its label come
 * from choose_grid_code, the name from the row's zone, and the projection from the row's method,
 * with the false origin converted out of metres. A row without a code in that unit still gives a
 * Crs, with no epsg and the realisation "unknown".
 */
#include "geo/crs_from_grid.h"

namespace kestry {

std::string epsg_label(const GridCode& code, std::string_view zone) {
  std::string out(code.label);
  out += " / ";
  out += zone;
  // The suffix brings its own leading space and is empty for metres, so no separator is added
  // here.
  out += grid_unit_label_suffix(code.unit);
  return out;
}

const GridCode* choose_grid_code(const GridRecord& row, LinearUnit wanted) {
  // GridUnit 0 and 1 are LinearUnit 0 and 1; an international-foot code never matches.
  const auto same_unit = [&](const GridCode& c) { return c.unit == grid_unit_of(wanted); };
  // The label must be exactly "NAD83"; "NAD83(2011)" is left to the second pass. The pointer
  // returned refers to an element of row.codes and is valid only as long as that storage.
  for (const GridCode& c : row.codes) {
    if (same_unit(c) && c.label == "NAD83") return &c;
  }
  for (const GridCode& c : row.codes) {
    if (same_unit(c)) return &c;
  }
  return nullptr;
}

std::optional<Crs> crs_from_grid(const GridRecord& row, LinearUnit wanted) {
  if (row.method == GridMethod::Unsupported) return std::nullopt;
  // geodetic_epsg is not set below and stays empty.
  Crs crs;
  if (const GridCode* code = choose_grid_code(row, wanted)) {
    crs.epsg = code->code;
    crs.label_code_realisation = std::string(code->label);
  } else {
    crs.label_code_realisation = "unknown";
  }
  const bool feet = wanted == LinearUnit::UsSurveyFoot;
  crs.name = std::string(grid_zone_name(row));
  // Follows the wanted unit, not the code found, so a row with no US-foot code is still named
  // "(ftUS)".
  if (feet) crs.name += " (ftUS)";
  crs.unit = wanted;
  // For example, 200000 m becomes 200000 x 3937 / 1200, about 656166.67 US survey feet.
  const auto in_unit = [&](double metres) { return Length{from_metres(metres, wanted), wanted}; };
  const Length fe = in_unit(row.false_easting);
  const Length fn = in_unit(row.false_northing);
  const Ellipsoid ellipsoid{row.semi_major_axis, row.inverse_flattening};
  switch (row.method) {
    case GridMethod::TransverseMercator:
      crs.projection = TmParams{
          row.latitude_of_origin, row.central_meridian, row.scale_factor, fe, fn, ellipsoid};
      break;
    case GridMethod::Lcc1sp:
      crs.projection = Lcc1spParams{
          row.latitude_of_origin, row.central_meridian, row.scale_factor, fe, fn, ellipsoid};
      break;
    case GridMethod::Lcc2sp:
      crs.projection = Lcc2spParams{row.latitude_of_origin,
                                    row.central_meridian,
                                    row.standard_parallel_1,
                                    row.standard_parallel_2,
                                    fe,
                                    fn,
                                    ellipsoid};
      break;
    case GridMethod::Unsupported:
      return std::nullopt;
  }
  return crs;
}

}  // namespace kestry
