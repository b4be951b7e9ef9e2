#pragma once

// The carrier read-back roster: which files of a package are re-read, in which order, under
// which label, and by which format's re-reader. Whatever the package holds is read, whichever
// targets were asked for; a file that is not there is not reported.

#include "emit/carrier_check.h"
#include "emit/expected_frames.h"
#include "geo/tool_error.h"

#include <filesystem>
#include <vector>

namespace kestry {

// One check per file read, in roster order. A file that cannot be read back becomes a check
// with one failure; only a packages/pix4d folder that cannot be listed is an error.
[[nodiscard]] Result<std::vector<CarrierCheck>> reread_carrier_files(
    const ExpectedFrames& expected, const std::filesystem::path& package);

}  // namespace kestry
