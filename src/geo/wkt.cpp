/*
 * Writes a grid's coordinate system as WKT1 text. write_wkt first asks for a definition by EPSG
 * code, and only when neither lookup gives one does it assemble the PROJCS from the grid row. The
 * helpers each return one bracketed piece, which are nested in the order spheroid, datum,
 * geographic system, projection, unit and axes.
 */
#include "geo/wkt.h"

#include "base/number_text.h"
#include "geo/crs_from_grid.h"
#include "geo/epsg_catalog.h"

#include <cmath>
#include <string_view>

namespace kestry {
namespace {

std::string quoted(std::string_view text) {
  std::string out = "\"";
  out += text;
  out += '"';
  return out;
}

// Starts with a comma because it follows the last item inside an element that is still open.
std::string authority(std::string_view code) { return ",AUTHORITY[\"EPSG\"," + quoted(code) + "]"; }

std::string parameter(std::string_view name, double value) {
  return "PARAMETER[" + quoted(name) + "," + format_shortest(value) + "]";
}

std::string spheroid(const GridRecord& row) {
  const std::string numbers =
      format_shortest(row.semi_major_axis) + "," + format_shortest(row.inverse_flattening);
  // The two ellipsoids differ in inverse flattening by only about 1.5e-6, so the tolerance must
  // stay well below that to tell them apart; 1e-9 still allows for rounding in the row.
  if (std::fabs(row.inverse_flattening - 298.257222101) < 1e-9) {
    return "SPHEROID[\"GRS 1980\"," + numbers + authority("7019") + "]";
  }
  if (std::fabs(row.inverse_flattening - 298.257223563) < 1e-9) {
    return "SPHEROID[\"WGS 84\"," + numbers + authority("7030") + "]";
  }
  return "SPHEROID[\"unknown\"," + numbers + "]";
}

std::string geogcs(std::string_view datum_label, const std::string& spheroid_text) {
  // A datum that is not found gets the name unknown and no authority codes, so the text claims no
  // identity it cannot back. The spheroid's numbers are written either way.
  if (const DatumRow* datum = find_datum(datum_label)) {
    return "GEOGCS[" + quoted(datum->label) + ",DATUM[" + quoted(datum->name) + "," +
           spheroid_text + authority(format_uint(datum->datum_code)) + "],PRIMEM[\"Greenwich\",0" +
           authority("8901") + "],UNIT[\"degree\",0.017453292519943295" + authority("9122") + "]" +
           authority(format_uint(datum->geographic_code)) + "]";
  }
  return "GEOGCS[\"unknown\",DATUM[\"unknown\"," + spheroid_text +
         "],PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.017453292519943295]]";
}

}  // namespace

std::string write_wkt(const GridRecord& row, const std::optional<GridCode>& code, GridUnit unit) {
  // A row holds every realisation of its grid on one ellipsoid: where PROJ knows the code, its
  // own definition names the datum and ellipsoid the code means, which the row cannot.
  if (code && code->unit == unit) {
    if (auto text = epsg_wkt1_text(code->code)) return std::move(*text);
  }
  // Reached when the requested unit is not the code's own, or when the lookup above found nothing.
  if (code) {
    if (auto text = epsg_prj_text_in_unit(code->code, unit)) return std::move(*text);
  }
  const std::string_view zone = grid_zone_name(row);
  const std::string name = code ? epsg_label(*code, zone)
                                : std::string(zone) + std::string(grid_unit_label_suffix(unit));
  // Without a code nothing names the datum, so NAD83 is assumed.
  const std::string_view datum_label = code ? code->label : std::string_view("NAD83");

  const std::string origin = parameter("latitude_of_origin", row.latitude_of_origin) + "," +
                             parameter("central_meridian", row.central_meridian);
  // The row holds metres, but WKT reads false offsets in the unit of the PROJCS: 500000 m becomes
  // about 1640416.67 in US survey feet.
  const std::string false_origin =
      parameter("false_easting", from_metres(row.false_easting, unit)) + "," +
      parameter("false_northing", from_metres(row.false_northing, unit));
  std::string projection;
  switch (row.method) {
    case GridMethod::TransverseMercator:
      projection = "PROJECTION[\"Transverse_Mercator\"]," + origin + "," +
                   parameter("scale_factor", row.scale_factor) + "," + false_origin;
      break;
    case GridMethod::Lcc1sp:
      projection = "PROJECTION[\"Lambert_Conformal_Conic_1SP\"]," + origin + "," +
                   parameter("scale_factor", row.scale_factor) + "," + false_origin;
      break;
    case GridMethod::Lcc2sp:
      // Two standard parallels already fix the scale, so this form has no scale_factor.
      projection = "PROJECTION[\"Lambert_Conformal_Conic_2SP\"]," +
                   parameter("standard_parallel_1", row.standard_parallel_1) + "," +
                   parameter("standard_parallel_2", row.standard_parallel_2) + "," + origin + "," +
                   false_origin;
      break;
    case GridMethod::Unsupported:
      // The method's own name is passed through, with only the parameters the other forms share.
      projection =
          "PROJECTION[" + quoted(row.unsupported_method) + "]," + origin + "," + false_origin;
      break;
  }
  std::string out = "PROJCS[" + quoted(name) + "," + geogcs(datum_label, spheroid(row)) + "," +
                    projection + ",UNIT[" + quoted(grid_unit_wkt_name(unit)) + "," +
                    std::string(grid_unit_wkt_factor_text(unit)) +
                    authority(format_uint(grid_unit_epsg_code(unit))) +
                    "],AXIS[\"Easting\",EAST],AXIS[\"Northing\",NORTH]";
  // The code of the whole system comes last, before the bracket that closes PROJCS; placed earlier
  // it would belong to an inner element.
  if (code) out += authority(format_uint(code->code));
  out += "]";
  return out;
}

}  // namespace kestry
