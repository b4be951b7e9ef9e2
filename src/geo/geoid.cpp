#include "geo/geoid.h"

#include "base/number_parse.h"
#include "base/number_text.h"
#include "base/utf8.h"

#include <algorithm>

namespace kestry {
namespace {

bool is_region(char c) {
  return c == 'a' || c == 'g' || c == 'h' || c == 'p' || c == 's' || c == 'u';
}

// A UTF-8 continuation byte does not begin a character.
bool begins_character(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

}  // namespace

std::optional<GeoidModel> geoid_model_name(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  base = trim_white_space(base);
  if (base.empty()) return std::nullopt;
  std::string name(base);
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (name.ends_with(".bin")) {
    name.resize(name.size() - 4);
    if (name.empty()) return std::nullopt;
  }
  if (name.size() < 5 || name[0] != 'g') return std::nullopt;
  if (name.size() > 5 && !begins_character(name[5])) return std::nullopt;
  const std::string_view year = std::string_view(name).substr(1, 4);
  std::string model;
  if (year == "2018") {
    model = "GEOID18";
  } else if (year == "2009") {
    model = "GEOID09";
  } else if (year == "2012") {
    model = "GEOID12";
  } else {
    return std::nullopt;
  }
  std::size_t region_at = 5;
  if (year == "2012" && name.size() >= 7 && (name[5] == 'a' || name[5] == 'b') &&
      is_region(name[6])) {
    model += static_cast<char>(name[5] - 'a' + 'A');
    region_at = 6;
  }
  if (name.size() <= region_at || !is_region(name[region_at])) return std::nullopt;
  return GeoidModel{model, name[region_at]};
}

std::optional<GeoidSeparation> geoid_separation_from_values(std::vector<double> values) {
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  // The mean of the middle two is taken on their digits: halving the doubles' sum can leave a
  // last-place error (47.031499999999994 for 47.031 and 47.032) that every altitude the
  // separation is taken off would then carry.
  const double median =
      n % 2 == 1 ? values[n / 2]
                 : *parse_double(format_shortest_midpoint(values[n / 2 - 1], values[n / 2]));
  // So is the spread: the doubles' difference of 47.031 and 47.032 reads 0.0009999999999976694,
  // and the page and the manifest would each show it.
  const double spread = *parse_double(format_shortest_difference(values.front(), values.back()));
  return GeoidSeparation{
      "rtk.gga field 11 (geoid separation) of the fixes at the photos' times, from the raw "
      "capture named by --raw",
      median,
      spread,
      n};
}

}  // namespace kestry
