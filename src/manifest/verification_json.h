#pragma once

#include "base/json.h"
#include "geo/tool_error.h"
#include "manifest/manifest.h"
#include "manifest/verification_records.h"

#include <cstdint>

namespace kestry {

// The manifest's `verification` object (17 keys). A figure that is not finite becomes null.
[[nodiscard]] JsonValue run_summary_json(const VerificationSummary& summary,
                                         std::uint64_t files_written,
                                         bool dry_run);

// The photometric-lock object (11 keys), each non-finite number null on its own.
[[nodiscard]] JsonResult<JsonValue> photometric_lock_to_json(const PhotometricLock& lock);

// Refused: "the photometric lock will not serialise: {}".
[[nodiscard]] ToolError photometric_lock_error(const JsonError& error);

// Puts the run summary into the manifest (replacing an earlier one) and the lock, or none,
// into its attitude section.
[[nodiscard]] Result<void> set_manifest_verification(Manifest& manifest,
                                                     const VerificationSummary& summary,
                                                     std::uint64_t files_written,
                                                     bool dry_run);

}  // namespace kestry
