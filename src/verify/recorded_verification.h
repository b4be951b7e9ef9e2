#pragma once

// What the run that wrote a package recorded of its own verification (the manifest's
// "verification": "passes" and "failures"). The run checked things its re-check cannot check
// again (the photometric lock, the check points it wrote, the carrier files against the project
// it parsed), so a package whose run failed on one of those stays failed, whatever the re-check
// finds of its own. What the re-check looks at itself (a file left in the folder, the photos)
// it judges as it finds it: a folder mended as the run said passes.

#include "manifest/manifest.h"
#include "verify/way_on.h"

#include <string>
#include <string_view>
#include <vector>

namespace kestry {

// Whether a failure the run recorded is one the re-check cannot find again: the photometric
// lock's (G7), the check points', a carrier file's read-back (labelled with a file the run
// wrote), and, when the re-check could not re-read the export (`export_reread` false), the
// export's Metashape.txt proof.
[[nodiscard]] bool only_the_run_could_find(const Manifest& manifest,
                                           std::string_view failure,
                                           bool export_reread);

// The failures to add to a re-check's `found` ones, for a manifest whose verification records
// "passes": false: each recorded failure not already in `found` that only the run could find,
// as "kestry-manifest.json: the run that wrote this package failed its own verification:
// {failure}; ..." (a tripped guard's own line, which restates a Trip among the guards, as it
// was recorded), or one such failure when none is recorded. None for a manifest whose
// verification passes or that records none.
[[nodiscard]] std::vector<Finding> recorded_verification_failures(
    const Manifest& manifest, const std::vector<std::string>& found, bool export_reread);

}  // namespace kestry
