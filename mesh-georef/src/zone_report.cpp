/*
 * Writes two blocks of text to a sink: the .crd's values as read, and the grid they were
 * identified as. report_crs starts from a ZoneMatch, lets an asserted code replace the match's
 * code where the two are compatible, and derives label and WKT from the result. It hands the
 * caller the same label, code number and WKT that it printed, so files written later can agree
 * with the log.
 */
#include "zone_report.h"

#include "base/number_text.h"
#include "geo/crs_from_grid.h"
#include "geo/wkt.h"

#include <fmt/format.h>

namespace mesh_georef {

using kestry::format_fixed;

void report_crd(const CrdSystem& crd, kestry::EngineSink& sink) {
  auto line = [&](const std::string& text) { sink.emit_line(text, false); };
  line(fmt::format("\nCRD  {}", crd.crsName));
  line(fmt::format("  usSPCZone           {}", crd.usSPCZone));
  line(fmt::format(
      "  projMethod          {}{}",
      crd.projMethod,
      crd.projMethod == 999999
          ? "   <- the \"no projection\" sentinel: this CRS was configured, never applied"
          : ""));
  line(fmt::format("  latitude of origin  {} deg", format_fixed(crd.lat0, 10)));
  line(fmt::format("  central meridian    {} deg", format_fixed(crd.lon0, 10)));
  line(fmt::format("  scale factor        {}", format_fixed(crd.scale, 10)));
  line(fmt::format("  false easting       {}   false northing {}",
                   format_fixed(crd.east0, 4),
                   format_fixed(crd.north0, 4)));
  // The same test as in identify_zone_in, so the parallels are printed exactly when the .crd is
  // treated as a Lambert grid.
  if (!(crd.stdLat1 == 0.0 && crd.stdLat2 == 0.0)) {
    line(fmt::format("  standard parallels  {}, {} deg",
                     format_fixed(crd.stdLat1, 10),
                     format_fixed(crd.stdLat2, 10)));
  }
  line(fmt::format("  ellipsoid           {} a={} 1/f={}",
                   crd.ellipsoidName,
                   format_fixed(crd.semiMajor, 4),
                   format_fixed(crd.invFlattening, 9)));
  if (!crd.geoidFile.empty()) line(fmt::format("  geoid model         {}", crd.geoidFile));
}

std::expected<CrsReport, std::string> report_crs(const ZoneMatch& match,
                                                 kestry::GridUnit delivery,
                                                 std::optional<std::uint32_t> asserted_code,
                                                 std::string_view geoid_file,
                                                 kestry::EngineSink& sink,
                                                 bool mesh_declares) {
  // match.record must not be null: it is dereferenced before anything is checked.
  const kestry::GridRecord& row = *match.record;
  const std::string_view name = kestry::grid_zone_name(row);
  // Only success or failure matters here. The test has to stay ahead of the first emitted line, or
  // a refused grid would leave half a block in the sink.
  if (!kestry::crs_from_grid(row, kestry::LinearUnit::Metre)) {
    return std::unexpected(
        fmt::format("{} uses a projection method this build does not compute.", name));
  }
  // A copy, so that an asserted code can replace the code while record, unit and realisation stay
  // as identified.
  ZoneMatch in_force = match;
  if (asserted_code) {
    const auto found = kestry::find_grid_code(*asserted_code);
    // Only a code of this very grid names its WKT: another grid's code would put its name and
    // authority on this grid's parameters.
    if (found && found->record == match.record && found->code->unit == delivery) {
      in_force.code = found->code;
    }
  }
  const std::string label =
      in_force.code != nullptr
          ? kestry::epsg_label(*in_force.code, name)
          : fmt::format("{}{}", name, kestry::grid_unit_label_suffix(delivery));
  std::optional<kestry::GridCode> wkt_code;
  if (in_force.code != nullptr) wkt_code = *in_force.code;
  std::string wkt = kestry::write_wkt(row, wkt_code, delivery);

  auto line = [&](const std::string& text) { sink.emit_line(text, false); };
  line(fmt::format("\nCRS  {}", label));
  // Uses the unit the .crd was written in, not the delivery unit, so the number can be compared
  // with the .crd: 500000 m prints as 1640416.6667 for US survey feet.
  line(fmt::format("  {} (false easting {} is {}'s own false easting in that unit)",
                   kestry::grid_unit_name(match.unit),
                   format_fixed(kestry::from_metres(row.false_easting, match.unit), 4),
                   name));
  // An asserted number is reported even when it was not accepted for label and WKT. With 6420
  // asserted on UTM zone 10N in US survey feet, the block says EPSG:6420 while the label stays
  // "UTM zone 10N (ftUS)".
  std::optional<std::uint32_t> code;
  if (asserted_code) {
    code = asserted_code;
  } else if (in_force.code != nullptr) {
    code = in_force.code->code;
  }
  if (code) {
    line(fmt::format(
        "  EPSG:{} ({})",
        *code,
        describe_datum_realisation(
            in_force, asserted_code.has_value(), geoid_file, delivery, mesh_declares)));
  } else {
    line("  no authority code: name one, or the .prj carries parameters only");
  }
  line(fmt::format("  {}", wkt));
  // The WKT is moved out, so this has to follow the line that prints it.
  return CrsReport{label, code, std::move(wkt)};
}

}  // namespace mesh_georef
