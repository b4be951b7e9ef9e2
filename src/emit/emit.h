#pragma once

// The stage "write the sidecars": every requested target's carriers and extra files, then the
// package root (frames.csv, footprints.kml), each outcome recorded in the manifest.

#include "emit/carrier.h"
#include "geo/tool_error.h"
#include "job/target.h"
#include "manifest/manifest.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestry {

namespace emit {

// Runs the target's carriers in registry order, collecting refusals; any other error ends it
// at once. Then the target's extras (gis: crs.wkt and crs.prj; metashape: zo7_prep.py).
// NotImplemented when the target has no carrier.
[[nodiscard]] Result<EmitOutcome> emit(const EmitContext& context,
                                       Target target,
                                       const std::filesystem::path& package_root);

}  // namespace emit

// `emit::emit` over a given carrier list (the registry's, or a test's).
[[nodiscard]] Result<EmitOutcome> emit_carriers(const EmitContext& context,
                                                Target target,
                                                const CarrierList& carriers,
                                                const std::filesystem::path& package_root);

// frames.csv then footprints.kml (while that carrier is built), the same rules; no target.
[[nodiscard]] Result<EmitOutcome> emit_package_root(const EmitContext& context,
                                                    const std::filesystem::path& package_root);

// Every target's carriers (emit::emit), then the package root's (emit_package_root), written
// side by side on the current pool: the files of one target are not the files of another, and
// a target's outcome does not depend on the others. The results come in that order, one for
// each target and the last for the package root.
[[nodiscard]] std::vector<Result<EmitOutcome>> emit_sidecars(
    const EmitContext& context,
    std::span<const Target> targets,
    const std::filesystem::path& package_root);

// packages/gis/crs.wkt (indented, one LF) and crs.prj (one line), or Refused with the class C,
// class B or no-CRS text under the label "gis/crs.wkt".
[[nodiscard]] Result<std::vector<std::filesystem::path>> write_gis_crs_pair(
    const EmitContext& context, const std::filesystem::path& package_root);

// ", {} refused" for a count above 0, else "".
[[nodiscard]] std::string refusal_suffix(std::size_t count);

// Appends the outcome's `CarrierRecord` to the manifest.
void record_carrier(Manifest& manifest,
                    const std::filesystem::path& package_root,
                    const EmitOutcome& outcome);

}  // namespace kestry
