#pragma once

// packages/metashape/zo7_prep.py: the Python script an operator runs inside Metashape to
// build the project and the orthomosaic from this package. `write_metashape_script` itself is
// declared with the registry (registry.h), since `emit::emit` calls it.

#include "emit/carrier.h"
#include "geo/tool_error.h"

#include <filesystem>
#include <string>

namespace kestry {

// The msframe twin's suffix and gamma follow the reference-CSV writer's rule: class A and
// |convergence| at least this.
inline constexpr double MSFRAME_MIN_GAMMA_DEG = 1e-12;

// The text the manifest's metashape record and the script give as the default frame.
inline constexpr std::string_view METASHAPE_DEFAULT_FRAME_TEXT =
    "as_written - cameras_C<n>.csv in the projected chunk, R_cam_to_grid exactly as CoPre "
    "wrote it, as the ContextCapture format asks for and as the frame experiment MEASURED "
    "Metashape resolves it (0.000004 deg)";

// gamma in degrees as the script and the reference CSVs use it: the convergence on a class-A
// project, else 0.
[[nodiscard]] double metashape_gamma_deg(const Georeference& georeference);

// The inside of the script's tuple of point-cloud file names under surface/: the surface's
// first LAS/LAZ file, then the export cloud's name when it differs; each a Python literal,
// one name followed by ",", or two joined by ", ".
[[nodiscard]] std::string point_cloud_candidates(const EmitContext& context);

// What the script's stop over photos it finds nowhere says to do, as Python %-format text whose
// one %s is the package root, quoted for a shell: for a package without photos of its own,
// put the export back, or make the package again on the export beside it; for one whose photos
// belong in images/, copy it again whole, or make it again. The command asks for what `options`
// asked for; EXPORT, and RAW for a run that read a raw capture, stand for folders the operator
// names, since the script cannot know where they lie now.
[[nodiscard]] std::string metashape_remake_text(const PrepOptions& options);

// The whole script for a package written at `package_root`; Refused when the root's path is
// not UTF-8.
[[nodiscard]] Result<std::string> metashape_script_text(const EmitContext& context,
                                                        const std::filesystem::path& package_root);

}  // namespace kestry
