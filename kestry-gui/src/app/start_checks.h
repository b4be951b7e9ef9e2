#pragma once

// The folder-out checks every starter makes before it opens the run log (which creates the
// folder out): never inside the folder in, and for a photo package never over other files.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestry {

inline constexpr std::string_view OUT_INSIDE_IN_TEXT =
    "The folder out is inside the folder in. Pick one beside it instead.";
inline constexpr std::string_view OUT_HAS_FILES_TEXT =
    "This folder already has files in it. Pick an empty or new folder, or Kestry will refuse to "
    "write over them.";

// The folder out is the folder in or lies inside it: by their components with ASCII letter
// case ignored, or once both are resolved through the file system (links followed).
[[nodiscard]] bool output_inside_input(const std::filesystem::path& in,
                                       const std::filesystem::path& out);

// The Model folder of a Combine folder in: a path ending OBJ/Data or OBJ gives the folder
// above OBJ (names compared ignoring ASCII case); any other path comes back unchanged.
[[nodiscard]] std::filesystem::path combine_model_folder(const std::filesystem::path& in);

// The folder out is an existing folder that holds at least one entry (a folder that cannot be
// listed counts as holding some).
[[nodiscard]] bool output_has_files(const std::filesystem::path& out);

// The refusal of a check-only run into a folder that holds a finished package's manifest,
// which its own manifest would replace; none otherwise.
[[nodiscard]] std::optional<std::string> check_only_manifest_refusal(
    const std::filesystem::path& out);

}  // namespace kestry
