#pragma once

// What the Ortho form knows of the mesh export in its folder in, before any run: the
// coordinate system its .crd names, the unit the job is delivered in, the mesh's own unit and
// where the receiver's raw GNSS log lies. Made by the frame tick whenever the folder in
// changes; the form, its coordinates group and the Ortho start only read it.

#include "app/forms.h"
#include "crd_reader.h"
#include "geo/core_types.h"
#include "runner/mesh_unit.h"

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace kestry {

struct MeshReadout {
  // The .crd's coordinate system, or the text that says why there is none.
  std::variant<mesh_georef::CrdSystem, std::string> system;
  std::optional<std::string> cpr_unit_text;  // the .cpr's unit exactly as it is written
  std::optional<std::filesystem::path> gnss_folder;
  GridUnit delivery_unit = GridUnit::Metre;
  MeshUnitState mesh_unit = MeshUnitState::Unrecognised;
};

// The unit a ground choice delivers; none for AsScanned.
[[nodiscard]] std::optional<GridUnit> ground_unit_of(CoordinateMode mode);
// The ground choice that delivers `unit`.
[[nodiscard]] CoordinateMode ground_mode_of(GridUnit unit);

}  // namespace kestry
