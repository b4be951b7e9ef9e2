/*
 * Maps between the unit states of a mesh export and the grid units, where the two states without a
 * known unit have no grid unit to map to.
 */
#include "runner/mesh_unit.h"

namespace kestry {

std::optional<GridUnit> mesh_grid_unit(MeshUnitState state) {
  switch (state) {
    case MeshUnitState::Metre:
      return GridUnit::Metre;
    case MeshUnitState::UsSurveyFoot:
      return GridUnit::UsSurveyFoot;
    case MeshUnitState::InternationalFoot:
      return GridUnit::InternationalFoot;
    case MeshUnitState::Unrecognised:
    case MeshUnitState::LocalFrame:
      return std::nullopt;
  }
  // Reached only by a value outside the enumerators. With no default case, a compiler can warn
  // when a new state is left out above.
  return std::nullopt;
}

MeshUnitState mesh_unit_state(GridUnit unit) {
  switch (unit) {
    case GridUnit::Metre:
      return MeshUnitState::Metre;
    case GridUnit::UsSurveyFoot:
      return MeshUnitState::UsSurveyFoot;
    case GridUnit::InternationalFoot:
      return MeshUnitState::InternationalFoot;
  }
  return MeshUnitState::Unrecognised;
}

}  // namespace kestry
