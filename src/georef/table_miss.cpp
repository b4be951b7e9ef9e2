/*
 * Turns the residual of a failed grid identification into a phrase with a readable distance, or
 * into nothing where that phrase would mislead.
 */
#include "georef/table_miss.h"

#include "base/number_text.h"

#include <cmath>
#include <cstdint>
#include <string>

namespace kestry {

namespace {

// The tolerance of an identification: G2 passes a grid that reproduces every station to 1 mm.
constexpr double IDENTIFIED_WITHIN_M = 0.001;

std::string grouped(std::uint64_t n) {
  std::string digits = std::to_string(n);
  // Works from the right, so an insertion never shifts the places still to be filled: 1234567
  // becomes 1234,567 and then 1,234,567.
  for (std::size_t i = digits.size(); i > 3; i -= 3) digits.insert(i - 3, ",");
  return digits;
}

}  // namespace

std::string distance_words(double metres) {
  if (!std::isfinite(metres)) return "an unknown distance";
  if (metres < 1000.0) return format_fixed(metres, 3) + " m";
  const double km = metres / 1000.0;
  if (km < 10.0) return format_fixed(km, 1) + " km";
  return grouped(static_cast<std::uint64_t>(std::llround(km))) + " km";
}

std::optional<std::string> table_miss_words(bool grid_identified, double residual_m) {
  // NaN has to be caught by name: NaN <= 0.001 is false, so it would otherwise be reported as a
  // miss.
  if (grid_identified || !std::isfinite(residual_m) || residual_m <= IDENTIFIED_WITHIN_M) {
    return std::nullopt;
  }
  return "no grid of Kestry's table fits; the closest misses by " + distance_words(residual_m);
}

}  // namespace kestry
