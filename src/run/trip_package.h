#pragma once

// The package of a run stopped by a guard trip: the manifest, with the defect stated in its
// warnings, and the verification outputs naming the guard. No imagery, sidecar, mask or
// surface.

#include "geo/tool_error.h"
#include "georef/georeference.h"
#include "job/prep_options.h"
#include "manifest/manifest.h"
#include "project/project.h"
#include "run/earlier_package.h"
#include "run/prep_event.h"
#include "verify/report_html.h"
#include "verify/verify_report.h"

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kestry {

// The files a run a guard stopped writes beside its manifest, by their paths in --out.
inline constexpr std::array<std::string_view, 3> TRIP_RECORD_FILES = {
    "verify/verify.json", "verify/roundtrip.txt", REPORT_HTML_FILE_NAME};

// What else the folder fails on besides the trip, given the trip's manifest: the files in it
// that the trip's record does not vouch for, which its re-check fails.
using FolderFailures = std::function<std::vector<std::string>(const Manifest&)>;

// Returns the trip report; an error of any step is returned as it is, and what was written
// before it stays. The report's failures are the trip's own line, then `folder_failures` of the
// trip's manifest, when given.
[[nodiscard]] Result<VerifyReport> write_trip_package(const Project& project,
                                                      const Georeference& georeference,
                                                      const RunStamp& stamp,
                                                      const PrepOptions& options,
                                                      const GuardVerdict& verdict,
                                                      PrepReporter& reporter,
                                                      const FolderFailures& folder_failures = {});

// The folder failures of a trip into `out` whose own files are `trip_files`: the files there
// that neither the trip's record vouches for nor the trip removes (those of `earlier`), as
// leftover_failures finds them. `locked`: the run holds --out.
[[nodiscard]] FolderFailures trip_folder_failures(std::filesystem::path out,
                                                  std::vector<std::filesystem::path> trip_files,
                                                  const EarlierPackage& earlier,
                                                  bool locked);

// Whether a manifest is the record of a full run a guard stopped before it wrote anything: the
// manifest and the report only, which any run into the folder replaces. A G1 trip writes its
// package, and is no such record.
[[nodiscard]] bool is_trip_record(const Manifest& manifest);

// The manifest warning that ends a trip's manifest.
[[nodiscard]] std::string trip_warning(const GuardVerdict& verdict);

}  // namespace kestry
