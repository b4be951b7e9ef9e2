#pragma once

// The frames a package itself records: the rows of its frames.csv as the run wrote it, or the
// photos its manifest records the run read. A package's carriers name these frames, whatever the
// export's station tables name since: a frame only a .PosC changed since names is none of the
// package's.

#include "manifest/manifest.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestry {

// Whether the package's frames.csv is not the one the run wrote, by the digest the manifest
// keeps of it; false for a manifest that keeps none.
[[nodiscard]] bool frames_csv_changed(const Manifest& manifest,
                                      const std::filesystem::path& package);

// The photos of the export the package's frames are, as the run records a photo's source
// ("Camera1/<name>.jpg"), in the package's order: the rows of its frames.csv where that reads and
// is the file the run wrote, else the photos the manifest records the run read (its images, or
// the export's photos of a package without photos). None where the package records neither.
[[nodiscard]] std::optional<std::vector<std::string>> package_photos(
    const Manifest& manifest, const std::filesystem::path& package);

}  // namespace kestry
