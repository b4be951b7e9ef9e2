#pragma once

// The masks that narrow a camera's rim frame by frame: ground masks cut every ray above the
// ground margin; per-frame masks cut the far ground that a turning station smears.

#include "base/progress.h"
#include "geo/tool_error.h"
#include "mask/mask_design.h"
#include "project/project.h"
#include "surface/surface.h"

#include <array>
#include <filesystem>
#include <span>
#include <vector>

namespace kestry {

// The ENU up and down axes in the frame's camera axes: row 2 of the camera-to-ENU rotation,
// each component formed as the full product with (0, 0, +-1).
[[nodiscard]] std::array<double, 3> frame_up(const Frame& frame);
[[nodiscard]] std::array<double, 3> frame_down(const Frame& frame);

// Orders ground records by key, byte by byte.
void sort_ground_frames(std::vector<GroundFrameMask>& records);

// A ground record for every frame whose camera has a design (project order, before sorting);
// its kept fraction comes from the rendered mask. On the current pool.
[[nodiscard]] std::vector<GroundFrameMask> ground_mask_job(std::span<const Frame> frames,
                                                           const Masks& masks,
                                                           double sin_margin);

// Ground mode: checks the margin, fills masks.ground (sorted by key) and adds its warnings.
[[nodiscard]] Result<void> design_ground_masks(Masks& masks,
                                               const Project& project,
                                               double ground_margin_deg);

// Per-frame mode: fills masks.per_frame in project order and adds its warnings.
void design_per_frame_masks(Masks& masks, const Project& project, const Surface* surface);

// Renders and writes each record's per-frame mask to the path beside it, on the current pool.
// Records of a camera without a design are skipped. Returns the failure of the lowest failing
// record; no record after it is started.
// `progress`, when given, counts the records done.
[[nodiscard]] Result<void> per_frame_mask_job(std::span<const FrameMask* const> records,
                                              std::span<const std::filesystem::path> paths,
                                              const Masks& masks,
                                              FrameProgress* progress = nullptr);

}  // namespace kestry
