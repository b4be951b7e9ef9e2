#pragma once

// Names the export reader needs that are there but are not regular files. The listings pass
// over anything but a regular file, so a cloud that is a link to a disk not mounted, or a FIFO
// under a .PosC's name, would otherwise vanish from the run without a word: the run then
// speaks of a file that is missing (or, for the raw capture, drops it from the files read)
// where one is there and cannot be read. Each is refused by name instead, as the photo
// readers refuse theirs.

#include "geo/tool_error.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kestry {

// What stands at `path` when it is a symbolic link that leads nowhere: 'a link to "<target>",
// which is not there (a disk not mounted, or a file moved away)'. None for anything else: no
// link, a link to a file or folder, or a name that cannot be looked at.
[[nodiscard]] std::optional<std::string> dangling_link_text(const std::filesystem::path& path);

// Refused when something is at `path` (the name itself, links not followed) that is neither a
// regular file nor a folder once links are followed: a FIFO, a device, a socket, or a link to
// nothing. `role` says what the reader takes the name for ("the Scanner1 point cloud").
// Nothing there, a regular file, a folder, or a name that cannot be looked at: no error.
[[nodiscard]] Result<void> refuse_irregular_input(const std::filesystem::path& path,
                                                  std::string_view role);

// refuse_irregular_input for every entry of `folder` whose name `wanted` accepts, in path
// order; a folder that cannot be listed gives no error.
[[nodiscard]] Result<void> refuse_irregular_inputs(
    const std::filesystem::path& folder,
    const std::function<bool(const std::filesystem::path& name)>& wanted,
    std::string_view role);

}  // namespace kestry
