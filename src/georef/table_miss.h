#pragma once

// Where no grid of Kestry's table fits the Easting/Northing, the identification's residual is
// the closest table grid's miss: on a grid outside the table or a local frame, the distance to a
// grid on another continent. Given as "residual ... mm" it reads as a fit, so every summary says
// what it is instead.

#include <optional>
#include <string>

namespace kestry {

// A distance as a surveyor reads it: "0.512 m" below a kilometre, "4.3 km", "2,417 km".
[[nodiscard]] std::string distance_words(double metres);

// "no grid of Kestry's table fits; the closest misses by 2,417 km" when no grid was identified
// and the closest grid misses by more than the millimetre an identification holds to. None where
// a grid fits, where no grid was tested (a NaN residual), and where the closest is within that
// millimetre (two grids too alike to choose between, which G2 says): the residual in
// millimetres is the figure there.
[[nodiscard]] std::optional<std::string> table_miss_words(bool grid_identified, double residual_m);

}  // namespace kestry
