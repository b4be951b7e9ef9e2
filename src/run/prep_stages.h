#pragma once

// The stages of a prep run that build and write one part of the package each: the surface, the
// masks, the sidecars and the images, with the lines and events each reports. The run's driver
// (run_prep.h) calls them in order, with the stop check and the stage events around each.

#include "base/platform.h"
#include "base/progress.h"
#include "emit/carrier.h"
#include "geo/tool_error.h"
#include "job/prep_options.h"
#include "manifest/manifest.h"
#include "mask/mask_design.h"
#include "project/project.h"
#include "run/prep_event.h"
#include "surface/surface.h"
#include "tag/images_stage.h"
#include "verify/image_identity.h"

#include <filesystem>
#include <optional>
#include <vector>

namespace kestry {

// The surface of the run: none when the export ships no Scanner1 cloud (with a warning line),
// else the surface built with the ground model only for a packaged surface on a full run.
[[nodiscard]] Result<std::optional<Surface>> surface_stage(const Project& project,
                                                           bool surface_package,
                                                           bool dry_run,
                                                           PrepReporter& reporter);

// The mask design of the run (surface: the run's, or null), the saturated-ground measurement
// of a full run with masks, and the warning lines of the surface and of the design. Writes
// nothing.
// `progress`, when given, counts the frames the measurement has done.
[[nodiscard]] Result<Masks> masks_stage(const Project& project,
                                        const Surface* surface,
                                        const PrepOptions& options,
                                        PrepReporter& reporter,
                                        FrameProgress* progress = nullptr);

// The stage "write the sidecars": every requested target in order, then the package root;
// for each its lines, its TargetDone and its manifest record. Appends every path written to
// `written`. A refusal is reported and recorded; any other error of a carrier ends the run,
// and `written` then still gains the paths of every target that was written whole, so that
// the run's record vouches for them.
[[nodiscard]] Result<void> sidecars_stage(const EmitContext& context,
                                          Manifest& manifest,
                                          PrepReporter& reporter,
                                          std::vector<std::filesystem::path>& written);

// The stage "write the images": the images package of the run, its lines and its ImagesDone.
// `delivered_checks`, when given, receives the verification's checks of each copied or linked
// photo, made as it was delivered. `export_held`: the run holds the export's lock (only then
// are an in-place run's leftover temporary files beside the photos removed).
[[nodiscard]] Result<ImagesOutcome> images_stage(const Project& project,
                                                 const Georeference& georeference,
                                                 const RunStamp& stamp,
                                                 const PrepOptions& options,
                                                 const EnvLookup& env,
                                                 PrepReporter& reporter,
                                                 FrameProgress* progress = nullptr,
                                                 DeliveredImageChecks* delivered_checks = nullptr,
                                                 bool export_held = false);

}  // namespace kestry
