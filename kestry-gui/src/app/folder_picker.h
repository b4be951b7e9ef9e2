#pragma once

// The desktop's folder picker: zenity, else kdialog, started without a shell. It is modal: the
// window waits until the user has picked or cancelled.

#include "base/platform.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace kestry {

[[nodiscard]] std::vector<std::string> zenity_folder_command(
    std::string_view title, const std::optional<std::filesystem::path>& start);
[[nodiscard]] std::vector<std::string> kdialog_folder_command(
    std::string_view title, const std::optional<std::filesystem::path>& start);

// The folder a picker printed: its output without the one line end, when it exited 0 with a
// folder; none when the user cancelled.
[[nodiscard]] std::optional<std::filesystem::path> picked_folder(const ProgramOutput& output);

// Runs a picker program and reads its answer.
using ProgramRunner = std::function<std::expected<ProgramOutput, std::error_code>(
    const std::vector<std::string>& argv)>;

// zenity, or kdialog when zenity cannot be started; none when the user cancelled or neither
// can be started, which `none_started` (when given) then tells.
[[nodiscard]] std::optional<std::filesystem::path> pick_folder(
    std::string_view title,
    const std::optional<std::filesystem::path>& start,
    const ProgramRunner& run = run_program,
    bool* none_started = nullptr);

// What a picker button says once neither picker could be started.
inline constexpr std::string_view NO_PICKER_TEXT =
    "No folder picker here (zenity or kdialog): type or drop the folder instead.";

}  // namespace kestry
