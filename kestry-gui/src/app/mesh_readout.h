#pragma once

// What the Ortho form knows of the mesh export in its folder in, before any run: the
// coordinate system its .crd names, the unit the job is delivered in, the mesh's own unit and
// where the receiver's raw GNSS log lies. Made by the frame tick whenever the folder in
// changes; the form, its coordinates group and the Ortho start read it, and the form records
// in it which system labels the products when metadata.xml and the .crd disagree.

#include "app/forms.h"
#include "crd_reader.h"
#include "geo/core_types.h"
#include "runner/mesh_unit.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace kestry {

// Which system labels the products when metadata.xml declares one and the .crd names another.
enum class SystemLabel : std::uint8_t { Crd, Declared };

struct MeshReadout {
  // The .crd's coordinate system, or the text that says why there is none.
  std::variant<mesh_georef::CrdSystem, std::string> system;
  // The job's .cpr: the first in path order in the folder in or one of the four above it.
  std::optional<std::filesystem::path> cpr_path;
  std::optional<std::string> cpr_unit_text;  // the .cpr's unit exactly as it is written
  std::optional<std::filesystem::path> gnss_folder;
  GridUnit delivery_unit = GridUnit::Metre;
  MeshUnitState mesh_unit = MeshUnitState::Unrecognised;
  // The EPSG code metadata.xml's <SRS> declares ("EPSG:n", or the WKT's own AUTHORITY); none
  // for a local frame or a WKT without one.
  std::optional<std::uint32_t> declared_code;
  // The system the mesh's own numbers are in, as the renderer labels them: metadata.xml's WKT,
  // or PROJ's definition of its "EPSG:n"; none for a local frame or an export it cannot read.
  std::optional<std::string> own_system_wkt;
  // metadata.xml's "EPSG:n" when EPSG has deprecated n: the run keeps n's definition and never
  // labels the products with n.
  std::optional<std::uint32_t> deprecated_code;
  // metadata.xml's <SRSOrigin> easting and northing: where a local frame's numbers lie.
  std::optional<std::pair<double, double>> origin;
  // The user's pick on the form; none until picked. A new readout starts without one.
  std::optional<SystemLabel> label_with;
};

// The unit a ground choice delivers; none for AsScanned.
[[nodiscard]] std::optional<GridUnit> ground_unit_of(CoordinateMode mode);
// The ground choice that delivers `unit`.
[[nodiscard]] CoordinateMode ground_mode_of(GridUnit unit);

}  // namespace kestry
