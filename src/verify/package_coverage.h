#pragma once

// What a re-check holds a package to beyond its carriers and photos: the images/ folder the
// manifest's image records need, the digests of every file the run wrote, and the masks.

#include "geo/tool_error.h"
#include "manifest/files_written.h"
#include "manifest/manifest.h"
#include "verify/grid_given.h"
#include "verify/way_on.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestry {

struct PackageCoverage {
  // Each naming the file or folder it is about: a manifest marked unfinished; images/ missing, a
  // file or a link while the manifest records delivered images; the list of written files
  // lacking or short of a file the manifest implies; then the written files' digests; then the
  // mask files. Those that ask for the package to be made again carry that run (remake_finding).
  std::vector<Finding> failures;
  // A file the run wrote is there changed, or something else is in its place: a run into the
  // package's folder does not write over it.
  bool in_the_way = false;
  // The Metashape script of a class-B package given its grid as README.txt asks (grid_given):
  // held to the package's numbers rather than to its digest. Its failure, if any, is among
  // `failures`.
  std::optional<GridGiven> grid_given;
};

// `judged`: written files this re-check has judged already, which are not read again.
[[nodiscard]] PackageCoverage package_coverage_failures(const std::filesystem::path& package,
                                                        const Manifest& manifest,
                                                        const JudgedFiles& judged = {});

// For a package folder whose manifest cannot be read because there is none: the error that
// says the folder holds files a prep run writes before its manifest (images/, masks/, surface/,
// packages/, verify/, frames.csv, footprints.kml, README.txt), so a run into it stopped before
// it finished; none when `missing` is another error or the folder holds none of them.
[[nodiscard]] std::optional<ToolError> run_stopped_before_manifest(
    const std::filesystem::path& package, const ToolError& missing);

}  // namespace kestry
