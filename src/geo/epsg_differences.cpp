#include "base/number_text.h"
#include "geo/epsg_catalog.h"
#include "geo/epsg_proj.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>

namespace kestry {

using namespace epsg_proj;

namespace {

// PROJ holds two measures equal when they differ by no more than this part of their size.
constexpr double PROJ_RELATIVE_TOLERANCE = 1e-10;

bool same_measure(double first_si, double second_si) {
  return std::fabs(first_si - second_si) <=
         PROJ_RELATIVE_TOLERANCE * std::max(std::fabs(first_si), std::fabs(second_si));
}

// A value as a system states it: its number in its own unit, and that unit.
struct Stated {
  double value = 0;
  double factor = 1;   // SI units per unit: metres, radians, or 1 for a scale
  std::string unit;    // as PROJ names it: "metre", "degree", "US survey foot", "unity"
  bool scale = false;  // a scale factor, in "unity" or in "parts per million"
};

struct Parameter {
  std::string name;  // as PROJ names it: "False easting"
  std::optional<std::uint32_t> code;
  Stated stated;
};

// A projected system taken apart as PROJ reads it, each value as the system states it.
struct Described {
  std::string method;
  std::optional<std::uint32_t> method_code;
  std::vector<Parameter> parameters;
  Obj datum;
  std::string datum_name;
  std::string ellipsoid_name;
  double semi_major_m = 0;
  double inverse_flattening = 0;
  std::string prime_meridian;
  Stated prime_meridian_longitude;
  std::string axes;  // "easting, northing", in the order GIS programs read them
};

// "southing, westing": where a grid's axes point, in the order GIS programs read them. ESRI's
// WKT 1 has no axes, so its form of a grid running south and west reads as easting and
// northing, with the same parameters.
std::string axes_text(const Obj& crs) {
  std::string text;
  for (const std::string& d : axis_directions(crs)) {
    if (!text.empty()) text += ", ";
    text += d == "east"    ? "easting"
            : d == "west"  ? "westing"
            : d == "north" ? "northing"
            : d == "south" ? "southing"
                           : d;
  }
  return text;
}

// "Lambert_Conic_Conformal_(West_Orientated)" is how ESRI's form spells EPSG's method name.
bool same_method_name(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char x = a[i] == '_' ? ' ' : a[i];
    const char y = b[i] == '_' ? ' ' : b[i];
    if (x != y) return false;
  }
  return true;
}

std::string text_or_empty(const char* text) { return text != nullptr ? text : ""; }

std::optional<Described> described(const Obj& crs) {
  if (!crs || proj_get_type(crs.get()) != PJ_TYPE_PROJECTED_CRS) return std::nullopt;
  Described d;
  const Obj conversion(proj_crs_get_coordoperation(context(), crs.get()));
  if (!conversion) return std::nullopt;
  const char* method = nullptr;
  const char* method_auth = nullptr;
  const char* method_code = nullptr;
  if (!proj_coordoperation_get_method_info(
          context(), conversion.get(), &method, &method_auth, &method_code)) {
    return std::nullopt;
  }
  d.method = text_or_empty(method);
  d.axes = axes_text(crs);
  if (method_auth != nullptr && std::strcmp(method_auth, "EPSG") == 0) {
    d.method_code = code_number(method_code);
  }
  const int count = proj_coordoperation_get_param_count(context(), conversion.get());
  for (int i = 0; i < count; ++i) {
    const char* name = nullptr;
    const char* auth = nullptr;
    const char* code = nullptr;
    const char* unit = nullptr;
    const char* category = nullptr;
    Parameter p;
    if (!proj_coordoperation_get_param(context(),
                                       conversion.get(),
                                       i,
                                       &name,
                                       &auth,
                                       &code,
                                       &p.stated.value,
                                       nullptr,
                                       &p.stated.factor,
                                       &unit,
                                       nullptr,
                                       nullptr,
                                       &category)) {
      return std::nullopt;
    }
    p.name = text_or_empty(name);
    if (auth != nullptr && std::strcmp(auth, "EPSG") == 0) p.code = code_number(code);
    p.stated.unit = text_or_empty(unit);
    p.stated.scale = text_or_empty(category) == "scale";
    d.parameters.push_back(std::move(p));
  }
  d.datum = Obj(proj_crs_get_datum_forced(context(), crs.get()));
  if (d.datum) d.datum_name = text_or_empty(proj_get_name(d.datum.get()));
  const Obj ellipsoid(proj_get_ellipsoid(context(), crs.get()));
  if (!ellipsoid) return std::nullopt;
  d.ellipsoid_name = text_or_empty(proj_get_name(ellipsoid.get()));
  double semi_minor = 0;
  int computed = 0;
  if (!proj_ellipsoid_get_parameters(context(),
                                     ellipsoid.get(),
                                     &d.semi_major_m,
                                     &semi_minor,
                                     &computed,
                                     &d.inverse_flattening)) {
    return std::nullopt;
  }
  const Obj meridian(proj_get_prime_meridian(context(), crs.get()));
  if (!meridian) return std::nullopt;
  d.prime_meridian = text_or_empty(proj_get_name(meridian.get()));
  const char* meridian_unit = nullptr;
  if (!proj_prime_meridian_get_parameters(context(),
                                          meridian.get(),
                                          &d.prime_meridian_longitude.value,
                                          &d.prime_meridian_longitude.factor,
                                          &meridian_unit)) {
    return std::nullopt;
  }
  d.prime_meridian_longitude.unit = text_or_empty(meridian_unit);
  return d;
}

// "metres", "degrees", "US survey feet"; a scale is a plain number.
std::string unit_words(const std::string& unit) {
  std::string lower = unit;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "unity" || lower.empty()) return "";
  if (lower == "metre" || lower == "meter") return "metres";
  if (lower == "degree") return "degrees";
  if (lower == "grad") return "grads";
  if (lower == "radian") return "radians";
  if (lower == "foot") return "feet";
  if (lower == "us survey foot" || lower == "foot_us") return "US survey feet";
  return unit;
}

bool same_unit(const Stated& a, const Stated& b) {
  return unit_words(a.unit) == unit_words(b.unit) && same_measure(a.factor, b.factor);
}

// A value as the sentence shows it: its shortest digits, as the definitions state most values
// (0.9996, 6378388, 38.4333333333333). A value PROJ keeps as the nearest double to a number
// given in degrees, minutes and seconds or converted from another unit needs sixteen digits or
// more (Rome's meridian, 12.452333333333332), whose last ones say nothing: it is shown to
// twelve significant digits, 12.4523333333.
std::string plain_text(double x) {
  std::string text = format_shortest(x);
  int significant = 0;
  for (const char c : text) {
    if ((c >= '1' && c <= '9') || (significant > 0 && c == '0')) ++significant;
  }
  if (x == 0 || !std::isfinite(x) || significant < 16) return text;
  const int magnitude = static_cast<int>(std::floor(std::log10(std::fabs(x)))) + 1;
  text = format_fixed(x, std::clamp(12 - magnitude, 0, 20));
  if (text.find('.') != std::string::npos) {
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
  }
  return text;
}

double parsed(const std::string& text) {
  double value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// A scale as the sentence shows it, whatever unit it is stated in.
double scale_of(const Stated& s) { return parsed(plain_text(s.value * s.factor)); }

// A scale factor stated in another unit than unity is said as the scale it is, then as stated:
// EPSG 6997 states 1.000007 parts per million, a scale of 0.000001000007, where 7132, which
// replaced it, states 1.000007, which is 7 parts per million above 1. Said as stated alone, the
// two would read as one number.
std::string stated_text(const Stated& s) {
  const std::string words = unit_words(s.unit);
  if (words.empty()) return plain_text(s.value);
  if (s.scale) return plain_text(scale_of(s)) + " (" + plain_text(s.value) + " " + words + ")";
  return plain_text(s.value) + " " + words;
}

// How far apart the two values lie: exactly as stated where both are in one unit, else the
// second converted into the first's unit; two scales in two units, as plain scales.
std::string apart_text(const Stated& first, const Stated& second) {
  std::string difference;
  if (first.scale && second.scale && !same_unit(first, second)) {
    difference = plain_text(parsed(format_shortest_difference(scale_of(first), scale_of(second))));
    if (!difference.empty() && difference.front() == '-') difference.erase(0, 1);
    return difference;
  }
  if (same_unit(first, second)) {
    // The exact difference of the two values as PROJ keeps them, then shown as they are.
    const std::string exact = format_shortest_difference(first.value, second.value);
    double value = 0;
    std::from_chars(exact.data(), exact.data() + exact.size(), value);
    difference = plain_text(value);
  } else {
    difference = plain_text(second.value * second.factor / first.factor - first.value);
  }
  if (!difference.empty() && difference.front() == '-') difference.erase(0, 1);
  const std::string words = unit_words(first.unit);
  return words.empty() ? difference : difference + " " + words;
}

std::string lower_first(std::string name) {
  // "False easting" reads "false easting" inside a sentence; an acronym keeps its capitals.
  if (name.size() > 1 && std::isupper(static_cast<unsigned char>(name[0])) &&
      !std::isupper(static_cast<unsigned char>(name[1]))) {
    name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
  }
  return name;
}

bool same_parameter(const Parameter& a, const Parameter& b) {
  if (a.code && b.code) return *a.code == *b.code;
  return a.name == b.name;
}

std::string ellipsoid_text(const Described& d) {
  std::string text =
      d.ellipsoid_name + " (semi-major axis " + format_shortest(d.semi_major_m) + " m";
  if (d.inverse_flattening > 0)
    text += ", inverse flattening " + format_shortest(d.inverse_flattening);
  return text + ")";
}

std::vector<SystemDifference> differences(const Described& first, const Described& second) {
  std::vector<SystemDifference> out;
  const bool same_method = first.method_code && second.method_code
                               ? *first.method_code == *second.method_code
                               : same_method_name(first.method, second.method);
  if (!same_method) {
    out.push_back({"projection", first.method, second.method, std::nullopt});
  }
  if (!first.axes.empty() && !second.axes.empty() && first.axes != second.axes) {
    out.push_back({"axis order", first.axes, second.axes, std::nullopt});
  }
  const bool same_datum =
      first.datum && second.datum &&
      proj_is_equivalent_to_with_ctx(
          context(), first.datum.get(), second.datum.get(), PJ_COMP_EQUIVALENT) != 0;
  if (!same_datum && first.datum_name != second.datum_name) {
    out.push_back({"datum", first.datum_name, second.datum_name, std::nullopt});
  }
  if (!same_measure(first.semi_major_m, second.semi_major_m) ||
      !same_measure(first.inverse_flattening, second.inverse_flattening)) {
    out.push_back({"ellipsoid", ellipsoid_text(first), ellipsoid_text(second), std::nullopt});
  }
  const Stated& pm_first = first.prime_meridian_longitude;
  const Stated& pm_second = second.prime_meridian_longitude;
  if (!same_measure(pm_first.value * pm_first.factor, pm_second.value * pm_second.factor)) {
    out.push_back({"prime meridian",
                   first.prime_meridian + " (" + stated_text(pm_first) + ")",
                   second.prime_meridian + " (" + stated_text(pm_second) + ")",
                   apart_text(pm_first, pm_second)});
  }
  // Parameters of two methods are not one another's.
  if (!same_method) return out;
  for (const Parameter& a : first.parameters) {
    const auto b = std::find_if(second.parameters.begin(),
                                second.parameters.end(),
                                [&](const Parameter& p) { return same_parameter(a, p); });
    if (b == second.parameters.end()) continue;
    if (same_measure(a.stated.value * a.stated.factor, b->stated.value * b->stated.factor)) {
      continue;
    }
    out.push_back({lower_first(a.name),
                   stated_text(a.stated),
                   stated_text(b->stated),
                   apart_text(a.stated, b->stated)});
  }
  return out;
}

}  // namespace

std::optional<std::uint32_t> deprecated_epsg_code(std::string_view wkt) {
  const Obj grid = grid_of(from_wkt(wkt));
  if (!grid) return std::nullopt;
  const auto [list, confidence] = proposed_codes(grid);
  if (!list) return std::nullopt;
  const char* own_name = proj_get_name(grid.get());
  std::optional<std::uint32_t> deprecated;
  const int count = proj_list_get_count(list.get());
  for (int i = 0; i < count; ++i) {
    const Obj candidate(proj_list_get(context(), list.get(), i));
    if (!candidate) continue;
    const bool same = equivalent(candidate, grid);
    if (!proj_is_deprecated(candidate.get())) {
      if (same) return std::nullopt;
      continue;
    }
    const char* name = proj_get_name(candidate.get());
    const bool named = own_name != nullptr && name != nullptr && std::strcmp(own_name, name) == 0;
    if (!deprecated && (same || named))
      deprecated = code_number(proj_get_id_code(candidate.get(), 0));
  }
  return deprecated;
}

std::vector<SystemDifference> epsg_differences(std::uint32_t code, std::string_view wkt) {
  const auto first = described(grid_of(from_code(code)));
  const auto second = described(grid_of(from_wkt(wkt)));
  if (!first || !second) return {};
  return differences(*first, *second);
}

std::vector<SystemDifference> epsg_code_differences(std::uint32_t first, std::uint32_t second) {
  const auto a = described(grid_of(from_code(first)));
  const auto b = described(grid_of(from_code(second)));
  if (!a || !b) return {};
  return differences(*a, *b);
}

}  // namespace kestry
