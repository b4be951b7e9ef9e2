#pragma once

// The photo job from beginning to end: options checked, the eight stages run in order with a
// stop check before each, in a worker pool of the run's own when it is given a thread count,
// every step reported as an event.

#include "base/platform.h"
#include "base/progress.h"
#include "geo/tool_error.h"
#include "job/prep_options.h"
#include "mask/mask_design.h"
#include "project/project.h"
#include "run/prep_event.h"
#include "run/prep_stages.h"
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
  // Said under the verdict of a run that passed: a static run whose device-shell statistic
  // refused a camera wrote no mask for it (mask_section.h); none otherwise.
  std::optional<std::string> masks_not_written;
  // Said under the verdict of a run that replaced a package of this export made with other
  // choices (replaced_choices); none otherwise.
  std::optional<std::string> replaced_package;
};

// `env` is the environment the images stage's in-place guard reads: the process's own at the
// program's edge, a fixed one in tests.
[[nodiscard]] Result<PrepOutcome> run_prep(const PrepOptions& options,
                                           std::string_view invocation,
                                           PrepReporter& reporter,
                                           const EnvLookup& env);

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
