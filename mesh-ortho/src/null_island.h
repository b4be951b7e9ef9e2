#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace mesh_ortho {

// A code under which the products' extent (easting and northing in the code's unit) lies
// within a kilometre of 0° N 0° E: numbers counted from where a scanner was switched on,
// read as a grid's, land there. The refusal, or none.
[[nodiscard]] std::optional<std::string> check_null_island(
    std::uint32_t code, double min_e, double min_n, double max_e, double max_n);

// For products without a coordinate system of their own: a code under which their extent lies
// in the open sea round 0° N 0° E, where a scanner's frame read as a world-wide grid lands
// however far it reaches from where the scanner was switched on. The refusal, or none.
[[nodiscard]] std::optional<std::string> check_frame_at_sea(
    std::uint32_t code, double min_e, double min_n, double max_e, double max_n);

}  // namespace mesh_ortho
