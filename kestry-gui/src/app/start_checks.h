#pragma once

// The folder-out checks every starter makes before it opens the run log (which creates the
// folder out): never inside the folder in, and for a photo package never over other files.

#include "app/job.h"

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

// What the job's starter says of the folder out when Start is pressed, for Start to carry
// beforehand: Prep refuses one inside the folder in or holding files, Ortho one inside the
// folder in, Combine one inside the Model folder. None when either folder text is empty.
[[nodiscard]] std::optional<std::string> start_out_refusal(Job job,
                                                           std::string_view folder_in,
                                                           std::string_view folder_out);

// The folder out is the folder in or lies inside it: once both are resolved through the file
// system (links followed), by their components as the file system compares names, or because
// a folder on the way to the folder out is the folder in itself (same device and inode).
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
