#pragma once

// The photo job from beginning to end: options checked, the pool sized, the eight stages run
// in order with a stop check before each, every step reported as an event.

#include "base/platform.h"
#include "base/progress.h"
#include "geo/tool_error.h"
#include "job/prep_options.h"
#include "mask/mask_design.h"
#include "project/project.h"
#include "run/prep_event.h"
#include "surface/surface.h"
#include "emit/carrier.h"
#include "tag/images_stage.h"
#include "verify/image_identity.h"
#include "verify/verify_report.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestry {

// The stages by index; a stop before a stage is cancelled with its name.
inline constexpr std::array<std::string_view, 8> PREP_STAGE_NAMES = {
    "read the export",
    "identify the CRS",
    "build the surface",
    "build the masks",
    "write the sidecars",
    "write the images",
    "verify what was written",
    "manifest and report",
};

struct PrepOutcome {
  VerifyReport report;
  std::string transport;
  std::uint64_t files_written = 0;  // the manifest not counted
  double seconds = 0.0;
};

// `env` is the environment the images stage's in-place guard reads: the process's own at the
// program's edge, a fixed one in tests.
[[nodiscard]] Result<PrepOutcome> run_prep(const PrepOptions& options,
                                           std::string_view invocation,
                                           PrepReporter& reporter,
                                           const EnvLookup& env);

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

// How a run that went through its stages ends: as the re-check of the package it wrote ends
// (recheck_result: a failed check before a tripped guard, then nothing to check), save that a
// dry run, which re-reads nothing by design, is not failed for that; then by the first Trip
// among the export's verdicts.
[[nodiscard]] Result<void> prep_ending(const VerifyReport& report,
                                       const std::vector<GuardVerdict>& export_guards,
                                       bool dry_run);

// "YYYY-MM-DDTHH:MM:SSZ" of whole seconds since 1970-01-01 UTC (earlier times give the epoch).
[[nodiscard]] std::string format_utc_stamp(std::int64_t seconds_since_epoch);

// Refuses, before anything is created, paths the manifest could not carry, an output folder
// that is the export folder or lies inside it (compared with links followed), a dry run into a
// folder that already holds a package's manifest, and what check_out_folder refuses.
[[nodiscard]] Result<void> check_run_paths(const PrepOptions& options);

}  // namespace kestry
