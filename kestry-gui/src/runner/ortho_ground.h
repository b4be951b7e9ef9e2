#pragma once

// The ground phase of an orthomosaic run: before rendering, the mesh is placed on the map grid
// of its .crd zone in the unit asked for, either from its own coordinates or by tying its local
// frame to the receiver's GNSS log. The outcome goes into the renderer's options.

#include "base/engine_sink.h"
#include "geo/core_types.h"
#include "geo/grid_registry.h"
#include "ortho_args.h"
#include "runner/mesh_unit.h"
#include "runner/run_event.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestry {

// What the Ortho start asks of the ground phase; absent for "As scanned".
struct OrthoGround {
  std::filesystem::path export_dir;
  std::optional<std::filesystem::path> gnss_dir;  // holds a file ending _T.gps
  std::optional<std::uint32_t> epsg;              // typed by the user
  GridUnit unit = GridUnit::Metre;                // the unit asked for
  MeshUnitState export_unit = MeshUnitState::Unrecognised;
  // The registry code metadata.xml declares, when the user chose it over the .crd's zone to
  // label the products; a typed code still comes first.
  std::optional<std::uint32_t> label_code;

  friend bool operator==(const OrthoGround&, const OrthoGround&) = default;
};

// The code of the grid `declared` belongs to that labels products in `unit`: the declared code
// itself when it is in that unit, else the same realisation's, else the grid's first in that
// unit; none when the registry does not hold the code or its grid has none in that unit.
[[nodiscard]] const GridCode* declared_code_entry(std::uint32_t declared, GridUnit unit);

// The command line of a run on the ground as it was started: the program and its arguments,
// without a coordinate system code, so that until the mesh is placed it renders the mesh as
// scanned and labels nothing wrongly.
struct OrthoCommandLine {
  std::string program;
  std::vector<std::string> arguments;
};

// The line that repeats a run the ground phase placed: the arguments it was started with, then
// the grid's code (when there is one) and the placement itself (--georef, --georef-unit,
// --georef-wkt), every number written so that it reads back exactly.
[[nodiscard]] std::string placed_command_line(const OrthoCommandLine& line,
                                              const mesh_ortho::OrthoOptions& placed);

// Why the mesh could not be placed: the text that ends the run, and what the user must put
// right for it to run.
struct GroundFailure {
  std::string text;
  std::optional<RunRefusal> refusal;
};

// Reports the export, its .crd and the grid, then sets the options' georeference and EPSG
// code. The mesh's own unit (--units) is left as it is: the georeference says how its
// coordinates reach the grid.
[[nodiscard]] std::expected<void, GroundFailure> run_ground_phase(const OrthoGround& ground,
                                                                  mesh_ortho::OrthoOptions& options,
                                                                  EngineSink& sink);

}  // namespace kestry
