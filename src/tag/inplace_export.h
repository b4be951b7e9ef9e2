#pragma once

// What an in-place run checks of the export before anything is written: that the folders of
// its photos may be written, and that rewriting each photo would change nothing of it but its
// tags. Each refusal names the photos and advises --images copy, which never writes into the
// export.

#include "geo/tool_error.h"
#include "project/project.h"

#include <filesystem>

namespace kestry {

// Refuses, naming the export and the folder, when Camera1/ or Camera2/ of the export is there
// and may not be written by this process (a read-only mount, a folder the user may not write):
// each photo's tagged version is written beside it and renamed over it.
[[nodiscard]] Result<void> check_export_writable(const std::filesystem::path& export_dir);

// Refuses, naming the photos, an in-place run that would change more of a photo than its tags,
// in this order: a photo that is a link (its replacement would be a plain file where the link
// stood, and the file it led to would stay untagged); a photo marked read-only or that this
// user may not write; run by a user other than root, a photo of another owner (the rewritten
// photo would be this user's); a photo with an EXIF or XMP segment its reader refuses
// (unreadable_tag_segments), whose fields tagging would drop unseen; a photo holding fields
// that tagging would lose (fields_tagging_would_lose), named with their values. A rewrite keeps the
// photo's mode, and run as root its owner.
[[nodiscard]] Result<void> check_photos_for_in_place(const Project& project);

}  // namespace kestry
