#pragma once

// The read-back of surface/trajectory.txt: the .PosL samples digit for digit and in order, a
// strictly increasing time column, and a span that covers every photo's epoch. Not a carrier of
// any target; verification runs it beside the carriers' re-reads.

#include "emit/carrier_check.h"
#include "emit/expected_frames.h"
#include "geo/tool_error.h"

#include <filesystem>
#include <string_view>

namespace kestry {

inline constexpr std::string_view TRAJECTORY_LABEL = "surface/trajectory.txt";

[[nodiscard]] Result<CarrierCheck> reread_trajectory_txt(const ExpectedFrames& expected,
                                                         const std::filesystem::path& path);

}  // namespace kestry
