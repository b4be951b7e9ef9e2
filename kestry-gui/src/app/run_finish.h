#pragma once

// The end of a run for the window: the outcome recorded, the run dropped, the Result tab
// chosen, what an orthomosaic or combine run wrote listed, and the settings saved.

#include "app/app.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestry {

void finish_run(App& app, run_event::Finished finished);

// "{:.1} GB", "MB" or "kB" in powers of 1024, or "{} B" below 1024 bytes.
[[nodiscard]] std::string size_text(std::uint64_t bytes);

// The next entry of an open listing whose name (as text) starts with `prefix`, with its size;
// entries that cannot be read are skipped; none at the end.
[[nodiscard]] std::optional<std::pair<std::string, std::uint64_t>> next_entry_with_prefix(
    std::filesystem::directory_iterator& listing, std::string_view prefix);

// What an orthomosaic run named `prefix` left in `folder`: its files with their sizes, then the
// figures of its stats record.
[[nodiscard]] std::vector<std::string> ortho_result_lines(const std::filesystem::path& folder,
                                                          std::string_view prefix);

// The regular files under `folder` and its subfolders, links not followed; none when it cannot
// be listed.
[[nodiscard]] std::optional<std::uint64_t> files_under(const std::filesystem::path& folder);

// What a combine run left in `folder`: its .obj, .mtl and .jpg files counted, with their size,
// and its georef.txt and georef.prj, each with its size.
[[nodiscard]] std::vector<std::string> combine_result_lines(const std::filesystem::path& folder);

// The folders of the export, in name order, that hold the photos the package in `package`
// recorded as read where they lie (a package written without photos); empty when its manifest
// cannot be read or records none.
[[nodiscard]] std::vector<std::string> export_photo_folders(const std::filesystem::path& package);

}  // namespace kestry
