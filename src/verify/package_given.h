#pragma once

// What a re-check says when it is given something that is not a package: the export it was
// made from, a folder or a file inside a package, or a path where nothing is. Each says what was
// given and what to give instead: the folder kestry prep --out wrote, or its manifest.

#include "base/json_error.h"
#include "geo/tool_error.h"

#include <filesystem>
#include <optional>
#include <string>

namespace kestry {

// When reading the manifest of `given` failed with `read_error` because nothing is there: the
// error that says what `given` is instead. None for any other failure, which stands as it is.
[[nodiscard]] std::optional<ToolError> no_manifest_error(const std::filesystem::path& given,
                                                         bool folder_given,
                                                         const ToolError& read_error);

// When the file `given`, named otherwise than a manifest, does not read as one (`parse_error`,
// the reader's text): the error that says so. None for a file named as a manifest, whose
// reading error stands: that is a damaged manifest, not another file.
[[nodiscard]] std::optional<ToolError> not_a_manifest_error(const std::filesystem::path& given,
                                                            const std::string& parse_error);

// When the manifest `manifest` ends before its text does (`parse_error`, the reader's), as a
// copy that stopped leaves it: the error that says so and how to get it whole. None for any
// other fault of the manifest, whose reading error stands.
[[nodiscard]] std::optional<ToolError> cut_short_manifest_error(
    const std::filesystem::path& manifest, const JsonError& parse_error);

}  // namespace kestry
