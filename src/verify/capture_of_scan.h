#pragma once

// Which raw capture is a package's: a re-check holds the capture at the place the run read it
// (and beside the package) to the package's own scan by the run's judgement of a capture
// (judge_raw_capture), before any of its files is compared, so that another scan's capture put
// where this one lay is named as such, never called this capture changed, and no run is offered
// on it.

#include "emit/expected_frames.h"
#include "manifest/manifest.h"
#include "project/capture_checks.h"
#include "project/project.h"

#include <filesystem>
#include <optional>

namespace kestry {

// The package's scan as the capture judgement reads it: each photo's name, GPSTime and
// position, and the export's project name, from the truth a re-check holds the package to.
[[nodiscard]] Project scan_of_truth(const Manifest& manifest, const ExpectedFrames& truth);

// The package's scan from its own frames.csv; none when that does not read.
[[nodiscard]] std::optional<Project> scan_of_package(const Manifest& manifest,
                                                     const std::filesystem::path& package);

// Why the capture in `folder` is another scan's than `scan`, as the run judges it; none for one
// the run takes as this scan's, and for a folder that holds no capture the run reads.
[[nodiscard]] std::optional<CaptureJudgement::AnotherScan> another_scans_capture(
    const Project& scan, const std::filesystem::path& folder);

}  // namespace kestry
