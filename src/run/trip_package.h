#pragma once

// The package of a run stopped by a guard trip: the manifest, with the defect stated in its
// warnings, and the verification outputs naming the guard. No imagery, sidecar, mask or
// surface.

#include "geo/tool_error.h"
#include "georef/georeference.h"
#include "job/prep_options.h"
#include "manifest/manifest.h"
#include "project/project.h"
#include "run/prep_event.h"
#include "verify/verify_report.h"

namespace kestry {

// Returns the trip report; an error of any step is returned as it is, and what was written
// before it stays.
[[nodiscard]] Result<VerifyReport> write_trip_package(const Project& project,
                                                      const Georeference& georeference,
                                                      const RunStamp& stamp,
                                                      const PrepOptions& options,
                                                      const GuardVerdict& verdict,
                                                      PrepReporter& reporter);

// The manifest warning that ends a trip's manifest.
[[nodiscard]] std::string trip_warning(const GuardVerdict& verdict);

}  // namespace kestry
