#pragma once

// README.txt at the package root: the operator's runbook. What the package is, how its images
// are named, what every guard said, one numbered section per requested target telling how to
// feed the package to that tool, and how to verify it. Written in the images stage, after the
// photos are delivered.

#include "emit/carrier.h"
#include "geo/tool_error.h"
#include "job/prep_options.h"
#include "job/target.h"

#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace kestry {

// The whole text. Nothing here fails: a missing mask set, surface, crs or anchor only selects
// other wording. `verdicts`: the guard verdicts to state, when they are more than the project's
// (the verification's G7 joins them); empty for the project's own. A Trip among them (G1, or G7
// judged on the written package) heads the text: the package is not to be used.
[[nodiscard]] std::string readme_text(const EmitContext& context,
                                      std::span<const Target> targets,
                                      std::span<const GuardVerdict> verdicts = {});

// Starts with the guard check, then writes <package root>/README.txt; returns its path.
[[nodiscard]] Result<std::filesystem::path> write_readme(
    const EmitContext& context,
    std::span<const Target> targets,
    const std::filesystem::path& package_root,
    std::span<const GuardVerdict> verdicts = {});

// The refusal of packages/odm/cameras.json under an images mode that writes no EXIF (link,
// none); nothing for in-place and copy. The README tells the same reason the carrier gives.
[[nodiscard]] std::optional<std::string> readme_odm_cameras_refusal(ImagesMode mode);

// Why packages/odm/geo.txt is not written, decided as its writer decides (the class-B gate,
// then a projected CRS to name), or nothing when it is written.
[[nodiscard]] std::optional<std::string> readme_odm_geo_refusal(const EmitContext& context);

}  // namespace kestry
