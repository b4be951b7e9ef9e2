#pragma once

// Which raw capture a package was made with is told by what the capture's files hold, never by
// where it lies or what its folder is called: a card's capture copied to a disk, a site folder
// copied whole, a copy that stopped part way are all this capture, and another scan's capture
// put at the recorded place is not. The run's warning before it replaces a package, the
// re-check and the window's note all ask this one question.

#include "manifest/manifest.h"

#include <filesystem>

namespace kestry {

// Whether `folder` holds the raw capture the package of `manifest` was made with (--raw): a
// file the run read from the capture is there byte for byte, by the SHA-256 the manifest
// records, under the name the run read it by; or the folder's GNSS log begins with the first
// fix the run read (a manifest that records it), however much of the log was copied or has been
// written since. False for a package made without a raw capture, and for a folder that is not
// there.
[[nodiscard]] bool holds_capture_made_with(const Manifest& manifest,
                                           const std::filesystem::path& folder);

}  // namespace kestry
