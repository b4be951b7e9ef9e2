#pragma once

// The frames a package itself records: the rows of its frames.csv as the run wrote it, or the
// photos its manifest records the run read. A package's carriers name these frames, whatever the
// export's station tables name since: a frame only a .PosC changed since names is none of the
// package's.

#include "manifest/files_written.h"
#include "manifest/manifest.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestry {

// The package's frames.csv judged against the run's record of it (check_file_written), once a
// re-check: a frames.csv of another size than the run wrote is changed without being read.
// Empty for a manifest that keeps no record of it.
[[nodiscard]] JudgedFiles judge_frames_csv(const Manifest& manifest,
                                           const std::filesystem::path& package);

// Whether the package's frames.csv is not the one the run wrote, as `judged` (judge_frames_csv)
// found it; false for a manifest that keeps no record of it.
[[nodiscard]] bool frames_csv_changed(const JudgedFiles& judged);

// The photos of the export the package's frames are, as the run records a photo's source
// ("Camera1/<name>.jpg"), in the package's order: the rows of its frames.csv where that reads and
// is the file the run wrote (`judged`: judge_frames_csv), else the photos the manifest records the
// run read (its images, or the export's photos of a package without photos). None where the
// package records neither.
[[nodiscard]] std::optional<std::vector<std::string>> package_photos(
    const Manifest& manifest, const std::filesystem::path& package, const JudgedFiles& judged);

}  // namespace kestry
