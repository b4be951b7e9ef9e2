#pragma once

// Tagging a photo replaces the EXIF and XMP among the segments that open it and keeps every byte
// after them. A photo whose EXIF or XMP stands after another segment (a comment, a table) cannot
// be tagged without changing those bytes, in place or in a copy; the run finds such photos
// before it writes anything, rather than part-way through its photos.

#include "geo/tool_error.h"
#include "job/prep_options.h"
#include "project/project.h"

namespace kestry {

// For the modes that tag (copy and in-place), refuses naming the photos of the export whose
// EXIF or XMP segment stands after their leading application segments, before the scan, with
// the modes that deliver them as they are (link, none) as the way on. Every other mode passes
// without reading a photo. A photo that cannot be read or walked is left to the checks that
// name such faults.
[[nodiscard]] Result<void> check_photos_taggable(const Project& project, ImagesMode mode);

}  // namespace kestry
