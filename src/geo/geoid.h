#pragma once

#include "geo/crs.h"

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestry {

struct GeoidModel {
  std::string name;  // "GEOID18", "GEOID12B", ...
  char region = 0;   // one of a, g, h, p, s, u
};

// The NGS geoid model a grid file name stands for, e.g. "grids\g2012bu0.bin" -> GEOID12B, 'u'.
[[nodiscard]] std::optional<GeoidModel> geoid_model_name(std::string_view path);

// Median, spread and count of the separations, in the order given; none when empty.
[[nodiscard]] std::optional<GeoidSeparation> geoid_separation_from_values(
    std::vector<double> values);

// Over the receiver's fixes at the photos' times (records with `quality` and
// `geoid_separation`): the GGA field 11 values of every fix whose quality is not 0 and whose
// separation is finite.
template <class Fixes>
[[nodiscard]] std::optional<GeoidSeparation> geoid_separation_from_gga(const Fixes& fixes) {
  std::vector<double> values;
  for (const auto& fix : fixes) {
    if (fix.quality != 0 && std::isfinite(fix.geoid_separation)) {
      values.push_back(fix.geoid_separation);
    }
  }
  return geoid_separation_from_values(std::move(values));
}

}  // namespace kestry
