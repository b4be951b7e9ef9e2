#pragma once

// What the run that wrote a package recorded of its own verification (the manifest's
// "verification": "passes" and "failures"). The run checked things its re-check cannot check
// again (the photometric lock, the check points it wrote, the photos as it delivered them), so a
// package whose run says it failed stays failed, whatever the re-check finds of its own.

#include "manifest/manifest.h"

#include <string>
#include <vector>

namespace kestry {

// The failures to add to a re-check's `found` ones, for a manifest whose verification records
// "passes": false: each recorded failure not already in `found`, as "kestry-manifest.json: the
// run that wrote this package failed its own verification: {failure}; ..." (a tripped guard's
// own line, which restates a Trip among the guards, as it was recorded), or one such failure
// when none is recorded. None for a manifest whose verification passes or that records none.
[[nodiscard]] std::vector<std::string> recorded_verification_failures(
    const Manifest& manifest, const std::vector<std::string>& found);

}  // namespace kestry
