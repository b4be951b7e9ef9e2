#pragma once

// The mask design on disk: masks/ in the package folder, 1-bit PNG files only.

#include "base/progress.h"
#include "geo/tool_error.h"
#include "mask/mask_design.h"

#include <filesystem>
#include <vector>

namespace kestry {

// Removes the mask files of an earlier run that this design does not write (the camera masks
// C1_/C2_ shell, rim and rim88, and the C1_/C2_ frame masks in masks/ground and
// masks/per-frame), so the package never mixes two runs. Touches no other file and no folder.
[[nodiscard]] Result<void> remove_stale_mask_files(const Masks& masks,
                                                   const std::filesystem::path& package);

// Writes every file of masks.files (none for masks mode none, not even the folder) after
// removing stale ones, and returns the paths written (the package folder joined with each
// relative path) in that order. Stops at the first failure; files already written stay.
// `progress`, when given, counts the ground or per-frame mask files written.
[[nodiscard]] Result<std::vector<std::filesystem::path>> write_masks(
    const Masks& masks, const std::filesystem::path& package, FrameProgress* progress = nullptr);

}  // namespace kestry
