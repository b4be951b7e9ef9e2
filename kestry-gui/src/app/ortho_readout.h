#pragma once

// The Ortho folder readout: what the mesh export in the Ortho form's folder in holds, read once
// per change of that text, and the coordinates choice and GNSS folder proposed from it.

#include "app/app.h"
#include "app/mesh_readout.h"

#include <filesystem>

namespace kestry {

// Reads the export at `folder` (one that holds metadata.xml or Model/metadata.xml) and the
// files near it: the .crd system, the mesh's own unit, the job's .cpr unit and the raw GNSS
// folder. Only reads.
[[nodiscard]] MeshReadout inspect_mesh_folder(const std::filesystem::path& folder);

// Rebuilds App.mesh_probe when the trimmed Ortho folder in has changed since the last
// readout, then fills the form's GNSS folder and, until the user has chosen one, its
// coordinates choice.
void refresh_mesh_readout(App& app);

}  // namespace kestry
