#pragma once

// What a re-check holds a package to beyond its carriers and photos: the images/ folder the
// manifest's image records need, the digests of every file the run wrote, and the masks.

#include "manifest/manifest.h"

#include <filesystem>
#include <string>
#include <vector>

namespace kestry {

// The failure texts, each naming the file or folder it is about: a manifest marked unfinished;
// images/ missing, a file or a link while the manifest records delivered images; then the
// written files' digests; then the mask files.
[[nodiscard]] std::vector<std::string> package_coverage_failures(
    const std::filesystem::path& package, const Manifest& manifest);

}  // namespace kestry
