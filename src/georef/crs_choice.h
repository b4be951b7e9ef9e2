#pragma once

#include <cstdint>

namespace kestry {

// How a run chooses its coordinate system: found from the coordinates, named by the operator
// as an EPSG code, or declared a local frame. The code is read only for Epsg.
struct CrsChoice {
  enum class Kind : std::uint8_t { Auto = 0, Epsg = 1, Local = 2 };
  Kind kind = Kind::Auto;
  std::uint32_t epsg = 0;

  [[nodiscard]] static CrsChoice automatic() { return {}; }
  [[nodiscard]] static CrsChoice code(std::uint32_t epsg) { return {Kind::Epsg, epsg}; }
  [[nodiscard]] static CrsChoice local() { return {Kind::Local, 0}; }
};

}  // namespace kestry
