#pragma once

// Whether the photometric attitude lock (G7) can run on an export, judged before a run writes
// anything. The lock reads only the export (the Scanner1 cloud and a few photos), so a lock that
// cannot run is known at once; found only in the verification, it would leave a whole package,
// and in place every export photo rewritten, behind a FAILED line that names no file.

#include "geo/tool_error.h"
#include "project/project.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace kestry {

// How the refusal of a compressed (LAZ) Scanner1 cloud says what it found: its way on is to
// decompress the cloud, not to export the capture again.
inline constexpr std::string_view COMPRESSED_CLOUD_TEXT =
    "the Scanner1 point cloud is compressed (LAZ)";

// Whether the cloud's header marks it compressed (LAZ), which Kestry does not read.
[[nodiscard]] bool cloud_is_compressed(const std::filesystem::path& cloud);

// The way on for a compressed cloud, from "Decompress it" to the folder it is to leave; the
// caller says what to do then.
[[nodiscard]] std::string decompress_cloud_advice(const std::filesystem::path& cloud);

// The refusal for a lock that failed with `error` on `project`: it names the cloud, or says the
// export ships none, and says what to do; a run returns it before its first write.
[[nodiscard]] ToolError lock_cannot_run(const Project& project, const ToolError& error);

}  // namespace kestry
