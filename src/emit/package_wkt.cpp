/*
 * Turns a coordinate system into WKT text and touches no file. A method_of overload flattens a map
 * projection into a name and an ordered parameter list, which write_esri_wkt prints between the
 * geographic part and the unit; a frame without a projection becomes a LOCAL_CS text instead.
 * srs_wkt picks between the two for a project. with_epsg_foot_false_origin works on the Crs, so it
 * belongs before the writing, while indent_wkt takes the finished line.
 */
#include "emit/package_wkt.h"

#include "base/number_text.h"
#include "base/overload.h"
#include "geo/grid_us_foot_origins.h"

#include <cmath>
#include <fmt/format.h>
#include <utility>
#include <vector>

namespace kestry {

namespace {

std::string_view unit_word(LinearUnit unit) {
  return unit == LinearUnit::Metre ? "metre" : "US survey foot";
}

std::string unit_factor(LinearUnit unit) {
  return format_float_text(unit == LinearUnit::Metre ? 1.0 : US_SURVEY_FOOT_M);
}

// A projection reduced to what the writer prints. The order of the vector is the order of the
// PARAMETER elements. The views own nothing: here they point at string literals, which outlive the
// Method.
struct Method {
  std::string_view name;
  std::vector<std::pair<std::string_view, double>> parameters;
  Ellipsoid ellipsoid;
};

// The false easting and northing go out as bare numbers, so their Length must already be in the
// unit the Crs names in its UNIT element.
Method method_of(const TmParams& p, std::string_view name) {
  return {name,
          {{"latitude_of_origin", p.latitude_of_origin_deg},
           {"central_meridian", p.central_meridian_deg},
           {"scale_factor", p.scale_factor},
           {"false_easting", p.false_easting.value},
           {"false_northing", p.false_northing.value}},
          p.ellipsoid};
}

Method method_of(const Lcc1spParams& p) {
  return {"Lambert_Conformal_Conic_1SP",
          {{"latitude_of_origin", p.latitude_of_origin_deg},
           {"central_meridian", p.central_meridian_deg},
           {"scale_factor", p.scale_factor},
           {"false_easting", p.false_easting.value},
           {"false_northing", p.false_northing.value}},
          p.ellipsoid};
}

Method method_of(const Lcc2spParams& p) {
  return {"Lambert_Conformal_Conic_2SP",
          {{"standard_parallel_1", p.standard_parallel_1_deg},
           {"standard_parallel_2", p.standard_parallel_2_deg},
           {"latitude_of_origin", p.latitude_of_origin_deg},
           {"central_meridian", p.central_meridian_deg},
           {"false_easting", p.false_easting.value},
           {"false_northing", p.false_northing.value}},
          p.ellipsoid};
}

}  // namespace

Crs with_epsg_foot_false_origin(const Crs& crs) {
  Crs out = clone_crs(crs);
  if (crs.unit != LinearUnit::UsSurveyFoot || !crs.epsg) return out;
  const std::optional<UsFootFalseOrigin> origin = epsg_us_foot_false_origin(*crs.epsg);
  if (!origin) return out;
  const Length easting{origin->easting_us_ft, LinearUnit::UsSurveyFoot};
  const Length northing{origin->northing_us_ft, LinearUnit::UsSurveyFoot};
  // A LocalFrame is left alone, because the overload naming its type wins over the generic one;
  // the projected kinds share the same two assignments.
  std::visit(Overload{[&](LocalFrame&) {},
                      [&](auto& p) {
                        p.false_easting = easting;
                        p.false_northing = northing;
                      }},
             out.projection);
  return out;
}

std::string local_grid_name(LinearUnit unit) {
  return fmt::format("Kestry local grid ({})", unit_word(unit));
}

std::string local_grid_wkt(LinearUnit unit) {
  return fmt::format(
      "LOCAL_CS[\"{}\",LOCAL_DATUM[\"Local Datum\",0],UNIT[\"{}\",{}],"
      "AXIS[\"Easting\",EAST],AXIS[\"Northing\",NORTH]]",
      local_grid_name(unit),
      unit_word(unit),
      unit_factor(unit));
}

std::string write_esri_wkt(const Crs& crs) {
  // Handled before the visit, so the empty Method of the last arm below is never printed;
  // std::visit still needs an arm for that alternative.
  if (std::holds_alternative<LocalFrame>(crs.projection)) return local_grid_wkt(crs.unit);
  const Method method = std::visit(
      Overload{[](const TmParams& p) { return method_of(p, "Transverse_Mercator"); },
               [](const Lcc1spParams& p) { return method_of(p); },
               [](const Lcc2spParams& p) { return method_of(p); },
               [](const LocalFrame&) { return Method{}; }},
      crs.projection);
  // The name is chosen by the flattening alone. 298.257223563 and the 298.257222101 of GRS 1980
  // differ by about 1.5e-6, so a tolerance of 1e-9 absorbs rounding and still tells them apart.
  const std::string_view ellipsoid =
      std::fabs(method.ellipsoid.inverse_flattening - 298.257223563) < 1e-9 ? "WGS 84"
                                                                             : "GRS 1980";
  const std::string geographic = fmt::format("Not specified (based on {} ellipsoid)", ellipsoid);
  std::string name = crs.name;
  // A double quote would end the quoted name early and also flip the quote tracking of indent_wkt.
  for (char& c : name) {
    if (c == '"') c = '\'';
  }
  std::string text = fmt::format(
      "PROJCS[\"{}\",GEOGCS[\"{}\",DATUM[\"{}\",SPHEROID[\"{}\",{},{}]],PRIMEM[\"Greenwich\",0],"
      "UNIT[\"degree\",0.0174532925199433]],PROJECTION[\"{}\"]",
      name,
      geographic,
      geographic,
      ellipsoid,
      format_float_text(method.ellipsoid.semi_major_axis_m),
      format_float_text(method.ellipsoid.inverse_flattening),
      method.name);
  for (const auto& [parameter, value] : method.parameters) {
    text += fmt::format(",PARAMETER[\"{}\",{}]", parameter, format_float_text(value));
  }
  text += fmt::format(",UNIT[\"{}\",{}],AXIS[\"Easting\",EAST],AXIS[\"Northing\",NORTH]]",
                      unit_word(crs.unit),
                      unit_factor(crs.unit));
  return text;
}

std::string srs_wkt(const Project& project, const Georeference& georeference) {
  // A georeference whose crs is a LocalFrame falls through as if it had none, so the unit comes
  // from the project and not from that crs.
  if (georeference.crs && !std::holds_alternative<LocalFrame>(georeference.crs->projection)) {
    return write_esri_wkt(*georeference.crs);
  }
  return local_grid_wkt(project.unit);
}

std::string grid_aligned_local_wkt(const Project& project, const Georeference& georeference) {
  std::string origin = "no anchor was fitted for this project";
  if (georeference.anchor) {
    const Anchor& anchor = *georeference.anchor;
    // The anchor's translation is in metres and is shown in the project's unit: 10 m becomes
    // 32.80833333333333 in US survey feet. The ellipsoidal height below skips this and stays in
    // metres, as its text says.
    auto in_unit = [&](double metres) {
      return format_float_text(project.unit == LinearUnit::UsSurveyFoot
                                   ? metres_to_us_survey_feet(metres)
                                   : metres);
    };
    origin = fmt::format(
        "origin at the manifest anchor - grid E {} N {} H {} {} = lat {} lon {} h_ell {} m on "
        "GRS80",
        in_unit(anchor.translation_m[0]),
        in_unit(anchor.translation_m[1]),
        in_unit(anchor.translation_m[2]),
        unit_word(project.unit),
        format_float_text(anchor.tangent_lat_deg),
        format_float_text(anchor.tangent_lon_deg),
        format_float_text(anchor.tangent_h_ell_m));
  }
  return fmt::format(
      "LOCAL_CS[\"Kestry grid-aligned local frame ({}) - {}\",LOCAL_DATUM[\"Kestry anchor\",0],"
      "UNIT[\"{}\",{}],AXIS[\"Easting\",EAST],AXIS[\"Northing\",NORTH]]",
      unit_word(project.unit),
      origin,
      unit_word(project.unit),
      unit_factor(project.unit));
}

std::string indent_wkt(std::string_view one_line) {
  std::string out;
  out.reserve(one_line.size() + 64);
  bool quoted = false;
  int depth = 0;
  // Brackets and commas count only outside quotes. In PROJCS["a",GEOGCS["b",... the first comma is
  // at depth 1 and breaks the line, the one after "b" is at depth 2 and stays. The continue keeps
  // a breaking comma from being added twice.
  for (char c : one_line) {
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && c == '[') {
      ++depth;
    } else if (!quoted && c == ']') {
      if (depth > 0) --depth;
    } else if (!quoted && c == ',' && depth <= 1) {
      out += ",\n    ";
      continue;
    }
    out += c;
  }
  return out;
}

}  // namespace kestry
