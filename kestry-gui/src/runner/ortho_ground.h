#pragma once

// The ground phase of an orthomosaic run: before rendering, the mesh is placed on the map grid
// of its .crd zone in the unit asked for, either from its own coordinates or by tying its local
// frame to the receiver's GNSS log. The outcome goes into the renderer's options.

#include "base/engine_sink.h"
#include "geo/core_types.h"
#include "ortho_args.h"
#include "runner/mesh_unit.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace kestry {

// What the Ortho start asks of the ground phase; absent for "As scanned".
struct OrthoGround {
  std::filesystem::path export_dir;
  std::optional<std::filesystem::path> gnss_dir;  // holds a file ending _T.gps
  std::optional<std::uint32_t> epsg;              // typed by the user
  GridUnit unit = GridUnit::Metre;                // the unit asked for
  MeshUnitState export_unit = MeshUnitState::Unrecognised;

  friend bool operator==(const OrthoGround&, const OrthoGround&) = default;
};

// Reports the export, its .crd and the grid, then sets the options' georeference and EPSG
// code. The mesh's own unit (--units) is left as it is: the georeference says how its
// coordinates reach the grid. The error is the text that ends the run.
[[nodiscard]] std::expected<void, std::string> run_ground_phase(const OrthoGround& ground,
                                                                mesh_ortho::OrthoOptions& options,
                                                                EngineSink& sink);

}  // namespace kestry
