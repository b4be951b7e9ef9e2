#pragma once

// The unit a mesh export's own coordinates are measured in, as its metadata says. The Ortho
// readout finds it and the ground phase converts from it, so it sits below both.

#include "geo/core_types.h"

#include <cstdint>
#include <optional>

namespace kestry {

// What the export's metadata says its coordinates are measured in.
enum class MeshUnitState : std::uint8_t {
  Metre = 0,
  UsSurveyFoot = 1,
  InternationalFoot = 2,
  Unrecognised = 3,
  LocalFrame = 4,  // no coordinate system of its own: <SRS> empty, "unknown" or "local"
};

// The mesh's own unit when its metadata names one the program knows; none for an unrecognised
// unit and for a local frame.
[[nodiscard]] std::optional<GridUnit> mesh_grid_unit(MeshUnitState state);
[[nodiscard]] MeshUnitState mesh_unit_state(GridUnit unit);

}  // namespace kestry
