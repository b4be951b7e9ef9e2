#pragma once

// Read-back helpers of the re-check: the LiDAR file of a folder, and the SHA256SUMS integrity
// check that stands in when neither the manifest's image records nor the export can vouch for
// the delivered photos.

#include "emit/carrier_check.h"
#include "geo/tool_error.h"

#include <filesystem>
#include <optional>

namespace kestry {

inline constexpr std::string_view SHA256SUMS_CHECK_LABEL = "images/SHA256SUMS.txt";

// The next entry of the listing whose extension is "las" or "laz" (any ASCII case); entries
// that fail and a desktop's own files ("._ZO7_Scanner1.las" holds no cloud) are passed over.
// Calling again yields the next match.
[[nodiscard]] std::optional<std::filesystem::path> find_las_or_laz(
    std::filesystem::directory_iterator& listing);
// The same for "las" only.
[[nodiscard]] std::optional<std::filesystem::path> find_las(
    std::filesystem::directory_iterator& listing);

// Every photo of the images folder against the digest SHA256SUMS.txt publishes for it. No
// folder: nothing checked, no failure. No published digest at all: the one failure that says
// neither identity nor integrity can be checked.
[[nodiscard]] Result<CarrierCheck> check_sha256sums(const std::filesystem::path& images);

}  // namespace kestry
