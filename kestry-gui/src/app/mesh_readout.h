#pragma once

// What the Ortho form knows of the mesh export in its folder in, before any run: the
// coordinate system its .crd names, the unit the job is delivered in, the mesh's own unit and
// where the receiver's raw GNSS log lies. Made by the frame tick whenever the folder in
// changes; the form, its coordinates group and the Ortho start only read it.

#include "crd_reader.h"
#include "app/forms.h"
#include "geo/core_types.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace kestry {

// What the export's metadata says its coordinates are measured in.
enum class MeshUnitState : std::uint8_t {
  Metre = 0,
  UsSurveyFoot = 1,
  InternationalFoot = 2,
  Unrecognised = 3,
  LocalFrame = 4,  // no coordinate system of its own: <SRS> empty, "unknown" or "local"
};

struct MeshReadout {
  // The .crd's coordinate system, or the text that says why there is none.
  std::variant<mesh_georef::CrdSystem, std::string> system;
  std::optional<std::string> cpr_unit_text;  // the .cpr's unit exactly as it is written
  std::optional<std::filesystem::path> gnss_folder;
  GridUnit delivery_unit = GridUnit::Metre;
  MeshUnitState mesh_unit = MeshUnitState::Unrecognised;
};

// The mesh's own unit when its metadata names one the program knows; none for an unrecognised
// unit and for a local frame.
[[nodiscard]] std::optional<GridUnit> mesh_grid_unit(MeshUnitState state);
[[nodiscard]] MeshUnitState mesh_unit_state(GridUnit unit);

// The unit a ground choice delivers; none for AsScanned.
[[nodiscard]] std::optional<GridUnit> ground_unit_of(CoordinateMode mode);
// The ground choice that delivers `unit`.
[[nodiscard]] CoordinateMode ground_mode_of(GridUnit unit);

}  // namespace kestry
