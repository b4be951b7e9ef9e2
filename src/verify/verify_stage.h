#pragma once

// The prep run's stage "verify what was written": every carrier file re-read, the photos'
// tags audited and their pixel streams proved, CoPre's Metashape.txt proved, the LiDAR file
// summarised, the photometric lock turned into the G7 verdict, and LiDAR check points listed.
// Problems become failure texts; only the roster and the two image checks end the stage.

#include "emit/carrier.h"
#include "emit/expected_frames.h"
#include "geo/tool_error.h"
#include "manifest/manifest.h"
#include "verify/image_identity.h"
#include "verify/verify_report.h"

#include <filesystem>
#include <functional>

namespace kestry {

// Runs the photometric attitude lock over the project.
using LockRunner = std::function<Result<PhotometricLock>(const Project&)>;

// "the project parsed by this run", "CoPre's own .PosC, re-read from {}" or "the package's own
// frames.csv ({}) - the export was not reachable, ...".
[[nodiscard]] std::string truth_origin_text(const TruthOrigin& origin);

// `images`: the images section this run wrote, or null. `lock`: the lock to run, or empty when
// it is not available, and then the report carries neither a lock nor a G7 verdict of its own.
// `delivered`: the checks the images stage made of its photos as it delivered them, or null.
[[nodiscard]] Result<VerifyReport> verify_after_prep(
    const EmitContext& context,
    const std::filesystem::path& package,
    const ImagesSection* images,
    const LockRunner& lock,
    const DeliveredImageChecks* delivered = nullptr);

// The lock's step: a failure for a lock that could not run; otherwise the G7 verdict replaces
// every earlier G7 verdict at the end of the guard list, a Trip adds its failure, and the lock
// is kept.
void apply_lock_result(VerifyReport& report, Result<PhotometricLock> lock);

}  // namespace kestry
