#pragma once

// What a package run, and Check only alike, refuses in a photo export before it writes
// anything, told on the Prep form before Start is pressed: a form that says "looks right" over
// an export the press then refuses sends the user round once more for nothing. Two such
// refusals can be told from a quick look: a photo the export's .PosC lists that is not in its
// camera folder, and a Scanner1 cloud that is compressed (LAZ). What the run finds only by
// reading the export through (a table that does not parse, a cloud's points) it names itself.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestry {

// Why Start waits on an export the line under the folder in refuses.
inline constexpr std::string_view EXPORT_REFUSED_REASON =
    "Start waits on the export: the line under the folder in says what in it no run can take, "
    "and what to do.";

// The refusal, as the Prep form's line says it after the export's photo count ("{} photos
// but ..."); none when the run would refuse neither. Photos are looked for as the run looks for
// them: each row of each camera's .PosC names its photo in that camera's folder.
[[nodiscard]] std::optional<std::string> photo_export_refusal(
    const std::filesystem::path& export_dir);

}  // namespace kestry
