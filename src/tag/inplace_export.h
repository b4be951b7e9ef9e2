#pragma once

// What an in-place run checks of the export before anything is written: that the folders of
// its photos may be written, and that rewriting each photo would change nothing of it but its
// tags. Each refusal names the photos and advises --images copy, which never writes into the
// export.

#include "geo/tool_error.h"
#include "project/project.h"
#include "tag/jpeg_segments.h"

#include <filesystem>
#include <string>
#include <vector>

namespace kestry {

// Refuses, naming the export and the folder, when Camera1/ or Camera2/ of the export is there
// and may not be written by this process (a read-only mount, a folder the user may not write):
// each photo's tagged version is written beside it and renamed over it.
[[nodiscard]] Result<void> check_export_writable(const std::filesystem::path& export_dir);

// Refuses, naming the photos, an in-place run that would change more of a photo than its tags,
// in this order: a photo that is a link (its replacement would be a plain file where the link
// stood, and the file it led to would stay untagged); a photo marked read-only or that this
// user may not write; run by a user other than root, a photo of another owner (the rewritten
// photo would be this user's); a photo holding fields a person adds (person_fields), which the
// tagged photo does not carry. A rewrite keeps the photo's mode, and run as root its owner.
[[nodiscard]] Result<void> check_photos_for_in_place(const Project& project);

// The fields a person adds to a photo, with a value, in its leading application segments: in
// EXIF Artist, Copyright, ImageDescription, UserComment, XPAuthor, XPComment, XPKeywords, Rating
// and RatingPercent; in XMP dc:creator, dc:rights, dc:description, dc:subject, xmp:Rating,
// exif:UserComment and tiff:Artist, tiff:Copyright and tiff:ImageDescription. None of them is
// carried into the tagged photo. An empty value (blank text, a rating of 0, a comment of its
// character code only, as cameras fill them) is no person's. In the order found, each once.
[[nodiscard]] std::vector<std::string> person_fields(ByteSpan jpeg);

}  // namespace kestry
