#pragma once

// Before a run writes anything, every photo of the export is walked from its start-of-image
// marker to the end of its leading metadata segments, as the tagging and every later check of
// the photo walk it. The bytes after those segments are the photo's pixel stream, which the run
// proves each delivered photo by; a photo whose segments cannot be walked cannot be proved, and
// finding it only when it is tagged would leave some photos written, or in place rewritten.

#include "geo/tool_error.h"
#include "project/project.h"

#include <filesystem>

namespace kestry {

// Whether nothing is at a photo's path, links followed: a link that leads nowhere is no photo
// either.
[[nodiscard]] bool photo_missing(const std::filesystem::path& photo);

// Refuses, naming each (at most 12, then how many more) with its frame and the .PosC that lists
// it, the photos of the project's frames that are not in their camera folder: nothing is at
// the photo's path, or a link there leads nowhere. The export's tables still list such a photo,
// so every scene file would send the photogrammetry tool to a photo that is not there; the
// refusal gives the two ways on, putting the photo back or exporting the capture again without
// it. Something there that is not a photo, or that cannot be looked at, is left to the checks
// that read the photos, which name it.
[[nodiscard]] Result<void> check_export_photos_present(const Project& project);

// Refuses, naming each (at most 12, then how many more) with the reason, the photos of the
// export whose leading APPn run neither segment walker can read, or where the two disagree.
// Fill bytes (0xFF) before a marker are read as a decoder reads them. A photo that is no
// regular file (a FIFO, a device, a socket) is refused with them; one that cannot be opened
// otherwise is left to the stage that reads it, which names the error.
[[nodiscard]] Result<void> check_export_photo_heads(const Project& project);

}  // namespace kestry
