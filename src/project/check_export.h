#pragma once

// The export's nine consistency verdicts, computed on a loaded project: null island (G1),
// arc length (G4), camera-centre rebuild (G5), Euler convention (G6), geodetic columns (G8),
// basename collisions (G9), LAS colour depth (G10), timing (G11) and run identity (G12).

#include "geo/tool_error.h"
#include "project/project.h"

namespace kestry {

[[nodiscard]] GuardVerdict null_island_verdict(const Project& project);
[[nodiscard]] GuardVerdict timing_verdict(const Project& project);
[[nodiscard]] GuardVerdict run_identity_verdict(const Project& project);

// Replaces the project's verdicts of the nine guards with fresh ones (other guards' verdicts
// stay) and sorts the list by guard id. Findings are verdicts, never errors: it always succeeds.
[[nodiscard]] Result<void> check_export(Project& project);

}  // namespace kestry
