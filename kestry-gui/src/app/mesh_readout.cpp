/*
 * Maps ground coordinate choices to the units they deliver and back; AsScanned has no unit, so it
 * is never the result of the way back.
 */
#include "app/mesh_readout.h"

namespace kestry {

std::optional<GridUnit> ground_unit_of(CoordinateMode mode) {
  switch (mode) {
    case CoordinateMode::AsScanned:
      return std::nullopt;
    case CoordinateMode::GroundUsFeet:
      return GridUnit::UsSurveyFoot;
    case CoordinateMode::GroundMetres:
      return GridUnit::Metre;
    case CoordinateMode::GroundIntlFeet:
      return GridUnit::InternationalFoot;
  }
  // Reached only by a value none of the cases name.
  return std::nullopt;
}

CoordinateMode ground_mode_of(GridUnit unit) {
  switch (unit) {
    case GridUnit::Metre:
      return CoordinateMode::GroundMetres;
    case GridUnit::UsSurveyFoot:
      return CoordinateMode::GroundUsFeet;
    case GridUnit::InternationalFoot:
      return CoordinateMode::GroundIntlFeet;
  }
  // Metres also serve for a value outside the named units.
  return CoordinateMode::GroundMetres;
}

}  // namespace kestry
