#pragma once

// What a re-check could not compare: the position columns of package files for which its truth
// holds no value. The package's own frames.csv carries the .PosC Height column but not H_Ell,
// so a re-check held to it cannot check a height taken from H_Ell; it says so instead of
// failing a file whose column is sound.

#include "verify/verify_report.h"

#include <filesystem>
#include <optional>
#include <string>

namespace kestry {

// None when every comparison was made. Otherwise which package files (relative to `package`)
// had their heights, or their latitudes and longitudes, compared with nothing, and why.
[[nodiscard]] std::optional<std::string> positions_not_checked_text(
    const VerifyReport& report, const std::filesystem::path& package);

}  // namespace kestry
